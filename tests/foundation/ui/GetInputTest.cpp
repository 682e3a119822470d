/*
 * Tests the input dialog that GetInputWithOptions opens and blocks on. Each test queues a handler
 * on TDialogAnswers that inspects the shown TfGetInput and closes it with OK or Cancel, so the
 * call returns and its text, its canceled flag and its option flags can be checked. Expected sizes
 * come from ScaleForDPI and ScaleDesign. MonitorRectsOverride sets the screens the form has to fit
 * on, and the fixture clears it after each test.
 */
#include "foundation/ui/GetInput.h"

#include "foundation/ui/KZButton.h"
#include "tests/support/DialogAnswers.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

namespace {

class GetInputTest : public testing::Test
{
protected:
    // Clears the screen override so that later tests see the real monitors again.
    ~GetInputTest() override { MonitorRectsOverride.clear(); }

    TDialogAnswers Answers;
};

// The first row below the control. A control at y 10 with height 13 gives 23.
int BottomOf(const QWidget* control)
{
    return control->y() + control->height();
}

} // namespace

// On a 1920 pixel wide screen, each of the two maximum lengths gives its own form width. The width
// is recorded before Cancel closes the form.
TEST_F(GetInputTest, ALongInputWidensTheFormOnAWideScreen)
{
    MonitorRectsOverride = {QRect(0, 0, 1920, 1080)};
    QList<int> widths;
    for (int maxLen : {1000, 199}) {
        Answers.Then<TfGetInput>([&](TfGetInput& d) {
            widths << d.width();
            d.Abbrechen->click();
        });
        bool canceled = false;
        GetInputWithOptions(QStringLiteral("Path:"), maxLen, canceled, QString());
    }
    // The expected widths are listed in the same order as the loop's maximum lengths, 1000 first.
    EXPECT_EQ(widths, QList<int>({ScaleForDPI(656), ScaleDesign(862, 192)}));
}

TEST_F(GetInputTest, ATwoLinePromptPushesTheEditAndButtonsDown)
{
    Answers.Then<TfGetInput>([](TfGetInput& d) {
        // The edit starts 7 pixels below the bottom of the three-line label. The distance from the
        // edit to OK is compared with scaled design values, so the buttons move down together with
        // the edit.
        EXPECT_EQ(d.edEdit->y(), BottomOf(d.lbLabel) + 7);
        EXPECT_EQ(d.OK->Top() - d.edEdit->y(), ScaleDesign(59, 192) - ScaleDesign(64, 192));
        EXPECT_GE(d.width(), d.lbLabel->x() + d.lbLabel->width() + 10);
        d.Abbrechen->click();
    });
    bool canceled = false;
    GetInputWithOptions(QStringLiteral("First line\r\nSecond line\r\nThird line"), 10, canceled, QString());
    // Cancel reports itself through the canceled flag.
    EXPECT_TRUE(canceled);
}

TEST_F(GetInputTest, OptionRowsShowTheirTextAndReturnTheirState)
{
    // Without options every option control is hidden and OK may be pressed.
    Answers.Then<TfGetInput>([](TfGetInput& d) {
        for (QWidget* control :
             std::initializer_list<QWidget*>{d.cbOne, d.cbTwo, d.cb3, d.cb4, d.rbOne, d.rbTwo, d.rb3, d.rb4})
            EXPECT_TRUE(control->isHidden()) << control->objectName().toStdString();
        EXPECT_TRUE(d.OK->isEnabled());
        d.OK->click();
    });
    // The flag starts as true, so reading false afterwards proves that OK wrote it.
    bool canceled = true;
    GetInputWithOptions(QStringLiteral("Name:"), 10, canceled, QStringLiteral("x"));
    EXPECT_FALSE(canceled);

    // Check boxes: the flags receive their state on OK, and stay untouched on Cancel.
    bool one = false;
    // This flag starts as true, so reading false afterwards shows that OK wrote the unchecked
    // box's state back.
    bool two = true;
    Answers.Then<TfGetInput>([](TfGetInput& d) {
        EXPECT_EQ(d.cbOne->text(), QStringLiteral("Keep a copy"));
        EXPECT_TRUE(d.cb3->isHidden());
        EXPECT_GE(d.height(), BottomOf(d.cbTwo) + 5);
        // With check box options shown, OK and Cancel share a left edge.
        EXPECT_EQ(d.OK->Left(), d.Abbrechen->Left());
        d.cbOne->setChecked(true);
        d.OK->click();
    });
    // In the second round cbOne is unchecked and then cancelled. The flags still hold the first
    // round's values, one true and two false.
    Answers.Then<TfGetInput>([](TfGetInput& d) {
        d.cbOne->setChecked(false);
        d.Abbrechen->click();
    });
    // Two identical calls, which take the two queued handlers in the order they were queued.
    for (int round = 0; round < 2; ++round)
        GetInputWithOptions(QStringLiteral("Name:"), 10, canceled, QString(), QStringLiteral("more"),
                            QStringLiteral("Keep a copy"), QStringLiteral("Overwrite"), QString(), &one,
                            &two);
    EXPECT_TRUE(one);
    EXPECT_FALSE(two);

    // Radio buttons: OK stays disabled and closes nothing until one of the first two is chosen.
    bool first = false;
    bool second = false;
    Answers.Then<TfGetInput>([](TfGetInput& d) {
        EXPECT_TRUE(d.cbOne->isHidden());
        EXPECT_FALSE(d.OK->isEnabled());
        // A click on the disabled OK closes nothing, so the form must still be visible afterwards.
        d.OK->click();
        EXPECT_TRUE(d.isVisible());
        d.rbTwo->click();
        EXPECT_TRUE(d.OK->isEnabled());
        d.OK->click();
    });
    // The edit is left unchanged, so OK returns the initial text "m".
    EXPECT_EQ(GetInputWithOptions(QStringLiteral("Mode:"), 10, canceled, QStringLiteral("m"), QString(),
                                  QStringLiteral("Fast"), QStringLiteral("Safe"), QString(), &first, &second,
                                  nullptr, true),
              QStringLiteral("m"));
    EXPECT_FALSE(first);
    EXPECT_TRUE(second);
}

// For each of two screen widths, OK and Cancel are each hit by a real mouse click at the button's
// centre. childAt finds whatever lies on top there, so a long option row or a label drawn over a
// button would catch the click instead of it.
TEST_F(GetInputTest, AClickOnOKOrCancelWithLongOptionRowsPressesThatButton)
{
    const QStringList options = {
        QStringLiteral("Install the service at once and start it when the copy has ended"),
        QStringLiteral("Keep the configuration the device has and add the new folders to it"),
        QStringLiteral("Remember the password of the administrator for the next connection"),
        QStringLiteral("Restart the device afterwards, when no other user is logged on to it")};
    // On a screen with room the form widens; on a narrow one the rows are shortened in their middle.
    for (const int screenWidth : {1024, 480})
        for (const bool ok : {true, false}) {
            // Set anew before each call, because every call fits its form to the current screens.
            MonitorRectsOverride = {QRect(0, 0, screenWidth, 480)};
            Answers.Then<TfGetInput>([&](TfGetInput& d) {
                EXPECT_LE(d.frameGeometry().right(), screenWidth - 1);
                const QList<QCheckBox*> rows = {d.cbOne, d.cbTwo, d.cb3, d.cb4};
                for (qsizetype i = 0; i < rows.size(); ++i) {
                    // A row shortened in its middle keeps its end, so each row has to end with the
                    // last 10 characters of its option.
                    EXPECT_TRUE(rows.at(i)->text().endsWith(options.at(i).right(10)))
                        << rows.at(i)->text().toStdString();
                    for (const QWidget* button : std::initializer_list<const QWidget*>{d.OK, d.Abbrechen})
                        for (const QWidget* left :
                             std::initializer_list<const QWidget*>{rows.at(i), d.Label1})
                            EXPECT_FALSE(left->geometry().intersects(button->geometry()))
                                << left->objectName().toStdString() << " under "
                                << button->objectName().toStdString() << " at " << screenWidth;
                }
                d.edEdit->setEditText(QStringLiteral("nas-7"));
                QWidget* button = ok ? static_cast<QWidget*>(d.OK) : d.Abbrechen;
                const QPoint centre = button->geometry().center();
                QWidget* hit = d.childAt(centre);
                EXPECT_EQ(hit, button) << (hit != nullptr ? hit->objectName().toStdString() : "nothing");
                if (hit != nullptr)
                    QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(&d, centre));
                // If the click missed, the form is closed anyway, so the call returns and the
                // expectations below show what went wrong.
                if (d.isVisible())
                    d.reject();
            });
            // The flag starts equal to ok, so the check below proves the call wrote it in both
            // cases.
            bool canceled = ok;
            bool flags[4] = {};
            const QString text = GetInputWithOptions(
                QStringLiteral("Name:"), 100, canceled, QString(),
                QStringLiteral(
                    "Letters, digits and dashes only; the name must not be in use by another device"),
                options[0], options[1], options[2], &flags[0], &flags[1], &flags[2], false, options[3],
                &flags[3]);
            EXPECT_EQ(canceled, !ok);
            EXPECT_EQ(text, ok ? QStringLiteral("nas-7") : QString());
            // A ticked first option would mean the click landed on a row instead of the button.
            EXPECT_FALSE(flags[0]) << "the click ticked no option";
        }
}

// Up from the first entry goes to the last one and Down from the last goes to the first. Index 1,
// "b", is returned on OK.
TEST_F(GetInputTest, UpAndDownWrapAroundTheEntries)
{
    Answers.Then<TfGetInput>([](TfGetInput& d) {
        d.edEdit->addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        d.edEdit->setCurrentIndex(0);
        QTest::keyClick(d.edEdit, Qt::Key_Up);
        EXPECT_EQ(d.edEdit->currentIndex(), 2);
        QTest::keyClick(d.edEdit, Qt::Key_Down);
        EXPECT_EQ(d.edEdit->currentIndex(), 0);
        QTest::keyClick(d.edEdit, Qt::Key_Down);
        EXPECT_EQ(d.edEdit->currentIndex(), 1);
        d.OK->click();
    });
    bool canceled = false;
    EXPECT_EQ(GetInputWithOptions(QStringLiteral("Pick:"), 10, canceled, QString()), QStringLiteral("b"));
}
