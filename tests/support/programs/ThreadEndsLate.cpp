// Threads that end only after the program's static objects are gone, as a detached thread still
// waiting at the program's end may. They reach what such a thread reaches: the registry of threads,
// the wake-up event, the queue of calls and the lock that guards the creation of locks (also through
// pointers read while the program ran), a lock the main thread holds to the very end, and a thread
// object that frees itself. The sanitizer ends
// the program with an error when any of it is gone; a wrong answer is written to stderr and ends
// it with an error too.
#include "foundation/core/Basics.h"
#include "foundation/core/KZThreads.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<int> Faults{0};

void Fault(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    ++Faults;
}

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
        // The thread object frees itself before its thread ends.
        const std::string task = "/proc/self/task/" + std::to_string(FSelfFreeingId.load());
        while (FSelfFreeingId.load() != 0 && access(task.c_str(), F_OK) == 0)
            std::this_thread::yield();
        if (Faults.load() > 0)
            _exit(1);
    }
    void Start(TKZCriticalSection& heldByMain);
    void WaitUntilReleased()
    {
        std::unique_lock<std::mutex> lock(FMutex);
        FChanged.wait(lock, [this] { return FReleased; });
    }
    bool Released()
    {
        const std::lock_guard<std::mutex> lock(FMutex);
        return FReleased;
    }
    void SetSelfFreeingId(std::uint32_t id) { FSelfFreeingId = id; }

private:
    std::mutex FMutex;
    std::condition_variable FChanged;
    bool FReleased = false;
    std::thread FWorker;
    std::atomic<std::uint32_t> FSelfFreeingId{0};
};

// Made before every other static object of the program, so they go after all of them.
TKZCriticalSection HeldByMain __attribute__((init_priority(101))){QByteArrayLiteral("HeldByMain")};
TLateEnd LateEnd __attribute__((init_priority(101)));

void TLateEnd::Start(TKZCriticalSection& heldByMain)
{
    FWorker = std::thread([this, &heldByMain] {
        CurrentThreadId();
        TThreadsafeInt64List* const queue = KZSyncList();
        TKZCriticalSection* const allocationLock = GCSAllocationCS.get();
        WaitUntilReleased();
        SyncEvent().Set();
        // The main thread runs the static destructors: it has not ended.
        if (!TKZCriticalSection::ThreadIdValid(MainThreadID))
            Fault("the main thread counts as ended");
        if (heldByMain.TryEnter())
            Fault("a lock the main thread holds was entered");
        // Read while the program ran, as by a thread that was creating a lock at the end.
        allocationLock->Acquire();
        allocationLock->Release();
        queue->EnterCriticalSection();
        if (queue->Count() != 0)
            Fault("calls are left in the queue after its end");
        queue->LeaveCriticalSection();
        TKZThread::Queue(nullptr, TThreadMethod([] { Fault("a call ran after the queue's end"); }));
        TKZThread::Synchronize(nullptr, TThreadMethod([] { Fault("a call ran after the queue's end"); }));
    });
}

// Queues calls while the program ends: before, while and after the queue ends.
class TSelfFreeingThread : public TKZThread
{
public:
    explicit TSelfFreeingThread(std::atomic<bool>& queued)
        : TKZThread(false, QStringLiteral("late")), FQueued(queued)
    {
        SetFreeOnTerminate(true);
    }

protected:
    void Execute() override
    {
        Queue(TThreadMethod([] { Fault("a call ran after main"); }));
        FQueued = true;
        while (!LateEnd.Released())
            Queue(TThreadMethod([] { Fault("a call ran after main"); }));
    }

private:
    std::atomic<bool>& FQueued;
};

} // namespace

int main()
{
    HeldByMain.Acquire();
    LateEnd.Start(HeldByMain);
    std::atomic<bool> queued{false};
    TSelfFreeingThread* const thread = TKZThread::Start<TSelfFreeingThread>(queued).release();
    LateEnd.SetSelfFreeingId(thread->ThreadID());
    while (!queued.load())
        std::this_thread::yield();
    return 0;
}
