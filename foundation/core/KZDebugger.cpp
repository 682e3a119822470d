/*
 * Answers whether a tracer is attached by reading /proc/self/status on each call, unless a test
 * has pinned the answer in the atomic override.
 */
#include "foundation/core/KZDebugger.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// -1: ask the system; 0 or 1: the answer a test pinned.
std::atomic<int> Override{-1};

bool TracerAttached()
{
    // The file reading may set errno; restoring it leaves the caller's value untouched.
    const int savedErrno = errno;
    std::ifstream status("/proc/self/status");
    std::string line;
    bool attached = false;
    while (std::getline(status, line)) {
        if (line.rfind("TracerPid:", 0) == 0) {
            // Skips the ten characters of "TracerPid:". A missing file or line leaves the answer
            // false.
            attached = std::strtol(line.c_str() + 10, nullptr, 10) != 0;
            break;
        }
    }
    errno = savedErrno;
    return attached;
}

} // namespace

bool DebuggerAttached()
{
    const int pinned = Override.load(std::memory_order_relaxed);
    return pinned >= 0 ? pinned == 1 : TracerAttached();
}

void SetDebuggerAttachedOverride(std::optional<bool> value)
{
    Override.store(value ? (*value ? 1 : 0) : -1, std::memory_order_relaxed);
}
