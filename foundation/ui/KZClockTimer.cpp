#include "foundation/ui/KZClockTimer.h"

#include "foundation/core/KZClock.h"
#include "foundation/ui/KZForm.h"

namespace {

constexpr int PollMs = 10;
constexpr int SecondMs = 1000;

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

bool CountDownTick(TKZClockTimer& timer, TKZForm& form, std::int32_t& countDown)
{
    timer.Stop();
    if (timer.Interval() < SecondMs)
        form.KZSetFocus();
    if (countDown <= 0)
        return false;
    --countDown;
    if (countDown == 0)
        return true;
    timer.Start(SecondMs);
    return false;
}
