/*
 * Backs the replaceable clock with POSIX clocks. ReadClock turns one clock_gettime reading into
 * whole units, and each virtual method picks a clock and a unit. Instance and SetInstance swap the
 * active clock through one atomic pointer, which starts at a static system clock.
 */
#include "foundation/core/KZClock.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <time.h>

namespace {

const TKZClock SystemClock;
std::atomic<const TKZClock*> CurrentClock{&SystemClock};

// Seconds times unitsPerSecond, plus the nanoseconds cut down to that unit, so unitsPerSecond must
// divide 10^9. For 1000, a reading of 2 s and 500,700,000 ns gives 2000 + 500 = 2500.
std::int64_t ReadClock(clockid_t id, std::int64_t unitsPerSecond)
{
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * unitsPerSecond +
           static_cast<std::int64_t>(ts.tv_nsec) / (1'000'000'000 / unitsPerSecond);
}

} // namespace

std::uint64_t TKZClock::TickCount64() const
{
    // CLOCK_BOOTTIME keeps counting while the machine sleeps, as the Windows tick count does.
    return static_cast<std::uint64_t>(ReadClock(CLOCK_BOOTTIME, 1000));
}

std::int64_t TKZClock::UtcMsSinceEpoch() const
{
    return ReadClock(CLOCK_REALTIME, 1000);
}

std::int64_t TKZClock::PerformanceCounter() const
{
    return ReadClock(CLOCK_MONOTONIC, 1'000'000'000);
}

std::int64_t TKZClock::PerformanceFrequency() const
{
    return 1'000'000'000;
}

void TKZClock::Sleep(std::uint32_t milliseconds) const
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool TKZClock::WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                       std::uint32_t milliseconds, const std::function<bool()>& ready) const
{
    return cv.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
}

const TKZClock& TKZClock::Instance()
{
    return *CurrentClock.load(std::memory_order_acquire);
}

void TKZClock::SetInstance(const TKZClock* clock)
{
    // A null pointer restores the static system clock, so Instance never dereferences null.
    CurrentClock.store(clock ? clock : &SystemClock, std::memory_order_release);
}
