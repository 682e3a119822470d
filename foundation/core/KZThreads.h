#pragma once

#include "foundation/core/Basics.h"
#include "foundation/core/KZInt64List.h"

#include <QObject>
#include <QString>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// The library's own thread class and the queue of calls that other threads hand to the main
// thread. The main thread runs the queue in CheckSynchronize: whenever its event loop gets to
// the wake-up the queue posts, in TKZThread::WaitFor and in SleepProcessingMessages.

// Errors of thread creation and of the system calls on a thread.
QLI_DECLARE_EXCEPTION(EThread, Exception);

// A method called without arguments. Made from an object and a member function it can be told
// apart from others (RemoveQueuedEvents); made from a bare callable it matches nothing.
class TThreadMethod
{
public:
    TThreadMethod() = default;
    TThreadMethod(std::function<void()> call) : FCall(std::move(call)) {}
    template <typename T> TThreadMethod(T* object, void (T::*method)()) : FObject(object)
    {
        static_assert(sizeof(method) <= sizeof(FCode));
        std::memcpy(FCode.data(), &method, sizeof(method));
        FCall = [object, method] { (object->*method)(); };
    }

    bool IsSet() const { return static_cast<bool>(FCall); }
    void operator()() const { FCall(); }
    // Same code and same object.
    bool SameAs(const TThreadMethod& other) const
    {
        return FObject != nullptr && FObject == other.FObject && FCode == other.FCode;
    }

private:
    std::function<void()> FCall;
    const void* FObject = nullptr;
    std::array<unsigned char, 16> FCode{};
};

// A manual-reset event. Timed waits go through the clock, so a test clock does not wait.
class TKZEvent
{
public:
    void Set();
    void Reset();
    bool IsSet() const;
    // Without limit.
    void Wait();
    // True when the event was set within the time.
    bool WaitFor(std::uint32_t milliseconds);

private:
    mutable std::mutex FMutex;
    std::condition_variable FChanged;
    bool FSet = false;
};

// Set whenever a call is queued for the main thread or a TKZThread finishes.
TKZEvent& SyncEvent();

class TKZThread;

struct TSynchronizeRecord
{
    TKZThread* FThread = nullptr;
    TThreadMethod FMethod;
    // What the method raised on the main thread, raised again in the waiting thread.
    std::exception_ptr FSynchronizeException;
};

// One waiting call in KZSyncList.
class TSyncQueueEntry : public QObject
{
public:
    TSynchronizeRecord* SyncRecord = nullptr;
    // Fire-and-forget: the main thread frees entry and record (the record is then OwnedRecord).
    bool Queued = false;
    // Set by the main thread when a waiting call has run; none for queued calls.
    TKZEvent* Signal = nullptr;
    std::unique_ptr<TSynchronizeRecord> OwnedRecord;
};

// The calls waiting for the main thread, oldest first; nil after the unit's finalisation. The list
// itself never goes: a pointer read before stays valid, and nothing is added to it any more.
TThreadsafeInt64List* KZSyncList();

// Called after a call was queued, with the record's thread (or nil). The default posts a
// CheckSynchronize to the application's event loop when there is an application.
using TWakeMainThreadHook = void (*)(TKZThread* sender);
extern std::atomic<TWakeMainThreadHook> WakeMainThreadHook;

// Runs the queued calls on the main thread; false (doing nothing) on any other thread. A
// timeout above 0 first waits that long for the wake-up event. True when calls were waiting.
bool CheckSynchronize(std::int32_t timeoutMS = 0);

enum TThreadPriority
{
    tpIdle,
    tpLowest,
    tpLower,
    tpNormal,
    tpHigher,
    tpHighest,
    tpTimeCritical
};

// A thread object: named, started suspended, Execute overridden. C++ cannot run code after the
// most-derived constructor, so a thread that is not created suspended starts at
// AfterConstruction(), which Start<T>() calls; a thread created suspended starts at Resume().
// Only a thread that has not started yet can be suspended.
//
// Ending one: no thread can be killed safely inside a process, so an object is never freed while
// its Execute runs. Owners end a thread with Free(std::move(thread)); a derived class whose Execute
// or queued calls use its own fields calls TerminateAndWaitUntilEnded() in its destructor, while
// the derived part is whole. The base destructor comes too late for that: it reports a thread still
// running in the exception log and waits for its end.
//
// Free, TerminateAndWaitUntilEnded and a thread freeing its own object (FreeOnTerminate) drop the
// object's queued calls and wait for one running on the main thread before any part of the object
// goes. Never destroy a thread object while holding a lock that its queued calls take, or on a
// thread that one of its calls waits for.
//
// StopTimeout limits WaitFor on the main thread only. TerminateAndWait, Free and
// TerminateAndWaitUntilEnded honour it on every thread: past it, Free and TerminateAndWaitUntilEnded
// report the thread instead of waiting for it in silence. 0 (the default) waits without limit.
class TKZThread
{
public:
    TKZThread(bool createSuspended, const QString& aName = QString(), bool isDummy = false);
    virtual ~TKZThread();
    TKZThread(const TKZThread&) = delete;
    TKZThread& operator=(const TKZThread&) = delete;

    // Makes the thread and lets it run unless it was created suspended.
    template <typename T, typename... Args> static std::unique_ptr<T> Start(Args&&... args)
    {
        auto thread = std::make_unique<T>(std::forward<Args>(args)...);
        thread->AfterConstruction();
        return thread;
    }
    void AfterConstruction();

    void Terminate() { FTerminated.store(true); }
    void Suspend();
    void Resume();
    // The exit code (FReturnValue). On the main thread the queue is served meanwhile; after
    // StopTimeout milliseconds the thread is told to stop and EThread is raised: it still runs.
    std::uint32_t WaitFor();
    // Tells the thread to stop, lets one still at its start gate through (it skips Execute) and
    // waits for its end, on any thread for at most StopTimeout milliseconds when that is above 0
    // (the main thread serves the queue meanwhile). True when it has ended; false when it gave up.
    bool TerminateAndWait();
    // The stop for a derived destructor: as TerminateAndWait, but it never gives up. A thread that
    // has not ended after StopTimeout (above 0) is reported in the exception log and waited for.
    void TerminateAndWaitUntilEnded();
    // The safe end of an owned thread object: TerminateAndWait, then the object is freed. One that
    // does not end is reported in the exception log and handed to its own thread, which frees it
    // when Execute returns at last.
    static void Free(std::unique_ptr<TKZThread> thread);

    // Runs the method on the main thread and waits for it; what it raises is raised here.
    void Synchronize(const TThreadMethod& method);
    static void Synchronize(TKZThread* thread, const TThreadMethod& method);
    static void StaticSynchronize(TKZThread* thread, const TThreadMethod& method);
    // Has the method run on the main thread later (at once when called there; what it raises
    // then propagates).
    void Queue(const TThreadMethod& method);
    // As Queue, but what fails is reported and swallowed.
    static void Queue(TKZThread* thread, const TThreadMethod& method);
    static void StaticQueue(TKZThread* thread, const TThreadMethod& method);
    // Removes queued, not yet run fire-and-forget calls of the thread or of the method.
    static void RemoveQueuedEvents(TKZThread* thread, const TThreadMethod& method = {});

    QString Name() const;
    void SetName(const QString& value);
    std::thread::native_handle_type Handle() const { return FHandle; }
    std::uint32_t ThreadID() const { return FThreadID.load(); }
    bool Terminated() const { return FTerminated.load(); }
    bool Suspended() const { return FSuspended.load(); }
    void SetSuspended(bool value);
    bool FreeOnTerminate() const { return FFreeOnTerminate.load(); }
    void SetFreeOnTerminate(bool value) { FFreeOnTerminate.store(value); }
    bool InternalFinished() const { return FFinished.load(); }
    std::exception_ptr FatalException() const;
    std::int32_t StopTimeout() const { return FStopTimeout.load(); }
    void SetStopTimeout(std::int32_t value) { FStopTimeout.store(value); }
    TThreadPriority Priority() const;
    void SetPriority(TThreadPriority value);
    // Run on the main thread when the thread ends.
    std::function<void(TKZThread* sender)> OnTerminate;

protected:
    virtual void DoTerminate();
    virtual void Execute() = 0;

    std::atomic<std::int32_t> FReturnValue{0};

private:
    static void ThreadProc(TKZThread* thread);
    void OpenStartGate();
    // Waits for the thread's end, serving the queue on the main thread; a limit above 0 ends the
    // wait after that many milliseconds have passed on the clock. True when the thread has ended.
    bool WaitForEnd(std::int32_t limit);
    void JoinOnce();
    // Drops the object's queued calls and waits for one running on the main thread (unless this is
    // the main thread): done before any part of the object goes.
    void ForgetCalls();
    // Writes to the exception log that the thread has not ended, with why that matters.
    void ReportStillRunning(const QString& place, const QString& what);
    // Made of copies: written after the object may be gone.
    static void ReportStillRunning(const QString& name, std::uint32_t id, const QString& place,
                                   const QString& what);
    // Keeps the exception being handled as the fatal exception and logs it with the title.
    void KeepFatal(const QString& title);
    [[noreturn]] static void RaiseLastThreadError(int code);

    mutable std::mutex FMutex; // the name, the fatal exception and the start gate
    QString FName;
    std::thread FThread;
    std::thread::native_handle_type FHandle{};
    std::atomic<std::uint32_t> FThreadID{0};
    bool FCreateSuspended = false;
    bool FIsDummyThread = false;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FSuspended{false};
    std::atomic<bool> FFreeOnTerminate{false};
    std::atomic<bool> FFinished{false};
    bool FHandedOver = false; // under FMutex: the thread procedure frees the object (Free)
    TSynchronizeRecord FSynchronize;
    std::exception_ptr FFatalException;
    std::atomic<std::int32_t> FStopTimeout{0};

    std::int32_t FSuspendCount = 0;
    bool FStarted = false; // the start gate is open
    std::condition_variable FGateChanged;
    TKZEvent FEnded;
    std::once_flag FJoined;
};

// The TKZThread whose thread procedure runs on this thread; nil elsewhere.
TKZThread* CurrentKZThread();
// The name of the TKZThread running on this thread; empty elsewhere.
QString CurrentKZThreadName();
