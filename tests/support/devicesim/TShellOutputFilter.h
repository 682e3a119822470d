#pragma once

#include <string>
#include <utility>

// Removes from busybox sh's terminal output what the devices' own shells never print: its banner
// ("BusyBox v... built-in shell (ash)" and the help hint) and the cursor-position question ESC "[6n"
// that its line editor asks after each prompt. Bytes that may begin either are held back until the
// next chunk shows whether they do, or until Release() (the shell has gone quiet).
class TShellOutputFilter
{
public:
    std::string Feed(const std::string& data);
    std::string Release();
    bool Holding() const { return !FHeld.empty(); }
    // How many cursor-position questions were removed since the last call. The device answers
    // them itself: busybox's line editor otherwise waits 20 ms for the answer after each Enter.
    int TakeCursorQuestions() { return std::exchange(FCursorQuestions, 0); }

private:
    std::string FHeld;
    int FCursorQuestions = 0;
};
