/*
 * Checks the simulated device's package tools end to end. Packages are built on the host with
 * WritePackage and reach the device either by wget from a local TDownloadServer or by copying into
 * its /tmp. They are then installed through a shell opened with TSshTestClient, and the programs
 * they install are started, queried and stopped. Every device is built from AllTools, so each
 * package kind has its installer. Results are read from the shell's answers and also straight from
 * the device's files through HostPath.
 */
#include "tests/support/devicesim/PackageTools.h"
#include "tests/support/devicesim/TDeviceProfiles.h"
#include "tests/support/devicesim/TDeviceRoot.h"
#include "tests/support/devicesim/TDownloadServer.h"
#include "tests/support/devicesim/TSshTestClient.h"
#include "tests/support/devicesim/TTempFolder.h"
#include "tests/support/devicesim/TTestDevice.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace PackageTools;
namespace fs = std::filesystem;

namespace {

// Reads a file of the device's tree from the host as raw bytes, so the trailing newline a program
// writes stays in the result the tests compare against.
std::string ReadHostFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class TPackageToolsTest : public testing::Test
{
protected:
    // Every test here needs a real shell behind the device; when RealShellUnavailableReason gives
    // a non-empty text, the test is skipped with that text instead of failing.
    void SetUp() override
    {
        if (const std::string reason = RealShellUnavailableReason(); !reason.empty())
            GTEST_SKIP() << reason;
    }

    // A Debian device that has every package tool, with a root shell.
    static TDeviceProfile AllTools()
    {
        // Starts from the Debian profile and adds the tool of each listed kind through AddFor;
        // TarGz gets no AddFor, since its case installs with tar. The trust file starts at level 0
        // so the spk test can first see a refused install, and the .qpkg folder is where qpkg
        // installs land.
        TDeviceProfile profile = DeviceProfiles::Debian();
        for (TPackageKind kind :
             {TPackageKind::Deb, TPackageKind::Rpm, TPackageKind::Spk, TPackageKind::Qpkg, TPackageKind::Txz})
            AddFor(profile, kind);
        profile.File("/etc/synoinfo.conf", "pkg_source_trust_level=\"0\"\n");
        profile.File("/etc.defaults/VERSION", "majorversion=\"6\"\n");
        profile.Folder("/share/CACHEDEV1_DATA/.qpkg");
        return profile;
    }
};

} // namespace

TEST_F(TPackageToolsTest, PackagesDownloadedByTheDeviceInstallAndTheirProgramsStartAndStop)
{
    TTempFolder served;
    TDownloadServer http(served.Path());
    struct TCase
    {
        TPackage Package;
        std::string File, Install, Program;
    };
    // Each case is a package, the file name it is served under, the install command that name is
    // appended to, and the program path the install must create. The Txz case gives its own
    // install folder as the fourth package field; the TarGz program ends up under /opt/q because
    // the install step adds -C /opt/q.
    const std::vector<TCase> cases = {
        {{"QuorvantaCL", "9.35", TPackageKind::Deb, {}, {}},
         "QuorvantaCL_9.35_amd64.deb",
         "dpkg --force-all -i ",
         "/usr/lib/Quorvanta/QuorvantaCL"},
        {{"QuorvantaRS", "11.9.1", TPackageKind::Rpm, {}, {}},
         "QuorvantaRS-11.9.1-amd64.rpm",
         "rpm --force --nodeps --ignorearch -i ",
         "/usr/lib/QuorvantaRS/QuorvantaRS"},
        {{"QuorvantaOverseer", "1.70", TPackageKind::Txz, "/usr/local/lib/QuorvantaOverseer", {}},
         "QuorvantaOverseer.txz",
         "pkg add -f ",
         "/usr/local/lib/QuorvantaOverseer/QuorvantaOverseer"},
        {{"QuorvantaCL", "9.36", TPackageKind::TarGz, {}, {}},
         "QuorvantaCL-x86_64.tar.gz",
         "tar -xf ",
         "/opt/q/QuorvantaCL"},
    };
    // All packages are written under release/ before the device starts, so each wget below finds
    // its file at BaseUrl() followed by release/ and the name.
    for (const TCase& c : cases)
        WritePackage(served.Path() / "release" / c.File, c.Package);

    TTestDevice device(AllTools());
    TSshTestClient client;
    ASSERT_TRUE(client.OpenShell(device.Port(), device.User(), device.Password())) << client.Error();
    ASSERT_TRUE(client.ReadUntil("$ "));
    // /opt/q has to exist before tar -C can extract into it, and cd /tmp makes wget save into
    // /tmp, where the following check looks.
    client.Run("mkdir -p /opt/q; cd /tmp");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        const std::string binary = c.Package.Binary;
        client.Run("wget " + http.BaseUrl() + "release/" + c.File);
        ASSERT_TRUE(fs::exists(device.HostPath("/tmp/" + c.File)));
        // For the deb case this runs "dpkg --force-all -i QuorvantaCL_9.35_amd64.deb"; only TarGz
        // gets " -C /opt/q" appended.
        client.Run(c.Install + c.File + (c.Package.Kind == TPackageKind::TarGz ? " -C /opt/q" : ""));
        ASSERT_TRUE(fs::exists(device.HostPath(c.Program)));
        // Only the CL binary is asked for -v; its version must start a line, so the deb case looks
        // for "\r\nv9.35 " and the tar.gz case for "\r\nv9.36 ".
        if (binary == "QuorvantaCL") {
            EXPECT_TRUE(Contains(client.Run(c.Program + " -v"), "\r\nv" + c.Package.Version + " "));
        }
        // Status is asked before start, after start and after killall. It must read not running,
        // then running in either of two wordings, then not running again, so the answer follows
        // the process.
        const std::string stopped = client.Run(c.Program + " status");
        EXPECT_TRUE(Contains(stopped, "not running")) << stopped;
        client.Run(c.Program + " start");
        const std::string running = client.Run(c.Program + " status");
        EXPECT_TRUE(Contains(running, "is running") || Contains(running, "running and access")) << running;
        EXPECT_FALSE(Contains(running, "not running"));
        client.Run("killall " + binary);
        EXPECT_TRUE(Contains(client.Run(c.Program + " status"), "not running"));
    }
    // Programs installed with a path of their own are also on the search path.
    EXPECT_TRUE(Contains(client.Run("QuorvantaCL -v"), "v9.35"));
    // Stop before any start reports not running; after start the same stop reports it stopped.
    EXPECT_TRUE(Contains(client.Run("QuorvantaOverseer stop"), "is not running"));
    client.Run("QuorvantaOverseer start");
    EXPECT_TRUE(Contains(client.Run("QuorvantaOverseer stop"), "Overseer stopped."));
    // Installing a file that isn't there yields exactly this one line, ended by the terminal's
    // CRLF.
    EXPECT_EQ(client.Run("pkg add -f missing.txz"), "pkg: missing.txz: package not available\r\n");
}

TEST_F(TPackageToolsTest, SynologyPackagesNeedTrustAndRunAsThePrivilegeFileSays)
{
    TTempFolder served;
    // QuorvantaCL is packed as a DSM 7 spk named Quorvanta.spk, which is why later commands refer
    // to it as the Quorvanta package.
    WritePackage(served.Path() / "Quorvanta.spk", {"QuorvantaCL", "9.35", TPackageKind::SpkDsm7, {}, {}});
    WritePackage(served.Path() / "QuorvantaRS.spk", {"QuorvantaRS", "11.9.1", TPackageKind::Spk, {}, {}});
    fs::copy_file(served.Path() / "Quorvanta.spk", served.Path() / "copy.spk");

    TTestDevice device(AllTools());
    // The packages reach the device by copying into its /tmp through the host path, not by
    // download.
    fs::copy(served.Path(), device.HostPath("/tmp"),
             fs::copy_options::overwrite_existing | fs::copy_options::recursive);
    TSshTestClient client;
    ASSERT_TRUE(client.OpenShell(device.Port(), device.User(), device.Password())) << client.Error();
    ASSERT_TRUE(client.ReadUntil("$ "));
    client.Run("cd /tmp");

    // AllTools set trust level 0, so this install is refused and leaves no /var/packages folder;
    // the sed then raises the level to 2, and the same install answers with JSON naming the
    // package.
    EXPECT_TRUE(Contains(client.Run("synopkg install QuorvantaRS.spk"), "not trusted (trust level 0)"));
    EXPECT_FALSE(fs::exists(device.HostPath("/var/packages/QuorvantaRS")));
    client.Run("sed -i 's/level=\"0\"/level=\"2\"/' /etc/synoinfo.conf");
    EXPECT_TRUE(Contains(client.Run("synopkg install QuorvantaRS.spk"), "\"package\":\"QuorvantaRS\""));
    const std::string status = client.Run("/var/packages/QuorvantaRS/target/usr/bin/QuorvantaRS status");
    EXPECT_TRUE(Contains(status, "Service v11.9.1\r\n")) << status;
    EXPECT_TRUE(Contains(status, "Scheduler is running")) << status;
    EXPECT_TRUE(fs::exists(device.HostPath("/var/lib/QuorvantaRS/QuorvantaRS.xml")));

    // A DSM 7 package runs as its own user until its privilege file says root.
    client.Run("synopkg install Quorvanta.spk");
    // The program records the user it runs as in /tmp/.QuorvantaCL.user; with no override in the
    // privilege file, that is the package's own user.
    EXPECT_EQ(ReadHostFile(device.HostPath("/tmp/.QuorvantaCL.user")), "Quorvanta\n");
    client.Run("synopkg stop Quorvanta");
    // The privilege file is rewritten between stop and start, so the next start runs the program
    // as root.
    client.Run("echo '{\"defaults\":{\"run-as\":\"root\"}}' >/var/packages/Quorvanta/conf/privilege");
    client.Run("synopkg start Quorvanta");
    EXPECT_EQ(ReadHostFile(device.HostPath("/tmp/.QuorvantaCL.user")), "root\n");
    // The sudo password is given once here, because the sudo -u chain below goes through Run,
    // which answers no password prompt.
    client.Write("sudo true\n");
    ASSERT_TRUE(client.ReadUntil("password for admin: "));
    client.Write(device.Password() + "\n");
    // Restarting by hand as the package user with an extra argument sets the user file back to the
    // package user and makes the args file record HOME=/x.
    client.Run("cd /var/packages/Quorvanta/target/usr/bin && sudo -u Quorvanta ./QuorvantaCL stop && "
               "sudo -u Quorvanta ./QuorvantaCL start HOME=/x");
    EXPECT_EQ(ReadHostFile(device.HostPath("/tmp/.QuorvantaCL.user")), "Quorvanta\n");
    EXPECT_EQ(ReadHostFile(device.HostPath("/tmp/.QuorvantaCL.args")), "HOME=/x\n");
}

TEST_F(TPackageToolsTest, QnapPackagesCheckTheBuildAndStartWhatTheyInstall)
{
    TTempFolder served;
    // The same package is built for two architectures: the arm-x41 build must be refused as
    // incompatible and the x86_64 build must install.
    WritePackage(served.Path() / "arm.qpkg", {"QuorvantaCL", "9.35", TPackageKind::Qpkg, {}, "arm-x41"});
    WritePackage(served.Path() / "x64.qpkg", {"QuorvantaCL", "9.35", TPackageKind::Qpkg, {}, "x86_64"});

    TTestDevice device(AllTools());
    fs::copy(served.Path(), device.HostPath("/tmp"),
             fs::copy_options::overwrite_existing | fs::copy_options::recursive);
    TSshTestClient client;
    ASSERT_TRUE(client.OpenShell(device.Port(), device.User(), device.Password())) << client.Error();
    ASSERT_TRUE(client.ReadUntil("$ "));
    EXPECT_TRUE(Contains(client.Run("sh /tmp/arm.qpkg"), "incompatible"));
    EXPECT_TRUE(Contains(client.Run("sh /tmp/x64.qpkg"), "Installation finished"));
    // The install lands in the .qpkg folder AllTools created. The overseer binary is placed beside
    // the client, and the client already reports running without any start command.
    const std::string folder = "/share/CACHEDEV1_DATA/.qpkg/QuorvantaCL/";
    EXPECT_TRUE(fs::exists(device.HostPath(folder + "QuorvantaOverseer")));
    EXPECT_EQ(client.Run(folder + "QuorvantaCL status"), "Quorvanta is running\r\n");
}
