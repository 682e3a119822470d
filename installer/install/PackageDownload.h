#pragma once

#include "installer/Products.h"

#include <QString>

// The maker's download server, used when QUORVANTA_DOWNLOAD_URL is not set.
inline constexpr char DefaultDownloadBase[] = "https://download.quorvanta.com/";

// The download server's address, ending in "/": QUORVANTA_DOWNLOAD_URL (environment or name=value on
// the command line), else the default. Read at every use, so every address follows the setting.
QString DownloadBase();

// The kinds of package the device's package tool takes.
enum class TPackageKind
{
    TarGz,
    Debian,
    RPM,
    Qpkg,
    Spk,     // Synology DSM 5 and 6
    DSM7Spk, // Synology DSM 7
};

// The product's version-information file for a package kind and processor index.
QString VersionInfoFile(TPackageKind kind, int cpu);
// The fixed address of the watchdog's or the listing service's package below "release/" on the
// download server; empty where that program is not installed from such a package. The product's own
// address comes from its version-information file instead.
QString ReleasePackageURL(TQuorvantaProducts product, TPackageKind kind, int cpu);
// The FreeBSD package of a program for FreeBSD 11, 12 or 13 (freeBSDIndex 0 to 2); empty for the
// watchdog, which has none.
QString FreeBSDPackageURL(TQuorvantaProducts product, int freeBSDIndex);

// The file a package is downloaded into: the last part of the address's path, without the query or
// fragment an address may carry ("...tar.gz?dl=1" arrives as "...tar.gz").
QString PackageFileName(const QString& url);
// The longest version that may be asked for: it becomes part of a command line on the device.
inline constexpr qsizetype MaxVersionLength = 64;

// True for a non-empty text made only of ASCII letters, digits and ". _ + -": the only versions that
// may become part of a download address that reaches the device's shell.
bool IsValidVersionText(const QString& version);
// True for an http or https address without control characters: it can become one word of a device
// command, never an option or a second line.
bool IsSafeDownloadURL(const QString& url);
// True for a file name made of letters, digits and ". _ + - % ~" that does not begin with "-" (empty
// included): nothing in it means anything to the device's shell or to a tool.
bool IsPlainFileName(const QString& fileName);
