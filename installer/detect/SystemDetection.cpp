/*
 * Text parsers for the answers of shell probes, plus the caption lists of the install-type and
 * processor combo boxes. Each function takes one device answer (uname, a version file, a "file" or
 * status answer) and gives back a type index, a name, a folder or a version without sending
 * commands; the only shell access is the isVoidLinux callback. The returned enum values index
 * InstallTypeNames and CPUTypeNames, so the order of those lists must follow the enums.
 */
#include "installer/detect/SystemDetection.h"

#include "foundation/core/AnsiStrUtils.h"
#include "foundation/core/BasicsPaths.h"
#include "foundation/core/KZAnsiStringUtils.h"

namespace {

// The text after marker up to the first line feed (the whole rest without one); empty without the
// marker.
QString LineAfter(const QString& text, const QString& marker)
{
    // Example: "Service v1.2\nmore" with marker "Service v" gives "1.2".
    const qsizetype at = text.indexOf(marker);
    if (at < 0)
        return QString();
    const qsizetype start = at + marker.size();
    const qsizetype end = text.indexOf(QLatin1Char('\n'), start);
    return text.mid(start, end < 0 ? -1 : end - start).trimmed();
}

} // namespace

QString AnswerForLog(const QString& answer)
{
    QString text = answer;
    // Any mix of CR and LF is stripped from the end only: "abc\r\n" gives "abc", and leading
    // breaks stay.
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    return text;
}

int CPUTypeFromUname(const QString& uname, const std::function<bool()>& isVoidLinux)
{
    const auto has = [&](const char* word) { return uname.contains(QLatin1String(word)); };
    // The order matters because shorter words sit inside longer ones: "arm64" must be tested
    // before "arm", and "ppc64el" before "ppc64" before "ppc".
    if (has("x86_64") || has("amd64"))
        return cpuIntel64;
    if (has("arm64") || has("aarch64"))
        return cpuARM64;
    if (has("i386") || has("i586") || has("i686"))
        return cpuIntel32;
    if (has("arm"))
        return cpuARM32;
    if (has("ppc64el") || has("ppc64le"))
        return cpuPowerPC64LE;
    if (has("ppc64"))
        return has("5.0") || (isVoidLinux && isVoidLinux()) ? cpuPowerPC64V2 : cpuPowerPC64V1;
    if (has("ppc"))
        return cpuPowerPC32;
    return cpuNone;
}

int FreeBSDTypeFromUname(const QString& uname)
{
    // Only versions 11, 12 and 13 are recognised; any other FreeBSD gives itNone.
    if (uname.contains(QLatin1String("FreeBSD 11")))
        return itFreeBSD11;
    if (uname.contains(QLatin1String("FreeBSD 12")))
        return itFreeBSD12;
    if (uname.contains(QLatin1String("FreeBSD 13")))
        return itFreeBSD13;
    return itNone;
}

QString SystemNameFromUname(const QString& uname)
{
    QString name = uname.trimmed();
    // "Linux nas1 5.10 ..." gives "nas1"; without the prefix the first word is returned, e.g.
    // "FreeBSD" for "FreeBSD host ...".
    if (StartsWith(name, QStringLiteral("Linux ")))
        name.remove(0, 6);
    const qsizetype blank = name.indexOf(QLatin1Char(' '));
    return blank < 0 ? name : name.left(blank);
}

bool UnameNamesManjaro(const QString& uname)
{
    QString upper = uname.toUpper();
    // "AARCH64" is removed first because it contains "ARCH".
    upper.remove(QLatin1String("AARCH64"));
    return upper.contains(QLatin1String("MANJARO")) || upper.contains(QLatin1String("ARCH"));
}

bool IsDSM7OrLater(const QString& versionFile)
{
    const QString major = TextBetween(versionFile, QStringLiteral("majorversion=\""), QStringLiteral("\""));
    // "7" gives true and "6" gives false; a missing line gives an empty major, which sorts below
    // "7" and so gives false.
    return QString::compare(major, QStringLiteral("7"), Qt::CaseSensitive) >= 0;
}

QString LinkTarget(const QString& fileAnswer, const QString& path)
{
    const QString marker = QStringLiteral("link to ");
    const qsizetype at = fileAnswer.indexOf(marker);
    if (at < 0)
        return path;
    // A quoted answer yields the text between ` and '; otherwise the rest after the marker is
    // used. A relative target is prefixed with ExtractUnixFilePath(path), and an empty one falls
    // back to path.
    QString target = fileAnswer.contains(QLatin1Char('`'))
                         ? TextBetween(fileAnswer, QStringLiteral("`"), QStringLiteral("'"))
                         : fileAnswer.mid(at + marker.size()).trimmed();
    if (target.isEmpty())
        return path;
    if (!target.startsWith(QLatin1Char('/')))
        target = ExtractUnixFilePath(path) + target;
    return target;
}

QString DaemonFromConf(const QString& conf)
{
    const qsizetype at = conf.indexOf(QLatin1String("daemon=/"));
    if (at < 0)
        return QString();
    // Adding 7 skips "daemon=", so the result starts at its slash: "daemon=/opt/x/prog\n" gives
    // "/opt/x/prog".
    const qsizetype start = at + 7;
    const qsizetype end = conf.indexOf(QLatin1Char('\n'), start);
    return conf.mid(start, end < 0 ? -1 : end - start).trimmed();
}

QString ProgramFolder(const QString& productFolder, TQuorvantaProducts which)
{
    QString folder = productFolder;
    const auto replace = [&](const char* from, const char* to) {
        folder.replace(QLatin1String(from), QLatin1String(to), Qt::CaseSensitive);
    };
    // Each replace is case-sensitive, hits every occurrence and runs in order, and the last step
    // collapses doubles made by earlier ones. For the watchdog, with P for the base name: "/x/PCL"
    // becomes "/x/POverseer", then "/x/POverseerOverseer" at step three, then "/x/POverseer".
    switch (which) {
    case pQuorvanta:
        break;
    case pOverseer:
        replace("QuorvantaCL", "QuorvantaOverseer");
        replace("QuorvantaRS", "QuorvantaOverseer");
        replace("Quorvanta", "QuorvantaOverseer");
        replace("OverseerOverseer", "Overseer");
        break;
    case pRemoteService:
        replace("QuorvantaCL", "QuorvantaRS");
        replace("QuorvantaOverseer", "QuorvantaRS");
        replace("Quorvanta", "QuorvantaRS");
        replace("QuorvantaRSRS", "QuorvantaRS");
        break;
    }
    return folder;
}

QString VersionAnswerText(const QString& answer)
{
    // The product prints its name on a line of its own before the version.
    const qsizetype at = answer.indexOf(QLatin1String("\nv"));
    // "Name\nv1.2 (x)" gives "v1.2 (x)"; without "\nv" the whole answer is returned.
    return at < 0 ? answer : answer.mid(at + 1);
}

QString ProductVersion(const QString& versionText)
{
    QString version = versionText;
    if (version.startsWith(QLatin1Char('v')))
        version.remove(0, 1);
    // "v1.2 (build)" gives "1.2". The search starts at index 1, so a '(' in the first place is
    // kept.
    const qsizetype bracket = version.indexOf(QLatin1Char('('), 1);
    if (bracket > 0)
        version.truncate(bracket);
    return version.trimmed();
}

QString RemServVersionFromStatus(const QString& status)
{
    // Without the marker the result is "unknown"; with it, the rest of that line is returned.
    if (!status.contains(QLatin1String("Service v")))
        return QStringLiteral("unknown");
    return LineAfter(status, QStringLiteral("Service v"));
}

QString OverseerVersionFromStatus(const QString& status)
{
    // "not running" is checked before parsing and gives "installed".
    if (status.contains(QLatin1String("not running")))
        return QStringLiteral("installed");
    QString version;
    const QString marker = QStringLiteral("Quorvanta Overseer ");
    if (const qsizetype at = status.indexOf(marker); at >= 0) {
        const qsizetype start = at + marker.size();
        const qsizetype comma = status.indexOf(QLatin1Char(','), start);
        version = status.mid(start, comma < 0 ? -1 : comma - start);
    }
    // A version must start with a digit from 1 to 9; otherwise the result is "running" if the
    // answer says "running and access", else empty. Example: "... Overseer 2.1, up" gives "2.1".
    if (version.isEmpty() || version.at(0) < QLatin1Char('1') || version.at(0) > QLatin1Char('9'))
        version =
            status.contains(QLatin1String("running and access")) ? QStringLiteral("running") : QString();
    return version;
}

QString ReplacedFirst(const QString& text, const QString& from, const QString& to)
{
    // Only the first occurrence is replaced, in a copy; text is returned unchanged when from is
    // absent.
    const qsizetype at = from.isEmpty() ? -1 : text.indexOf(from);
    if (at < 0)
        return text;
    QString result = text;
    return result.replace(at, from.size(), to);
}

// The position of each caption equals its TInstallType value, with "Auto Detect" at itNone.
const QStringList InstallTypeNames{QStringLiteral("Auto Detect"),
                                   QStringLiteral("Debian Package"),
                                   QStringLiteral("RPM Package"),
                                   QStringLiteral("Linux tar.gz (Update Only)"),
                                   QStringLiteral("ASUSTOR NAS"),
                                   QStringLiteral("Netgear ReadyNAS"),
                                   QStringLiteral("QNAP"),
                                   QStringLiteral("Seagate NAS"),
                                   QStringLiteral("Synology DSM 5/6"),
                                   QStringLiteral("Synology DSM 7"),
                                   QStringLiteral("Thecus NAS"),
                                   QStringLiteral("WD NAS"),
                                   QStringLiteral("Zyxel NAS"),
                                   QStringLiteral("FreeBSD 11"),
                                   QStringLiteral("FreeBSD 12"),
                                   QStringLiteral("FreeBSD 13")};

const QStringList CPUTypeNames{QStringLiteral("Auto Detect"),
                               QStringLiteral("Intel/AMD 32 Bit"),
                               QStringLiteral("Intel/AMD 64 Bit"),
                               QStringLiteral("ARM 32 Bit"),
                               QStringLiteral("ARM 64 Bit"),
                               QStringLiteral("PowerPC 32 Bit"),
                               QStringLiteral("PowerPC 64 Bit (BE ABI V1)"),
                               QStringLiteral("PowerPC 64 Bit (BE ABI V2)"),
                               QStringLiteral("PowerPC 64 Bit (LE)")};
