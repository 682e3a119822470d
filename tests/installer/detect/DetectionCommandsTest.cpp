// Detection against a scripted shell: what it sets for the answers of each kind of device.
#include "foundation/ui/KZMessageBoxAnswer.h"
#include "installer/LinuxInstallerMain.h"
#include "installer/detect/SystemDetection.h"
#include "tests/support/FormOnFakeShell.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <gtest/gtest.h>

#include <set>

namespace {

using TChunks = QList<TFakeShellTransport::TChunk>;

// Fixture for detection against the fake shell. Fixed commands answer from Shell.Answers. File and
// folder listings answer from the Files and Folders sets, so a test describes a device by
// inserting its paths, runs InitialDetectionCommands and reads back what the form set.
class DetectionCommandsTest : public TFormOnFakeShellTest
{
protected:
    DetectionCommandsTest()
    {
        // Detection sets the prompt itself.
        Form.ShellPrompt.clear();
        // The fake shell appends this prompt to every answer built below; the lambda reads
        // Shell.Prompt at each call, so a prompt the shell takes on later is the one appended.
        Shell.Prompt = "$ ";
        Form.edPassword->setText(QStringLiteral("pw"));
        Form.TakeLogin();
        // The default program name; the QNAP test asks for QuorvantaRS instead, to see installPath
        // follow the program while detectedInstallPath keeps the product's folder.
        Form.WhichBinary = QStringLiteral("QuorvantaCL");
        // Listings answer from the device's files and folders, as ls does.
        Shell.Custom = [this](const QByteArray& line) -> std::optional<TChunks> {
            QByteArray output;
            if (line.startsWith("ls -al ")) {
                // mid(7) drops the seven characters of "ls -al ", so "ls -al /bin/killall" looks
                // up "/bin/killall". A listed file gets one long-format line ending in its path;
                // any other path gets ls's not-found message.
                const QByteArray path = line.mid(7);
                output = Files.count(path) ? "-rwxr-xr-x 1 root root 9 Jan  1 00:00 " + path + "\r\n"
                                           : "ls: " + path + ": No such file or directory\r\n";
            } else if (line.startsWith("ls -d ")) {
                // Six characters for "ls -d ". A listed folder is answered with its own path
                // alone, as ls -d prints it.
                const QByteArray path = line.mid(6);
                output =
                    Folders.count(path) ? path + "\r\n" : "ls: " + path + ": No such file or directory\r\n";
            } else {
                // Any other command is left to the fake shell's other answers, so only listings
                // are decided here.
                return std::nullopt;
            }
            // One chunk echoes the command line, then gives the output and ends with the prompt,
            // in the order a terminal shows them.
            return TChunks{{line + "\r\n" + output + Shell.Prompt}};
        };
        // Every device in these tests lacks this folder, so its listing gives ls's not-found text.
        Shell.Answers["ls /volume1/.@plugins/etc/init.d"] =
            "ls: /volume1/.@plugins/etc/init.d: No such file or directory\r\n";
        // One df line that the Debian test expects in the disk section of the log, between its
        // heading and the blank line closing it.
        Shell.Answers["df -h"] =
            "Filesystem Size Used Avail Use% Mounted on\r\n/dev/root 29G 6G 22G 23% /\r\n";
        // killall is present on every device here, and the tests that check AvoidKillAll expect it
        // false.
        Files.insert("/bin/killall");
    }
    // The hooks capture a test's locals by reference; clearing the hook here keeps it from being
    // called once those locals are gone.
    ~DetectionCommandsTest() override { SetMessageBoxAnswerHook({}); }

    void Uname(const QByteArray& answer) { Shell.Answers["uname -a"] = answer + "\r\n"; }
    // Commands reach the transport with a trailing newline, so one is added before looking.
    bool Sent(const QByteArray& command) const { return Transport.Sent.contains(command + "\n"); }
    // The lines stand in the log in this order (commands shown in between are passed over).
    bool LogHasInOrder(std::initializer_list<const char*> lines) const
    {
        const QStringList log = LogText().split(QLatin1Char('\n'));
        qsizetype at = 0;
        for (const char* line : lines) {
            // Each expected line must equal a whole log line found at or after the previous match.
            // An empty string matches a blank log line, which the tests use for the blank line
            // that closes a section.
            at = log.indexOf(QLatin1String(line), at);
            if (at < 0)
                return false;
            // Moving past the match keeps two equal expected lines, such as two blanks, from
            // matching the same log line.
            ++at;
        }
        return true;
    }

    // Paths that "ls -al" lists as files; each test inserts the files its device has.
    std::set<QByteArray> Files;
    // Paths that "ls -d" lists as folders.
    std::set<QByteArray> Folders;
};

} // namespace

TEST_F(DetectionCommandsTest, DebianDeviceIsPreparedProbedAndLogged)
{
    Uname("Linux debian 6.1.0-18-amd64 #1 SMP x86_64 GNU/Linux");
    Shell.Answers["dpkg --version"] = "Debian 'dpkg' package management program version 1.21.22 (amd64).\r\n";
    // A folder left from an earlier run; after a Debian detection it must be empty.
    Form.LinuxInitDir = QStringLiteral("/left/over");
    Form.InitialDetectionCommands(0);

    // The prompt detection sets for itself, read back from the form; the fixture cleared it
    // beforehand.
    EXPECT_EQ(Form.ShellPrompt, QByteArray("EwuSxszwq210$"));
    // Each shell set-up command must have been sent, yet the log must not show it.
    for (const char* setUp : {"stty -echo", "unset 'LANG'", "unset 'TERM'", "export LC_ALL=en_GB.UTF-8",
                              "export LANG=en_GB.UTF-8", "export LOCALE=UTF-8"})
        EXPECT_TRUE(Sent(setUp)) << setUp;
    EXPECT_FALSE(LogText().contains(QStringLiteral("CMD: stty"))) << "the shell set-up is not shown";
    EXPECT_EQ(Form.cbCPUType->currentIndex(), cpuIntel64);
    EXPECT_EQ(Form.cbInstallType->currentIndex(), itDebian);
    EXPECT_EQ(Form.installPath, QStringLiteral("/usr/lib/Quorvanta"));
    EXPECT_EQ(Form.detectedInstallPath, QStringLiteral("/usr/lib/Quorvanta"));
    EXPECT_EQ(Form.txtSudo, QStringLiteral("sudo "));
    EXPECT_TRUE(Form.LinuxInitDir.isEmpty());
    EXPECT_EQ(Form.LastSystemName, QStringLiteral("debian"));
    EXPECT_FALSE(Form.AvoidKillAll);
    // dpkg answers, so rpm is never asked for its version.
    EXPECT_FALSE(Sent("rpm --version")) << "probes stop at the first kind found";
    // Each section heading, then uname's or df's line, then the result and a closing blank line;
    // commands logged in between are passed over.
    EXPECT_TRUE(LogHasInOrder({"CPU TYPE DETECTION", "Linux debian 6.1.0-18-amd64 #1 SMP x86_64 GNU/Linux",
                               "Detected: Intel/AMD 64 Bit", "", "DISK CONFIGURATION AND FREE SPACE",
                               "/dev/root 29G 6G 22G 23% /", "", "SYSTEM TYPE DETECTION",
                               "Detected: Debian Package", ""}))
        << LogText().toStdString();
}

TEST_F(DetectionCommandsTest, QnapFolderIsThatOfTheTasksProgramAndTheProductsStaysTheBase)
{
    Uname("Linux NAS 5.10.60-qnap #1 SMP x86_64 GNU/Linux");
    // qpkg marks the device kind, the .qpkg folder under HDA_DATA is the base of the installation,
    // and the watchdog lies in the QuorvantaCL folder.
    Files.insert("/sbin/qpkg");
    Folders.insert("/share/HDA_DATA/.qpkg");
    Files.insert("/share/HDA_DATA/.qpkg/QuorvantaCL/QuorvantaOverseer");
    Form.WhichBinary = QStringLiteral("QuorvantaRS");
    Form.NeedInstallationFolder = true;
    Form.InitialDetectionCommands(2);

    EXPECT_EQ(Form.cbInstallType->currentIndex(), itQNAP);
    EXPECT_EQ(Form.installPath, QStringLiteral("/share/HDA_DATA/.qpkg/QuorvantaRS"));
    EXPECT_EQ(Form.detectedInstallPath, QStringLiteral("/share/HDA_DATA/.qpkg/QuorvantaCL"));
    EXPECT_EQ(Form.OverseerPath, QStringLiteral("/share/HDA_DATA/.qpkg/QuorvantaCL/QuorvantaOverseer"));
    // Finding the folder clears the flag that asked for one.
    EXPECT_FALSE(Form.NeedInstallationFolder);
    EXPECT_FALSE(Form.KillAllinCheckInstalledVersion);
}

TEST_F(DetectionCommandsTest, SynologyVersionAndPrivilegeDecideDsm7AndItsUser)
{
    Uname("Linux DiskStation 4.4.302+ #64570 SMP x86_64 GNU/Linux synology_apollolake_918+");
    Files.insert("/etc/synoinfo.conf");
    // The VERSION file gives major 7, and the privilege file says the package runs as root, so no
    // run-user parameter is built.
    Shell.Answers["cat /etc.defaults/VERSION"] = "majorversion=\"7\"\r\nminorversion=\"2\"\r\n";
    Shell.Answers["cat /var/packages/Quorvanta/conf/privilege"] = "{\"defaults\":{\"run-as\":\"root\"}}\r\n";
    Form.InitialDetectionCommands(0);
    EXPECT_EQ(Form.cbInstallType->currentIndex(), itSynologyDSM7);
    EXPECT_TRUE(Form.RedetectEveryTime);
    EXPECT_FALSE(Form.SynologyUseDSM7QuorvantaUser);
    EXPECT_TRUE(Form.QuorvantaRunUserPara.isEmpty());
    EXPECT_EQ(Form.installPath, QStringLiteral("/var/packages/Quorvanta/target/usr/bin"));

    // For the watchdog no privilege file is read, so the package counts as running as its own user.
    Transport.Sent.clear();
    Form.InitialDetectionCommands(1);
    EXPECT_FALSE(Sent("cat /var/packages/Quorvanta/conf/privilege"));
    EXPECT_TRUE(Form.SynologyUseDSM7QuorvantaUser);
    EXPECT_EQ(Form.QuorvantaRunUserPara, QStringLiteral("-u Quorvanta "));

    // "10" is less than "7" as text: DSM 5/6.
    Shell.Answers["cat /etc.defaults/VERSION"] = "majorversion=\"10\"\r\n";
    // Same device, now with major "10": the RedetectEveryTime set by the first run must not carry
    // over.
    Form.InitialDetectionCommands(0);
    EXPECT_EQ(Form.cbInstallType->currentIndex(), itSynologyDSM6);
    EXPECT_FALSE(Form.RedetectEveryTime) << "every detection starts from its defaults";
    EXPECT_TRUE(Form.QuorvantaRunUserPara.isEmpty());
}

TEST_F(DetectionCommandsTest, WdDeviceIsRefusedUnlessOnlyChecked)
{
    Uname("Linux MyCloud 3.2.40 #1 SMP armv7l GNU/Linux");
    Files.insert("/usr/local/bin/wdlog");
    QStringList boxes;
    // Records each box's text and answers OK, so no dialog waits for a user.
    SetMessageBoxAnswerHook([&](QMessageBox& box) {
        boxes << box.text();
        return int(QMessageBox::Ok);
    });
    // The refusal arrives as an Exception carrying the download page; FAIL is reached only if
    // nothing was thrown.
    try {
        Form.InitialDetectionCommands(0);
        FAIL() << "a WD device must be refused";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Please go to ") + QLatin1String(WDDownloadPage));
    }
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("Please download the WD packages from ")));
    // The device kind and processor are set before the refusal.
    EXPECT_EQ(Form.cbInstallType->currentIndex(), itWD);
    EXPECT_EQ(Form.cbCPUType->currentIndex(), cpuARM32);

    Form.JustCheck = true;
    // With JustCheck the same device passes detection with no new box and no exception.
    Form.InitialDetectionCommands(0);
    EXPECT_EQ(Form.cbInstallType->currentIndex(), itWD);
    EXPECT_EQ(boxes.size(), 1);
}

TEST_F(DetectionCommandsTest, ManjaroWithoutDpkgAsksAndDetectsAgainAfterYes)
{
    Uname("Linux manjaro 6.6.19-1-MANJARO #1 SMP PREEMPT_DYNAMIC x86_64 GNU/Linux");
    QStringList questions;
    // The hook reads this variable at each box, so changing it later changes the next reply.
    int answer = QMessageBox::No;
    SetMessageBoxAnswerHook([&](QMessageBox& box) {
        questions << box.text();
        return answer;
    });
    // Without a dpkg answer and after No, nothing is installed and no system type is found.
    Form.InitialDetectionCommands(0);
    EXPECT_TRUE(Form.isManjaro);
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0],
              QStringLiteral("On Manjaro or Arch Linux, we need to install dpkg to install Quorvanta."
                             "\r\n\r\nOK to run \"sudo pacman -S dpkg\"?"));
    EXPECT_TRUE(LogText().contains(QStringLiteral("NO SYSTEM TYPE DETECTED")));
    EXPECT_FALSE(Sent("sudo pacman -S dpkg"));

    // Cleared so that the log checks below see only the second call.
    Form.memProgress->clear();
    answer = QMessageBox::Yes;
    // Wraps the listing handler: once dpkg is installed, "dpkg --version" answers from then on;
    // the line is then handed to the former handler as before.
    Shell.Custom = [this, inner = Shell.Custom](const QByteArray& line) -> std::optional<TChunks> {
        if (line == "sudo pacman -S dpkg")
            Shell.Answers["dpkg --version"] = "Debian 'dpkg' package management program version 1.22.6.\r\n";
        return inner(line);
    };
    // Yes installs dpkg and detection runs again inside this call, now finding Debian; one new
    // question is asked in all.
    Form.InitialDetectionCommands(0);
    EXPECT_TRUE(Sent("sudo pacman -S dpkg"));
    EXPECT_EQ(Form.cbInstallType->currentIndex(), itDebian);
    EXPECT_EQ(questions.size(), 2);
    EXPECT_EQ(LogText().count(QStringLiteral("CPU TYPE DETECTION")), 2)
        << "the repeated detection logs itself";
    EXPECT_FALSE(LogText().contains(QStringLiteral("NO SYSTEM TYPE DETECTED")));

    // After Cancel nothing reaches the device, so nothing more is asked: each Yes would detect and ask
    // again without end (here a No after a few Yes ends such a loop).
    Shell.Answers.erase("dpkg --version");
    Form.btCancelClick();
    // Yes until six questions have been asked; the count must stay at 2, so none is asked at all.
    SetMessageBoxAnswerHook([&](QMessageBox& box) {
        questions << box.text();
        return questions.size() < 6 ? QMessageBox::Yes : QMessageBox::No;
    });
    Form.InitialDetectionCommands(0);
    EXPECT_EQ(questions.size(), 2);
}

TEST_F(DetectionCommandsTest, FreeBSDGreetingSetsTheFolderAndAnUnknownReleaseFallsToTheLinuxProbes)
{
    // Set beforehand, so detection reads this device as FreeBSD.
    Form.isFreeBSD = true;
    // A 14.0 release matches no FreeBSD type, so detection falls to the Linux probes and finds
    // nothing.
    Uname("FreeBSD freebsd 14.0-RELEASE FreeBSD 14.0-RELEASE GENERIC amd64");
    Shell.Answers["rpm --version"] = "rpm: not found\r\n";
    Form.InitialDetectionCommands(0);
    EXPECT_EQ(Form.cbInstallType->currentIndex(), itNone);
    EXPECT_EQ(Form.installPath, QStringLiteral("/usr/local/lib/Quorvanta"));
    EXPECT_TRUE(Form.txtSudo.isEmpty());
    EXPECT_TRUE(Sent("dpkg --version"));
    // No locale exports are sent to this shell.
    EXPECT_FALSE(Sent("export LC_ALL=en_GB.UTF-8"));
    EXPECT_EQ(Form.LastSystemName, QStringLiteral("FreeBSD"));
    EXPECT_TRUE(LogText().contains(QStringLiteral("NO SYSTEM TYPE DETECTED")));
}

TEST_F(DetectionCommandsTest, TarGzFolderFollowsTheLinkOnTheSearchPath)
{
    Uname("Linux box 6.1.0 #1 SMP aarch64 GNU/Linux");
    // which finds a link on the search path, and file names its target; the target's folder, not
    // the link's, becomes installPath.
    Shell.Answers["which 'QuorvantaCL'"] = "/usr/local/bin/QuorvantaCL\r\n";
    Shell.Answers["file '/usr/local/bin/QuorvantaCL'"] =
        "/usr/local/bin/QuorvantaCL: symbolic link to `/opt/Quorvanta/QuorvantaCL'\r\n";
    Form.InitialDetectionCommands(0);
    EXPECT_EQ(Form.cbInstallType->currentIndex(), itTarGz);
    EXPECT_EQ(Form.cbCPUType->currentIndex(), cpuARM64);
    EXPECT_EQ(Form.installPath, QStringLiteral("/opt/Quorvanta"));
    EXPECT_TRUE(Form.RedetectEveryTime);
    EXPECT_FALSE(Form.isManjaro) << "aarch64 is no Arch Linux";
    EXPECT_FALSE(Form.AvoidKillAll);
}

TEST_F(DetectionCommandsTest, EachProgramIsLookedForInItsOwnFolderWhateverWasCheckedBefore)
{
    Uname("Linux debian 6.1.0-18-amd64 #1 SMP x86_64 GNU/Linux");
    Shell.Answers["dpkg --version"] = "Debian 'dpkg' package management program version 1.21.22 (amd64).\r\n";
    // The product and the listing service each lie in their own folder; the watchdog lies only
    // beside the product.
    Files.insert("/usr/lib/Quorvanta/QuorvantaCL");
    Files.insert("/usr/lib/QuorvantaRS/QuorvantaRS");
    Files.insert("/usr/lib/Quorvanta/QuorvantaOverseer"); // the watchdog beside the product
    Shell.Answers["'/usr/lib/Quorvanta/QuorvantaCL' -v"] =
        "Quorvanta Command Line Client\r\nv9.40 (Linux)\r\n";
    Shell.Answers["'/usr/lib/QuorvantaRS/QuorvantaRS' status"] =
        "Zoviva Dazeduv Service v11.9.1\r\nUsing configuration file /x.xml.\r\nScheduler is running\r\n";
    Shell.Answers["'/usr/lib/Quorvanta/QuorvantaOverseer' status"] =
        "Quorvanta Overseer 1.70, running and accessible on port 8900\r\n";
    // Only checking, so no program is stopped.
    Form.JustCheck = true;
    Form.InitialDetectionCommands(2);

    Form.CheckInstalledVersion(pRemoteService, false);
    EXPECT_EQ(Form.installPath, QStringLiteral("/usr/lib/QuorvantaRS"));
    EXPECT_EQ(Form.LastRemServVersion, QStringLiteral("11.9.1"));
    // The listing service's folder must not become the base of the product's.
    Form.CheckInstalledVersion(pQuorvanta, false);
    EXPECT_EQ(Form.installPath, QStringLiteral("/usr/lib/Quorvanta"));
    EXPECT_TRUE(Form.alreadyInstalled);
    EXPECT_EQ(Form.LastQuorvantaVersion, QStringLiteral("9.40"));
    // The watchdog is found beside the product when its own folder lacks it.
    Form.CheckInstalledVersion(pOverseer, false);
    EXPECT_EQ(Form.installPath, QStringLiteral("/usr/lib/Quorvanta"));
    EXPECT_EQ(Form.LastOverseerVersion, QStringLiteral("1.70"));
    // The watchdog's own folder is named first, then the product's folder where it was found.
    EXPECT_TRUE(LogHasInOrder({"Installation path: /usr/lib/QuorvantaOverseer",
                               "Detected QuorvantaOverseer installation in /usr/lib/Quorvanta",
                               "Installed QuorvantaOverseer version: 1.70", "Temp Folder: /tmp", ""}));
    EXPECT_FALSE(Sent("sudo killall QuorvantaCL")) << "checking stops nothing";

    // With both paths empty, the version check cannot start and says so in the log.
    Form.detectedInstallPath.clear();
    Form.installPath.clear();
    Form.CheckInstalledVersion(pQuorvanta, true);
    EXPECT_TRUE(
        LogText().contains(QStringLiteral("Installation path unknown, cannot check installed version")));
}

TEST_F(DetectionCommandsTest, BeforeAnInstallationTheProgramsAreStoppedAndLeftOversEnded)
{
    Uname("Linux debian 6.1.0-18-amd64 #1 SMP x86_64 GNU/Linux");
    Shell.Answers["dpkg --version"] = "Debian 'dpkg' package management program version 1.21.22 (amd64).\r\n";
    Files.insert("/usr/lib/Quorvanta/QuorvantaCL");
    // Run without sudo, the version check is refused; the sudo retry gives the version.
    Shell.Answers["'/usr/lib/Quorvanta/QuorvantaCL' -v"] = "sh: permission denied\r\n";
    Shell.Answers["sudo '/usr/lib/Quorvanta/QuorvantaCL' -v"] =
        "Quorvanta Command Line Client\r\nv9.41 (Linux)\r\n";
    Shell.Answers["QuorvantaOverseer stop"] = "Overseer stopped.\r\n";
    // Scripted only for the form run from inside the install folder, with ./ before the name.
    Shell.Answers["sudo ./QuorvantaCL status"] = "Quorvanta is running\r\n";
    Form.OverseerPath = QStringLiteral("QuorvantaOverseer"); // as a run starts
    Form.InitialDetectionCommands(0);
    Form.WhichProduct = pQuorvanta;
    Form.CheckInstalledVersion(pQuorvanta, true);

    EXPECT_EQ(Form.LastQuorvantaVersion, QStringLiteral("9.41"));
    // Before an installation the watchdog is stopped first, then the product, then any left-over
    // process by name, last with signal 9.
    for (const char* command : {"QuorvantaOverseer stop", "sudo '/usr/lib/Quorvanta/QuorvantaCL' stop",
                                "sudo killall QuorvantaCL", "sudo killall -9 QuorvantaCL"})
        EXPECT_TRUE(Sent(command)) << command;
    EXPECT_TRUE(Form.OverseerStopped);

    // With true, the check first enters the install folder and asks "./QuorvantaCL status", which
    // is scripted; with false it asks without the folder, which is not.
    EXPECT_TRUE(Form.CheckifBinaryRunning(true));
    EXPECT_TRUE(Sent("cd '/usr/lib/Quorvanta'"));
    EXPECT_FALSE(Form.CheckifBinaryRunning(false)) << "\"sudo QuorvantaCL status\" is not found";
}
