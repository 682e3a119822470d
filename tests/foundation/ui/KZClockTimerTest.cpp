/*
 * Tests TKZClockTimer through the single QTimer it owns as its wake-up. On the system clock the
 * wake sleeps for about the whole interval, fires OnTimer once per Start and stays idle after Stop
 * or after its tick. On a TFakeClock the tick follows the advanced time instead.
 */
#include "foundation/ui/KZClockTimer.h"

#include "tests/support/DialogAnswers.h"
#include "tests/support/FakeClock.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

namespace {

// Returns null if the timer has no direct QTimer child, which the tests assert against before they
// use it.
QTimer* WakeOf(const TKZClockTimer& timer)
{
    return timer.findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
}

} // namespace

TEST(KZClockTimer, OnTheSystemClockItWakesOnceWhenTheTickIsDueAndNeverWhenStopped)
{
    QObject owner;
    TKZClockTimer timer(&owner);
    int ticks = 0;
    timer.OnTimer = [&] { ++ticks; };
    QTimer* wake = WakeOf(timer);
    ASSERT_NE(wake, nullptr);
    EXPECT_FALSE(wake->isActive()) << "a timer never started sleeps";

    timer.Start(250);
    EXPECT_TRUE(wake->isActive());
    // For a 250 ms tick the wake is set to at least 240 ms, close to the whole interval.
    EXPECT_GE(wake->interval(), 240) << "it sleeps until the tick instead of looking every few ms";
    timer.Stop();
    EXPECT_FALSE(wake->isActive());

    int wakeUps = 0;
    QObject::connect(wake, &QTimer::timeout, &owner, [&] { ++wakeUps; });
    timer.Start(40);
    ASSERT_TRUE(PumpUntil([&] { return ticks == 1; }));
    // A 40 ms tick may wake the timer at most twice, one early wake plus the one that fires.
    EXPECT_LE(wakeUps, 2);
    EXPECT_FALSE(timer.Active());
    EXPECT_FALSE(wake->isActive()) << "after its tick it sleeps until started again";
}

TEST(KZClockTimer, OnATestClockItTicksWhenTheClockIsAdvancedAndThenSleeps)
{
    const TFakeClock clock;
    QObject owner;
    TKZClockTimer timer(&owner);
    int ticks = 0;
    timer.OnTimer = [&] { ++ticks; };
    timer.Start(1000);
    clock.Advance(999);
    // Runs events for 30 ms, so a due tick would have been delivered. One millisecond short of
    // 1000, none may come.
    QTest::qWait(30);
    EXPECT_EQ(ticks, 0);
    clock.Advance(1);
    ASSERT_TRUE(PumpUntil([&] { return ticks == 1; }));
    ASSERT_NE(WakeOf(timer), nullptr);
    EXPECT_FALSE(WakeOf(timer)->isActive());
}
