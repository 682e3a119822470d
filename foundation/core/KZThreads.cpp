#include "foundation/core/KZThreads.h"

#include "foundation/core/KZCheckpoints.h"
#include "foundation/core/KZClock.h"
#include "foundation/core/KZNiftyClasses.h"
#include "foundation/core/KZPromises.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

thread_local TKZThread* CurrentThreadObject = nullptr;
thread_local QString CurrentThreadName;

std::atomic<std::int64_t> SyncSequence{0};

// The queue is open from the unit's start-up to the end of the program; then the variable is
// cleared under the list's lock, and the list itself stays: a thread still running at the end may
// have read the variable just before. Calls are added only under that lock while it is set.
std::atomic<TThreadsafeInt64List*> SyncList{nullptr};

TThreadsafeInt64List& SyncListObject()
{
    static TLivesForever<TThreadsafeInt64List> list;
    return list.Value;
}

void ReleaseWaiters(TThreadsafeInt64List& list);

struct TSyncListLifetime
{
    TSyncListLifetime()
    {
        CP(QStringLiteral("KZThreads ini"));
        TThreadsafeInt64List& list = SyncListObject();
        list.SetSorted(false);
        list.SetOwnsObjects(false);
        list.SetDuplicates(dupIgnore);
        SyncList.store(&list);
        CP(QStringLiteral("KZThreads ini done"));
    }
    ~TSyncListLifetime()
    {
        TThreadsafeInt64List& list = SyncListObject();
        list.EnterCriticalSection();
        SyncList.store(nullptr);
        list.LeaveCriticalSection();
        ReleaseWaiters(list);
    }
} SyncListLifetime;

// The queued calls the main thread is running, by their thread objects (a call may serve the
// queue again): a thread object being destroyed elsewhere waits until its own call is over.
struct TRunningCall
{
    std::mutex Mutex;
    std::condition_variable Over;
    std::vector<const TKZThread*> Owners;

    void Begin(const TKZThread* owner)
    {
        const std::lock_guard<std::mutex> lock(Mutex);
        Owners.push_back(owner);
    }
    void End()
    {
        const std::lock_guard<std::mutex> lock(Mutex);
        Owners.pop_back();
        Over.notify_all();
    }
    void WaitUntilNotRunning(const TKZThread* owner)
    {
        std::unique_lock<std::mutex> lock(Mutex);
        Over.wait(lock, [&] { return std::find(Owners.begin(), Owners.end(), owner) == Owners.end(); });
    }
};

// Reached by threads that end while the program's static objects go.
TRunningCall& RunningCall()
{
    static TLivesForever<TRunningCall> running;
    return running.Value;
}

// Takes the oldest call; a fire-and-forget one counts as running for its thread object from the
// moment it leaves the list, under the list's lock, so that RemoveQueuedEvents never misses it.
TSyncQueueEntry* PopNextCall(TThreadsafeInt64List& list)
{
    list.EnterCriticalSection();
    auto* entry = static_cast<TSyncQueueEntry*>(list.PopFirstObject());
    if (entry != nullptr && entry->Queued && entry->SyncRecord->FThread != nullptr)
        RunningCall().Begin(entry->SyncRecord->FThread);
    list.LeaveCriticalSection();
    return entry;
}

QString MainThreadText()
{
    return QString::number(MainThreadID);
}

// Runs work; whatever it raises goes to onError, called inside the handler.
void Guarded(const std::function<void()>& work, const std::function<void()>& onError)
{
    try {
        work();
    } catch (...) {
        onError();
    }
}

// Every exception is kept, whatever its kind, so that a waiting thread always gets an answer.
std::exception_ptr RunMethod(const TThreadMethod& method)
{
    std::exception_ptr error;
    Guarded([&] { method(); }, [&] { error = std::current_exception(); });
    return error;
}

// Writes the exception being handled to the exception log, and shows it when asked to.
void ReportCurrent(const QString& title, bool show)
{
    WithCurrentException([&](const std::exception* e) {
        WriteExceptionReportHook(e, title);
        if (show)
            ReportExceptionHook(e, title);
    });
}

void Report(const std::exception_ptr& error, const QString& title, bool show)
{
    try {
        std::rethrow_exception(error);
    } catch (...) {
        ReportCurrent(title, show);
    }
}

// Calls left when the queue ends: queued ones are dropped, waiting ones told so, so that no
// thread waits for a main thread that will not come.
void ReleaseWaiters(TThreadsafeInt64List& list)
{
    while (QObject* object = list.PopFirstObject()) {
        auto* entry = static_cast<TSyncQueueEntry*>(object);
        if (entry->Queued) {
            delete entry;
            continue;
        }
        entry->SyncRecord->FSynchronizeException =
            std::make_exception_ptr(EThread(QStringLiteral("The main thread's call queue has ended")));
        entry->Signal->Set();
    }
}

void PostCheckSynchronize(TKZThread*)
{
    if (QCoreApplication* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            application, [] { CheckSynchronize(0); }, Qt::QueuedConnection);
}

void WakeMainThread(TKZThread* sender)
{
    SyncEvent().Set();
    if (const TWakeMainThreadHook hook = WakeMainThreadHook.load())
        hook(sender);
}

bool OnMainThread()
{
    return CurrentThreadId() == MainThreadID;
}

// False when the queue has ended meanwhile: nobody would run or release the call.
bool AddToOpenQueue(TThreadsafeInt64List& list, TSyncQueueEntry* entry)
{
    list.EnterCriticalSection();
    const bool open = SyncList.load() != nullptr;
    if (open)
        list.AddObject(SyncSequence.fetch_add(1) + 1, entry);
    list.LeaveCriticalSection();
    return open;
}

// Hands the record to the main thread; a waiting call returns when it has run there.
void RunOnMainThread(TSynchronizeRecord& record, std::unique_ptr<TSynchronizeRecord> queuedRecord)
{
    TThreadsafeInt64List* list = SyncList.load();
    if (list == nullptr)
        return;
    if (OnMainThread()) {
        record.FMethod();
        return;
    }
    TKZThread* const sender = record.FThread;
    if (queuedRecord) {
        auto entry = std::make_unique<TSyncQueueEntry>();
        entry->SyncRecord = queuedRecord.get();
        entry->OwnedRecord = std::move(queuedRecord);
        entry->Queued = true;
        if (!AddToOpenQueue(*list, entry.get()))
            return;
        // From here the main thread may run and free entry and record at any moment.
        static_cast<void>(entry.release());
        WakeMainThread(sender);
        return;
    }
    TKZEvent signal;
    TSyncQueueEntry entry;
    entry.SyncRecord = &record;
    entry.Signal = &signal;
    record.FSynchronizeException = nullptr;
    if (!AddToOpenQueue(*list, &entry))
        return;
    WakeMainThread(sender);
    signal.Wait();
    if (const std::exception_ptr error = std::exchange(record.FSynchronizeException, nullptr))
        std::rethrow_exception(error);
}

} // namespace

std::atomic<TWakeMainThreadHook> WakeMainThreadHook{PostCheckSynchronize};

// ---------------------------------------------------------------------------------------------

void TKZEvent::Set()
{
    // Told under the lock: a waiter may free the event as soon as it sees it set.
    const std::lock_guard<std::mutex> lock(FMutex);
    FSet = true;
    FChanged.notify_all();
}

void TKZEvent::Reset()
{
    const std::lock_guard<std::mutex> lock(FMutex);
    FSet = false;
}

bool TKZEvent::IsSet() const
{
    const std::lock_guard<std::mutex> lock(FMutex);
    return FSet;
}

void TKZEvent::Wait()
{
    std::unique_lock<std::mutex> lock(FMutex);
    FChanged.wait(lock, [this] { return FSet; });
}

bool TKZEvent::WaitFor(std::uint32_t milliseconds)
{
    std::unique_lock<std::mutex> lock(FMutex);
    return TKZClock::Instance().WaitFor(FChanged, lock, milliseconds, [this] { return FSet; });
}

TKZEvent& SyncEvent()
{
    // Set by every thread that ends, also during the program's own end.
    static TLivesForever<TKZEvent> event;
    return event.Value;
}

TThreadsafeInt64List* KZSyncList()
{
    return SyncList.load();
}

bool CheckSynchronize(std::int32_t timeoutMS)
{
    TThreadsafeInt64List* list = SyncList.load();
    if (!IsMainThread() || list == nullptr)
        return false;
    if (timeoutMS <= 0)
        SyncEvent().Reset();
    else if (SyncEvent().WaitFor(static_cast<std::uint32_t>(timeoutMS)))
        SyncEvent().Reset();
    const bool result = list->Count() > 0;
    while (TSyncQueueEntry* entry = PopNextCall(*list)) {
        if (entry->Queued) {
            const std::unique_ptr<TSyncQueueEntry> owned(entry);
            const std::exception_ptr error = RunMethod(entry->SyncRecord->FMethod);
            if (entry->SyncRecord->FThread != nullptr)
                RunningCall().End();
            if (error) {
                Report(error, QStringLiteral("KZThreads.CheckSynchronize (2)"), true);
                // The calls behind it run at the next check, which is asked for at once.
                if (list->Count() > 0)
                    WakeMainThread(nullptr);
                return result;
            }
            continue;
        }
        TSynchronizeRecord& record = *entry->SyncRecord;
        record.FSynchronizeException = RunMethod(record.FMethod);
        TKZEvent* const signal = entry->Signal;
        // Reported before the waiting thread is woken: from then on it raises the same exception
        // object and frees it when done, while the report would still be reading it.
        if (record.FSynchronizeException)
            Report(record.FSynchronizeException,
                   QStringLiteral("KZThreads.CheckSynchronize1(#") + MainThreadText() + QLatin1Char(')'),
                   true);
        signal->Set();
    }
    return result;
}

// ---------------------------------------------------------------------------------------------

TKZThread* CurrentKZThread()
{
    return CurrentThreadObject;
}

QString CurrentKZThreadName()
{
    return CurrentThreadName;
}

TKZThread::TKZThread(bool createSuspended, const QString& aName, bool isDummy)
    : FName(aName), FCreateSuspended(createSuspended), FIsDummyThread(isDummy)
{
    if (isDummy)
        return;
    // The thread waits at its start gate until AfterConstruction or Resume opens it.
    FSuspendCount = 1;
    FSuspended = true;
    TKZEvent idKnown;
    try {
        FThread = std::thread([this, &idKnown] {
            FThreadID.store(CurrentThreadId());
            idKnown.Set();
            ThreadProc(this);
        });
    } catch (const std::system_error& e) {
        throw EThread(QStringLiteral("Thread creation error: %1").arg(QString::fromLocal8Bit(e.what())));
    }
    FHandle = FThread.native_handle();
    idKnown.Wait();
}

TKZThread::~TKZThread()
{
    if (FIsDummyThread)
        return;
    if (FThread.joinable() && FThread.get_id() == std::this_thread::get_id()) {
        // Freed by its own thread procedure (FreeOnTerminate, Free).
        FThread.detach();
    } else if (FThread.joinable()) {
        if (!FEnded.IsSet()) {
            bool started = false;
            {
                const std::lock_guard<std::mutex> lock(FMutex);
                started = FStarted;
            }
            // The derived part is gone already: Execute may be using it. Only waiting keeps the
            // object itself alive until the thread is done with it.
            if (started)
                ReportStillRunning(
                    QStringLiteral("KZThreads.Destroy"),
                    QStringLiteral("still runs while its object is destroyed; it is waited for"));
            Terminate();
            OpenStartGate();
            WaitForEnd(0);
        }
        JoinOnce();
    }
    // Late for a derived part, but the base part still needs it.
    ForgetCalls();
}

void TKZThread::ForgetCalls()
{
    RemoveQueuedEvents(this);
    // A call already taken from the queue runs on the main thread and may use this object.
    if (!IsMainThread())
        RunningCall().WaitUntilNotRunning(this);
}

void TKZThread::AfterConstruction()
{
    if (!FCreateSuspended && !FIsDummyThread)
        Resume();
}

void TKZThread::OpenStartGate()
{
    {
        const std::lock_guard<std::mutex> lock(FMutex);
        FSuspendCount = 0;
        FStarted = true;
    }
    FSuspended = false;
    FGateChanged.notify_all();
}

void TKZThread::JoinOnce()
{
    // The thread's own code (a destructor run by its thread procedure) cannot join itself.
    if (FThread.joinable() && FThread.get_id() == std::this_thread::get_id())
        return;
    std::call_once(FJoined, [this] {
        if (FThread.joinable())
            FThread.join();
    });
}

void TKZThread::ReportStillRunning(const QString& place, const QString& what)
{
    ReportStillRunning(Name(), ThreadID(), place, what);
}

void TKZThread::ReportStillRunning(const QString& name, std::uint32_t id, const QString& place,
                                   const QString& what)
{
    const EThread error(QStringLiteral("The thread \"%1\" %2").arg(name, what));
    WriteExceptionReportHook(&error, place + QStringLiteral("(#") + QString::number(id) + QLatin1Char('/') +
                                         name + QLatin1Char(')'));
}

void TKZThread::RaiseLastThreadError(int code)
{
    throw EThread(
        QStringLiteral("Thread Error: %1 (%2)").arg(QString::fromLocal8Bit(std::strerror(code))).arg(code));
}

void TKZThread::Suspend()
{
    if (FIsDummyThread)
        return;
    const std::lock_guard<std::mutex> lock(FMutex);
    // A running thread cannot be stopped from outside here; only one still at its gate.
    if (FStarted)
        RaiseLastThreadError(EOPNOTSUPP);
    ++FSuspendCount;
    FSuspended = true;
}

void TKZThread::Resume()
{
    if (FIsDummyThread)
        return;
    bool open = false;
    {
        const std::lock_guard<std::mutex> lock(FMutex);
        if (FStarted)
            return;
        if (FSuspendCount > 0)
            --FSuspendCount;
        open = FSuspendCount == 0;
        if (open)
            FStarted = true;
    }
    if (open) {
        FSuspended = false;
        FGateChanged.notify_all();
    }
}

void TKZThread::SetSuspended(bool value)
{
    if (value == FSuspended.load())
        return;
    if (value)
        Suspend();
    else
        Resume();
}

QString TKZThread::Name() const
{
    const std::lock_guard<std::mutex> lock(FMutex);
    return FName;
}

void TKZThread::SetName(const QString& value)
{
    const std::lock_guard<std::mutex> lock(FMutex);
    FName = value;
}

std::exception_ptr TKZThread::FatalException() const
{
    const std::lock_guard<std::mutex> lock(FMutex);
    return FFatalException;
}

namespace {

// The system's priorities of the seven levels, as nice values of the thread.
constexpr int PriorityNice[] = {15, 2, 1, 0, -1, -2, -15};

} // namespace

TThreadPriority TKZThread::Priority() const
{
    if (FIsDummyThread)
        return tpNormal;
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(FThreadID.load()));
    if (nice == -1 && errno != 0)
        RaiseLastThreadError(errno);
    for (int i = tpIdle; i <= tpTimeCritical; ++i)
        if (PriorityNice[i] == nice)
            return static_cast<TThreadPriority>(i);
    return tpNormal;
}

void TKZThread::SetPriority(TThreadPriority value)
{
    if (FIsDummyThread)
        return;
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(FThreadID.load()), PriorityNice[value]) != 0)
        RaiseLastThreadError(errno);
}

bool TKZThread::WaitForEnd(std::int32_t limit)
{
    if (!IsMainThread()) {
        if (limit > 0)
            return FEnded.WaitFor(static_cast<std::uint32_t>(limit));
        FEnded.Wait();
        return true;
    }
    // Measured on the clock: a queued call's wake-up ends a look at once.
    const TKZClock& clock = TKZClock::Instance();
    const std::uint64_t start = clock.TickCount64();
    while (!FEnded.IsSet()) {
        std::uint32_t look = 100;
        if (limit > 0) {
            const std::uint64_t waited = clock.TickCount64() - start;
            if (waited >= static_cast<std::uint64_t>(limit))
                return false;
            look = static_cast<std::uint32_t>(std::min<std::uint64_t>(look, limit - waited));
        }
        // Wakes for the thread's end as for a queued call: both set the wake-up event.
        if (SyncEvent().WaitFor(look))
            CheckSynchronize(0);
    }
    return true;
}

std::uint32_t TKZThread::WaitFor()
{
    if (FIsDummyThread)
        return static_cast<std::uint32_t>(FReturnValue.load());
    if (!WaitForEnd(IsMainThread() ? FStopTimeout.load() : 0)) {
        // No thread can be killed safely inside a process: it is told to stop, and the caller
        // learns that it still runs, so that it keeps the object.
        Terminate();
        throw EThread(QStringLiteral("Thread Error: the thread \"%1\" has not ended after %2 ms")
                          .arg(Name())
                          .arg(FStopTimeout.load()));
    }
    JoinOnce();
    return static_cast<std::uint32_t>(FReturnValue.load());
}

bool TKZThread::TerminateAndWait()
{
    if (FIsDummyThread)
        return true;
    Terminate();
    OpenStartGate();
    if (!WaitForEnd(FStopTimeout.load()))
        return false;
    JoinOnce();
    return true;
}

void TKZThread::TerminateAndWaitUntilEnded()
{
    // Freed by its own thread procedure (FreeOnTerminate, Free): Execute has returned already, and
    // the procedure has let the calls go.
    if (FIsDummyThread || !FThread.joinable() || FThread.get_id() == std::this_thread::get_id())
        return;
    if (!TerminateAndWait()) {
        ReportStillRunning(
            QStringLiteral("KZThreads.Destroy"),
            QStringLiteral("has not ended after %1 ms while its object is destroyed; it is waited for")
                .arg(FStopTimeout.load()));
        WaitForEnd(0);
        JoinOnce();
    }
    // The calls may use the derived part, which goes as soon as this returns.
    ForgetCalls();
}

void TKZThread::Free(std::unique_ptr<TKZThread> thread)
{
    if (!thread)
        return;
    if (thread->TerminateAndWait()) {
        // Before the destructors begin: the calls may use any part of the object.
        thread->ForgetCalls();
        return;
    }
    // Copied before the hand-over: from then on the thread may free the object at any moment.
    const QString name = thread->Name();
    const std::uint32_t id = thread->ThreadID();
    bool handedOver = false;
    {
        const std::lock_guard<std::mutex> lock(thread->FMutex);
        handedOver = !thread->FFinished.load();
        thread->FHandedOver = handedOver;
    }
    if (!handedOver) {
        // It ended just after the wait gave up; its end is moments away, and nothing to report.
        thread->FEnded.Wait();
        thread->ForgetCalls();
        return;
    }
    static_cast<void>(thread.release());
    ReportStillRunning(name, id, QStringLiteral("KZThreads.Free"),
                       QStringLiteral("has not ended; it frees its object when it ends"));
}

void TKZThread::ThreadProc(TKZThread* thread)
{
    {
        std::unique_lock<std::mutex> lock(thread->FMutex);
        thread->FGateChanged.wait(lock, [thread] { return thread->FStarted; });
    }
    const QString name = thread->Name();
    const QString place = QString::number(thread->ThreadID()) + QLatin1Char('/') + name;
    CurrentThreadName = name;
    if (!thread->FTerminated.load()) {
        CurrentThreadObject = thread;
        pthread_setname_np(pthread_self(), name.toUtf8().left(15).constData());
        Guarded(
            [thread] { thread->Execute(); },
            [&] { thread->KeepFatal(QStringLiteral("KZThreads.ThreadProc(#") + place + QLatin1Char(')')); });
    }
    bool freeThread = thread->FFreeOnTerminate.load();
    Guarded(
        [thread] {
            if (TClassThreadVars* vars = ClassThreadVars())
                vars->CleanUpThisThread();
            thread->DoTerminate();
        },
        [&] { thread->KeepFatal(QStringLiteral("KZThreads.ThreadProc2(#") + place + QLatin1Char(')')); });
    {
        // Free decides under the same lock whether the object is handed to this procedure.
        const std::lock_guard<std::mutex> lock(thread->FMutex);
        thread->FFinished = true;
        freeThread = freeThread || thread->FHandedOver;
    }
    thread->FEnded.Set();
    SyncEvent().Set();
    CurrentThreadObject = nullptr;
    if (freeThread) {
        thread->ForgetCalls();
        const std::unique_ptr<TKZThread> owned(thread);
    }
    CurrentThreadName.clear();
}

void TKZThread::KeepFatal(const QString& title)
{
    {
        const std::lock_guard<std::mutex> lock(FMutex);
        FFatalException = std::current_exception();
    }
    ReportCurrent(title, false);
}

void TKZThread::DoTerminate()
{
    if (!OnTerminate)
        return;
    Guarded([this] { Synchronize(TThreadMethod([this] { OnTerminate(this); })); },
            [this] {
                ReportCurrent(QStringLiteral("KZThreads.CallOnTerminate(#") +
                                  QString::number(CurrentThreadId()) + QLatin1Char('/') + Name() +
                                  QLatin1Char(')'),
                              IsMainThread());
            });
}

void TKZThread::Synchronize(const TThreadMethod& method)
{
    FSynchronize.FThread = this;
    FSynchronize.FSynchronizeException = nullptr;
    FSynchronize.FMethod = method;
    RunOnMainThread(FSynchronize, nullptr);
}

void TKZThread::Synchronize(TKZThread* thread, const TThreadMethod& method)
{
    if (thread != nullptr) {
        thread->Synchronize(method);
        return;
    }
    TSynchronizeRecord record;
    record.FMethod = method;
    RunOnMainThread(record, nullptr);
}

void TKZThread::StaticSynchronize(TKZThread* thread, const TThreadMethod& method)
{
    Synchronize(thread, method);
}

void TKZThread::Queue(const TThreadMethod& method)
{
    auto record = std::make_unique<TSynchronizeRecord>();
    record->FThread = this;
    record->FMethod = method;
    TSynchronizeRecord& ref = *record;
    RunOnMainThread(ref, std::move(record));
}

void TKZThread::Queue(TKZThread* thread, const TThreadMethod& method)
{
    Guarded(
        [&] {
            if (thread != nullptr) {
                thread->Queue(method);
                return;
            }
            auto record = std::make_unique<TSynchronizeRecord>();
            record->FMethod = method;
            TSynchronizeRecord& ref = *record;
            RunOnMainThread(ref, std::move(record));
        },
        [] { ReportCurrent(QStringLiteral("KZThreads.Queue"), IsMainThread()); });
}

void TKZThread::StaticQueue(TKZThread* thread, const TThreadMethod& method)
{
    Queue(thread, method);
}

void TKZThread::RemoveQueuedEvents(TKZThread* thread, const TThreadMethod& method)
{
    TThreadsafeInt64List* list = SyncList.load();
    if (list == nullptr)
        return;
    list->EnterCriticalSection();
    for (int i = list->Count() - 1; i >= 0; --i) {
        auto* entry = static_cast<TSyncQueueEntry*>(list->GetObject(i));
        if (entry == nullptr || !entry->Queued)
            continue;
        const TSynchronizeRecord& record = *entry->SyncRecord;
        if ((thread != nullptr && record.FThread == thread) ||
            (method.IsSet() && record.FMethod.SameAs(method))) {
            list->Delete(i);
            delete entry;
        }
    }
    list->LeaveCriticalSection();
}
