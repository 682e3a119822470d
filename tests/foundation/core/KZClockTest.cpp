/*
 * Checks that a TFakeClock becomes the clock instance while it lives and lets Sleep advance its
 * ticks without waiting: 5,000 + 60,000 = 65,000.
 */
#include "tests/support/FakeClock.h"

#include <gtest/gtest.h>

TEST(KZClock, FakeClockReplacesTheSystemClockForItsLifetime)
{
    const auto* system = &TKZClock::Instance();
    {
        TFakeClock fake(5000);
        EXPECT_EQ(&TKZClock::Instance(), &fake);
        TKZClock::Instance().Sleep(60'000);
        EXPECT_EQ(TKZClock::Instance().TickCount64(), 65'000u);
    }
    EXPECT_EQ(&TKZClock::Instance(), system);
    const auto before = TKZClock::Instance().TickCount64();
    EXPECT_GE(TKZClock::Instance().TickCount64(), before);
}
