#pragma once

#include "installer/shell/ShellTransport.h"
#include "tests/support/FakeClock.h"

#include <QByteArray>
#include <QList>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>

// A scripted shell session on a fake clock. Output is queued as chunks, each readable a given time
// after the one before it (or after the send that caused it); waiting for data advances the clock
// instead of sleeping, so time-outs of minutes run in no time.
class TFakeShellTransport : public TShellTransport
{
public:
    struct TChunk
    {
        TChunk(QByteArray out, QByteArray err = {}, std::uint64_t delayMs = 0, bool closeAfter = false)
            : Out(std::move(out)), Err(std::move(err)), DelayMs(delayMs), CloseAfter(closeAfter)
        {}
        QByteArray Out;
        QByteArray Err;
        std::uint64_t DelayMs = 0; // after the previous chunk, or after the send
        // The device goes away once this chunk was read.
        bool CloseAfter = false;
    };
    // What the device answers to bytes it received.
    using TResponder = std::function<QList<TChunk>(const QByteArray& sent)>;

    explicit TFakeShellTransport(const TFakeClock& clock) : FClock(clock) {}

    void SetResponder(TResponder responder) { FResponder = std::move(responder); }
    // Output that comes without being asked for (a greeting).
    void Queue(const QList<TChunk>& chunks) { Schedule(chunks); }
    // Called at every wait for data: tests press Cancel or Bump from here.
    std::function<void(int waitNumber)> OnWait;

    void SendBytes(const QByteArray& bytes) override
    {
        if (!FActive)
            throw std::runtime_error("not connected");
        Sent.append(bytes);
        if (FResponder)
            Schedule(FResponder(bytes));
    }

    bool CanReceive(std::uint32_t timeoutMs) override
    {
        ++Waits;
        if (OnWait)
            OnWait(Waits);
        const std::uint64_t now = FClock.TickCount64();
        if (!FPending.empty() && FPending.front().ReadyAt <= now + timeoutMs) {
            if (FPending.front().ReadyAt > now)
                FClock.Advance(FPending.front().ReadyAt - now);
            return true;
        }
        FClock.Advance(timeoutMs);
        return false;
    }

    void ReceiveData(QByteArray& stdOut, QByteArray& stdErr) override
    {
        if (FPending.empty() || FPending.front().ReadyAt > FClock.TickCount64())
            return;
        const TScheduled chunk = FPending.front();
        FPending.pop_front();
        stdOut.append(chunk.Chunk.Out);
        stdErr.append(chunk.Chunk.Err);
        if (chunk.Chunk.CloseAfter)
            FActive = false;
    }

    bool Active() const override { return FActive; }
    void Close() noexcept override { FActive = false; }
    bool ThrottleControl() const override { return Throttle; }

    // Everything sent, one entry per send.
    QList<QByteArray> Sent;
    int Waits = 0;
    bool Throttle = true;

private:
    struct TScheduled
    {
        TChunk Chunk;
        std::uint64_t ReadyAt;
    };

    void Schedule(const QList<TChunk>& chunks)
    {
        std::uint64_t at = FClock.TickCount64();
        if (!FPending.empty())
            at = std::max(at, FPending.back().ReadyAt);
        for (const TChunk& chunk : chunks) {
            at += chunk.DelayMs;
            FPending.push_back({chunk, at});
        }
    }

    const TFakeClock& FClock;
    TResponder FResponder;
    std::deque<TScheduled> FPending;
    bool FActive = true;
};

// A shell as a terminal shows it: it echoes each line typed (CR LF), answers it from a table and
// prints its prompt. "PS1=" and "set prompt = " change the prompt. Tests add Custom for dialogues.
class TFakeShell
{
public:
    QByteArray Prompt = "$ ";
    // Command line (without its line feed) -> output.
    std::map<QByteArray, QByteArray> Answers;
    // Asked first; an answer replaces the whole reply (echo and prompt included).
    std::function<std::optional<QList<TFakeShellTransport::TChunk>>(const QByteArray& line)> Custom;

    QList<TFakeShellTransport::TChunk> operator()(const QByteArray& sent)
    {
        QByteArray line = sent;
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (Custom)
            if (std::optional<QList<TFakeShellTransport::TChunk>> custom = Custom(line))
                return *custom;
        QByteArray output;
        if (line.startsWith("PS1="))
            Prompt = line.mid(4);
        else if (line.startsWith("set prompt = "))
            Prompt = line.mid(13);
        else if (auto found = Answers.find(line); found != Answers.end())
            output = found->second;
        else if (auto run = Answers.find(line.mid(5)); line.startsWith("sudo ") && run != Answers.end())
            output = run->second; // sudo that asks no more on this connection
        else if (!line.isEmpty() && line != "unset PROMPT_COMMAND")
            output = "sh: " + (line.startsWith("sudo ") ? line.mid(5) : line).split(' ').first() +
                     ": not found\r\n";
        return {{line + "\r\n" + output + Prompt}};
    }
};
