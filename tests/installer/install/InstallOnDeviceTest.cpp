// Go pressed in the window against a simulated device of every kind: the device downloads the
// packages from the test download server and installs them with its own tools; its files, the log,
// the links and the notes show the result. Then Just Start brings stopped programs back.
#include "installer/LinuxInstallerMain.h"
#include "installer/install/PackageDownload.h"
#include "installer/install/RemoteServiceConfig.h"
#include "tests/support/MessageBoxRecorder.h"
#include "tests/support/devicesim/PackageTools.h"
#include "tests/support/devicesim/TDeviceProfiles.h"
#include "tests/support/devicesim/TDeviceRoot.h"
#include "tests/support/devicesim/TDownloadServer.h"
#include "tests/support/devicesim/TTempFolder.h"
#include "tests/support/devicesim/TTestDevice.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using PackageTools::TPackage;

namespace {

constexpr char NewVersion[] = "9.40";
const char* const Binaries[] = {"QuorvantaCL", "QuorvantaOverseer", "QuorvantaRS"};

// Reads the whole file as raw bytes. A missing file gives an empty string, so a later find fails
// the expectation instead of throwing.
std::string ReadHostFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One kind of device: how it is detected, the packages it takes, and what an installation leaves.
struct TDeviceCase
{
    // Printed by PrintTo, and also the test's name once every character that is not a letter or
    // digit becomes '_'.
    const char* Name;
    // Called anew for each run, so a lambda can take a stock profile and add a boot script, a
    // folder or a file to it.
    std::function<TDeviceProfile()> Profile;
    // Index into the form's install type combo box; the log must say "Detected: " followed by that
    // item's text. Values of 13 and above mark FreeBSD, and Type minus 13 picks its package
    // address.
    int Type;
    // Picks the architecture name in the product's package address, the QNAP build name and the
    // version information file.
    int CPU;
    // The package kinds on the download server's side and on the device's side.
    TPackageKind Kind;
    // Decides how PackageTools builds each served package, and which file ending the product's
    // address gets in ServePackages.
    PackageTools::TPackageKind DeviceKind;
    // Per program: its file on the device after the installation, or nullptr when this kind of
    // device does not take it; then Refusals holds what the log says instead (or nullptr: the task
    // is not ticked).
    std::array<const char*, 3> Programs;
    // An install task is ticked for each product that has either a Programs or a Refusals entry.
    std::array<const char*, 3> Refusals;
    // Files the installation leaves and a text each holds.
    std::vector<std::pair<const char*, const char*>> Files;
    // Notes shown after the run.
    QStringList Notes;
    // Extra checks for one kind of device, called after the shared checks with the device and the
    // form; empty for most kinds.
    std::function<void(TTestDevice&, TForm1&)> More;
};

// The folders the listing service is told to watch; the last one would run commands if the text
// reached the device's shell unquoted.
const QStringList Folders{QStringLiteral("/volume1/photo"), QStringLiteral("/volume1/my docs"),
                          QStringLiteral("/volume1/$(touch /tmp/pwned)`touch /tmp/pwned2`")};

// Expected message box text for Thecus and Zyxel. The notes are compared as a whole list, so their
// order and count matter.
const QString ManualStartNote = QStringLiteral(
    "The software has been installed. Please note that you need to start Quorvanta manually after each "
    "reboot (using this tool).");
const QString FirmwareNote =
    QStringLiteral("Installation completed. Please note: after a firmware update, you "
                   "may need to install Quorvanta again. Your settings will all be "
                   "retained.");

// Adds a busybox rcS script to the profile. endsWithExec decides whether the script ends in an
// exec line; the RPM case expects the start lines to go before it.
TDeviceProfile WithBusyboxRc(TDeviceProfile profile, bool endsWithExec)
{
    PackageTools::AddBusyboxInit(profile, "/etc/init.d/rcS", endsWithExec);
    return profile;
}

// Adds an empty /etc/init.d folder. The tar.gz case checks that its init link is made there.
TDeviceProfile WithInitFolder(TDeviceProfile profile)
{
    profile.Folder("/etc/init.d");
    return profile;
}

// Built once on the first call, so the later tests that pick a case by position (front(), [2])
// always see the same order; they assert the name before relying on it.
const std::vector<TDeviceCase>& Cases()
{
    using PK = PackageTools::TPackageKind;
    static const std::vector<TDeviceCase> cases = {
        {"Debian",
         DeviceProfiles::Debian,
         1,
         2,
         TPackageKind::Debian,
         PK::Deb,
         {"/usr/lib/Quorvanta/QuorvantaCL", "/usr/lib/QuorvantaOverseer/QuorvantaOverseer",
          "/usr/lib/QuorvantaRS/QuorvantaRS"},
         {},
         {},
         {},
         {}},
        {"RPM",
         [] { return WithBusyboxRc(DeviceProfiles::Rpm(), true); },
         2,
         4,
         TPackageKind::RPM,
         PK::Rpm,
         {"/usr/lib/Quorvanta/QuorvantaCL", "/usr/lib/QuorvantaOverseer/QuorvantaOverseer",
          "/usr/lib/QuorvantaRS/QuorvantaRS"},
         {},
         // The start lines go before the script's exec; the first change keeps the original.
         {{"/etc/init.d/rcS", "mount -a\n/usr/lib/Quorvanta/QuorvantaCL start\n"
                              "/usr/lib/QuorvantaOverseer/QuorvantaOverseer start\n"
                              "/usr/lib/QuorvantaRS/QuorvantaRS start\nexec /sbin/getty 115200 console\n"},
          {"/etc/init.d/rcS.orig", "mount -a\nexec /sbin/getty"}},
         {},
         {}},
        {"tar.gz",
         [] { return WithInitFolder(DeviceProfiles::TarGz()); },
         3,
         2,
         TPackageKind::TarGz,
         PK::TarGz,
         {"/opt/Quorvanta/QuorvantaCL", nullptr, nullptr},
         {},
         {},
         {},
         [](TTestDevice& device, TForm1&) {
             // read_symlink returns the stored target, so this checks that the link names the
             // installed program, not just that some file is there.
             EXPECT_EQ(fs::read_symlink(device.HostPath("/etc/init.d/QuorvantaCL")),
                       "/opt/Quorvanta/QuorvantaCL");
         }},
        {"ASUSTOR",
         DeviceProfiles::Asustor,
         4,
         2,
         TPackageKind::TarGz,
         PK::TarGz,
         {"/volume1/.@plugins/lib/Quorvanta/QuorvantaCL",
          "/volume1/.@plugins/lib/QuorvantaOverseer/QuorvantaOverseer",
          "/volume1/.@plugins/lib/QuorvantaRS/QuorvantaRS"},
         {},
         {},
         {},
         [](TTestDevice& device, TForm1&) {
             EXPECT_EQ(fs::read_symlink(device.HostPath("/volume1/.@plugins/etc/init.d/QuorvantaRS")),
                       "/volume1/.@plugins/lib/QuorvantaRS/QuorvantaRS");
         }},
        {"ReadyNAS",
         [] {
             // Its ARM loader goes by another name, which the installer links.
             TDeviceProfile profile = DeviceProfiles::ReadyNas();
             // An empty file is enough, because only its presence and the link to it are checked.
             profile.File("/lib/ld-linux-armhf.so.3", "");
             return profile;
         },
         5,
         3,
         TPackageKind::Debian,
         PK::Deb,
         {"/usr/lib/Quorvanta/QuorvantaCL", "/usr/lib/QuorvantaOverseer/QuorvantaOverseer",
          "/usr/lib/QuorvantaRS/QuorvantaRS"},
         {},
         {{"/etc/QuorvantaCL.conf", "workdir=/apps/.Quorvanta\ntempdir=/tmp\n"}},
         {},
         [](TTestDevice& device, TForm1&) {
             // The generic loader name must be a link to the armhf file that the profile added.
             EXPECT_EQ(fs::read_symlink(device.HostPath("/lib/ld-linux.so.3")), "/lib/ld-linux-armhf.so.3");
         }},
        {"QNAP",
         DeviceProfiles::Qnap,
         6,
         2,
         TPackageKind::Qpkg,
         PK::Qpkg,
         {"/share/CACHEDEV1_DATA/.qpkg/QuorvantaCL/QuorvantaCL", nullptr,
          "/share/CACHEDEV1_DATA/.qpkg/QuorvantaRS/QuorvantaRS"},
         {nullptr,
          "On QNAP, the overseer is included in Quorvanta itself, and should not be installed separately.",
          nullptr},
         {},
         {},
         [](TTestDevice& device, TForm1&) {
             // The overseer arrives inside the product's own QNAP package folder, even though its
             // own install task is refused.
             EXPECT_TRUE(
                 fs::exists(device.HostPath("/share/CACHEDEV1_DATA/.qpkg/QuorvantaCL/QuorvantaOverseer")));
         }},
        {"Seagate",
         [] { return WithInitFolder(DeviceProfiles::Seagate()); },
         7,
         3,
         TPackageKind::TarGz,
         PK::TarGz,
         {"/lacie/var/Quorvanta/QuorvantaCL", "/lacie/var/QuorvantaOverseer/QuorvantaOverseer",
          "/lacie/var/QuorvantaRS/QuorvantaRS"},
         {},
         {{"/etc/initng/quorvantacl.i", "service quorvantacl {\n  need = dashboard/ready;\n"},
          {"/etc/initng/quorvantacl.i", "\n       /lacie/var/Quorvanta/QuorvantaCL start\n  };\n}\n"},
          {"/etc/initng/quorvantars.i", "       /lacie/var/QuorvantaRS/QuorvantaRS start\n"},
          {"/etc/initng/runlevel/default.runlevel",
           "daemon/sshd\nquorvantacl\nquorvantaoverseer\nquorvantars\n"},
          {"/etc/initng/runlevel/default.runlevel.orig", "daemon/sshd\n"}},
         {FirmwareNote},
         {}},
        {"Synology DSM 6",
         DeviceProfiles::SynologyDsm6,
         8,
         2,
         TPackageKind::Spk,
         PK::Spk,
         {"/var/packages/Quorvanta/target/usr/bin/QuorvantaCL",
          "/var/packages/QuorvantaOverseer/target/usr/bin/QuorvantaOverseer",
          "/var/packages/QuorvantaRS/target/usr/bin/QuorvantaRS"},
         {},
         // The trust level is back where it was; the listing service watches the configured folders.
         {{"/etc/synoinfo.conf", "pkg_source_trust_level=\"0\""},
          {"/var/lib/QuorvantaRS/QuorvantaRS.xml.orig", "<XMLReg>"}},
         {},
         [](TTestDevice& device, TForm1&) {
             // The whole settings file, line by line as the device's shell wrote it.
             QByteArray expected = RemoteServiceSettingsXml(Folders, QStringLiteral("600"));
             // The generated settings use CRLF while the device's shell writes LF, so the expected
             // text is normalised before the whole file is compared.
             expected.replace("\r\n", "\n");
             EXPECT_EQ(ReadHostFile(device.HostPath("/var/lib/QuorvantaRS/QuorvantaRS.xml")),
                       expected.toStdString());
         }},
        {"Synology DSM 7",
         [] { return DeviceProfiles::SynologyDsm7(); },
         9,
         2,
         TPackageKind::DSM7Spk,
         PK::SpkDsm7,
         {"/var/packages/Quorvanta/target/usr/bin/QuorvantaCL", nullptr,
          "/var/packages/QuorvantaRS/target/usr/bin/QuorvantaRS"},
         {nullptr,
          "On Synology DSM 7, the overseer is included in Quorvanta itself, and cannot be installed "
          "separately.",
          nullptr},
         // Run as root, as the Options page says: the privilege file and the running program agree.
         {{"/var/packages/Quorvanta/conf/privilege", "{\"defaults\":{\"run-as\":\"root\"}}\n"},
          {"/tmp/.QuorvantaCL.user", "root\n"},
          {"/var/lib/QuorvantaRS/QuorvantaRS.xml",
           "/volume1/photo,&quot;/volume1/my docs&quot;,&quot;/volume1/$(touch /tmp/pwned)`touch "
           "/tmp/pwned2`&quot;</Value>\n"}},
         {},
         [](TTestDevice&, TForm1& form) { EXPECT_TRUE(form.lbOverseerLink->isHidden()); }},
        {"Thecus",
         [] { return WithInitFolder(DeviceProfiles::Thecus()); },
         10,
         2,
         TPackageKind::TarGz,
         PK::TarGz,
         {"/raiddata/0/Quorvanta/QuorvantaCL", "/raiddata/0/QuorvantaOverseer/QuorvantaOverseer",
          "/raiddata/0/QuorvantaRS/QuorvantaRS"},
         {},
         {{"/tmp/.QuorvantaRS.args", "HOME=/raiddata/0\n"},
          {"/tmp/.QuorvantaCL.settings", "/WEBSERVER=localhost\n"}},
         {ManualStartNote},
         {}},
        {"Zyxel",
         [] { return WithBusyboxRc(DeviceProfiles::Zyxel(), false); },
         12,
         3,
         TPackageKind::TarGz,
         PK::TarGz,
         {"/i-data/.system/zy-pkgs/Quorvanta/QuorvantaCL",
          "/i-data/.system/zy-pkgs/QuorvantaOverseer/QuorvantaOverseer",
          "/i-data/.system/zy-pkgs/QuorvantaRS/QuorvantaRS"},
         {},
         {{"/tmp/.QuorvantaRS.args", "HOME=/i-data/.system\n"},
          {"/etc/init.d/rcS", "mount -a\n\n/i-data/.system/zy-pkgs/Quorvanta/QuorvantaCL start\n\n"
                              "/i-data/.system/zy-pkgs/QuorvantaOverseer/QuorvantaOverseer start\n"}},
         {ManualStartNote},
         {}},
        {"FreeBSD 13",
         DeviceProfiles::FreeBSD13,
         15,
         2,
         TPackageKind::TarGz,
         PK::Txz,
         {"/usr/local/lib/Quorvanta/QuorvantaCL", nullptr, "/usr/local/lib/QuorvantaRS/QuorvantaRS"},
         {},
         {},
         {},
         {}},
        {"FreeBSD 11",
         DeviceProfiles::FreeBSD11,
         13,
         2,
         TPackageKind::TarGz,
         PK::Txz,
         {"/usr/local/lib/Quorvanta/QuorvantaCL", nullptr, "/usr/local/lib/QuorvantaRS/QuorvantaRS"},
         {},
         {},
         {},
         {}},
    };
    return cases;
}

// gtest calls this to print a parameter, so failure output shows the device name instead of a byte
// dump of the struct.
void PrintTo(const TDeviceCase& c, std::ostream* out)
{
    *out << c.Name;
}

bool IsFreeBSD(const TDeviceCase& c)
{
    // FreeBSD 11 has Type 13 and FreeBSD 13 has Type 15; every other case is below 13.
    return c.Type >= 13;
}

// The packages of a kind of device below the served folder: the product's version information and
// package, the others' packages at their fixed addresses.
void ServePackages(const fs::path& served, const std::string& base, const TDeviceCase& c)
{
    const auto write = [&](const QString& url, int product) {
        // An empty address means nothing is served for that product.
        if (url.isEmpty())
            return;
        // Cuts the base URL off the front, so the package lands at the relative path the server
        // answers for url; url must begin with base.
        const std::string path = url.toStdString().substr(base.size());
        TPackage package{
            Binaries[product], product == pQuorvanta ? NewVersion : "11.9.1", c.DeviceKind, {}, {}};
        // Txz packages carry their install folder. The product goes under Quorvanta, and any other
        // product goes under QuorvantaRS.
        if (c.DeviceKind == PackageTools::TPackageKind::Txz)
            package.Folder =
                product == pQuorvanta ? "/usr/local/lib/Quorvanta" : "/usr/local/lib/QuorvantaRS";
        // A QNAP package is built for the build name taken from QnapArchNames at the case's CPU
        // index.
        if (c.DeviceKind == PackageTools::TPackageKind::Qpkg)
            package.QnapBuild = QnapArchNames[c.CPU].toStdString();
        PackageTools::WritePackage(served / path, package);
    };
    // Walks every product from pQuorvanta to pRemoteService by integer, which relies on their
    // values being consecutive.
    for (int product = pQuorvanta; product <= pRemoteService; ++product) {
        const auto which = static_cast<TQuorvantaProducts>(product);
        if (IsFreeBSD(c)) {
            // All FreeBSD products come from FreeBSD addresses; Type 13 passes variant 0 and Type
            // 15 passes variant 2.
            write(FreeBSDPackageURL(which, c.Type - 13), product);
        } else if (product == pQuorvanta) {
            // The product's address is base + "release/QuorvantaCL-9.40-" + architecture + ending.
            // Spk and SpkDsm7 both fall through to ".spk"; Txz never gets here because of the
            // FreeBSD branch.
            const QString url = QString::fromStdString(base) + QStringLiteral("release/QuorvantaCL-") +
                                QLatin1String(NewVersion) + QLatin1Char('-') + GenericArchNames[c.CPU] +
                                QLatin1String(c.DeviceKind == PackageTools::TPackageKind::Deb     ? ".deb"
                                              : c.DeviceKind == PackageTools::TPackageKind::Rpm   ? ".rpm"
                                              : c.DeviceKind == PackageTools::TPackageKind::Qpkg  ? ".qpkg"
                                              : c.DeviceKind == PackageTools::TPackageKind::TarGz ? ".tar.gz"
                                                                                                  : ".spk");
            // The version information has three fields separated by blank lines: a leading number,
            // the package address and the version. The installer finds the product's package
            // through it, so the package is written at that address next.
            std::ofstream(served / VersionInfoFile(c.Kind, c.CPU).toStdString())
                << "4711\n\n"
                << url.toStdString() << "\n\n"
                << NewVersion << "\n\n";
            write(url, product);
        } else {
            // The overseer and the listing service come from ReleasePackageURL's addresses for the
            // case's package kind and CPU.
            write(ReleasePackageURL(which, c.Kind, c.CPU), product);
        }
    }
}

class InstallOnDeviceTest : public testing::TestWithParam<TDeviceCase>
{
protected:
    void SetUp() override
    {
        // The simulated device runs real shell commands, so without such a shell the whole test is
        // skipped.
        if (const std::string reason = RealShellUnavailableReason(); !reason.empty())
            GTEST_SKIP() << reason;
        // Each test gets a fresh temporary folder as ALLUSERSPROFILE.
        qputenv("ALLUSERSPROFILE", QByteArray::fromStdString(Profiles.Path().string()));
        // Sends the installer's downloads to the local test server; TearDown removes the variable
        // again.
        qputenv("QUORVANTA_DOWNLOAD_URL", QByteArray::fromStdString(Server.BaseUrl()));
        // The tests click buttons and check whether labels are hidden, so the window must be shown
        // and exposed before a test body runs.
        Form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
    }
    void TearDown() override { qunsetenv("QUORVANTA_DOWNLOAD_URL"); }

    // Ticks the tasks (0 to 6), presses Go and waits for the run to end.
    void RunTasks(const TTestDevice& device, const std::vector<int>& tasks)
    {
        // Connects to the simulated device on loopback, using its own port, user and password.
        Form.edAddress->setText(QStringLiteral("127.0.0.1"));
        Form.edPort->setText(QString::number(device.Port()));
        Form.edUser->setText(QString::fromStdString(device.User()));
        Form.edPassword->setText(QString::fromStdString(device.Password()));
        // Sets every task's box, not only the listed ones, so ticks left by an earlier RunTasks in
        // the same test are cleared.
        for (int task = 0; task < Form.cgTasks->Count(); ++task)
            Form.cgTasks->SetChecked(task, std::find(tasks.begin(), tasks.end(), task) != tasks.end());
        QTest::mouseClick(Form.btGo, Qt::LeftButton);
        // Go stays disabled while a run lasts. The wait allows 300000 ms, five minutes, for it to
        // come back.
        ASSERT_TRUE(QTest::qWaitFor([this] { return Form.btGo->isEnabled(); }, 300000));
    }

    QString Log() const { return Form.memProgress->toPlainText(); }

    // Members are built in declaration order: Served must come before Server, which serves
    // Served's path.
    TTempFolder Profiles{"installer-profiles"};
    TTempFolder Served{"installer-served"};
    TDownloadServer Server{Served.Path()};
    // Collects the texts of message boxes shown during the test. They are compared with Notes and
    // searched for "Application Error".
    TMessageBoxRecorder Boxes;
    TForm1 Form;
};

} // namespace

TEST_P(InstallOnDeviceTest, InstallsEveryProgramTheDeviceTakesAndJustStartBringsThemBack)
{
    const TDeviceCase& c = GetParam();
    ServePackages(Served.Path(), Server.BaseUrl(), c);
    TDeviceProfile profile = c.Profile();
    TTestDevice device(profile);
    // The listing service settings are filled in for every kind of device; only some cases check
    // the file they produce.
    Form.memRemServPaths->setPlainText(Folders.join(QLatin1Char('\n')));
    Form.edDeleteOldFilesMinutes->setText(QStringLiteral("600"));
    Form.cbConfigureRemServ->setChecked(true);
    // DSM 7 option index 2 is the one that runs the program as root, which the DSM 7 case's
    // privilege file expects.
    Form.rgDSM7->SetItemIndex(2);

    std::vector<int> installs;
    // Install tasks are numbered 0 to 2, the same as the product index.
    for (int product = 0; product < 3; ++product)
        if (c.Programs[product] || c.Refusals[product])
            installs.push_back(product);
    RunTasks(device, installs);

    const QString log = Log();
    EXPECT_TRUE(log.contains(QStringLiteral("FINISHED: 127.0.0.1"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Detected: ") + Form.cbInstallType->itemText(c.Type)))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QLatin1String("Exception: "))) << log.toStdString();
    // The link labels and their expected ports are paired with Binaries by product index.
    QLabel* const links[] = {Form.lbQuorvantaLink, Form.lbOverseerLink, Form.lbRemServLink};
    const char* const ports[] = {":8999", ":8900", ":8949"};
    for (int product = 0; product < 3; ++product) {
        SCOPED_TRACE(Binaries[product]);
        if (c.Refusals[product]) {
            EXPECT_TRUE(log.contains(QLatin1String(c.Refusals[product])));
        }
        if (!c.Programs[product])
            continue;
        const std::string program = ReadHostFile(device.HostPath(c.Programs[product]));
        EXPECT_NE(program.find(product == pQuorvanta ? "version=9.40" : "version=11.9.1"), std::string::npos)
            << c.Programs[product];
        // The running state file is the device's proof that the installation started the program.
        EXPECT_TRUE(fs::exists(device.HostPath(PackageTools::RunningStateFile(Binaries[product]))));
        EXPECT_EQ(links[product]->text(), QStringLiteral("127.0.0.1") + QLatin1String(ports[product]));
        EXPECT_FALSE(links[product]->isHidden());
    }
    // The password label is expected to be visible whenever the product itself was installed.
    if (c.Programs[pQuorvanta]) {
        EXPECT_FALSE(Form.lbPwd->isHidden());
    }
    // Each pair only needs its text somewhere in the file, so one file can appear several times
    // with different fragments, as in the Seagate case.
    for (const auto& [file, text] : c.Files) {
        EXPECT_NE(ReadHostFile(device.HostPath(file)).find(text), std::string::npos)
            << file << " lacks " << text << ":\n"
            << ReadHostFile(device.HostPath(file));
    }
    // The whole list must be equal, so a case with no notes fails if any message box appeared.
    EXPECT_EQ(Boxes.Texts(), c.Notes);
    // Neither marker file named in the last watched folder may exist after the run.
    EXPECT_FALSE(fs::exists(device.HostPath("/tmp/pwned")) || fs::exists(device.HostPath("/tmp/pwned2")));
    if (c.More)
        c.More(device, Form);

    // Just Start: every installed program that was stopped runs again.
    std::vector<int> starts;
    for (int product = 0; product < 3; ++product)
        if (c.Programs[product]) {
            // Deleting the running state makes the program count as stopped; the matching Just
            // Start task is 3 plus the product index.
            fs::remove(device.HostPath(PackageTools::RunningStateFile(Binaries[product])));
            starts.push_back(3 + product);
        }
    // The log is cleared so the FINISHED check below cannot match the first run's text.
    Form.memProgress->clear();
    RunTasks(device, starts);
    EXPECT_TRUE(Log().contains(QStringLiteral("FINISHED: 127.0.0.1"))) << Log().toStdString();
    for (int product = 0; product < 3; ++product) {
        if (c.Programs[product]) {
            EXPECT_TRUE(fs::exists(device.HostPath(PackageTools::RunningStateFile(Binaries[product]))))
                << Binaries[product] << "\n"
                << Log().toStdString();
        }
    }
}

// Test names allow only letters, digits and '_', so "Synology DSM 7" becomes "Synology_DSM_7" and
// "tar.gz" becomes "tar_gz".
INSTANTIATE_TEST_SUITE_P(EveryKind, InstallOnDeviceTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<TDeviceCase>& param) {
                             std::string name = param.param.Name;
                             std::replace_if(
                                 name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
                             return name;
                         });

TEST_F(InstallOnDeviceTest, APackageAddressWithAQueryIsDownloadedAndUnpacked)
{
    // The name in the address does not end in ".gz", so the archive is unpacked but not started.
    const TDeviceCase& tarGz = Cases()[2];
    ASSERT_STREQ(tarGz.Name, "tar.gz");
    // The package is served at this path, while the version information below points to it with
    // "?dl=1" appended.
    const std::string package = "release/QuorvantaCL-9.40-x86_64.tar.gz";
    PackageTools::WritePackage(Served.Path() / package,
                               {"QuorvantaCL", NewVersion, tarGz.DeviceKind, {}, {}});
    std::ofstream(Served.Path() / VersionInfoFile(tarGz.Kind, tarGz.CPU).toStdString())
        << "4711\n\n"
        << Server.BaseUrl() << package << "?dl=1\n\n"
        << NewVersion << "\n\n";
    TTestDevice device(tarGz.Profile());
    RunTasks(device, {0});

    EXPECT_TRUE(Log().contains(QStringLiteral("FINISHED: 127.0.0.1"))) << Log().toStdString();
    EXPECT_FALSE(Log().contains(QLatin1String("Exception: "))) << Log().toStdString();
    EXPECT_NE(ReadHostFile(device.HostPath("/opt/Quorvanta/QuorvantaCL")).find("version=9.40"),
              std::string::npos);
    // The downloaded archive must not be left in /tmp under its own name.
    EXPECT_FALSE(fs::exists(device.HostPath("/tmp/QuorvantaCL-9.40-x86_64.tar.gz")));
    // No running state, because the archive was unpacked but not started.
    EXPECT_FALSE(fs::exists(device.HostPath(PackageTools::RunningStateFile("QuorvantaCL"))));
}

TEST_F(InstallOnDeviceTest, WdDeviceIsRefusedAndNothingIsInstalled)
{
    TTestDevice device(DeviceProfiles::WdNas());
    RunTasks(device, {0});
    EXPECT_TRUE(Log().contains(QLatin1String("Exception: Please go to "))) << Log().toStdString();
    EXPECT_FALSE(Log().contains(QLatin1String("FINISHED: ")));
    // The device is refused before any package is asked for, so the server saw no request at all.
    EXPECT_TRUE(Server.RequestedPaths().empty());
}

TEST_F(InstallOnDeviceTest, CancelDuringTheDownloadEndsTheRunAsCanceled)
{
    const TDeviceCase& debian = Cases().front();
    ASSERT_STREQ(debian.Name, "Debian");
    ServePackages(Served.Path(), Server.BaseUrl(), debian);
    TTestDevice device(debian.Profile());
    // The timer fires inside the event loop that RunTasks spins while it waits. It clicks Cancel
    // once the log shows the download command and Cancel is enabled.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (Log().contains(QStringLiteral("CMD: sudo wget ")) && Form.btCancel->isEnabled()) {
            QTest::mouseClick(Form.btCancel, Qt::LeftButton);
            // Stopping the timer makes sure Cancel is clicked only once.
            poll.stop();
        }
    });
    poll.start(1);
    RunTasks(device, {0});

    // The check after the download sends nothing, finds no package and says so; no error box follows.
    EXPECT_TRUE(Log().contains(QStringLiteral("Operation Canceled"))) << Log().toStdString();
    EXPECT_TRUE(Log().contains(QStringLiteral("FINISHED: 127.0.0.1"))) << Log().toStdString();
    // Other boxes may appear after a cancel; only an "Application Error" box fails the test.
    EXPECT_TRUE(Boxes.Texts().filter(QStringLiteral("Application Error")).isEmpty())
        << Boxes.Texts().join('\n').toStdString();
}
