// The shell protocol against simulated devices over real SSH: connection and greeting, sudo and su,
// FreeBSD 13's own prompt, the QNAP console menu, echo on a real terminal, a remove question, and a
// text file written and read back.
#include "installer/LinuxInstallerMain.h"
#include "installer/shell/SSHClient.h"
#include "tests/support/devicesim/TDeviceProfiles.h"
#include "tests/support/devicesim/TDeviceRoot.h"
#include "tests/support/devicesim/TTestDevice.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string ReadHostFile(const std::filesystem::path& path)
{
    // The file is read in binary mode, so a "\r" would survive and comparisons see the exact
    // bytes. A file that cannot be opened yields an empty string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t Occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    // The search restarts one byte after each match, so overlapping matches count. For example,
    // "aa" occurs twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class ShellDeviceTest : public testing::Test
{
protected:
    ~ShellDeviceTest() override
    {
        // The connection is closed only if one was made, because Connect may have raised before
        // creating a client.
        if (Form.SSHClient)
            Form.SSHClient->Close();
        Form.FreeSSHClient();
    }

    // A failing stop rule raises after 20 seconds instead of hanging for the standard ten minutes.
    void Connect(const TTestDevice& device)
    {
        Form.ShellTimings.StandardMs = 20000;
        Form.edAddress->setText(QStringLiteral("127.0.0.1"));
        Form.edPort->setText(QString::number(device.Port()));
        Form.edUser->setText(QString::fromStdString(device.User()));
        Form.edPassword->setText(QString::fromStdString(device.Password()));
        // ConnectSSH takes the address, port, user and password from these fields, so they must be
        // filled first.
        Form.ConnectSSH();
    }

    QByteArray Run(const QString& cmd)
    {
        QByteArray reply;
        // The limit comes from StandardMs, so the 20 seconds set in Connect apply to every command
        // run here.
        Form.ExecuteCmd(true, cmd, true, true, Form.ShellTimings.StandardMs, reply);
        return reply;
    }

    TForm1 Form;
};

class ShellRealDeviceTest : public ShellDeviceTest
{
protected:
    void SetUp() override
    {
        // Tests on this fixture are skipped with the given reason when the real shell is
        // unavailable. Tests on the base fixture have no such skip.
        if (const std::string reason = RealShellUnavailableReason(); !reason.empty())
            GTEST_SKIP() << reason;
    }
};

} // namespace

TEST_F(ShellRealDeviceTest, DebianWithSudoAnswersThePasswordOnceAndEchoIsRemoved)
{
    TTestDevice device(DeviceProfiles::Debian());
    Connect(device);
    EXPECT_TRUE(Form.memProgress->toPlainText().contains(
        QStringLiteral("SSH Authentication Successful with 127.0.0.1")));
    EXPECT_FALSE(Form.isFreeBSD || Form.isKALI || Form.isManjaro);
    Form.SetPrompt();
    // The later replies are expected to end at this prompt, so the test stops here if it was not
    // set.
    ASSERT_EQ(Form.ShellPrompt, QByteArray("EwuSxszwq210$"));

    EXPECT_EQ(Run(QStringLiteral("echo hello")), QByteArray("hello\r\n\r\n"));
    Form.txtSudo = QStringLiteral("sudo ");
    // The same sudo command is run twice; sudo asks only the first time, so the password must be
    // typed just once in all.
    for (int i = 0; i < 2; ++i) {
        const QByteArray reply = Run(QStringLiteral("sudo cat /etc/debian_version"));
        EXPECT_TRUE(reply.endsWith("12.5\r\n\r\n")) << reply.toPercentEncoding().constData();
    }
    EXPECT_EQ(Occurrences(device.Received(), device.Password() + "\n"), 1u);
    // sudo worked, so su was never needed.
    EXPECT_FALSE(Form.SuDone);
}

TEST_F(ShellRealDeviceTest, WithoutSudoTheShellBecomesRootWithSu)
{
    // bash says "sudo: command not found", busybox ash "-sh: sudo: not found".
    for (const TDeviceProfile& profile : {DeviceProfiles::ReadyNas(), DeviceProfiles::Thecus()}) {
        TTestDevice device(profile);
        Connect(device);
        Form.SetPrompt();
        Form.txtSudo = QStringLiteral("sudo ");
        const QByteArray reply = Run(QStringLiteral("sudo echo $HOME"));
        // The reply "/root" shows that the command ran as root after su.
        EXPECT_TRUE(reply.startsWith("/root\r\n")) << profile.Name << reply.toPercentEncoding().constData();
        EXPECT_TRUE(Form.txtSudo.isEmpty()) << profile.Name;
        EXPECT_TRUE(Form.SuDone) << profile.Name;
        EXPECT_EQ(Form.ShellPrompt, QByteArray("EwuSxszwq210$"));
        EXPECT_TRUE(Run(QStringLiteral("sudo echo again")).startsWith("again\r\n")) << profile.Name;
        // su is sent once for both sudo commands, because the emptied sudo text and SuDone carry
        // over.
        EXPECT_EQ(Occurrences(device.Received(), "su\n"), 1u) << profile.Name;
        // Form holds one client, so each device's connection is closed and freed before the next
        // device connects.
        Form.SSHClient->Close();
        Form.FreeSSHClient();
    }
}

TEST_F(ShellRealDeviceTest, SuWithAWrongPasswordRaises)
{
    // su refuses only seconds after the password, long after the read that follows the answer.
    for (const TDeviceProfile& profile : {DeviceProfiles::ReadyNas(), DeviceProfiles::Zyxel()}) {
        TTestDevice device(profile);
        Connect(device);
        Form.SetPrompt();
        // The wrong password must be taken into the run's login before su, or su would still get
        // the right one.
        Form.edPassword->setText(QStringLiteral("not the password"));
        Form.TakeLogin(); // the sudo and su answers come from the run's login
        try {
            Form.Su();
            ADD_FAILURE() << profile.Name << ": su accepted";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Insufficient permissions for this account - cannot su"));
        }
        EXPECT_FALSE(Form.SuDone);
        // The shell su returned to still prints the installer's prompt, so the next command ends at it.
        ASSERT_EQ(Form.ShellPrompt, QByteArray("EwuSxszwq210$"));
        EXPECT_TRUE(Run(QStringLiteral("echo still here")).startsWith("still here\r\n")) << profile.Name;
        Form.SSHClient->Close();
        Form.FreeSSHClient();
    }
}

TEST_F(ShellRealDeviceTest, APasswordMentionedBeforeThePromptIsNeverTyped)
{
    // The script's last line mentions the password and has no line break: the prompt follows it.
    TDeviceProfile profile = DeviceProfiles::Debian();
    // The file's last line mentions the password and has no line break. After cat, that word
    // therefore sits on the same line as the prompt.
    profile.File("/etc/init.d/nas", "#!/bin/sh\nstart_services\n# the admin password is set in the web UI");
    TTestDevice device(profile);
    Connect(device);
    Form.SetPrompt();
    Form.txtSudo = QStringLiteral("sudo ");
    Run(QStringLiteral("sudo true")); // sudo asks once; later commands run without a question
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(Run(QStringLiteral("sudo cat /etc/init.d/nas")).contains("set in the web UI"));
    // The password reaches the device once in all, for the first sudo, even though three later
    // replies mention a password.
    EXPECT_EQ(Occurrences(device.Received(), device.Password()), 1u);
    // The password never shows in the progress log.
    EXPECT_FALSE(Form.memProgress->toPlainText().contains(QString::fromStdString(device.Password())));
}

TEST_F(ShellRealDeviceTest, AWrongSudoPasswordRaisesAtOnceAndIsTypedOnce)
{
    TTestDevice device(DeviceProfiles::Debian());
    Connect(device);
    Form.SetPrompt();
    Form.edPassword->setText(QStringLiteral("not the password"));
    Form.TakeLogin(); // the sudo and su answers come from the run's login
    try {
        Run(QStringLiteral("sudo cat /etc/debian_version"));
        FAIL() << "sudo accepted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("The password was not accepted by sudo"));
    }
    // The wrong password is typed exactly once, not again on a second question.
    EXPECT_EQ(Occurrences(device.Received(), "not the password"), 1u);
    // sudo's question was ended: the shell takes commands again.
    EXPECT_TRUE(Run(QStringLiteral("echo still here")).startsWith("still here\r\n"));
}

TEST_F(ShellRealDeviceTest, AnAccountThatSudoRefusesRaisesWithSudosWords)
{
    TDeviceProfile profile = DeviceProfiles::Debian();
    DeviceProfiles::AddSudo(profile, DeviceProfiles::TSudoRights::None);
    TTestDevice device(profile);
    Connect(device);
    Form.SetPrompt();
    Form.TakeLogin(); // the sudo and su answers come from the run's login
    try {
        Run(QStringLiteral("sudo cat /etc/debian_version"));
        FAIL() << "sudo ran the command";
    } catch (const Exception& e) {
        // The exception text carries sudo's own refusal for this user.
        EXPECT_EQ(e.Message(), QStringLiteral("This account may not run commands as root with sudo: ") +
                                   QString::fromStdString(device.User()) +
                                   QStringLiteral(" is not in the sudoers file."));
    }
    // The password is typed once, for sudo's first question, and no more.
    EXPECT_EQ(Occurrences(device.Received(), device.Password()), 1u);
    EXPECT_TRUE(Run(QStringLiteral("echo still here")).startsWith("still here\r\n"));
}

TEST_F(ShellRealDeviceTest, FreeBSD13RepliesEndAtTheShellsOwnPrompt)
{
    TTestDevice device(DeviceProfiles::FreeBSD13());
    Connect(device);
    EXPECT_TRUE(Form.isFreeBSD);
    EXPECT_TRUE(Form.isFreeBSD13);
    Form.SetPrompt();
    // FreeBSD 13 keeps no installer prompt; the reply must still end at the shell's own prompt.
    EXPECT_TRUE(Form.ShellPrompt.isEmpty());
    const QByteArray reply = Run(QStringLiteral("uname -r"));
    EXPECT_TRUE(reply.startsWith("13.2-RELEASE\r\n")) << reply.constData();
}

TEST_F(ShellRealDeviceTest, RemoveQuestionIsAnsweredAndTextFilesArriveByteForByte)
{
    TTestDevice device(DeviceProfiles::Debian());
    Connect(device);
    Form.SetPrompt();

    // The file is created on the host side of the simulated device's root, so no shell command is
    // involved.
    std::ofstream(device.HostPath("/tmp/old")) << "x";
    Run(QStringLiteral("rm -i /tmp/old"));
    EXPECT_FALSE(std::filesystem::exists(device.HostPath("/tmp/old")));
    // The "y" answer must follow the command line directly in what the device received.
    EXPECT_NE(device.Received().find("rm -i /tmp/old\ny\n"), std::string::npos);

    // The text holds shell quoting and expansion characters, backslashes, percent signs, tabs,
    // lines that begin like echo options, two control bytes and no final line end. Every one must
    // arrive unchanged.
    const QByteArray text = "#!/bin/sh\r\n"
                            "\r\n"
                            "echo \"$HOME\" `id` $(id) it's a \\n \\\\ back\\slash; exit 1\r\n"
                            "  <Value Name=\"Max\" Type=\"1\">3</Value>\r\n"
                            "!! -n -e ~ * ? [a] {b} | & > < # %\r\n"
                            "-n\r\n"
                            "-e a\\tb\r\n"
                            "\tindented\t100% \\t\r\n"
                            "-x\x15y\x7f";
    QByteArray reply;
    std::filesystem::create_directories(device.HostPath("/etc/q"));
    Form.SaveTextFile(text, QStringLiteral("/etc/q/rc"), QStringLiteral("/etc/q/rc.orig"),
                      QStringLiteral("/tmp/rc.temp.txt"), QString(), QString(), false, reply);
    // Each "\r\n" becomes "\n" and a final "\n" is added; every other byte is kept as written.
    const std::string expected = "#!/bin/sh\n"
                                 "\n"
                                 "echo \"$HOME\" `id` $(id) it's a \\n \\\\ back\\slash; exit 1\n"
                                 "  <Value Name=\"Max\" Type=\"1\">3</Value>\n"
                                 "!! -n -e ~ * ? [a] {b} | & > < # %\n"
                                 "-n\n"
                                 "-e a\\tb\n"
                                 "\tindented\t100% \\t\n"
                                 "-x\x15y\x7f\n";
    EXPECT_EQ(ReadHostFile(device.HostPath("/etc/q/rc")), expected);
    // The temporary file is removed after the save.
    EXPECT_FALSE(std::filesystem::exists(device.HostPath("/tmp/rc.temp.txt")));

    // A second save keeps the first backup and replaces only the destination.
    Form.SaveTextFile("second", QStringLiteral("/etc/q/rc"), QStringLiteral("/etc/q/rc.orig"),
                      QStringLiteral("/tmp/rc.temp.txt"), QString(), QString(), false, reply);
    EXPECT_EQ(ReadHostFile(device.HostPath("/etc/q/rc")), "second\n");
    // The backup still holds the first save's content.
    EXPECT_EQ(ReadHostFile(device.HostPath("/etc/q/rc.orig")), expected);
    EXPECT_TRUE(Form.FileExistsViaSSH(QStringLiteral("/etc/q/rc.orig")));
    EXPECT_FALSE(Form.FileExistsViaSSH(QStringLiteral("/etc/q/none")));
    EXPECT_TRUE(Form.FolderExistsViaSSH(QStringLiteral("/etc/q")));
    // Each existence check is paired with a missing path, so a check that always answered true
    // would fail.
    EXPECT_FALSE(Form.FolderExistsViaSSH(QStringLiteral("/etc/none")));
}

TEST_F(ShellDeviceTest, TheQnapConsoleMenuIsLeftBeforeTheShell)
{
    TTestDevice device(TDeviceScript{Step::Send(DeviceProfiles::QnapConsoleMenu), Step::Expect("Q\n", 10000),
                                     Step::Send("Q\r\n  Quit? (Y/N) "), Step::Expect("Y\n", 10000),
                                     Step::Send("Y\r\n[admin@NAS ~]# ")});
    Connect(device);
    EXPECT_EQ(Form.cbInstallType->currentIndex(), 6);
    // The device received exactly "Q\n" and "Y\n" and nothing else.
    EXPECT_EQ(device.Received(), "Q\nY\n");
}

TEST_F(ShellDeviceTest, AWrongPasswordRaisesAndIsLogged)
{
    TTestDevice device(TDeviceScript{Step::Send("hello\r\n")});
    Form.DetailedLog = true;
    Form.edAddress->setText(QStringLiteral("127.0.0.1"));
    Form.edPort->setText(QString::number(device.Port()));
    Form.edUser->setText(QString::fromStdString(device.User()));
    Form.edPassword->setText(QStringLiteral("wrong"));
    // The script would greet, but the login fails first and ConnectSSH raises.
    EXPECT_ANY_THROW(Form.ConnectSSH());
    EXPECT_TRUE(
        Form.memProgress->toPlainText().contains(QStringLiteral("SSH Authentication Failed with 127.0.0.1")));
}

TEST_F(ShellDeviceTest, KeyboardPromptsGetThePasswordInOneLineAndTheEventsAreLogged)
{
    TTestDeviceOptions options;
    options.AllowPassword = false;
    // Password login is off, so only the keyboard prompts can log in.
    options.KeyboardPrompts = {{"Password: ", false, "Secret-pw1"},
                               {"Verification code: ", true, std::nullopt}};
    options.Script = {Step::Send("hello\r\n")};
    TTestDevice device(options);
    Connect(device);
    ASSERT_FALSE(device.LoginAttempts().empty());
    const TLoginAttempt login = device.LoginAttempts().back();
    EXPECT_EQ(login.Method, "keyboard-interactive");
    // The password answers the first keyboard prompt, and the second prompt gets an empty answer
    // in the same attempt.
    EXPECT_EQ(login.Answers, (std::vector<std::string>{"Secret-pw1", ""}));

    // The connection is closed before reading the log, so the closing line is already there.
    Form.SSHClient->Close();
    const QString log = Form.memProgress->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("SSH Authentication Successful with 127.0.0.1")));
    EXPECT_TRUE(log.contains(QStringLiteral("SSH Connection Closed with 127.0.0.1")));
}

TEST_F(ShellRealDeviceTest, ARewrittenFileKeepsModeOwnerAndGroupAndALongLineArrivesWhole)
{
    // rcS must stay executable, or the device cannot start at the next boot.
    TDeviceProfile profile = DeviceProfiles::Debian();
    profile.File("/etc/init.d/rcS", "#!/bin/sh\nmount -a\n", 0755);
    TTestDevice device(profile);
    const std::filesystem::path rcS = device.HostPath("/etc/init.d/rcS");
    // The file is given user and group 1000, so the test can see which of them the save keeps.
    ASSERT_EQ(chown(rcS.c_str(), 1000, 1000), 0);
    Connect(device);
    Form.SetPrompt();
    Form.txtSudo = QStringLiteral("sudo ");

    // Far longer than a typed line may be, with quotes, backslashes, percent signs, tabs, a "-" and
    // non-ASCII bytes on the way.
    QByteArray longLine;
    // Pieces are added until the line passes 100000 bytes; every fiftieth piece carries a tab and
    // "-x".
    for (int i = 0; longLine.size() < 100000; ++i)
        longLine +=
            "/volume1/it's \\ 100% f\xc3\xbcr" + QByteArray::number(i) + (i % 50 == 0 ? "\t-x," : ",");
    // The text has no final line end, so the comparison below expects one to be added.
    const QByteArray text = "#!/bin/sh\n" + longLine + "\nexec /sbin/init";
    QByteArray reply;
    Form.SaveTextFile(text, QStringLiteral("/etc/init.d/rcS"), QStringLiteral("/etc/init.d/rcS.orig"),
                      QStringLiteral("/tmp/rcscript.temp.txt"), QStringLiteral("root"), QString(), false,
                      reply);
    EXPECT_EQ(ReadHostFile(rcS), text.toStdString() + "\n");
    EXPECT_EQ(ReadHostFile(device.HostPath("/etc/init.d/rcS.orig")), "#!/bin/sh\nmount -a\n");
    // Both the rewritten file and its backup must keep mode 0755 and group 1000.
    for (const std::filesystem::path& path : {rcS, device.HostPath("/etc/init.d/rcS.orig")}) {
        struct stat info = {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0755u) << path;
        EXPECT_EQ(info.st_gid, 1000u) << path; // the group stays; the owner is root as asked
    }
    EXPECT_FALSE(std::filesystem::exists(device.HostPath("/tmp/rcscript.temp.txt")));

    // A new file gets the mode its caller asks for.
    Form.SaveTextFile("#!/bin/sh\n", QStringLiteral("/etc/init.d/new"), QString(),
                      QStringLiteral("/tmp/rcscript.temp.txt"), QString(), QString(), false, reply,
                      QStringLiteral("755"));
    struct stat info = {};
    ASSERT_EQ(stat(device.HostPath("/etc/init.d/new").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);

    std::size_t longest = 0;
    std::istringstream typed(device.Received());
    for (std::string line; std::getline(typed, line);)
        longest = std::max(longest, line.size());
    // Every line the device received is under 1000 bytes, so the 100000-byte line must have been
    // sent in pieces and joined back on the device.
    EXPECT_LT(longest, 1000u);
}

TEST_F(ShellDeviceTest, TheAddressIsTrimmedAndAPortThatIsNoPortRaisesBeforeAnyLogin)
{
    TTestDevice device(TDeviceScript{Step::Send("hello\r\n")});
    // The spaces around the address and port must be trimmed, or the connection would fail.
    Form.edAddress->setText(QStringLiteral(" 127.0.0.1 "));
    Form.edPort->setText(QStringLiteral(" %1 ").arg(device.Port()));
    Form.edUser->setText(QString::fromStdString(device.User()));
    Form.edPassword->setText(QString::fromStdString(device.Password()));
    Form.ConnectSSH();
    EXPECT_TRUE(Form.memProgress->toPlainText().contains(QStringLiteral("SSH Authentication Successful")));
    Form.SSHClient->Close();
    Form.FreeSSHClient();

    // The count of login attempts is kept so the bad ports can be shown to add none.
    const std::size_t attempts = device.LoginAttempts().size();
    // A port with trailing letters and one with no digits must both be rejected.
    for (const QString& port : {QStringLiteral("%1abc").arg(device.Port()), QStringLiteral("abc")}) {
        Form.edPort->setText(port);
        try {
            Form.ConnectSSH();
            ADD_FAILURE() << port.toStdString() << " taken for a port";
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Invalid SSH port")))
                << e.Message().toStdString();
        }
    }
    // No new login attempt was made, so the port is checked before any connection.
    EXPECT_EQ(device.LoginAttempts().size(), attempts);
}

TEST_F(ShellDeviceTest, CancelEndsAKeyboardLoginThatGoesOn)
{
    TTestDeviceOptions options;
    options.AllowPassword = false;
    // The device keeps asking keyboard questions, so the login never ends on its own.
    options.KeyboardAsksAgain = true;
    TTestDevice device(options);
    Form.edAddress->setText(QStringLiteral("127.0.0.1"));
    Form.edPort->setText(QString::number(device.Port()));
    Form.edUser->setText(QString::fromStdString(device.User()));
    Form.edPassword->setText(QString::fromStdString(device.Password()));
    QTimer cancel;
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        // The cancel is delayed until the second login attempt, so it lands while the login is
        // going on.
        if (device.LoginAttempts().size() >= 2)
            Form.btCancelClick();
    });
    cancel.start(0); // at every pass of the message loop
    // The timer can fire only while ConnectSSH runs the message loop, so this test also relies on
    // the login processing events.
    EXPECT_ANY_THROW(Form.ConnectSSH());
    // The login stops well before five attempts, showing the cancel ended it.
    EXPECT_LT(device.LoginAttempts().size(), 5u);
    EXPECT_TRUE(Form.memProgress->toPlainText().contains(QStringLiteral("Operation Canceled")));
}
