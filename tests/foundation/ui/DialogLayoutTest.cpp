// Every dialog of the library gives its controls the room their texts need, at the design's size, at
// twice the resolution and with a larger font: nothing is cut, squeezed or pushed over a neighbour.
#include "foundation/ui/Choice.h"
#include "foundation/ui/Decision.h"
#include "foundation/ui/GetInput.h"
#include "foundation/ui/KZButton.h"
#include "foundation/ui/Progress.h"
#include "foundation/ui/ShowStuff.h"
#include "foundation/ui/UserIO.h"
#include "tests/support/DialogAnswers.h"
#include "tests/support/FakeClock.h"

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>

namespace {

// One screen setting under which every dialog is built and measured: a name for the failure output
// and the suffix of the test name, a resolution override, and a font size.
struct TScale
{
    const char* Name;
    // Written into ScreenPixelsPerInchOverride before any dialog is built. The destructor writes 0
    // back, so the 1x and 11 pt rows run with no override at all.
    int PixelsPerInch;
    qreal PointSize; // 0 keeps the application's font
};

// At 192 pixels per inch the forms scale their designs and the fonts grow with the resolution.
const TScale Scales[] = {{"1x", 0, 0}, {"2x", 192, 18}, {"11 pt", 0, 11}};

// Applies one TScale for the life of a test and undoes it afterwards, so the next parameter starts
// again from the application's own font and resolution.
class DialogLayoutTest : public testing::TestWithParam<TScale>
{
protected:
    // Both settings are made before the test body builds its first dialog, so each form is created
    // at the chosen scale rather than rescaled later.
    DialogLayoutTest()
    {
        ScreenPixelsPerInchOverride = GetParam().PixelsPerInch;
        if (GetParam().PointSize > 0) {
            // Starts from a copy of the saved application font, so only the point size changes and
            // the family and style stay the same.
            QFont font = FFont;
            font.setPointSizeF(GetParam().PointSize);
            QApplication::setFont(font);
        }
    }
    // Restores the font and resolution, then clears any reply a dialog remembered or any question
    // it skipped, so one parameter's run cannot answer a question for the next.
    ~DialogLayoutTest() override
    {
        QApplication::setFont(FFont);
        ScreenPixelsPerInchOverride = 0;
        ClearRememberedChoice();
        ClearSkippedQuestions();
    }

    // Members are initialised before the constructor body runs, so this captures the font as it
    // was before the constructor replaced it. That is the font the destructor restores.
    const QFont FFont = QApplication::font();
    TDialogAnswers Answers;
};

// The width a button needs is that of its drawn caption, so every ampersand mnemonic marker is
// removed first: "&Yes" is measured as "Yes".
QString Plain(QString text)
{
    return text.remove(QLatin1Char('&'));
}

// What is wrong with the room of one control, or nothing.
QString RoomProblem(const QWidget* control)
{
    // Each kind of control has its own idea of enough room. A control whose kind is not handled
    // here yields an empty string, which means no problem.
    const QSize hint = control->sizeHint();
    const QSize size = control->size();
    // A wrapping label may be narrower than its hint, as long as it is as high as heightForWidth
    // requires at its actual width. Any other label must get its whole hint in both directions.
    if (const auto* label = qobject_cast<const QLabel*>(control)) {
        if (label->wordWrap())
            return size.height() < label->heightForWidth(size.width()) ? QStringLiteral("wrapped text cut")
                                                                       : QString();
        return size.width() < hint.width() || size.height() < hint.height() ? QStringLiteral("text cut")
                                                                            : QString();
    }
    // A button is judged by its caption, not by its hint. It needs the caption's advance plus 8
    // pixels in width and the font height plus 4 pixels in height. A caption 60 pixels wide in a
    // font 14 pixels high therefore needs at least 68 x 18.
    if (const auto* button = qobject_cast<const QPushButton*>(control)) {
        const QFontMetrics metrics = button->fontMetrics();
        return size.width() < metrics.horizontalAdvance(Plain(button->text())) + 8 ||
                       size.height() < metrics.height() + 4
                   ? QStringLiteral("caption cut")
                   : QString();
    }
    // Check boxes, radio buttons and group boxes must get their full size hint in both directions.
    if (qobject_cast<const QCheckBox*>(control) != nullptr ||
        qobject_cast<const QRadioButton*>(control) != nullptr ||
        qobject_cast<const QGroupBox*>(control) != nullptr)
        return size.width() < hint.width() || size.height() < hint.height() ? QStringLiteral("squeezed")
                                                                            : QString();
    // The progress bar shows no text; only its place is checked.
    if (qobject_cast<const QLineEdit*>(control) != nullptr ||
        qobject_cast<const QComboBox*>(control) != nullptr)
        return size.height() < control->minimumSizeHint().height() ? QStringLiteral("too low") : QString();
    // Progress bars and scroll areas get here and pass. For them only the parent and overlap
    // checks in LayoutProblems apply.
    return {};
}

// Limits the check to controls that show text or take input. Plain container widgets are skipped,
// both as subjects and as neighbours in the overlap test.
bool Checked(const QWidget* control)
{
    return qobject_cast<const QLabel*>(control) != nullptr ||
           qobject_cast<const QAbstractButton*>(control) != nullptr ||
           qobject_cast<const QGroupBox*>(control) != nullptr ||
           qobject_cast<const QLineEdit*>(control) != nullptr ||
           qobject_cast<const QComboBox*>(control) != nullptr ||
           qobject_cast<const QProgressBar*>(control) != nullptr ||
           qobject_cast<const QAbstractScrollArea*>(control) != nullptr;
}

// Every visible control of the form: room for its text, inside its parent, clear of its neighbours.
QStringList LayoutProblems(const QWidget& form)
{
    QStringList problems;
    // findChildren searches recursively, so controls nested in group boxes and other containers
    // are checked as well.
    const QList<QWidget*> controls = form.findChildren<QWidget*>();
    for (const QWidget* control : controls) {
        // An empty label shows nothing; an edit inside a combo box is the box's own business.
        const auto* label = qobject_cast<const QLabel*>(control);
        // Visibility is judged relative to the form, so a control hidden by the dialog for the
        // current options is ignored even while the form itself is on screen.
        if (!control->isVisibleTo(&form) || !Checked(control) ||
            (label != nullptr && label->text().isEmpty()) ||
            qobject_cast<const QComboBox*>(control->parentWidget()) != nullptr)
            continue;
        const QString name = control->objectName().isEmpty()
                                 ? QString::fromLatin1(control->metaObject()->className())
                                 : control->objectName();
        // Builds the prefix of every problem from the control's actual size and its hint, for
        // example "lbLabel 120x13 hint 150x13".
        const QString where = name + QStringLiteral(" ") + QString::number(control->width()) +
                              QLatin1Char('x') + QString::number(control->height()) +
                              QStringLiteral(" hint ") + QString::number(control->sizeHint().width()) +
                              QLatin1Char('x') + QString::number(control->sizeHint().height());
        if (const QString problem = RoomProblem(control); !problem.isEmpty())
            problems << where + QStringLiteral(": ") + problem;
        const QWidget* parent = control->parentWidget();
        // The geometry is in the parent's coordinates, so it has to lie within the parent's rect,
        // which starts at 0,0.
        if (!parent->rect().contains(control->geometry()))
            problems << where + QStringLiteral(": beyond its parent");
        // Inside a group box its layout places the items; elsewhere no two controls overlap.
        if (parent->layout() != nullptr && parent != &form)
            continue;
        for (const QWidget* other : controls) {
            // Comparing addresses tests each pair of siblings once, from the control with the
            // lower address. An overlap is therefore reported once, not twice.
            if (other == control || other->parentWidget() != parent || !other->isVisibleTo(&form) ||
                !Checked(other) || other < control)
                continue;
            if (control->geometry().intersects(other->geometry()))
                problems << where + QStringLiteral(": overlaps ") + other->objectName();
        }
    }
    return problems;
}

} // namespace

// Two questions with different options are each checked and answered with No by the same handler.
// Answering is what lets the blocking AskQuestion call return.
TEST_P(DialogLayoutTest, TheQuestionDialogsControlsHaveRoomForTheirTexts)
{
    const TFakeClock clock;
    QStringList problems;
    const auto check = [&](TFDecision& d) {
        problems << LayoutProblems(d);
        d.btNein->click();
    };
    // A handler is queued before each call, because each AskQuestion opens a dialog of its own and
    // takes the next queued handler.
    Answers.Then<TFDecision>(check);
    AskQuestion(QStringLiteral("Install the service on every checked device now?"), false, true, QString(),
                30, 0, stNone);
    Answers.Then<TFDecision>(check);
    AskQuestion(QStringLiteral("Overwrite the existing configuration?"), false, true, QString(), 0, 3,
                stStoreReply);
    EXPECT_TRUE(problems.isEmpty()) << GetParam().Name << ":\n"
                                    << problems.join(QLatin1Char('\n')).toStdString();
}

TEST_P(DialogLayoutTest, TheChoiceDialogsControlsHaveRoomForTheirTexts)
{
    const TFakeClock clock;
    QStringList problems;
    Answers.Then<TFChoice>([&](TFChoice& d) {
        // Advancing the test clock and waiting until the countdown label has text means that label
        // is measured with its text shown. An empty label would be skipped by LayoutProblems.
        clock.Advance(100);
        PumpUntil([&] { return !d.CountDownLabel->text().isEmpty(); });
        problems << LayoutProblems(d);
        d.btOK->click();
    });
    // Five options of very different lengths, so the shortest and the longest rows both have to
    // fit.
    const QStringList five = {QStringLiteral("Keep the file on the device"), QStringLiteral("Replace it"),
                              QStringLiteral("Skip"), QStringLiteral("Rename the new file"),
                              QStringLiteral("Stop the transfer")};
    TFChoice::Choose(QStringLiteral("The file exists on the device. What shall be done?"), five,
                     QStringLiteral("File exists"), 3, 1, true, true);
    EXPECT_TRUE(problems.isEmpty()) << GetParam().Name << ":\n"
                                    << problems.join(QLatin1Char('\n')).toStdString();
}

// The first dialog shows a hint and three check box options. The second passes true as its last
// argument and shows two options with no third flag.
TEST_P(DialogLayoutTest, TheInputDialogsControlsHaveRoomForTheirTexts)
{
    QStringList problems;
    const auto check = [&](TfGetInput& d) {
        problems << LayoutProblems(d);
        d.Abbrechen->click();
    };
    bool canceled = false;
    bool one = false;
    bool two = false;
    bool three = false;
    Answers.Then<TfGetInput>(check);
    GetInputWithOptions(QStringLiteral("Name of the new device:"), 100, canceled, QString(),
                        QStringLiteral("Letters, digits and dashes only"), QStringLiteral("Install at once"),
                        QStringLiteral("Start the service afterwards"),
                        QStringLiteral("Remember the password"), &one, &two, &three);
    Answers.Then<TfGetInput>(check);
    GetInputWithOptions(QStringLiteral("Which account?"), 100, canceled, QString(), QString(),
                        QStringLiteral("The administrator"), QStringLiteral("The service account"), QString(),
                        &one, &two, nullptr, true);
    EXPECT_TRUE(problems.isEmpty()) << GetParam().Name << ":\n"
                                    << problems.join(QLatin1Char('\n')).toStdString();
}

TEST_P(DialogLayoutTest, TheMemoAndProgressDialogsControlsHaveRoomForTheirTexts)
{
    QStringList problems;
    // The memo dialog blocks in ShowModal until the queued handler has checked it and clicked
    // Cancel.
    std::unique_ptr<TFShowStuff> memo = ShowStuffDialog(QStringLiteral("Import"), true, true);
    ASSERT_NE(memo, nullptr);
    memo->ExtraInfo(QStringLiteral("Enter addresses to import, one per line"), 0);
    Answers.Then<TFShowStuff>([&](TFShowStuff& d) {
        problems << LayoutProblems(d);
        d.btCancel->click();
    });
    memo->ShowModal();

    // The progress form does not block, so it is checked right after each start: once after Start
    // and once after StartMsg with a subtitle, with Stop between the two.
    TFProgress* progress = FProgress().get();
    ASSERT_NE(progress, nullptr);
    progress->Start(10, QStringLiteral("test"), true, false, true);
    problems << LayoutProblems(*progress);
    progress->Stop(true);
    progress->StartMsg(QStringLiteral("Copying the files of the device"), true, QString(), false);
    progress->SubTitle(QStringLiteral("second step"));
    problems << LayoutProblems(*progress);
    // Ends the shared progress form after both checks.
    FProgress()->StopEntirely(true);
    EXPECT_TRUE(problems.isEmpty()) << GetParam().Name << ":\n"
                                    << problems.join(QLatin1Char('\n')).toStdString();
}

// Gives each parameter a test-name suffix made only of letters and digits, since "1x" and "11 pt"
// are not usable in a test name. Every name other than "1x" and "2x" maps to "Font11pt".
INSTANTIATE_TEST_SUITE_P(Scales, DialogLayoutTest, testing::ValuesIn(Scales),
                         [](const testing::TestParamInfo<TScale>& scale) {
                             return std::string(scale.param.Name) == "1x"   ? std::string("Design")
                                    : std::string(scale.param.Name) == "2x" ? std::string("Double")
                                                                            : std::string("Font11pt");
                         });
