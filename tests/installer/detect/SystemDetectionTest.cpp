/*
 * Checks, on fixed texts with no shell, the helpers detection uses to read a device's answers.
 * From uname they derive processor, FreeBSD release, system name and Manjaro; from files,
 * Synology's major version, link targets and the daemon path. Another maps the product's folder to
 * each program's folder, and the rest pull versions from status replies. Most tests loop over a
 * table of cases and print the input with each failure. The processor helper takes a callback
 * standing for a further question to the device, and the test counts its calls.
 */
#include "installer/detect/SystemDetection.h"

#include <gtest/gtest.h>

#include <QString>

namespace {

// One uname line, what the Void Linux callback answers, and the processor expected.
struct TUnameCase
{
    const char* Uname;
    bool VoidLinux;
    int CPU;
};

} // namespace

TEST(SystemDetectionTest, ProcessorFromTheWholeUnameText)
{
    const TUnameCase cases[] = {
        {"Linux debian 6.1.0-18-amd64 #1 SMP x86_64 GNU/Linux", false, cpuIntel64},
        {"FreeBSD freebsd 13.2-RELEASE FreeBSD 13.2-RELEASE GENERIC amd64", false, cpuIntel64},
        {"Linux rpi 6.1.0-rpi7-rpi-v8 #1 SMP PREEMPT Debian 1:6.1.63-1 arm64 GNU/Linux", false, cpuARM64},
        {"Linux fedora 6.7.9-200.fc39.aarch64 #1 SMP aarch64 GNU/Linux", false, cpuARM64},
        {"Linux debian32 6.1.0-18-686-pae #1 SMP i686 GNU/Linux", false, cpuIntel32},
        {"Linux nas 4.4.218.armada.1 #1 SMP armv7l GNU/Linux", false, cpuARM32},
        // The host name counts too: "farm" on an unknown processor reads as ARM.
        {"Linux farm 4.14.221 #0 SMP mips GNU/Linux", false, cpuARM32},
        {"Linux power9 6.1.0-18-powerpc64le #1 SMP ppc64le GNU/Linux", false, cpuPowerPC64LE},
        {"Linux debian 6.1.0-18-powerpc64le #1 SMP ppc64el GNU/Linux", false, cpuPowerPC64LE},
        {"Linux g5 4.19.0-6-powerpc64 #1 SMP Debian 4.19.67-2 ppc64 GNU/Linux", false, cpuPowerPC64V1},
        {"Linux power 5.0.21-ppc64 #1 SMP ppc64 GNU/Linux", false, cpuPowerPC64V2},
        {"Linux void 6.6.21_1 #1 SMP ppc64 GNU/Linux", true, cpuPowerPC64V2},
        {"Linux g4 4.19.0-6-powerpc #1 Debian ppc GNU/Linux", false, cpuPowerPC32},
        {"Linux router 4.14.221 #0 SMP mips GNU/Linux", false, cpuNone},
    };
    for (const TUnameCase& c : cases) {
        int asked = 0;
        // The callback counts its calls. A call is expected only where the result is
        // cpuPowerPC64V1 or the callback answers true: the g5 line asks, gets false and stays V1,
        // the void line asks, gets true and gives V2, and the power line gives V2 without asking.
        const int cpu = CPUTypeFromUname(QString::fromLatin1(c.Uname), [&] {
            ++asked;
            return c.VoidLinux;
        });
        EXPECT_EQ(cpu, c.CPU) << c.Uname;
        // The device is asked about Void Linux only for a 64-bit PowerPC that needs it.
        EXPECT_EQ(asked, (c.CPU == cpuPowerPC64V1 || c.VoidLinux) ? 1 : 0) << c.Uname;
    }
}

TEST(SystemDetectionTest, FreeBSDVersionNameAndManjaroFromUname)
{
    // Releases 11 to 13 each have a type; 14.0 has none and gives itNone.
    EXPECT_EQ(FreeBSDTypeFromUname(QStringLiteral("FreeBSD f 11.4-RELEASE FreeBSD 11.4-RELEASE amd64")),
              itFreeBSD11);
    EXPECT_EQ(FreeBSDTypeFromUname(QStringLiteral("FreeBSD f 12.4-RELEASE FreeBSD 12.4-RELEASE amd64")),
              itFreeBSD12);
    EXPECT_EQ(FreeBSDTypeFromUname(QStringLiteral("FreeBSD f 13.2-RELEASE FreeBSD 13.2-RELEASE amd64")),
              itFreeBSD13);
    EXPECT_EQ(FreeBSDTypeFromUname(QStringLiteral("FreeBSD f 14.0-RELEASE FreeBSD 14.0-RELEASE amd64")),
              itNone);

    EXPECT_EQ(SystemNameFromUname(QStringLiteral("Linux debian 6.1.0-18-amd64 x86_64")),
              QStringLiteral("debian"));
    EXPECT_EQ(SystemNameFromUname(QStringLiteral("FreeBSD freebsd 13.2-RELEASE")), QStringLiteral("FreeBSD"));
    // The host name comes back only when the first word is exactly Linux; "Linuxish" is returned
    // as it stands.
    EXPECT_EQ(SystemNameFromUname(QStringLiteral("Linuxish box")), QStringLiteral("Linuxish"));

    EXPECT_TRUE(UnameNamesManjaro(QStringLiteral("Linux m 6.6.19-1-MANJARO x86_64")));
    // A host name of archlinux counts as well as a MANJARO kernel.
    EXPECT_TRUE(UnameNamesManjaro(QStringLiteral("Linux archlinux 6.7.9-arch1-1 x86_64")));
    // aarch64 holds "arch" but still gives false.
    EXPECT_FALSE(UnameNamesManjaro(QStringLiteral("Linux fedora 6.7.9-200.fc39.aarch64 aarch64 GNU/Linux")));
}

TEST(SystemDetectionTest, SynologyMajorVersionComparesAsText)
{
    EXPECT_FALSE(IsDSM7OrLater(QStringLiteral("majorversion=\"6\"\nminorversion=\"2\"\n")));
    EXPECT_TRUE(IsDSM7OrLater(QStringLiteral("majorversion=\"7\"\nminorversion=\"2\"\n")));
    EXPECT_TRUE(IsDSM7OrLater(QStringLiteral("majorversion=\"8\"\n")));
    // Compared as text, "10" sorts before "7" because '1' comes before '7', so it reads as before
    // DSM 7.
    EXPECT_FALSE(IsDSM7OrLater(QStringLiteral("majorversion=\"10\"\n")));
    // With no majorversion line, as when the file is missing, the result is false.
    EXPECT_FALSE(IsDSM7OrLater(QStringLiteral("cat: /etc.defaults/VERSION: No such file or directory")));
}

TEST(SystemDetectionTest, LinkTargetAndDaemonPath)
{
    const QString link = QStringLiteral("/usr/local/bin/QuorvantaCL");
    // The target is taken after "symbolic link to ", with or without the backquote and quote
    // around it.
    EXPECT_EQ(LinkTarget(QStringLiteral(
                             "/usr/local/bin/QuorvantaCL: symbolic link to `/opt/Quorvanta/QuorvantaCL'\r\n"),
                         link),
              QStringLiteral("/opt/Quorvanta/QuorvantaCL"));
    EXPECT_EQ(
        LinkTarget(QStringLiteral("/usr/local/bin/QuorvantaCL: symbolic link to /opt/Q/QuorvantaCL\r\n"),
                   link),
        QStringLiteral("/opt/Q/QuorvantaCL"));
    // A relative target is joined to the link's folder without folding "..": "/usr/local/bin/" +
    // "../lib/Q/QuorvantaCL".
    EXPECT_EQ(
        LinkTarget(QStringLiteral("/usr/local/bin/QuorvantaCL: symbolic link to ../lib/Q/QuorvantaCL\r\n"),
                   link),
        QStringLiteral("/usr/local/bin/../lib/Q/QuorvantaCL"));
    // Output that names no link gives back the link path itself.
    EXPECT_EQ(LinkTarget(QStringLiteral("/usr/local/bin/QuorvantaCL: ELF 64-bit LSB executable\r\n"), link),
              link);

    // The value after "daemon=" on its own line, with the trailing space trimmed; output without
    // such a line gives an empty string.
    EXPECT_EQ(
        DaemonFromConf(QStringLiteral("workdir=/apps\r\ndaemon=/opt/Q/QuorvantaCL \r\ntempdir=/tmp\r\n")),
        QStringLiteral("/opt/Q/QuorvantaCL"));
    EXPECT_EQ(DaemonFromConf(QStringLiteral("cat: can't open '/etc/QuorvantaCL.conf': No such file")),
              QString());
}

TEST(SystemDetectionTest, EachProgramsFolderComesFromTheProductsFolder)
{
    struct
    {
        const char* Product;
        const char* Overseer;
        const char* RemoteService;
    } const cases[] = {
        {"/usr/lib/Quorvanta", "/usr/lib/QuorvantaOverseer", "/usr/lib/QuorvantaRS"},
        {"/share/CACHEDEV1_DATA/.qpkg/QuorvantaCL", "/share/CACHEDEV1_DATA/.qpkg/QuorvantaOverseer",
         "/share/CACHEDEV1_DATA/.qpkg/QuorvantaRS"},
        {"/var/packages/Quorvanta/target/usr/bin", "/var/packages/QuorvantaOverseer/target/usr/bin",
         "/var/packages/QuorvantaRS/target/usr/bin"},
        {"/raiddata/0/Quorvanta", "/raiddata/0/QuorvantaOverseer", "/raiddata/0/QuorvantaRS"},
    };
    for (const auto& c : cases) {
        const QString product = QLatin1String(c.Product);
        EXPECT_EQ(ProgramFolder(product, pQuorvanta), product);
        // Only the folder named after the product changes: /usr/lib/Quorvanta becomes
        // /usr/lib/QuorvantaOverseer, QuorvantaCL under .qpkg becomes QuorvantaOverseer, and under
        // /var/packages the package folder changes while target/usr/bin stays.
        EXPECT_EQ(ProgramFolder(product, pOverseer), QLatin1String(c.Overseer));
        EXPECT_EQ(ProgramFolder(product, pRemoteService), QLatin1String(c.RemoteService));
    }
}

TEST(SystemDetectionTest, VersionsFromTheProgramsAnswers)
{
    const QString answer = QStringLiteral("Quorvanta Command Line Client\r\nv9.33f (Linux)");
    // The line after the program's title is kept; ProductVersion then drops the leading v and the
    // " (Linux)" after the number.
    EXPECT_EQ(VersionAnswerText(answer), QStringLiteral("v9.33f (Linux)"));
    EXPECT_EQ(ProductVersion(VersionAnswerText(answer)), QStringLiteral("9.33f"));
    EXPECT_EQ(ProductVersion(QStringLiteral("9.40")), QStringLiteral("9.40"));
    // Text not starting with v comes back unchanged, whether or not a version follows.
    EXPECT_EQ(ProductVersion(QStringLiteral("(beta) 9.40")), QStringLiteral("(beta) 9.40"));
    EXPECT_EQ(ProductVersion(QStringLiteral("unknown")), QStringLiteral("unknown"));

    EXPECT_EQ(
        RemServVersionFromStatus(QStringLiteral("Zoviva Dazeduv Service v11.9.1\r\nUsing configuration")),
        QStringLiteral("11.9.1"));
    // With no "v" version in the status, the result is "unknown".
    EXPECT_EQ(RemServVersionFromStatus(QStringLiteral("QuorvantaRS: not found")), QStringLiteral("unknown"));

    EXPECT_EQ(OverseerVersionFromStatus(QStringLiteral("Quorvanta Overseer 1.70, running and accessible")),
              QStringLiteral("1.70"));
    // A status without a number still shows the watchdog is there ("installed"); "v2, running"
    // gives "running", and unrelated text gives an empty string.
    EXPECT_EQ(OverseerVersionFromStatus(QStringLiteral("Quorvanta Overseer is not running")),
              QStringLiteral("installed"));
    EXPECT_EQ(OverseerVersionFromStatus(QStringLiteral("Quorvanta Overseer v2, running and accessible")),
              QStringLiteral("running"));
    EXPECT_EQ(OverseerVersionFromStatus(QStringLiteral("something else")), QString());
}
