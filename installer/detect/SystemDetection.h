#pragma once

#include "installer/Products.h"

#include <QString>
#include <QStringList>
#include <functional>

// Item indexes of cbInstallType: the kinds of system that detection tells apart.
enum TInstallType
{
    itNone = 0,
    itDebian = 1,
    itRPM = 2,
    itTarGz = 3,
    itASUSTOR = 4,
    itReadyNAS = 5,
    itQNAP = 6,
    itSeagate = 7,
    itSynologyDSM6 = 8,
    itSynologyDSM7 = 9,
    itThecus = 10,
    itWD = 11,
    itZyxel = 12,
    itFreeBSD11 = 13,
    itFreeBSD12 = 14,
    itFreeBSD13 = 15,
};

// Item indexes of cbCPUType.
enum TCPUType
{
    cpuNone = 0,
    cpuIntel32 = 1,
    cpuIntel64 = 2,
    cpuARM32 = 3,
    cpuARM64 = 4,
    cpuPowerPC32 = 5,
    cpuPowerPC64V1 = 6,
    cpuPowerPC64V2 = 7,
    cpuPowerPC64LE = 8,
};

// Captions of the install types and processors by index: the items of cbInstallType and cbCPUType.
extern const QStringList InstallTypeNames;
extern const QStringList CPUTypeNames;

// The maker's download page for WD devices, named when the installer refuses one.
inline constexpr char WDDownloadPage[] = "https://support-en.wd.com/app/products/downloads";

// A device's answer as one log line: without the line break that came before the prompt.
QString AnswerForLog(const QString& answer);
// The processor named anywhere in a "uname -a" answer. isVoidLinux is asked only for a 64-bit
// PowerPC that the answer does not mark as ABI v2 itself.
int CPUTypeFromUname(const QString& uname, const std::function<bool()>& isVoidLinux);
// FreeBSD 11, 12 or 13 as named in a "uname -a" answer, else itNone.
int FreeBSDTypeFromUname(const QString& uname);
// The device's name in a "uname -a" answer: the host name after "Linux ", else the first word.
QString SystemNameFromUname(const QString& uname);
// True when the answer names Manjaro or Arch Linux; the processor word "aarch64" is no Arch Linux.
bool UnameNamesManjaro(const QString& uname);
// Synology DSM 7 or later by the VERSION file's majorversion, compared as text as DSM itself does
// not; a missing line counts as DSM 5/6.
bool IsDSM7OrLater(const QString& versionFile);
// The file a "file" answer says the path links to, or the path itself; a relative target is taken
// from the link's folder.
QString LinkTarget(const QString& fileAnswer, const QString& path);
// The program file named by "daemon=/..." in the product's configuration, or empty.
QString DaemonFromConf(const QString& conf);
// The folder of one program, derived from the folder detection found for the product.
QString ProgramFolder(const QString& productFolder, TQuorvantaProducts which);
// The version text the product's " -v" prints, as logged, and as the device table shows it.
QString VersionAnswerText(const QString& answer);
QString ProductVersion(const QString& versionText);
// The versions in the status answers of the listing service and of the watchdog.
QString RemServVersionFromStatus(const QString& status);
QString OverseerVersionFromStatus(const QString& status);
// The text with the first occurrence of from (case-sensitive) replaced by to; an empty from never
// matches.
QString ReplacedFirst(const QString& text, const QString& from, const QString& to);
