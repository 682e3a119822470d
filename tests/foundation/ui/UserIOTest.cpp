/*
 * Tests UserIO's questions, notices and text prompts. It covers how their message boxes look,
 * silent mode, the DecisionHandler override, the count-down decision dialog, and calls made from
 * worker threads while a main-thread dialog is open. Message boxes are answered by TBoxAnswer
 * through the message-box answer hook, and full dialogs by TDialogAnswers callbacks. The globals
 * UserIOSilent, DecisionHandler, DefaultDecisionTimeOut and LastDecisionCanceled are changed by
 * the tests themselves, and each test restores them before it ends.
 */
#include "foundation/ui/UserIO.h"

#include "foundation/ui/GetInput.h"
#include "foundation/ui/KZButton.h"
#include "foundation/ui/KZMessageBoxAnswer.h"
#include "tests/support/DialogAnswers.h"
#include "tests/support/FakeClock.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <atomic>
#include <thread>

namespace {

// What one box showed.
struct TSeenBox
{
    QString Title;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    // True when the box carries a Cancel button, which shows whether the cancel flag of a question
    // reached the box.
    bool HasCancel = false;
};

// Answers every box with one button and keeps what it showed.
class TBoxAnswer
{
public:
    // The hook records each box and returns the fixed answer as the button the box reports.
    explicit TBoxAnswer(int answer)
    {
        SetMessageBoxAnswerHook([this, answer](QMessageBox& box) {
            Boxes.push_back(
                {box.windowTitle(), box.text(), box.icon(), box.button(QMessageBox::Cancel) != nullptr});
            return answer;
        });
    }
    // The hook captures this, so it is cleared before the object and its Boxes go away.
    ~TBoxAnswer() { SetMessageBoxAnswerHook({}); }
    // Copies are deleted because the installed hook points at this one object.
    TBoxAnswer(const TBoxAnswer&) = delete;
    TBoxAnswer& operator=(const TBoxAnswer&) = delete;

    std::vector<TSeenBox> Boxes;
};

} // namespace

TEST(UserIOTest, QuestionOnTheMainThreadAnswersYesNoAndCancel)
{
    {
        TBoxAnswer answer(QMessageBox::Yes);
        // The test expects the default title "Please confirm", a question mark appended to the
        // text, the Question icon, and no Cancel while the second flag is off.
        EXPECT_TRUE(GetDecision(QStringLiteral("Install now"), false, false, 0, true));
        ASSERT_EQ(answer.Boxes.size(), 1U);
        EXPECT_EQ(answer.Boxes[0].Title, QStringLiteral("Please confirm"));
        EXPECT_EQ(answer.Boxes[0].Text, QStringLiteral("Install now?"))
            << "a question gets its question mark";
        EXPECT_EQ(answer.Boxes[0].Icon, QMessageBox::Question);
        EXPECT_FALSE(answer.Boxes[0].HasCancel);
    }
    {
        TBoxAnswer answer(QMessageBox::No);
        EXPECT_FALSE(
            GetDecisionEx(QStringLiteral("Go on?"), QStringLiteral("Question"), true, false, 0, false));
        // A No answer returns false and leaves LastDecisionCanceled cleared.
        EXPECT_FALSE(LastDecisionCanceled);
    }
    {
        TBoxAnswer answer(QMessageBox::Cancel);
        EXPECT_FALSE(
            GetDecisionCore(QStringLiteral("Go on?"), QStringLiteral("Question"), true, true, 0, false));
        // Cancel also returns false, so LastDecisionCanceled is what tells it apart from No.
        EXPECT_TRUE(LastDecisionCanceled);
        EXPECT_TRUE(answer.Boxes.at(0).HasCancel);
    }
}

TEST(UserIOTest, SilentModeAndHandlersAnswerWithoutABox)
{
    TBoxAnswer answer(QMessageBox::No);
    // In silent mode the question returns its default answer, the last argument, and the notice
    // returns true, with neither reaching the hook.
    UserIOSilent = true;
    EXPECT_TRUE(GetDecision(QStringLiteral("Q?"), true, false, 0, true));
    EXPECT_TRUE(ShowInfoOrWarning(QStringLiteral("note"), true));
    UserIOSilent = false;

    // Returning true marks the question as handled, so its result is used in place of a box; the
    // empty Boxes check below covers both this and silent mode.
    DecisionHandler = [](const QString&, const QString&, bool, bool, std::int32_t, bool& result,
                         std::intptr_t) {
        result = true;
        return true;
    };
    EXPECT_TRUE(GetDecisionCore(QStringLiteral("Q?"), QStringLiteral("T"), false, false, 0, true));
    DecisionHandler = nullptr;
    EXPECT_TRUE(answer.Boxes.empty());
}

TEST(UserIOTest, NoticeShowsItsIconAndFromAWorkerThreadTheWarningIcon)
{
    TBoxAnswer answer(QMessageBox::Ok);
    ShowInfoOrWarning(QStringLiteral("done"), true);
    ShowInfoOrWarning(QStringLiteral("careful"), false);
    std::atomic<bool> finished = false;
    bool decision = false;
    // From a worker the test expects the notice to use the Warning icon, and the question's own
    // title to give way to "Please confirm".
    std::thread worker([&] {
        ShowInfoOrWarning(QStringLiteral("from a worker"), true);
        decision =
            GetDecisionEx(QStringLiteral("Worker asks?"), QStringLiteral("Own title"), true, false, 0, true);
        finished = true;
    });
    // Events are processed while waiting so the boxes the worker raises can be handled on the main
    // thread; join only comes after the worker has finished.
    while (!finished)
        QCoreApplication::processEvents();
    worker.join();

    ASSERT_EQ(answer.Boxes.size(), 4U);
    EXPECT_EQ(answer.Boxes[0].Title, QStringLiteral("NOTE"));
    EXPECT_EQ(answer.Boxes[0].Icon, QMessageBox::Information);
    EXPECT_EQ(answer.Boxes[1].Icon, QMessageBox::Warning);
    EXPECT_EQ(answer.Boxes[2].Icon, QMessageBox::Warning);
    EXPECT_EQ(answer.Boxes[3].Title, QStringLiteral("Please confirm"));
    EXPECT_FALSE(decision) << "the hook answered OK, which is no Yes";
}

TEST(UserIOTest, TwoWorkersAskingAtOnceTheSecondGetsItsDefaultAndOnlyItsOwnCancel)
{
    const TFakeClock clock;
    TDialogAnswers answers;
    bool secondAnswer = false;
    bool secondCanceled = false;
    // firstCanceled starts true so the final check proves the first call wrote false into it.
    bool firstCanceled = true;
    std::atomic<bool> firstDone = false;
    answers.Then<TFDecision>([&](TFDecision& dialog) {
        // While the first worker's question is open, a second worker asks.
        std::thread second([&] {
            secondAnswer = GetDecision(QStringLiteral("Second?"), true, true, 30, true);
            secondCanceled = LastDecisionCanceled;
        });
        // The second question has to return while the first dialog is still open and without the
        // event loop. It is expected to give its default of true and mark itself canceled, and no
        // second dialog is shown (Shown stays 1).
        second.join();
        dialog.btNein->click();
    });
    std::thread first([&] {
        // Set before the call so that reading it afterwards shows what this thread's call wrote,
        // not the second worker's mark.
        LastDecisionCanceled = true;
        const bool answer = GetDecision(QStringLiteral("First?"), true, true, 30, true);
        EXPECT_FALSE(answer);
        firstCanceled = LastDecisionCanceled;
        firstDone = true;
    });
    PumpUntil([&] { return firstDone.load(); });
    first.join();
    EXPECT_TRUE(secondAnswer) << "the default, at once";
    EXPECT_TRUE(secondCanceled);
    EXPECT_FALSE(firstCanceled) << "the second worker's mark does not reach the first";
    EXPECT_EQ(answers.Shown, 1);
}

TEST(UserIOTest, TextInputReturnsTheTextOrCancelsAndIsSilentWhenAsked)
{
    TDialogAnswers answers;
    struct TCase
    {
        const char* Name;
        std::function<void(TfGetInput&)> Act;
        QString Expected;
        bool Canceled;
    };
    // Each action runs on the open prompt. OK after typing at the end gives "given more", Enter
    // returns the initial text unchanged, and Cancel, Esc and the close box return an empty string
    // and report canceled.
    const TCase cases[] = {
        {"OK",
         [](TfGetInput& d) {
             d.edEdit->lineEdit()->end(false);
             QTest::keyClicks(d.edEdit, QStringLiteral(" more"));
             d.OK->click();
         },
         QStringLiteral("given more"), false},
        {"Enter", [](TfGetInput& d) { QTest::keyClick(d.edEdit, Qt::Key_Return); }, QStringLiteral("given"),
         false},
        {"Cancel", [](TfGetInput& d) { d.Abbrechen->click(); }, QString(), true},
        {"Esc", [](TfGetInput& d) { QTest::keyClick(&d, Qt::Key_Escape); }, QString(), true},
        {"close box", [](TfGetInput& d) { d.close(); }, QString(), true},
    };
    for (const TCase& c : cases) {
        answers.Then<TfGetInput>([&](TfGetInput& d) {
            EXPECT_EQ(d.lbLabel->text(), QStringLiteral("Name:"));
            EXPECT_TRUE(d.edStdEdit->isHidden());
            c.Act(d);
        });
        // canceled starts as the opposite of the expected value so every case proves the call sets
        // it.
        bool canceled = !c.Canceled;
        EXPECT_EQ(GetTextInput(QStringLiteral("Name:"), 50, canceled, false, QStringLiteral("given")),
                  c.Expected)
            << c.Name;
        EXPECT_EQ(canceled, c.Canceled) << c.Name;
    }

    // Silent mode returns an empty string without a dialog, which the final count of 5 shown
    // dialogs confirms.
    UserIOSilent = true;
    bool untouched = false;
    EXPECT_EQ(GetTextInput(QStringLiteral("Name:"), 50, untouched, false, QStringLiteral("given")),
              QString());
    UserIOSilent = false;
    EXPECT_FALSE(untouched);
    EXPECT_EQ(answers.Shown, 5);
}

TEST(UserIOTest, PasswordModeHidesTheTextAndStaysWithItsOwnPrompt)
{
    TDialogAnswers answers;
    QString workerText;
    answers.Then<TfGetInput>([&](TfGetInput& d) {
        // Password mode shows the masked edStdEdit and hides the combo's edEdit, and the six typed
        // characters appear as six asterisks.
        EXPECT_FALSE(d.edStdEdit->isHidden());
        EXPECT_TRUE(d.edEdit->isHidden());
        QTest::keyClicks(d.edStdEdit, QStringLiteral("s3cret"));
        EXPECT_EQ(d.edStdEdit->displayText(), QStringLiteral("******"));
        // A worker's plain prompt is answered while the password prompt is open.
        std::atomic<bool> done = false;
        // The worker's prompt is a separate dialog answered by the second Then, and the test
        // expects it to show the plain editor even though the password prompt is still open.
        std::thread worker([&] {
            bool canceled = false;
            workerText = GetTextInput(QStringLiteral("User:"), 20, canceled, false, QString());
            done = true;
        });
        PumpUntil([&] { return done.load(); });
        worker.join();
        d.OK->click();
    });
    answers.Then<TfGetInput>([](TfGetInput& d) {
        EXPECT_TRUE(d.edStdEdit->isHidden()) << "the worker's prompt is no password prompt";
        QTest::keyClicks(d.edEdit, QStringLiteral("bob"));
        d.OK->click();
    });
    bool canceled = true;
    EXPECT_EQ(GetTextInput(QStringLiteral("Password:"), 20, canceled, true, QString()),
              QStringLiteral("s3cret"));
    EXPECT_FALSE(canceled);
    EXPECT_EQ(workerText, QStringLiteral("bob"));
    // PasswordInput is a global mode flag that the test expects to be cleared once GetTextInput
    // returns.
    EXPECT_FALSE(PasswordInput) << "reset when the call ends";
}

TEST(UserIOTest, QuestionsWithACountDownUseTheQuestionDialog)
{
    const TFakeClock clock;
    TDialogAnswers answers;
    answers.Then<TFDecision>([](TFDecision& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Own title"));
        EXPECT_EQ(d.Label1->text(), QStringLiteral("Go on?"));
        d.btJa->click();
    });
    // A non-zero time-out sends the question to TFDecision instead of a message box, keeping the
    // given title and appending "?" to the label.
    EXPECT_TRUE(GetDecisionEx(QStringLiteral("Go on"), QStringLiteral("Own title"), false, false, 5, true));
    // A default time-out turns a plain question into a count-down.
    DefaultDecisionTimeOut = 10;
    answers.Then<TFDecision>([](TFDecision& d) {
        EXPECT_TRUE(d.CountDownLabel->text().contains(QStringLiteral(" 10 ")));
        d.btCancel->click();
    });
    // Cancel on the count-down dialog returns false and sets LastDecisionCanceled.
    EXPECT_FALSE(GetDecisionCore(QStringLiteral("Go on?"), QStringLiteral("T"), true, true, 0, false));
    DefaultDecisionTimeOut = 0;
    EXPECT_TRUE(LastDecisionCanceled);
}
