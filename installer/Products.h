#pragma once

// The three programs and the tables that name their files and packages: no widgets, so that
// helpers and tests that need only these do not build a window.
#include "foundation/core/Exception.h"

#include <QLatin1String>
#include <QString>
#include <array>
#include <cstddef>

// The three programs the installer installs, starts and checks.
enum TQuorvantaProducts
{
    pQuorvanta = 0,     // the product
    pOverseer = 1,      // its watchdog
    pRemoteService = 2, // the listing service
};

// Per product: its binary on the device, the port suffix of its result link, and the command that
// shows its privilege file on Synology DSM 7.
inline constexpr std::array<QLatin1String, 3> ProductBinaries{
    QLatin1String("QuorvantaCL"), QLatin1String("QuorvantaOverseer"), QLatin1String("QuorvantaRS")};
inline constexpr std::array<QLatin1String, 3> ProductLinkSuffixes{
    QLatin1String(":8999"), QLatin1String(":8900"), QLatin1String(":8949")};
inline constexpr std::array<QLatin1String, 3> DSM7PrivilegeCmds{
    QLatin1String("cat /var/packages/Quorvanta/conf/privilege"), QLatin1String(),
    QLatin1String("cat /var/packages/QuorvantaRS/conf/privilege")};

// A table whose rows are processor indexes counted from 1 (the item indexes of cbCPUType); a
// processor the table has no row for raises ERangeError before anything is downloaded.
template <std::size_t N> class TCPUTable
{
public:
    template <typename... T> constexpr explicit TCPUTable(T... rows) : FRows{rows...} {}

    QString operator[](int cpu) const
    {
        if (cpu < 1 || cpu > static_cast<int>(N))
            throw ERangeError(QStringLiteral("Range check error"));
        return QString::fromLatin1(FRows[static_cast<std::size_t>(cpu - 1)]);
    }
    static constexpr int High() { return static_cast<int>(N); }

private:
    std::array<const char*, N> FRows;
};
template <typename... T> TCPUTable(T...) -> TCPUTable<sizeof...(T)>;

// Version-information files by processor and package type.
inline constexpr TCPUTable WebTarGzVersionFiles{
    "linver_x86-Web.tar.gz.txt",     "linver_x86_64-Web.tar.gz.txt", "linver_arm-Web.tar.gz.txt",
    "linver_aarch64-Web.tar.gz.txt", "linver_ppc-Web.tar.gz.txt",    "linver_ppc64-Web.tar.gz.txt",
    "linver_ppc64v2-Web.tar.gz.txt", "linver_ppc64le-Web.tar.gz.txt"};
inline constexpr TCPUTable DebVersionFiles{
    "linver_i386.deb.txt",    "linver_amd64.deb.txt", "linver_arm.deb.txt",     "linver_aarch64.deb.txt",
    "linver_powerpc.deb.txt", "linver_ppc64.deb.txt", "linver_ppc64v2.deb.txt", "linver_ppc64el.deb.txt"};
inline constexpr TCPUTable RpmVersionFiles{
    "linver_i386.rpm.txt",    "linver_amd64.rpm.txt", "linver_arm.rpm.txt",     "linver_aarch64.rpm.txt",
    "linver_powerpc.rpm.txt", "linver_ppc64.rpm.txt", "linver_ppc64v2.rpm.txt", "linver_ppc64le.rpm.txt"};
inline constexpr TCPUTable QpkgVersionFiles{"linver_x86.qpkg.txt", "linver_x86_64.qpkg.txt",
                                            "linver_arm-x41.qpkg.txt", "linver_arm_64.qpkg.txt"};
inline constexpr TCPUTable SpkVersionFiles{"linver_x86.spk.txt", "linver_x86_64.spk.txt",
                                           "linver_arm.spk.txt", "linver_aarch64.spk.txt",
                                           "linver_ppc.spk.txt"};
inline constexpr TCPUTable DSM7SpkVersionFiles{"linver_x86-DSM7.spk.txt", "linver_x86_64-DSM7.spk.txt",
                                               "linver_arm-DSM7.spk.txt", "linver_aarch64-DSM7.spk.txt"};

// Architecture words in package names, and the listing service's version, by processor.
inline constexpr TCPUTable GenericArchNames{"x86", "x86_64", "arm",     "aarch64",
                                            "ppc", "ppc64",  "ppc64v2", "ppc64le"};
inline constexpr TCPUTable DebArchNames{"i386",    "amd64", "arm",     "aarch64",
                                        "powerpc", "ppc64", "ppc64v2", "ppc64el"};
inline constexpr TCPUTable RpmArchNames{"i386",    "amd64", "arm",     "aarch64",
                                        "powerpc", "ppc64", "ppc64v2", "ppc64le"};
inline constexpr TCPUTable QnapArchNames{"x86", "x86_64", "arm-x41", "arm_64"};
inline constexpr TCPUTable SpkArchNames{"x86", "x86_64", "arm", "aarch64", "ppc"};
inline constexpr TCPUTable RemServVersions{"11.9.1", "11.9.1", "11.9.1", "11.9.1",
                                           "9.34",   "9.34",   "9.34",   "9.34"};

// FreeBSD packages by product and FreeBSD version (11, 12, 13 at indexes 0 to 2), as paths below the
// download base, which is put before them when they are used. The watchdog has no FreeBSD package:
// its empty entries stay empty addresses.
inline constexpr std::array<std::array<QLatin1String, 3>, 3> FreeBSDPackageURLs{{
    {QLatin1String("release/QuorvantaCL-9.33f-FREEBSD11.txz"),
     QLatin1String("release/QuorvantaCL-9.33f-FREEBSD12.txz"),
     QLatin1String("release/QuorvantaCL-9.33f-FREEBSD12.txz")},
    {QLatin1String(), QLatin1String(), QLatin1String()},
    {QLatin1String("release/QuorvantaRS-9.03.txz"), QLatin1String("release/QuorvantaRS-9.03-FREEBSD12.txz"),
     QLatin1String("release/QuorvantaRS-9.03-FREEBSD12.txz")},
}};
