/*
 * Drives the shared progress dialog, reached through FProgress and its reference type
 * TProgressRef, from the main thread and from worker threads. Main-thread tests call Start,
 * StartMsg, Report and Stop directly and inspect the widgets. Worker tests post through the
 * FromThread calls, advance a fake clock by 250 ms so the dialog's timer applies the posts, and
 * pump the event loop until the result shows. Several tests free the dialog while it waits in its
 * own question or pump, or while a worker holds it, then check when the old object is deleted and
 * that the next dialog lives. A watchdog thread ends the program if a thread handshake deadlocks.
 */
#include "foundation/ui/Progress.h"

#include "foundation/ui/Choice.h"
#include "foundation/ui/Decision.h"
#include "foundation/ui/KZButton.h"
#include "foundation/ui/KZClockTimer.h"
#include "foundation/ui/UserIO.h"
#include "tests/support/DialogAnswers.h"
#include "tests/support/FakeClock.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QtTest/qtestspontaneevent.h>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// The main thread's progress dialog for one test, freed afterwards.
class ProgressTest : public testing::Test
{
protected:
    // The TProgressRef returned by FProgress lives only for this expression; Form keeps the raw
    // pointer, and tests that free the dialog reassign it.
    ProgressTest() : Form(FProgress().get()) {}
    ~ProgressTest() override
    {
        // Ends whatever dialog the test left at any nesting depth and clears the remembered
        // choice, so the next test starts from a fresh state.
        if (TProgressRef form = FProgress())
            form->StopEntirely(true);
        ClearRememberedChoice();
    }

    TFProgress* Form;
};

// Runs work on a worker thread that may feed the dialog, while the main thread pumps.
void OnWorker(const std::function<void()>& work)
{
    // done is atomic because the worker sets it while the main thread polls it in PumpUntil.
    std::atomic<bool> done = false;
    std::thread worker([&] {
        // Set on the worker itself; without it a worker gets an empty reference, as
        // AWorkerWithoutLeaveGetsNoDialogAndChangesNothing shows.
        ProgressFromThreadAllowed = true;
        work();
        done = true;
    });
    // The main thread keeps serving events while it waits, since the worker's calls may need the
    // main thread to complete.
    PumpUntil([&] { return done.load(); });
    worker.join();
    // What the worker posted last (the start of the dialog's timer) may still wait in the queue;
    // it is delivered now, before a test moves the clock.
    QCoreApplication::processEvents();
}

// Ends the test program when the test has not finished in time: a deadlock cannot fail in any
// other way.
class TDeadlockWatch
{
public:
    // The watch thread waits up to 30 seconds for the destructor's signal; the predicate covers a
    // signal sent before the wait begins, as well as spurious wakeups.
    TDeadlockWatch()
        : FWatch([this] {
              std::unique_lock<std::mutex> lock(FMutex);
              if (!FDone.wait_for(lock, std::chrono::seconds(30), [this] { return FFinished; })) {
                  std::fputs("deadlock: the test did not finish\n", stderr);
                  // _Exit ends the process at once without running destructors or exit handlers,
                  // so the blocked threads cannot hold it up.
                  std::_Exit(1);
              }
          })
    {}
    ~TDeadlockWatch()
    {
        {
            const std::lock_guard<std::mutex> lock(FMutex);
            // The flag is set under the mutex, so the watch thread cannot miss it between testing
            // the predicate and going to sleep.
            FFinished = true;
        }
        FDone.notify_all();
        FWatch.join();
    }
    TDeadlockWatch(const TDeadlockWatch&) = delete;
    TDeadlockWatch& operator=(const TDeadlockWatch&) = delete;

private:
    std::mutex FMutex;
    std::condition_variable FDone;
    bool FFinished = false;
    // Declared last so the thread starts only after the mutex, condition variable and flag it uses
    // have been constructed.
    std::thread FWatch;
};

} // namespace

// Start calls nest through StatusCount; each Stop(false) unwinds one level, and the dialog hides
// only when the count is back at zero.
TEST_F(ProgressTest, StartAndStopNestAndOnlyTheLastStopHides)
{
    ASSERT_NE(Form, nullptr);
    Form->Start(10, QStringLiteral("test"), true, false, false);
    Form->Start(10, QStringLiteral("test"), true, false, false);
    EXPECT_EQ(Form->StatusCount, 2);
    EXPECT_TRUE(Form->IsBeingUsed());
    Form->Stop(false);
    EXPECT_TRUE(Form->isVisible());
    Form->Stop(false);
    EXPECT_FALSE(Form->isVisible());
    EXPECT_FALSE(Form->IsBeingUsed());

    Form->Start(10, QStringLiteral("test"), true, false, false);
    Form->Start(10, QStringLiteral("test"), true, false, false);
    // Stop(true) ends both nested starts at once.
    Form->Stop(true);
    EXPECT_FALSE(Form->isVisible());
}

TEST_F(ProgressTest, ButtonsAndMessagesLayTheFormOut)
{
    // The fifth argument shows the Skip button; Cancel then sits 16 pixels to its right, and the
    // form ends 6 scaled pixels below Cancel.
    Form->Start(100, QStringLiteral("test"), true, false, true);
    EXPECT_FALSE(Form->btSkip->isHidden());
    EXPECT_EQ(Form->CancelButton->Left(), Form->btSkip->Right() + 16);
    EXPECT_EQ(Form->height(), Form->CancelButton->Bottom() + ScaleForDPI(6));
    EXPECT_EQ(Form->ProgressBar1->maximum(), 100);
    EXPECT_TRUE(Form->Report(40, false));
    EXPECT_EQ(Form->ProgressBar1->value(), 40);
    Form->Stop(true);

    // A message start hides the progress bar, hides Cancel when its second argument is false, uses
    // its caption as the window title, and sizes the form to hold the label plus 5 scaled pixels.
    Form->StartMsg(QStringLiteral("Copying the files of a long folder name"), false, QStringLiteral("Copy"),
                   false);
    EXPECT_TRUE(Form->ProgressBar1->isHidden());
    EXPECT_EQ(Form->Label1->text(), QStringLiteral("Copying the files of a long folder name"));
    EXPECT_EQ(Form->windowTitle(), QStringLiteral("Copy"));
    EXPECT_TRUE(Form->CancelButton->isHidden());
    EXPECT_GE(Form->height(), Form->Label1->y() + Form->Label1->height() + ScaleForDPI(5));
    Form->SubTitle(QStringLiteral("second line below"));
    EXPECT_GE(Form->height(), Form->lbSubTitle->y() + Form->lbSubTitle->height() + ScaleForDPI(5));
    // Neither Esc nor the close box ends the work; a close the program asks for does.
    QTest::keyClick(Form, Qt::Key_Escape);
    // Marked spontaneous like a close from the window's close box, then sent through the public
    // QObject::event, which dispatches virtually to the dialog's handler; the dialog must refuse
    // it.
    QCloseEvent closeBox;
    QSpontaneKeyEvent::setSpontaneous(&closeBox);
    static_cast<QObject*>(Form)->event(&closeBox);
    EXPECT_FALSE(closeBox.isAccepted());
    EXPECT_TRUE(Form->isVisible());
    EXPECT_TRUE(Form->close());
    EXPECT_FALSE(Form->isVisible());
    Form->Stop(true);
}

TEST_F(ProgressTest, APathTooLongForTheScreenKeepsItsEndAndTheDialogStaysOnTheScreen)
{
    // A 1024 x 768 monitor is too narrow for a path of more than 300 characters, so the labels
    // must shorten it while keeping its start and its file name.
    MonitorRectsOverride = {QRect(0, 0, 1024, 768)};
    QString folder = QStringLiteral("/share/backups");
    while (folder.size() < 300)
        folder += QStringLiteral("/department-archive");
    // The whole frame must lie on the monitor, and each label's preferred width must fit inside
    // the form from the label's left edge.
    const auto onScreen = [&] {
        EXPECT_TRUE(MonitorRectsOverride.constFirst().contains(Form->frameGeometry()))
            << Form->frameGeometry().width() << " x " << Form->frameGeometry().height();
        for (const QLabel* label : {Form->Label1, Form->lbSubTitle})
            EXPECT_LE(label->x() + label->sizeHint().width(), Form->width()) << label->text().toStdString();
    };
    Form->StartMsg(QStringLiteral("Copying ") + folder + QStringLiteral("/first.dat"), true, QString(),
                   false);
    EXPECT_TRUE(Form->Label1->text().startsWith(QStringLiteral("Copying /share/")));
    EXPECT_TRUE(Form->Label1->text().endsWith(QStringLiteral("/first.dat")));
    onScreen();
    Form->UpdateMsg(QStringLiteral("Copying ") + folder + QStringLiteral("/second.dat"), true, QString());
    EXPECT_TRUE(Form->Label1->text().endsWith(QStringLiteral("/second.dat")));
    Form->SubTitle(folder + QStringLiteral("/third.dat"));
    EXPECT_TRUE(Form->lbSubTitle->text().endsWith(QStringLiteral("/third.dat")));
    onScreen();
    Form->Stop(true);
    // Cleared here, since the fixture does not clear it, so later tests see the real monitors.
    MonitorRectsOverride.clear();
}

TEST_F(ProgressTest, CancelEndsTheWorkUnlessItsQuestionIsAnsweredNo)
{
    // Without a question, Cancel takes effect at once: the next Report returns false and records
    // the button as the reason.
    Form->Start(10, QStringLiteral("test"), true, false, false);
    EXPECT_TRUE(Form->Report(1, false));
    Form->CancelButton->click();
    EXPECT_FALSE(Form->Report(2, false));
    EXPECT_EQ(Form->CancelingReason, QStringLiteral("CancelButton"));

    // A new start forgets the cancel; with a question, No goes on and Yes cancels.
    Form->Start(10, QStringLiteral("test"), true, false, false);
    Form->CancelQuestion = QStringLiteral("Stop copying?");
    // The hook answers the question boxes in turn, No first and then Yes, and checks that each box
    // shows CancelQuestion.
    QList<int> answers = {QMessageBox::No, QMessageBox::Yes};
    SetMessageBoxAnswerHook([&](QMessageBox& box) {
        EXPECT_EQ(box.text(), QStringLiteral("Stop copying?"));
        return answers.takeFirst();
    });
    Form->CancelButton->click();
    EXPECT_TRUE(Form->Report(3, false));
    Form->CancelButton->click();
    // The hook is removed after the Yes and Report still returns false, so the cancel took effect
    // at the Yes.
    SetMessageBoxAnswerHook({});
    EXPECT_FALSE(Form->Report(4, false));

    // With choices, the item that means "go on" goes on.
    Form->Start(10, QStringLiteral("test"), true, false, false);
    // WhichChoiceIsContinue and CancelDefaultChoice count from 1, so both name Go on; the first
    // handler only clicks OK, which keeps that default, and the choice dialog must offer no Cancel
    // button.
    Form->CancelChoices = {QStringLiteral("Go on"), QStringLiteral("Stop now"), QStringLiteral("Stop later")};
    Form->WhichChoiceIsContinue = 1;
    Form->CancelDefaultChoice = 1;
    TDialogAnswers choices;
    choices.Then<TFChoice>([](TFChoice& d) {
        EXPECT_TRUE(d.btCancel->isHidden());
        d.btOK->click();
    });
    choices.Then<TFChoice>([](TFChoice& d) {
        // Index 2 is Stop later; CancelChoice reports it as 3, counting from 1, and it stops the
        // work.
        d.RadioItems.at(2)->setChecked(true);
        d.btOK->click();
    });
    Form->CancelButton->click();
    EXPECT_TRUE(Form->Report(5, false));
    Form->CancelButton->click();
    EXPECT_EQ(Form->CancelChoice, 3);
    EXPECT_FALSE(Form->Report(6, false));
    Form->Stop(true);
}

// A call served while the dialog waits, for the answer to its own question or in its message pump,
// frees the dialog: the dialog touches nothing of itself afterwards, whatever the answer.
TEST_F(ProgressTest, ADialogFreedWhileItWaitsTouchesNothingOfItselfAfterwards)
{
    // The fake clock lets the worker case fire the dialog's timer by advancing the clock instead
    // of waiting.
    const TFakeClock clock;
    TDialogAnswers choices;
    const auto freeTheDialog = [] { FProgress()->StopEntirely(true); };
    bool freeInNextPump = false;
    // Replaces the dialog's own pumping: when a case has armed freeInNextPump, the next pump frees
    // the dialog once (std::exchange also clears the flag), then serves events as usual.
    ProgressMessagePumpHook = [&] {
        if (std::exchange(freeInNextPump, false))
            freeTheDialog();
        QCoreApplication::processEvents();
    };
    // Clears both hooks when the test ends, even after a failed ASSERT, so no later test pumps or
    // answers through them.
    const auto resetHooks = qScopeGuard([] {
        ProgressMessagePumpHook = nullptr;
        SetMessageBoxAnswerHook({});
    });
    const auto question = [&](int answer) {
        // answer is captured by value at each level, because the outer lambda's parameter is gone
        // by the time Cancel's question calls the hook.
        return [&, answer](TFProgress& f) {
            f.CancelQuestion = QStringLiteral("Stop copying?");
            // The answer hook frees the dialog before returning, so Cancel's handler resumes
            // inside a dialog that no longer exists.
            SetMessageBoxAnswerHook([&, answer](QMessageBox&) {
                freeTheDialog();
                return answer;
            });
            f.CancelButton->click();
        };
    };
    const auto choice = [&](int item) {
        return [&, item](TFProgress& f) {
            f.CancelQuestion = QStringLiteral("Stop copying?");
            f.CancelChoices = {QStringLiteral("Go on"), QStringLiteral("Stop")};
            f.WhichChoiceIsContinue = 1;
            // Each queued handler frees the progress dialog while the choice dialog is up, then
            // picks item as a 0-based index: 1 is Stop and 0 is Go on.
            choices.Then<TFChoice>([&, item](TFChoice& d) {
                freeTheDialog();
                d.RadioItems.at(item)->setChecked(true);
                d.btOK->click();
            });
            f.CancelButton->click();
        };
    };
    struct TCase
    {
        const char* Name;
        std::function<void(TFProgress&)> Run;
    };
    const TCase cases[] = {
        {"Cancel's question answered Yes", question(QMessageBox::Yes)},
        {"Cancel's question answered No", question(QMessageBox::No)},
        {"Cancel's choice to stop", choice(1)},
        {"Cancel's choice to go on", choice(0)},
        {"Report pumping",
         [&](TFProgress& f) {
             // Report with its second argument true pumps, and the armed pump frees the dialog;
             // Report must still return true, meaning the work goes on.
             freeInNextPump = true;
             EXPECT_TRUE(f.Report(3, true)) << "without a dialog the work goes on";
         }},
        {"Start pumping",
         [&](TFProgress& f) {
             freeInNextPump = true;
             f.Start(10, QStringLiteral("again"), true, true, false);
         }},
        {"UpdateMsg starting the hidden dialog",
         [&](TFProgress& f) {
             // The dialog is stopped first so that UpdateMsg starts the hidden dialog again, and
             // that start pumps and frees it.
             f.Stop(true);
             freeInNextPump = true;
             f.UpdateMsg(QStringLiteral("Copying"), true, QString());
         }},
        {"a worker's start applied by the timer",
         [&](TFProgress& f) {
             // The worker posts a start, a total and a report; advancing the clock 250 ms lets the
             // timer apply them on the main thread, where the armed pump frees the dialog.
             const QPointer<TFProgress> dialog(&f);
             OnWorker([] {
                 FProgress()->StartFromThread(QStringLiteral("Downloading"), true, QStringLiteral("Download"),
                                              QStringLiteral("Skip it"), false);
                 FProgress()->SetTotalFromThread(20);
                 FProgress()->Report(2, false);
             });
             freeInNextPump = true;
             clock.Advance(250);
             PumpUntil([&] { return dialog.isNull(); });
         }},
    };
    // Each case starts a fresh dialog, because the previous case freed the last one; a QPointer
    // turns null once its object is deleted.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Form = FProgress().get();
        Form->Start(10, QStringLiteral("test"), true, false, false);
        const QPointer<TFProgress> dialog(Form);
        c.Run(*Form);
        SetMessageBoxAnswerHook({});
        EXPECT_TRUE(dialog.isNull()) << "the dialog was freed under its own question or pump";
        EXPECT_TRUE(ProgressDestroyed);
    }
    // Only the two choice cases show a choice dialog, so exactly two queued answers were used.
    EXPECT_EQ(choices.Shown, 2);
    // The next dialog is a fresh one.
    Form = FProgress().get();
    Form->Start(10, QStringLiteral("test"), true, false, false);
    EXPECT_TRUE(Form->Report(1, true));
    Form->Stop(true);
}

// Skip sets Skipping, but unlike Cancel it leaves Report returning true.
TEST_F(ProgressTest, SkipIsNoCancel)
{
    Form->Start(10, QStringLiteral("test"), true, false, true);
    Form->btSkip->click();
    EXPECT_TRUE(Form->Skipping);
    EXPECT_TRUE(Form->Report(1, false));

    // A Cancel button captioned as Skip skips.
    Form->Start(10, QStringLiteral("test"), true, false, false);
    // A new Start clears Skipping.
    EXPECT_FALSE(Form->Skipping);
    Form->SetCancelButtonCaption(QStringLiteral("Skip this file"));
    Form->UpdateCancelAction();
    Form->CancelButton->click();
    EXPECT_TRUE(Form->Skipping);
    EXPECT_TRUE(Form->Report(2, false));
    Form->Stop(true);
}

TEST_F(ProgressTest, AWorkerFeedsTheDialogThroughTheTimerAndHearsOfCancel)
{
    const TFakeClock clock;
    OnWorker([] {
        TProgressRef form = FProgress();
        // An ASSERT inside the lambda returns only from the lambda, so the main thread goes on to
        // its own checks.
        ASSERT_TRUE(form);
        form->StartFromThread(QStringLiteral("Downloading"), true, QStringLiteral("Download"), QString(),
                              false);
    });
    EXPECT_FALSE(Form->isVisible()) << "nothing changes before the timer";
    // Advancing the fake clock by 250 ms makes the dialog's timer due; PumpUntil then serves it,
    // and only then does the posted start show.
    clock.Advance(250);
    PumpUntil([&] { return Form->isVisible(); });
    EXPECT_EQ(Form->Label1->text(), QStringLiteral("Downloading"));
    EXPECT_EQ(Form->windowTitle(), QStringLiteral("Download"));
    EXPECT_FALSE(Form->CancelButton->isHidden());

    OnWorker([] {
        FProgress()->StartFromThread(10, QStringLiteral("worker"), true, QString(), QString(), false);
        // Report from the worker returns true while nothing is cancelled; the value 7 reaches the
        // bar only with the next tick.
        EXPECT_TRUE(FProgress()->Report(7, true));
    });
    clock.Advance(250);
    PumpUntil([&] { return Form->ProgressBar1->value() == 7; });
    EXPECT_FALSE(Form->ProgressBar1->isHidden());
    EXPECT_EQ(Form->ProgressBar1->maximum(), 10);

    // Cancel clicked on the main thread is seen by the worker's next Report.
    Form->CancelButton->click();
    bool goOn = true;
    OnWorker([&] { goOn = FProgress()->Report(8, true); });
    EXPECT_FALSE(goOn) << "the worker stops after Cancel";
}

TEST_F(ProgressTest, AWorkerWithoutLeaveGetsNoDialogAndChangesNothing)
{
    // reached starts true and goOn false, so each expectation below can pass only if the worker
    // changed it.
    bool reached = true;
    bool goOn = false;
    // This worker never sets ProgressFromThreadAllowed, so FProgress hands it an empty reference.
    std::thread([&] {
        const TProgressRef none = FProgress();
        reached = static_cast<bool>(none);
        // Every operation of the empty reference does nothing.
        none->StartFromThread(5, QStringLiteral("worker"), true, QString(), QString(), false);
        none->StartFromThread(QStringLiteral("msg"), true, QString(), QString(), false);
        none->SetCaptionFromThread(QStringLiteral("caption"));
        none->SetTotalFromThread(9);
        none->SetCancelButtonCaption(QStringLiteral("Stop"));
        none->Start(5, QStringLiteral("worker"), true, false, false);
        none->StartMsg(QStringLiteral("msg"), true, QString(), false);
        none->UpdateMsg(QStringLiteral("msg"), true, QString());
        none->SubTitle(QStringLiteral("sub"));
        none->Stop(true);
        none->StopEntirely(false);
        // Report on the empty reference returns true, meaning the work goes on, and the reference
        // reports neither use nor visibility.
        goOn = none->Report(3, true) && !none->IsBeingUsed() && !none->IsVisibleOrEmbedded();
    }).join();
    EXPECT_FALSE(reached);
    EXPECT_TRUE(goOn);
    // Events are served so that anything the worker might have posted arrives before the checks.
    QCoreApplication::processEvents();
    EXPECT_FALSE(Form->FTimer->Active());
    EXPECT_NE(Form->Label1->text(), QStringLiteral("caption"));
    // Even the raw pointer, used from a thread without permission, leaves the dialog hidden and
    // the nesting count at zero.
    std::thread([&] { Form->Start(5, QStringLiteral("worker"), true, false, false); }).join();
    EXPECT_FALSE(Form->isVisible());
    EXPECT_EQ(Form->StatusCount, 0);
}

TEST_F(ProgressTest, ADialogFreedWhileAWorkerIsInsideItStaysForTheWorkerAndLeavesTheNextDialogAlone)
{
    const TDeadlockWatch watch;
    const TFakeClock clock;
    std::atomic<bool> inside = false;
    std::atomic<bool> setAside = false;
    std::atomic<bool> posted = false;
    std::atomic<bool> done = false;
    const TFProgress* foundAfter = nullptr;
    std::thread worker([&] {
        ProgressFromThreadAllowed = true;
        {
            // The worker's reference keeps the dialog in use until this block ends; the atomics
            // pass control between the threads step by step: inside, setAside, posted, then
            // setAside cleared.
            const TProgressRef form = FProgress();
            inside = true;
            while (!setAside)
                std::this_thread::yield();
            // The dialog is still there for the worker: posting to it is safe.
            form->StartFromThread(QStringLiteral("still here"), true, QString(), QString(), false);
            form->Report(1, false);
            posted = true;
            while (setAside)
                std::this_thread::yield();
        }
        foundAfter = FProgress().get();
        done = true;
    });
    PumpUntil([&] { return inside.load(); });
    const QPointer<TFProgress> old(Form);
    Form->StopEntirely(true); // returns at once: the main thread never waits for a worker
    EXPECT_TRUE(ProgressDestroyed);
    ASSERT_TRUE(old) << "not freed while the worker is inside it";
    EXPECT_FALSE(old->isVisible());
    // Only now does the worker post to the dialog that has already been set aside.
    setAside = true;
    PumpUntil([&] { return posted.load(); });
    clock.Advance(250);
    // A short real wait lets the timer's tick be served before the check that nothing was shown.
    QTest::qWait(30);
    EXPECT_FALSE(old->isVisible()) << "what the worker posts to a freed dialog shows nothing";

    // The main thread creates its next dialog meanwhile; freeing the old one later leaves it alone.
    TFProgress* next = FProgress().get();
    ASSERT_NE(next, nullptr);
    next->StartMsg(QStringLiteral("next"), true, QString(), false);
    // Clearing setAside lets the worker leave its block and drop its reference, after which the
    // old dialog is expected to be deleted.
    setAside = false;
    EXPECT_TRUE(PumpUntil([&] { return old.isNull(); })) << "freed once the worker lets go";
    PumpUntil([&] { return done.load(); });
    worker.join();
    EXPECT_EQ(foundAfter, next) << "a worker finds the new dialog, not the freed one";
    EXPECT_FALSE(ProgressDestroyed);
    EXPECT_EQ(FProgress().get(), next);
    EXPECT_TRUE(next->isVisible());
    // Form is pointed at the live dialog for the rest of the test and the fixture.
    Form = next;
}

// A worker inside the dialog asks a question while the main thread frees the dialog: the question
// is shown and answered, whichever of the two comes first.
TEST_F(ProgressTest, AWorkerInsideTheDialogGetsItsAnswerWhileTheDialogIsFreed)
{
    enum class TWhen
    {
        FreeingStartsFirst,
        QuestionIsShownFirst
    };
    for (const TWhen when : {TWhen::QuestionIsShownFirst, TWhen::FreeingStartsFirst}) {
        SCOPED_TRACE(when == TWhen::FreeingStartsFirst ? "freeing first" : "question first");
        const TDeadlockWatch watch;
        // Makes sure a dialog exists for the worker to be inside.
        FProgress();
        TDialogAnswers answers;
        // When freeing starts first, the question is simply answered Yes. Otherwise the handler
        // frees the progress dialog from under the shown question, and a timer answers 200 ms
        // later if the question dialog still exists.
        answers.Then<TFDecision>([&](TFDecision& d) {
            if (when == TWhen::FreeingStartsFirst) {
                d.btJa->click();
                return;
            }
            // Something on the main thread (a timer, another worker's call) frees the dialog
            // while the question is up; the user answers a little later.
            const QPointer<TFDecision> dialog(&d);
            QTimer::singleShot(200, [dialog] {
                if (dialog)
                    dialog->btJa->click();
            });
            if (const TProgressRef form = FProgress())
                form->StopEntirely(true);
        });
        std::atomic<bool> freeing = false;
        // The trace text marks the moment freeing begins, so in the freeing-first order the worker
        // waits for it before asking.
        ProgressTraceHook = [&](const QString& text) {
            if (text == QStringLiteral("FProgress calling FreeAndNil"))
                freeing = true;
        };
        std::atomic<bool> inside = false;
        std::atomic<bool> done = false;
        // answer starts at -2, so the check for 1 fails unless AskQuestion returned the Yes.
        std::int32_t answer = -2;
        std::thread worker([&] {
            ProgressFromThreadAllowed = true;
            const TProgressRef form = FProgress();
            inside = true;
            while (when == TWhen::FreeingStartsFirst && !freeing)
                std::this_thread::yield();
            answer =
                AskQuestion(QStringLiteral("Keep the copied files?"), false, false, QString(), 30, 0, stNone);
            done = true;
        });
        PumpUntil([&] { return inside.load(); });
        if (when == TWhen::FreeingStartsFirst)
            FProgress()->StopEntirely(true);
        PumpUntil([&] { return done.load(); });
        worker.join();
        ProgressTraceHook = nullptr;
        EXPECT_EQ(answer, 1);
        EXPECT_EQ(answers.Shown, 1);
        EXPECT_TRUE(ProgressDestroyed);
        // Events still queued from this order are served before the next order runs.
        QCoreApplication::processEvents();
    }
}

// While the dialog is being freed, a call it serves frees it too and creates the next dialog: the
// first freeing leaves that next dialog alone, with or without a worker inside the first.
TEST_F(ProgressTest, FreeingTheDialogLeavesTheOneAServedCallCreatedMeanwhile)
{
    // Runs once with a worker holding the first dialog and once without; in the second run the
    // worker thread returns at once.
    for (const bool workerInside : {true, false}) {
        SCOPED_TRACE(workerInside ? "a worker inside" : "no worker");
        const TDeadlockWatch watch;
        Form = FProgress().get();
        Form->StartMsg(QStringLiteral("Working"), true, QString(), false);
        std::atomic<bool> inside = false;
        std::atomic<bool> letGo = false;
        std::thread worker([&] {
            if (!workerInside)
                return;
            ProgressFromThreadAllowed = true;
            const TProgressRef form = FProgress();
            inside = true;
            while (!letGo)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        if (workerInside)
            PumpUntil([&] { return inside.load(); });
        TFProgress* next = nullptr;
        // Timers given this context die with it at the end of the iteration, so none fires into a
        // later run.
        const QObject scope; // the timers end with this case
        // Runs while Form->StopEntirely serves events: it frees the same dialog a second time and
        // creates and shows the next one, which the first StopEntirely must then leave alone.
        QTimer::singleShot(0, &scope, [&] {
            // A worker inside the first dialog lets go a little later.
            QTimer::singleShot(100, &scope, [&] { letGo = true; });
            FProgress()->StopEntirely(true);
            next = FProgress().get();
            next->StartMsg(QStringLiteral("next"), true, QString(), false);
        });
        Form->StopEntirely(true);
        // Set again in case the 100 ms timer has not fired, so the worker can always finish.
        letGo = true;
        worker.join();
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(FProgress().get(), next);
        EXPECT_FALSE(ProgressDestroyed);
        EXPECT_TRUE(next->isVisible());
        EXPECT_EQ(next->Label1->text(), QStringLiteral("next"));
        QCoreApplication::processEvents();
        // The next dialog is ended here so the following run begins from a fresh one.
        next->StopEntirely(true);
    }
    Form = FProgress().get();
}

// The main thread creates the dialog while a worker holds the use lock, and a call it serves
// creates and shows the dialog too: there is one dialog, and it lives.
TEST_F(ProgressTest, CreatingTheDialogWhileAWorkerHoldsItsLockGivesOneLivingDialog)
{
    const TDeadlockWatch watch;
    // No dialog exists at the start, so the holder's reference is empty.
    Form->StopEntirely(true);
    std::atomic<bool> inside = false;
    std::atomic<bool> letGo = false;
    std::atomic<bool> done = false;
    std::thread holder([&] {
        ProgressFromThreadAllowed = true;
        {
            const TProgressRef none = FProgress(); // empty, yet it holds the use lock
            inside = true;
            while (!letGo)
                std::this_thread::yield();
        }
        done = true;
    });
    PumpUntil([&] { return inside.load(); });
    // Releases the holder and, through a call on the main thread, asks for the dialog and shows
    // it, racing the creation below.
    QTimer::singleShot(50, [&] {
        letGo = true;
        FProgress()->StartMsg(QStringLiteral("served"), true, QString(), false);
    });
    // Created while the holder still has the use lock; whether the timer's call runs during this
    // creation or in the pump after it, exactly one dialog must result.
    TFProgress* created = FProgress().get();
    PumpUntil([&] { return done.load(); });
    holder.join();
    ASSERT_NE(created, nullptr);
    EXPECT_FALSE(ProgressDestroyed) << "the dialog just created is dead on the main thread";
    EXPECT_EQ(FProgress().get(), created);
    FProgress()->StartMsg(QStringLiteral("after"), true, QString(), false);
    EXPECT_TRUE(created->isVisible());
    EXPECT_EQ(created->Label1->text(), QStringLiteral("after"));
    Form = created;
}

TEST_F(ProgressTest, TheTimerSleepsOnceWhatAWorkerPostedIsApplied)
{
    const TFakeClock clock;
    // Posting from a worker starts the dialog's timer, as the next check shows.
    OnWorker([] { FProgress()->SetCaptionFromThread(QStringLiteral("posted")); });
    EXPECT_TRUE(Form->FTimer->Active());
    clock.Advance(250);
    EXPECT_TRUE(PumpUntil([&] { return Form->Label1->text() == QStringLiteral("posted"); }));
    QCoreApplication::processEvents();
    // Once the posted caption is applied nothing is pending, so the timer stops and its child wake
    // timer stays inactive.
    EXPECT_FALSE(Form->FTimer->Active()) << "nothing is pending";
    const QTimer* wake = Form->FTimer->findChild<QTimer*>();
    ASSERT_NE(wake, nullptr);
    EXPECT_FALSE(wake->isActive()) << "an idle dialog never wakes";

    // The next post wakes it again.
    OnWorker([] { FProgress()->SetCaptionFromThread(QStringLiteral("again")); });
    EXPECT_TRUE(Form->FTimer->Active());
    clock.Advance(250);
    EXPECT_TRUE(PumpUntil([&] { return Form->Label1->text() == QStringLiteral("again"); }));
}

// One start is applied per tick; a start with a message posted beside a plain one comes with the
// next tick.
TEST_F(ProgressTest, AStartWithAMessagePostedBesideAPlainStartIsAppliedOnTheNextTick)
{
    const TFakeClock clock;
    // Two starts posted together: one with a total, and one with a message.
    OnWorker([] {
        FProgress()->StartFromThread(5, QStringLiteral("worker"), true, QString(), QString(), false);
        FProgress()->StartFromThread(QStringLiteral("message"), true, QString(), QString(), false);
    });
    clock.Advance(250);
    // The first tick applies only the start with a total, which shows the bar, and leaves the
    // timer running for the message start.
    ASSERT_TRUE(PumpUntil([&] { return Form->isVisible(); }));
    EXPECT_FALSE(Form->ProgressBar1->isHidden());
    EXPECT_TRUE(Form->FTimer->Active()) << "the start with a message still waits";
    clock.Advance(250);
    EXPECT_TRUE(PumpUntil([&] { return Form->ProgressBar1->isHidden(); }));
    EXPECT_EQ(Form->Label1->text(), QStringLiteral("message"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(Form->FTimer->Active()) << "nothing is pending";
}

TEST_F(ProgressTest, AQuestionKeepsBelowTheVisibleDialogAndCtrlF2AsksForTheActivityReport)
{
    const TFakeClock clock;
    // The dialog is shown so the question has a visible dialog to keep below.
    Form->StartMsg(QStringLiteral("Working"), true, QString(), false);
    TDialogAnswers answers;
    // The question must appear at least 10 pixels below the progress dialog's bottom edge; Yes
    // answers it with 1.
    answers.Then<TFDecision>([&](TFDecision& d) {
        EXPECT_GE(d.y(), Form->y() + Form->height() + 10);
        d.btJa->click();
    });
    EXPECT_EQ(AskQuestion(QStringLiteral("Go on?"), true, false, QString(), 30, 0, stNone), 1);

    int reports = 0;
    // The hook counts requests for the activity report instead of producing one.
    ActivityReportHook = [&] { ++reports; };
    Form->activateWindow();
    // The dialog must be the active window before the key sequence is sent, so the shortcut
    // reaches it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form));
    QTest::keySequence(Form, QKeySequence(Qt::CTRL | Qt::Key_F2));
    ActivityReportHook = nullptr;
    EXPECT_EQ(reports, 1);
    Form->Stop(true);
}
