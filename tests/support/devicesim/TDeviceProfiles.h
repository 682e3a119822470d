#pragma once

#include "TDeviceProfile.h"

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

// Tools that profiles add.
void AddSudo(TDeviceProfile& profile);  // asks "[sudo] password for <user>: " once, then runs the command
void AddSu(TDeviceProfile& profile);    // asks "Password: ", then a root shell with "# "
void AddWget(TDeviceProfile& profile);  // busybox wget, quiet about certificates
void AddCurl(TDeviceProfile& profile);  // curl over busybox wget
void AddFetch(TDeviceProfile& profile); // FreeBSD's fetch over busybox wget

// Greetings for scripted devices.
extern const char* const QnapConsoleMenu;
extern const char* const FreeBSD13Banner;
extern const char* const KaliBanner;

} // namespace DeviceProfiles
