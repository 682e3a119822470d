#pragma once

#include "tests/support/devicesim/TDeviceProfile.h"

#include <string>

// Ready-made devices and the tools they are built from. A new device is usually one of these plus a
// few File/Script/Without lines; a new kind of device is a function like those below.
namespace DeviceProfiles {

// A Linux device: uname from the table, df, wget, the bash-like "command not found", busybox's other
// tools.
TDeviceProfile Linux(const std::string& name, const TUnameAnswers& uname);

// A Debian 12 computer on x86_64 whose user has sudo, with dpkg.
TDeviceProfile Debian();
// A NAS on 32-bit ARM (the ReadyNAS kind) without sudo: the user becomes root with su.
TDeviceProfile ReadyNas();
// A FreeBSD 13 computer: its banner, sh with "$ ", fetch, no sudo, no wget.
TDeviceProfile FreeBSD13();

// The "uname" answers of one processor each, on a Linux kernel (FreeBSD profiles bring their own).
extern const TUnameAnswers UnameI686;      // Intel/AMD 32 bit
extern const TUnameAnswers UnameX86_64;    // Intel/AMD 64 bit
extern const TUnameAnswers UnameArmv7;     // ARM 32 bit
extern const TUnameAnswers UnameAarch64;   // ARM 64 bit
extern const TUnameAnswers UnamePpc;       // PowerPC 32 bit
extern const TUnameAnswers UnamePpc64;     // PowerPC 64 bit big-endian, ELF ABI v1
extern const TUnameAnswers UnamePpc64V2;   // PowerPC 64 bit big-endian, ELF ABI v2 (a 5.0 kernel)
extern const TUnameAnswers UnamePpc64Void; // PowerPC 64 bit big-endian on Void (void.conf tells ABI v2)
extern const TUnameAnswers UnamePpc64le;   // PowerPC 64 bit little-endian
extern const TUnameAnswers UnameMips;      // a processor the installer has no packages for

// Devices of every kind the installer tells apart. Each answers the probes as such a device does:
// its marker files and folders, its package tool, its "uname".
TDeviceProfile Rpm();          // a Fedora computer on 64-bit ARM: rpm, sudo, no dpkg
TDeviceProfile TarGz();        // a Linux computer with the product unpacked from a tar.gz and linked on
                               // the search path (/opt/Quorvanta, linked from /usr/local/bin)
TDeviceProfile Asustor();      // ASUSTOR NAS: the apps' init folder under /volume1/.@plugins
TDeviceProfile Qnap();         // QNAP NAS: /sbin/qpkg and the .qpkg folder on CACHEDEV1_DATA
TDeviceProfile Seagate();      // Seagate NAS: /lacie/var and initng
TDeviceProfile SynologyDsm6(); // Synology DSM 6.2: /etc/synoinfo.conf, majorversion "6", synopkg
// Synology DSM 7.2; the product's package runs as its own user unless runsAsRoot.
TDeviceProfile SynologyDsm7(bool runsAsRoot = false);
TDeviceProfile Thecus();    // Thecus NAS: /etc/cfg/thecusid.db
TDeviceProfile WdNas();     // WD NAS: /usr/local/bin/wdlog
TDeviceProfile Zyxel();     // Zyxel NAS: /etc/zyxel, no sudo
TDeviceProfile FreeBSD11(); // FreeBSD 11 with a C shell's "set prompt"
TDeviceProfile FreeBSD12(); // FreeBSD 12 likewise
TDeviceProfile Manjaro();   // Manjaro Linux without dpkg; "pacman -S dpkg" installs it
// A Linux device that no probe recognises.
TDeviceProfile UnknownLinux();

// The three programs, installed in a folder of the device, answering as the real ones: the product's
// " -v" and the status, start and stop commands of each. A program runs until it is stopped when
// running is set; its state lives in /tmp.
void AddQuorvanta(TDeviceProfile& profile, const std::string& folder, const std::string& version,
                  bool running = true);
void AddOverseer(TDeviceProfile& profile, const std::string& folder, const std::string& version,
                 bool running = true);
void AddRemoteService(TDeviceProfile& profile, const std::string& folder, const std::string& version,
                      bool running = true);

// Tools that profiles add.
// What sudo lets the account do: everything, or nothing. sudo asks "[sudo] password for <user>: " (once,
// when it runs commands); one that runs none refuses after the password, in Debian 12's words:
// "<user> is not in the sudoers file."
enum class TSudoRights
{
    All,
    None,
};
void AddSudo(TDeviceProfile& profile, TSudoRights rights = TSudoRights::All);
// su asks "Password: ", then gives a root shell with "# "; a wrong password is refused after the
// real delay and with the real words: busybox waits 3 s ("su: incorrect password"), PAM 2 s
// ("su: Authentication failure"), FreeBSD 2 s ("su: Sorry").
enum class TSuKind
{
    Busybox,
    Pam,
    FreeBSD,
};
void AddSu(TDeviceProfile& profile, TSuKind kind);
void AddWget(TDeviceProfile& profile);  // busybox wget, quiet about certificates
void AddCurl(TDeviceProfile& profile);  // curl over busybox wget
void AddFetch(TDeviceProfile& profile); // FreeBSD's fetch over busybox wget

// Greetings for scripted devices.
extern const char* const QnapConsoleMenu;
extern const char* const FreeBSD13Banner;
extern const char* const KaliBanner;

} // namespace DeviceProfiles
