// The device downloads packages itself: wget, curl and fetch against the test device and its
// download server.
#include "installer/LinuxInstallerMain.h"
#include "installer/install/PackageDownload.h"
#include "installer/shell/SSHClient.h"
#include "tests/installer/install/RaisedBy.h"
#include "tests/support/devicesim/TDeviceProfiles.h"
#include "tests/support/devicesim/TDeviceRoot.h"
#include "tests/support/devicesim/TDownloadServer.h"
#include "tests/support/devicesim/TTempFolder.h"
#include "tests/support/devicesim/TTestCertificateAuthority.h"
#include "tests/support/devicesim/TTestDevice.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

// 70000 bytes with a distinct end, so a download that stops early or mixes up content does not
// compare equal.
const std::string Package = std::string(70000, 'd') + "package end";

// Takes wget off the device profile so the first tool tried is not found.
void WithoutWget(TDeviceProfile& profile)
{
    profile.Remove("/usr/bin/wget").Without("wget");
}

// A wget that checks certificates and does not know the test authority, as many devices' wget does.
void WithCheckingWget(TDeviceProfile& profile)
{
    // The first loop only notes whether --no-check-certificate was given; the second fails any
    // https address with exit status 5 unless it was, and otherwise busybox wget runs quietly with
    // the same arguments.
    profile.Script("/usr/bin/wget", R"sh(checked=yes
for arg; do
  [ "$arg" = --no-check-certificate ] && checked=no
done
for arg; do
  case "$arg" in
    https://*)
      if [ $checked = yes ]; then
        echo "ERROR: cannot verify 127.0.0.1's certificate: Unable to locally verify the issuer's authority." >&2
        echo "To connect to 127.0.0.1 insecurely, use \`--no-check-certificate'." >&2
        exit 5
      fi ;;
  esac
done
/bin/busybox wget -q "$@"
)sh");
}

// Reads the whole file as bytes; a file that was never written yields an empty string, so
// comparisons fail instead of throwing.
std::string ReadHostFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

class TPackageDownloadTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // These tests need a real shell behind the simulated device; without one they are skipped,
        // not failed.
        if (const std::string reason = RealShellUnavailableReason(); !reason.empty())
            GTEST_SKIP() << reason;
        // Served under release/ with the exact name PackageURL asks for.
        std::filesystem::create_directories(FServed.Path() / "release");
        std::ofstream(FServed.Path() / "release" / "QuorvantaCL-2.1.5-amd64.deb", std::ios::binary)
            << Package;
    }

    ~TPackageDownloadTest() override
    {
        // Closes the session before freeing the client object.
        if (Form.SSHClient)
            Form.SSHClient->Close();
        Form.FreeSSHClient();
    }

    // Connects as a run does, sets the installer's prompt and changes into /tmp, where the installers
    // download. A wait that goes wrong raises after 20 seconds instead of ten minutes.
    void Connect(TDeviceProfile profile)
    {
        FDevice = std::make_unique<TTestDevice>(std::move(profile));
        // Set before ConnectSSH so the connect, prompt and cd waits already use the short limits.
        Form.ShellTimings.StandardMs = 20000;
        Form.ShellTimings.GreetingMs = 1000;
        // The form connects from its own fields, as a user-started run would.
        Form.edAddress->setText(QStringLiteral("127.0.0.1"));
        Form.edPort->setText(QString::number(FDevice->Port()));
        Form.edUser->setText(QString::fromStdString(FDevice->User()));
        Form.edPassword->setText(QString::fromStdString(FDevice->Password()));
        Form.ConnectSSH();
        Form.SetPrompt();
        QByteArray reply;
        // Every later download lands in the device's /tmp, which Downloaded reads.
        Form.ExecuteCmd(true, QStringLiteral("cd /tmp"), true, true, Form.ShellTimings.StandardMs, reply);
    }

    QString PackageURL(const TDownloadServer& server) const
    {
        return QString::fromStdString(server.BaseUrl()) +
               QStringLiteral("release/QuorvantaCL-2.1.5-amd64.deb");
    }
    // Reads the device file through the host folder backing the simulated device.
    std::string Downloaded(const char* name = "QuorvantaCL-2.1.5-amd64.deb") const
    {
        return ReadHostFile(FDevice->HostPath(std::string("/tmp/") + name));
    }
    // How often the device was told to run the tool.
    int Typed(const std::string& command) const
    {
        // Counts everything the device received since connecting, so counts add up across several
        // downloads in one test.
        const std::string received = FDevice->Received();
        int count = 0;
        // Each search restarts one past the last match, so overlapping matches are counted too.
        for (std::size_t at = received.find(command); at != std::string::npos;
             at = received.find(command, at + 1))
            ++count;
        return count;
    }

    TTempFolder FServed;
    std::unique_ptr<TTestDevice> FDevice;
    // Declared last and destroyed first; the fixture destructor has already closed its SSH client
    // by then.
    TForm1 Form;
};

} // namespace

TEST_F(TPackageDownloadTest, WgetFirstAndCurlWhenWgetIsMissing)
{
    TDeviceProfile profile = DeviceProfiles::Debian();
    WithoutWget(profile);
    Connect(profile);
    TDownloadServer http(FServed.Path());

    // wget is tried first and is not found, so curl fetches the file.
    Form.DownloadPackage(PackageURL(http), QStringLiteral("QuorvantaCL-2.1.5-amd64.deb"));
    EXPECT_EQ(Downloaded(), Package);
    EXPECT_EQ(Typed("wget '" + PackageURL(http).toStdString() + "'"), 1);
    EXPECT_EQ(Typed("curl -fk '" + PackageURL(http).toStdString() + "' -o 'QuorvantaCL-2.1.5-amd64.deb'"), 1);
    // A missing wget is no certificate failure, so no wget option is kept for later downloads.
    EXPECT_TRUE(Form.wgetparam.isEmpty());
}

TEST_F(TPackageDownloadTest, CurlFirstWhenTheDeviceAsksForIt)
{
    Connect(DeviceProfiles::Debian());
    TDownloadServer http(FServed.Path());
    // With UseCurl set, curl succeeds at the first try and wget is never typed.
    Form.UseCurl = true;

    Form.DownloadPackage(PackageURL(http), QStringLiteral("QuorvantaCL-2.1.5-amd64.deb"));
    EXPECT_EQ(Downloaded(), Package);
    EXPECT_EQ(Typed("curl -fk "), 1);
    EXPECT_EQ(Typed("wget "), 0);
}

TEST_F(TPackageDownloadTest, ACertificateFailureIsMendedOnceForTheWholeRun)
{
    TDeviceProfile profile = DeviceProfiles::Debian();
    // This wget rejects the test authority and curl is gone, so only the certificate option can
    // succeed.
    WithCheckingWget(profile);
    profile.Remove("/usr/bin/curl");
    Connect(profile);
    const TTestCertificateAuthority authority;
    TDownloadServer https(FServed.Path(), &authority);
    // Every device command starts with this prefix, which the counts below include.
    Form.txtSudo = QStringLiteral("sudo ");

    Form.DownloadPackage(PackageURL(https), QStringLiteral("QuorvantaCL-2.1.5-amd64.deb"));
    EXPECT_EQ(Downloaded(), Package);
    // Kept on the form, so the option applies to all later downloads in the run.
    EXPECT_EQ(Form.wgetparam, QStringLiteral("--no-check-certificate "));
    EXPECT_EQ(Typed("sudo wget '"), 1);
    EXPECT_EQ(Typed("sudo curl -fk '"), 1);
    EXPECT_EQ(Typed("sudo wget --no-check-certificate '"), 1);

    // The next download of the run starts with the option and needs one command.
    std::filesystem::remove(FDevice->HostPath("/tmp/QuorvantaCL-2.1.5-amd64.deb"));
    // The file is removed first so the comparison after this download sees a fresh copy.
    Form.DownloadPackage(PackageURL(https), QStringLiteral("QuorvantaCL-2.1.5-amd64.deb"));
    EXPECT_EQ(Downloaded(), Package);
    EXPECT_EQ(Typed("sudo wget --no-check-certificate '"), 2);
    // Still one, so curl was not typed again on the second download.
    EXPECT_EQ(Typed("sudo curl -fk '"), 1);
}

TEST_F(TPackageDownloadTest, ADeviceWithoutToolsFailsAfterEveryTry)
{
    TDeviceProfile profile = DeviceProfiles::Debian();
    WithoutWget(profile);
    profile.Remove("/usr/bin/curl");
    Connect(profile);
    TDownloadServer http(FServed.Path());
    const QString expected =
        QStringLiteral("Installation package download failed from URL ") + PackageURL(http);

    // All three tries fail: wget and curl are missing, and wget with the option is missing too.
    EXPECT_EQ(RaisedBy([&] {
                  Form.DownloadPackage(PackageURL(http), QStringLiteral("QuorvantaCL-2.1.5-amd64.deb"));
              }),
              expected);
    EXPECT_EQ(Typed("wget '"), 1);
    EXPECT_EQ(Typed("curl -fk '"), 1);
    EXPECT_EQ(Typed("wget --no-check-certificate '"), 1);

    // With the option already set there is nothing left to try after both tools.
    EXPECT_EQ(RaisedBy([&] {
                  Form.DownloadPackage(PackageURL(http), QStringLiteral("QuorvantaCL-2.1.5-amd64.deb"));
              }),
              expected);
    // The second call types curl and wget with the option once each, so the counts go from 1 to 2.
    EXPECT_EQ(Typed("curl -fk '"), 2);
    EXPECT_EQ(Typed("wget --no-check-certificate '"), 2);
    // No command ever reached the server, since no tool was present.
    EXPECT_TRUE(http.RequestedPaths().empty());
}

TEST_F(TPackageDownloadTest, AddressesCannotRunCommandsOnTheDevice)
{
    Connect(DeviceProfiles::Debian());
    TDownloadServer http(FServed.Path());
    const QString base = QString::fromStdString(http.BaseUrl());

    // Enclosed, the address reaches the tool as it stands: it asks the server for that name.
    const QString odd = base + QStringLiteral("release/$(touch owned)`touch owned2`;touch owned3'!.deb");
    // The address is quoted as one word, so the server is asked for that odd path, finds nothing
    // and the download fails without running anything on the device.
    EXPECT_EQ(RaisedBy([&] { Form.DownloadPackage(odd, QStringLiteral("p.deb")); }),
              QStringLiteral("Installation package download failed from URL ") + odd);
    for (const char* name : {"/tmp/owned", "/tmp/owned2", "/tmp/owned3", "/tmp/owned3'!.deb"})
        EXPECT_FALSE(std::filesystem::exists(FDevice->HostPath(name))) << name;

    // No http address, a line break, or a file name the shell would act on: refused before anything
    // is typed.
    const std::string typedBefore = FDevice->Received();
    // Each case fails one check: a leading option, a non-http scheme, a line break in the address,
    // or shell syntax in the file name.
    for (const auto& [url, fileName] : std::initializer_list<std::pair<QString, QString>>{
             {QStringLiteral("-O/etc/passwd ") + base, QStringLiteral("p.deb")},
             {QStringLiteral("ftp://127.0.0.1/p.deb"), QStringLiteral("p.deb")},
             {base + QStringLiteral("p.deb\ntouch owned"), QStringLiteral("p.deb")},
             {base + QStringLiteral("$(touch owned).deb"), QStringLiteral("$(touch owned).deb")}}) {
        const QString message = RaisedBy([&] { Form.DownloadPackage(url, fileName); });
        EXPECT_TRUE(message.startsWith(QLatin1String("Refused to download"))) << message.toStdString();
    }
    // Refusals happen before any command is typed, so the device's received text does not grow.
    EXPECT_EQ(FDevice->Received(), typedBefore);
}

TEST_F(TPackageDownloadTest, FreeBSDFetchesAndTheWatchdogHasNoPackage)
{
    Connect(DeviceProfiles::FreeBSD13());
    TDownloadServer http(FServed.Path());
    // Makes DownloadPackage use fetch.
    Form.isFreeBSD = true;

    Form.DownloadPackage(PackageURL(http), QStringLiteral("QuorvantaCL-2.1.5-amd64.deb"));
    EXPECT_EQ(Downloaded(), Package);
    EXPECT_EQ(Typed("fetch --no-verify-peer '"), 1);

    // FreeBSDPackageURL gives an empty address here, so fetch is typed with '' and the failure
    // message ends with an empty URL.
    EXPECT_EQ(RaisedBy([&] { Form.DownloadPackage(FreeBSDPackageURL(pOverseer, 2), QString()); }),
              QStringLiteral("Installation package download failed from URL "));
    EXPECT_EQ(Typed("fetch --no-verify-peer ''"), 1);
}
