// A thread that ends only after the program's static objects are gone, as a detached thread still
// waiting at the program's end may. It reaches what such a thread reaches: the registry of
// threads and the wake-up event. The sanitizer ends the program with an error when any is gone.
#include "foundation/core/Basics.h"
#include "foundation/core/KZThreads.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

class TLateEnd
{
public:
    TLateEnd() = default;
    TLateEnd(const TLateEnd&) = delete;
    TLateEnd& operator=(const TLateEnd&) = delete;
    ~TLateEnd()
    {
        {
            const std::lock_guard<std::mutex> lock(FMutex);
            FReleased = true;
        }
        FChanged.notify_all();
        if (FWorker.joinable())
            FWorker.join();
    }
    void Start()
    {
        FWorker = std::thread([this] {
            CurrentThreadId();
            std::unique_lock<std::mutex> lock(FMutex);
            FChanged.wait(lock, [this] { return FReleased; });
            SyncEvent().Set();
        });
    }

private:
    std::mutex FMutex;
    std::condition_variable FChanged;
    bool FReleased = false;
    std::thread FWorker;
};

// Made before every other static object of the program, so it goes after all of them.
TLateEnd LateEnd __attribute__((init_priority(101)));

} // namespace

int main()
{
    LateEnd.Start();
    return 0;
}
