/*
 * Checks that each device profile answers the way the kind of device it stands for would. Each
 * TProfileCase pairs a profile factory with probes; the parameterized test builds a device, opens
 * a shell, runs every probe and checks that the answer holds one text and, when one is given,
 * lacks another. Three further tests drive single profiles step by step: program answers with
 * products added, the FreeBSD 12 shell prompt, and a pacman install that asks for a password and a
 * confirmation. Every test skips when RealShellUnavailableReason gives a reason.
 */
#include "tests/support/devicesim/TDeviceProfiles.h"
#include "tests/support/devicesim/TDeviceRoot.h"
#include "tests/support/devicesim/TSshTestClient.h"
#include "tests/support/devicesim/TTestDevice.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

namespace {

// A command and what its answer must, or must not, contain.
struct TProbe
{
    std::string Command;
    // Always checked; an empty text would be found in any answer.
    std::string Contains;
    // Empty means nothing is forbidden, and the check is then skipped.
    std::string Lacks;
};

struct TProfileCase
{
    const char* Name;
    // Called inside the test, so each case builds its own fresh profile.
    std::function<TDeviceProfile()> Make;
    std::vector<TProbe> Probes;
};

// Lets gtest show a case by its name in messages instead of dumping its bytes.
void PrintTo(const TProfileCase& c, std::ostream* os)
{
    *os << c.Name;
}

// Probes pair what must show with what must not: the RPM case must print "RPM version" and not
// "BusyBox", and dpkg must be missing. SynologyDsm7 takes a parameter, so both of its cases wrap
// the call in a no-argument lambda; passing true makes the privilege file name root.
const std::vector<TProfileCase> ProfileCases = {
    {"Debian",
     DeviceProfiles::Debian,
     {{"dpkg --version", "package management program", ""},
      {"rpm --version", "command not found", "RPM version"},
      {"ls /volume1/.@plugins/etc/init.d", "No such", ""},
      {"ls -al /sbin/qpkg", "No such", ""}}},
    {"RPM",
     DeviceProfiles::Rpm,
     {{"uname -a", "aarch64", ""},
      {"rpm --version", "RPM version", "BusyBox"},
      {"dpkg --version", "command not found", "package management program"}}},
    {"tar.gz",
     DeviceProfiles::TarGz,
     {{"which QuorvantaCL", "/QuorvantaCL", ""},
      {"file \"/usr/local/bin/QuorvantaCL\"", "symbolic link to `/opt/Quorvanta/QuorvantaCL'", ""},
      {"/opt/Quorvanta/QuorvantaCL -v", "\r\nv9.33f (Linux)", ""},
      {"dpkg --version", "command not found", ""}}},
    {"ASUSTOR", DeviceProfiles::Asustor, {{"ls /volume1/.@plugins/etc/init.d", "S50nginx@", "No such"}}},
    {"ReadyNAS", DeviceProfiles::ReadyNas, {{"ls -al /usr/sbin/readynasd", "readynasd", "No such"}}},
    {"QNAP",
     DeviceProfiles::Qnap,
     {{"ls -al /sbin/qpkg", "qpkg", "No such"}, {"ls -d /share/CACHEDEV1_DATA/.qpkg", ".qpkg", "No such"}}},
    {"Seagate",
     DeviceProfiles::Seagate,
     {{"ls -d /lacie/var", "/lacie/var", "No such"}, {"ls -d /etc/initng", "initng", "No such"}}},
    {"Synology DSM 6",
     DeviceProfiles::SynologyDsm6,
     {{"ls -al /etc/synoinfo.conf", "synoinfo.conf", "No such"},
      {"cat /etc.defaults/VERSION", "majorversion=\"6\"", ""},
      {"synopkg status Quorvanta", "non_installed", ""}}},
    {"Synology DSM 7",
     [] { return DeviceProfiles::SynologyDsm7(); },
     {{"cat /etc.defaults/VERSION", "majorversion=\"7\"", ""},
      {"cat /var/packages/Quorvanta/conf/privilege", "\"package\"", "\"root\""}}},
    {"Synology DSM 7 as root",
     [] { return DeviceProfiles::SynologyDsm7(true); },
     {{"cat /var/packages/Quorvanta/conf/privilege", "\"root\"", ""}}},
    {"Thecus",
     DeviceProfiles::Thecus,
     {{"ls -al /etc/cfg/thecusid.db", "thecusid.db", "No such"}, {"sudo ls", "not found", ""}}},
    {"WD", DeviceProfiles::WdNas, {{"ls -al /usr/local/bin/wdlog", "wdlog", "No such"}}},
    {"Zyxel", DeviceProfiles::Zyxel, {{"ls -d /etc/zyxel", "zyxel", "No such"}}},
    {"FreeBSD 11", DeviceProfiles::FreeBSD11, {{"uname -a", "FreeBSD 11.4", ""}}},
    {"FreeBSD 12", DeviceProfiles::FreeBSD12, {{"uname -a", "FreeBSD 12.4", ""}}},
    {"FreeBSD 13", DeviceProfiles::FreeBSD13, {{"uname -a", "FreeBSD 13.2", ""}}},
    {"Manjaro",
     DeviceProfiles::Manjaro,
     {{"uname -a", "MANJARO", ""}, {"dpkg --version", "command not found", ""}}},
    {"unknown", DeviceProfiles::UnknownLinux, {{"uname -a", " mips ", ""}}},
};

class TDeviceProfilesTest : public testing::TestWithParam<TProfileCase>
{
protected:
    void SetUp() override
    {
        if (const std::string reason = RealShellUnavailableReason(); !reason.empty())
            GTEST_SKIP() << reason;
    }
};

} // namespace

TEST_P(TDeviceProfilesTest, AnswersTheProbesOfItsKind)
{
    const TProfileCase& c = GetParam();
    TTestDevice device(c.Make());
    TSshTestClient client;
    ASSERT_TRUE(client.OpenShell(device.Port(), device.User(), device.Password())) << client.Error();
    for (const TProbe& probe : c.Probes) {
        const std::string answer = client.Run(probe.Command);
        // The message carries the command and the whole answer, so a failing probe shows what the
        // shell said.
        EXPECT_NE(answer.find(probe.Contains), std::string::npos) << probe.Command << " answered: " << answer;
        if (!probe.Lacks.empty()) {
            EXPECT_EQ(answer.find(probe.Lacks), std::string::npos)
                << probe.Command << " answered: " << answer;
        }
    }
}

// Builds test names from case names by replacing every non-alphanumeric char with '_', e.g.
// "Synology DSM 7 as root" becomes "Synology_DSM_7_as_root". The cast to unsigned char keeps
// isalnum defined for any byte.
INSTANTIATE_TEST_SUITE_P(EveryKind, TDeviceProfilesTest, testing::ValuesIn(ProfileCases),
                         [](const testing::TestParamInfo<TProfileCase>& param) {
                             std::string name;
                             for (char c : std::string(param.param.Name))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

TEST(TDeviceProfilesShellTest, ProductProgramsAnswerVersionStatusAndStop)
{
    if (const std::string reason = RealShellUnavailableReason(); !reason.empty())
        GTEST_SKIP() << reason;
    // Three programs are added to a Debian profile; the remote service is added with false, and
    // the status check below shows it starting with its scheduler not running.
    TDeviceProfile profile = DeviceProfiles::Debian();
    DeviceProfiles::AddQuorvanta(profile, "/usr/lib/Quorvanta", "9.40");
    DeviceProfiles::AddOverseer(profile, "/usr/lib/QuorvantaOverseer", "1.70");
    DeviceProfiles::AddRemoteService(profile, "/usr/lib/QuorvantaRS", "11.9.1", false);
    TTestDevice device(profile);
    TSshTestClient client;
    ASSERT_TRUE(client.OpenShell(device.Port(), device.User(), device.Password())) << client.Error();

    // Answers are compared exactly, with the CRLF line ends of the shell's terminal.
    EXPECT_EQ(client.Run("/usr/lib/Quorvanta/QuorvantaCL -v"),
              "Quorvanta Command Line Client\r\nv9.40 (Linux)\r\n");
    EXPECT_EQ(client.Run("/usr/lib/Quorvanta/QuorvantaCL status"), "Quorvanta is running\r\n");
    // The overseer runs from the start, so stop reports it stopped and status then says not
    // running.
    EXPECT_EQ(client.Run("/usr/lib/QuorvantaOverseer/QuorvantaOverseer stop"), "Overseer stopped.\r\n");
    EXPECT_EQ(client.Run("/usr/lib/QuorvantaOverseer/QuorvantaOverseer status"),
              "Quorvanta Overseer is not running\r\n");
    EXPECT_EQ(
        client.Run("/usr/lib/QuorvantaRS/QuorvantaRS status"),
        "Zoviva Dazeduv Service v11.9.1\r\nUsing configuration file /var/lib/QuorvantaRS/QuorvantaRS.xml.\r\n"
        "Scheduler is not running\r\n");
    // Start turns the scheduler on, so the same status command now reports "Scheduler is running".
    client.Run("/usr/lib/QuorvantaRS/QuorvantaRS start");
    EXPECT_NE(client.Run("/usr/lib/QuorvantaRS/QuorvantaRS status").find("Scheduler is running"),
              std::string::npos);
}

TEST(TDeviceProfilesShellTest, OlderFreeBSDTakesACShellPrompt)
{
    if (const std::string reason = RealShellUnavailableReason(); !reason.empty())
        GTEST_SKIP() << reason;
    TTestDevice device(DeviceProfiles::FreeBSD12());
    TSshTestClient client;
    ASSERT_TRUE(client.OpenShell(device.Port(), device.User(), device.Password())) << client.Error();
    // This profile's shell prompts with "freebsd% " rather than "$ "; ClearOutput drops it so the
    // next ReadUntil can only match output that comes after.
    ASSERT_TRUE(client.ReadUntil("freebsd% ")) << client.Output();
    client.ClearOutput();
    client.Write("set prompt = VkxZxsdwa348:\n");
    // The CRLF in front means the new prompt must start a line, which the echoed set command,
    // holding the same text mid-line, cannot satisfy.
    EXPECT_TRUE(client.ReadUntil("\r\nVkxZxsdwa348:")) << client.Output();
}

TEST(TDeviceProfilesShellTest, PacmanAsksAndThenBringsDpkg)
{
    if (const std::string reason = RealShellUnavailableReason(); !reason.empty())
        GTEST_SKIP() << reason;
    TTestDevice device(DeviceProfiles::Manjaro());
    TSshTestClient client;
    ASSERT_TRUE(client.OpenShell(device.Port(), device.User(), device.Password())) << client.Error();
    ASSERT_TRUE(client.ReadUntil("$ ")) << client.Output();
    client.ClearOutput();
    client.Write("sudo pacman -S dpkg\n");
    // Each step waits for the exact prompt before answering it, first sudo's password prompt and
    // then pacman's confirmation; on failure Output shows how far the dialog got.
    ASSERT_TRUE(client.ReadUntil("[sudo] password for admin: ")) << client.Output();
    client.Write(device.Password() + "\n");
    ASSERT_TRUE(client.ReadUntil(":: Proceed with installation? [Y/n] ")) << client.Output();
    client.Write("Y\n");
    ASSERT_TRUE(client.ReadUntil("installing dpkg")) << client.Output();
    // The Manjaro probes expect dpkg to be missing on a fresh device, so finding it here shows the
    // pacman install added it.
    EXPECT_NE(client.Run("dpkg --version").find("package management program"), std::string::npos);
}
