/*
 * Tests TFChoice::Choose and ChooseModeless through TDialogAnswers, which runs one queued handler
 * for each dialog shown and counts the dialogs in Shown. Each handler inspects the form, picks an
 * item with Pick and presses a button or closes the form, and the test checks the returned item
 * number. A fake clock drives the count-down tests, and MonitorRectsOverride fakes the screen
 * size. The fixture clears the remembered choice and the monitor override when each test ends, so
 * no test answers the next one.
 */
#include "foundation/ui/Choice.h"

#include "foundation/core/StringList.h"
#include "foundation/ui/KZButton.h"
#include "foundation/ui/KZClockTimer.h"
#include "tests/support/DialogAnswers.h"
#include "tests/support/FakeClock.h"
#include "tests/support/MessageBoxRecorder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QTimer>
#include <thread>

namespace {

class ChoiceTest : public testing::Test
{
protected:
    // Without this, a remembered choice would answer a later test's dialog without showing it, and
    // a faked screen would change its layout.
    ~ChoiceTest() override
    {
        ClearRememberedChoice();
        MonitorRectsOverride.clear();
    }

    TDialogAnswers Answers;
};

const QStringList Three = {QStringLiteral("Keep"), QStringLiteral("Replace"), QStringLiteral("Skip")};

// Items are numbered from 1 as Choose returns them: item 4 is list row 3 or RadioItems[3].
void Pick(TFChoice& d, int item)
{
    if (d.UsingListBox)
        d.lbChoice->setCurrentRow(item - 1);
    else
        d.RadioItems.at(item - 1)->setChecked(true);
}

} // namespace

// Five items use radio buttons and six use the list. The default item 2 shows as zero-based index
// 1, and picking item 4 returns 4.
TEST_F(ChoiceTest, FiveItemsAreRadioButtonsSixAList)
{
    for (int count : {5, 6}) {
        QStringList items;
        for (int i = 1; i <= count; ++i)
            items << QStringLiteral("Item %1").arg(i);
        Answers.Then<TFChoice>([count](TFChoice& d) {
            EXPECT_EQ(d.UsingListBox, count > 5);
            EXPECT_EQ(d.rgChoice->isHidden(), count > 5);
            EXPECT_EQ(d.lbChoice->isHidden(), count <= 5);
            EXPECT_EQ(d.SelectedIndex(), 1) << "the default, second item";
            EXPECT_EQ(d.windowTitle(), QStringLiteral("Pick"));
            Pick(d, 4);
            d.btOK->click();
        });
        EXPECT_EQ(
            TFChoice::Choose(QStringLiteral("Which?"), items, QStringLiteral("Pick"), 0, 2, true, false), 4);
    }
    // Escape cancels, and the choice returns 0.
    Answers.Then<TFChoice>([](TFChoice& d) { QTest::keyClick(&d, Qt::Key_Escape); });
    EXPECT_EQ(TFChoice::Choose(QStringLiteral("Which?"), Three, QString(), 0, 1, true, false), 0);
}

// Without cancel, the Cancel button is hidden, and closing the form shows it again until an item
// is taken, so there are two dialogs.
TEST_F(ChoiceTest, WithoutCancelTheDialogComesBackUntilAnItemIsChosen)
{
    Answers.Then<TFChoice>([](TFChoice& d) {
        EXPECT_TRUE(d.btCancel->isHidden());
        d.close();
    });
    Answers.Then<TFChoice>([](TFChoice& d) {
        Pick(d, 3);
        d.btOK->click();
    });
    EXPECT_EQ(TFChoice::Choose(QStringLiteral("Which?"), Three, QString(), 0, 0, false, false), 3);
    EXPECT_EQ(Answers.Shown, 2);
}

// Counting on the fake clock, the label reads 2 Seconds at 100 ms and 1 Second at 1100 ms. At 2099
// ms the form is still up, and at 2100 ms it accepts the default. With default 0 nothing is
// selected, so 0 is returned.
TEST_F(ChoiceTest, TheCountDownAcceptsTheSelection)
{
    const TFakeClock clock;
    for (int defaultItem : {2, 0}) {
        QStringList labels;
        Answers.Then<TFChoice>([&](TFChoice& d) {
            clock.Advance(100);
            PumpUntil([&] { return !d.CountDownLabel->text().isEmpty(); });
            labels << d.CountDownLabel->text();
            clock.Advance(1000);
            PumpUntil([&] { return d.CountDownLabel->text() != labels.last(); });
            labels << d.CountDownLabel->text();
            clock.Advance(999);
            // Real time lets the timer fire, so the form staying visible is really observed.
            QTest::qWait(30);
            EXPECT_TRUE(d.isVisible());
            clock.Advance(1);
            PumpUntil([&] { return !d.isVisible(); });
        });
        EXPECT_EQ(TFChoice::Choose(QStringLiteral("Which?"), Three, QString(), 3, defaultItem, true, false),
                  defaultItem);
        EXPECT_EQ(labels, QStringList({QStringLiteral("Accepting Choice in 2 Seconds"),
                                       QStringLiteral("Accepting Choice in 1 Seconds")}));
    }
}

// The application is told to end while a choice is up: the choice takes its selection at once, as
// its count-down would, and does not come back; the application ends after it.
TEST_F(ChoiceTest, AChoiceUpWhenTheApplicationIsToldToEndTakesItsSelection)
{
    const TFakeClock clock; // no count-down runs out by itself
    // Covers quitting and exiting, with and without a count-down or cancel; none of the
    // count-downs runs out on the fake clock.
    struct TCase
    {
        const char* Name;
        int TimeOut;
        bool CanCancel;
        bool Quit; // else exit
    };
    const TCase cases[] = {
        {"quit, count-down, with cancel", 30, true, true},
        {"quit, without count-down or cancel", 0, false, true},
        {"exit, count-down, without cancel", 30, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Answers.Then<TFChoice>([&](TFChoice&) { EndApplication(c.Quit); });
        std::int32_t result = -1;
        // Choose runs from inside the event loop that RunApplicationUntilItEnds starts, so ending
        // the application reaches the open choice, which returns its default 2.
        QTimer::singleShot(0, [&] {
            result = TFChoice::Choose(QStringLiteral("Which?"), Three, QString(), c.TimeOut, 2, c.CanCancel,
                                      false);
        });
        EXPECT_EQ(RunApplicationUntilItEnds(), 0) << "the application ends after the choice";
        EXPECT_EQ(result, 2);
    }
    EXPECT_EQ(Answers.Shown, 3);
}

// A ticked remember box answers the next call with the same items, and the second call shows no
// dialog.
TEST_F(ChoiceTest, ARememberedChoiceAnswersTheSameItemsOfACallerThatOffersIt)
{
    Answers.Then<TFChoice>([](TFChoice& d) {
        EXPECT_FALSE(d.cbRememberRepeated->isHidden());
        d.cbRememberRepeated->setChecked(true);
        Pick(d, 2);
        d.btOK->click();
    });
    EXPECT_EQ(TFChoice::Choose(QStringLiteral("Which?"), Three, QString(), 0, 1, true, true), 2);
    EXPECT_EQ(TFChoice::Choose(QStringLiteral("Again?"), Three, QString(), 0, 1, true, true), 2);
    EXPECT_EQ(Answers.Shown, 1);

    // A caller that offers no remembering, and another list, are asked; the box starts unticked.
    Answers.Then<TFChoice>([](TFChoice& d) {
        EXPECT_TRUE(d.cbRememberRepeated->isHidden());
        d.btOK->click();
    });
    // A caller that offers no remembering hides the box, and its default 3 is returned.
    EXPECT_EQ(TFChoice::Choose(QStringLiteral("Which?"), Three, QString(), 0, 3, true, false), 3);
    Answers.Then<TFChoice>([](TFChoice& d) {
        EXPECT_FALSE(d.cbRememberRepeated->isChecked());
        d.btOK->click();
    });
    EXPECT_EQ(TFChoice::Choose(QStringLiteral("Which?"), {QStringLiteral("A"), QStringLiteral("B")},
                               QString(), 0, 1, true, true),
              1);
    EXPECT_EQ(Answers.Shown, 3);
}

// A remembered cancel (0) is not used for a call that cannot cancel, so the dialog is shown and
// item 1 is taken.
TEST_F(ChoiceTest, ARememberedNothingIsNoAnswerForAChoiceWithoutCancel)
{
    Answers.Then<TFChoice>([](TFChoice& d) {
        d.cbRememberRepeated->setChecked(true);
        d.btCancel->click();
    });
    EXPECT_EQ(TFChoice::Choose(QStringLiteral("Which?"), Three, QString(), 0, 1, true, true), 0);
    Answers.Then<TFChoice>([](TFChoice& d) {
        Pick(d, 1);
        d.btOK->click();
    });
    EXPECT_EQ(TFChoice::Choose(QStringLiteral("Which?"), Three, QString(), 0, 0, false, true), 1);
    EXPECT_EQ(Answers.Shown, 2);
}

// Messages of 500 and 501 characters: the longer one makes the form taller than its design height
// by exactly ScaleForDPI(40).
TEST_F(ChoiceTest, ALongMessageMakesTheFormTaller)
{
    QList<int> heights;
    for (int round = 0; round < 2; ++round)
        Answers.Then<TFChoice>([&](TFChoice& d) {
            heights << d.height() - d.OrigHeight;
            d.btOK->click();
        });
    for (int length : {500, 501})
        TFChoice::Choose(QString(length, QLatin1Char('m')), Three, QString(), 0, 1, true, false);
    // The design's height is the least: the short message's radio items may need a little more.
    ASSERT_EQ(heights.size(), 2);
    EXPECT_GE(heights.at(0), 0);
    EXPECT_EQ(heights.at(1), ScaleForDPI(40));
}

// A second worker starts while the first dialog is open. It waits for that dialog, and the 50 ms
// wait gives it time to try. The two dialogs come one after the other on the main thread, and
// FInChoose is back to 0 at the end.
TEST_F(ChoiceTest, WorkersChooseOnTheMainThreadOneAtATime)
{
    std::atomic<int> finished = 0;
    std::atomic<std::int32_t> results[2] = {0, 0};
    std::thread second;
    Answers.Then<TFChoice>([&](TFChoice& d) {
        EXPECT_EQ(d.lbMessage->text(), QStringLiteral("First?"));
        second = std::thread([&] {
            results[1] = TFChoice::Choose(QStringLiteral("Second?"), Three, QString(), 0, 1, true, false);
            ++finished;
        });
        QTest::qWait(50);
        Pick(d, 2);
        d.btOK->click();
    });
    Answers.Then<TFChoice>([&](TFChoice& d) {
        EXPECT_EQ(d.lbMessage->text(), QStringLiteral("Second?"));
        Pick(d, 3);
        d.btOK->click();
    });
    std::thread first([&] {
        results[0] = TFChoice::Choose(QStringLiteral("First?"), Three, QString(), 0, 1, true, false);
        ++finished;
    });
    // Events must be pumped here, because the workers' dialogs run on this thread.
    PumpUntil([&] { return finished == 2; });
    first.join();
    second.join();
    EXPECT_EQ(results[0], 2);
    EXPECT_EQ(results[1], 3);
    EXPECT_EQ(TFChoice::FInChoose, 0);

    // The list form is the main thread's alone.
    TStringList list;
    list.Add(QStringLiteral("one"));
    std::int32_t fromWorker = 0;
    // A worker calling the TStringList overload with one item gets 1 back, and no handler is
    // queued for it.
    std::thread([&] {
        fromWorker = TFChoice::Choose(QStringLiteral("?"), list, QString(), 0, 1, true, false);
    }).join();
    EXPECT_EQ(fromWorker, 1);
}

// A choice opened inside another one returns its default 3 and shows the warning box; only the
// outer dialog counts as shown.
TEST_F(ChoiceTest, AChoiceWhileAnotherIsOpenGivesUpWithAWarningAndTheDefault)
{
    const TFakeClock clock;
    const TMessageBoxRecorder boxes;
    std::int32_t nested = -1;
    Answers.Then<TFChoice>([&](TFChoice& d) {
        nested = TFChoice::Choose(QStringLiteral("Nested?"), Three, QString(), 0, 3, true, false);
        d.btOK->click();
    });
    EXPECT_EQ(TFChoice::Choose(QStringLiteral("Outer?"), Three, QString(), 0, 1, true, false), 1);
    EXPECT_EQ(nested, 3);
    EXPECT_EQ(boxes.Texts(),
              QStringList({QStringLiteral("A choice window cannot be shown while another one is active.")}));
    EXPECT_EQ(Answers.Shown, 1);
}

TEST_F(ChoiceTest, AModelessChoiceWaitsForItsAnswer)
{
    Answers.Then<TFChoice>([](TFChoice& d) {
        EXPECT_FALSE(d.isModal());
        Pick(d, 3);
        d.btOK->click();
    });
    // The modeless form waits for its answer just as the modal one does; closing it returns 0.
    EXPECT_EQ(TFChoice::ChooseModeless(QStringLiteral("Which?"), Three, QString(), 0, 1), 3);
    Answers.Then<TFChoice>([](TFChoice& d) { d.close(); });
    EXPECT_EQ(TFChoice::ChooseModeless(QStringLiteral("Which?"), Three, QString(), 0, 1), 0);
}

// On a faked 1024 by 768 screen, paths over 200 characters are shortened but keep their shared
// start and their distinct file names. Five items use radio buttons and ten use the list, and the
// item picked is returned whatever its text shows.
TEST_F(ChoiceTest, PathsTooLongForTheScreenKeepTheirEndsWhereTheyDiffer)
{
    MonitorRectsOverride = {QRect(0, 0, 1024, 768)};
    QString folder = QStringLiteral("/share/backups");
    while (folder.size() < 200)
        folder += QStringLiteral("/department-archive");
    for (int count : {5, 10}) {
        QStringList items;
        for (int i = 1; i <= count; ++i)
            items << folder + QStringLiteral("/report-%1.pdf").arg(i);
        Answers.Then<TFChoice>([count](TFChoice& d) {
            EXPECT_LE(d.frameGeometry().width(), 1024);
            QStringList shown;
            for (int i = 0; i < count; ++i)
                shown << (d.UsingListBox ? d.lbChoice->item(i)->text() : d.RadioItems.at(i)->text());
            for (int i = 0; i < count; ++i) {
                EXPECT_TRUE(shown.at(i).startsWith(QStringLiteral("/share/backups/")))
                    << shown.at(i).toStdString();
                EXPECT_TRUE(shown.at(i).endsWith(QStringLiteral("/report-%1.pdf").arg(i + 1)))
                    << shown.at(i).toStdString();
            }
            Pick(d, count);
            d.btOK->click();
        });
        EXPECT_EQ(TFChoice::Choose(QStringLiteral("Which file?"), items, QString(), 0, 1, true, false), count)
            << "the item chosen, whatever its text shows";
    }
}
