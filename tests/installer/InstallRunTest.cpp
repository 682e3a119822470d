// One run from the Install page, pressed in the window against the test device.
#include "installer/LinuxInstallerMain.h"
#include "installer/detect/SystemDetection.h"
#include "tests/support/MessageBoxRecorder.h"
#include "tests/support/PlantedFile.h"
#include "tests/support/devicesim/TDeviceProfiles.h"
#include "tests/support/devicesim/TDeviceRoot.h"
#include "tests/support/devicesim/TTestDevice.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace {

constexpr int CheckStatusTask = 6;

// Splits the progress memo on '\n' with empty parts kept, so an empty memo gives a list holding
// one empty string, not an empty list.
QStringList LogLines(const TForm1& form)
{
    return form.memProgress->toPlainText().split(QLatin1Char('\n'));
}

// The lines stand in the log in this order, with any lines between them.
bool HasInOrder(const QStringList& log, const QStringList& lines)
{
    // Index just past the last match; each wanted line is searched from there. Example: log
    // {"A","x","A"} and lines {"A","A"}: the first search finds 0, at becomes 1, the second finds
    // 2, at becomes 3, result true. With only one "A" in the log the second search returns -1 and
    // the result is false.
    qsizetype at = 0;
    for (const QString& line : lines) {
        at = log.indexOf(line, at);
        if (at < 0)
            return false;
        // Step past the match so one log line can satisfy only one wanted line, as the two
        // identical dash lines in the detection test require.
        ++at;
    }
    return true;
}

// Window fixture for runs. Boxes is declared before Form, so the recorder is built before the
// window and destroyed after it, and it catches every box the window raises in its lifetime.
class InstallRunTest : public testing::Test
{
protected:
    // The base fixture needs no test device; its tests use port 1, where no connection can
    // succeed.
    InstallRunTest()
    {
        // The test devices greet at once; a second of silence ends the greeting.
        Form.ShellTimings.GreetingMs = 1000;
        // Shown at once so that child widgets report isVisible() from their own state; the address
        // test relies on that after it shows the link labels.
        Form.show();
    }

    // The Install page filled in for the device, only the given tasks ticked.
    void Fill(const TTestDevice& device, std::initializer_list<int> tasks)
    {
        Form.edAddress->clear();
        QTest::keyClicks(Form.edAddress, QStringLiteral("127.0.0.1"));
        Form.edPort->setText(QString::number(device.Port()));
        Form.edUser->setText(QString::fromStdString(device.User()));
        Form.edPassword->setText(QString::fromStdString(device.Password()));
        // The boxes are unticked first, so that after the clicks only the listed tasks are ticked.
        Form.btNoneClick();
        for (int task : tasks)
            QTest::mouseClick(Form.cgTasks->Item(task), Qt::LeftButton, {}, QPoint(5, 5));
    }

    // Every test reads the log right after this returns, so the run ends inside the click; the
    // cancel test's polling timer fires while it is under way.
    void PressGo() { QTest::mouseClick(Form.btGo, Qt::LeftButton); }

    // The state every end of a run must leave: Go and Close usable, Cancel not, no SSH client kept
    // and no run marked active.
    void ExpectIdleButtons() const
    {
        EXPECT_TRUE(Form.btGo->isEnabled());
        EXPECT_TRUE(Form.btClose->isEnabled());
        EXPECT_FALSE(Form.btCancel->isEnabled());
        EXPECT_EQ(Form.SSHClient, nullptr);
        EXPECT_FALSE(Form.RunActive);
    }

    TMessageBoxRecorder Boxes;
    TForm1 Form;
};

// Tests against a simulated device. SetUp runs after the constructor, so the window is already
// shown even for a skipped test.
class InstallRunDeviceTest : public InstallRunTest
{
protected:
    void SetUp() override
    {
        // A non-empty reason means no real shell is at hand, and the test is skipped with that
        // text.
        if (const std::string reason = RealShellUnavailableReason(); !reason.empty())
            GTEST_SKIP() << reason;
    }
};

// A device, the kind and processor detection must find, and a line the log must show.
struct TDetectionCase
{
    const char* Name;
    // Builds a fresh profile for each test, so no case shares a device with another.
    std::function<TDeviceProfile()> Make;
    // An index into cbInstallType's items; the detected text is compared with that item's text.
    int Type;
    // An index into cbCPUType's items, used in the same way as Type.
    int CPU;
    // Must appear in the log as a whole line, not as part of a line.
    const char* LogLine;
};

// googletest prints the parameter with this in failure messages, so the case's name is shown
// instead of its raw bytes.
void PrintTo(const TDetectionCase& c, std::ostream* os)
{
    *os << c.Name;
}

// A Debian device whose uname answers are swapped, so that in these cases only processor detection
// changes.
TDeviceProfile OnProcessor(const TUnameAnswers& uname)
{
    TDeviceProfile profile = DeviceProfiles::Debian();
    profile.Uname(uname);
    return profile;
}

// Each entry becomes one test named after its Name, so the names must stay unique and be valid
// test-name characters.
const TDetectionCase DetectionCases[] = {
    {"Debian", DeviceProfiles::Debian, itDebian, cpuIntel64, "Installation path: /usr/lib/Quorvanta"},
    {"RPM", DeviceProfiles::Rpm, itRPM, cpuARM64, "Installation path: /usr/lib/Quorvanta"},
    {"TarGz", DeviceProfiles::TarGz, itTarGz, cpuIntel64,
     "Detected QuorvantaCL installation in /opt/Quorvanta"},
    {"ASUSTOR", DeviceProfiles::Asustor, itASUSTOR, cpuIntel64,
     "Installation path: /volume1/.@plugins/lib/Quorvanta"},
    {"ReadyNAS", DeviceProfiles::ReadyNas, itReadyNAS, cpuARM32, "Installation path: /usr/lib/Quorvanta"},
    {"QNAP", DeviceProfiles::Qnap, itQNAP, cpuIntel64,
     "Installation path: /share/CACHEDEV1_DATA/.qpkg/QuorvantaCL"},
    {"Seagate", DeviceProfiles::Seagate, itSeagate, cpuARM32, "Installation path: /lacie/var/Quorvanta"},
    {"SynologyDSM6", DeviceProfiles::SynologyDsm6, itSynologyDSM6, cpuIntel64,
     "Installation path: /var/packages/Quorvanta/target/usr/bin"},
    {"SynologyDSM7", [] { return DeviceProfiles::SynologyDsm7(); }, itSynologyDSM7, cpuIntel64,
     "Installation path: /var/packages/QuorvantaRS/target/usr/bin"},
    {"Thecus", DeviceProfiles::Thecus, itThecus, cpuIntel64,
     "Installation path: /raiddata/0/QuorvantaOverseer"},
    {"WD", DeviceProfiles::WdNas, itWD, cpuARM32, "Detected: WD NAS"},
    {"Zyxel", DeviceProfiles::Zyxel, itZyxel, cpuARM32,
     "Installation path: /i-data/.system/zy-pkgs/Quorvanta"},
    {"FreeBSD11", DeviceProfiles::FreeBSD11, itFreeBSD11, cpuIntel64,
     "Installation path: /usr/local/lib/Quorvanta"},
    {"FreeBSD12", DeviceProfiles::FreeBSD12, itFreeBSD12, cpuIntel64,
     "Installation path: /usr/local/lib/Quorvanta"},
    {"FreeBSD13", DeviceProfiles::FreeBSD13, itFreeBSD13, cpuIntel64,
     "Installation path: /usr/local/lib/Quorvanta"},
    {"Manjaro", DeviceProfiles::Manjaro, itNone, cpuIntel64, "NO SYSTEM TYPE DETECTED"},
    {"Unknown", DeviceProfiles::UnknownLinux, itNone, cpuNone, "CPU TYPE NOT DETECTED"},
    {"Intel32", [] { return OnProcessor(DeviceProfiles::UnameI686); }, itDebian, cpuIntel32,
     "Detected: Intel/AMD 32 Bit"},
    {"ARM32", [] { return OnProcessor(DeviceProfiles::UnameArmv7); }, itDebian, cpuARM32,
     "Detected: ARM 32 Bit"},
    {"ARM64", [] { return OnProcessor(DeviceProfiles::UnameAarch64); }, itDebian, cpuARM64,
     "Detected: ARM 64 Bit"},
    {"PowerPC32", [] { return OnProcessor(DeviceProfiles::UnamePpc); }, itDebian, cpuPowerPC32,
     "Detected: PowerPC 32 Bit"},
    {"PowerPC64V1", [] { return OnProcessor(DeviceProfiles::UnamePpc64); }, itDebian, cpuPowerPC64V1,
     "Detected: PowerPC 64 Bit (BE ABI V1)"},
    {"PowerPC64V2", [] { return OnProcessor(DeviceProfiles::UnamePpc64V2); }, itDebian, cpuPowerPC64V2,
     "Detected: PowerPC 64 Bit (BE ABI V2)"},
    {"PowerPC64Void",
     [] {
         TDeviceProfile profile = OnProcessor(DeviceProfiles::UnamePpc64Void);
         // The Void case adds this file to the device; detection must still report the same
         // PowerPC V2 result as the plain V2 case.
         profile.File("/usr/lib/sysctl.d/void.conf", "kernel.dmesg_restrict=0\n");
         return profile;
     },
     itDebian, cpuPowerPC64V2, "Detected: PowerPC 64 Bit (BE ABI V2)"},
    {"PowerPC64LE", [] { return OnProcessor(DeviceProfiles::UnamePpc64le); }, itDebian, cpuPowerPC64LE,
     "Detected: PowerPC 64 Bit (LE)"},
};

// A parameterised form of the device fixture, so the shell check and its skip apply to every case.
class InstallRunDetectionTest : public InstallRunDeviceTest,
                                public testing::WithParamInterface<TDetectionCase>
{
};

} // namespace

TEST_P(InstallRunDetectionTest, CheckInstallationStatusDetectsTheKindAndProcessor)
{
    const TDetectionCase& c = GetParam();
    // A new device per case, built from the case's profile.
    TTestDevice device(c.Make());
    Fill(device, {CheckStatusTask});
    PressGo();

    const QStringList log = LogLines(Form);
    // The full log is streamed on a failure, since a wrong kind is easiest to read from it.
    EXPECT_EQ(Form.LastInstallType, Form.cbInstallType->itemText(c.Type))
        << Form.memProgress->toPlainText().toStdString();
    EXPECT_EQ(Form.LastCPU, Form.cbCPUType->itemText(c.CPU));
    EXPECT_TRUE(log.contains(QLatin1String(c.LogLine))) << c.LogLine;
    // A device of no known kind logs "NO SYSTEM TYPE DETECTED"; any other logs "Detected: "
    // followed by the text of the expected combo item.
    const QString typeLine = c.Type == itNone
                                 ? QStringLiteral("NO SYSTEM TYPE DETECTED")
                                 : QStringLiteral("Detected: ") + Form.cbInstallType->itemText(c.Type);
    // The header, then the three section headings, the kind line, and FINISHED between two dash
    // lines, in that order with anything in between.
    EXPECT_TRUE(HasInOrder(
        log, {QStringLiteral("Quorvanta for Linux Installer v2.40"), QStringLiteral("CPU TYPE DETECTION"),
              QStringLiteral("DISK CONFIGURATION AND FREE SPACE"), QStringLiteral("SYSTEM TYPE DETECTION"),
              typeLine, QStringLiteral("----------------"), QStringLiteral("FINISHED: 127.0.0.1"),
              QStringLiteral("----------------")}));
    // A normal end gives the boxes back for the next device.
    EXPECT_EQ(Form.cbInstallType->currentIndex(), 0);
    // Together with the check above, both boxes are back at their first item after a normal end.
    EXPECT_EQ(Form.cbCPUType->currentIndex(), 0);
    ExpectIdleButtons();
    // A detection run must raise no error box.
    EXPECT_TRUE(Boxes.Texts().filter(QStringLiteral("Application Error")).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(EveryKind, InstallRunDetectionTest, testing::ValuesIn(DetectionCases),
                         [](const testing::TestParamInfo<TDetectionCase>& param) {
                             // The test names take the case name, for example
                             // EveryKind/InstallRunDetectionTest.CheckInstallationStatusDetectsTheKindAndProcessor/Debian.
                             return std::string(param.param.Name);
                         });

TEST_F(InstallRunDeviceTest, CancelDuringARunEndsItNormally)
{
    TTestDevice device(DeviceProfiles::Debian());
    Fill(device, {CheckStatusTask});
    // Cancel as soon as detection has begun.
    QTimer poll;
    // Clicks Cancel only once the detection heading is logged and Cancel is usable, then stops the
    // timer, so exactly one click is made.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (Form.memProgress->toPlainText().contains(QStringLiteral("CPU TYPE DETECTION")) &&
            Form.btCancel->isEnabled()) {
            QTest::mouseClick(Form.btCancel, Qt::LeftButton);
            poll.stop();
        }
    });
    // Started before the press, because PressGo returns only after the run; the timer fires from
    // events processed during the run.
    poll.start(5);
    PressGo();

    const QStringList log = LogLines(Form);
    // The Debian kind line is missing, so the cancel came before the kind was detected.
    EXPECT_FALSE(log.contains(QStringLiteral("Detected: Debian Package")));
    // Cancelling still ends through the normal finish, with no exception line.
    EXPECT_TRUE(log.contains(QStringLiteral("FINISHED: 127.0.0.1")));
    EXPECT_FALSE(Form.memProgress->toPlainText().contains(QStringLiteral("Exception: ")));
    ExpectIdleButtons();
}

TEST_F(InstallRunDeviceTest, WdDeviceIsRefusedForAnInstallation)
{
    TTestDevice device(DeviceProfiles::WdNas());
    // Task 0 is ticked along with the status check, and a WD device refuses it.
    Fill(device, {0, CheckStatusTask});
    PressGo();
    const QStringList log = LogLines(Form);
    // Exactly one exception line, and no FINISHED line after it.
    EXPECT_EQ(log.filter(QStringLiteral("Exception: Please go to ")).size(), 1);
    EXPECT_FALSE(log.contains(QStringLiteral("FINISHED: 127.0.0.1")));
    // Unlike a normal end, which resets both boxes to item 0, the exception path leaves the
    // detected kind selected.
    EXPECT_EQ(Form.cbInstallType->currentIndex(), itWD) << "the boxes keep what was detected";
    ExpectIdleButtons();
}

TEST_F(InstallRunTest, FailingConnectionLeavesTheExceptionLineAndIdleButtons)
{
    Form.edAddress->setText(QStringLiteral("127.0.0.1"));
    // The task is ticked with SetChecked rather than a click; the result is the same.
    Form.edPort->setText(QStringLiteral("1")); // nothing listens there
    Form.btNoneClick();
    Form.cgTasks->SetChecked(CheckStatusTask, true);
    PressGo();

    const QStringList log = LogLines(Form);
    ASSERT_FALSE(log.isEmpty());
    // The exception is the last line, so nothing is logged after the failure.
    EXPECT_TRUE(log.last().startsWith(QStringLiteral("Exception: "))) << log.last().toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("FINISHED: 127.0.0.1")));
    // Exactly one box, titled "Application Error", reports the failure.
    ASSERT_EQ(Boxes.Boxes().size(), 1);
    EXPECT_EQ(Boxes.Boxes()[0].Title, QStringLiteral("Application Error"));
    ExpectIdleButtons();
}

TEST_F(InstallRunTest, LogOfMoreThan2000LinesIsEmptiedAndIpLoggingGoesToTheTempFolder)
{
    Form.edAddress->setText(QStringLiteral("127.0.0.1"));
    Form.edPort->setText(QStringLiteral("1"));
    QStringList lines;
    for (int i = 0; i < 2000; ++i)
        lines << QStringLiteral("line %1").arg(i);
    Form.memProgress->setPlainText(lines.join(QLatin1Char('\n')));
    PressGo();
    // At 2000 lines the old log stays and the run only appends to it.
    EXPECT_TRUE(LogLines(Form).contains(QStringLiteral("line 0"))) << "exactly 2000 lines are kept";

    // At 2001 lines the memo is emptied before the run writes its own lines.
    Form.memProgress->setPlainText(lines.join(QLatin1Char('\n')) + QStringLiteral("\nline 2000"));
    QTemporaryDir temp;
    // TEMP is set only around the run and removed after it, so later tests do not see this folder.
    qputenv("TEMP", temp.path().toUtf8());
    Form.cbIPLogging->setChecked(true);
    PressGo();
    qunsetenv("TEMP");
    const QStringList log = LogLines(Form);
    EXPECT_FALSE(log.contains(QStringLiteral("line 0")));
    const QString ipLog = temp.path() + QStringLiteral("/IPLOG-QuorvantaLinuxInstaller.TXT");
    // The IP logging notice is the first line after the emptying and names the file in TEMP.
    EXPECT_EQ(log.first(), QStringLiteral("IP logging to ") + ipLog);
    EXPECT_TRUE(QFileInfo::exists(ipLog));
}

TEST_F(InstallRunTest, AnIpLogPlantedInTheTempFolderIsRefusedAndTheWindowSaysSo)
{
    Form.edAddress->setText(QStringLiteral("127.0.0.1"));
    Form.edPort->setText(QStringLiteral("1"));
    Form.cbIPLogging->setChecked(true);
    // For each kind of planted file, a new temp folder holds the plant at the path the IP log
    // would use.
    for (const TPlant plant : {TPlant::LinkToVictim, TPlant::ForeignFile}) {
        QTemporaryDir temp;
        const QString ipLog = temp.path() + QStringLiteral("/IPLOG-QuorvantaLinuxInstaller.TXT");
        const TPlantedFile planted(ipLog, plant);
        // GTEST_SKIP returns from the whole test, so without root the second kind is not tried
        // either.
        if (!planted.OwnerChanged())
            GTEST_SKIP() << "a file of another user needs root";
        // Cleared so that log.first() belongs to this run.
        Form.memProgress->clear();
        qputenv("TEMP", temp.path().toUtf8());
        PressGo();
        qunsetenv("TEMP");
        const QStringList log = LogLines(Form);
        ASSERT_FALSE(log.isEmpty());
        // The refusal is the first line and names the path, followed by " (" and a reason.
        EXPECT_TRUE(log.first().startsWith(QStringLiteral("The IP log cannot be opened: ") + ipLog + " ("))
            << log.first().toStdString();
        EXPECT_FALSE(log.join('\n').contains(QStringLiteral("IP logging to"))) << PlantName(plant);
        // The planted file and whatever it points to are left unchanged.
        EXPECT_TRUE(planted.Untouched()) << PlantName(plant);
    }
}

TEST_F(InstallRunTest, AddressIsCleanedAndWrittenBackAndOldLinksHidden)
{
    // Worked cleanings: the scheme and everything from the first '/' after the host are dropped, a
    // port and a user@ part are kept, and spaces and tabs around the host are trimmed, even those
    // after the scheme.
    const struct
    {
        const char* Typed;
        const char* Cleaned;
    } cases[] = {
        {"https://nas.example:8999/gui/index.html", "nas.example:8999"},
        {"ssh://192.0.2.7", "192.0.2.7"},
        {"192.0.2.7/", "192.0.2.7"},
        {"nas", "nas"},
        {"admin@nas/share", "admin@nas"},
        {"", ""},
        {" 127.0.0.1 ", "127.0.0.1"},
        {"\thttps:// nas /x", "nas"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CleanAddress(QLatin1String(c.Typed)), QLatin1String(c.Cleaned)) << c.Typed;

    // Two links, one to the address the run will use and one to another host.
    Form.lbQuorvantaLink->setText(QStringLiteral("127.0.0.1:8999"));
    Form.lbOverseerLink->setText(QStringLiteral("192.0.2.9:8900"));
    // Every link label is shown first, so any hidden one after the run was hidden by the run.
    for (QLabel* label : {Form.lblbQuorvantaLink, Form.lbQuorvantaLink, Form.lbPwd, Form.lblbOverseerLink,
                          Form.lbOverseerLink})
        label->show();
    Form.edAddress->setText(QStringLiteral("http://127.0.0.1/login"));
    Form.edPort->setText(QStringLiteral("1"));
    PressGo();
    EXPECT_EQ(Form.edAddress->text(), QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(Form.lbQuorvantaLink->isVisible()) << "a link to the same address stays";
    EXPECT_TRUE(Form.lbPwd->isVisible());
    EXPECT_FALSE(Form.lbOverseerLink->isVisible());
    EXPECT_FALSE(Form.lblbOverseerLink->isVisible());
}

TEST_F(InstallRunTest, NothingOneDeviceLeftReachesTheNextRun)
{
    // What detection and the installers chose for the last device, and what its connection did.
    TRunState last;
    // State left by an earlier device.
    last.installPath = QStringLiteral("/volume1/.@plugins/lib/Quorvanta");
    last.OverseerPath = QStringLiteral("/volume1/.@plugins/lib/QuorvantaOverseer/QuorvantaOverseer");
    last.NeedInstallationFolder = false;
    last.UseCurl = true;
    last.JustStart = true;
    Form.Run = last;
    Form.wgetparam = QStringLiteral("--no-check-certificate ");
    Form.tempFolder = QStringLiteral("/i-data/.system/zy-pkgs/tmp");
    Form.Step = TProgramStep(pRemoteService);
    Form.StartParam = QStringLiteral(" HOME=/raiddata/0");
    // Both connection flags are set so that the reset shows against the default.
    Form.Connection = {true, true};
    Form.SuDone = true;

    Form.edAddress->setText(QStringLiteral("127.0.0.1"));
    Form.edPort->setText(QStringLiteral("1")); // the connection fails right after the reset
    Form.btNoneClick();
    Form.cgTasks->SetChecked(CheckStatusTask, true);
    PressGo();
    // Each of the state groups equals a default-built one, and SuDone is false, after a run whose
    // connection failed.
    EXPECT_TRUE(Form.Run == TRunState{});
    EXPECT_TRUE(Form.Detection == TDetectionState{});
    EXPECT_TRUE(Form.Step == TProgramStep{});
    EXPECT_TRUE(Form.Connection == TConnectionState{});
    EXPECT_FALSE(Form.SuDone);
}

TEST_F(InstallRunTest, NoSecondRunStartsWhileOneIsActive)
{
    Form.edAddress->setText(QStringLiteral("127.0.0.1"));
    Form.edPort->setText(QStringLiteral("1"));
    // Pretends that another run holds the window.
    Form.RunActive = true; // another run holds the window
    PressGo();
    // A click and a direct btGoClick call are both refused, and neither writes to the log.
    Form.btGoClick();
    EXPECT_TRUE(Form.memProgress->toPlainText().isEmpty());

    Form.RunActive = false;
    PressGo();
    // Once the flag is cleared, one press makes one run with one header line, and the flag is
    // cleared again at its end.
    EXPECT_EQ(LogLines(Form).count(QStringLiteral("Quorvanta for Linux Installer v2.40")), 1);
    EXPECT_FALSE(Form.RunActive);
}

TEST_F(InstallRunDeviceTest, AFailingTaskSkipsTheLaterOnesAndTheRunStillFinishes)
{
    TDeviceProfile profile = DeviceProfiles::Debian();
    // A MIPS uname gives a CPU that detection does not know, so task 0 fails.
    profile.Uname(DeviceProfiles::UnameMips);
    TTestDevice device(profile);
    Fill(device, {0, CheckStatusTask});
    PressGo();
    const QStringList log = LogLines(Form);
    EXPECT_TRUE(
        HasInOrder(log, {QStringLiteral("No CPU type detected"), QStringLiteral("FINISHED: 127.0.0.1")}))
        << Form.memProgress->toPlainText().toStdString();
    // Only one such line; a second would come from the status check, which must be skipped after
    // the failed task.
    EXPECT_EQ(log.count(QStringLiteral("Installation path: /usr/lib/Quorvanta")), 1)
        << "the status check never ran";
    ExpectIdleButtons();
}

TEST_F(InstallRunDeviceTest, TasksRunInTheirOrderAndEachProgramIsLookedForInItsOwnFolder)
{
    TDeviceProfile profile = DeviceProfiles::Debian();
    // Quorvanta, Overseer and RemoteService are installed, each in its own folder with its own
    // version.
    DeviceProfiles::AddQuorvanta(profile, "/usr/lib/Quorvanta", "9.40");
    DeviceProfiles::AddOverseer(profile, "/usr/lib/QuorvantaOverseer", "1.70");
    DeviceProfiles::AddRemoteService(profile, "/usr/lib/QuorvantaRS", "11.9.1");
    TTestDevice device(profile);
    // Starting the listing service first leaves its folder behind; the status check after it must
    // still look for the product in the product's folder.
    Fill(device, {5, CheckStatusTask});
    PressGo();

    const QStringList log = LogLines(Form);
    // Task 5 logs the RemoteService folder first; the status check then reports each product's
    // folder and version in turn.
    EXPECT_TRUE(HasInOrder(log, {QStringLiteral("Installation path: /usr/lib/QuorvantaRS"),
                                 QStringLiteral("Installation path: /usr/lib/Quorvanta"),
                                 QStringLiteral("Detected QuorvantaCL installation in /usr/lib/Quorvanta"),
                                 QStringLiteral("Installed QuorvantaCL version: v9.40 (Linux)"),
                                 QStringLiteral("Installation path: /usr/lib/QuorvantaOverseer"),
                                 QStringLiteral("Installed QuorvantaOverseer version: 1.70"),
                                 QStringLiteral("Installation path: /usr/lib/QuorvantaRS"),
                                 QStringLiteral("Installed QuorvantaRS version: 11.9.1"),
                                 QStringLiteral("FINISHED: 127.0.0.1")}))
        << Form.memProgress->toPlainText().toStdString();
    // Two tasks on a Debian device share a single detection.
    EXPECT_EQ(log.count(QStringLiteral("CPU TYPE DETECTION")), 1) << "one detection per run";
    // The stored versions lack the "v" that the log line shows for Quorvanta.
    EXPECT_EQ(Form.LastQuorvantaVersion, QStringLiteral("9.40"));
    EXPECT_EQ(Form.LastOverseerVersion, QStringLiteral("1.70"));
    EXPECT_EQ(Form.LastRemServVersion, QStringLiteral("11.9.1"));
    // Starting and checking stop nothing.
    EXPECT_FALSE(std::filesystem::exists(device.HostPath("/tmp/.QuorvantaCL.history")));
}

TEST_F(InstallRunDeviceTest, DetectionRunsAgainOnlyWhenItAsksForIt)
{
    TTestDevice device(DeviceProfiles::TarGz());
    // A tar.gz installation is looked for anew before every task.
    Fill(device, {3, CheckStatusTask});
    PressGo();
    const QStringList log = LogLines(Form);
    // Tasks 3 and the status check on a tar.gz device give two detections, one for each task.
    EXPECT_EQ(log.count(QStringLiteral("CPU TYPE DETECTION")), 2)
        << Form.memProgress->toPlainText().toStdString();
    // The same kind line is needed twice, which HasInOrder matches only on two separate lines.
    EXPECT_TRUE(HasInOrder(log, {QStringLiteral("Detected: Linux tar.gz (Update Only)"),
                                 QStringLiteral("Detected: Linux tar.gz (Update Only)"),
                                 QStringLiteral("FINISHED: 127.0.0.1")}));
}
