/*
 * Tests TTestDevice's login checks and, where a real shell can run, the shells of its profiles.
 * Login tests connect with TSshTestClient and compare the outcome with device.LoginAttempts, which
 * records the method, answers and acceptance of each attempt. TRealShellTest skips every test when
 * RealShellUnavailableReason gives a reason, then opens a shell up to a prompt and runs commands,
 * checking their output and the files they leave, read from the host through HostPath. Further
 * tests cover sudo and su, line cutting, ending processes when the device is destroyed, downloads
 * from TDownloadServer, and dropped sessions.
 */
#include "tests/support/devicesim/TTestDevice.h"
#include "tests/support/devicesim/TDeviceProfiles.h"
#include "tests/support/devicesim/TDeviceRoot.h"
#include "tests/support/devicesim/TDownloadServer.h"
#include "tests/support/devicesim/TSshTestClient.h"
#include "tests/support/devicesim/TTempFolder.h"
#include "tests/support/devicesim/TTestCertificateAuthority.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

namespace {

// Reads a whole file as bytes; a missing file gives an empty string, which the daemon test's
// polling relies on.
std::string ReadHostFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// True while the process exists and is not a zombie waiting to be reaped.
bool ProcessRuns(pid_t pid)
{
    // /proc/<pid>/stat begins with the pid, the name in parentheses and the state letter; a
    // missing file makes the read fail and gives false.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText, name, state;
    return stat >> pidText >> name >> state && state != "Z";
}

class TRealShellTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // GTEST_SKIP in SetUp keeps the test body from running.
        if (const std::string reason = RealShellUnavailableReason(); !reason.empty())
            GTEST_SKIP() << reason;
    }

    // Opens a shell and reads up to the first prompt.
    static void Open(TSshTestClient& client, const TTestDevice& device, const std::string& prompt)
    {
        ASSERT_TRUE(client.OpenShell(device.Port(), device.User(), device.Password())) << client.Error();
        ASSERT_TRUE(client.ReadUntil(prompt)) << client.Output();
    }
};

} // namespace

TEST(TTestDeviceLoginTest, PasswordLoginChecksUserAndPassword)
{
    // One device serves every case; each case uses a fresh connection and checks the newest login
    // attempt.
    TTestDevice device(TDeviceScript{Step::Send("hello\r\n")});
    struct TCase
    {
        std::string User, Password;
        bool Accepted;
    };
    // The right password for another user is refused, as is an empty one; each attempt records the
    // sent password as its only answer.
    for (const TCase& c : {TCase{"admin", device.Password(), true}, TCase{"admin", "wrong", false},
                           TCase{"other", device.Password(), false}, TCase{"admin", "", false}}) {
        SCOPED_TRACE(c.User + "/" + c.Password);
        TSshTestClient client;
        ASSERT_TRUE(client.Connect(device.Port(), c.User)) << client.Error();
        EXPECT_EQ(client.LoginWithPassword(c.Password), c.Accepted);
        ASSERT_FALSE(device.LoginAttempts().empty());
        EXPECT_EQ(device.LoginAttempts().back().Answers, std::vector<std::string>{c.Password});
        EXPECT_EQ(device.LoginAttempts().back().Accepted, c.Accepted);
    }
}

TEST(TTestDeviceLoginTest, KeyboardInteractiveAsksEveryPromptInOneRound)
{
    TTestDeviceOptions options;
    options.AllowPassword = false;
    // Two prompts asked together; the second must be answered with "123456".
    options.KeyboardPrompts = {{"Password: ", false, "Secret-pw1"}, {"Verification code: ", true, "123456"}};
    options.Script = {Step::Send("in\r\n")};
    TTestDevice device(options);

    std::vector<std::string> shownPrompts;
    // answerWith builds a responder that stores the prompts it was shown in shownPrompts and
    // returns fixed answers; shownPrompts is captured by reference so the last call's prompts stay
    // visible.
    const auto answerWith = [&](std::vector<std::string> answers) {
        return [&shownPrompts, answers](const std::vector<std::string>& prompts) {
            shownPrompts = prompts;
            return answers;
        };
    };

    TSshTestClient rejected;
    ASSERT_TRUE(rejected.Connect(device.Port(), "admin"));
    EXPECT_FALSE(rejected.LoginWithPassword("Secret-pw1")); // password method is switched off
    // The right password with a wrong code fails the whole round.
    EXPECT_FALSE(rejected.LoginKeyboardInteractive(answerWith({"Secret-pw1", "654321"})));

    TSshTestClient accepted;
    ASSERT_TRUE(accepted.Connect(device.Port(), "admin"));
    ASSERT_TRUE(accepted.LoginKeyboardInteractive(answerWith({"Secret-pw1", "123456"})));
    // Both prompts reached the responder in one call, in the configured order.
    EXPECT_EQ(shownPrompts, (std::vector<std::string>{"Password: ", "Verification code: "}));
    ASSERT_TRUE(accepted.OpenShell());
    EXPECT_TRUE(accepted.ReadUntil("in\r\n"));

    // Only the two keyboard-interactive rounds were recorded, not the password try made while that
    // method was off.
    const auto attempts = device.LoginAttempts();
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(attempts[0].Method, "keyboard-interactive");
    EXPECT_EQ(attempts[0].Answers, (std::vector<std::string>{"Secret-pw1", "654321"}));
    EXPECT_FALSE(attempts[0].Accepted);
    EXPECT_TRUE(attempts[1].Accepted);
}

TEST(TTestDeviceLoginTest, KeyboardInteractivePromptWithoutExpectedAnswerTakesAny)
{
    TTestDeviceOptions options;
    // std::nullopt as the expected answer accepts any reply, here an empty one.
    options.KeyboardPrompts = {{"Password: ", false, "Secret-pw1"}, {"Press Enter: ", true, std::nullopt}};
    TTestDevice device(options);
    TSshTestClient client;
    ASSERT_TRUE(client.Connect(device.Port(), "admin"));
    EXPECT_TRUE(client.LoginKeyboardInteractive([](const auto&) {
        return std::vector<std::string>{"Secret-pw1", ""};
    }));
}

TEST_F(TRealShellTest, DebianDeviceRunsCommandsInItsOwnRoot)
{
    TTestDevice device(DeviceProfiles::Debian());
    TSshTestClient client;
    Open(client, device, "admin@debian:~$ ");
    // The profile's own greeting is shown, with no BusyBox text and no ESC byte reaching the
    // client.
    EXPECT_NE(client.Output().find("Welcome to the Debian test device.\r\n"), std::string::npos);
    EXPECT_EQ(client.Output().find("BusyBox"), std::string::npos) << "the device shows its own greeting only";
    EXPECT_EQ(client.Output().find('\x1b'), std::string::npos);

    EXPECT_EQ(client.Run("uname -a"), "Linux debian 6.1.0-18-amd64 #1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 "
                                      "(2024-02-01) x86_64 GNU/Linux\r\n");
    EXPECT_EQ(client.Run("uname -m"), "x86_64\r\n");
    EXPECT_EQ(client.Run("uname -sr"), "Linux 6.1.0-18-amd64\r\n");
    EXPECT_EQ(client.Run("cat /etc/debian_version"), "12.5\r\n");
    EXPECT_EQ(client.Run("pwd"), "/home/admin\r\n");
    // The terminal starts at 80 by 24; stty size prints rows then columns, so 132 wide by 40 high
    // reads back as "40 132".
    EXPECT_EQ(client.Run("stty size"), "24 80\r\n");
    ASSERT_TRUE(client.ChangeTerminalSize(132, 40));
    EXPECT_EQ(client.Run("stty size"), "40 132\r\n");
    EXPECT_EQ(client.Run("dpkg --version"),
              "Debian 'dpkg' package management program version 1.21.22 (amd64).\r\n");
    // A tool the Debian profile lacks and an unknown name both give bash's not-found message.
    EXPECT_EQ(client.Run("rpm --version"), "-bash: rpm: command not found\r\n");
    EXPECT_EQ(client.Run("nosuchtool"), "-bash: nosuchtool: command not found\r\n");

    client.Run("echo written > /tmp/probe");
    // The device's /tmp lies under its own root; HostPath maps the device path to the host file.
    EXPECT_EQ(ReadHostFile(device.HostPath("/tmp/probe")), "written\n");
    EXPECT_FALSE(std::filesystem::exists("/tmp/probe-from-device-root"));
}

TEST_F(TRealShellTest, SudoAsksForThePasswordOnceAndThenRuns)
{
    TTestDevice device(DeviceProfiles::Debian());
    TSshTestClient client;
    // Output is cleared after the first prompt so it holds only the sudo exchange.
    Open(client, device, "$ ");
    client.ClearOutput();
    client.Write("sudo id -u\n");
    ASSERT_TRUE(client.ReadUntil("[sudo] password for admin: ")) << client.Output();
    client.Write("wrong\n");
    // A wrong password gets "Sorry, try again." and the prompt once more.
    ASSERT_TRUE(client.ReadUntil("Sorry, try again.\r\n[sudo] password for admin: ")) << client.Output();
    client.Write(device.Password() + "\n");
    ASSERT_TRUE(client.ReadUntil("0\r\nadmin@debian:~$ ")) << client.Output();
    // The typed password must not show up in Output.
    EXPECT_EQ(client.Output().find(device.Password()), std::string::npos) << "the password is not echoed";

    // The second sudo runs without asking again.
    EXPECT_EQ(client.Run("sudo uname -m"), "x86_64\r\n");
}

TEST_F(TRealShellTest, TypedLinesAreCutWhereBusyboxsLineEditorCutsThem)
{
    TTestDevice device(DeviceProfiles::Debian());
    TSshTestClient client;
    Open(client, device, "$ ");
    client.Run("stty -echo"); // as the installer types, and the line editor still cuts
    // With 1017 typed characters the line comes back whole; with 1100 only the first 1017 reach
    // echo, so both print 1017 'a' and "\r\n", 1019 characters.
    for (const std::size_t typed : {1017u, 1100u}) {
        client.ClearOutput();
        client.Write("echo " + std::string(typed, 'a') + "\n");
        ASSERT_TRUE(client.ReadUntil("$ ")) << client.Output();
        EXPECT_EQ(client.Output().substr(0, 1019), std::string(1017, 'a') + "\r\n") << typed;
    }
}

TEST_F(TRealShellTest, NasWithoutSudoBecomesRootWithSu)
{
    TTestDevice device(DeviceProfiles::ReadyNas());
    TSshTestClient client;
    Open(client, device, "admin@nas:~$ ");
    // The NAS profile has no sudo; its -sh shell reports it missing.
    EXPECT_EQ(client.Run("sudo ls"), "-sh: sudo: command not found\r\n");
    EXPECT_EQ(client.Run("uname -m"), "armv7l\r\n");

    client.ClearOutput();
    client.Write("su\n");
    ASSERT_TRUE(client.ReadUntil("Password: "));
    client.Write("wrong\n");
    // A failed su returns to the admin prompt.
    ASSERT_TRUE(client.ReadUntil("su: Authentication failure\r\nadmin@nas:~$ ")) << client.Output();

    client.ClearOutput();
    client.Write("su\n");
    ASSERT_TRUE(client.ReadUntil("Password: "));
    client.Write(device.Password() + "\n");
    // A root prompt ends in "# "; exit then leaves su for the admin prompt.
    ASSERT_TRUE(client.ReadUntil("nas:~# ")) << client.Output();
    EXPECT_EQ(client.Run("echo $USER"), "root\r\n");
    client.Write("exit\n");
    EXPECT_TRUE(client.ReadUntil("admin@nas:~$ "));
}

TEST_F(TRealShellTest, FreeBSDDeviceGreetsAndAnswersAsFreeBSD)
{
    TTestDevice device(DeviceProfiles::FreeBSD13());
    TSshTestClient client;
    Open(client, device, "$ ");
    EXPECT_NE(client.Output().find("FreeBSD 13.2-RELEASE"), std::string::npos);
    EXPECT_EQ(client.Run("uname -a"), "FreeBSD freebsd 13.2-RELEASE FreeBSD 13.2-RELEASE GENERIC amd64\r\n");
    // The FreeBSD profile has no wget and answers in sh's style.
    EXPECT_EQ(client.Run("wget http://127.0.0.1/"), "sh: wget: not found\r\n");
}

TEST_F(TRealShellTest, NothingTheDeviceStartedOutlivesIt)
{
    // Both are set inside the block and checked after the device is destroyed at its end.
    pid_t background = 0;
    std::filesystem::path root;
    {
        TTestDevice device(DeviceProfiles::Debian());
        root = device.RootPath();
        TSshTestClient client;
        Open(client, device, "$ ");
        // A daemon leaves the shell's session; the device must still end it.
        client.Run(
            "(setsid sh -c 'echo $$ > /tmp/daemon.pid; exec sleep 1000' > /dev/null 2>&1 < /dev/null &)");
        // Polls up to 200 times 10 ms, i.e. 2 s, for the daemon to write its pid.
        for (int i = 0; i < 200 && ReadHostFile(device.HostPath("/tmp/daemon.pid")).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        background = std::atoi(ReadHostFile(device.HostPath("/tmp/daemon.pid")).c_str());
        ASSERT_GT(background, 0);
        EXPECT_TRUE(ProcessRuns(background));
    }
    // Destroying the device must have ended the daemon, although setsid took it out of the shell's
    // session, and removed the device's root folder.
    EXPECT_FALSE(ProcessRuns(background));
    EXPECT_FALSE(std::filesystem::exists(root));
}

TEST_F(TRealShellTest, ClosingTheShellEndsTheChannel)
{
    TTestDevice device(DeviceProfiles::Debian());
    TSshTestClient client;
    Open(client, device, "$ ");
    // The shell exits with code 3; the 2000 ms read leaves time for the channel to close.
    client.Write("exit 3\n");
    client.ReadFor(2000);
    EXPECT_FALSE(client.ChannelOpen());
    // SessionCount counts sessions ever opened: 1 here after the closed one, and 2 at the end of
    // the dropped-session test.
    EXPECT_EQ(device.SessionCount(), 1);
}

TEST_F(TRealShellTest, DeviceToolsDownloadFromTheDownloadServer)
{
    const TTempFolder served;
    std::filesystem::create_directories(served.Path() / "release");
    const std::string package(50000, 'x');
    std::ofstream(served.Path() / "release" / "pkg.tar.gz", std::ios::binary) << package;
    std::ofstream(served.Path() / "version.txt") << "2.0.1\n";
    const TTestCertificateAuthority authority;
    // A plain HTTP and an HTTPS server share the served folder.
    TDownloadServer http(served.Path());
    TDownloadServer https(served.Path(), &authority);

    TTestDevice debian(DeviceProfiles::Debian());
    TSshTestClient client;
    Open(client, debian, "$ ");
    client.Run("cd /tmp && wget -q \"" + http.BaseUrl() + "release/pkg.tar.gz\"");
    // EXPECT_TRUE on == reports a mismatch without printing the 50000-byte contents.
    EXPECT_TRUE(ReadHostFile(debian.HostPath("/tmp/pkg.tar.gz")) == package);
    // curl in the device reads the HTTPS server, so the device's tools accept the server's
    // certificate.
    EXPECT_EQ(client.Run("curl -s \"" + https.BaseUrl() + "version.txt\""), "2.0.1\r\n");
    client.Run("curl -sS -o /tmp/curl.tar.gz \"" + https.BaseUrl() + "release/pkg.tar.gz\"");
    EXPECT_TRUE(ReadHostFile(debian.HostPath("/tmp/curl.tar.gz")) == package);
    EXPECT_EQ(client.Run("wget -q -O - \"" + https.BaseUrl() + "version.txt\""), "2.0.1\r\n");
    // A 404 makes wget fail with status 1, with its message in the device's wget style.
    EXPECT_EQ(client.Run("wget -q \"" + http.BaseUrl() + "missing\"; echo status=$?"),
              "wget: server returned error: HTTP/1.1 404 Not Found\r\nstatus=1\r\n");

    TTestDevice freebsd(DeviceProfiles::FreeBSD13());
    TSshTestClient bsd;
    Open(bsd, freebsd, "$ ");
    // fetch, the FreeBSD profile's downloader, reports the file it wrote.
    EXPECT_EQ(bsd.Run("fetch -o /tmp/v.txt \"" + https.BaseUrl() + "version.txt\""),
              "/tmp/v.txt: fetched\r\n");
    EXPECT_EQ(ReadHostFile(freebsd.HostPath("/tmp/v.txt")), "2.0.1\n");
}

TEST_F(TRealShellTest, DroppedSessionsEndAndTheDeviceTakesNewOnes)
{
    TTestDevice device(DeviceProfiles::Debian());
    TSshTestClient first;
    Open(first, device, "$ ");
    first.Run("echo kept > /tmp/state");
    // The device cuts the session from its side; the first client's read gives up and its channel
    // is closed.
    device.DropAllSessions();
    EXPECT_FALSE(first.ReadUntil("never", 3000));
    EXPECT_FALSE(first.ChannelOpen());

    TSshTestClient second;
    Open(second, device, "$ ");
    EXPECT_EQ(second.Run("cat /tmp/state"), "kept\r\n") << "the device's files outlive a session";
    EXPECT_EQ(device.SessionCount(), 2);
}
