#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

// Every time source of the system goes through one replaceable clock, so that tests of
// time-outs, caches and hang reports advance time instead of waiting for it.
class TKZClock
{
public:
    virtual ~TKZClock() = default;

    // Milliseconds since an arbitrary fixed point (the machine's start), never going back.
    virtual std::uint64_t TickCount64() const;
    // Milliseconds since 1970-01-01 00:00:00 UTC.
    virtual std::int64_t UtcMsSinceEpoch() const;
    // The high-resolution counter and its counts per second.
    virtual std::int64_t PerformanceCounter() const;
    virtual std::int64_t PerformanceFrequency() const;
    // Blocks the calling thread; a test clock advances its time instead.
    virtual void Sleep(std::uint32_t milliseconds) const;
    // Waits on cv (its lock held) until ready() or the time has passed; true when ready. A test
    // clock looks once and advances its time instead of waiting.
    virtual bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                         std::uint32_t milliseconds, const std::function<bool()>& ready) const;

    // The clock in use. Only start-up code and tests replace it (nullptr brings back the system clock).
    static const TKZClock& Instance();
    static void SetInstance(const TKZClock* clock);
};
