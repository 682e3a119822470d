#pragma once

#include "installer/shell/DeviceLogin.h"
#include "installer/shell/ShellProtocol.h"
#include "installer/shell/ShellTransport.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

// What a shell session needs of the window it runs in.
class TShellHost
{
public:
    virtual ~TShellHost() = default;
    virtual void Log(const QString& line) = 0;
    // Keeps the window alive while a read waits.
    virtual void ProcessMessages() = 0;
    // Cancel was pressed: no read waits and no command goes out any more.
    virtual bool Canceled() const = 0;
    virtual bool WantsDetailedLog() const = 0;
    // The Bump button, offered after long silence; pressing it sets the session's Bump.
    virtual void OfferBump(bool offered) = 0;
    // The device of this run, with the password that sudo and su are answered with.
    virtual const TDeviceLogin& Login() = 0;
};

// Why a read ended.
enum class TReadEndKind
{
    StopRule,      // a stop rule held (Rule says which)
    TimedOut,      // the quiet limit passed (a raising limit raises instead)
    Closed,        // the session ended
    Canceled,      // Cancel was pressed, or had been before the read
    Bumped,        // Bump, in a cycle without data
    FirstData,     // not waiting for more: the first text came
    RedrawnPrompt, // long silence, and the prompt stands somewhere in the reply
};

struct TReadEnd
{
    TReadEndKind Kind = TReadEndKind::Canceled;
    const TStopRule* Rule = nullptr;

    bool By(TStopRuleId id) const { return Kind == TReadEndKind::StopRule && StopRuleId(*Rule) == id; }
};

// The arguments of one read.
struct TReadSettings
{
    bool ShowCmd = false;
    std::int32_t TimeoutMs = 0;
    bool RaiseOnTimeout = false;
    bool CheckRm = false;
    bool CheckPassword = false;
    bool WaitMore = true;
};

// One interactive shell on a device: the transport, the installer's prompt, the standard-error text of
// the last read, the shell's flags from its greeting, the sudo prefix and su, and the time limits.
// Commands are typed and read here; the window is reached only through the host.
class TShellSession
{
public:
    explicit TShellSession(TShellHost& host) : FHost(host) {}

    TShellTransport* Transport = nullptr;
    TShellTimings Timings;
    QByteArray Prompt; // empty while none is known
    QByteArray StdErrData;
    // The shell's flags, from the greeting (Kali also from a redrawn prompt).
    bool IsFreeBSD = false;
    bool IsFreeBSD13 = false;
    bool IsKali = false;
    bool IsManjaro = false;
    // "sudo " or empty: the prefix of privileged commands; su once per connection when sudo is missing.
    QString Sudo;
    bool SuDone = false;
    // Set by the Bump button: the read in progress ends at its next cycle without data.
    bool Bump = false;

    // FreeBSD before 13 logs in to a C shell, whose quoting rules differ ("!" expands everywhere).
    bool UsesCShell() const { return IsFreeBSD && !IsFreeBSD13; }

    // Reads until a stop rule holds, the limit passes since the last byte, Bump or Cancel.
    TReadEnd ReceiveCmdReply(const TReadSettings& settings, QByteArray& reply);
    // One command typed into the shell and its cleaned reply, the device's questions answered.
    void ExecuteCmd(bool showCmd, const QByteArray& cmd, bool sendLFFirst, bool waitMore,
                    std::int32_t timeoutMs, QByteArray& reply);
    void SetPrompt();
    void Su();
    // True after Cancel; says so in the log once.
    bool CancelNoted();

private:
    TShellTransport& Connected() const;
    void Send(const QByteArray& bytes);
    void SendLineFeed(bool showCmd, const char* logNumber, QByteArray& reply);
    TReadEnd Answer(const QByteArray& answer, bool showCmd, std::int32_t timeoutMs, bool raise,
                    QByteArray& reply, bool checkPassword = false);
    TReadEnd AnswerPassword(bool forSu, bool showCmd, QByteArray& reply);

    TShellHost& FHost;
    bool FSuRunning = false;
    bool FCancelLogged = false;
};
