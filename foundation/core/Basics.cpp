/*
 * Provides recursive locks with diagnostics. TPlatformSection is the bare lock: an atomic owner
 * thread id and a level count, with waiters blocked on the owner value. TKZCriticalSectionSmall
 * wraps it with a validity stamp, its own recursion count and owner record, and checks them on
 * each acquire and release. While busy it sleeps 1 ms per spin through TKZClock, reports delays
 * and hangs through LockReportHook and checkpoints, and throws after its timeout. A registry of
 * thread liveness lets FixOwnedBy release a lock left held by an ended thread. The allocation lock
 * is created during static initialisation.
 */
#include "foundation/core/Basics.h"

#include "foundation/core/KZClock.h"
#include "foundation/core/KZDebugger.h"
#include "foundation/core/KZPromises.h"

#include <QtGlobal>
#include <cerrno>
#include <mutex>
#include <string>
#include <unistd.h>
#include <unordered_map>

// Set whenever Acquire or TryEnter finds its owner record naming another thread after entering the
// section.
std::atomic<bool> LockErrorSeen{false};

namespace {
// Set up before any dynamic initialisation, so that any unit's start-up may create the lock.
constinit TLivesForever<std::unique_ptr<TKZCriticalSection>> AllocationLock;
} // namespace

// A reference into the constinit storage, so code running at start-up finds the same pointer.
std::unique_ptr<TKZCriticalSection>& GCSAllocationCS = AllocationLock.Value;

namespace {

// Raised by each constructor; lowered only in the destructor's checked branch.
std::atomic<std::int64_t> LiveLocks{0};

// Which threads have used the locks and whether they are still running. An ended thread stays
// listed as ended until the kernel hands its id to a new thread.
class TThreadRegistry
{
public:
    void Set(TThreadID id, bool alive)
    {
        std::lock_guard<std::mutex> guard(FMutex);
        // Overwriting means a new thread that reuses an ended thread's id counts as alive again.
        FAlive[id] = alive;
    }
    // 1 alive, 0 ended, -1 unknown.
    int State(TThreadID id)
    {
        std::lock_guard<std::mutex> guard(FMutex);
        const auto it = FAlive.find(id);
        return it == FAlive.end() ? -1 : (it->second ? 1 : 0);
    }

private:
    std::mutex FMutex;
    std::unordered_map<TThreadID, bool> FAlive;
};

// A thread marks its end here whenever it ends, also during the program's own end.
TThreadRegistry& Registry()
{
    // Created on the first call, so it exists whenever the first lock is used.
    static TLivesForever<TThreadRegistry> registry;
    return registry.Value;
}

// Lives as long as its thread: its destructor runs when the thread ends and marks it ended. The
// main thread has none.
struct TThreadToken
{
    // 0 means no id was recorded, and the destructor then marks nothing.
    TThreadID Id = 0;
    ~TThreadToken()
    {
        if (Id != 0)
            Registry().Set(Id, false);
    }
};

// 0 means this thread has not yet asked for its id; kernel thread ids are positive.
thread_local TThreadID CachedThreadId = 0;

// A destructor may not raise, so what it would raise is logged instead.
void ReportDestroyProblem(const KZException& e)
{
    SlotCP(e.Message());
    qWarning("%s: %s", qPrintable(e.ClassName()), qPrintable(e.Message()));
}

// The library's start-up: the allocation lock exists before anything else runs.
const bool BasicsInitialised = [] {
    EnsureAllocationLock();
    return true;
}();

// The checkpoint log stands above the locks: what a lock has to tell it goes through its slot.
void Report(TLockReport report, const QByteArray& name, const QString& text = QString())
{
    // The hook is read once into a local; with no hook set, the report is dropped.
    if (const TLockReportHook hook = LockReportHook)
        hook(report, name, text);
}

} // namespace

namespace BasicsDetail {

void CPText(const char* text)
{
    SlotCP(QString::fromLatin1(text));
}

void CPWithName(const char* text, const QByteArray& name)
{
    SlotCP(QString::fromLatin1(text) + QString::fromLatin1(name));
}

} // namespace BasicsDetail

using BasicsDetail::CPWithName;

TThreadID CurrentThreadId()
{
    if (CachedThreadId == 0) {
        // The first lookup on a thread also registers it as alive.
        CachedThreadId = static_cast<TThreadID>(gettid());
        Registry().Set(CachedThreadId, true);
        // The process's first thread lives until the process ends. The C library runs its
        // thread-local destructors before the static ones, which still hold and take locks.
        if (CachedThreadId != static_cast<TThreadID>(getpid())) {
            // Constructed on the first pass through this block on each thread and destroyed when
            // that thread ends.
            thread_local TThreadToken token;
            token.Id = CachedThreadId;
        }
    }
    return CachedThreadId;
}

// ---------------------------------------------------------------------------------------------

bool TPlatformSection::TryEnter(TThreadID id)
{
    // Re-entry by the current owner only adds a level.
    if (FOwner.load(std::memory_order_acquire) == id) {
        FCount.fetch_add(1);
        return true;
    }
    TThreadID expected = 0;
    // Taking the section works only when it is free (owner 0); another owner makes this fail.
    if (!FOwner.compare_exchange_strong(expected, id, std::memory_order_acquire))
        return false;
    FCount.store(1);
    return true;
}

void TPlatformSection::Enter(TThreadID id)
{
    // wait returns at once if the owner changed after the load, and Leave's notify_all wakes it
    // otherwise; the loop then retries.
    while (!TryEnter(id)) {
        const TThreadID owner = FOwner.load(std::memory_order_acquire);
        if (owner != 0 && owner != id)
            FOwner.wait(owner);
    }
}

void TPlatformSection::Leave()
{
    // A Leave at count 0 changes nothing; the compare-exchange loop decrements only from a
    // positive count.
    std::int32_t count = FCount.load();
    do {
        if (count <= 0)
            return;
    } while (!FCount.compare_exchange_weak(count, count - 1));
    // Only the release of the last level frees the section and wakes waiters.
    if (count == 1) {
        FOwner.store(0, std::memory_order_release);
        FOwner.notify_all();
    }
}

TPlatformSectionRecord TPlatformSection::Record() const
{
    // The two fields are loaded separately, so the pair may mix moments.
    return {FOwner.load(), FCount.load()};
}

// ---------------------------------------------------------------------------------------------

TKZCriticalSectionSmall::TKZCriticalSectionSmall(const QByteArray& name) : FName(name)
{
    LiveLocks.fetch_add(1);
}

TKZCriticalSectionSmall::~TKZCriticalSectionSmall()
{
    const bool debugging = DebuggerAttached();
    // The checks run unless FSkipReleaseChecks was set, and always under a debugger.
    if (!FSkipReleaseChecks.load() || debugging) {
        const std::int64_t stamp = FValidity.load();
        // A destroy on an already freed lock is reported and returns before the stamp is written
        // again.
        if (stamp == FreedStamp) {
            ReportDestroyProblem(ESeriousError(QStringLiteral("Critical Section Already Freed in Destroy")));
            return;
        }
        if (stamp != LiveStamp) {
            ReportDestroyProblem(ESeriousError(QStringLiteral("Critical Section Invalid in Destroy")));
            return;
        }
        // fetch_sub returns the old value, so subtracting 1 gives the new count.
        if (LiveLocks.fetch_sub(1) - 1 < 0 && debugging)
            ReportDestroyProblem(
                SoftException(QStringLiteral("KZCriticalSectionCounter<0 for ") + NameText()));
    }
    FValidity.store(FreedStamp);
    // Freeing a held lock is tolerated; only a developer watching in a debugger hears of it.
    if (FRecursionCount.load() > 0 && debugging)
        ReportDestroyProblem(SoftException(
            QStringLiteral("FRecursionCount>0 in TKZCriticalSectionSmall.Destroy for ") + NameText()));
}

bool TKZCriticalSectionSmall::OwnerIsSomebodyElse(TThreadID me) const
{
    const TThreadID owner = FOwnedByThreadId.load();
    return owner != 0 && owner != me;
}

void TKZCriticalSectionSmall::Acquire()
{
    const TThreadID me = CurrentThreadId();
    int spin = 0;
    double previous = 0.0;
    bool hangReported = false;
    for (;;) {
        if (FValidity.load() != LiveStamp)
            throw ESeriousError(QStringLiteral("Critical Section Invalid in Acquire"));
        // The fast path enters at once; otherwise the delay is counted and the thread either
        // blocks or spins with the hang watch.
        if (!FSection.TryEnter(me)) {
            FDelayCount.fetch_add(1);
            if (FAvoidHangDetection.load())
                FSection.Enter(me);
            else
                WaitWhileBusy(me, spin, previous, hangReported);
        }
        // The section was entered, but the owner record names another thread. The lock backs off
        // and retries after 100 ms. spin is shared with WaitWhileBusy, so the report comes only
        // when no waiting preceded it, and the throw comes once the combined count passes 10.
        if (!FSkipReleaseChecks.load() && OwnerIsSomebodyElse(me)) {
            FInternalErrorCount.fetch_add(1);
            FSection.Leave();
            LockErrorSeen.store(true);
            if (spin == 0)
                Report(TLockReport::OwnerError, FName,
                       QStringLiteral(" (") + NameText() + QStringLiteral("), FOwnedByThreadId=") +
                           QString::number(FOwnedByThreadId.load()) + QStringLiteral(", GTThreadID=") +
                           QString::number(me));
            CPWithName("KZCritSectERROR:", FName);
            if (++spin > 10)
                throw ESeriousError(QStringLiteral("Critical Section ERROR in Acquire (") + NameText() +
                                    QStringLiteral(")"));
            TKZClock::Instance().Sleep(100);
            continue;
        }
        // The count is raised before the owner is recorded.
        FRecursionCount.fetch_add(1);
        FOwnedByThreadId.store(me);
        // Checked again in case the lock was destroyed while this thread waited.
        if (FValidity.load() != LiveStamp)
            throw ESeriousError(QStringLiteral("Critical Section Invalid in Acquire (") + NameText() +
                                QStringLiteral(")"));
        return;
    }
}

void TKZCriticalSectionSmall::WaitWhileBusy(TThreadID me, int& spin, double& previous, bool& hangReported)
{
    const TKZClock& clock = TKZClock::Instance();
    std::int64_t start = GetPerformanceCounter();
    for (;;) {
        // On spins 100, 200 and so on, an orphaned owner is looked for; at exactly 1000 the delay
        // is also reported.
        if (spin > 10 && spin % 100 == 0) {
            if (spin == 1000) {
                CPWithName("DELAY:", FName);
                Report(TLockReport::Delay, FName);
            }
            FixOwnedBy();
        }
        if (FSection.TryEnter(me))
            return;
        // Linux cannot tell whether a yield let another thread run, so every spin sleeps 1 ms;
        // through the clock, so that tests pass time without waiting.
        clock.Sleep(1);
        ++spin;
        // Time is checked only on spins 600, 700 and so on.
        if (!(spin > 500 && spin % 100 == 0))
            continue;
        double elapsed = SecondsSince(start);
        // Over 10 s on the first check is implausible after about 600 ms of sleeps, so timing
        // restarts.
        if (elapsed > 10 && previous == 0) {
            // An implausibly large first reading: measure again from here.
            start = GetPerformanceCounter();
            continue;
        }
        if (previous > 0) {
            // A jump of over 5 s between checks, which are about 100 ms of sleeps apart, restarts
            // the timing. Because previous then becomes 0, the next check is treated as a first
            // reading.
            if (elapsed - previous > 5) {
                // The clock jumped or the machine slept: that time does not count as waiting.
                start = GetPerformanceCounter();
                elapsed = 0;
            } else {
                // The hang is reported once at 20 s; the throw comes when FTimeoutSeconds is
                // reached.
                if (!hangReported && elapsed >= 20) {
                    ReportHang("HANG:");
                    Report(TLockReport::VerboseLine, FName,
                           QStringLiteral("Critical Section Seems to Hang: ") + NameText());
                    hangReported = true;
                }
                if (elapsed >= FTimeoutSeconds.load()) {
                    ReportHang("CSEXC:");
                    throw SoftException(QStringLiteral("Critical Section Hang: ") + NameText());
                }
            }
        }
        previous = elapsed;
    }
}

void TKZCriticalSectionSmall::ReportHang(const QByteArray& checkpoint)
{
    CPWithName(checkpoint.constData(), FName);
    Report(TLockReport::HangReport, FName);
}

void TKZCriticalSectionSmall::Release()
{
    // The checks are skipped once FSkipReleaseChecks is set, as FixOwnedBy does to release for
    // another thread.
    if (!FSkipReleaseChecks.load()) {
        if (FValidity.load() != LiveStamp)
            throw ESeriousError(QStringLiteral("Critical Section Invalid in Release"));
        const std::int32_t count = FRecursionCount.load();
        if (count <= 0)
            throw ESeriousError(QStringLiteral("Critical Section Recursion Count=") + QString::number(count) +
                                QStringLiteral(" in Release (") + NameText() + QStringLiteral(")"));
        const TThreadID owner = FOwnedByThreadId.load();
        if (owner != CurrentThreadId())
            throw ESeriousError(QStringLiteral("Critical Section Owned by ") + QString::number(owner) +
                                QStringLiteral(" in Release (") + NameText() + QStringLiteral(")"));
    }
    // An unchecked release without a matching acquire must not drive the count below 0.
    std::int32_t count = FRecursionCount.load();
    // On success count keeps the old value, so count == 1 means the last level was just released;
    // a count already at 0 leaves it and the owner unchanged.
    do {
        if (count <= 0)
            break;
    } while (!FRecursionCount.compare_exchange_weak(count, count - 1));
    if (count == 1)
        FOwnedByThreadId.store(0);
    FSection.Leave();
}

bool TKZCriticalSectionSmall::TryEnter()
{
    const TThreadID me = CurrentThreadId();
    const std::int64_t stamp = FValidity.load();
    if (stamp == FreedStamp)
        throw ESeriousError(QStringLiteral("Critical Section Already Freed in TryEnter"));
    if (stamp != LiveStamp)
        throw ESeriousError(QStringLiteral("Critical Section Invalid in TryEnter"));
    bool entered = FSection.TryEnter(me);
    // A failed try gets one attempt to free an orphaned lock, then one more try.
    if (!entered && FixOwnedBy())
        entered = FSection.TryEnter(me);
    if (!entered) {
        FDelayCount.fetch_add(1);
        return false;
    }
    if (!FSkipReleaseChecks.load() && OwnerIsSomebodyElse(me)) {
        // Errors accumulate over the lock's whole life; the 21st throws.
        const std::int32_t errors = FInternalErrorCount.fetch_add(1) + 1;
        FSection.Leave();
        LockErrorSeen.store(true);
        CPWithName("KZTryCritSectERROR:", FName);
        if (errors > 20)
            throw ESeriousError(QStringLiteral("Critical Section ERROR in TryEnter (") + NameText() +
                                QStringLiteral(")"));
        return false;
    }
    FRecursionCount.fetch_add(1);
    FOwnedByThreadId.store(me);
    return true;
}

// After the first miss, polls every 10 ms until the deadline, with at least one retry even for
// timeout 0; each missed inner try also counts a delay.
bool TKZCriticalSectionSmall::TryEnter(std::uint64_t timeOutMs)
{
    if (TryEnter())
        return true;
    FDelayCount.fetch_add(1);
    const std::uint64_t deadline = GetTickCount64Ex() + timeOutMs;
    bool entered = false;
    do {
        TKZClock::Instance().Sleep(10);
        entered = TryEnter();
    } while (!entered && GetTickCount64Ex() <= deadline);
    if (!entered)
        CPWithName("CSFAIL:", FName);
    return entered;
}

bool TKZCriticalSectionSmall::FixOwnedBy()
{
    const TThreadID snapshot = FOwnedByThreadId.load();
    // Nothing is done when the lock is free or its recorded owner is alive.
    if (snapshot == 0 || ThreadIdValid(snapshot))
        return false;
    CPWithName("FIX:", FName);
    Report(TLockReport::VerboseLine, FName, QStringLiteral("Releasing orphaned CS: ") + NameText());
    // Only one thread repairs at a time; others return false, though each has already logged the
    // fix.
    if (FRepairing.exchange(true))
        return false;
    bool released = false;
    // Re-checked so that a release by its owner since the snapshot is not repeated.
    if (FOwnedByThreadId.load() == snapshot && FRecursionCount.load() > 0) {
        // The flag stays set, so this lock's later checks in Acquire, Release and the destructor
        // are skipped too; Release drops one level.
        FSkipReleaseChecks.store(true);
        Release();
        released = true;
    }
    FRepairing.store(false);
    return released;
}

bool TKZCriticalSectionSmall::ThreadIdValid(TThreadID id)
{
    if (id == 0)
        return false;
    const int state = Registry().State(id);
    // The registry answers for every thread that has asked for its id.
    if (state >= 0)
        return state == 1;
    // A thread that never used a lock: ask the kernel whether it is one of ours.
    const int savedErrno = errno;
    const bool exists = access(("/proc/self/task/" + std::to_string(id)).c_str(), F_OK) == 0;
    errno = savedErrno;
    return exists;
}

std::int64_t TKZCriticalSectionSmall::MemoryUsed() const
{
    // dynamic_cast tells whether this is the larger subclass; a non-empty name adds its length
    // plus 13 bytes.
    const std::int64_t size = dynamic_cast<const TKZCriticalSection*>(this) ? sizeof(TKZCriticalSection)
                                                                            : sizeof(TKZCriticalSectionSmall);
    return FName.isEmpty() ? size : size + FName.size() + 13;
}

std::int64_t LiveLockCount()
{
    return LiveLocks.load();
}

void EnsureAllocationLock()
{
    if (!GCSAllocationCS)
        GCSAllocationCS = std::make_unique<TKZCriticalSection>("GCSAllocationCS");
}

void ThreadSafeFreeCS(std::unique_ptr<TKZCriticalSection>& cs)
{
    if (!cs)
        return;
    const QByteArray name = cs->Name();
    CPWithName("TSF:", name);
    try {
        // Acquiring first waits for any holder to finish; ownership moves out before the release,
        // so cs is already null for later callers. If Acquire throws, cs stays set and the
        // exception is only logged.
        cs->Acquire();
        std::unique_ptr<TKZCriticalSection> lock = std::move(cs);
        lock->Release();
        lock.reset();
    } catch (...) {
        CPWithName("TSEXC:", name);
    }
    CPWithName("TSX:", name);
}
