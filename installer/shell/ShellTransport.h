#pragma once

#include <QByteArray>
#include <cstdint>

// What the shell protocol needs of an SSH session: the read loop and every command run over
// this interface only, so that they are tested against a scripted transport as well as run
// over the real client.
class TShellTransport
{
public:
    // The size of each of the two receive buffers (standard output, standard error).
    static constexpr int ReceiveBufferSize = 65536;

    virtual ~TShellTransport() = default;

    // Sends the bytes; raises when the session is not connected.
    virtual void SendBytes(const QByteArray& bytes) = 0;
    // True when data is buffered or arrives within timeoutMs; wakes as soon as data arrives.
    virtual bool CanReceive(std::uint32_t timeoutMs) = 0;
    // Appends at most ReceiveBufferSize bytes to each of stdOut and stdErr.
    virtual void ReceiveData(QByteArray& stdOut, QByteArray& stdErr) = 0;
    // False once the session has ended.
    virtual bool Active() const = 0;
    // Ends the session; never raises.
    virtual void Close() noexcept = 0;
    // When on, the read loop pauses after long runs of empty cycles to spare the processor.
    virtual bool ThrottleControl() const { return true; }
    // Forgets commands queued for a non-interactive session; the interactive shell has none.
    virtual void ClearCommands() {}
};
