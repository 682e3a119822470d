#include "foundation/ui/KZClockTimer.h"

#include "foundation/core/KZClock.h"
#include "foundation/ui/KZForm.h"

#include <typeinfo>

namespace {

constexpr int TestClockPollMs = 10;
constexpr int SecondMs = 1000;

// A test clock moves only when told to, so the timer looks at it often; the system clock moves with
// real time, so the timer sleeps until the tick is due.
bool SystemClockInUse()
{
    return typeid(TKZClock::Instance()) == typeid(TKZClock);
}

} // namespace

TKZClockTimer::TKZClockTimer(QObject* parent) : QObject(parent), FWake(this)
{
    FWake.setObjectName(QStringLiteral("ClockTimerWake"));
    FWake.setSingleShot(true);
    FWake.setTimerType(Qt::PreciseTimer);
    connect(&FWake, &QTimer::timeout, this, &TKZClockTimer::Poll);
}

void TKZClockTimer::Start(std::int32_t intervalMs)
{
    FInterval = intervalMs;
    FDue = TKZClock::Instance().TickCount64() + static_cast<std::uint64_t>(std::max(intervalMs, 0));
    FActive = true;
    Arm();
}

void TKZClockTimer::Stop()
{
    FActive = false;
    FWake.stop();
}

void TKZClockTimer::Arm()
{
    if (!SystemClockInUse()) {
        FWake.start(TestClockPollMs);
        return;
    }
    const std::uint64_t now = TKZClock::Instance().TickCount64();
    FWake.start(FDue > now ? static_cast<int>(std::min<std::uint64_t>(FDue - now, INT32_MAX)) : 0);
}

void TKZClockTimer::Poll()
{
    if (!FActive)
        return;
    if (TKZClock::Instance().TickCount64() < FDue) {
        Arm();
        return;
    }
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
