#pragma once

#include "foundation/core/KZNiftyClasses.h"

#include <QByteArray>
#include <atomic>
#include <cstdint>

// A text-output device whose writes end up as entries of a thread-safe byte-string list: each
// write statement becomes one entry (line breaks made CR LF), up to a limit of entries, where a
// marker entry says that more was left out.

// What the device writes into; owned by whoever sets the device up.
struct TBufferTextContext
{
    TThreadsafeAnsiStringList* Target = nullptr;
    // Set to 0 when the device is closed.
    std::uint32_t OpenMark = 0;
};

// Entries per list: the process's default, and the calling thread's own when above 0.
extern std::atomic<std::int32_t> BufferTextFileDefaultLineLimit;
std::int32_t& BufferTextFileThreadLineLimit();

class TBufferTextFile
{
public:
    // The I/O results of the operations.
    static constexpr int Success = 0;
    static constexpr int AccessDenied = 5;

    explicit TBufferTextFile(TBufferTextContext* context) : FContext(context) {}

    // For input: refused with AccessDenied. For output: ready, the buffer empty.
    int Reset();
    int Rewrite();
    // One write statement: the text goes to the buffer, then out as one entry.
    int Write(const QByteArray& text);
    int WriteLn(const QByteArray& text);
    // Hands what the buffer holds to the list; always Success.
    int Output();
    int Close();

    bool IsOpen() const { return FOpen; }

private:
    TBufferTextContext* FContext;
    QByteArray FBuffer;
    bool FOpen = false;
};

// Whether a text file is a buffer text file rather than an ordinary file.
class TKZTextFile;
inline bool IsBufferTextFile(const TBufferTextFile&)
{
    return true;
}
inline bool IsBufferTextFile(const TKZTextFile&)
{
    return false;
}
