#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>

class TKZForm;

// A single-shot timer of the dialogs whose time is read from TKZClock, so that a test moves a
// count-down on by advancing its clock instead of waiting. While it runs on the system clock it
// wakes when the tick is due; on a test clock it looks every few milliseconds. Stopped, it never
// wakes. OnTimer runs on the thread that owns it.
class TKZClockTimer : public QObject
{
public:
    explicit TKZClockTimer(QObject* parent);

    std::function<void()> OnTimer;

    // Starts (or restarts) with the interval in milliseconds.
    void Start(std::int32_t intervalMs);
    void Stop();
    bool Active() const { return FActive; }
    std::int32_t Interval() const { return FInterval; }

private:
    void Arm();
    void Poll();

    QTimer FWake;
    bool FActive = false;
    std::int32_t FInterval = 0;
    std::uint64_t FDue = 0;
};

// One tick of a dialog's count-down: the timer stops; its first, short tick focuses the form; then
// each tick takes a second off. True when the count-down has just run out (the dialog answers);
// while seconds are left the timer is started again for the next one.
bool CountDownTick(TKZClockTimer& timer, TKZForm& form, std::int32_t& countDown);
