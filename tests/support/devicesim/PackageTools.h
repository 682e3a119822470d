#pragma once

#include "tests/support/devicesim/TDeviceProfile.h"

#include <filesystem>
#include <string>

// The device's package tools and the product's programs, so that installs on a simulated device happen
// for real: packages served by the download server are fetched by the device, unpacked or installed by
// these tools, and the programs they hold then start, stop and answer for their status by changing the
// device's files (/tmp/.<program>.running, .args, .user, .history, .settings).
//
// Every package is a gzip tar archive of files below the device's root (or, for QNAP, a sh script that
// carries one); the tools only look at what the device side needs. Nothing here comes from a real
// device: answers are plain texts of our own that contain the words the installer looks for.
namespace PackageTools {

// The package families a device installs with its own tools.
enum class TPackageKind
{
    TarGz,   // unpacked with tar into the program folder
    Deb,     // dpkg -i
    Rpm,     // rpm -i
    Spk,     // synopkg install (DSM 5/6)
    SpkDsm7, // synopkg install (DSM 7), the package runs as its own user until told otherwise
    Qpkg,    // sh <package>
    Txz,     // pkg add
};

// ---- device side: one line per profile adds what its kind of device has

// A tar that unpacks gzip archives without -z, as GNU tar does (every device has it).
void AddTar(TDeviceProfile& profile);
// killall over the programs' pid files (the device root has no /proc); nothing on a device without it.
void AddKillall(TDeviceProfile& profile);
// dpkg answering --version and installing with -i (also --force-all -i).
void AddDpkg(TDeviceProfile& profile);
// rpm answering --version and installing with -i and its force options.
void AddRpm(TDeviceProfile& profile);
// synopkg install/start/stop/status; on DSM 5/6 an install needs the trust level 2 in /etc/synoinfo.conf.
void AddSynopkg(TDeviceProfile& profile);
// /sbin/qpkg unless the profile has its own; the packages themselves are sh scripts. acceptedArmBuilds: the
// ARM builds
// ("arm-x41", "arm-x31", ...) an ARM 32 Bit device runs, blank-separated; empty for every build.
void AddQpkg(TDeviceProfile& profile, const std::string& acceptedArmBuilds = {});
// FreeBSD's pkg add.
void AddPkg(TDeviceProfile& profile);
// An rc script of busybox's init that starts programs (the busybox start line); endsWithExec: its last
// line hands over to another program, so start lines must go before it.
void AddBusyboxInit(TDeviceProfile& profile, const std::string& script = "/etc/init.d/rcS",
                    bool endsWithExec = false);
// Everything a device of the kind needs for its packages: tar, killall, plus the kind's own tool.
void AddFor(TDeviceProfile& profile, TPackageKind kind);

// ---- host side: the packages the download server serves

struct TPackage
{
    std::string Binary;  // "QuorvantaCL", "QuorvantaOverseer" or "QuorvantaRS"
    std::string Version; // what the program answers to -v and status
    TPackageKind Kind = TPackageKind::TarGz;
    // The program folder on the device, for the kinds whose packages hold whole paths (deb, rpm, txz).
    std::string Folder = "/usr/lib/Quorvanta";
    // QNAP only: the build the package is for ("x86_64", "arm-x41", ...), checked against the device.
    std::string QnapBuild;
};

// Writes the package file. Needs /bin/busybox on the host (tar, gzip, base64).
void WritePackage(const std::filesystem::path& file, const TPackage& package);

// The program script itself, with the tools line (profiles put programs on a device with it).
std::string ProgramScript(const std::string& binary, const std::string& version);
// The file that says a program runs.
std::string RunningStateFile(const std::string& binary);

} // namespace PackageTools
