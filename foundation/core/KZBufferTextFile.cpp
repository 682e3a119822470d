/*
 * Collects each write statement's text in a buffer, and Output appends it as one entry of the
 * context's thread-safe list, with each LF made CR LF, inside that list's critical section. The
 * cap on entries is the calling thread's own limit when above 0, else the process default. Rewrite
 * must come before Write, which otherwise answers AccessDenied, and Close zeroes the context's
 * OpenMark. Output empties the buffer even when there is no target list, and it leaves checkpoints
 * through CP.
 */
#include "foundation/core/KZBufferTextFile.h"

#include "foundation/core/KZCheckpoints.h"

std::atomic<std::int32_t> BufferTextFileDefaultLineLimit{10000};

std::int32_t& BufferTextFileThreadLineLimit()
{
    thread_local std::int32_t limit = 0;
    return limit;
}

namespace {

const QByteArray OmittedMarker = QByteArrayLiteral("[...]  (additional lines omitted)  [...]");

// Every LF gets a CR before it unless it has one.
QByteArray WithCRLF(const QByteArray& text)
{
    QByteArray result;
    // Each LF adds at most one CR, so the text size plus the LF count bounds the result;
    // "a\nb\r\n" becomes "a\r\nb\r\n".
    result.reserve(text.size() + text.count('\n'));
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            result += '\r';
        result += text[i];
    }
    return result;
}

} // namespace

int TBufferTextFile::Reset()
{
    return AccessDenied;
}

int TBufferTextFile::Rewrite()
{
    FOpen = true;
    FBuffer.clear();
    return Success;
}

int TBufferTextFile::Write(const QByteArray& text)
{
    if (!FOpen)
        return AccessDenied;
    FBuffer += text;
    return Output();
}

int TBufferTextFile::WriteLn(const QByteArray& text)
{
    return Write(text + '\n');
}

int TBufferTextFile::Output()
{
    CP(QStringLiteral("BTFOut"));
    QByteArray entry;
    if (!FBuffer.isEmpty()) {
        CP(QStringLiteral("BTFOut1"));
        entry = WithCRLF(FBuffer);
        CP(QStringLiteral("BTFOut2"));
    }
    if (FContext != nullptr && FContext->Target != nullptr && !FBuffer.isEmpty()) {
        CP(QStringLiteral("BTFOut3"));
        const std::int32_t threadLimit = BufferTextFileThreadLineLimit();
        const std::int32_t limit = threadLimit > 0 ? threadLimit : BufferTextFileDefaultLineLimit.load();
        CP(QStringLiteral("BTFOut4"));
        TThreadsafeAnsiStringList& list = *FContext->Target;
        list.EnterCriticalSection();
        CP(QStringLiteral("BTFOut5"));
        try {
            const int count = list.Count();
            // With a limit of 10000, each write adds one entry while the list holds fewer than
            // 10000. At exactly 10000 the marker goes in as entry 10001, and every later write is
            // dropped.
            if (count < limit)
                list.Add(entry);
            else if (count == limit)
                list.Add(OmittedMarker);
        } catch (...) {
            // Leaves the section before rethrowing, so a failing Add does not keep other writers
            // out of the list.
            list.LeaveCriticalSection();
            throw;
        }
        CP(QStringLiteral("BTFOut6"));
        list.LeaveCriticalSection();
        CP(QStringLiteral("BTFOut7"));
    }
    FBuffer.clear();
    CP(QStringLiteral("BTFOutX"));
    return Success;
}

int TBufferTextFile::Close()
{
    if (FContext != nullptr)
        FContext->OpenMark = 0;
    FOpen = false;
    return Success;
}
