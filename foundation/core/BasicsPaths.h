#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

class TThreadSafeUnicodeString;

// Path, URL and error-text routines shared by the whole system. Positions count from 1; 0 means
// "not found". On this platform a local path uses "/" and the routines for local paths accept
// "\" as well, so texts written in Windows form still come apart the same way.

// ---- Unix paths and download addresses

// After the last "/"; all of s without one; empty when s ends with "/".
QString ExtractUnixFileName(const QString& s);
QByteArray ExtractUnixFileNameA(const QByteArray& s);
// Up to and including the last "/"; empty without one.
QString ExtractUnixFilePath(const QString& s);
// Without one trailing "/".
QString ExcludeTrailingSlash(const QString& s);

// A and B joined with exactly one separator between them.
QString JoinWithSeparator(const QString& a, const QString& b, QChar sep);
QString JoinWithSeparator(const TThreadSafeUnicodeString& a, const QString& b, QChar sep);
// B's bytes are read as UTF-8, else as Windows-1252.
QString JoinWithSeparator(const QString& a, const QByteArray& b, QChar sep);

// ---- Local paths, URLs and file names

// Starts with one of the schemes the product reaches remotely (ftp, sftp, smb, http, https,
// gdocs, rsync, s3, gl, az, ext), in any letter case.
bool IsRemoteURL(const QString& s);
// Local: up to and including the last separator; a bare drive "C:" gives "C:\"; else empty.
QString ExtractFolder(const QString& s);
QString ExtractFileNameEx(const QString& s);
// From the last "." on when no separator follows it; else empty.
QString ExtractFileExtEx(const QString& s);
// Up to and including the last "/" before any query.
QString URLFolder(const QString& s);
// After the last "/" before any query, with the query kept.
QString URLFileName(const QString& s);
QString URLFileExt(const QString& s);
// Without one trailing separator.
QString ExcludeTrailingBackslash(const QString& s);
void SlashesToBackslashes(QString& s);
// The long-path form of a file name. A drive name ("C:...") gets "\\?\" in front and a share
// name ("\\server\...") becomes "\\?\UNC\server\..." (at most 10,000 characters of it), both
// with "/" turned into "\". Every other name - already prefixed, rooted, relative, or a POSIX
// path, whose "/" is the separator here - is returned unchanged, as are names shorter than
// three characters.
QString LongPathForm(const QString& name);
std::int32_t LastCharPos(QChar ch, const QString& s);
// The last character of s (other than U+0000) that occurs in delimiters.
std::int32_t LastDelimiterPos(const QString& delimiters, const QString& s);
// Pos(subStr, s), 1 for an empty subStr; kept as the thread's last position.
std::int32_t PosCached(const QString& subStr, const QString& s);
std::int32_t LastPosCached();

// The first cleaning stage of MakeValidFileName: ":" becomes "." (with keepDrive a drive colon
// stays), "<>*?|" go, with keepDrive "/" becomes "-", double quotes become apostrophes.
QString RemoveInvalidNameChars(const QString& s, bool keepDrive);
// A text usable as a file name: no path separators, no reserved characters, no trailing dots,
// no control characters; apostrophes become "!" unless kept.
QString MakeValidFileName(const QString& s, bool keepApostrophes);

// ---- Error texts and the thread's error state

// The system's text for code, between prefix and suffix; "Error " and the number when the
// system has none. Code 0 gives an empty text unless `always`. Never changes the thread's last
// error.
void ErrorTextEx(const QString& prefix, const QString& suffix, bool always, QString& text, std::int64_t code);
void ErrorText(bool always, QString& text, std::int64_t code);
// The calling thread's last system error (errno).
std::int64_t GetLastErrorCode();
void SetLastErrorCode(std::int64_t code);
// The thread's pending I/O result: IOResult reads and clears it.
void SetIOResult(std::int32_t code);
std::int32_t IOResult();
// Takes the pending I/O result and, when it was not 0, notes "IOres:<code>@<last checkpoint> ".
void NoteIOResult();
QByteArray ThreadIONote();

// ---- Text hooks and small routines

// Texts bound for dialogs, read back from them, and bound for logs; all pass unchanged here.
inline QString ToDisplayText(const QString& s)
{
    return s;
}
inline QString FromDisplayText(const QString& s)
{
    return s;
}
inline QString ToLogText(const QString& s)
{
    return s;
}
// Without leading blanks, U+0000, CR, LF and tabs, and without trailing blanks and U+0000.
QString TrimWhitespace(const QString& s);
QString TrimSpaces(const QString& s);
QString TrimSettingValue(const QString& s);
// Cuts s before its first zero byte; the new length.
std::int32_t TruncateAtNulA(QByteArray& s);
// Local time, days since 1899-12-30.
double KZNow();
std::int32_t Min(std::int32_t a, std::int32_t b);
// A when the two are equal.
double MaxDouble(double a, double b);
std::int32_t CompareInt(std::int32_t a, std::int32_t b);
