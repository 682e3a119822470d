// The shell protocol: commands typed into the device's interactive shell, the read loop that
// decides when a reply is complete, and the answers to the device's questions.
#include "foundation/core/KZClock.h"
#include "foundation/core/KZGlobal.h"
#include "foundation/core/KZGlobalPasswords.h"
#include "installer/LinuxInstallerMain.h"
#include "installer/shell/ShellProtocol.h"
#include "installer/shell/ShellTransport.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>

namespace {

void ProcessMessages()
{
    QCoreApplication::processEvents();
}

std::uint64_t Elapsed(std::uint64_t since)
{
    const std::uint64_t now = GetTickCount64Ex();
    return now > since ? now - since : 0;
}

} // namespace

TShellTransport& TForm1::Transport() const
{
    if (ShellTransport == nullptr)
        throw Exception(QStringLiteral("SSH client is not connected"));
    return *ShellTransport;
}

void TForm1::SendToShell(const QByteArray& bytes)
{
    Transport().SendBytes(bytes);
}

bool TForm1::CancelNoted()
{
    if (!Canceling) {
        FCancelLogged = false;
        return false;
    }
    if (!FCancelLogged)
        Log(QStringLiteral("Operation Canceled"));
    FCancelLogged = true;
    return true;
}

const TStopRule* TForm1::ReceiveCmdReply(bool showCmd, std::int32_t timeoutMs, bool raiseOnTimeout,
                                         bool checkRm, bool checkPassword, bool waitMore, QByteArray& reply)
{
    const TStopRule* endedBy = nullptr;
    reply.clear();
    StdErrData.clear();
    Bump = false;
    btBump->setEnabled(false);
    TShellTransport* transport = ShellTransport;
    std::uint64_t lastData = GetTickCount64Ex();
    bool bumpOffered = false;
    int emptyCycles = 0;
    TReplyBuffer received(ShellPrompt);

    while (!Canceling && transport != nullptr) {
        ProcessMessages();
        if (Elapsed(lastData) > static_cast<std::uint64_t>(std::max(timeoutMs, 0))) {
            if (DetailedLog)
                Log(NowStr() + QLatin1Char(' ') + TimeoutMessage(timeoutMs));
            if (!raiseOnTimeout)
                break;
            Log(NowStr() + QStringLiteral(" raising timeout exception"));
            reply = received.Take();
            throw Exception(TimeoutMessage(timeoutMs));
        }
        if (!bumpOffered && Elapsed(lastData) > ShellTimings.BumpAfterMs) {
            btBump->setEnabled(true);
            bumpOffered = true;
        }

        ProcessMessages();
        std::uint32_t pause = 0;
        if (transport->CanReceive(ShellTimings.WaitForDataMs)) {
            ProcessMessages();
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

            const TReplyView view{received,  checkRm,     checkPassword, isKALI,
                                  isFreeBSD, isFreeBSD13, isManjaro};
            const TStopRule* rule = FirstStopRule(view);
            // A device that asks for a password waits in silence; output that only ends with a line
            // mentioning one goes on.
            if (IsPasswordRule(rule) && transport->CanReceive(ShellTimings.PasswordQuestionQuietMs))
                rule = nullptr;
            if (rule != nullptr) {
                endedBy = rule;
                break;
            }
            if (transport->ThrottleControl()) {
                if (emptyCycles > ShellTimings.LongPauseAfterEmptyCycles)
                    pause = ShellTimings.LongPauseMs;
                else if (emptyCycles > ShellTimings.ShortPauseAfterEmptyCycles)
                    pause = ShellTimings.ShortPauseMs;
            }
        } else if (Bump) {
            Bump = false;
            btBump->setEnabled(false);
            break;
        }

        ProcessMessages();
        if (!transport->Active())
            break;
        ProcessMessages();
        if (pause > 0)
            TKZClock::Instance().Sleep(pause);
        ProcessMessages();

        if (received.Bytes().isEmpty())
            continue;
        if (checkPassword && QByteArrayLiteral("su\r\n").startsWith(received.Bytes())) {
            // Only the echo of su so far, perhaps not even all of it (a terminal may echo the line
            // feed apart from the letters): the password question is still to come.
            if (received.Bytes() == "su\r\n")
                received.Clear();
            continue;
        }
        if (!waitMore)
            break;
        if (!isKALI && Elapsed(lastData) <= ShellTimings.RedrawnPromptAfterMs)
            continue;
        // Long silence: a shell that redraws its prompt leaves it somewhere inside the reply.
        if (received.ContainsPrompt()) {
            isKALI = true;
            break;
        }
    }

    reply = received.Take();
    CancelNoted();
    if (!StdErrData.isEmpty())
        Log(QStringLiteral("StdErr: ") + DecodeReply(StdErrData));
    if (!ShellPrompt.isEmpty())
        reply.replace(ShellPrompt, "");
    const QString result = DecodeReply(reply);
    if (ShouldLogResult(result, showCmd, DetailedLog))
        Log(QStringLiteral("SSH Result: ") + result);
    return endedBy;
}

void TForm1::SendLineFeed(bool showCmd, const char* logNumber, QByteArray& reply)
{
    reply.clear();
    if (CancelNoted())
        return;
    if (DetailedLog)
        Log(NowStr() + QStringLiteral(" SSH sending LF (%1)").arg(QLatin1String(logNumber)));
    SendToShell(LineFeed);
    ReceiveCmdReply(showCmd, ShellTimings.LineFeedMs, true, false, false, true, reply);
}

const TStopRule* TForm1::Answer(const QByteArray& answer, bool showCmd, std::int32_t timeoutMs, bool raise,
                                QByteArray& reply, bool checkPassword)
{
    if (CancelNoted())
        return nullptr; // the reply so far stands
    SendToShell(answer);
    return ReceiveCmdReply(showCmd, timeoutMs, raise, false, checkPassword, true, reply);
}

void TForm1::AnswerPassword(bool forSu, bool showCmd, QByteArray& reply)
{
    QByteArray password = edPassword->text().toUtf8() + '\n';
    if (forSu) {
        Answer(password, showCmd, ShellTimings.SuPasswordMs, false, reply);
        WipeAnsiString(password);
        // The new shell has not got the installer's prompt.
        ShellPrompt.clear();
        return;
    }
    // A second question means the password was wrong: it is not typed again, and sudo's question is
    // ended so that the shell takes commands again.
    const TStopRule* endedBy = Answer(password, showCmd, ShellTimings.AnswerMs, true, reply, true);
    WipeAnsiString(password);
    if (IsPasswordRule(endedBy) || IsSudoGivingUp(DecodeReply(reply))) {
        if (IsPasswordRule(endedBy)) {
            QByteArray rest;
            Answer(QByteArrayLiteral("\x03"), false, ShellTimings.LineFeedMs, false, rest);
        }
        throw Exception(QStringLiteral("The password was not accepted by sudo"));
    }
}

void TForm1::ExecuteCmd(bool showCmd, const QString& cmd, bool sendLFFirst, bool waitMore,
                        std::int32_t timeoutMs, QByteArray& reply)
{
    ExecuteCmd(showCmd, cmd.toUtf8(), sendLFFirst, waitMore, timeoutMs, reply);
}

void TForm1::ExecuteCmd(bool showCmd, const char* cmd, bool sendLFFirst, bool waitMore,
                        std::int32_t timeoutMs, QByteArray& reply)
{
    ExecuteCmd(showCmd, QByteArray(cmd), sendLFFirst, waitMore, timeoutMs, reply);
}

void TForm1::ExecuteCmd(bool showCmd, const QByteArray& cmd, bool sendLFFirst, bool waitMore,
                        std::int32_t timeoutMs, QByteArray& reply)
{
    reply.clear();
    if (cmd.isEmpty())
        return;
    // After Cancel nothing more reaches the device; the run ends at its next test.
    if (CancelNoted())
        return;

    // The device's line editor would cut a longer line anywhere, perhaps inside a quoted word.
    if (CommandLine(cmd).size() > MaxTypedLine)
        throw Exception(QStringLiteral("Refused to type a command of %1 bytes into the device's shell, which "
                                       "keeps at most %2: ")
                            .arg(CommandLine(cmd).size())
                            .arg(MaxTypedLine) +
                        DecodeReply(cmd.left(200)));
    if (!ShellPrompt.isEmpty() && sendLFFirst) {
        QByteArray idle;
        SendLineFeed(false, "1", idle);
    }

    const bool expectPassword = cmd.startsWith("sudo") || cmd == "su";
    const bool expectRemove = cmd.startsWith("rm ");
    const QByteArray line = CommandLine(cmd);

    Transport().ClearCommands();
    if (showCmd || DetailedLog)
        Log(QStringLiteral("CMD: ") + DecodeReply(cmd));
    SendToShell(line);
    const TStopRule* endedBy = ReceiveCmdReply(showCmd, timeoutMs, timeoutMs >= ShellTimings.RaisingFromMs,
                                               expectRemove, expectPassword, waitMore, reply);
    RemoveEcho(reply, line);

    if (expectRemove && IsRemoveQuestion(reply))
        Answer(AnswerYes, showCmd, ShellTimings.AnswerMs, true, reply);

    // Only a device that waits at the question gets the password: never once the prompt is back.
    if (expectPassword && IsPasswordRule(endedBy))
        AnswerPassword(cmd == "su", showCmd, reply);

    if (isFreeBSD && IsFreeBSDPackageQuestion(DecodeReply(reply)))
        Answer("Y\n", showCmd, ShellTimings.AnswerMs, true, reply);
    if (isManjaro && IsManjaroQuestion(DecodeReply(reply)))
        Answer("Y\n", showCmd, ShellTimings.AnswerMs, true, reply);
    if (IsInstallCommandOffer(DecodeReply(reply)))
        Answer("N\n", showCmd, ShellTimings.AnswerMs, true, reply);

    // Every read has removed the prompt, so one more line feed makes sure the shell has printed it
    // before the next command is typed.
    if (!ShellPrompt.isEmpty() && !ReplyEndsWithPrompt(reply, ShellPrompt)) {
        QByteArray rest;
        SendLineFeed(showCmd, "3", rest);
        reply.append(rest);
    }

    if (expectPassword && IsSudoMissing(DecodeReply(reply))) {
        txtSudo.clear();
        Su();
        const QByteArray withoutSudo = cmd.mid(4, 10000).trimmed();
        ExecuteCmd(showCmd, withoutSudo, sendLFFirst, waitMore, timeoutMs, reply);
        return;
    }

    if (DetailedLog)
        Log(NowStr() + QStringLiteral(" SSH Cleaned Result: ") + DecodeReply(reply));
}

void TForm1::SetPrompt()
{
    QByteArray reply;
    if (!isFreeBSD) {
        ShellPrompt = "EwuSxszwq210$";
        ExecuteCmd(false, QByteArray("PS1=") + ShellPrompt, false, true, ShellTimings.StandardMs, reply);
        ExecuteCmd(false, "unset PROMPT_COMMAND", false, true, ShellTimings.StandardMs, reply);
    } else if (!isFreeBSD13) {
        ShellPrompt = "VkxZxsdwa348:";
        ExecuteCmd(false, QByteArray("set prompt = ") + ShellPrompt, false, true, ShellTimings.StandardMs,
                   reply);
    }
}

void TForm1::Su()
{
    // Once per connection; a device that answers su itself with "sudo: command not found" must not
    // send the protocol round in circles.
    if (SuDone || FSuRunning)
        return;
    FSuRunning = true;
    try {
        const QByteArray prompt = ShellPrompt;
        ShellPrompt.clear();
        QByteArray reply;
        ExecuteCmd(true, "su", false, false, ShellTimings.SuMs, reply);
        if (IsSuRefusal(DecodeReply(reply))) {
            // The same shell goes on, with the installer's prompt: the commands that follow (the
            // programs stopped before are started again) must not wait for a prompt in vain.
            ShellPrompt = prompt;
            throw Exception(QStringLiteral("Insufficient permissions for this account - cannot su"));
        }
        SetPrompt();
        // A refusing su waits seconds before it says so, longer than the read after the password:
        // only the user id tells whether the shell is root now.
        QByteArray id;
        ExecuteCmd(true, "id -u", true, true, ShellTimings.StandardMs, id);
        if (UserIdFromAnswer(DecodeReply(id)) == TUserId::Other)
            throw Exception(QStringLiteral("Insufficient permissions for this account - cannot su"));
        SuDone = true;
    } catch (...) {
        FSuRunning = false;
        throw;
    }
    FSuRunning = false;
}
