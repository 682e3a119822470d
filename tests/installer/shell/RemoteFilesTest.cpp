// Listings and written text files, as the commands a scripted shell receives.
#include "installer/shell/ShellProtocol.h"
#include "tests/support/FormOnFakeShell.h"

#include <gtest/gtest.h>

namespace {

class RemoteFilesTest : public TFormOnFakeShellTest
{
protected:
    // The commands sent, without the bare line feeds around them.
    QList<QByteArray> Commands() const
    {
        QList<QByteArray> commands;
        // Each command is sent with one trailing line feed, which chopped(1) removes. Writes that
        // are only a line feed are left out, so the list holds only real commands.
        for (const QByteArray& sent : Transport.Sent)
            if (sent != "\n")
                commands.append(sent.chopped(1));
        return commands;
    }
};

} // namespace

TEST_F(RemoteFilesTest, ListingsDecideWhetherFilesAndFoldersExist)
{
    // Sudo is the prefix for privileged commands, Answers maps each command to the shell's reply,
    // File is the expected result, and Listings is how many commands should be sent.
    struct TCase
    {
        const char* Path;
        const char* Sudo;
        std::vector<std::pair<QByteArray, QByteArray>> Answers;
        bool File;
        int Listings;
    };
    // The existence check rests on the ls -al reply. Case one: a file line means true. Case two:
    // "No such file" means false. Case three: an uppercase "PERMISSION DENIED" with no sudo prefix
    // stays false after one listing. Case four: "Permission denied" with a sudo prefix sends a
    // second listing under sudo, whose file line gives true. Case five: a folder listing ("total
    // 0") does not count as a file.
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
        // The sent log and the answers are reset for each case, so counts and replies do not carry
        // over from one case to the next.
        Transport.Sent.clear();
        Shell.Answers.clear();
        for (const auto& [cmd, out] : c.Answers)
            Shell.Answers[cmd] = out;
        Form.txtSudo = QString::fromLatin1(c.Sudo);
        EXPECT_EQ(Form.FileExistsViaSSH(QString::fromLatin1(c.Path)), c.File) << c.Path;
        EXPECT_EQ(Commands().size(), c.Listings) << c.Path;
    }

    // FolderExistsViaSSH uses ls -d. A reply that echoes the path means the folder exists, and an
    // error reply means it does not. "/usr/lib/" has no scripted answer and gives false.
    Shell.Answers["ls -d /usr/lib/Quorvanta"] = "/usr/lib/Quorvanta\r\n";
    Shell.Answers["ls -d /opt/x"] = "ls: cannot access '/opt/x': No such file or directory\r\n";
    Shell.Answers["ls -d /root/x"] = "ls: cannot access '/root/x': Permission denied\r\n";
    EXPECT_TRUE(Form.FolderExistsViaSSH(QStringLiteral("/usr/lib/Quorvanta")));
    EXPECT_FALSE(Form.FolderExistsViaSSH(QStringLiteral("/opt/x")));
    EXPECT_FALSE(Form.FolderExistsViaSSH(QStringLiteral("/root/x")));
    EXPECT_FALSE(Form.FolderExistsViaSSH(QStringLiteral("/usr/lib/")));
}

TEST_F(RemoteFilesTest, ATextFileIsWrittenByThePrivilegedShellUnderAFreshNameAndMovedIntoPlace)
{
    // The redirection stands inside the privileged shell, the temporary name is mktemp's, and the
    // new file takes the old one's mode, owner and group before it replaces it.
    Form.txtSudo = QStringLiteral("sudo ");
    // mktemp's reply names the temporary file, and that name is used in every later command.
    Shell.Answers["mktemp \"/tmp/rcscript.temp.txt.XXXXXX\""] = "/tmp/rcscript.temp.txt.a1B2c3\r\n";
    Shell.Answers["ls -al /etc/rc.local"] = "-rwxr-xr-x 1 root root 9 /etc/rc.local\r\n";
    QByteArray reply;
    // The text holds $HOME, backticks, an apostrophe and a backslash. Each must reach the file
    // literally, so all of them stay inside single quotes.
    const QByteArray text = "#!/bin/sh\r\n\r\necho \"$HOME\" `id` it's \\n\r\n";
    Form.SaveTextFile(text, QStringLiteral("/etc/rc.local"), QStringLiteral("/etc/rc.local.orig"),
                      QStringLiteral("/tmp/rcscript.temp.txt"), QStringLiteral("root"),
                      QStringLiteral("root"), false, reply);
    const QByteArray temp = "/tmp/rcscript.temp.txt.a1B2c3";
    // The order is: make the temporary file, list the target, and copy it with -p so the copy
    // keeps its mode. Then each line is echoed with > for the first line and >> after that, the
    // backup is listed and copied because it has no answer, the file is moved into place, and
    // chown and chgrp apply the given owner and group. Under sudo each echo sits in sh -c '...'.
    // Its own quotes become '\'', so the apostrophe in the text is quoted at two levels.
    EXPECT_EQ(Commands(),
              QList<QByteArray>({
                  "sudo mktemp \"/tmp/rcscript.temp.txt.XXXXXX\"",
                  "ls -al /etc/rc.local",
                  "sudo cp -p \"/etc/rc.local\" " + temp,
                  "sudo sh -c 'echo '\\''#!/bin/sh'\\'' >" + temp + "'",
                  "sudo sh -c 'echo '\\'''\\'' >>" + temp + "'",
                  "sudo sh -c 'echo '\\''echo \"$HOME\" `id` it'\\''\\'\\'''\\''s \\n'\\'' >>" + temp + "'",
                  "ls -al /etc/rc.local.orig",
                  "sudo cp -p \"/etc/rc.local\" \"/etc/rc.local.orig\"",
                  "sudo mv " + temp + " \"/etc/rc.local\"",
                  "sudo chown root \"/etc/rc.local\"",
                  "sudo chgrp root \"/etc/rc.local\"",
              }))
        << Commands().join('\n').constData();

    // A name that mktemp did not make is never written.
    Transport.Sent.clear();
    // A reply that is not a path makes SaveTextFile raise after the mktemp command alone, which
    // the count of one checks.
    Shell.Answers["mktemp \"/tmp/rcscript.temp.txt.XXXXXX\""] = "mktemp: not found\r\n";
    EXPECT_THROW(Form.SaveTextFile(text, QStringLiteral("/etc/rc.local"), QString(),
                                   QStringLiteral("/tmp/rcscript.temp.txt"), QString(), QString(), false,
                                   reply),
                 Exception);
    EXPECT_EQ(Commands().size(), 1);
}

TEST_F(RemoteFilesTest, AnExistingBackupStaysEmptyLinesMayBeSkippedAndANewFileGetsItsMode)
{
    // txtSudo is left at its default here, and every command goes out without a prefix.
    Shell.Answers["mktemp \"/tmp/x.t.XXXXXX\""] = "/tmp/x.t.000000\r\n";
    Shell.Answers["ls -al /etc/x"] = "-rw-r--r-- 1 root root 2 /etc/x\r\n";
    Shell.Answers["ls -al /etc/x.orig"] = "-rw-r--r-- 1 root root 2 /etc/x.orig\r\n";
    QByteArray reply;
    Form.SaveTextFile("\nb\n\nc", QStringLiteral("/etc/x"), QStringLiteral("/etc/x.orig"),
                      QStringLiteral("/tmp/x.t"), QString(), QString(), true, reply);
    // The backup already lists, so no copy is made to it. The owner and group are empty, so there
    // is no chown or chgrp. With skipping on, the empty first line is still written with >, which
    // creates the file, but the later empty line is dropped.
    EXPECT_EQ(Commands(), QList<QByteArray>({
                              "mktemp \"/tmp/x.t.XXXXXX\"",
                              "ls -al /etc/x",
                              "cp -p \"/etc/x\" /tmp/x.t.000000",
                              "echo '' >/tmp/x.t.000000",
                              "echo 'b' >>/tmp/x.t.000000",
                              "echo 'c' >>/tmp/x.t.000000",
                              "ls -al /etc/x.orig",
                              "mv /tmp/x.t.000000 \"/etc/x\"",
                          }))
        << Commands().join('\n').constData();

    // No backup wanted, a new file. A C shell gets "!" outside the quotes.
    Transport.Sent.clear();
    Form.isFreeBSD = true;
    // The target /etc/y has no listing answer and counts as new. There is nothing to copy, so the
    // given mode 755 is set on the temporary file before writing. An empty backup name means no
    // backup is listed.
    Shell.Answers["mktemp \"/tmp/y.t.XXXXXX\""] = "/tmp/y.t.abcdef\r\n";
    Form.SaveTextFile("a!b", QStringLiteral("/etc/y"), QString(), QStringLiteral("/tmp/y.t"), QString(),
                      QString(), false, reply, QStringLiteral("755"));
    EXPECT_EQ(Commands(),
              QList<QByteArray>({"mktemp \"/tmp/y.t.XXXXXX\"", "ls -al /etc/y", "chmod 755 /tmp/y.t.abcdef",
                                 "echo 'a'\\!'b' >/tmp/y.t.abcdef", "mv /tmp/y.t.abcdef \"/etc/y\""}))
        << Commands().join('\n').constData();
}

TEST_F(RemoteFilesTest, ALongLineIsTypedInPiecesThatTheLineEditorKeeps)
{
    Shell.Answers["mktemp \"/tmp/x.t.XXXXXX\""] = "/tmp/x.t.000000\r\n";
    QByteArray line;
    // Each entry holds an apostrophe, and every seventh entry adds a tab, until the line reaches
    // 3000 bytes, so the split must not break the quoting.
    for (int i = 0; line.size() < 3000; ++i)
        line += "folder'" + QByteArray::number(i) + (i % 7 == 0 ? "\t," : ",");
    for (const char* sudo : {"", "sudo "}) {
        Transport.Sent.clear();
        Form.txtSudo = QString::fromLatin1(sudo);
        QByteArray reply;
        Form.SaveTextFile("first\n" + line + "\nlast", QStringLiteral("/etc/x"), QString(),
                          QStringLiteral("/tmp/x.t"), QString(), QString(), false, reply);
        int pieces = 0;
        for (const QByteArray& sent : Transport.Sent) {
            // Every write, not just the commands, must fit within MaxTypedLine.
            EXPECT_LE(sent.size(), MaxTypedLine);
            pieces += sent.contains(">>/tmp/x.t.000000") ? 1 : 0;
        }
        // At least five appends: the long line arrives in several pieces, and the last line
        // follows them.
        EXPECT_GE(pieces, 5) << sudo;
        // The last line still arrives whole, in the plain form or in the sudo form.
        EXPECT_TRUE(Transport.Sent.contains("echo 'last' >>/tmp/x.t.000000\n") ||
                    Transport.Sent.contains("sudo sh -c 'echo '\\''last'\\'' >>/tmp/x.t.000000'\n"))
            << sudo;
    }
}

TEST_F(RemoteFilesTest, APathAShellWouldActOnTravelsAsOneQuotedWord)
{
    // Plain paths keep the administrator's form; anything else can never run on the device.
    Form.txtSudo = QStringLiteral("sudo ");
    // The plain listing reports a permission error, so a sudo listing follows. Its "No such file"
    // reply makes the result false.
    Shell.Answers["ls -al '/tmp/$(touch owned) x'"] = "ls: /tmp/$(touch owned) x: Permission denied\r\n";
    Shell.Answers["mktemp \"/tmp/x.t.XXXXXX\""] = "/tmp/x.t.000000\r\n";
    Shell.Answers["sudo ls -al '/tmp/$(touch owned) x'"] = "ls: /tmp/$(touch owned) x: No such file\r\n";
    EXPECT_FALSE(Form.FileExistsViaSSH(QStringLiteral("/tmp/$(touch owned) x")));
    // The folder check sends one ls -d without the sudo prefix, and with no scripted answer it
    // returns false.
    EXPECT_FALSE(Form.FolderExistsViaSSH(QStringLiteral("/opt/`id`")));
    QByteArray reply;
    Form.SaveTextFile("a", QStringLiteral("/etc/it's"), QString(), QStringLiteral("/tmp/x.t"), QString(),
                      QString(), false, reply);
    // Paths with $(...), backticks or an apostrophe go out in single quotes, with the apostrophe
    // as '\''. A new file with no mode given gets chmod 644.
    EXPECT_EQ(Commands(), QList<QByteArray>({
                              "ls -al '/tmp/$(touch owned) x'",
                              "sudo ls -al '/tmp/$(touch owned) x'",
                              "ls -d '/opt/`id`'",
                              "sudo mktemp \"/tmp/x.t.XXXXXX\"",
                              "ls -al '/etc/it'\\''s'",
                              "sudo chmod 644 /tmp/x.t.000000",
                              "sudo sh -c 'echo '\\''a'\\'' >/tmp/x.t.000000'",
                              "sudo mv /tmp/x.t.000000 '/etc/it'\\''s'",
                          }))
        << Commands().join('\n').constData();

    // A control character would reach the terminal, which acts on it even between quotes (^U
    // erases the line typed so far, and what follows it runs).
    Transport.Sent.clear();
    // A path with a control character raises before anything is sent, as the empty command list
    // afterwards confirms.
    EXPECT_THROW(Form.FileExistsViaSSH(QStringLiteral("/tmp/a\x15reboot #")), Exception);
    EXPECT_THROW(Form.SaveTextFile("a", QStringLiteral("/etc/x\x15reboot #"), QString(),
                                   QStringLiteral("/tmp/x.t"), QString(), QString(), false, reply),
                 Exception);
    EXPECT_TRUE(Commands().isEmpty()) << Commands().join('\n').constData();
}
