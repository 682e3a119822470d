// Listings and written text files, as the commands a scripted shell receives.
#include "installer/LinuxInstallerMain.h"
#include "tests/support/FakeShellTransport.h"

#include <gtest/gtest.h>

namespace {

const QByteArray Prompt = "EwuSxszwq210$";

class RemoteFilesTest : public testing::Test
{
protected:
    RemoteFilesTest()
    {
        Form.ShellTransport = &Transport;
        Transport.SetResponder(std::ref(Shell));
        Shell.Prompt = Prompt;
        Form.ShellPrompt = Prompt;
    }

    // The commands sent, without the bare line feeds around them.
    QList<QByteArray> Commands() const
    {
        QList<QByteArray> commands;
        for (const QByteArray& sent : Transport.Sent)
            if (sent != "\n")
                commands.append(sent.chopped(1));
        return commands;
    }

    TFakeClock Clock;
    TFakeShellTransport Transport{Clock};
    TFakeShell Shell;
    TForm1 Form;
};

} // namespace

TEST_F(RemoteFilesTest, ListingsDecideWhetherFilesAndFoldersExist)
{
    struct TCase
    {
        const char* Path;
        const char* Sudo;
        std::vector<std::pair<QByteArray, QByteArray>> Answers;
        bool File;
        int Listings;
    };
    const TCase cases[] = {
        {"/etc/synoinfo.conf",
         "",
         {{"ls -al /etc/synoinfo.conf", "-rw-r--r-- 1 root root 9 /etc/synoinfo.conf\r\n"}},
         true,
         1},
        {"/etc/synoinfo.conf",
         "",
         {{"ls -al /etc/synoinfo.conf", "ls: /etc/synoinfo.conf: No such file or directory\r\n"}},
         false,
         1},
        {"/root/x", "", {{"ls -al /root/x", "ls: /root/x: PERMISSION DENIED\r\n"}}, false, 1},
        {"/root/x",
         "sudo ",
         {{"ls -al /root/x", "ls: /root/x: Permission denied\r\n"},
          {"sudo ls -al /root/x", "-rw------- 1 root root 1 /root/x\r\n"}},
         true,
         2},
        {"/etc/", "", {{"ls -al /etc/", "total 0\r\n"}}, false, 1},
    };
    for (const TCase& c : cases) {
        Transport.Sent.clear();
        Shell.Answers.clear();
        for (const auto& [cmd, out] : c.Answers)
            Shell.Answers[cmd] = out;
        Form.txtSudo = QString::fromLatin1(c.Sudo);
        EXPECT_EQ(Form.FileExistsViaSSH(QString::fromLatin1(c.Path)), c.File) << c.Path;
        EXPECT_EQ(Commands().size(), c.Listings) << c.Path;
    }

    Shell.Answers["ls -d /usr/lib/Quorvanta"] = "/usr/lib/Quorvanta\r\n";
    Shell.Answers["ls -d /opt/x"] = "ls: cannot access '/opt/x': No such file or directory\r\n";
    Shell.Answers["ls -d /root/x"] = "ls: cannot access '/root/x': Permission denied\r\n";
    EXPECT_TRUE(Form.FolderExistsViaSSH(QStringLiteral("/usr/lib/Quorvanta")));
    EXPECT_FALSE(Form.FolderExistsViaSSH(QStringLiteral("/opt/x")));
    EXPECT_FALSE(Form.FolderExistsViaSSH(QStringLiteral("/root/x")));
    EXPECT_FALSE(Form.FolderExistsViaSSH(QStringLiteral("/usr/lib/")));
}

TEST_F(RemoteFilesTest, ATextFileIsTypedLineByLineAndMovedIntoPlace)
{
    Form.txtSudo = QStringLiteral("sudo ");
    QByteArray reply;
    const QByteArray text = "#!/bin/sh\r\n\r\necho \"$HOME\" `id` it's \\n\r\n";
    Form.SaveTextFile(text, QStringLiteral("/etc/rc.local"), QStringLiteral("/etc/rc.local.orig"),
                      QStringLiteral("/tmp/rcscript.temp.txt"), QStringLiteral("root"),
                      QStringLiteral("root"), false, reply);
    EXPECT_EQ(Commands(), QList<QByteArray>({
                              "sudo rm \"/tmp/rcscript.temp.txt\"",
                              "sudo echo '#!/bin/sh' >\"/tmp/rcscript.temp.txt\"",
                              "sudo echo '' >>\"/tmp/rcscript.temp.txt\"",
                              "sudo echo 'echo \"$HOME\" `id` it'\\''s \\n' >>\"/tmp/rcscript.temp.txt\"",
                              "ls -al /etc/rc.local.orig",
                              "sudo mv \"/etc/rc.local\" \"/etc/rc.local.orig\"",
                              "sudo mv \"/tmp/rcscript.temp.txt\" \"/etc/rc.local\"",
                              "sudo chown root \"/etc/rc.local\"",
                              "sudo chgrp root \"/etc/rc.local\"",
                          }));
}

TEST_F(RemoteFilesTest, AnExistingBackupStaysAndEmptyLinesMayBeSkipped)
{
    Shell.Answers["ls -al /etc/x.orig"] = "-rw-r--r-- 1 root root 2 /etc/x.orig\r\n";
    QByteArray reply;
    Form.SaveTextFile("\nb\n\nc", QStringLiteral("/etc/x"), QStringLiteral("/etc/x.orig"),
                      QStringLiteral("/tmp/x.t"), QString(), QString(), true, reply);
    EXPECT_EQ(Commands(), QList<QByteArray>({
                              "rm \"/tmp/x.t\"",
                              "echo '' >\"/tmp/x.t\"",
                              "echo 'b' >>\"/tmp/x.t\"",
                              "echo 'c' >>\"/tmp/x.t\"",
                              "ls -al /etc/x.orig",
                              "rm \"/etc/x\"",
                              "mv \"/tmp/x.t\" \"/etc/x\"",
                          }));

    // No backup wanted: the destination is removed. A C shell gets "!" outside the quotes.
    Transport.Sent.clear();
    Form.isFreeBSD = true;
    Form.SaveTextFile("a!b", QStringLiteral("/etc/y"), QString(), QStringLiteral("/tmp/y.t"), QString(),
                      QString(), false, reply);
    EXPECT_EQ(Commands(), QList<QByteArray>({"rm \"/tmp/y.t\"", "echo 'a'\\!'b' >\"/tmp/y.t\"",
                                             "rm \"/etc/y\"", "mv \"/tmp/y.t\" \"/etc/y\""}));
}

TEST_F(RemoteFilesTest, APathAShellWouldActOnTravelsAsOneQuotedWord)
{
    // Plain paths keep the administrator's form; anything else can never run on the device.
    Form.txtSudo = QStringLiteral("sudo ");
    Shell.Answers["ls -al '/tmp/$(touch owned) x'"] = "ls: /tmp/$(touch owned) x: Permission denied\r\n";
    Shell.Answers["sudo ls -al '/tmp/$(touch owned) x'"] = "ls: /tmp/$(touch owned) x: No such file\r\n";
    EXPECT_FALSE(Form.FileExistsViaSSH(QStringLiteral("/tmp/$(touch owned) x")));
    EXPECT_FALSE(Form.FolderExistsViaSSH(QStringLiteral("/opt/`id`")));
    QByteArray reply;
    Form.SaveTextFile("a", QStringLiteral("/etc/it's"), QString(), QStringLiteral("/tmp/x.t"), QString(),
                      QString(), false, reply);
    EXPECT_EQ(Commands(), QList<QByteArray>({
                              "ls -al '/tmp/$(touch owned) x'",
                              "sudo ls -al '/tmp/$(touch owned) x'",
                              "ls -d '/opt/`id`'",
                              "sudo rm \"/tmp/x.t\"",
                              "sudo echo 'a' >\"/tmp/x.t\"",
                              "sudo rm '/etc/it'\\''s'",
                              "sudo mv \"/tmp/x.t\" '/etc/it'\\''s'",
                          }));

    // A control character would reach the terminal, which acts on it even between quotes (^U
    // erases the line typed so far, and what follows it runs).
    Transport.Sent.clear();
    EXPECT_THROW(Form.FileExistsViaSSH(QStringLiteral("/tmp/a\x15reboot #")), Exception);
    EXPECT_THROW(Form.SaveTextFile("a", QStringLiteral("/etc/x\x15reboot #"), QString(),
                                   QStringLiteral("/tmp/x.t"), QString(), QString(), false, reply),
                 Exception);
    EXPECT_TRUE(Commands().isEmpty()) << Commands().join('\n').constData();
}
