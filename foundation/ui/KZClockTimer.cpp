#include "foundation/ui/KZClockTimer.h"

#include "foundation/core/KZClock.h"

namespace {

constexpr int PollMs = 10;

} // namespace

TKZClockTimer::TKZClockTimer(QObject* parent) : QObject(parent)
{
    FPoll.setInterval(PollMs);
    connect(&FPoll, &QTimer::timeout, this, &TKZClockTimer::Poll);
}

void TKZClockTimer::Start(std::int32_t intervalMs)
{
    FInterval = intervalMs;
    FDue = TKZClock::Instance().TickCount64() + static_cast<std::uint64_t>(std::max(intervalMs, 0));
    FActive = true;
    FPoll.start();
}

void TKZClockTimer::Stop()
{
    FActive = false;
    FPoll.stop();
}

void TKZClockTimer::Poll()
{
    if (!FActive || TKZClock::Instance().TickCount64() < FDue)
        return;
    // Single shot: the handler restarts the timer when it wants another tick.
    Stop();
    if (OnTimer)
        OnTimer();
}
