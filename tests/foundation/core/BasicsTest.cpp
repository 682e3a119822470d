/*
 * Google Test cases for TKZCriticalSection. They cover recursion, checks on who releases, repair
 * of locks left held by threads that ended, hang reports and time-outs, clock jumps, TryEnter with
 * a time-out, forged inconsistent states, what the destructor logs, the thread-safe free helpers,
 * and memory accounting. Tests that measure waiting install a TFakeClock, so elapsed ticks can be
 * compared exactly. TTestLock writes the lock's protected fields to forge the states that misuse
 * leaves behind. THolder keeps a lock held on another thread, and EndThreadHolding leaves a lock
 * owned by a thread that has ended. MessageOf and TWarningCapture turn raised or logged errors
 * into text that the tests can compare.
 */
#include "foundation/core/Basics.h"
#include "foundation/core/KZDebugger.h"
#include "tests/support/CheckpointCapture.h"
#include "tests/support/FakeClock.h"
#include "tests/support/ReportFolder.h"

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// Reaches the lock's bookkeeping, to forge the states that misuse leaves behind.
class TTestLock : public TKZCriticalSection
{
public:
    using TKZCriticalSection::TKZCriticalSection;
    // Freed mirrors the stamp of a destroyed lock. Foreign is used as a stamp that is neither live
    // nor freed.
    static constexpr std::int64_t Freed = FreedStamp;
    static constexpr std::int64_t Foreign = 0x1234;
    // Sets an owner without touching the recursion count, which gives an inconsistent state.
    void ForgeOwner(TThreadID id) { FOwnedByThreadId = id; }
    void ForgeStamp(std::int64_t stamp) { FValidity = stamp; }
    void Revive() { FValidity = LiveStamp; }
    std::int32_t InternalErrors() const { return FInternalErrorCount; }
};

// Holds a lock on a thread of its own until told to let go.
class THolder
{
public:
    // Blocks until the holding thread has the lock and has stored its id, so the test starts with
    // the lock held elsewhere.
    explicit THolder(TKZCriticalSectionSmall& cs) : FCs(cs)
    {
        FThread = std::thread([this] {
            FCs.Acquire();
            FId = CurrentThreadId();
            FHeld.set_value();
            // The holder keeps the lock until LetGo fulfils this promise.
            FLetGo.get_future().wait();
            FCs.Release();
        });
        FHeld.get_future().wait();
    }
    // Letting go here means a test that fails early never leaves a joinable thread behind.
    ~THolder() { LetGo(); }
    THolder(const THolder&) = delete;
    THolder& operator=(const THolder&) = delete;

    void LetGo()
    {
        // The joinable check makes LetGo safe to call twice: a second set_value on the promise
        // would throw.
        if (FThread.joinable()) {
            FLetGo.set_value();
            FThread.join();
        }
    }
    TThreadID Id() const { return FId; }

private:
    TKZCriticalSectionSmall& FCs;
    std::promise<void> FHeld;
    std::promise<void> FLetGo;
    std::atomic<TThreadID> FId{0};
    std::thread FThread;
};

// A thread that takes the lock `levels` deep and ends without giving it back.
TThreadID EndThreadHolding(TKZCriticalSectionSmall& cs, int levels)
{
    TThreadID id = 0;
    // The thread is joined before returning, so it has written id and finished.
    std::thread([&] {
        for (int i = 0; i < levels; ++i)
            cs.Acquire();
        id = CurrentThreadId();
    }).join();
    return id;
}

// Returns the message of an E thrown by fn. Any other exception type propagates, and no exception
// gives a marker text so that a failed comparison shows it.
template <typename E, typename Fn> QString MessageOf(Fn fn)
{
    try {
        fn();
    } catch (const E& e) {
        return e.Message();
    }
    return QStringLiteral("<no exception>");
}

// Collects what destructors log instead of raising.
class TWarningCapture
{
public:
    // The previous handler is saved so the destructor can restore it. The message list is
    // function-static and outlives each capture, so tests clear it first.
    TWarningCapture() { FPrevious = qInstallMessageHandler(Handler); }
    ~TWarningCapture() { qInstallMessageHandler(FPrevious); }
    TWarningCapture(const TWarningCapture&) = delete;
    TWarningCapture& operator=(const TWarningCapture&) = delete;
    static QStringList& Messages()
    {
        static QStringList messages;
        return messages;
    }

private:
    static void Handler(QtMsgType, const QMessageLogContext&, const QString& text) { Messages() << text; }
    QtMessageHandler FPrevious = nullptr;
};

} // namespace

TEST(KZCriticalSection, RecursionIsCountedAndTheLastReleaseFreesTheLock)
{
    TKZCriticalSection cs("Rec");
    cs.Acquire();
    // The owner may enter again, and each entry raises the recursion count.
    EXPECT_TRUE(cs.TryEnter());
    EXPECT_EQ(cs.RecursionCount(), 2);
    cs.Release();
    // After one Release the lock is still owned, so another thread's TryEnter fails.
    EXPECT_EQ(cs.OwnedByThreadId(), CurrentThreadId());
    bool otherGotIt = true;
    std::thread([&] { otherGotIt = cs.TryEnter(); }).join();
    EXPECT_FALSE(otherGotIt);
    cs.Release();
    EXPECT_EQ(cs.RecursionCount(), 0);
    // The last Release clears the owner id to zero.
    EXPECT_EQ(cs.OwnedByThreadId(), 0u);
    std::thread([&] {
        otherGotIt = cs.TryEnter();
        cs.Release();
    }).join();
    EXPECT_TRUE(otherGotIt);
}

TEST(KZCriticalSection, ReleaseByAThreadThatDoesNotHoldItRaisesAndChangesNothing)
{
    TKZCriticalSection cs("Guarded");
    EXPECT_EQ(MessageOf<ESeriousError>([&] { cs.Release(); }),
              QStringLiteral("Critical Section Recursion Count=0 in Release (Guarded)"));
    // FSectionAccess exposes the underlying section record, which also stays untouched.
    EXPECT_EQ(cs.FSectionAccess().RecursionCount, 0);

    THolder holder(cs);
    // When another thread holds the lock, the message names that thread's id.
    EXPECT_EQ(MessageOf<ESeriousError>([&] { cs.Release(); }),
              QStringLiteral("Critical Section Owned by %1 in Release (Guarded)").arg(holder.Id()));
    EXPECT_EQ(cs.RecursionCount(), 1);
    EXPECT_EQ(cs.OwnedByThreadId(), holder.Id());
    EXPECT_EQ(cs.FSectionAccess().OwningThread, holder.Id());
}

TEST(KZCriticalSection, AWaiterRepairsALockWhoseOwnerEndedOneLevelPer100Spins)
{
    TFakeClock clock;
    TCheckpointCapture cps;
    TKZCriticalSection cs("Orphan");
    // The ended thread left the lock held two levels deep.
    const TThreadID dead = EndThreadHolding(cs, 2);
    // ThreadIdValid is false for a thread that has ended and for zero.
    EXPECT_FALSE(TKZCriticalSection::ThreadIdValid(dead));
    EXPECT_TRUE(TKZCriticalSection::ThreadIdValid(CurrentThreadId()));
    EXPECT_FALSE(TKZCriticalSection::ThreadIdValid(0));

    const auto start = clock.TickCount64();
    cs.Acquire();
    // Acquire repairs one level every 100 spins, so two levels need 200 spins, which the fake
    // clock shows as 200 ms.
    EXPECT_EQ(clock.TickCount64() - start, 200u); // repaired at spins 100 and 200
    EXPECT_EQ(cps.Count("FIX:Orphan"), 2);
    EXPECT_EQ(cs.OwnedByThreadId(), CurrentThreadId());
    EXPECT_EQ(cs.RecursionCount(), 1);
    // After a repair the lock skips release checks, so an extra Release neither raises nor pushes
    // the underlying count below zero.
    EXPECT_TRUE(cs.SkipReleaseChecks());
    cs.Release();
    EXPECT_NO_THROW(cs.Release()); // unchecked from now on, and harmless
    EXPECT_EQ(cs.FSectionAccess().RecursionCount, 0);
}

TEST(KZCriticalSection, TryEnterRepairsAnOrphanedLockAtOnce)
{
    TKZCriticalSection cs("Orphan");
    EndThreadHolding(cs, 1);
    EXPECT_TRUE(cs.TryEnter());
    EXPECT_EQ(cs.OwnedByThreadId(), CurrentThreadId());
    cs.Release();
}

// Eight threads call FixOwnedBy together, and exactly one may report the repair of the single
// orphaned level. The 50 rounds give the race many chances to show.
TEST(KZCriticalSection, OnlyOneOfSeveralWaitersRepairsALevel)
{
    for (int round = 0; round < 50; ++round) {
        TKZCriticalSection cs("Race");
        EndThreadHolding(cs, 1);
        std::atomic<int> ready{0};
        std::atomic<int> repairs{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 8; ++i) {
            waiters.emplace_back([&] {
                ++ready;
                // This spin is a barrier: no thread calls FixOwnedBy until all eight are ready.
                while (ready.load() < 8)
                    std::this_thread::yield();
                if (cs.FixOwnedBy())
                    ++repairs;
            });
        }
        for (auto& t : waiters)
            t.join();
        ASSERT_EQ(repairs.load(), 1) << "round " << round;
        EXPECT_EQ(cs.RecursionCount(), 0);
        EXPECT_EQ(cs.FSectionAccess().RecursionCount, 0);
    }
}

struct THangCase
{
    // The time-out given to the lock.
    std::int32_t timeoutSeconds;
    // How many HANG checkpoints are expected before the lock gives up.
    int hangReports;
};

class KZCriticalSectionHang : public testing::TestWithParam<THangCase>
{
};

TEST_P(KZCriticalSectionHang, AWaitIsReportedAfter20sAndGivesUpAtTheTimeOut)
{
    const THangCase c = GetParam();
    TFakeClock clock;
    TReportFolder reports;
    TCheckpointCapture cps;
    QTemporaryDir logDir;
    const QString mainLog = logDir.filePath(QStringLiteral("ip.log"));
    OpenLogFile(mainLog);

    TKZCriticalSection cs("Busy");
    cs.SetTimeoutSeconds(c.timeoutSeconds);
    THolder holder(cs);
    const auto start = clock.TickCount64();
    // Acquire gives up with a SoftException once the time-out passes, and the fake clock shows
    // exactly timeout × 1000 ms.
    EXPECT_EQ(MessageOf<SoftException>([&] { cs.Acquire(); }), QStringLiteral("Critical Section Hang: Busy"));
    EXPECT_EQ(clock.TickCount64() - start, static_cast<std::uint64_t>(c.timeoutSeconds) * 1000);
    // Giving up leaves the lock with the holder.
    EXPECT_EQ(cs.OwnedByThreadId(), holder.Id()); // the caller does not hold the lock
    EXPECT_EQ(cs.RecursionCount(), 1);
    OpenLogFile(logDir.filePath(QStringLiteral("missing/ip.log"))); // closes the main log

    // Each wait gives one DELAY and one CSEXC checkpoint, and report files number one more than
    // the hang reports.
    EXPECT_EQ(cps.Count("DELAY:Busy"), 1);
    EXPECT_EQ(cps.Count("HANG:Busy"), c.hangReports);
    EXPECT_EQ(cps.Count("CSEXC:Busy"), 1);
    EXPECT_EQ(reports.Files(QStringLiteral("*.Hang Report CS Busy.activityreport-*.txt")).size(),
              c.hangReports + 1);
    QFile log(mainLog);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    ASSERT_GE(lines.size(), 2);
    // The log's lines end in CRLF, so splitting on '\n' leaves the '\r' at the end.
    EXPECT_TRUE(lines.at(1).endsWith(" CS Delay: Busy\r")) << lines.at(1).constData();
}

INSTANTIATE_TEST_SUITE_P(Timeouts, KZCriticalSectionHang,
                         testing::Values(THangCase{60, 1}, THangCase{30, 1}, THangCase{10, 0}),
                         [](const testing::TestParamInfo<THangCase>& param) {
                             // The test name gets a suffix such as "60s".
                             return std::to_string(param.param.timeoutSeconds) + "s";
                         });

namespace {

// Jumps forward once, at a chosen sleep, as a clock does when the machine sleeps.
class TJumpingClock : public TFakeClock
{
public:
    TJumpingClock(int jumpAtSleep, std::uint64_t jumpMs) : FJumpAt(jumpAtSleep), FJumpMs(jumpMs) {}
    // Advances the clock by FJumpMs once, right after the FJumpAt-th sleep.
    void Sleep(std::uint32_t milliseconds) const override
    {
        TFakeClock::Sleep(milliseconds);
        // The counter only rises, so the equality holds at one sleep only.
        if (++FSleeps == FJumpAt)
            Advance(FJumpMs);
    }

private:
    int FJumpAt;
    std::uint64_t FJumpMs;
    mutable std::atomic<int> FSleeps{0};
};

} // namespace

TEST(KZCriticalSection, AJumpOfTheClockRestartsTheMeasurementOfAWait)
{
    struct TCase
    {
        int jumpAtSleep;
        std::uint64_t jumpMs;
        std::uint64_t spinsUntilGivingUp;
    } cases[] = {
        {550, 15'000, 600 + 30'000},  // first reading above 10 s: measured again from spin 600
        {650, 8'000, 700 + 30'000},   // 8 s more than the previous reading: measured again from 700
        {650, 4'000, 30'000 - 4'000}, // 4 s is within reason and counts as waiting
    };
    TReportFolder reports;
    for (const TCase& c : cases) {
        TJumpingClock clock(c.jumpAtSleep, c.jumpMs);
        TKZCriticalSection cs("Jump");
        cs.SetTimeoutSeconds(30);
        THolder holder(cs);
        const auto start = clock.TickCount64();
        EXPECT_THROW(cs.Acquire(), SoftException);
        // Subtracting the jump leaves the time spent in 1 ms sleeps. In the last case, 26,000 ms
        // plus the 4 s jump reach the 30 s time-out.
        EXPECT_EQ(clock.TickCount64() - start - c.jumpMs, c.spinsUntilGivingUp) << c.jumpAtSleep;
    }
}

TEST(KZCriticalSection, TryEnterWithATimeOutRetriesEvery10ms)
{
    struct TCase
    {
        std::uint64_t timeOutMs;
        std::uint64_t waitedMs;
    } cases[] = {{0, 10}, {35, 40}, {40, 50}};
    TFakeClock clock;
    TCheckpointCapture cps;
    TKZCriticalSection cs("Busy");
    THolder holder(cs);
    for (const TCase& c : cases) {
        const auto start = clock.TickCount64();
        const auto delays = cs.DelayCount();
        EXPECT_FALSE(cs.TryEnter(c.timeOutMs));
        EXPECT_EQ(clock.TickCount64() - start, c.waitedMs);
        // Each failing call adds 2 + waited/10 delays, for example 6 for 40 ms.
        EXPECT_EQ(cs.DelayCount() - delays, static_cast<std::int32_t>(2 + c.waitedMs / 10));
    }
    // Each of the three failed calls leaves one CSFAIL checkpoint.
    EXPECT_EQ(cps.Count("CSFAIL:Busy"), 3);
    holder.LetGo();
    EXPECT_TRUE(cs.TryEnter(0));
    cs.Release();
}

TEST(KZCriticalSection, AvoidHangDetectionWaitsWithoutLimit)
{
    TFakeClock clock;
    TKZCriticalSection cs("Patient");
    cs.SetAvoidHangDetection(true);
    THolder holder(cs);
    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        cs.Acquire();
        acquired = true;
        cs.Release();
    });
    // The clock jumps only after the waiter has begun waiting; ten minutes later it is still
    // waiting and has not raised.
    while (cs.DelayCount() == 0)
        std::this_thread::yield();
    clock.Advance(10 * 60 * 1000);
    EXPECT_FALSE(acquired.load());
    holder.LetGo();
    waiter.join();
    EXPECT_TRUE(acquired.load());
}

TEST(KZCriticalSection, AnInconsistentOwnerIsRetriedThenRaises)
{
    TFakeClock clock;
    TCheckpointCapture cps;
    constexpr TThreadID stranger = 12345678;
    // LockErrorSeen is global, so it is reset before the test checks that it gets set.
    LockErrorSeen = false;

    TTestLock viaAcquire("Forged");
    viaAcquire.ForgeOwner(stranger);
    SetLogForThisThread(true);
    const auto start = clock.TickCount64();
    EXPECT_EQ(MessageOf<ESeriousError>([&] { viaAcquire.Acquire(); }),
              QStringLiteral("Critical Section ERROR in Acquire (Forged)"));
    SetLogForThisThread(false);
    // The first attempt plus ten retries make 11 internal errors, 100 ms apart, and then
    // ESeriousError is raised.
    EXPECT_EQ(clock.TickCount64() - start, 1000u); // ten retries 100 ms apart
    EXPECT_EQ(viaAcquire.InternalErrors(), 11);
    EXPECT_EQ(viaAcquire.FSectionAccess().RecursionCount, 0);
    EXPECT_TRUE(LockErrorSeen.load());
    EXPECT_EQ(cps.Count("KZCritSectERROR:Forged"), 11);
    // The detailed line, with both thread ids, appears once; logging for this thread is switched
    // on only around this Acquire.
    EXPECT_EQ(
        cps.Count(QStringLiteral("Critical Section Error. CP= (Forged), FOwnedByThreadId=%1, GTThreadID=%2")
                      .arg(stranger)
                      .arg(CurrentThreadId())
                      .toUtf8()),
        1);

    TTestLock viaTryEnter("Forged");
    viaTryEnter.ForgeOwner(stranger);
    // TryEnter on the forged lock returns false 20 times and raises on the 21st, logging a
    // checkpoint each time.
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(viaTryEnter.TryEnter());
    EXPECT_EQ(MessageOf<ESeriousError>([&] { viaTryEnter.TryEnter(); }),
              QStringLiteral("Critical Section ERROR in TryEnter (Forged)"));
    EXPECT_EQ(cps.Count("KZTryCritSectERROR:Forged"), 21);
}

TEST(KZCriticalSection, FreedAndForeignObjectsAreRecognised)
{
    struct TCase
    {
        std::int64_t stamp;
        void (*use)(TKZCriticalSection&);
        const char* message;
    } cases[] = {
        {TTestLock::Foreign, [](TKZCriticalSection& cs) { cs.Acquire(); },
         "Critical Section Invalid in Acquire"},
        {TTestLock::Freed, [](TKZCriticalSection& cs) { cs.Acquire(); },
         "Critical Section Invalid in Acquire"},
        {TTestLock::Foreign, [](TKZCriticalSection& cs) { cs.Release(); },
         "Critical Section Invalid in Release"},
        {TTestLock::Foreign, [](TKZCriticalSection& cs) { cs.TryEnter(); },
         "Critical Section Invalid in TryEnter"},
        {TTestLock::Freed, [](TKZCriticalSection& cs) { cs.TryEnter(); },
         "Critical Section Already Freed in TryEnter"},
    };
    for (const TCase& c : cases) {
        TTestLock cs("Stamp");
        cs.ForgeStamp(c.stamp);
        EXPECT_EQ(MessageOf<ESeriousError>([&] { c.use(cs); }), QString::fromLatin1(c.message));
        // Restoring the live stamp lets the destructor at the end of the scope run normally.
        cs.Revive();
    }
}

TEST(KZCriticalSection, DestroyLogsWhatItCannotRaise)
{
    TWarningCapture warnings;
    TWarningCapture::Messages().clear();
    const auto live = LiveLockCount();
    {
        TTestLock foreign("Foreign");
        foreign.ForgeStamp(TTestLock::Foreign);
        TTestLock freed("Freed");
        freed.ForgeStamp(TTestLock::Freed);
    }
    // A destructor cannot raise, so it logs instead. Locals are destroyed in reverse order, so
    // "freed" is reported before "foreign".
    EXPECT_EQ(TWarningCapture::Messages(),
              QStringList({QStringLiteral("ESeriousError: Critical Section Already Freed in Destroy"),
                           QStringLiteral("ESeriousError: Critical Section Invalid in Destroy")}));
    // Neither of the forged locks was subtracted from the live count.
    EXPECT_EQ(LiveLockCount(), live + 2); // neither was counted off

    TWarningCapture::Messages().clear();
    SetDebuggerAttachedOverride(false);
    // When no debugger is attached, destroying a lock that is still held logs nothing.
    std::make_unique<TKZCriticalSection>("Held")->Acquire(); // freed while held: tolerated silently
    EXPECT_TRUE(TWarningCapture::Messages().isEmpty());
    SetDebuggerAttachedOverride(true);
    std::make_unique<TKZCriticalSection>("Held")->Acquire();
    // nullopt returns the debugger check to its default.
    SetDebuggerAttachedOverride(std::nullopt);
    EXPECT_EQ(TWarningCapture::Messages(),
              QStringList(QStringLiteral(
                  "SoftException: FRecursionCount>0 in TKZCriticalSectionSmall.Destroy for Held")));
    EXPECT_EQ(LiveLockCount(), live + 2);
}

TEST(KZCriticalSection, ThreadSafeFreeRoutinesClearTheVariablesAndNeverRaise)
{
    TCheckpointCapture cps;
    std::unique_ptr<TKZCriticalSection> cs;
    ThreadSafeFreeCS(cs);
    // Freeing an empty variable leaves no checkpoint at all.
    EXPECT_TRUE(cps.Lines().isEmpty());

    cs = std::make_unique<TKZCriticalSection>("Var");
    ThreadSafeFreeCS(cs);
    EXPECT_FALSE(cs);
    // A normal free logs TSF and then TSX, and clears the variable.
    EXPECT_EQ(cps.Lines(), (QList<QByteArray>{"TSF:Var", "TSX:Var"}));

    auto broken = std::make_unique<TTestLock>("Broken");
    TTestLock* brokenLock = broken.get();
    cs = std::move(broken);
    brokenLock->ForgeStamp(TTestLock::Foreign);
    ThreadSafeFreeCS(cs); // Acquire raises: swallowed, and the lock stays where it was
    EXPECT_EQ(cs.get(), brokenLock);
    EXPECT_EQ(cps.Count("TSEXC:Broken"), 1);
    // Reviving the lock lets the later calls free it.
    brokenLock->Revive();

    auto obj = std::make_unique<int>(7);
    int* alias = obj.get();
    // Frees the object and the lock and clears both variables and the alias.
    ThreadSafeFreeObjectAndCSAlias(obj, cs, alias);
    EXPECT_FALSE(obj);
    EXPECT_FALSE(cs);
    EXPECT_EQ(alias, nullptr);

    obj = std::make_unique<int>(8);
    // Without a lock, the object is neither freed nor cleared.
    ThreadSafeFreeObjectAndCS(obj, cs); // no lock: the object stays with its owner
    ASSERT_TRUE(obj);
    cs = std::make_unique<TKZCriticalSection>("Pair");
    ThreadSafeFreeObjectAndCS(obj, cs);
    EXPECT_FALSE(obj);
    EXPECT_FALSE(cs);
    EXPECT_EQ(cps.Count("ThrSfFrOCSX"), 2);
}

TEST(KZCriticalSection, MemoryUsedAndTheAllocationLock)
{
    EXPECT_EQ(TKZCriticalSection("Name").MemoryUsed(),
              static_cast<std::int64_t>(sizeof(TKZCriticalSection)) + 4 + 13);
    EXPECT_EQ(TKZCriticalSection("").MemoryUsed(), static_cast<std::int64_t>(sizeof(TKZCriticalSection)));
    ASSERT_TRUE(GCSAllocationCS);
    EXPECT_EQ(GCSAllocationCS->Name(), QByteArray("GCSAllocationCS"));
    TKZCriticalSection* before = GCSAllocationCS.get();
    // When the allocation lock already exists, EnsureAllocationLock keeps the same one.
    EnsureAllocationLock();
    EXPECT_EQ(GCSAllocationCS.get(), before);
}
