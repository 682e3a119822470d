// The read loop and the command protocol against a scripted shell on a fake clock.
#include "foundation/core/Exception.h"
#include "installer/shell/ShellSession.h"
#include "tests/support/FakeShellHost.h"
#include "tests/support/FakeShellTransport.h"

#include <gtest/gtest.h>

namespace {

using TChunk = TFakeShellTransport::TChunk;
using TChunks = QList<TChunk>;
// Replies in tests that call WithPrompt end at this prompt, and SetPrompt is expected to send it
// after "PS1=".
const QByteArray Prompt = "EwuSxszwq210$";

class ShellCommandsTest : public testing::Test
{
protected:
    ShellCommandsTest()
    {
        Session.Transport = &Transport;
        // std::ref hands the transport a reference to this fixture's Shell rather than a copy, so
        // Answers, Custom and Prompt set later inside a test still take effect.
        Transport.SetResponder(std::ref(Shell));
        // sudo and su questions are answered with this password; tests count "pw\n" among the
        // sends to see how often it was typed.
        Host.DeviceLogin.Password = TPasswordString(QStringLiteral("pw"));
    }

    // A shell that already has the installer's prompt.
    void WithPrompt()
    {
        Shell.Prompt = Prompt;
        Session.Prompt = Prompt;
    }

    // The default limit of 600000 ms is ten minutes, so only tests that pass their own limit can
    // hit a time-out.
    QByteArray Run(const char* cmd, std::int32_t timeoutMs = 600000, bool waitMore = true)
    {
        QByteArray reply;
        Session.ExecuteCmd(true, cmd, true, waitMore, timeoutMs, reply);
        return reply;
    }

    QString LogText() const { return Host.LogText(); }
    // Counts whole sends that equal bytes exactly, so "pw\n" matches only a line made of the
    // password alone.
    int Sends(const QByteArray& bytes) const { return static_cast<int>(Transport.Sent.count(bytes)); }

    TFakeClock Clock;
    TFakeShellTransport Transport{Clock};
    TFakeShell Shell;
    TFakeShellHost Host;
    // Members are built in declaration order, so Clock exists before Transport takes it and Host
    // before Session takes it. Reordering them would hand over objects not yet built.
    TShellSession Session{Host};
};

} // namespace

TEST_F(ShellCommandsTest, ACommandIsFramedByLineFeedsAndComesBackClean)
{
    WithPrompt();
    Shell.Answers["ls"] = "file\r\n";
    // The echoed "ls" line and the prompt are cut from the reply, leaving the answer followed by
    // one more line end.
    EXPECT_EQ(Run("ls"), QByteArray("file\r\n\r\n"));
    // With a prompt set, one bare LF goes out before the command and one after it.
    EXPECT_EQ(Transport.Sent, QList<QByteArray>({"\n", "ls\n", "\n"}));
    EXPECT_TRUE(LogText().contains(QStringLiteral("CMD: ls")));

    // Without a prompt there is nothing to wait for before or after.
    Session.Prompt.clear();
    Transport.Sent.clear();
    Shell.Answers["uname"] = "Linux\r\n";
    QByteArray reply;
    Session.ExecuteCmd(false, "uname", true, false, 600000, reply);
    EXPECT_EQ(Transport.Sent, QList<QByteArray>({"uname\n"}));
    EXPECT_FALSE(LogText().contains(QStringLiteral("CMD: uname")));

    Transport.Sent.clear();
    // reply still holds the uname output here, so the empty result shows that an empty command
    // clears the reply as well as sending nothing.
    Session.ExecuteCmd(true, "", true, true, 600000, reply);
    EXPECT_TRUE(reply.isEmpty());
    EXPECT_TRUE(Transport.Sent.isEmpty());
}

TEST_F(ShellCommandsTest, SettingThePromptWaitsPastItsOwnEcho)
{
    // The echo arrives first and shows the prompt after "="; the read must go on to the real prompt.
    Shell.Custom = [&](const QByteArray& line) -> std::optional<TChunks> {
        if (!line.startsWith("PS1="))
            return std::nullopt;
        Shell.Prompt = line.mid(4);
        // The echo already contains the prompt text after "=", and the real prompt comes 200 ms
        // later. A read that matched the echo would end too early.
        return TChunks{{line}, {"\r\n", {}, 100}, {Shell.Prompt, {}, 100}};
    };
    Session.SetPrompt();
    EXPECT_EQ(Session.Prompt, Prompt);
    // After PS1, PROMPT_COMMAND is unset, and each command is followed by its own bare LF.
    EXPECT_EQ(Transport.Sent,
              QList<QByteArray>({"PS1=EwuSxszwq210$\n", "\n", "unset PROMPT_COMMAND\n", "\n"}));

    struct TCase
    {
        bool FreeBSD, FreeBSD13;
        QByteArray ExpectedPrompt;
        QList<QByteArray> ExpectedSent;
    };
    // A FreeBSD shell that is not 13 gets a "set prompt =" command with a different prompt.
    // FreeBSD 13 gets no command at all and keeps an empty prompt.
    const TCase cases[] = {
        {true, false, "VkxZxsdwa348:", {"set prompt = VkxZxsdwa348:\n", "\n"}},
        {true, true, "", {}},
    };
    for (const TCase& c : cases) {
        Transport.Sent.clear();
        // The prompt is cleared before each case so that the FreeBSD 13 case shows it stays empty
        // rather than keeping the last one.
        Session.Prompt.clear();
        Session.IsFreeBSD = c.FreeBSD;
        Session.IsFreeBSD13 = c.FreeBSD13;
        Session.SetPrompt();
        EXPECT_EQ(Session.Prompt, c.ExpectedPrompt);
        EXPECT_EQ(Transport.Sent, c.ExpectedSent);
    }
}

TEST_F(ShellCommandsTest, TimeLimitsCountFromTheLastByte)
{
    Shell.Custom = [](const QByteArray& line) -> std::optional<TChunks> {
        if (line == "silent")
            return TChunks{};
        if (line == "slow") // a byte every three seconds, then silence
            return TChunks{{"a", {}, 3000}, {"b", {}, 3000}, {"c", {}, 3000}};
        return std::nullopt;
    };

    const std::uint64_t start = Clock.TickCount64();
    // 9999 ms of silence ends without raising, while 10000 raises below; the pair pins where
    // silence turns into the time-out exception.
    EXPECT_NO_THROW(Run("silent", 9999));
    EXPECT_GE(Clock.TickCount64() - start, 9999u);
    EXPECT_TRUE(Host.BumpOffered); // offered after five seconds of silence

    try {
        Run("silent", 10000);
        FAIL() << "no time-out";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("SSH Timeout Exceeded (10s)"));
    }
    EXPECT_TRUE(LogText().contains(QStringLiteral(" raising timeout exception")));

    // Nine seconds in all, but never four seconds of silence.
    EXPECT_EQ(Run("slow", 4000), QByteArray("abc"));
}

TEST_F(ShellCommandsTest, ChunksAreJoinedAndCleanedAsAWhole)
{
    WithPrompt();
    Shell.Custom = [](const QByteArray& line) -> std::optional<TChunks> {
        if (line != "status")
            return std::nullopt;
        // The echo carries a NUL byte, and the escape sequence "\x1b[K" is split across two
        // chunks.
        return TChunks{{QByteArray("status\r\n\0x", 10)}, {"running\x1b["}, {"K\r\n"}, {Prompt}};
    };
    Host.Detailed = true;
    // The sequence is removed even though no single chunk held it whole, because cleaning runs on
    // the joined reply. The length 13 keeps the NUL byte in the expected value.
    EXPECT_EQ(Run("status"), QByteArray("\0xrunning\r\n\r\n", 13));
    // These lines appear only because Detailed was turned on above.
    EXPECT_TRUE(LogText().contains(QStringLiteral(" SSH sending LF (1)")));
    EXPECT_TRUE(LogText().contains(QStringLiteral(" SSH sending LF (3)")));
    EXPECT_TRUE(LogText().contains(QStringLiteral(" SSH Cleaned Result: ")));
}

TEST_F(ShellCommandsTest, AReplyByteByByteComesBackAsInOneChunk)
{
    WithPrompt();
    // The prompt's own bytes, a sequence and a UTF-8 character all arrive apart.
    const QByteArray output = "Gr\xc3\xbc\x1b[Kn w\x1b[J\r\nEwuSxszwq\r\n";
    bool byteByByte = false;
    Shell.Custom = [&](const QByteArray& line) -> std::optional<TChunks> {
        if (line != "cat f")
            return std::nullopt;
        const QByteArray all = "cat f\r\n" + output + Prompt;
        if (!byteByByte)
            return TChunks{{all}};
        TChunks bytes;
        for (const char byte : all)
            bytes.append(TChunk(QByteArray(1, byte)));
        return bytes;
    };
    const QByteArray whole = Run("cat f");
    // Both escape sequences are gone, while the two bytes of the UTF-8 character and the
    // prompt-like line survive.
    EXPECT_EQ(whole, QByteArray("Gr\xc3\xbcn w\r\nEwuSxszwq\r\n\r\n"));
    byteByByte = true;
    // The same bytes sent one per chunk must give an identical reply, so prompt matching and
    // cleaning must not depend on chunk boundaries.
    EXPECT_EQ(Run("cat f"), whole);
}

TEST_F(ShellCommandsTest, StandardErrorIsLoggedAndNeverFails)
{
    WithPrompt();
    Shell.Custom = [](const QByteArray& line) -> std::optional<TChunks> {
        if (line != "ls x")
            return std::nullopt;
        // A chunk's second field is standard error: the error text never reaches the reply, and
        // only "x\r\n" does.
        return TChunks{{"ls x\r\n", "ls: x: No such file or directory\n"}, {"x\r\n" + Prompt}};
    };
    EXPECT_EQ(Run("ls x"), QByteArray("x\r\n\r\n"));
    EXPECT_TRUE(LogText().contains(QStringLiteral("StdErr: ls: x: No such file or directory")));
}

TEST_F(ShellCommandsTest, TheDevicesQuestionsAreAnswered)
{
    struct TCase
    {
        const char* Cmd;
        const char* Question;
        bool FreeBSD, Manjaro;
        const char* Answer;
    };
    const TCase cases[] = {
        {"rm /tmp/a", "rm: remove write-protected regular file '/tmp/a'? ", false, false, "y\n"},
        {"sudo ls /root", "[sudo] password for admin: ", false, false, "pw\n"},
        {"pkg install x", "Allow missing depends? [Y/n]: ", true, false, "Y\n"},
        {"pacman -S x", ":: Proceed with installation? [Y/n] ", false, true, "Y\n"},
        {"x", "x: command not found\r\nInstall package 'x'? (N/y)", false, false, "N\n"},
    };
    for (const TCase& c : cases) {
        WithPrompt();
        Transport.Sent.clear();
        Session.IsFreeBSD = c.FreeBSD;
        Session.IsManjaro = c.Manjaro;
        const QByteArray cmd(c.Cmd);
        const QByteArray question(c.Question);
        // The lambda captures cmd, question and c by reference; they live for this loop pass, the
        // only time the fake shell is driven with it.
        Shell.Custom = [&](const QByteArray& line) -> std::optional<TChunks> {
            if (line == cmd)
                return TChunks{{line + "\r\n" + question}};
            // The fake shell gets lines without their LF, so the answer is compared with one added
            // back.
            if (line + '\n' == QByteArray(c.Answer))
                return TChunks{{"\r\ndone\r\n" + Prompt}};
            return std::nullopt;
        };
        EXPECT_EQ(Run(c.Cmd), QByteArray("\r\ndone\r\n\r\n")) << c.Cmd;
        // The answer goes out once, right after the command, with no bare LF before it; only then
        // does the closing LF follow.
        EXPECT_EQ(Transport.Sent, QList<QByteArray>({"\n", cmd + '\n', c.Answer, "\n"})) << c.Cmd;
    }
}

TEST_F(ShellCommandsTest, OutputThatMentionsAPasswordGetsNoPassword)
{
    WithPrompt();
    Shell.Answers["sudo cat /etc/motd"] = "Remember: your password expires soon.\r\n";
    EXPECT_EQ(Run("sudo cat /etc/motd"), QByteArray("Remember: your password expires soon.\r\n\r\n"));
    // The output only mentions a password and asks nothing, so the password is never typed.
    EXPECT_EQ(Sends("pw\n"), 0);
}

TEST_F(ShellCommandsTest, WithoutSudoTheShellBecomesRootOnce)
{
    WithPrompt();
    Session.Sudo = QStringLiteral("sudo ");
    bool askingPassword = false;
    Shell.Answers["ls /root"] = "secret\r\n";
    Shell.Answers["cat /root/x"] = "x\r\n";
    Shell.Answers["id -u"] = "0\r\n";
    Shell.Custom = [&](const QByteArray& line) -> std::optional<TChunks> {
        // Any sudo command gets "command not found" followed by the current prompt, the way a
        // device without sudo would answer.
        if (line.startsWith("sudo "))
            return TChunks{{line + "\r\n-sh: sudo: command not found\r\n" + Shell.Prompt}};
        if (line == "su") {
            askingPassword = true;
            // "Password: " comes 200 ms after the echo, so su must wait past the echo before
            // answering.
            return TChunks{{"su\r\n"}, {"Password: ", {}, 200}};
        }
        // Whatever line follows su is taken as the password and accepted.
        if (askingPassword) {
            askingPassword = false;
            // The root shell has its own prompt, so the installer's prompt must be set again after
            // su for later reads to end.
            Shell.Prompt = "nas:~# ";
            return TChunks{{"\r\n" + Shell.Prompt}};
        }
        return std::nullopt;
    };

    EXPECT_EQ(Run("sudo ls /root"), QByteArray("secret\r\n\r\n"));
    EXPECT_TRUE(Session.Sudo.isEmpty());
    EXPECT_TRUE(Session.SuDone);
    EXPECT_EQ(Session.Prompt, Prompt);
    // After su, the prompt is set again and "id -u" is run. Only then is the command run again
    // without "sudo ".
    EXPECT_EQ(Transport.Sent, QList<QByteArray>({"\n", "sudo ls /root\n", "\n", "su\n", "pw\n",
                                                 "PS1=EwuSxszwq210$\n", "\n", "unset PROMPT_COMMAND\n", "\n",
                                                 "\n", "id -u\n", "\n", "\n", "ls /root\n", "\n"}));

    EXPECT_EQ(Run("sudo cat /root/x"), QByteArray("x\r\n\r\n"));
    // Sudo was emptied and SuDone set, so the second command goes straight through without another
    // su.
    EXPECT_EQ(Sends("su\n"), 1);
}

TEST_F(ShellCommandsTest, SuWaitsPastAnEchoThatComesInPieces)
{
    Shell.Custom = [&](const QByteArray& line) -> std::optional<TChunks> {
        if (line == "su")
            return TChunks{{"s"}, {"u", {}, 20}, {"\r\n", {}, 20}, {"Password: ", {}, 100}};
        if (line == "pw")
            return TChunks{{"\r\n# "}};
        return std::nullopt;
    };
    Session.Su();
    EXPECT_TRUE(Session.SuDone);
    EXPECT_EQ(Sends("pw\n"), 1);
    // A successful su leaves the installer's prompt set again.
    EXPECT_EQ(Session.Prompt, Prompt);
}

TEST_F(ShellCommandsTest, SuRefusedWithSorryRaises)
{
    Shell.Custom = [&](const QByteArray& line) -> std::optional<TChunks> {
        if (line == "su")
            return TChunks{{"su\r\nPassword:"}};
        if (line == "pw")
            return TChunks{{"Sorry"}};
        return std::nullopt;
    };
    try {
        Session.Su();
        FAIL() << "su accepted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Insufficient permissions for this account - cannot su"));
    }
    EXPECT_FALSE(Session.SuDone);
}

TEST_F(ShellCommandsTest, ADeviceThatRefusesSudoEvenToSuDoesNotLoop)
{
    WithPrompt();
    Shell.Custom = [&](const QByteArray& line) -> std::optional<TChunks> {
        // Every line starting with "su" matches here, both the sudo command and su itself, and
        // each gets the same not-found answer.
        if (line.startsWith("su"))
            return TChunks{{line + "\r\n-sh: sudo: command not found\r\n" + Shell.Prompt}};
        return std::nullopt;
    };
    Shell.Answers["id"] = "uid=0\r\n";
    // Even though su fails this way, the command still runs without sudo and its answer comes
    // back.
    EXPECT_EQ(Run("sudo id"), QByteArray("uid=0\r\n\r\n"));
    // su is tried only once, so the failure does not lead to another su.
    EXPECT_EQ(Sends("su\n"), 1);
}

TEST_F(ShellCommandsTest, CancelEndsTheWaitAndNothingMoreIsSent)
{
    WithPrompt();
    std::uint64_t canceledAt = 0;
    Shell.Custom = [](const QByteArray& line) -> std::optional<TChunks> {
        if (line == "wget big")
            return TChunks{{"wget big\r\n"}};
        return std::nullopt;
    };
    // OnWait is called with a number at each wait; when it reaches 8, the host starts canceling.
    Transport.OnWait = [&](int wait) {
        if (wait == 8) {
            Host.Canceling = true;
            canceledAt = Clock.TickCount64();
        }
    };
    EXPECT_NO_THROW(Run("wget big"));
    EXPECT_LE(Clock.TickCount64() - canceledAt, 1000u);
    // No trailing LF follows once the cancel is seen.
    EXPECT_EQ(Transport.Sent, QList<QByteArray>({"\n", "wget big\n"}));

    Transport.Sent.clear();
    // A canceled session sends nothing for later commands and returns an empty reply.
    EXPECT_TRUE(Run("echo next").isEmpty());
    EXPECT_TRUE(Transport.Sent.isEmpty());
    // The cancel is logged once across both commands, not once per command.
    EXPECT_EQ(LogText().count(QStringLiteral("Operation Canceled")), 1);
}

TEST_F(ShellCommandsTest, BumpEndsTheReadAtTheNextSilentCycle)
{
    WithPrompt();
    Shell.Custom = [](const QByteArray& line) -> std::optional<TChunks> {
        if (line == "hang")
            return TChunks{{"hang\r\npartial"}};
        return std::nullopt;
    };
    Transport.OnWait = [&](int wait) {
        if (wait == 20)
            Session.Bump = true;
    };
    QByteArray reply;
    // With the third argument false, no bare LF is sent before the command, as the expected sends
    // show.
    Session.ExecuteCmd(true, "hang", false, true, 600000, reply);
    EXPECT_TRUE(reply.startsWith("partial"));
    // The read resets Bump, so the next read is not ended by the same request.
    EXPECT_FALSE(Session.Bump);
    EXPECT_EQ(Transport.Sent, QList<QByteArray>({"hang\n", "\n"}));
}

TEST_F(ShellCommandsTest, ARedrawnPromptIsFoundAfterSilenceAndMarksKali)
{
    WithPrompt();
    Shell.Custom = [](const QByteArray& line) -> std::optional<TChunks> {
        if (line == "ls")
            return TChunks{{"ls\r\nfile\r\n" + Prompt + "\x1b[0m "}};
        return std::nullopt;
    };
    QByteArray reply;
    Session.ExecuteCmd(false, "ls", false, true, 600000, reply);
    EXPECT_TRUE(Session.IsKali);
    EXPECT_TRUE(reply.startsWith("file\r\n"));
}

TEST_F(ShellCommandsTest, AClosedSessionEndsTheReadWithWhatCame)
{
    Shell.Custom = [](const QByteArray& line) -> std::optional<TChunks> {
        if (line == "reboot")
            return TChunks{{"reboot\r\nbye", {}, 0, true}};
        return std::nullopt;
    };
    EXPECT_EQ(Run("reboot"), QByteArray("bye"));
    // Once the session is closed, the next command raises instead of returning an empty reply.
    EXPECT_ANY_THROW(Run("ls"));
}

TEST_F(ShellCommandsTest, AReadSaysWhyItEnded)
{
    struct TCase
    {
        const char* Name;
        TChunks Output;
        std::function<void()> During;
        TReadEndKind Kind;
    };
    const TCase cases[] = {
        {"prompt", {{"ls\r\n" + Prompt}}, nullptr, TReadEndKind::StopRule},
        {"silence", {{"partial"}}, nullptr, TReadEndKind::TimedOut},
        {"closed", {{"bye", {}, 0, true}}, nullptr, TReadEndKind::Closed},
        {"canceled", {}, [this] { Host.Canceling = true; }, TReadEndKind::Canceled},
        {"bumped", {}, [this] { Session.Bump = true; }, TReadEndKind::Bumped},
    };
    for (const TCase& c : cases) {
        // Each case gets its own transport on the shared clock, so output queued for one case
        // cannot leak into the next.
        TFakeShellTransport transport{Clock};
        transport.Queue(c.Output);
        transport.OnWait = [&](int wait) {
            // The condition fires on the third wait, while the 3000 ms limit has not yet run out.
            if (wait == 3 && c.During)
                c.During();
        };
        Session.Transport = &transport;
        Session.Prompt = Prompt;
        // The canceled case leaves Canceling set; without this reset, the bumped case would end as
        // Canceled.
        Host.Canceling = false;
        QByteArray reply;
        // Only TimeoutMs is given; the other fields of the read options keep their defaults.
        const TReadEnd end = Session.ReceiveCmdReply({.TimeoutMs = 3000}, reply);
        EXPECT_EQ(end.Kind, c.Kind) << c.Name;
        if (c.Kind == TReadEndKind::StopRule) {
            // A stop rule end also says which rule matched; here it must be the prompt rule.
            EXPECT_TRUE(end.By(TStopRuleId::Prompt));
        }
    }
}
