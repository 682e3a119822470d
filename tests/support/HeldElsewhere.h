#pragma once

#include "foundation/core/KZGlobal.h"

#include <QString>
#include <functional>
#include <future>
#include <thread>

// Holds something (a lock) on a thread of its own until told to let go, so a test can show
// what another thread meets meanwhile.
class THeldElsewhere
{
public:
    THeldElsewhere(std::function<void()> enter, std::function<void()> leave)
    {
        FThread = std::thread([this, enter = std::move(enter), leave = std::move(leave)] {
            enter();
            FHeld.set_value();
            FLetGo.get_future().wait();
            leave();
        });
        FHeld.get_future().wait();
    }
    ~THeldElsewhere() { LetGo(); }
    THeldElsewhere(const THeldElsewhere&) = delete;
    THeldElsewhere& operator=(const THeldElsewhere&) = delete;

    void LetGo()
    {
        if (FThread.joinable()) {
            FLetGo.set_value();
            FThread.join();
        }
    }

private:
    std::promise<void> FHeld;
    std::promise<void> FLetGo;
    std::thread FThread;
};

// The message of the SoftException the action raises, or a marker when it raises none.
inline QString SoftExceptionText(const std::function<void()>& action)
{
    try {
        action();
    } catch (const SoftException& e) {
        return e.Message();
    }
    return QStringLiteral("<nothing raised>");
}
