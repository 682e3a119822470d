#pragma once

#include "tests/support/FakeClock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

// Time passes only on the test's fake clock, a step every two milliseconds, while the library waits for a
// silent server.
class TTicker
{
public:
    explicit TTicker(const TFakeClock& clock, std::uint64_t step = 200)
        : FThread([this, &clock, step] {
              while (!FStop) {
                  clock.Advance(step);
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          })
    {}
    ~TTicker()
    {
        FStop = true;
        FThread.join();
    }
    TTicker(const TTicker&) = delete;
    TTicker& operator=(const TTicker&) = delete;

private:
    std::atomic<bool> FStop{false};
    std::thread FThread;
};
