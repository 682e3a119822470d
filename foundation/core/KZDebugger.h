#pragma once

#include <optional>

// Some checks act only while a debugger watches the program; in a normal run the same
// condition is tolerated silently. True while TracerPid in /proc/self/status is not 0.
bool DebuggerAttached();

// Tests pin the answer; std::nullopt asks the system again.
void SetDebuggerAttachedOverride(std::optional<bool> value);
