/*
 * Tests the yes/no question through AskQuestion and GetDecisionDialog, which return 1 for yes, 0
 * for no and -1 for cancel and set LastDecisionCanceled. Each test queues a handler with
 * Answers.Then<TFDecision> before asking; the handler runs while the dialog is up and clicks,
 * presses a key or closes it. A TFakeClock keeps count-downs from running by themselves, so
 * handlers step them with Advance and wait with PumpUntil. A question with neither count-down nor
 * skip id becomes a QMessageBox, answered through SetMessageBoxAnswerHook, which each test clears
 * again. Skipped questions and the form percentage are process-wide and are reset after each test.
 */
#include "foundation/ui/Decision.h"

#include "foundation/ui/KZButton.h"
#include "foundation/ui/KZClockTimer.h"
#include "foundation/ui/UserIO.h"
#include "tests/support/DialogAnswers.h"
#include "tests/support/FakeClock.h"
#include "tests/support/MessageBoxRecorder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <limits>
#include <thread>

namespace {

class DecisionTest : public testing::Test
{
protected:
    // Skipped questions and GlobalFormPercentage are global, so a remembered skip id or the
    // overflow test's huge percentage would change every later test if it were not undone here.
    ~DecisionTest() override
    {
        ClearSkippedQuestions();
        GlobalFormPercentage = 100;
    }

    // Handlers run in the order they are queued, one per dialog shown; Shown counts the dialogs
    // that took one, which lets tests prove that a call asked nothing.
    TDialogAnswers Answers;
};

// Builds the exact count-down line, e.g. CountDownText(3, "Yes") gives "NOTE: in 3 seconds, Yes
// will be assumed.".
QString CountDownText(int seconds, const char* answer)
{
    return QStringLiteral("NOTE: in %1 seconds, %2 will be assumed.").arg(seconds).arg(QLatin1String(answer));
}

} // namespace

TEST_F(DecisionTest, CountDownShowsTheSecondsLeftAndAnswersTheDefaultOnTheClock)
{
    const TFakeClock clock;
    QStringList seen;
    bool answeredEarly = false;
    // The first tick comes 100 clock units after showing and each later one 1000 after that, each
    // taking a second off. With 3 seconds the label reads 3, then 2 at 100, 1 at 1100, and the
    // default is answered at 2100. Each Advance(99) or Advance(999) stops one unit short of a tick
    // to prove nothing happens early.
    Answers.Then<TFDecision>([&](TFDecision& dialog) {
        const auto label = [&] { return dialog.CountDownLabel->text(); };
        seen << label();
        clock.Advance(99);
        QTest::qWait(30);
        seen << label();
        clock.Advance(1);
        PumpUntil([&] { return label() != seen.last(); });
        seen << label();
        clock.Advance(999);
        QTest::qWait(30);
        // answeredEarly is only ORed from here on, so a dialog that closed before any due tick
        // leaves it true.
        answeredEarly = !dialog.isVisible();
        clock.Advance(1);
        PumpUntil([&] { return label() != seen.last(); });
        seen << label();
        clock.Advance(999);
        QTest::qWait(30);
        answeredEarly = answeredEarly || !dialog.isVisible();
        clock.Advance(1);
        PumpUntil([&] { return !dialog.isVisible(); });
    });
    // Default yes with a 3-second count-down: the clock answers, not a click, so the result is 1
    // and the flag stays false.
    EXPECT_EQ(AskQuestion(QStringLiteral("Restart?"), true, false, QStringLiteral("Question"), 3, 0, stNone),
              1);
    EXPECT_FALSE(answeredEarly);
    EXPECT_FALSE(LastDecisionCanceled);
    EXPECT_EQ(seen, QStringList({CountDownText(3, "Yes"), CountDownText(3, "Yes"), CountDownText(2, "Yes"),
                                 CountDownText(1, "Yes")}));

    // One second answers after the first tick; the default No is the answer.
    Answers.Then<TFDecision>([&](TFDecision& dialog) {
        // With one second the first tick at 100 already reaches zero and answers.
        seen = {dialog.CountDownLabel->text()};
        clock.Advance(100);
        PumpUntil([&] { return !dialog.isVisible(); });
    });
    // GetDecisionDialog returns the default, false here, as a bool rather than 1 or 0.
    EXPECT_FALSE(GetDecisionDialog(QStringLiteral("Restart"), QStringLiteral("Q"), false, false, 1));
    EXPECT_EQ(seen, QStringList({CountDownText(1, "No")}));
}

TEST_F(DecisionTest, ButtonsKeysAndTheCloseBoxAnswerAsOffered)
{
    const TFakeClock clock; // the count-downs below never run out
    // Each case gives the default answer, whether Cancel is offered, what the handler does, and
    // the expected result and cancel flag.
    struct TCase
    {
        const char* Name;
        bool DefaultYes;
        bool CanCancel;
        std::function<void(TFDecision&)> Act;
        int Expected;
        bool Canceled;
    };
    // Turns a key into an action that presses it on the dialog.
    const auto key = [](Qt::Key k) { return [k](TFDecision& d) { QTest::keyClick(&d, k); }; };
    const TCase cases[] = {
        {"Yes", false, true, [](TFDecision& d) { d.btJa->click(); }, 1, false},
        {"No", true, true, [](TFDecision& d) { d.btNein->click(); }, 0, false},
        {"Cancel", true, true, [](TFDecision& d) { d.btCancel->click(); }, -1, true},
        {"Esc presses Cancel", true, true, key(Qt::Key_Escape), -1, true},
        {"the close box answers no", true, true, [](TFDecision& d) { d.close(); }, 0, false},
        {"Enter takes the default no", false, false, key(Qt::Key_Return), 0, false},
        {"Enter takes the default yes", true, false, key(Qt::Key_Return), 1, false},
        {"Esc without Cancel does nothing", true, false,
         [](TFDecision& d) {
             // Without Cancel, Esc must leave the dialog open; the wait gives a dialog that
             // wrongly closes time to vanish before the check, and No then ends the case.
             QTest::keyClick(&d, Qt::Key_Escape);
             QTest::qWait(20);
             EXPECT_TRUE(d.isVisible());
             d.btNein->click();
         },
         0, false},
    };
    for (const TCase& c : cases) {
        // The flag is set to the opposite of the expected value, so the check below fails unless
        // the call itself writes it.
        LastDecisionCanceled = !c.Canceled;
        Answers.Then<TFDecision>([&](TFDecision& dialog) {
            EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Please confirm"));
            // Cancel is hidden, not removed, when it is not offered.
            EXPECT_EQ(!dialog.btCancel->isHidden(), c.CanCancel);
            c.Act(dialog);
        });
        // An empty title gives the "Please confirm" window title checked in the handler.
        EXPECT_EQ(AskQuestion(QStringLiteral("Go on?"), c.DefaultYes, c.CanCancel, QString(), 30, 0, stNone),
                  c.Expected)
            << c.Name;
        EXPECT_EQ(LastDecisionCanceled, c.Canceled) << c.Name;
    }
}

TEST_F(DecisionTest, TheLayoutFollowsTheTextsAndEscEndeRenamesCancel)
{
    const TFakeClock clock;
    Answers.Then<TFDecision>([](TFDecision& d) {
        // "Esc=Ende" in the question renames Cancel to "Ende". The checks pin the layout: 10
        // scaled pixels right of the text, between the text and the buttons, between the buttons
        // and the count-down, and below the count-down.
        EXPECT_EQ(d.btCancel->text(), QStringLiteral("Ende"));
        EXPECT_GE(d.width(), d.Label1->x() + d.Label1->width() + ScaleForDPI(10));
        EXPECT_EQ(d.btJa->Top(), d.Label1->y() + d.Label1->height() + ScaleForDPI(10));
        EXPECT_EQ(d.btCancel->Top(), d.btJa->Top());
        EXPECT_EQ(d.CountDownLabel->y(), d.btJa->Bottom() + ScaleForDPI(10));
        EXPECT_EQ(d.height(), d.CountDownLabel->y() + d.CountDownLabel->height() + ScaleForDPI(10));
        d.btJa->click();
    });
    // The first line is long, so the width check covers a window widened to fit it; the second
    // line carries the Esc=Ende marker.
    const QString longTwoLines =
        QStringLiteral("Weiter mit einer recht langen Frage, die breiter ist als das "
                       "Fenster?\nEsc=Ende");
    EXPECT_EQ(AskQuestion(longTwoLines, false, true, QString(), 30, 0, stNone), 1);
}

TEST_F(DecisionTest, DontAskAgainRemembersByIdAndSkipType)
{
    Answers.Then<TFDecision>([](TFDecision& dialog) {
        EXPECT_FALSE(dialog.cbSkip->isHidden());
        EXPECT_EQ(dialog.height(), dialog.cbSkip->y() + dialog.cbSkip->height() + ScaleForDPI(10));
        dialog.cbSkip->setChecked(true);
        dialog.btNein->click();
    });
    // Checking the box and answering No under stStoreReply stores the reply at the id's place. Id
    // 7 is the seventh byte, so SkipFlags becomes "NNNNNNY" and StoredReplies "******N", with the
    // bytes before it filled.
    EXPECT_EQ(AskQuestion(QStringLiteral("Delete?"), true, false, QString(), 0, 7, stStoreReply), 0);
    EXPECT_EQ(SkipFlags, QByteArray("NNNNNNY"));
    EXPECT_EQ(StoredReplies, QByteArray("******N"));
    // No handler is queued for the next four calls and none shows a dialog (Shown ends at 3): the
    // stored No gives 0, stReturnTrue gives 1, stReturnDefault gives the default passed, false
    // here, and stNone gives 1.
    EXPECT_EQ(AskQuestion(QStringLiteral("Delete?"), true, false, QString(), 0, 7, stStoreReply), 0);
    EXPECT_EQ(AskQuestion(QStringLiteral("Delete?"), true, false, QString(), 0, 7, stReturnTrue), 1);
    EXPECT_EQ(AskQuestion(QStringLiteral("Delete?"), false, false, QString(), 0, 7, stReturnDefault), 0);
    EXPECT_EQ(AskQuestion(QStringLiteral("Delete?"), true, false, QString(), 0, 7, stNone), 1);

    // A stored yes under "false only" asks again.
    Answers.Then<TFDecision>([](TFDecision& dialog) {
        dialog.cbSkip->setChecked(true);
        dialog.btJa->click();
    });
    Answers.Then<TFDecision>([](TFDecision& dialog) { dialog.btNein->click(); });
    // Checked and answered Yes under stStoreReplyFalseOnly, so the next call shows the second
    // handler's dialog, which answers No.
    EXPECT_EQ(AskQuestion(QStringLiteral("Keep?"), false, false, QString(), 0, 3, stStoreReplyFalseOnly), 1);
    EXPECT_EQ(AskQuestion(QStringLiteral("Keep?"), false, false, QString(), 0, 3, stStoreReplyFalseOnly), 0);
    EXPECT_EQ(Answers.Shown, 3);
}

TEST_F(DecisionTest, ANegativeSkipIdIsAskedEveryTimeAndStoresNothing)
{
    // Two handlers for two calls: with skip id -1 the box is hidden, and even checking it in code
    // remembers nothing, so both calls ask and SkipFlags stays empty.
    for (int round = 0; round < 2; ++round)
        Answers.Then<TFDecision>([](TFDecision& dialog) {
            EXPECT_TRUE(dialog.cbSkip->isHidden());
            dialog.cbSkip->setChecked(true);
            dialog.btJa->click();
        });
    EXPECT_EQ(AskQuestion(QStringLiteral("Again?"), false, false, QString(), 0, -1, stStoreReply), 1);
    EXPECT_EQ(AskQuestion(QStringLiteral("Again?"), false, false, QString(), 0, -1, stStoreReply), 1);
    EXPECT_EQ(Answers.Shown, 2);
    EXPECT_TRUE(SkipFlags.isEmpty());
}

TEST_F(DecisionTest, WithoutCountDownOrSkipAMessageBoxAsks)
{
    QString asked;
    SetMessageBoxAnswerHook([&](QMessageBox& box) {
        asked = box.text();
        return int(QMessageBox::Cancel);
    });
    // A zero time-out with skip id 0 makes AskQuestion use a QMessageBox. The hook returns Cancel
    // without showing it, giving -1, and the recorded text shows a question mark appended,
    // "Overwrite" becoming "Overwrite?".
    EXPECT_EQ(AskQuestion(QStringLiteral("Overwrite"), true, true, QString(), 0, 0, stNone), -1);
    // The hook is global; clearing it keeps later message boxes from answering Cancel.
    SetMessageBoxAnswerHook({});
    EXPECT_EQ(asked, QStringLiteral("Overwrite?"));
    EXPECT_TRUE(LastDecisionCanceled);
}

TEST_F(DecisionTest, AWorkersQuestionIsAnsweredOnTheMainThreadAndItsCancelStaysTheWorkers)
{
    const TFakeClock clock;
    LastDecisionCanceled = false;
    std::thread::id answeredOn;
    // The handler records the thread it runs on, which must be the test's main thread although the
    // question comes from a worker.
    Answers.Then<TFDecision>([&](TFDecision& dialog) {
        answeredOn = std::this_thread::get_id();
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Worker"));
        dialog.btCancel->click();
    });
    std::atomic<bool> finished = false;
    int answer = 0;
    bool workerCanceled = false;
    // The worker blocks in AskQuestion while the main thread's loop, run by PumpUntil, shows and
    // answers the dialog.
    std::thread worker([&] {
        answer = AskQuestion(QStringLiteral("From a worker?"), true, true, QStringLiteral("Worker"), 30, 0,
                             stNone);
        // Read on the worker, where the call set it; the main thread's flag stays false as set
        // above, so the flag is kept per thread.
        workerCanceled = LastDecisionCanceled;
        finished = true;
    });
    // finished is atomic because the worker writes it while the main thread polls it.
    PumpUntil([&] { return finished.load(); });
    worker.join();
    EXPECT_EQ(answer, -1);
    EXPECT_TRUE(workerCanceled);
    EXPECT_FALSE(LastDecisionCanceled) << "the worker's cancel is not the main thread's";
    EXPECT_EQ(answeredOn, std::this_thread::get_id());
}

TEST_F(DecisionTest, AFormThatCannotBeMadeIsReportedAndAnswersCancel)
{
    // Collects the message boxes shown during the test so the error report can be checked.
    const TMessageBoxRecorder boxes;
    // Enlarging the new form's controls overflows while it is being made.
    GlobalFormPercentage = std::numeric_limits<std::int32_t>::max();
    // Making the form fails before anything is shown: one box reports the overflow, the answer is
    // -1 with the cancel flag set, and no handler runs.
    EXPECT_EQ(AskQuestion(QStringLiteral("Go on?"), true, false, QString(), 30, 0, stNone), -1);
    EXPECT_TRUE(LastDecisionCanceled);
    EXPECT_EQ(Answers.Shown, 0);
    ASSERT_EQ(boxes.Boxes().size(), 1);
    EXPECT_TRUE(boxes.Texts().at(0).contains(QStringLiteral("Integer overflow")))
        << boxes.Texts().at(0).toStdString();
}

TEST_F(DecisionTest, AQuestionAskedWhileTheApplicationEndsIsShownAndTheApplicationEndsAfterIt)
{
    const TFakeClock clock;
    Answers.Then<TFDecision>([&](TFDecision& dialog) {
        EXPECT_TRUE(dialog.isVisible());
        clock.Advance(100);
        PumpUntil([&] { return dialog.CountDownLabel->text() == CountDownText(1, "Yes"); });
        clock.Advance(1000);
        PumpUntil([&] { return !dialog.isVisible(); });
    });
    std::int32_t answer = -2;
    // quit() is called from inside the running loop just before asking; the dialog still shows and
    // counts down, 2 seconds reaching 1 at 100 and answering Yes at 1100.
    QTimer::singleShot(0, [&] {
        QCoreApplication::quit();
        answer = AskQuestion(QStringLiteral("Save the list first?"), true, false, QString(), 2, 0, stNone);
    });
    // The loop asked to end by the earlier quit() must return 0 only once the question is done.
    EXPECT_EQ(RunApplicationUntilItEnds(), 0) << "the application ends after the question";
    EXPECT_EQ(answer, 1) << "the count-down answered the default";
    EXPECT_EQ(Answers.Shown, 1);
}

TEST_F(DecisionTest, AQuestionBoxAskedWhileTheApplicationEndsIsShownAndAnsweredByTheUser)
{
    int shown = 0;
    // The hook runs the real box: a zero-delay timer parented to the box clicks Yes from inside
    // box.exec(), so the user's Yes wins over the default No although quit() came first.
    SetMessageBoxAnswerHook([&](QMessageBox& box) {
        ++shown;
        QTimer::singleShot(0, &box, [&box] { box.button(QMessageBox::Yes)->click(); });
        return box.exec();
    });
    std::int32_t answer = -2;
    QTimer::singleShot(0, [&] {
        QCoreApplication::quit();
        answer = AskQuestion(QStringLiteral("Save the list first?"), false, true, QString(), 0, 0, stNone);
    });
    EXPECT_EQ(RunApplicationUntilItEnds(), 0) << "the application ends after the question";
    SetMessageBoxAnswerHook({});
    EXPECT_EQ(answer, 1) << "the user's answer, not the default";
    EXPECT_EQ(shown, 1);
}

// The application is told to end while a question is up: the question answers its default at once,
// the answer its count-down would give (without a count-down: its default button), never Cancel,
// and the application ends after it. A worker that asked gets that answer.
TEST_F(DecisionTest, AQuestionUpWhenTheApplicationIsToldToEndAnswersItsDefault)
{
    const TFakeClock clock; // no count-down runs out by itself
    // Picks how the question is asked: CountDown with a 2-second time-out, DontAskAgain with skip
    // id 4 and no time-out, MessageBox with neither.
    enum class TKind
    {
        CountDown,
        DontAskAgain, // the question dialog without a count-down
        MessageBox
    };
    // Where AskQuestion is called from: a timer in the main loop, a QEventLoop nested in that
    // timer, or a std::thread started by it.
    enum class TFrom
    {
        MainLoop,
        NestedLoop,
        Worker
    };
    struct TCase
    {
        const char* Name;
        TKind Kind;
        bool DefaultYes;
        bool CanCancel;
        bool Quit; // else exit
        TFrom From;
    };
    const TCase cases[] = {
        {"quit, count-down, default yes", TKind::CountDown, true, false, true, TFrom::MainLoop},
        {"quit, count-down, default no, with cancel", TKind::CountDown, false, true, true, TFrom::MainLoop},
        {"exit, count-down, default yes, with cancel", TKind::CountDown, true, true, false, TFrom::MainLoop},
        {"exit, count-down, default no", TKind::CountDown, false, false, false, TFrom::MainLoop},
        {"quit, no count-down, default yes", TKind::DontAskAgain, true, false, true, TFrom::MainLoop},
        {"exit, no count-down, default yes", TKind::DontAskAgain, true, true, false, TFrom::MainLoop},
        {"quit, message box, default yes, with cancel", TKind::MessageBox, true, true, true, TFrom::MainLoop},
        {"quit, message box, default no", TKind::MessageBox, false, false, true, TFrom::MainLoop},
        {"exit, message box, default yes", TKind::MessageBox, true, false, false, TFrom::MainLoop},
        {"quit, count-down asked in a nested loop", TKind::CountDown, true, false, true, TFrom::NestedLoop},
        {"exit, count-down asked in a nested loop", TKind::CountDown, true, true, false, TFrom::NestedLoop},
        {"quit, a worker's count-down", TKind::CountDown, true, true, true, TFrom::Worker},
        {"exit, a worker's count-down", TKind::CountDown, true, false, false, TFrom::Worker},
        {"quit, a worker's message box", TKind::MessageBox, true, true, true, TFrom::Worker},
        {"exit, a worker's message box", TKind::MessageBox, true, false, false, TFrom::Worker},
    };
    // A worker's question, closed as the last window, has Qt post one more quit that the ending loop
    // leaves behind; it would end every later loop of this test program at once.
    QApplication::setQuitOnLastWindowClosed(false);
    const auto restore = qScopeGuard([] { QApplication::setQuitOnLastWindowClosed(true); });
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case ends the application while its question is up, by quit or by exit as Quit
        // says.
        const auto end = [&c] { EndApplication(c.Quit); };
        if (c.Kind == TKind::MessageBox)
            SetMessageBoxAnswerHook([&](QMessageBox& box) {
                QTimer::singleShot(0, &box, end);
                return box.exec();
            });
        else
            Answers.Then<TFDecision>([&](TFDecision&) { end(); });
        // Start at -2 and true, values the checks reject, so they fail unless ask writes both.
        std::int32_t answer = -2;
        bool canceled = true;
        std::atomic<bool> done = false;
        const auto ask = [&] {
            // A time-out of 0 with skip id 0 leads to the message box; a skip id without a
            // time-out keeps the dialog.
            const std::int32_t timeOut = c.Kind == TKind::CountDown ? 2 : 0;
            const std::int32_t skipID = c.Kind == TKind::DontAskAgain ? 4 : 0;
            answer = AskQuestion(QStringLiteral("Save the list first?"), c.DefaultYes, c.CanCancel, QString(),
                                 timeOut, skipID, stNone);
            canceled = LastDecisionCanceled;
            done = true;
        };
        std::thread worker;
        QTimer::singleShot(0, [&] {
            if (c.From == TFrom::Worker) {
                worker = std::thread(ask);
            } else if (c.From == TFrom::NestedLoop) {
                QEventLoop nested;
                QTimer::singleShot(0, &nested, [&] {
                    ask();
                    nested.quit();
                });
                nested.exec();
            } else {
                ask();
            }
        });
        // The timer above fires once the loop starts, and the loop must return 0 after the
        // question.
        EXPECT_EQ(RunApplicationUntilItEnds(), 0) << "the application ends after the question";
        // A worker's question may still be finishing, so events are pumped until done is set
        // before the thread is joined.
        PumpUntil([&] { return done.load(); });
        if (worker.joinable())
            worker.join();
        SetMessageBoxAnswerHook({});
        EXPECT_EQ(answer, c.DefaultYes ? 1 : 0);
        EXPECT_FALSE(canceled);
    }
    // Ten of the fifteen cases show the dialog and take a handler; the five message-box cases go
    // through the hook.
    EXPECT_EQ(Answers.Shown, 10);
}

TEST_F(DecisionTest, ALongQuestionWrapsAtTheScreensWidthAndKeepsItsButtonsOnTheScreen)
{
    const TFakeClock clock;
    QString question;
    // 150 short words make one line far wider than the screen, so the label must wrap.
    for (int word = 0; word < 150; ++word)
        question += QStringLiteral("device%1 ").arg(word);
    Answers.Then<TFDecision>([](TFDecision& d) {
        const QRect screen = d.screen()->availableGeometry();
        EXPECT_GE(d.frameGeometry().left(), screen.left());
        EXPECT_LE(d.frameGeometry().right(), screen.right())
            << "the dialog and its buttons stay on the screen";
        EXPECT_TRUE(d.Label1->wordWrap());
        EXPECT_GE(d.Label1->height(), d.Label1->heightForWidth(d.Label1->width())) << "no line is cut";
        EXPECT_LE(d.Label1->x() + d.Label1->width() + ScaleForDPI(10), d.width());
        EXPECT_EQ(d.btJa->Top(), d.Label1->y() + d.Label1->height() + ScaleForDPI(10));
        EXPECT_LE(d.btCancel->x() + d.btCancel->width(), d.width());
        EXPECT_LE(d.CountDownLabel->x() + d.CountDownLabel->width(), d.width());
        d.btJa->click();
    });
    EXPECT_EQ(AskQuestion(question.trimmed(), false, true, QString(), 30, 0, stNone), 1);
}

TEST_F(DecisionTest, AQuestionTallerThanTheScreenScrollsWithItsButtonsOnTheScreen)
{
    const TFakeClock clock;
    QStringList lines;
    // Sixty lines are taller than the screen, so the question must scroll while the window fits
    // the screen.
    for (int line = 1; line <= 60; ++line)
        lines << QStringLiteral("nas-%1 will get the new configuration").arg(line);
    Answers.Then<TFDecision>([](TFDecision& d) {
        const QRect screen = d.screen()->availableGeometry();
        EXPECT_TRUE(screen.contains(d.frameGeometry())) << "the dialog moved up and fits the screen";
        for (const QWidget* control :
             std::initializer_list<const QWidget*>{d.btJa, d.btNein, d.btCancel, d.CountDownLabel})
            EXPECT_TRUE(d.rect().contains(control->geometry())) << control->objectName().toStdString();
        // Every line is there, from the first one on, to be scrolled to.
        const auto* area = qobject_cast<const QScrollArea*>(d.Label1->parentWidget()->parentWidget());
        // Label1's parent is the area's viewport, so the area is its grandparent; the label must
        // start at the top, be tall enough for every line and end 10 scaled pixels above the
        // buttons.
        EXPECT_NE(area, nullptr) << "the question scrolls";
        if (area != nullptr) {
            EXPECT_EQ(area->widget(), d.Label1);
            EXPECT_EQ(d.Label1->y(), 0);
            EXPECT_GE(d.Label1->height(), d.Label1->heightForWidth(d.Label1->width()));
            EXPECT_LE(area->y() + area->height() + ScaleForDPI(10), d.btJa->Top());
        }
        d.btJa->click();
    });
    EXPECT_EQ(AskQuestion(lines.join(QLatin1Char('\n')), false, true, QString(), 30, 0, stNone), 1);
}
