/*
 * Checks KZGlobal's clock helpers against a TFakeClock. It covers elapsed-time capping, the 64-bit
 * tick count built from a wrapping 32-bit count when GetTickCount64Proc is null, the cached UTC
 * offset with its hook, override and busy wait, and the local-time texts. The offset code reads
 * the zone through the global TimeZoneInformationReader. SetUp points that reader at FakeZone, so
 * each test chooses the answer through ZoneId and Zone and counts reads in ZoneReads. The cache
 * stamp, override, hook, tick procedure and default locale are process-wide, so SetUp resets them
 * and TearDown puts the real ones back.
 */
#include "foundation/core/KZGlobal.h"
#include "tests/support/FakeClock.h"

#include <QFileInfo>
#include <QLocale>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace {

// Milliseconds in a day, 24 * 3600 * 1000; the longest gap MillisecondsSince reports as it is.
constexpr std::uint64_t Day = 86'400'000;
// One hour as a fraction of a day, the unit of TDateTime values and of UTCOffset.
constexpr double Hour = 1.0 / 24;

// What the fake time zone answers, and how often it was asked.
std::uint32_t ZoneId = TIME_ZONE_ID_DAYLIGHT;
// Bias -60 plus DaylightBias -60 minutes under a daylight id is 120 minutes ahead of UTC, the
// default 2 * Hour the tests expect.
TTimeZoneInformation Zone{-60, 0, -60};
int ZoneReads = 0;

std::uint32_t FakeZone(std::int64_t, TTimeZoneInformation& info)
{
    ++ZoneReads;
    info = Zone;
    return ZoneId;
}

class ClockTest : public testing::Test
{
protected:
    // 2023-11-14 22:13:20 UTC
    TFakeClock Clock{10'000'000, 1'700'000'000'000};

    // Each test starts with no cached offset (stamp 0) and no override (-1), so its first
    // UTCOffset call reads FakeZone afresh.
    void SetUp() override
    {
        ZoneId = TIME_ZONE_ID_DAYLIGHT;
        Zone = {-60, 0, -60};
        ZoneReads = 0;
        TimeZoneInformationReader = &FakeZone;
        UTCOffsetCacheStamp = 0;
        UTCOffsetOverride = -1;
        UTCOffsetHook = nullptr;
        QLocale::setDefault(QLocale::c());
    }
    void TearDown() override
    {
        TimeZoneInformationReader = &SystemTimeZoneInformation;
        UTCOffsetCacheStamp = 0;
        UTCOffsetOverride = -1;
        UTCOffsetHook = nullptr;
        GetTickCount64Proc = SavedTickProc;
        QLocale::setDefault(QLocale::system());
    }

    TGetTickCount64Proc SavedTickProc = GetTickCount64Proc.load();
};

} // namespace

// Trace with now at 432'000'000: 1500 back gives 1500 and exactly Day back gives Day. One more
// millisecond, or any start further back, is capped at 1000, and a start not before now gives 0.
TEST_F(ClockTest, MillisecondsSinceCapsWhatCannotBeAnElapsedTime)
{
    const std::uint64_t now = 5 * Day;
    Clock.SetTick(now);
    struct
    {
        std::uint64_t Start, Expected;
    } const cases[] = {
        {now + 1, 0},
        {now, 0},
        {now - 1500, 1500},
        {now - Day, Day},
        {now - Day - 1, 1000},
        {now - 25 * 3'600'000, 1000},
        {0x0000'0000'1234'5678, 1000}, // a 32-bit stamp on a machine up for more than 2^32 ms
    };
    for (const auto& c : cases)
        EXPECT_EQ(MillisecondsSince(c.Start), c.Expected) << c.Start;
}

TEST_F(ClockTest, TickFallbackCountsTheWrapsOfTheThirtyTwoBitCount)
{
    GetTickCount64Proc = nullptr;
    Clock.SetTick((std::uint64_t{1} << 32) - 5);
    // Five ms short of 2^32, so advancing 10 crosses the wrap of the 32-bit count; the result must
    // still grow by exactly 10.
    const auto before = GetTickCount64Ex();
    Clock.Advance(10);
    EXPECT_EQ(GetTickCount64Ex(), before + 10);
    // Read at least once per wrap, as every caller of a tick count does, it keeps counting.
    for (int i = 0; i < 2; ++i) {
        Clock.Advance(std::uint64_t{1} << 31);
        GetTickCount64Ex();
    }
    EXPECT_EQ(GetTickCount64Ex(), before + 10 + (std::uint64_t{1} << 32));
}

namespace {

thread_local bool SlowThread = false;

// Hands one thread its first reading and holds that thread until told to go on, so that another
// thread's newer reading overtakes it; later readings are the clock's own.
class TOvertakenClock : public TFakeClock
{
public:
    using TFakeClock::TFakeClock;
    // FHeld.exchange sends only the slow thread's first call down the held path; every other call,
    // on any thread, reads the base clock.
    std::uint64_t TickCount64() const override
    {
        if (!SlowThread || FHeld.exchange(true))
            return TFakeClock::TickCount64();
        const std::uint64_t reading = SlowReading;
        // Signals that the old reading is taken, then blocks until GoOn is set, so the main
        // thread's read past the wrap finishes first.
        Taken.set_value();
        GoOn.get_future().wait();
        return reading;
    }

    std::uint64_t SlowReading = 0;
    mutable std::promise<void> Taken;
    mutable std::promise<void> GoOn;

private:
    mutable std::atomic<bool> FHeld{false};
};

} // namespace

TEST_F(ClockTest, TickFallbackTakesNoOvertakenReadingForAWrap)
{
    TOvertakenClock clock;
    GetTickCount64Proc = nullptr;
    clock.SetTick((std::uint64_t{1} << 32) - 10);
    const auto before = GetTickCount64Ex();

    std::uint64_t slowResult = 0;
    clock.SlowReading = (std::uint64_t{1} << 32) - 5;
    std::thread slow([&] {
        SlowThread = true;
        slowResult = GetTickCount64Ex();
    });
    clock.Taken.get_future().wait();
    clock.SetTick((std::uint64_t{1} << 32) + 5); // the count wraps meanwhile
    EXPECT_EQ(GetTickCount64Ex(), before + 15);
    clock.GoOn.set_value();
    slow.join();

    EXPECT_LE(slowResult, before + 15) << "an old reading is never 49 days ahead";
    EXPECT_GE(slowResult, before + 5);
    clock.SetTick((std::uint64_t{1} << 32) + 6);
    EXPECT_EQ(GetTickCount64Ex(), before + 16) << "one wrap, counted once";
}

// The offset is minus the summed bias: Bias plus DaylightBias under a daylight id, plus
// StandardBias under a standard id, and Bias alone when unknown. So -60 - 60 gives 2 h, 300 gives
// -5 h and -330 gives 5.5 h. A sum of a full day (1440 or -1440 minutes) gives 0, as do the
// invalid id and the unrecognised id 7.
TEST_F(ClockTest, OffsetFollowsTheZoneBias)
{
    struct
    {
        std::uint32_t Id;
        TTimeZoneInformation Info;
        double ExpectedHours;
    } const cases[] = {
        {TIME_ZONE_ID_DAYLIGHT, {-60, 0, -60}, 2},
        {TIME_ZONE_ID_STANDARD, {300, 0, -60}, -5},
        {TIME_ZONE_ID_UNKNOWN, {-330, 0, -60}, 5.5},
        {TIME_ZONE_ID_STANDARD, {1440, 0, 0}, 0},
        {TIME_ZONE_ID_DAYLIGHT, {-1380, 0, -60}, 0},
        {TIME_ZONE_ID_INVALID, {-60, 0, 0}, 0},
        {7, {-60, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        UTCOffsetCacheStamp = 0;
        ZoneId = c.Id;
        Zone = c.Info;
        EXPECT_NEAR(UTCOffset(), c.ExpectedHours * Hour, 1e-9) << c.Info.Bias;
    }
}

TEST_F(ClockTest, FailedZoneReadLeavesTheCacheAlone)
{
    ZoneId = TIME_ZONE_ID_INVALID;
    EXPECT_EQ(UTCOffset(), 0);
    EXPECT_EQ(UTCOffsetCacheStamp.load(), 0u);
    ZoneId = TIME_ZONE_ID_DAYLIGHT;
    EXPECT_NEAR(UTCOffset(), 2 * Hour, 1e-9);
}

// Entries live 600'000 ms: at 599'999 ms the old offset is still served, and at 600'000 the zone
// is read again, with only Bias -60 left.
TEST_F(ClockTest, OffsetIsCachedForTenMinutesAndRefreshedEvenAfterADay)
{
    EXPECT_NEAR(UTCOffset(), 2 * Hour, 1e-9);
    EXPECT_EQ(ZoneReads, 1);
    Zone.DaylightBias = 0; // the zone changes; the cache hides it for ten minutes
    Clock.Advance(599'999);
    EXPECT_NEAR(UTCOffset(), 2 * Hour, 1e-9);
    Clock.Advance(1);
    EXPECT_NEAR(UTCOffset(), 1 * Hour, 1e-9);
    EXPECT_EQ(ZoneReads, 2);

    // A cache stamped more than a day ago is stale, not "1000 ms old".
    Zone.DaylightBias = -60;
    Clock.Advance(25 * 3'600'000);
    EXPECT_NEAR(UTCOffset(), 2 * Hour, 1e-9);
}

// A hook that sets UTCOffsetOverride and UTCOffsetCache replaces the zone read, so ZoneReads stays
// 0 and the stamp is set. The second call then comes from the cache without calling the hook
// again.
TEST_F(ClockTest, HookAndOverrideDecideTheOffset)
{
    static int hookCalls;
    hookCalls = 0;
    UTCOffsetHook = [] {
        ++hookCalls;
        UTCOffsetOverride = 3 * Hour;
        UTCOffsetCache = 3 * Hour;
    };
    EXPECT_NEAR(UTCOffset(), 3 * Hour, 1e-9);
    EXPECT_EQ(ZoneReads, 0);
    EXPECT_NE(UTCOffsetCacheStamp.load(), 0u);
    EXPECT_NEAR(UTCOffset(), 3 * Hour, 1e-9); // from the cache
    EXPECT_EQ(hookCalls, 1);
}

// The inner call, made while the outer one is still computing, waits and then returns the 4 h
// already in UTCOffsetCache. The fake clock shows that wait as exactly 20 ms, while the outer call
// still reads the zone.
TEST_F(ClockTest, SecondComputerWaitsAboutTwentyMillisecondsThenTakesTheCache)
{
    static std::uint64_t waited;
    static TDateTime seenByOther;
    UTCOffsetCache = 4 * Hour;
    // While this thread computes, a second request (here: from inside the hook) finds it busy.
    UTCOffsetHook = [] {
        const auto before = GetTickCount64Ex();
        seenByOther = UTCOffset();
        waited = GetTickCount64Ex() - before;
    };
    EXPECT_NEAR(UTCOffset(), 2 * Hour, 1e-9);
    EXPECT_NEAR(seenByOther, 4 * Hour, 1e-9);
    EXPECT_EQ(waited, 20u);
}

TEST_F(ClockTest, BusyCounterIsReleasedWhenTheHookRaises)
{
    // If the throw left the count of computing calls raised, the next call would wait as the inner
    // call above did. The unchanged tick count shows that it does not.
    UTCOffsetHook = [] { throw std::runtime_error("settings unreadable"); };
    EXPECT_THROW(UTCOffset(), std::runtime_error);
    UTCOffsetHook = nullptr;
    const auto before = GetTickCount64Ex();
    EXPECT_NEAR(UTCOffset(), 2 * Hour, 1e-9);
    EXPECT_EQ(GetTickCount64Ex(), before); // computed at once, no wait for a phantom computer
}

// 1'700'002'800'000 is 23:00:00 UTC. The first advance lands 0.5 s into the hour, and
// NowLocalHourly reads the zone despite the ten-minute cache. The second lands 1.1 s in, where
// NowLocal keeps the cached hour, so there are two reads in all.
TEST_F(ClockTest, NowLocalHourlyRecomputesOnlyInTheFirstSecondOfAnHour)
{
    Clock.SetUtcMs(1'700'002'800'000 - 1000); // 22:59:59 UTC
    EXPECT_NEAR(NowLocalHourly() - NowUTC(), 2 * Hour, 1e-6);
    Zone.DaylightBias = 0;
    Clock.Advance(1500); // 23:00:00.500
    EXPECT_NEAR(NowLocalHourly() - NowUTC(), 1 * Hour, 1e-6);
    Zone.DaylightBias = -60;
    Clock.Advance(600); // 23:00:01.100
    EXPECT_NEAR(NowLocal() - NowUTC(), 1 * Hour, 1e-6);
    EXPECT_EQ(ZoneReads, 2);
}

TEST_F(ClockTest, TextsShowLocalTimeAndThreeDigitMilliseconds)
{
    Clock.SetUtcMs(1'700'000'000'007); // 2023-11-14 22:13:20.007 UTC
    EXPECT_EQ(NowTimeStrMs(), QStringLiteral("00:13:20.007"));
    EXPECT_EQ(NowTimeStr(), QStringLiteral("00:13:20"));
    Clock.Advance(38);
    EXPECT_EQ(NowStrMs(), QStringLiteral("15 Nov 2023 00:13:20.045"));
    EXPECT_EQ(NowStr(), QStringLiteral("15 Nov 2023 00:13:20"));
    EXPECT_NEAR(NowUTC(), 45244.0 + (22 * 3600 + 13 * 60 + 20.045) / 86400, 1e-9);
}

TEST_F(ClockTest, PerformanceCounterReadings)
{
    const auto start = GetPerformanceCounter();
    Clock.Advance(1500);
    EXPECT_EQ(MicrosecondsSince(start), 1'500'000);
    EXPECT_DOUBLE_EQ(SecondsSince(start), 1.5);
    EXPECT_EQ(PerformanceCounterMs(), static_cast<std::int64_t>(Clock.TickCount64()));
    EXPECT_THROW(MicrosecondsSince(start - 20'000'000'000'000), EIntOverflow);
}

TEST(KZGlobalProcess, MainThreadAndProgramPath)
{
    EXPECT_EQ(MainThreadID, static_cast<std::uint32_t>(gettid()));
    EXPECT_TRUE(QFileInfo(ProgramPath()).isAbsolute());
    EXPECT_EQ(QFileInfo(ProgramPath()).fileName(), QStringLiteral("foundation_core_tests"));
}

TEST(KZGlobalProcess, SystemZoneSplitsStandardBiasAndSummerTime)
{
    const QByteArray savedTz = qgetenv("TZ");
    // POSIX TZ rule: one hour ahead of UTC, with summer time from the last Sunday of March to the
    // last Sunday of October at 03:00.
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    TTimeZoneInformation info;
    EXPECT_EQ(SystemTimeZoneInformation(1'689'422'400'000, info), TIME_ZONE_ID_DAYLIGHT); // July
    EXPECT_EQ(info.Bias + info.DaylightBias, -120);
    EXPECT_EQ(SystemTimeZoneInformation(1'700'000'000'000, info), TIME_ZONE_ID_STANDARD); // November
    EXPECT_EQ(info.Bias + info.StandardBias, -60);
    // Restores TZ and re-reads it with tzset so later tests in the process see the original zone.
    if (savedTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", savedTz);
    tzset();
}
