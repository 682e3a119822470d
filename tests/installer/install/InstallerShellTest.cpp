// The installers' commands and decisions against a scripted shell: what a device's answers make them
// do where the test device cannot show it (a privilege the redirection lacks, a package the device
// rejects build after build, a download that fails half way).
#include "foundation/ui/KZMessageBoxAnswer.h"
#include "installer/LinuxInstallerMain.h"
#include "tests/support/FormOnFakeShell.h"
#include "tests/support/devicesim/TDownloadServer.h"
#include "tests/support/devicesim/TTempFolder.h"

#include "foundation/core/Exception.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <fstream>
#include <gtest/gtest.h>
#include <set>

namespace {

// The first word in single quotes, or the last word of the line.
QByteArray Argument(const QByteArray& line)
{
    const qsizetype open = line.indexOf('\'');
    if (open >= 0)
        return line.mid(open + 1, line.indexOf('\'', open + 1) - open - 1);
    return line.mid(line.lastIndexOf(' ') + 1);
}

// A word as sh reads it: single-quoted parts as they stand, a backslash outside them keeps the
// character after it.
QByteArray Unquoted(const QByteArray& word)
{
    QByteArray text;
    bool quoted = false;
    // Example: 'it'\''s' becomes it's. The first quote opens, the second closes, the backslash
    // keeps the third quote, and the fourth quote reopens.
    for (qsizetype i = 0; i < word.size(); ++i) {
        if (word[i] == '\'')
            quoted = !quoted;
        else if (!quoted && word[i] == '\\' && i + 1 < word.size())
            text += word[++i];
        else
            text += word[i];
    }
    return text;
}

class InstallerShellTest : public TFormOnFakeShellTest
{
protected:
    InstallerShellTest()
    {
        // Fixed values that the tested methods build their commands from: a sudo prefix, /tmp as
        // the temporary folder, and the overseer called by its bare name.
        Form.txtSudo = QStringLiteral("sudo ");
        Form.tempFolder = QStringLiteral("/tmp");
        Form.OverseerPath = QStringLiteral("QuorvantaOverseer");
        // Each non-empty line is recorded and answered like a terminal would: the line echoed
        // back, the scripted answer, then the prompt.
        Shell.Custom = [this](const QByteArray& line) -> std::optional<QList<TFakeShellTransport::TChunk>> {
            if (line.isEmpty())
                return std::nullopt;
            Lines.append(line);
            return QList<TFakeShellTransport::TChunk>{{line + "\r\n" + Answer(line) + Prompt}};
        };
    }

    // A device with files, downloads that succeed or not, and answers by the beginning of a command.
    QByteArray Answer(const QByteArray& line)
    {
        for (const char* listing : {"ls -al ", "ls -d ", "sudo ls -al "})
            if (line.startsWith(listing)) {
                // The rest of the line is looked up in Files exactly as typed, so only a path
                // written the way the test inserted it counts as existing.
                const QByteArray path = line.mid(qstrlen(listing));
                return Files.count(path) ? "-rwxr-xr-x 1 root root 10 Jan  1 00:00 " + path + "\r\n"
                                         : "ls: " + path + ": No such file or directory\r\n";
            }
        if (line.contains("wget ") || line.contains("curl ")) {
            // Starting one character before "http" keeps an opening quote in front of the address,
            // so Argument takes the quoted address whole.
            const QByteArray url = Argument(line.mid(line.indexOf("http") - 1));
            Downloads.append(url);
            // A successful download adds only the file's base name, so a later listing of that
            // name in the current folder finds it.
            if (DownloadsSucceed)
                Files.insert(url.mid(url.lastIndexOf('/') + 1));
            return {};
        }
        // mktemp makes its name from the template.
        if (const qsizetype made = line.indexOf(".XXXXXX"); line.contains("mktemp ") && made > 0) {
            // Example: "mktemp /tmp/qv.XXXXXX" answers "/tmp/qv.a1b2c3". Quote characters are
            // removed from the name.
            QByteArray name = line.left(made).mid(line.lastIndexOf(' ', made) + 1) + ".a1b2c3\r\n";
            return name.replace('"', "").replace('\'', "");
        }
        // The map is sorted, so walking it backwards tries a longer key before a shorter key that
        // is its prefix; "sudo sh -c " is tried before "sudo sh ".
        for (auto it = Answers.rbegin(); it != Answers.rend(); ++it)
            if (line.startsWith(it->first))
                return it->second(line);
        return {};
    }

    void SetType(int installType, int cpu)
    {
        Form.Choices.InstallType = installType;
        Form.Choices.CPUType = cpu;
    }

    // Gives -1 for a line that was never sent, so ">= 0" checks that it was sent and comparing two
    // indexes checks their order.
    int IndexOf(const QByteArray& line) const { return static_cast<int>(Lines.indexOf(line)); }
    // The command lines that contain the text.
    int Count(const char* part) const
    {
        return static_cast<int>(std::count_if(
            Lines.begin(), Lines.end(), [part](const QByteArray& line) { return line.contains(part); }));
    }

    QList<QByteArray> Lines; // every command line the shell received
    // The paths a listing reports as existing; downloads add their base names here.
    std::set<QByteArray> Files;
    QList<QByteArray> Downloads;
    bool DownloadsSucceed = true;
    // Keyed by the start of a command line; the answer function receives the whole line.
    std::map<QByteArray, std::function<QByteArray(const QByteArray&)>> Answers;
};

// Serves nothing: the watchdog's and the listing service's packages have fixed addresses, and the
// download itself happens on the scripted device.
class TDownloadBase
{
public:
    // Downloads go to the local server for as long as this object lives; the destructor removes
    // the variable.
    TDownloadBase() { qputenv("QUORVANTA_DOWNLOAD_URL", QByteArray::fromStdString(Server.BaseUrl())); }
    ~TDownloadBase() { qunsetenv("QUORVANTA_DOWNLOAD_URL"); }
    TTempFolder Served;
    // Declared after Served because it is built from Served's path.
    TDownloadServer Server{Served.Path()};
};

} // namespace

TEST_F(InstallerShellTest, StartLineAppendedWithSudoIsWrittenByAPrivilegedShellAndChecked)
{
    Form.installPath = QStringLiteral("/usr/lib/Quorvanta");
    Form.WhichBinary = QStringLiteral("QuorvantaCL");
    Files.insert("/etc/init.d/rcS");
    QByteArray script = "#!/bin/sh\r\n/sbin/syslogd\r\n";
    // The script text is shared with the sh -c answer, so the installer's read after writing sees
    // whether the line arrived.
    Answers["sudo cat "] = [&](const QByteArray&) { return script; };
    // The device's own shell writes the line only where it has the privilege.
    Answers["sudo sh -c "] = [&](const QByteArray& line) {
        if (line.contains("QuorvantaCL start"))
            script += "/usr/lib/Quorvanta/QuorvantaCL start\r\n";
        return QByteArray();
    };

    EXPECT_TRUE(Form.AddStartLineToScript(QStringLiteral("/etc/init.d/rcS")));
    // The whole command is one single-quoted argument to sh -c, so each quote inside it becomes
    // '\''. An empty line is appended before the start line.
    EXPECT_GE(IndexOf("sudo sh -c 'echo >>'\\''/etc/init.d/rcS'\\'''"), 0) << Lines.join('\n').constData();
    EXPECT_GE(IndexOf("sudo sh -c 'echo '\\''/usr/lib/Quorvanta/QuorvantaCL start'\\'' "
                      ">>'\\''/etc/init.d/rcS'\\'''"),
              0)
        << Lines.join('\n').constData();

    // A script that did not take the line is reported, and the caller makes the init link instead.
    script = "#!/bin/sh\r\n/sbin/syslogd\r\n";
    // The device answers with an error and leaves the script unchanged.
    Answers["sudo sh -c "] = [](const QByteArray&) {
        return QByteArray("sh: can't create /etc/init.d/rcS\r\n");
    };
    EXPECT_FALSE(Form.AddStartLineToScript(QStringLiteral("/etc/init.d/rcS")));
    EXPECT_TRUE(LogText().contains(QLatin1String("Could not add the start line to /etc/init.d/rcS")));

    // Without sudo the account appends itself; a script naming the program already gets nothing.
    Form.txtSudo.clear();
    Lines.clear();
    Answers["cat "] = [&](const QByteArray&) { return script; };
    Answers["echo "] = [&](const QByteArray& line) {
        if (line.contains("QuorvantaCL start"))
            script += "/usr/lib/Quorvanta/QuorvantaCL start\r\n";
        return QByteArray();
    };
    EXPECT_TRUE(Form.AddStartLineToScript(QStringLiteral("/etc/init.d/rcS")));
    EXPECT_GE(IndexOf("echo '/usr/lib/Quorvanta/QuorvantaCL start' >>'/etc/init.d/rcS'"), 0);
    Lines.clear();
    // The script already names the program, so nothing is echoed and the call reports false.
    EXPECT_FALSE(Form.AddStartLineToScript(QStringLiteral("/etc/init.d/rcS")));
    EXPECT_EQ(Count("echo"), 0);

    // A folder that a device named, with what a shell acts on, is one word in the boot script too.
    script = "#!/bin/sh\r\n/sbin/syslogd\r\n";
    Form.installPath = QStringLiteral("/opt/my apps;reboot");
    Answers["echo "] = [&](const QByteArray& line) {
        // 5 is the length of "echo ". The word before " >>" is unquoted as sh would read it, and
        // the result is appended the way echo would write it.
        script += Unquoted(line.mid(5, line.lastIndexOf(" >>") - 5)) + "\r\n";
        return QByteArray();
    };
    EXPECT_TRUE(Form.AddStartLineToScript(QStringLiteral("/etc/init.d/rcS")));
    // The path stays single-quoted in the boot script, so the space and ';' stay part of one word
    // when the script runs.
    EXPECT_TRUE(script.endsWith("\r\n'/opt/my apps;reboot/QuorvantaCL' start\r\n")) << script.constData();
}

TEST_F(InstallerShellTest, QnapArmPackageFallsBackToOlderBuildsUntilNoneIsLeft)
{
    TDownloadBase base;
    // A QNAP device with CPU 3, the ARM build case.
    SetType(6, 3);
    Form.WhichProduct = pRemoteService;
    Form.WhichBinary = QStringLiteral("QuorvantaRS");
    Form.installPath = QStringLiteral("/share/CACHEDEV1_DATA/.qpkg/QuorvantaRS");
    // Every install attempt is refused with the same text.
    Answers["sudo sh "] = [](const QByteArray&) {
        return QByteArray("[QuorvantaRS] incompatible with this NAS\r\n");
    };

    try {
        Form.InstallQNAP();
        FAIL() << "no build was accepted";
    } catch (const Exception& e) {
        // The exception carries the device's last answer without its line ending.
        EXPECT_EQ(e.Message(), QStringLiteral("[QuorvantaRS] incompatible with this NAS"));
    }
    const char* const builds[] = {"x41", "x31", "x19", "x09"};
    ASSERT_EQ(Downloads.size(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(Downloads[i].endsWith(QByteArray("QuorvantaRS_11.9.1_arm-") + builds[i] + ".qpkg"))
            << Downloads[i].constData();
    // Four attempts mean three fallbacks, one message each.
    EXPECT_EQ(LogText().count(QLatin1String("No problem - trying a different CPU package!")), 3);
    // The old program goes only before the first attempt; downloads go to /tmp after the QNAP folder.
    EXPECT_EQ(Count("rm '/share/CACHEDEV1_DATA/.qpkg/QuorvantaRS/QuorvantaRS'"), 1);
    EXPECT_LT(IndexOf("cd '/share/CACHEDEV1_DATA/.tmp'"), IndexOf("cd '/tmp'"));

    // A build the device accepts ends the search: the x31 package here.
    Downloads.clear();
    // The program file now exists on the device.
    Files.insert("/share/CACHEDEV1_DATA/.qpkg/QuorvantaRS/QuorvantaRS");
    // Only the x41 build is refused.
    Answers["sudo sh "] = [](const QByteArray& line) {
        return line.contains("x41") ? QByteArray("incompatible\r\n")
                                    : QByteArray("Installation finished.\r\n");
    };
    EXPECT_TRUE(Form.InstallQNAP());
    // x41 is refused and x31 is accepted, so the search ends after two downloads.
    EXPECT_EQ(Downloads.size(), 2);
}

TEST_F(InstallerShellTest, FailedDownloadStartsAgainWhatTheInstallationStopped)
{
    TDownloadBase base;
    SetType(1, 2);
    Form.installPath = QStringLiteral("/usr/lib/Quorvanta");
    // Makes the installer stop running programs before it installs.
    Form.KillAllinCheckInstalledVersion = true;
    Files.insert("/usr/lib/QuorvantaRS/QuorvantaRS");
    // The status answer reports the scheduler running, so the listing service counts as running
    // and is killed.
    Answers["/usr/lib/QuorvantaRS/QuorvantaRS status"] = [](const QByteArray&) {
        return QByteArray("Zoviva Dazeduv Service v11.9.1\r\nScheduler is running\r\n");
    };
    // Every download fails, so the installation throws after the kill.
    DownloadsSucceed = false;

    EXPECT_THROW(Form.InstallQuorvanta(pRemoteService), Exception);
    const int killed = IndexOf("sudo killall -9 QuorvantaRS");
    const int restarted = IndexOf("sudo ./QuorvantaRS start");
    EXPECT_GE(killed, 0) << Lines.join('\n').constData();
    EXPECT_GT(restarted, killed) << Lines.join('\n').constData();
    // The restart is preceded by a change into the program's own folder, since it is started as
    // ./QuorvantaRS.
    EXPECT_EQ(Lines.at(restarted - 1), "cd '/usr/lib/QuorvantaRS'");
}

TEST_F(InstallerShellTest, AStepStartsItsProgramWithNothingTheStepBeforeChose)
{
    SetType(1, 2);
    Form.JustStart = true;
    Form.installPath = QStringLiteral("/usr/lib/Quorvanta");
    Files.insert("/usr/lib/Quorvanta/QuorvantaCL");
    // What the listing service's step on a Zyxel left behind.
    Form.Step = TProgramStep(pRemoteService);
    // These values were left by the listing service's step on a Zyxel; the product's start must
    // not use them.
    Form.StartParam = QStringLiteral(" HOME=/i-data/.system");

    Form.InstallQuorvanta(pQuorvanta);
    EXPECT_GE(IndexOf("sudo ./QuorvantaCL start"), 0) << Lines.join('\n').constData();
    EXPECT_EQ(Count("HOME="), 0) << Lines.join('\n').constData();
    EXPECT_TRUE(Form.Step == TProgramStep(pQuorvanta));
}

TEST_F(InstallerShellTest, ProgramsStoppedBeforeARefusedSuRunAgain)
{
    // A ReadyNAS: no sudo, so ending left-over processes needs su, which refuses the password.
    SetType(5, 2);
    Form.txtSudo.clear();
    Form.installPath = QStringLiteral("/usr/lib/Quorvanta");
    Form.KillAllinCheckInstalledVersion = true;
    Files.insert("/usr/lib/Quorvanta/QuorvantaCL");
    Answers["QuorvantaOverseer stop"] = [](const QByteArray&) { return QByteArray("Overseer stopped.\r\n"); };
    // Every line starting with "su" is refused.
    Answers["su"] = [](const QByteArray&) { return QByteArray("su: Authentication failure\r\n"); };

    EXPECT_THROW(Form.InstallQuorvanta(pQuorvanta), Exception);
    const int su = IndexOf("su");
    // su must come after the product was stopped, or the check for a restart would prove nothing.
    ASSERT_GT(su, IndexOf("'/usr/lib/Quorvanta/QuorvantaCL' stop")) << Lines.join('\n').constData();
    EXPECT_GT(IndexOf("./QuorvantaCL start"), su) << Lines.join('\n').constData();
    EXPECT_GT(IndexOf("QuorvantaOverseer start"), su) << Lines.join('\n').constData();
}

TEST_F(InstallerShellTest, ACanceledInstallationStartsAgainWhatItStoppedAndIsNotDone)
{
    TDownloadBase base;
    // Version information for this Debian case: a leading number, the package address and the
    // version 2.0.
    std::ofstream(base.Served.Path() / "linver_amd64.deb.txt")
        << "1\n\n"
        << base.Server.BaseUrl() << "release/QuorvantaCL_2.0_amd64.deb\n\n2.0\n\n";
    SetType(1, 2);
    Form.installPath = QStringLiteral("/usr/lib/Quorvanta");
    Files.insert("/usr/lib/Quorvanta/QuorvantaCL");
    Answers["QuorvantaOverseer stop"] = [](const QByteArray&) { return QByteArray("Overseer stopped.\r\n"); };
    // Cancel is pressed while the download runs (which then fails), or while the package installs.
    for (const char* during : {"wget ", "dpkg "}) {
        SCOPED_TRACE(during);
        Lines.clear();
        // Clears the flags left by the previous round.
        Form.Canceling = false;
        Form.OverseerStopCalled = false;
        bool pressed = false;
        // Called while the installer waits for an answer. Cancel is clicked once, as soon as the
        // last line sent contains the round's command.
        Transport.OnWait = [&](int) {
            if (!pressed && !Lines.isEmpty() && Lines.last().contains(during)) {
                Form.btCancelClick();
                pressed = true;
            }
        };
        try {
            // Ending with false or with an exception are both accepted; the checks that follow
            // decide the test.
            EXPECT_FALSE(Form.InstallQuorvanta(pQuorvanta));
        } catch (const Exception&) {
        }
        // The index of the first line containing the command, or Lines.size() if there is none,
        // which the ASSERT then catches.
        const int canceled =
            static_cast<int>(std::find_if(Lines.begin(), Lines.end(),
                                          [&](const QByteArray& l) { return l.contains(during); }) -
                             Lines.begin());
        ASSERT_LT(canceled, Lines.size()) << Lines.join('\n').constData();
        EXPECT_GT(IndexOf("sudo ./QuorvantaCL start"), canceled) << Lines.join('\n').constData();
        EXPECT_GT(IndexOf("QuorvantaOverseer start"), canceled) << Lines.join('\n').constData();
        EXPECT_TRUE(Form.Canceling);
        EXPECT_FALSE(Form.lbQuorvantaLink->isVisibleTo(&Form));
    }
    Transport.OnWait = nullptr;
}

TEST_F(InstallerShellTest, AFolderWithAControlCharacterNeverReachesTheDevice)
{
    // A folder as a device's answer may name it: a line break would end the command in the word.
    SetType(1, 2);
    Form.WhichBinary = QStringLiteral("QuorvantaCL");
    // A carriage return inside the folder name.
    Form.installPath = QStringLiteral("/opt/Quorvanta\r/x");
    EXPECT_THROW(Form.StartInstalledBinary(), Exception);
    // The exception comes before any command line is sent.
    EXPECT_TRUE(Lines.isEmpty()) << Lines.join('\n').constData();
}

TEST_F(InstallerShellTest, SynologyTrustLevelIsRestoredAlsoWhenTheInstallationFails)
{
    TDownloadBase base;
    SetType(8, 2);
    Form.WhichProduct = pOverseer;
    Form.WhichBinary = QStringLiteral("QuorvantaOverseer");
    Form.installPath = QStringLiteral("/var/packages/QuorvantaOverseer/target/usr/bin");
    Files.insert("/etc/synoinfo.conf");
    // The device's trust level, read through cat and changed only by sed.
    char level = '0';
    Answers["cat '/etc/synoinfo.conf'"] = [&](const QByteArray&) {
        return QByteArray("pkg_source_trust_level=\"") + level + "\"\r\n";
    };
    const auto changeLevel = [&](const QByteArray& line) {
        // 26 is the length of /pkg_source_trust_level=\" as sent. The last match is the
        // replacement part of the sed command, so the character after it is the new level.
        level = line.at(line.lastIndexOf("/pkg_source_trust_level=\\\"") + 26);
        return QByteArray();
    };
    Answers["sudo sed -i "] = changeLevel;
    DownloadsSucceed = false;

    EXPECT_THROW(Form.InstallSynology(), Exception);
    // The level is back to 0 even though the installation failed.
    EXPECT_EQ(level, '0');
    EXPECT_GE(IndexOf("sudo sed -i 's/pkg_source_trust_level=\\\"2\\\"/pkg_source_trust_level=\\\"0\\\"/g' "
                      "/etc/synoinfo.conf"),
              0)
        << Lines.join('\n').constData();

    // A level already at 2 is neither changed nor restored; a sed that changes nothing refuses.
    level = '2';
    Lines.clear();
    DownloadsSucceed = true;
    EXPECT_TRUE(Form.InstallSynology());
    // At level 2 no sed command is sent at all.
    EXPECT_EQ(Count("sed -i"), 0);
    level = '1';
    // sed refuses, so the level stays at 1; the call returns false and logs the failure.
    Answers["sudo sed -i "] = [](const QByteArray&) { return QByteArray("sed: permission denied\r\n"); };
    EXPECT_FALSE(Form.InstallSynology());
    EXPECT_TRUE(LogText().contains(QLatin1String("Failed to adjust DSM 6 package trust level")));

    // Cancel while the package downloads: the level is put back all the same.
    level = '0';
    Answers["sudo sed -i "] = changeLevel;
    bool pressed = false;
    Transport.OnWait = [&](int) {
        if (!pressed && !Lines.isEmpty() && Lines.last().contains("wget ")) {
            Form.btCancelClick();
            pressed = true;
        }
    };
    EXPECT_THROW(Form.InstallSynology(), Exception);
    EXPECT_TRUE(pressed);
    EXPECT_EQ(level, '0');
    EXPECT_TRUE(Form.Canceling);
    Transport.OnWait = nullptr;
}

TEST_F(InstallerShellTest, WatchdogIsStoppedOncePerConnectionAndKillAllWithoutKillallStillStopsIt)
{
    Form.WhichProduct = pQuorvanta;
    // Stopping must work without killall.
    Form.AvoidKillAll = true;
    Answers["QuorvantaOverseer stop"] = [](const QByteArray&) { return QByteArray("Overseer stopped.\r\n"); };
    Form.KillAll();
    Form.KillAll();
    // The second KillAll sends no second stop command.
    EXPECT_EQ(Count("QuorvantaOverseer stop"), 1);
    EXPECT_EQ(Count("killall"), 0);
    EXPECT_TRUE(Form.OverseerStopped);
    Form.StartOverseer();
    Form.StartOverseer();
    // The overseer is started again only once, like the stop.
    EXPECT_EQ(Count("QuorvantaOverseer start"), 1);
}

TEST_F(InstallerShellTest, MinutesThatAreNoWholeNumberAreLeftOutButTheFoldersAreWritten)
{
    Form.installPath = QStringLiteral("/var/packages/QuorvantaRS/target/usr/bin");
    Files.insert("/var/packages/QuorvantaRS/target/usr/bin/QuorvantaRS");
    Form.Choices.RemServPaths = {QStringLiteral("/volume1/photo")};
    Answers["'/var/packages/QuorvantaRS/target/usr/bin/QuorvantaRS' status"] = [](const QByteArray&) {
        return QByteArray("Using configuration file /var/packages/QuorvantaRS/etc/remserv.xml.\r\n");
    };
    struct TCase
    {
        const char* Minutes;
        // Written is a fragment of the typed settings that must be present.
        const char* Written; // the minutes' value as written, or nullptr for none
    };
    for (const TCase& c :
         {TCase{"", "OlderThanMinutes\" Type=\"1\"></Value>"}, TCase{"60</Value><x>", nullptr}}) {
        Lines.clear();
        Form.memProgress->clear();
        Form.Choices.DeleteOldFilesMinutes = QLatin1String(c.Minutes);
        Form.ConfigureRemoteService();
        const QByteArray typed = Lines.join('\n');
        EXPECT_TRUE(typed.contains("/volume1/photo</Value>")) << c.Minutes;
        EXPECT_EQ(typed.contains("DeleteListingFilesOlderThanMinutes"), c.Written != nullptr) << c.Minutes;
        if (c.Written) {
            EXPECT_TRUE(typed.contains(c.Written)) << typed.constData();
        }
        EXPECT_EQ(LogText().contains(QLatin1String("must be a whole number of minutes")),
                  c.Written == nullptr);
        // The listing service is stopped for its settings and started again afterwards.
        EXPECT_GT(IndexOf("sudo synopkg start QuorvantaRS"), IndexOf("sudo synopkg stop QuorvantaRS"));
    }
}

TEST_F(InstallerShellTest, ListingServiceStoppedForItsSettingsRunsAgainAfterCancel)
{
    Form.installPath = QStringLiteral("/var/packages/QuorvantaRS/target/usr/bin");
    Files.insert("/var/packages/QuorvantaRS/target/usr/bin/QuorvantaRS");
    Form.Choices.DeleteOldFilesMinutes = QStringLiteral("60");
    Answers["'/var/packages/QuorvantaRS/target/usr/bin/QuorvantaRS' status"] = [](const QByteArray&) {
        return QByteArray("Using configuration file /var/packages/QuorvantaRS/etc/remserv.xml.\r\n");
    };
    // Cancel while the settings file is typed.
    Transport.OnWait = [&](int) {
        // The !Canceling guard makes Cancel be clicked only once, while the XML is being typed.
        if (!Form.Canceling && !Lines.isEmpty() && Lines.last().contains("<?xml"))
            Form.btCancelClick();
    };
    Form.ConfigureRemoteService();
    Transport.OnWait = nullptr;
    // The start must still follow the stop after a cancel.
    EXPECT_GT(IndexOf("sudo synopkg start QuorvantaRS"), IndexOf("sudo synopkg stop QuorvantaRS"))
        << Lines.join('\n').constData();
    EXPECT_TRUE(Form.Canceling);
}

TEST_F(InstallerShellTest, Dsm7PackageRunsAsRootOnlyWhenTheOptionsOrTheUserSaySo)
{
    TDownloadBase base;
    SetType(9, 2);
    Form.WhichProduct = pRemoteService;
    Form.WhichBinary = QStringLiteral("QuorvantaRS");
    Form.installPath = QStringLiteral("/var/packages/QuorvantaRS/target/usr/bin");
    Form.SynologyUseDSM7QuorvantaUser = true;
    QStringList questions;
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    // Records each question asked and answers it with the current case's button.
    SetMessageBoxAnswerHook([&](QMessageBox& box) {
        questions << box.text();
        return int(answer);
    });
    // The command that writes the run-as-root privilege file.
    const char* const privilege = "sudo sh -c 'echo \"{\\\"defaults\\\":{\\\"run-as\\\":\\\"root\\\"}}\" "
                                  ">/var/packages/QuorvantaRS/conf/privilege'";
    struct TCase
    {
        int Option;
        QMessageBox::StandardButton Answer;
        bool AsRoot;
        int Questions;
    };
    // Option 0 asks and follows the answer. Option 1 never runs as root. Option 2 always runs as
    // root; neither 1 nor 2 asks.
    for (const TCase& c : {TCase{0, QMessageBox::Yes, true, 1}, TCase{0, QMessageBox::No, false, 1},
                           TCase{1, QMessageBox::Yes, false, 0}, TCase{2, QMessageBox::No, true, 0}}) {
        SCOPED_TRACE(c.Option);
        Lines.clear();
        questions.clear();
        answer = c.Answer;
        Form.Choices.DSM7Option = c.Option;
        EXPECT_TRUE(Form.InstallSynology());
        EXPECT_EQ(questions.size(), c.Questions);
        for (const QString& question : questions)
            EXPECT_EQ(question, QStringLiteral("Run QuorvantaRS as root (like on DSM 6)?"));
        EXPECT_EQ(IndexOf(privilege) >= 0, c.AsRoot) << Lines.join('\n').constData();
        if (c.AsRoot) {
            // The privilege file is written while the package is stopped and before it starts
            // again.
            EXPECT_LT(IndexOf("sudo synopkg stop QuorvantaRS"), IndexOf(privilege));
            EXPECT_GT(IndexOf("sudo synopkg start QuorvantaRS"), IndexOf(privilege));
        }
    }
    // Removes the hook so message boxes in later tests are answered normally again.
    SetMessageBoxAnswerHook({});
}
