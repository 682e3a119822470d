#include "installer/install/PackageDownload.h"
#include "installer/LinuxInstallerMain.h"

#include "foundation/core/BasicsPaths.h"
#include "foundation/core/Exception.h"
#include "foundation/core/KZAnsiStringUtils.h"
#include "foundation/core/KZAnsiStrings.h"
#include "foundation/settings/KZUtils.h"
#include "installer/detect/SystemDetection.h"
#include "installer/install/InstallCommands.h"
#include "installer/shell/ShellProtocol.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <algorithm>

namespace {

// The lines of a version-information file that the installer reads, and how many it must have.
constexpr int PackageURLLine = 2;
constexpr int LatestVersionLine = 4;
constexpr int VersionInfoLines = 6;

// Log lines longer than this are cut before they are raised again.
constexpr qsizetype MaxLoggedMessage = 200;

// Characters of a package's file name. The name is also listed without quotes to learn whether the
// download arrived, so it may hold nothing the device's shell would act on.
bool IsPlainFileNameChar(QChar ch)
{
    const char16_t c = ch.unicode();
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
           c == u'_' || c == u'+' || c == u'-' || c == u'%' || c == u'~';
}

// The message of a long exception, cut to something a log line and the error box can hold.
QString CutMessage(const QString& message)
{
    const qsizetype cr = message.indexOf(QLatin1Char('\r'));
    if (cr >= 9)
        return message.left(cr);
    return message.left(99);
}

} // namespace

QString DownloadBase()
{
    QString base = GetEnv(QStringLiteral("QUORVANTA_DOWNLOAD_URL")).trimmed();
    if (base.isEmpty())
        base = QString::fromLatin1(DefaultDownloadBase);
    if (!base.endsWith(QLatin1Char('/')))
        base.append(QLatin1Char('/'));
    return base;
}

QString VersionInfoFile(TPackageKind kind, int cpu)
{
    switch (kind) {
    case TPackageKind::TarGz:
        return WebTarGzVersionFiles[cpu];
    case TPackageKind::Debian:
        return DebVersionFiles[cpu];
    case TPackageKind::RPM:
        return RpmVersionFiles[cpu];
    case TPackageKind::Qpkg:
        return QpkgVersionFiles[cpu];
    case TPackageKind::Spk:
        return SpkVersionFiles[cpu];
    case TPackageKind::DSM7Spk:
        return DSM7SpkVersionFiles[cpu];
    }
    throw ERangeError(QStringLiteral("Range check error"));
}

QString ReleasePackageURL(TQuorvantaProducts product, TPackageKind kind, int cpu)
{
    QString path;
    if (product == pOverseer) {
        switch (kind) {
        case TPackageKind::TarGz:
            path = QStringLiteral("release/QuorvantaOverseer-") + GenericArchNames[cpu] +
                   QStringLiteral(".tar.gz");
            break;
        case TPackageKind::Debian:
            path = QStringLiteral("release/QuorvantaOverseer-") + DebArchNames[cpu] + QStringLiteral(".deb");
            break;
        case TPackageKind::RPM:
            path = QStringLiteral("release/QuorvantaOverseer-") + RpmArchNames[cpu] + QStringLiteral(".rpm");
            break;
        case TPackageKind::Spk:
            path = QStringLiteral("release/QuorvantaOverseer-") + SpkArchNames[cpu] + QStringLiteral(".spk");
            break;
        case TPackageKind::Qpkg:
        case TPackageKind::DSM7Spk:
            return QString();
        }
    } else if (product == pRemoteService) {
        const QString prefix =
            QStringLiteral("release/QuorvantaRS-") + RemServVersions[cpu] + QLatin1Char('-');
        switch (kind) {
        case TPackageKind::TarGz:
            path = prefix + GenericArchNames[cpu] + QStringLiteral(".tar.gz");
            break;
        case TPackageKind::Debian:
            path = prefix + DebArchNames[cpu] + QStringLiteral(".deb");
            break;
        case TPackageKind::RPM:
            path = prefix + RpmArchNames[cpu] + QStringLiteral(".rpm");
            break;
        case TPackageKind::Qpkg:
            path = QStringLiteral("release/QuorvantaRS_") + RemServVersions[cpu] + QLatin1Char('_') +
                   QnapArchNames[cpu] + QStringLiteral(".qpkg");
            break;
        case TPackageKind::Spk:
            path = prefix + GenericArchNames[cpu] + QStringLiteral(".spk");
            break;
        case TPackageKind::DSM7Spk:
            path = prefix + GenericArchNames[cpu] + QStringLiteral("-DSM7.spk");
            break;
        }
    } else {
        return QString();
    }
    return DownloadBase() + path;
}

QString FreeBSDPackageURL(TQuorvantaProducts product, int freeBSDIndex)
{
    const auto& row = FreeBSDPackageURLs.at(static_cast<std::size_t>(product));
    if (freeBSDIndex < 0 || freeBSDIndex >= static_cast<int>(row.size()))
        throw ERangeError(QStringLiteral("Range check error"));
    const QLatin1String path = row[static_cast<std::size_t>(freeBSDIndex)];
    return path.isEmpty() ? QString() : DownloadBase() + path;
}

QString PackageFileName(const QString& url)
{
    QString path = url;
    const qsizetype end = path.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    if (end >= 0)
        path.truncate(end);
    return ExtractUnixFileName(path);
}

bool IsValidVersionText(const QString& version)
{
    if (version.isEmpty())
        return false;
    for (const QChar ch : version) {
        const char16_t c = ch.unicode();
        const bool letterOrDigit =
            (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        if (!letterOrDigit && c != u'.' && c != u'_' && c != u'+' && c != u'-')
            return false;
    }
    return true;
}

bool IsSafeDownloadURL(const QString& url)
{
    // The scheme first: an address that begins with "-" would be read as an option by wget or curl.
    if (!url.startsWith(QLatin1String("http://")) && !url.startsWith(QLatin1String("https://")))
        return false;
    return !HasControlChars(url.toUtf8());
}

bool IsPlainFileName(const QString& fileName)
{
    return !fileName.startsWith(QLatin1Char('-')) &&
           std::all_of(fileName.begin(), fileName.end(), IsPlainFileNameChar);
}

// ---------------------------------------------------------------------------------------------

QString TForm1::RequestedVersion()
{
    const QString& version = Choices.Version;
    if (version.isEmpty() || version.compare(QLatin1String("latest"), Qt::CaseInsensitive) == 0)
        return QString();
    if (version.size() > MaxVersionLength)
        throw Exception(QStringLiteral("The version \"") + version +
                        QStringLiteral("\" cannot be installed: a version has at most %1 characters")
                            .arg(MaxVersionLength));
    if (!IsValidVersionText(version))
        throw Exception(
            QStringLiteral("The version \"") + version +
            QStringLiteral("\" cannot be installed: a version may only contain letters, digits and "
                           "the characters . _ + -"));
    return version;
}

QString TForm1::ReplaceVersion(const QString& s, const QString& latest)
{
    const QString version = RequestedVersion();
    if (version.isEmpty())
        return s;
    return ReplacedFirst(s, latest, version);
}

void TForm1::DownloadVersionInfo(const QString& fileName, QString& packageFileName, QString& url)
{
    url.clear();
    packageFileName.clear();
    // A version that may not reach the device is refused before anything is fetched.
    RequestedVersion();
    const QString address = DownloadBase() + fileName;
    Log(QStringLiteral("Downloading version info file: ") + address);
    try {
        std::int32_t status = 0;
        QByteArray body;
        try {
            // The window goes on working while the server takes its time, and Cancel ends the wait.
            const THttpWaitScope wait([this] {
                QCoreApplication::processEvents();
                return Canceling;
            });
            body = WinInetGet(address, status);
        } catch (const Exception& e) {
            if (CancelNoted())
                throw;
            Log(QStringLiteral("Could not download ") + address);
            Log(e.Message());
            throw;
        }
        TAnsiStringList lines;
        lines.SetTextStr(body);
        if (status / 100 != 2 || lines.GetCount() < VersionInfoLines) {
            const QString message = QStringLiteral("Could not download ") + address +
                                    QStringLiteral(", HTTP ERROR ") + QString::number(status);
            Log(message);
            throw Exception(message);
        }
        const QString latest = QString::fromUtf8(lines.Get(LatestVersionLine));
        url = ReplaceVersion(QString::fromUtf8(lines.Get(PackageURLLine)), latest);
        packageFileName = ExtractUnixFileName(url);
        LastQuorvantaVersion = latest;
    } catch (const Exception& e) {
        if (Canceling)
            throw;
        Log(e.ClassName() + QStringLiteral(": could not download ") + address);
        if (e.Message().size() <= MaxLoggedMessage) {
            Log(e.Message());
            throw;
        }
        const QString cut = CutMessage(e.Message());
        Log(cut);
        throw Exception(cut);
    }
}

QString TForm1::Enclosed(const QString& text) const
{
    // A line break would end the command line in the middle of the word.
    if (HasControlChars(text.toUtf8()))
        throw Exception(QStringLiteral("Refused to send a text with control characters to the device: ") +
                        text);
    return QString::fromUtf8(ShellQuote(text.toUtf8(), UsesCShell()));
}

bool TForm1::DownloadedFileExists(const QString& fileName)
{
    // A listing of an empty name lists the folder, which would pass for the file.
    return !fileName.isEmpty() && FileExistsViaSSH(fileName);
}

void TForm1::DownloadPackage(const QString& url, const QString& fileName)
{
    // The address comes from a file on the server or from the setting: it may only become a word of
    // a command, never an option or a command of its own.
    if (!url.isEmpty() && !IsSafeDownloadURL(url))
        throw Exception(
            QStringLiteral("Refused to download from an address that is not a plain http or https "
                           "URL: ") +
            url);
    if (!IsPlainFileName(fileName))
        throw Exception(
            QStringLiteral("Refused to download into a file name with characters other than letters, "
                           "digits and . _ + - % ~: ") +
            fileName);
    const auto failed = [&url] {
        return Exception(QStringLiteral("Installation package download failed from URL ") + url);
    };
    // wget and fetch name the file after the address, query and all; a name without it is asked for.
    const QString output = ExtractUnixFileName(url) == fileName
                               ? QString()
                               : (isFreeBSD ? QStringLiteral("-o ") : QStringLiteral("-O ")) +
                                     Enclosed(fileName) + QLatin1Char(' ');

    if (isFreeBSD) {
        SendCmd(*this, txtSudo + QStringLiteral("fetch --no-verify-peer ") + output + Enclosed(url));
        if (!DownloadedFileExists(fileName))
            throw failed();
        return;
    }
    const QString curl =
        txtSudo + QStringLiteral("curl -fk ") + Enclosed(url) + QStringLiteral(" -o ") + Enclosed(fileName);
    const auto wget = [&] { return txtSudo + QStringLiteral("wget ") + wgetparam + output + Enclosed(url); };
    // The longest of the commands must fit on one line of the device's shell.
    if (CommandLine(
            (txtSudo + QStringLiteral("wget --no-check-certificate ") + output + Enclosed(url)).toUtf8())
                .size() > MaxTypedLine ||
        CommandLine(curl.toUtf8()).size() > MaxTypedLine)
        throw Exception(
            QStringLiteral("The package address is too long to be typed into the device's shell: ") + url);
    SendCmd(*this, UseCurl ? curl : wget());
    if (DownloadedFileExists(fileName))
        return;
    SendCmd(*this, UseCurl ? wget() : curl);
    if (DownloadedFileExists(fileName))
        return;
    if (!wgetparam.isEmpty())
        throw failed();
    // The device may not know the server's authority; the option stays for the rest of the run.
    wgetparam = QStringLiteral("--no-check-certificate ");
    SendCmd(*this, wget());
    if (!DownloadedFileExists(fileName))
        throw failed();
}
