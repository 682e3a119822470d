/*
 * Replaces the process clock with one the test drives. The constructor installs it through
 * SetInstance and the destructor clears it. Tick and UTC time move together through Advance. Sleep
 * and WaitFor advance the clock instead of blocking, so code that waits minutes returns at once.
 */
#pragma once

#include "foundation/core/KZClock.h"

#include <atomic>

// A clock that moves only when told to, or when somebody sleeps on it. Installs itself for
// the lifetime of the object, so a test's time is its own.
class TFakeClock : public TKZClock
{
public:
    explicit TFakeClock(std::uint64_t startTick = 1'000'000, std::int64_t startUtcMs = 1'700'000'000'000)
        : FTick(startTick), FUtcMs(startUtcMs)
    {
        SetInstance(this);
    }
    ~TFakeClock() override { SetInstance(nullptr); }
    TFakeClock(const TFakeClock&) = delete;
    TFakeClock& operator=(const TFakeClock&) = delete;

    // Const so that the const overrides Sleep and WaitFor can call it. The two atomics move one
    // after the other, so another thread may see one moved and not yet the other.
    void Advance(std::uint64_t milliseconds) const
    {
        FTick += milliseconds;
        FUtcMs += static_cast<std::int64_t>(milliseconds);
    }
    // These set only one of the two times; the other stays where it was.
    void SetTick(std::uint64_t tick) { FTick = tick; }
    void SetUtcMs(std::int64_t utcMs) { FUtcMs = utcMs; }

    std::uint64_t TickCount64() const override { return FTick; }
    std::int64_t UtcMsSinceEpoch() const override { return FUtcMs; }
    // Nanoseconds: the tick is in milliseconds and the frequency is 1e9 per second. For example,
    // tick 1,000,000 gives 1e12 / 1e9 = 1000 seconds, the same as the tick.
    std::int64_t PerformanceCounter() const override { return static_cast<std::int64_t>(FTick) * 1'000'000; }
    std::int64_t PerformanceFrequency() const override { return 1'000'000'000; }
    void Sleep(std::uint32_t milliseconds) const override { Advance(milliseconds); }
    bool WaitFor(std::condition_variable&, std::unique_lock<std::mutex>&, std::uint32_t milliseconds,
                 const std::function<bool()>& ready) const override
    {
        // The condition variable and the lock go unused. The clock jumps the whole time-out, and
        // ready is asked once more, so only a state that another party already set by then counts.
        if (ready())
            return true;
        Advance(milliseconds);
        return ready();
    }

private:
    mutable std::atomic<std::uint64_t> FTick;
    mutable std::atomic<std::int64_t> FUtcMs;
};
