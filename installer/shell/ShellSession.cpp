// The shell protocol: commands typed into the device's interactive shell, the read loop that
// decides when a reply is complete, and the answers to the device's questions.
#include "installer/shell/ShellSession.h"

#include "foundation/core/Exception.h"
#include "foundation/core/KZClock.h"
#include "foundation/core/KZGlobal.h"
#include "foundation/core/KZGlobalPasswords.h"

#include <array>

namespace {

std::uint64_t Elapsed(std::uint64_t since)
{
    const std::uint64_t now = GetTickCount64Ex();
    return now > since ? now - since : 0;
}

// The device's questions and what is typed at each, in the order they are answered; each at most once
// per command, and only when the read before ended at it.
struct TAnswer
{
    TStopRuleId Rule;
    const char* Sent; // nullptr: the device login's password
    std::int32_t TShellTimings::*LimitMs;
    bool Raise;
};
constexpr std::array<TAnswer, 5> Answers{{
    {TStopRuleId::RemoveQuestion, "y\n", &TShellTimings::AnswerMs, true},
    {TStopRuleId::PasswordQuestion, nullptr, &TShellTimings::AnswerMs, true},
    {TStopRuleId::FreeBSDPackageQuestion, "Y\n", &TShellTimings::AnswerMs, true},
    {TStopRuleId::ManjaroQuestion, "Y\n", &TShellTimings::AnswerMs, true},
    {TStopRuleId::InstallCommandOffer, "N\n", &TShellTimings::AnswerMs, true},
}};

constexpr char LineFeed[] = "\n";

} // namespace

TShellTransport& TShellSession::Connected() const
{
    if (Transport == nullptr)
        throw Exception(QStringLiteral("SSH client is not connected"));
    return *Transport;
}

void TShellSession::Send(const QByteArray& bytes)
{
    Connected().SendBytes(bytes);
}

bool TShellSession::CancelNoted()
{
    if (!FHost.Canceled()) {
        FCancelLogged = false;
        return false;
    }
    if (!FCancelLogged)
        FHost.Log(QStringLiteral("Operation Canceled"));
    FCancelLogged = true;
    return true;
}

TReadEnd TShellSession::ReceiveCmdReply(const TReadSettings& settings, QByteArray& reply)
{
    const std::int32_t timeoutMs = settings.TimeoutMs;
    TReadEnd end;
    reply.clear();
    StdErrData.clear();
    Bump = false;
    FHost.OfferBump(false);
    TShellTransport* transport = Transport;
    if (transport == nullptr)
        end.Kind = TReadEndKind::Closed;
    std::uint64_t lastData = GetTickCount64Ex();
    bool bumpOffered = false;
    int emptyCycles = 0;
    TReplyBuffer received(Prompt);

    while (!FHost.Canceled() && transport != nullptr) {
        FHost.ProcessMessages();
        if (Elapsed(lastData) > static_cast<std::uint64_t>(std::max(timeoutMs, 0))) {
            if (FHost.WantsDetailedLog())
                FHost.Log(NowStr() + QLatin1Char(' ') + TimeoutMessage(timeoutMs));
            if (!settings.RaiseOnTimeout) {
                end.Kind = TReadEndKind::TimedOut;
                break;
            }
            FHost.Log(NowStr() + QStringLiteral(" raising timeout exception"));
            reply = received.Take();
            throw Exception(TimeoutMessage(timeoutMs));
        }
        if (!bumpOffered && Elapsed(lastData) > Timings.BumpAfterMs) {
            FHost.OfferBump(true);
            bumpOffered = true;
        }

        FHost.ProcessMessages();
        std::uint32_t pause = 0;
        if (transport->CanReceive(Timings.WaitForDataMs)) {
            FHost.ProcessMessages();
            QByteArray out;
            QByteArray err;
            transport->ReceiveData(out, err);
            if (!out.isEmpty()) {
                if (ReplyWouldOverflow(received.Bytes().size(), out.size()))
                    throw Exception(QStringLiteral("Too much data in DovUradOZE_ZOROzav.ReceiveCmdReply"));
                received.Append(out);
                lastData = GetTickCount64Ex();
            }
            if (!err.isEmpty()) {
                StdErrData.append(err);
                lastData = GetTickCount64Ex();
            }
            emptyCycles = out.isEmpty() && err.isEmpty() ? emptyCycles + 1 : 0;

            const TReplyView view{received,    settings.CheckRm, settings.CheckPassword, IsKali, IsFreeBSD,
                                  IsFreeBSD13, IsManjaro};
            const TStopRule* rule = FirstStopRule(view);
            // A device that asks for a password waits in silence; output that only ends with a line
            // mentioning one goes on.
            if (rule != nullptr && StopRuleId(*rule) == TStopRuleId::PasswordQuestion &&
                transport->CanReceive(Timings.PasswordQuestionQuietMs))
                rule = nullptr;
            if (rule != nullptr) {
                end = {TReadEndKind::StopRule, rule};
                break;
            }
            if (transport->ThrottleControl()) {
                if (emptyCycles > Timings.LongPauseAfterEmptyCycles)
                    pause = Timings.LongPauseMs;
                else if (emptyCycles > Timings.ShortPauseAfterEmptyCycles)
                    pause = Timings.ShortPauseMs;
            }
        } else if (Bump) {
            Bump = false;
            FHost.OfferBump(false);
            end.Kind = TReadEndKind::Bumped;
            break;
        }

        FHost.ProcessMessages();
        if (!transport->Active()) {
            end.Kind = TReadEndKind::Closed;
            break;
        }
        FHost.ProcessMessages();
        if (pause > 0)
            TKZClock::Instance().Sleep(pause);
        FHost.ProcessMessages();

        if (received.Bytes().isEmpty())
            continue;
        if (settings.CheckPassword && QByteArrayLiteral("su\r\n").startsWith(received.Bytes())) {
            // Only the echo of su so far, perhaps not even all of it (a terminal may echo the line
            // feed apart from the letters): the password question is still to come.
            if (received.Bytes() == "su\r\n")
                received.Clear();
            continue;
        }
        if (!settings.WaitMore) {
            end.Kind = TReadEndKind::FirstData;
            break;
        }
        if (!IsKali && Elapsed(lastData) <= Timings.RedrawnPromptAfterMs)
            continue;
        // Long silence: a shell that redraws its prompt leaves it somewhere inside the reply.
        if (received.ContainsPrompt()) {
            IsKali = true;
            end.Kind = TReadEndKind::RedrawnPrompt;
            break;
        }
    }

    reply = received.Take();
    CancelNoted();
    if (!StdErrData.isEmpty())
        FHost.Log(QStringLiteral("StdErr: ") + DecodeReply(StdErrData));
    if (!Prompt.isEmpty())
        reply.replace(Prompt, "");
    const QString result = DecodeReply(reply);
    if (ShouldLogResult(result, settings.ShowCmd, FHost.WantsDetailedLog()))
        FHost.Log(QStringLiteral("SSH Result: ") + result);
    return end;
}

void TShellSession::SendLineFeed(bool showCmd, const char* logNumber, QByteArray& reply)
{
    reply.clear();
    if (CancelNoted())
        return;
    if (FHost.WantsDetailedLog())
        FHost.Log(NowStr() + QStringLiteral(" SSH sending LF (%1)").arg(QLatin1String(logNumber)));
    Send(LineFeed);
    ReceiveCmdReply({showCmd, Timings.LineFeedMs, true, false, false, true}, reply);
}

TReadEnd TShellSession::Answer(const QByteArray& answer, bool showCmd, std::int32_t timeoutMs, bool raise,
                               QByteArray& reply, bool checkPassword)
{
    if (CancelNoted())
        return {}; // the reply so far stands
    Send(answer);
    return ReceiveCmdReply({showCmd, timeoutMs, raise, false, checkPassword, true}, reply);
}

TReadEnd TShellSession::AnswerPassword(bool forSu, bool showCmd, QByteArray& reply)
{
    QByteArray password = FHost.Login().PasswordBytes() + '\n';
    if (forSu) {
        const TReadEnd end = Answer(password, showCmd, Timings.SuPasswordMs, false, reply);
        WipeAnsiString(password);
        // The new shell has not got the installer's prompt.
        Prompt.clear();
        return end;
    }
    // A second question means the password was wrong: it is not typed again, and sudo's question is
    // ended so that the shell takes commands again.
    const TReadEnd end = Answer(password, showCmd, Timings.AnswerMs, true, reply, true);
    WipeAnsiString(password);
    if (end.By(TStopRuleId::PasswordQuestion) || IsSudoGivingUp(DecodeReply(reply))) {
        if (end.By(TStopRuleId::PasswordQuestion)) {
            QByteArray rest;
            Answer(QByteArrayLiteral("\x03"), false, Timings.LineFeedMs, false, rest);
        }
        throw Exception(QStringLiteral("The password was not accepted by sudo"));
    }
    return end;
}

void TShellSession::ExecuteCmd(bool showCmd, const QByteArray& cmd, bool sendLFFirst, bool waitMore,
                               std::int32_t timeoutMs, QByteArray& reply)
{
    reply.clear();
    if (cmd.isEmpty())
        return;
    // After Cancel nothing more reaches the device; the run ends at its next test.
    if (CancelNoted())
        return;

    // The device's line editor would cut a longer line anywhere, perhaps inside a quoted word.
    const QByteArray line = CommandLine(cmd);
    if (line.size() > MaxTypedLine)
        throw Exception(QStringLiteral("Refused to type a command of %1 bytes into the device's shell, which "
                                       "keeps at most %2: ")
                            .arg(line.size())
                            .arg(MaxTypedLine) +
                        DecodeReply(cmd.left(200)));
    if (!Prompt.isEmpty() && sendLFFirst) {
        QByteArray idle;
        SendLineFeed(false, "1", idle);
    }

    const bool expectPassword = cmd.startsWith("sudo") || cmd == "su";
    Connected().ClearCommands();
    if (showCmd || FHost.WantsDetailedLog())
        FHost.Log(QStringLiteral("CMD: ") + DecodeReply(cmd));
    Send(line);
    TReadEnd end = ReceiveCmdReply({showCmd, timeoutMs, timeoutMs >= Timings.RaisingFromMs,
                                    cmd.startsWith("rm "), expectPassword, waitMore},
                                   reply);
    RemoveEcho(reply, line);

    // Read, type the answer to the question the read ended at, read again. Only a device that waits at
    // a password question gets the password: never once the prompt is back.
    for (const TAnswer& answer : Answers) {
        if (!end.By(answer.Rule))
            continue;
        if (answer.Sent == nullptr)
            end = AnswerPassword(cmd == "su", showCmd, reply);
        else
            end = Answer(answer.Sent, showCmd, Timings.*answer.LimitMs, answer.Raise, reply);
    }

    // Every read has removed the prompt, so one more line feed makes sure the shell has printed it
    // before the next command is typed.
    if (!Prompt.isEmpty() && !ReplyEndsWithPrompt(reply, Prompt)) {
        QByteArray rest;
        SendLineFeed(showCmd, "3", rest);
        reply.append(rest);
    }

    if (expectPassword && IsSudoMissing(DecodeReply(reply))) {
        Sudo.clear();
        Su();
        const QByteArray withoutSudo = cmd.mid(4, 10000).trimmed();
        ExecuteCmd(showCmd, withoutSudo, sendLFFirst, waitMore, timeoutMs, reply);
        return;
    }

    // sudo that runs nothing for this account would make every privileged step fail with a reply
    // that does not say why.
    if (cmd.startsWith("sudo")) {
        if (const QString refusal = SudoRefusal(DecodeReply(reply)); !refusal.isEmpty())
            throw Exception(QStringLiteral("This account may not run commands as root with sudo: ") +
                            refusal);
    }

    if (FHost.WantsDetailedLog())
        FHost.Log(NowStr() + QStringLiteral(" SSH Cleaned Result: ") + DecodeReply(reply));
}

void TShellSession::SetPrompt()
{
    QByteArray reply;
    if (!IsFreeBSD) {
        Prompt = "EwuSxszwq210$";
        ExecuteCmd(false, QByteArray("PS1=") + Prompt, false, true, Timings.StandardMs, reply);
        ExecuteCmd(false, "unset PROMPT_COMMAND", false, true, Timings.StandardMs, reply);
    } else if (!IsFreeBSD13) {
        Prompt = "VkxZxsdwa348:";
        ExecuteCmd(false, QByteArray("set prompt = ") + Prompt, false, true, Timings.StandardMs, reply);
    }
}

void TShellSession::Su()
{
    // Once per connection; a device that answers su itself with "sudo: command not found" must not
    // send the protocol round in circles.
    if (SuDone || FSuRunning)
        return;
    FSuRunning = true;
    try {
        const QByteArray prompt = Prompt;
        Prompt.clear();
        QByteArray reply;
        ExecuteCmd(true, "su", false, false, Timings.SuMs, reply);
        if (IsSuRefusal(DecodeReply(reply))) {
            // The same shell goes on, with the installer's prompt: the commands that follow (the
            // programs stopped before are started again) must not wait for a prompt in vain.
            Prompt = prompt;
            throw Exception(QStringLiteral("Insufficient permissions for this account - cannot su"));
        }
        SetPrompt();
        // A refusing su waits seconds before it says so, longer than the read after the password:
        // only the user id tells whether the shell is root now.
        QByteArray id;
        ExecuteCmd(true, "id -u", true, true, Timings.StandardMs, id);
        if (UserIdFromAnswer(DecodeReply(id)) == TUserId::Other)
            throw Exception(QStringLiteral("Insufficient permissions for this account - cannot su"));
        SuDone = true;
    } catch (...) {
        FSuRunning = false;
        throw;
    }
    FSuRunning = false;
}
