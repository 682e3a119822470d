// The listing service's settings file, written from the Options page after the service was
// installed on a Synology device: found from the service's own status, written between a stop
// and a start.

#include "installer/install/RemoteServiceConfig.h"

#include "installer/LinuxInstallerMain.h"
#include "installer/detect/SystemDetection.h"
#include "installer/install/InstallCommands.h"
#include "installer/install/PackageDownload.h"

#include "foundation/core/Exception.h"
#include "foundation/core/IEDproc.h"
#include "foundation/core/KZGlobal.h"

namespace {

constexpr char ConfigMarker[] = "Using configuration file /";

QString XmlEscaped(const QString& text)
{
    QString escaped = text.toHtmlEscaped(); // & < > "
    escaped.replace(QLatin1Char('\''), QLatin1String("&apos;"));
    return escaped;
}

QString ValueLine(const char* name, const char* type, const QString& content)
{
    return QStringLiteral("        <Value Name=\"") + QLatin1String(name) + QStringLiteral("\" Type=\"") +
           QLatin1String(type) + QStringLiteral("\">") + content + QStringLiteral("</Value>");
}

// The settings file's path in the service's status: from the "/" that ends the marker up to the
// "." that ends its line.
QString ConfigPath(const QString& status)
{
    const qsizetype marker = status.indexOf(QLatin1String(ConfigMarker));
    if (marker < 0)
        return {};
    const qsizetype from = marker + qsizetype(qstrlen(ConfigMarker)) - 1;
    for (qsizetype dot = status.indexOf(QLatin1Char('.'), from); dot >= 0;
         dot = status.indexOf(QLatin1Char('.'), dot + 1)) {
        // A status whose last line names the file was trimmed of its line break.
        if (status.mid(dot + 1, 2) == QLatin1String("\r\n") || dot + 1 == status.size())
            return status.mid(from, dot - from);
    }
    return {};
}

} // namespace

QString CommaText(const QStringList& lines)
{
    if (lines.size() == 1 && lines.front().isEmpty())
        return QStringLiteral("\"\"");
    QStringList items;
    for (const QString& line : lines) {
        const bool quote = std::any_of(line.begin(), line.end(), [](QChar ch) {
            return ch.unicode() <= u' ' || ch == QLatin1Char(',') || ch == QLatin1Char('"');
        });
        if (quote) {
            QString inner = line;
            inner.replace(QLatin1Char('"'), QLatin1String("\"\""));
            items << QLatin1Char('"') + inner + QLatin1Char('"');
        } else {
            items << line;
        }
    }
    return items.join(QLatin1Char(','));
}

bool IsWholeNumber(const QString& text)
{
    const QString trimmed = text.trimmed();
    return !trimmed.isEmpty() &&
           std::all_of(trimmed.begin(), trimmed.end(), [](QChar ch) { return ch >= u'0' && ch <= u'9'; });
}

QByteArray RemoteServiceSettingsXml(const QStringList& folders, const std::optional<QString>& minutes)
{
    const QString paths = CommaText(folders);
    QByteArray pathBytes;
    StringToUTF8Safe(paths, pathBytes);
    QStringList lines{
        QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>"),
        QStringLiteral("<XMLReg>"),
        QStringLiteral("  <Key Name=\"HKEY_LOCAL_MACHINE\">"),
        QStringLiteral("    <Key Name=\"Software\">"),
        QStringLiteral("      <Key Name=\"Quorvanta\">"),
        ValueLine("RemoteServiceFlag", "2", QStringLiteral("327680")),
        ValueLine("WatchFoldersForChecksummingBinHex", "2", QString::fromLatin1(Base64EncodeA(pathBytes))),
        ValueLine("WatchFoldersForChecksumming", "2", XmlEscaped(paths)),
        ValueLine("RemoteServiceCPUUsage", "1", QStringLiteral("20")),
        ValueLine("MaxParallelListings", "1", QStringLiteral("3")),
        ValueLine("RemSrvScanningThreads", "1", QStringLiteral("5")),
        ValueLine("MaxParallelMD5s", "1", QStringLiteral("3")),
        ValueLine("ThreadPriority", "1", QStringLiteral("3")),
        ValueLine("RemServLogLevel", "1", QStringLiteral("0")),
    };
    if (minutes)
        lines << ValueLine("DeleteListingFilesOlderThanMinutes", "1", XmlEscaped(*minutes));
    lines << QStringLiteral("      </Key>") << QStringLiteral("    </Key>") << QStringLiteral("  </Key>")
          << QStringLiteral("</XMLReg>");
    QByteArray bytes;
    StringToUTF8Safe(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"), bytes);
    return bytes;
}

void TForm1::ConfigureRemoteService()
{
    const QString program = installPath + QStringLiteral("/QuorvantaRS");
    if (!FileExistsViaSSH(program)) {
        Log(QStringLiteral("Unable to run ") + program + QStringLiteral(", cannot configure it."));
        return;
    }
    // An empty field writes an empty value; minutes the service cannot read are left out, and only
    // they: the folders are written all the same.
    std::optional<QString> minutes = Choices.DeleteOldFilesMinutes.trimmed();
    if (!minutes->isEmpty() && !IsWholeNumber(*minutes)) {
        Log(QStringLiteral("The age of old listing files must be a whole number of minutes, not \"") +
            Choices.DeleteOldFilesMinutes +
            QStringLiteral("\"; the Zoviva Dazeduv's settings are written without it."));
        minutes.reset();
    }

    const QString statusCmd = Enclosed(program) + QStringLiteral(" status");
    QString status = SendCmd(*this, statusCmd).trimmed();
    if (!status.contains(QLatin1String(ConfigMarker))) {
        EnsureBinaryRunning(0, Choices.InstallType == itSynologyDSM7,
                            QStringLiteral("sudo synopkg start QuorvantaRS"));
        status = SendCmd(*this, statusCmd).trimmed();
    }
    const QString path = ConfigPath(status);
    if (path.isEmpty()) {
        Log(QStringLiteral("Unable to determine RemServ config file path, cannot configure it."));
        return;
    }

    const QString startCmd = txtSudo + QStringLiteral("synopkg start QuorvantaRS");
    SendCmd(*this, txtSudo + QStringLiteral("synopkg stop QuorvantaRS"));
    QByteArray reply;
    try {
        SaveTextFile(RemoteServiceSettingsXml(Choices.RemServPaths, minutes), path,
                     path + QStringLiteral(".orig"), QStringLiteral("/tmp/remsrvxml.temp"), QString(),
                     QString(), false, reply);
    } catch (const Exception&) {
        // The service stopped above runs again even when its settings could not be written.
        try {
            EvenAfterCancel(*this, [&] { SendCmd(*this, startCmd); });
        } catch (const Exception& e) {
            Log(QStringLiteral("Could not start the Zoviva Dazeduv again: ") + e.Message());
        }
        throw;
    }
    EvenAfterCancel(*this, [&] { SendCmd(*this, startCmd); });
}
