#include "foundation/core/KZThreads.h"
#include "foundation/core/KZCheckpoints.h"
#include "foundation/core/KZNiftyClasses.h"
#include "foundation/core/KZPromises.h"
#include "tests/support/FakeClock.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// What reached the exception log and the box, kept instead of written.
class TReports
{
public:
    TReports()
    {
        Self() = this;
        WriteExceptionReportHook = [](const std::exception* e, const QString& where) {
            Self()->Add(QStringLiteral("log "), e, where);
        };
        ReportExceptionHook = [](const std::exception* e, const QString& text) {
            Self()->Add(QStringLiteral("show "), e, text);
        };
    }
    ~TReports()
    {
        WriteExceptionReportHook = DefaultWriteExceptionReport;
        ReportExceptionHook = DefaultReportException;
        Self() = nullptr;
    }
    TReports(const TReports&) = delete;
    TReports& operator=(const TReports&) = delete;

    QStringList Lines() const
    {
        const std::lock_guard<std::mutex> lock(FMutex);
        return FLines;
    }
    // Called with every report, while the reported exception is being read.
    std::function<void()> OnReport;

private:
    static TReports*& Self()
    {
        static TReports* self = nullptr;
        return self;
    }
    void Add(const QString& kind, const std::exception* e, const QString& where)
    {
        if (OnReport)
            OnReport();
        const std::lock_guard<std::mutex> lock(FMutex);
        FLines << kind + where + QStringLiteral(": ") + (e != nullptr ? QString::fromUtf8(e->what()) : "?");
    }
    mutable std::mutex FMutex;
    QStringList FLines;
};

// Serves the queue until the worker is done, as the main thread's event loop would.
void ServeUntilJoined(std::thread& worker, std::atomic<bool>& done)
{
    while (!done.load())
        CheckSynchronize(0);
    worker.join();
}

QString MainTitle()
{
    return QStringLiteral("KZThreads.CheckSynchronize1(#%1)").arg(MainThreadID);
}

class TLambdaThread : public TKZThread
{
public:
    TLambdaThread(bool createSuspended, const QString& name, std::function<void(TLambdaThread&)> work)
        : TKZThread(createSuspended, name), FWork(std::move(work))
    {}
    // Stops the thread while the object is whole: Execute uses its fields.
    ~TLambdaThread() override { TerminateAndWaitUntilEnded(); }
    std::atomic<int> Executed{0};
    using TKZThread::Terminated;
    void SetReturnValue(std::int32_t value) { FReturnValue = value; }

protected:
    void Execute() override
    {
        ++Executed;
        if (FWork)
            FWork(*this);
    }

private:
    std::function<void(TLambdaThread&)> FWork;
};

} // namespace

TEST(KZThreads, OnTheMainThreadCallsRunAtOnceAndNothingIsQueued)
{
    int calls = 0;
    TKZThread::Synchronize(nullptr, TThreadMethod([&] { ++calls; }));
    TKZThread::Queue(nullptr, TThreadMethod([&] { ++calls; }));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(KZSyncList()->Count(), 0);
    EXPECT_THROW(TKZThread::Synchronize(nullptr, TThreadMethod([] { throw std::runtime_error("at once"); })),
                 std::runtime_error);
}

TEST(KZThreads, QueuedCallsRunOnTheMainThreadInTheirOrderAndOnlyThere)
{
    QStringList ran;
    std::thread([&] { TKZThread::Queue(nullptr, TThreadMethod([&] { ran << "A"; })); }).join();
    std::thread([&] {
        TKZThread::Queue(nullptr, TThreadMethod([&] { ran << "B"; }));
        EXPECT_FALSE(CheckSynchronize(0)) << "only the main thread runs the queue";
    }).join();
    EXPECT_TRUE(ran.isEmpty());
    EXPECT_TRUE(CheckSynchronize(0));
    EXPECT_EQ(ran, QStringList({"A", "B"}));
    EXPECT_FALSE(CheckSynchronize(0));

    // The window's event loop runs them when it comes round: a worker's call needs no one to ask.
    std::thread([&] { TKZThread::Queue(nullptr, TThreadMethod([&] { ran << "idle"; })); }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(ran.last(), QStringLiteral("idle"));
}

TEST(KZThreads, AWaitedCallReturnsItsResultOrRaisesItsExceptionInTheWorker)
{
    TReports reports;
    // The worker raises the very exception object that is reported, and frees it when done with
    // it: it may go on only once the report is over.
    std::atomic<bool> resumed{false};
    bool resumedDuringReport = false;
    reports.OnReport = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        resumedDuringReport = resumedDuringReport || resumed;
    };
    const struct
    {
        const char* Kind;
        std::function<void()> Raise;
    } cases[] = {
        {"library exception", [] { throw SoftException(QStringLiteral("soft")); }},
        {"standard exception", [] { throw std::runtime_error("runtime"); }},
        {"anything else", [] { throw 42; }},
    };
    for (const auto& c : cases) {
        std::atomic<bool> done{false};
        bool raised = false;
        resumed = false;
        std::thread worker([&] {
            try {
                TKZThread::Synchronize(nullptr, TThreadMethod(c.Raise));
            } catch (...) {
                resumed = true;
                try {
                    throw;
                } catch (const SoftException& e) {
                    raised = e.Message() == QStringLiteral("soft");
                } catch (const std::runtime_error& e) {
                    raised = std::string(e.what()) == "runtime";
                } catch (int value) {
                    raised = value == 42;
                }
            }
            done = true;
        });
        ServeUntilJoined(worker, done);
        EXPECT_TRUE(raised) << c.Kind;
    }
    EXPECT_FALSE(resumedDuringReport);
    EXPECT_EQ(reports.Lines(),
              QStringList({"log " + MainTitle() + ": soft", "show " + MainTitle() + ": soft",
                           "log " + MainTitle() + ": runtime", "show " + MainTitle() + ": runtime",
                           "log " + MainTitle() + ": ?", "show " + MainTitle() + ": ?"}));

    std::atomic<bool> done{false};
    int result = 0;
    std::thread worker([&] {
        TKZThread::Synchronize(nullptr, TThreadMethod([&] { result = 6 * 7; }));
        done = true;
    });
    ServeUntilJoined(worker, done);
    EXPECT_EQ(result, 42);
}

TEST(KZThreads, AQueuedCallThatRaisesIsReportedAndTheRestRunAtTheNextCheck)
{
    const TReports reports;
    QStringList ran;
    std::thread([&] {
        TKZThread::Queue(nullptr, TThreadMethod([&] { ran << "first"; }));
        TKZThread::Queue(nullptr, TThreadMethod([] { throw std::runtime_error("queued"); }));
        TKZThread::Queue(nullptr, TThreadMethod([&] { ran << "behind"; }));
    }).join();
    EXPECT_TRUE(CheckSynchronize(0));
    EXPECT_EQ(ran, QStringList{"first"});
    EXPECT_EQ(reports.Lines(), QStringList({"log KZThreads.CheckSynchronize (2): queued",
                                            "show KZThreads.CheckSynchronize (2): queued"}));
    EXPECT_TRUE(CheckSynchronize(0));
    EXPECT_EQ(ran, QStringList({"first", "behind"}));
    // The raising call's entry and record are gone: the leak check of the test build would say so.
}

TEST(KZThreads, AThreadRunsExecuteOnceAndReportsWhatEscapesItWithoutShowingIt)
{
    const TReports reports;
    QStringList terminated;
    std::uint32_t id = 0;
    {
        TLambdaThread thread(false, QStringLiteral("Pinger"), [&](TLambdaThread& self) {
            EXPECT_EQ(CurrentKZThread(), &self);
            EXPECT_EQ(CurrentKZThreadName(), QStringLiteral("Pinger"));
            self.SetReturnValue(7);
            throw ESeriousError(QStringLiteral("Lock broken"));
        });
        thread.OnTerminate = [&](TKZThread* sender) {
            EXPECT_TRUE(IsMainThread());
            terminated << sender->Name();
        };
        id = thread.ThreadID();
        thread.AfterConstruction();
        EXPECT_EQ(thread.WaitFor(), 7u); // serves the OnTerminate call meanwhile
        EXPECT_TRUE(thread.InternalFinished());
        EXPECT_EQ(thread.Executed.load(), 1);
        ASSERT_TRUE(thread.FatalException());
        EXPECT_THROW(std::rethrow_exception(thread.FatalException()), ESeriousError);
    }
    EXPECT_EQ(terminated, QStringList{"Pinger"});
    EXPECT_EQ(reports.Lines(),
              QStringList{QStringLiteral("log KZThreads.ThreadProc(#%1/Pinger): Lock broken").arg(id)});
}

TEST(KZThreads, AThreadTerminatedBeforeItRunsSkipsExecuteButStillEnds)
{
    bool terminated = false;
    TLambdaThread thread(true, QStringLiteral("never"), {});
    thread.OnTerminate = [&](TKZThread*) { terminated = true; };
    thread.AfterConstruction(); // created suspended: still waiting
    EXPECT_TRUE(thread.Suspended());
    thread.Terminate();
    thread.Resume();
    thread.WaitFor();
    EXPECT_EQ(thread.Executed.load(), 0);
    EXPECT_TRUE(terminated);
}

TEST(KZThreads, CallsQueuedByAThreadGoWithItsObjectAndByMethodOnRequest)
{
    QStringList ran;
    struct TTarget
    {
        QStringList* Ran;
        void Hit() { *Ran << "method"; }
        void Other() { *Ran << "other"; }
    } target{&ran};
    auto thread = TKZThread::Start<TLambdaThread>(false, QStringLiteral("q"), [&](TLambdaThread& self) {
        self.Queue(TThreadMethod([&] { ran << "gone with the thread"; }));
        TKZThread::Queue(nullptr, TThreadMethod(&target, &TTarget::Hit));
        TKZThread::Queue(nullptr, TThreadMethod(&target, &TTarget::Other));
    });
    while (!thread->InternalFinished())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    thread.reset();
    TKZThread::RemoveQueuedEvents(nullptr, TThreadMethod(&target, &TTarget::Hit));
    CheckSynchronize(0);
    EXPECT_EQ(ran, QStringList{"other"});
}

TEST(KZThreads, AThreadThatSynchronisesAtItsEndFinishesWhileTheMainThreadWaitsForIt)
{
    int onMain = 0;
    auto thread =
        TKZThread::Start<TLambdaThread>(false, QStringLiteral("last words"), [&](TLambdaThread& self) {
            self.Synchronize(TThreadMethod([&] { onMain = IsMainThread() ? 1 : -1; }));
        });
    thread->WaitFor();
    EXPECT_EQ(onMain, 1);
}

namespace {

struct TStep
{
    TKZEvent Started;
    TKZEvent Release;
    TKZEvent Done; // Execute has used the object's fields and returns
    TKZEvent Gone;
    std::atomic<bool> FreedOnTheMainThread{false};
};

// One long step that cannot look at Terminated, which ends only when the test lets it; then it
// uses the object's own fields, and says when the object goes.
class TStepThread : public TKZThread
{
public:
    explicit TStepThread(TStep& step) : TKZThread(false, QStringLiteral("step")), FStep(step) {}
    ~TStepThread() override
    {
        FStep.FreedOnTheMainThread = IsMainThread();
        FStep.Gone.Set();
    }

protected:
    void Execute() override
    {
        FStep.Started.Set();
        FStep.Release.Wait();
        FSteps += 1;
        FReturnValue = FSteps;
        FStep.Done.Set();
    }

private:
    TStep& FStep;
    int FSteps = 0;
};

// Follows the header's advice: its destructor stops the thread while the derived part is whole.
class TAdvisedThread : public TKZThread
{
public:
    explicit TAdvisedThread(TStep& step) : TKZThread(false, QStringLiteral("advised")), FStep(step) {}
    ~TAdvisedThread() override { TerminateAndWaitUntilEnded(); }

protected:
    void Execute() override
    {
        FStep.Started.Set();
        FStep.Release.Wait();
        FData->push_back(1); // the derived part's own field
        FStep.Done.Set();
    }

private:
    TStep& FStep;
    std::unique_ptr<std::vector<int>> FData = std::make_unique<std::vector<int>>();
};

// Runs work on a thread of its own. False when it has not returned after ten seconds of real time
// (it hangs); then unblock lets it end.
bool ReturnsOnAnotherThread(const std::function<void()>& work, const std::function<void()>& unblock)
{
    std::promise<void> returned;
    std::thread worker([&] {
        work();
        returned.set_value();
    });
    const bool done = returned.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!done)
        unblock();
    worker.join();
    return done;
}

struct TPolling
{
    std::atomic<bool> Started{false};
    std::atomic<bool> Ended{false};
    void WaitUntilStarted() const
    {
        while (!Started.load())
            std::this_thread::yield();
    }
};

// Told to stop, it stops; once started it uses nothing of a derived part, so its object may go.
class TPollingThread : public TKZThread
{
public:
    explicit TPollingThread(TPolling& polling)
        : TKZThread(false, QStringLiteral("polling")), FPolling(&polling)
    {}

protected:
    void Execute() override
    {
        TPolling* const polling = FPolling; // read while the derived part is surely whole
        polling->Started = true;
        while (!Terminated())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        polling->Ended = true;
    }

private:
    TPolling* FPolling;
};

} // namespace

// A step thread in its step, with a stop timeout of 500 ms.
std::unique_ptr<TStepThread> StartedStep(TStep& step)
{
    auto thread = TKZThread::Start<TStepThread>(step);
    step.Started.Wait();
    thread->SetStopTimeout(500);
    return thread;
}

TEST(KZThreads, AWaitThatGivesUpSaysSoAndTheObjectOutlivesItsExecute)
{
    const TFakeClock clock;
    // Free gives up after the stop timeout on any thread.
    for (const bool onTheMainThread : {true, false}) {
        const TReports reports;
        TStep step;
        auto thread = StartedStep(step);
        if (onTheMainThread) {
            const std::uint64_t before = clock.TickCount64();
            EXPECT_THROW(thread->WaitFor(), EThread);
            // It gives up when the stop timeout has passed on the clock, not before.
            EXPECT_EQ(clock.TickCount64() - before, 500u);
            EXPECT_FALSE(thread->InternalFinished()) << "it still runs";
            EXPECT_TRUE(thread->Terminated());
        }

        const QString title = QStringLiteral("KZThreads.Free(#%1/step)").arg(thread->ThreadID());
        // Gives up and hands the object to its thread.
        if (onTheMainThread)
            TKZThread::Free(std::move(thread));
        else
            EXPECT_TRUE(ReturnsOnAnotherThread([&] { TKZThread::Free(std::move(thread)); },
                                               [&] { step.Release.Set(); }));
        EXPECT_FALSE(step.Gone.IsSet()) << "freed while Execute runs";
        EXPECT_EQ(reports.Lines(),
                  QStringList{"log " + title +
                              ": The thread \"step\" has not ended; it frees its object when it ends"});
        step.Release.Set(); // the step ends and uses the object: the sanitizer would see it freed
        step.Gone.Wait();
        EXPECT_FALSE(step.FreedOnTheMainThread.load());
    }
}

namespace {

// A clock on which every look of the main thread for the wake-up lasts 2 ms and ends with the
// worker's next call: a worker that queues its progress every 2 ms.
class TProgressClock : public TFakeClock
{
public:
    explicit TProgressClock(TKZEvent& step) : FStep(step) {}
    bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::uint32_t milliseconds,
                 const std::function<bool()>& ready) const override
    {
        if (!IsMainThread())
            return TFakeClock::WaitFor(cv, lock, milliseconds, ready);
        if (ready())
            return true;
        Advance(2);
        FStep.Set();
        cv.wait(lock, ready);
        return true;
    }

private:
    TKZEvent& FStep;
};

} // namespace

TEST(KZThreads, AWaitOnTheMainThreadCountsTheTimeThatPassedNotItsLooks)
{
    // More calls than a limit of 3000 ms holds looks of 100 ms.
    constexpr int Calls = 40;
    enum TWait
    {
        WaitFor,
        TerminateAndWait,
        Free
    };
    for (const TWait wait : {WaitFor, TerminateAndWait, Free}) {
        const TReports reports;
        TKZEvent step;
        const TProgressClock clock(step);
        int served = 0;
        std::atomic<bool> running{false};
        auto thread =
            TKZThread::Start<TLambdaThread>(false, QStringLiteral("progress"), [&](TLambdaThread& self) {
                running = true;
                for (int i = 0; i < Calls; ++i) {
                    step.Wait();
                    step.Reset();
                    self.Queue(TThreadMethod([&] { ++served; }));
                }
                self.SetReturnValue(5);
            });
        thread->SetStopTimeout(3000);
        // Told to stop before Execute, it would skip it.
        while (!running.load())
            std::this_thread::yield();
        const std::uint64_t before = clock.TickCount64();
        switch (wait) {
        case WaitFor:
            EXPECT_NO_THROW(EXPECT_EQ(thread->WaitFor(), 5u));
            break;
        case TerminateAndWait:
            EXPECT_TRUE(thread->TerminateAndWait());
            break;
        case Free:
            TKZThread::Free(std::move(thread));
            break;
        }
        EXPECT_EQ(served, Calls) << wait;
        EXPECT_LE(clock.TickCount64() - before, 2u * (Calls + 1)) << wait;
        EXPECT_TRUE(reports.Lines().isEmpty())
            << wait << reports.Lines().join(QLatin1Char('\n')).toStdString();
    }
}

TEST(KZThreads, AThreadEndingJustAfterFreeGaveUpIsReportedOnlyWhenItFreesItsObject)
{
    TReports reports;
    const TFakeClock clock;
    TStep step;
    auto thread = StartedStep(step);
    // The step ends when anything is reported, and the report lasts until the thread has gone
    // entirely or has freed its object: a report made before the hand-over is decided comes true
    // too late, and the object stays with Free.
    const QString task = QStringLiteral("/proc/self/task/%1").arg(thread->ThreadID());
    reports.OnReport = [&] {
        step.Release.Set();
        while (!step.Gone.IsSet() && QFileInfo::exists(task))
            std::this_thread::yield();
    };
    TKZThread::Free(std::move(thread));
    step.Gone.Wait();
    const QStringList lines = reports.Lines();
    EXPECT_LE(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    if (!lines.isEmpty()) {
        EXPECT_FALSE(step.FreedOnTheMainThread.load()) << "reported as handed over, yet Free freed it";
    }
}

TEST(KZThreads, ADerivedDestructorWaitsForTheEndAndReportsAThreadPastItsStopTimeout)
{
    const TFakeClock clock;
    for (const bool onTheMainThread : {true, false}) {
        TReports reports;
        TStep step;
        auto thread = TKZThread::Start<TAdvisedThread>(step);
        step.Started.Wait();
        thread->SetStopTimeout(500);
        const QString title = QStringLiteral("KZThreads.Destroy(#%1/advised)").arg(thread->ThreadID());
        // The step ends only once the wait has passed the stop timeout and said so.
        reports.OnReport = [&] { step.Release.Set(); };
        if (onTheMainThread)
            thread.reset();
        else
            EXPECT_TRUE(ReturnsOnAnotherThread([&] { thread.reset(); }, [&] { step.Release.Set(); }));
        EXPECT_TRUE(step.Done.IsSet()) << "Execute ended with the derived part whole";
        EXPECT_EQ(reports.Lines(), QStringList{"log " + title +
                                               ": The thread \"advised\" has not ended after 500 ms while "
                                               "its object is destroyed; it is waited for"})
            << onTheMainThread;
    }
}

TEST(KZThreads, OwnersFreeAThreadSafelyAndTheBaseReportsOneStillRunning)
{
    const TReports reports;
    {
        // The safe way: stopped and waited for before any part of the object goes.
        TPolling polling;
        auto thread = TKZThread::Start<TPollingThread>(polling);
        polling.WaitUntilStarted();
        TKZThread::Free(std::move(thread));
        EXPECT_TRUE(polling.Ended.load());
        EXPECT_TRUE(reports.Lines().isEmpty());
    }
    // Left to the base destructor, it is reported, and the object still outlives the thread.
    TPolling polling;
    auto thread = TKZThread::Start<TPollingThread>(polling);
    polling.WaitUntilStarted();
    const QString title = QStringLiteral("KZThreads.Destroy(#%1/polling)").arg(thread->ThreadID());
    thread.reset();
    EXPECT_TRUE(polling.Ended.load());
    EXPECT_EQ(
        reports.Lines(),
        QStringList{"log " + title +
                    ": The thread \"polling\" still runs while its object is destroyed; it is waited for"});

    // A thread that never started is no running thread.
    {
        const TPollingThread never(polling);
    }
    EXPECT_EQ(reports.Lines().size(), 1);
}

TEST(KZThreads, AThreadObjectDestroyedElsewhereWaitsForItsCallRunningOnTheMainThread)
{
    // The worker destroys the object while the main thread runs the object's queued call; the
    // call goes on using the object.
    std::atomic<bool> derivedGone{false};
    std::atomic<bool> destroyed{false};
    std::atomic<bool> queued{false};
    std::atomic<bool> callStarted{false};
    class TQueuingThread : public TKZThread
    {
    public:
        explicit TQueuingThread(std::atomic<bool>& derivedGone)
            : TKZThread(true, QStringLiteral("queuing")), FDerivedGone(derivedGone)
        {}
        ~TQueuingThread() override { FDerivedGone = true; }

    protected:
        void Execute() override {}

    private:
        std::atomic<bool>& FDerivedGone;
    };
    QString nameInCall;
    std::thread worker([&] {
        auto thread = std::make_unique<TQueuingThread>(derivedGone);
        TQueuingThread* const self = thread.get();
        thread->Queue(TThreadMethod([&, self] {
            callStarted = true;
            // Gives the worker time to finish the destruction, were it not to wait for this call.
            while (!derivedGone.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            for (int i = 0; i < 100 && !destroyed.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            nameInCall = self->Name();
        }));
        queued = true;
        while (!callStarted.load())
            std::this_thread::yield();
        thread.reset();
        destroyed = true;
    });
    while (!queued.load())
        std::this_thread::yield();
    CheckSynchronize(0);
    worker.join();
    EXPECT_EQ(nameInCall, QStringLiteral("queuing"));
}

namespace {

// What a queued call of a thread object saw of the object's own part.
struct TCallScene
{
    std::atomic<bool> CallStarted{false};
    std::atomic<bool> DerivedGone{false};
    bool GoneDuringCall = false;
    QString Read;
};

// Says when the derived part of its object has gone: declared first, so destroyed last.
struct TGoneFlag
{
    std::atomic<bool>* Gone;
    ~TGoneFlag() { *Gone = true; }
};

// Execute queues a call that reads a field of this class, then returns; the call runs on the main
// thread while the object is freed.
class TCallingThread : public TKZThread
{
public:
    TCallingThread(TCallScene& scene, bool stopInDestructor, bool freeOnTerminate)
        : TKZThread(false, QStringLiteral("calling")), FGone{&scene.DerivedGone}, FScene(scene),
          FStopInDestructor(stopInDestructor)
    {
        SetFreeOnTerminate(freeOnTerminate);
    }
    ~TCallingThread() override
    {
        if (FStopInDestructor)
            TerminateAndWaitUntilEnded();
    }

protected:
    void Execute() override
    {
        Queue(TThreadMethod(this, &TCallingThread::ReadOwnField));
        // Frees itself while the call runs.
        if (FreeOnTerminate())
            while (!FScene.CallStarted.load())
                std::this_thread::yield();
    }

private:
    void ReadOwnField()
    {
        FScene.CallStarted = true;
        // Gives the object time to go, were nothing to keep it.
        for (int i = 0; i < 100 && !FScene.DerivedGone.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        FScene.GoneDuringCall = FScene.DerivedGone.load();
        FScene.Read = *FText;
    }

    TGoneFlag FGone;
    TCallScene& FScene;
    bool FStopInDestructor;
    std::unique_ptr<QString> FText = std::make_unique<QString>(QStringLiteral("own field"));
};

} // namespace

TEST(KZThreads, NoPartOfAThreadObjectGoesWhileItsQueuedCallRuns)
{
    enum TEnd
    {
        OwnDestructor,
        Free,
        FreeOnTerminate
    };
    const struct
    {
        const char* Name;
        TEnd End;
    } cases[] = {
        {"its destructor stops it, on another thread", OwnDestructor},
        {"Free on another thread", Free},
        {"FreeOnTerminate", FreeOnTerminate},
    };
    for (const auto& c : cases) {
        TCallScene scene;
        if (c.End == FreeOnTerminate) {
            static_cast<void>(TKZThread::Start<TCallingThread>(scene, false, true).release());
            while (!scene.CallStarted.load())
                CheckSynchronize(0);
        } else {
            std::atomic<bool> done{false};
            std::thread worker([&] {
                auto thread = TKZThread::Start<TCallingThread>(scene, c.End == OwnDestructor, false);
                while (!scene.CallStarted.load())
                    std::this_thread::yield();
                if (c.End == OwnDestructor)
                    thread.reset();
                else
                    TKZThread::Free(std::move(thread));
                done = true;
            });
            ServeUntilJoined(worker, done);
        }
        while (!scene.DerivedGone.load())
            std::this_thread::yield();
        EXPECT_FALSE(scene.GoneDuringCall) << c.Name;
        EXPECT_EQ(scene.Read, QStringLiteral("own field")) << c.Name;
    }
}

TEST(KZThreads, OnlyAThreadThatHasNotStartedCanBeSuspended)
{
    TLambdaThread thread(true, QStringLiteral("gate"), {});
    thread.Suspend(); // twice suspended: one Resume is not enough
    thread.Resume();
    EXPECT_TRUE(thread.Suspended());
    thread.Resume();
    thread.WaitFor();
    EXPECT_EQ(thread.Executed.load(), 1);
    try {
        thread.Suspend();
        ADD_FAILURE() << "no error";
    } catch (const EThread& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Thread Error: "))) << e.Message().toStdString();
    }
}

// ---------------------------------------------------------------------------------------------

namespace {

struct TCounted
{
    static inline std::atomic<int> Alive{0};
    TCounted() { ++Alive; }
    ~TCounted() { --Alive; }
    int Value = 0;
};

} // namespace

TEST(KZClassThreadVars, OneInstancePerThreadOwnerAndClassFreedWithTheThread)
{
    TClassThreadVars vars;
    const int owner1 = 0;
    const int owner2 = 0;
    std::int32_t classId = 0;
    TCounted* a = nullptr;
    TCounted* again = nullptr;
    TCounted* other = nullptr;
    vars.GetClassThreadData(&owner1, classId, a);
    EXPECT_GT(classId, 0);
    vars.GetClassThreadData(&owner1, classId, again);
    vars.GetClassThreadData(&owner2, classId, other);
    EXPECT_EQ(a, again);
    EXPECT_NE(a, other);
    EXPECT_EQ(vars.GetClassID(typeid(TCounted)), classId);
    EXPECT_NE(vars.GetClassID(typeid(int)), classId);

    TCounted* onWorker = nullptr;
    std::thread([&] {
        std::int32_t id = 0;
        vars.GetClassThreadData(&owner1, id, onWorker);
        EXPECT_EQ(id, classId);
        EXPECT_EQ(TCounted::Alive.load(), 3);
    }).join();
    EXPECT_NE(onWorker, a);
    EXPECT_EQ(TCounted::Alive.load(), 2) << "the worker's instance went with it";

    vars.CleanUpForOwner(&owner1);
    EXPECT_EQ(TCounted::Alive.load(), 1);
    vars.GetClassThreadData(&owner1, classId, again); // made afresh in the emptied record
    EXPECT_EQ(TCounted::Alive.load(), 2);
    vars.CleanUpThisThread();
    EXPECT_EQ(TCounted::Alive.load(), 0);
}

TEST(KZThreads, AThreadEndingAfterTheProgramsStaticObjectsStillFindsWhatItReaches)
{
    // The program also checks that the main thread, running the static destructors, still counts
    // as running and keeps the lock it holds.
    // Started without Qt's process class: its fork inside Qt hides the main thread's later locks
    // from the race checker of the ThreadSanitizer build.
    const QTemporaryDir dir;
    const QByteArray errors = QFile::encodeName(dir.filePath(QStringLiteral("errors")));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.constData(), O_WRONLY | O_CREAT, 0600);
    char program[] = THREAD_ENDS_LATE_PROGRAM;
    char* argv[] = {program, nullptr};
    pid_t pid = 0;
    const int started = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(started, 0);
    int status = -1;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    QFile report(QFile::decodeName(errors));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (report.open(QIODevice::ReadOnly) ? report.readAll().toStdString() : std::string());
}
