/*
 * Splits local paths and remote URLs into folder, name and extension, joins path parts, cleans
 * texts into usable file names, and keeps each thread's error and I/O state. Local paths accept
 * both "/" and "\" as separators, while a text that IsRemoteURL recognises goes to the URL
 * routines, which look only at "/" before any "?" query. Returned positions are 1-based, with 0
 * for none. Thread-local values tie call pairs together: PosCached feeds LastPosCached, and
 * SetIOResult feeds IOResult and NoteIOResult, which in turn feeds ThreadIONote.
 */
#include "foundation/core/BasicsPaths.h"

#include "foundation/core/BasicsThreadSafeStrings.h"
#include "foundation/core/KZGlobal.h"
#include "foundation/core/KZPromises.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

namespace {

// Each thread has its own copy of these three values, so the cached position, the pending I/O
// result and the note text need no lock and never mix between threads.
thread_local std::int32_t LastCachedPos = 0;
thread_local std::int32_t PendingIOResult = 0;
thread_local QByteArray IONote;

bool IsLocalSeparator(QChar c)
{
    return c == QLatin1Char('\\') || c == QLatin1Char('/');
}

qsizetype LastLocalSeparator(const QString& s)
{
    for (qsizetype i = s.size() - 1; i >= 0; --i) {
        if (IsLocalSeparator(s[i]))
            return i;
    }
    return -1;
}

QString BeforeQuery(const QString& s)
{
    const qsizetype query = s.indexOf(QLatin1Char('?'));
    return query < 0 ? s : s.left(query);
}

// The text from the last "." on, unless a separator comes after it.
QString ExtensionOf(const QString& s, qsizetype lastSeparator)
{
    const qsizetype dot = s.lastIndexOf(QLatin1Char('.'));
    // lastSeparator is -1 when there is no separator, so any dot then counts; for "a.b/c" the dot
    // at 1 lies before the separator at 3 and the result is empty, while "dir/f.txt" gives ".txt".
    return dot > lastSeparator ? s.mid(dot) : QString();
}

} // namespace

QString ExtractUnixFileName(const QString& s)
{
    return s.mid(s.lastIndexOf(QLatin1Char('/')) + 1);
}

QByteArray ExtractUnixFileNameA(const QByteArray& s)
{
    return s.mid(s.lastIndexOf('/') + 1);
}

QString ExtractUnixFilePath(const QString& s)
{
    return s.left(s.lastIndexOf(QLatin1Char('/')) + 1);
}

QString ExcludeTrailingSlash(const QString& s)
{
    return s.endsWith(QLatin1Char('/')) ? s.chopped(1) : s;
}

QString JoinWithSeparator(const QString& a, const QString& b, QChar sep)
{
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    const bool aEnds = a.endsWith(sep);
    const bool bStarts = b.startsWith(sep);
    // For sep "/": "dir/" and "/f" drop one slash to give "dir/f"; "dir/" with "f", or "dir" with
    // "/f", are simply concatenated; "dir" and "f" become "dir/f". An empty side returns the other
    // side unchanged, with no separator added.
    if (aEnds && bStarts)
        return a.left(a.size() - 1) + b;
    if (aEnds || bStarts)
        return a + b;
    return a + sep + b;
}

QString JoinWithSeparator(const TThreadSafeUnicodeString& a, const QString& b, QChar sep)
{
    return JoinWithSeparator(a.GetString(), b, sep);
}

QString JoinWithSeparator(const QString& a, const QByteArray& b, QChar sep)
{
    QString text;
    DecodeUTF8OrAnsi(b, text);
    return JoinWithSeparator(a, text, sep);
}

bool IsRemoteURL(const QString& s)
{
    if (s.isEmpty() || s.startsWith(QLatin1Char('/')))
        return false;
    const QString folded = s.left(5).toUpper() + s.mid(5);
    for (const char* scheme : {"FTP://", "SFTP://", "SMB://", "HTTP://", "GDOCS://", "RSYNC://", "HTTPS://",
                               "S3://", "GL://", "AZ://", "EXT://"}) {
        if (folded.startsWith(QLatin1String(scheme)))
            return true;
    }
    return false;
}

QString ExtractFolder(const QString& s)
{
    if (IsRemoteURL(s))
        return URLFolder(s);
    const qsizetype separator = LastLocalSeparator(s);
    if (separator >= 0)
        return s.left(separator + 1);
    // Only reached when there is no separator, e.g. "C:file" gives "C:\"; any text whose second
    // character is ":" counts as a drive here, whatever its first character.
    if (s.size() >= 2 && s[1] == QLatin1Char(':'))
        return s.left(2) + QLatin1Char('\\');
    return {};
}

QString ExtractFileNameEx(const QString& s)
{
    if (IsRemoteURL(s))
        return URLFileName(s);
    return s.mid(LastLocalSeparator(s) + 1);
}

QString ExtractFileExtEx(const QString& s)
{
    if (IsRemoteURL(s))
        return URLFileExt(s);
    return ExtensionOf(s, LastLocalSeparator(s));
}

QString URLFolder(const QString& s)
{
    const QString path = BeforeQuery(s);
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString URLFileName(const QString& s)
{
    const qsizetype query = s.indexOf(QLatin1Char('?'));
    if (query >= 0)
        return URLFileName(s.left(query)) + s.mid(query);
    return s.mid(s.lastIndexOf(QLatin1Char('/')) + 1);
}

QString URLFileExt(const QString& s)
{
    const QString path = BeforeQuery(s);
    return ExtensionOf(path, path.lastIndexOf(QLatin1Char('/')));
}

QString ExcludeTrailingBackslash(const QString& s)
{
    return !s.isEmpty() && IsLocalSeparator(s.back()) ? s.chopped(1) : s;
}

void SlashesToBackslashes(QString& s)
{
    s.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

QString LongPathForm(const QString& name)
{
    if (name.size() < 3)
        return name;
    QString result;
    // The size check above makes name[1] and name[2] valid. "C:/x" becomes "\\?\C:\x";
    // "\\srv/share" loses its two leading backslashes and becomes "\\?\UNC\srv\share"; a name
    // already starting "\\?" fails the name[2] test and is returned as is.
    if (name[1] == QLatin1Char(':'))
        result = QStringLiteral("\\\\?\\") + name;
    else if (name.startsWith(QLatin1String("\\\\")) && name[2] != QLatin1Char('?'))
        result = QStringLiteral("\\\\?\\UNC\\") + name.mid(2, 10000);
    else
        return name;
    result.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return result;
}

std::int32_t LastCharPos(QChar ch, const QString& s)
{
    return static_cast<std::int32_t>(s.lastIndexOf(ch) + 1);
}

std::int32_t LastDelimiterPos(const QString& delimiters, const QString& s)
{
    for (qsizetype i = s.size() - 1; i >= 0; --i) {
        // Returns the 1-based position of the match, so index 4 gives 5; a U+0000 in s is never
        // matched, even when delimiters contains one.
        if (s[i].unicode() != 0 && delimiters.contains(s[i]))
            return static_cast<std::int32_t>(i + 1);
    }
    return 0;
}

std::int32_t PosCached(const QString& subStr, const QString& s)
{
    // indexOf gives -1 when subStr is absent, which becomes 0; the result is also stored for
    // LastPosCached on the same thread.
    LastCachedPos = subStr.isEmpty() ? 1 : static_cast<std::int32_t>(s.indexOf(subStr) + 1);
    return LastCachedPos;
}

std::int32_t LastPosCached()
{
    return LastCachedPos;
}

QString RemoveInvalidNameChars(const QString& s, bool keepDrive)
{
    QString result = s;
    // A drive colon is kept only at index 1 after an ASCII letter: "C:a:b" becomes "C:a.b",
    // because every colon is turned into a dot first and the one at index 1 is then put back.
    const bool drive = keepDrive && result.size() >= 2 && result.at(1) == QLatin1Char(':') &&
                       result.at(0).unicode() < 128 && result.at(0).isLetter();
    result.replace(QLatin1Char(':'), QLatin1Char('.'));
    if (drive)
        result[1] = QLatin1Char(':');
    for (const char c : {'<', '>', '*', '?', '|'})
        result.remove(QLatin1Char(c));
    if (keepDrive)
        result.replace(QLatin1Char('/'), QLatin1Char('-'));
    result.replace(QLatin1Char('"'), QLatin1Char('\''));
    return result;
}

QString MakeValidFileName(const QString& s, bool keepApostrophes)
{
    // The stages run in order: "a/b:c." becomes "a/b.c." after the first stage, "a-b.c." after the
    // slash step and "a-b.c" once the trailing dots go; backslashes also become "-", and any
    // character below U+0020 becomes a blank.
    QString result = RemoveInvalidNameChars(s, false);
    result.replace(QLatin1Char('\\'), QLatin1Char('-'));
    if (!keepApostrophes)
        result.replace(QLatin1Char('\''), QLatin1Char('!'));
    result.replace(QLatin1Char('/'), QLatin1Char('-'));
    while (result.endsWith(QLatin1Char('.')))
        result.chop(1);
    for (QChar& c : result) {
        if (c.unicode() < 0x20)
            c = QLatin1Char(' ');
    }
    return result;
}

// ---------------------------------------------------------------------------------------------

void ErrorTextEx(const QString& prefix, const QString& suffix, bool always, QString& text, std::int64_t code)
{
    // errno is saved here and put back on every exit, because building the text may itself set it;
    // the caller's last error stays as it was before the call.
    const int savedErrno = errno;
    // Always the code the caller names: a last error left over from some earlier call would
    // describe a failure that has nothing to do with this one.
    if (!always && code == 0) {
        text.clear();
        errno = savedErrno;
        return;
    }
    const char* description =
        (code >= INT_MIN && code <= INT_MAX) ? strerrordesc_np(static_cast<int>(code)) : nullptr;
    if (description == nullptr)
        text = QStringLiteral("Error ") + QString::number(code);
    else
        text = QString::fromUtf8(description);
    if (text.size() > 2 && text.endsWith(QLatin1String("\r\n")))
        text.chop(2);
    if (!prefix.isEmpty() || !suffix.isEmpty())
        text = prefix + text + suffix;
    errno = savedErrno;
}

void ErrorText(bool always, QString& text, std::int64_t code)
{
    ErrorTextEx(QString(), QString(), always, text, code);
}

std::int64_t GetLastErrorCode()
{
    return errno;
}

void SetLastErrorCode(std::int64_t code)
{
    errno = static_cast<int>(code);
}

void SetIOResult(std::int32_t code)
{
    PendingIOResult = code;
}

std::int32_t IOResult()
{
    // Reading clears the value, so each pending result is returned once; a second call without a
    // new SetIOResult gives 0.
    const std::int32_t result = PendingIOResult;
    PendingIOResult = 0;
    return result;
}

void NoteIOResult()
{
    const std::int32_t result = IOResult();
    if (result == 0)
        return;
    // Each non-zero result is appended together with the thread's last checkpoint, e.g. code 5
    // adds "IOres:5@<checkpoint> "; the note only grows, and ThreadIONote returns all of it.
    IONote += "IOres:" + QByteArray::number(result) + '@' + SlotLastCP().toUtf8() + ' ';
}

QByteArray ThreadIONote()
{
    return IONote;
}

// ---------------------------------------------------------------------------------------------

QString TrimWhitespace(const QString& s)
{
    const auto leading = [](QChar c) {
        const char16_t u = c.unicode();
        return u == u' ' || u == 0 || u == u'\r' || u == u'\n' || u == u'\t';
    };
    const auto trailing = [](QChar c) { return c.unicode() == u' ' || c.unicode() == 0; };
    qsizetype first = 0;
    while (first < s.size() && leading(s[first]))
        ++first;
    qsizetype last = s.size();
    // Leading trimming drops more kinds of character than trailing: " \tab \n" gives "ab \n",
    // since CR, LF and tab stop the trailing scan. The last > first test keeps the two scans from
    // crossing on a text made only of these characters.
    while (last > first && trailing(s[last - 1]))
        --last;
    return s.mid(first, last - first);
}

QString TrimSpaces(const QString& s)
{
    return TrimWhitespace(s);
}

QString TrimSettingValue(const QString& s)
{
    return TrimWhitespace(s);
}

std::int32_t TruncateAtNulA(QByteArray& s)
{
    const qsizetype nul = s.indexOf('\0');
    if (nul >= 0)
        s.truncate(nul);
    return static_cast<std::int32_t>(s.size());
}

double KZNow()
{
    return NowLocal();
}

std::int32_t Min(std::int32_t a, std::int32_t b)
{
    return a < b ? a : b;
}

double MaxDouble(double a, double b)
{
    return b > a ? b : a;
}

std::int32_t CompareInt(std::int32_t a, std::int32_t b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}
