#pragma once

// Whether the machine's processor is a 64-bit one, and the switch of file-system redirection,
// which this platform does not have: the switch routines succeed without doing anything.

// True on a 64-bit processor (x86-64 or Itanium); computed once at start-up.
bool IsWindows64();
bool DisableWow64Redirection(void*& oldValue);
bool RevertWow64Redirection(void* oldValue);
