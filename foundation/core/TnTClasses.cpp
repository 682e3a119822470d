/*
 * Gives the library's file routines their POSIX form. A file stream opens or creates through
 * open(2) and raises on failure; the other routines report by result and by a per-thread last
 * error. The search helpers wrap FindFirstFile64/FindNextFile64 and skip entries by attribute.
 * FileExistsLongPath builds on FileAgeLongPath and DirectoryExistsLongPath, and the time routines
 * convert file times to TDateTime and DOS form. A static initializer installs four of these
 * routines into the core's hooks when the program loads.
 */
#include "foundation/core/TnTClasses.h"

#include "foundation/core/BasicsPaths.h"
#include "foundation/core/Hex.h"
#include "foundation/core/KZClock.h"
#include "foundation/core/KZPromises.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

// Overwrites result rather than appending to it; the whole conversion is LongPathForm's.
void AddLongPathPrefix(const QString& name, QString& result)
{
    result = LongPathForm(name);
}

// ---------------------------------------------------------------------------------------------

thread_local bool FileExistsWithoutRedirection = false;
std::atomic<bool> LogFindDetails{false};
std::atomic<bool> LogDeletingFile{false};

namespace {

// Set by DirectoryExistsLongPath, RenameFileLongPath and DeleteFileWithRetry, and read through
// ThreadLastError. Each thread sees only its own value.
thread_local std::int64_t LastFileError = 0;

// Names reach the system as given: the long-path form is a Windows form, and a POSIX name whose
// second character is ":" (c:/z, x:y) is an ordinary relative name.
QByteArray Encoded(const QString& name)
{
    return QFile::encodeName(name);
}

[[noreturn]] void RaiseStreamError(bool create, const QString& fileName, int error)
{
    // The message names the absolute path and the system's text for error; create picks
    // EFCreateError over EFOpenError.
    const QString text =
        QStringLiteral("Cannot %1 file \"%2\". %3")
            .arg(create ? QStringLiteral("create") : QStringLiteral("open"),
                 QFileInfo(fileName).absoluteFilePath(), QString::fromLocal8Bit(std::strerror(error)));
    if (create)
        throw EFCreateError(text);
    throw EFOpenError(text);
}

// Restores the thread's redirection switch however the caller leaves.
class TRedirectionScope
{
public:
    // The destructor sets the switch to false, not to its earlier value, and it does so on every
    // exit, exceptions included.
    TRedirectionScope() { FileCallsWithoutRedirection = FileExistsWithoutRedirection; }
    ~TRedirectionScope() { FileCallsWithoutRedirection = false; }
    TRedirectionScope(const TRedirectionScope&) = delete;
    TRedirectionScope& operator=(const TRedirectionScope&) = delete;
};

} // namespace

std::int64_t ThreadLastError()
{
    return LastFileError;
}

void SetThreadLastError(std::int64_t code)
{
    LastFileError = code;
}

// ---------------------------------------------------------------------------------------------

TTnTFileStream::TTnTFileStream(const QString& aFileName, std::uint16_t mode)
    : TTnTFileStream((SlotCP(QStringLiteral("TnTFSCr")), aFileName), mode, 0)
{
    // The comma expression in the initializer logs "TnTFSCr" before the delegated constructor
    // runs. This checkpoint is reached only once the file is open, since a failure raises before
    // it.
    SlotCP(QStringLiteral("TnTFSCrX"));
}

TTnTFileStream::TTnTFileStream(const QString& aFileName, std::uint16_t mode, std::uint32_t rights)
    : FFileName(aFileName), FOpenMode(mode)
{
    const QByteArray name = Encoded(aFileName);
    // Only the high byte decides: fmCreate | fmShareExclusive = 0xFF10 masks to 0xFF00 and
    // creates, while fmOpenReadWrite | fmShareDenyNone = 0x0042 opens.
    if ((mode & 0xFF00) == fmCreate) {
        // Only the permission bits of rights are kept; open(2) still removes the umask bits from
        // either value.
        const mode_t permissions = rights == 0 ? 0666 : static_cast<mode_t>(rights & 07777);
        // O_TRUNC empties an existing file, and O_CLOEXEC keeps the handle out of programs started
        // by exec.
        FHandle = ::open(name.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, permissions);
        if (FHandle < 0)
            RaiseStreamError(true, aFileName, errno);
        return;
    }
    SlotCP(QStringLiteral("TnTFSCr5"));
    // An access value of 3 falls through to read-only.
    const int access = (mode & 3) == fmOpenWrite       ? O_WRONLY
                       : (mode & 3) == fmOpenReadWrite ? O_RDWR
                                                       : O_RDONLY;
    FHandle = ::open(name.constData(), access | O_CLOEXEC);
    if (FHandle < 0)
        RaiseStreamError(false, aFileName, errno);
    // A folder opens for reading here, yet it is no file: nothing can be read from it.
    struct stat info
    {
    };
    // If fstat itself fails, the open handle is kept as it is.
    if (::fstat(FHandle, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(FHandle);
        FHandle = -1;
        RaiseStreamError(false, aFileName, EISDIR);
    }
}

TTnTFileStream::~TTnTFileStream()
{
    if (FHandle >= 0)
        ::close(FHandle);
}

// Loops because read may return fewer bytes than asked. EINTR is retried, and end of file or an
// error ends the loop. Asking for 100 bytes with 60 left returns 60; errors show only as such a
// short count.
std::int32_t TTnTFileStream::Read(void* buffer, std::int32_t count)
{
    std::int32_t done = 0;
    while (done < count) {
        const ssize_t n =
            ::read(FHandle, static_cast<char*>(buffer) + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::int32_t>(n);
    }
    return done;
}

// Same loop as Read; a write of 0 bytes or an error stops it with the short count.
std::int32_t TTnTFileStream::Write(const void* buffer, std::int32_t count)
{
    std::int32_t done = 0;
    while (done < count) {
        const ssize_t n =
            ::write(FHandle, static_cast<const char*>(buffer) + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::int32_t>(n);
    }
    return done;
}

std::int32_t TTnTFileStream::Seek(std::int32_t offset, std::uint16_t origin)
{
    // Any origin other than soFromCurrent and soFromEnd counts from the beginning.
    const int whence = origin == soFromCurrent ? SEEK_CUR : origin == soFromEnd ? SEEK_END : SEEK_SET;
    const off_t position = ::lseek(FHandle, offset, whence);
    // A position past 2147483647 also gives -1, although lseek has already moved there.
    if (position < 0 || position > std::numeric_limits<std::int32_t>::max())
        return -1;
    return static_cast<std::int32_t>(position);
}

void TTnTFileStream::SetSize(std::int32_t newSize)
{
    if (::ftruncate(FHandle, newSize) != 0)
        throw EWriteError(QStringLiteral("Stream write error"));
    // A position beyond the new end is pulled back to that end.
    if (Position() > newSize)
        Seek(newSize, soFromBeginning);
}

// ---------------------------------------------------------------------------------------------

std::int64_t FindFirstLongPath(const QString& path, std::int32_t attr, TSearchRecW& f)
{
    f = TSearchRecW();
    // The attributes among hidden, system and folder that attr does not ask for. For example, attr
    // = faDirectory excludes hidden and system entries, and attr = 0 excludes all three.
    f.ExcludeAttr = ~static_cast<std::uint32_t>(attr) & (faHidden | faSysFile | faDirectory);
    SlotCP(QStringLiteral("FFW1"));
    f.FindHandle = FindFirstFile64(path, f.FindData);
    if (f.FindHandle == INVALID_HANDLE_VALUE)
        return errno;
    SlotCP(QStringLiteral("FFW2"));
    const std::int64_t result = FindNextMatch(f);
    // On failure the search is already closed, so a caller closes it only after a 0 result.
    if (result != 0) {
        SlotCP(QStringLiteral("FFW3"));
        FindCloseLongPath(f);
    }
    SlotCP(QStringLiteral("FFW4"));
    return result;
}

std::int64_t FindNextMatch(TSearchRecW& f)
{
    SlotCP(QStringLiteral("FMF"));
    const bool details = LogFindDetails.load();
    // FindData already holds the first entry. Entries carrying an excluded attribute are stepped
    // over until one passes or the folder runs out.
    while ((f.FindData.Attributes & f.ExcludeAttr) != 0) {
        if (details)
            SlotVerboseLine(QStringLiteral("Skipping file excluded by attr: ") + f.FindData.Name +
                            QStringLiteral(", attr: ") + LongWordToHex(f.FindData.Attributes) +
                            QStringLiteral(", ExcludeAttr: ") + LongWordToHex(f.ExcludeAttr));
        SlotCP(QStringLiteral("FMF1"));
        if (!FindNextFile64(f.FindHandle, f.FindData)) {
            SlotCP(QStringLiteral("FMF2"));
            return errno;
        }
    }
    SlotCP(QStringLiteral("FMF3"));
    // The public fields change only once a matching entry is found.
    f.Size = f.FindData.Size;
    f.Attr = f.FindData.Attributes;
    f.Name = f.FindData.Name;
    if (details)
        SlotVerboseLine(QStringLiteral("Find found: ") + f.Name + QStringLiteral(", attr: ") +
                        LongWordToHex(f.Attr) + QStringLiteral(", size: ") + QString::number(f.Size));
    return 0;
}

void FindCloseLongPath(TSearchRecW& f)
{
    f.Name.clear();
    // Resetting the handle makes a second close do nothing.
    if (f.FindHandle != INVALID_HANDLE_VALUE && f.FindHandle != 0) {
        FindClose64(f.FindHandle);
        f.FindHandle = INVALID_HANDLE_VALUE;
    }
    f.Free();
}

bool FileExistsLongPath(const QString& name)
{
    SlotCP(QStringLiteral("FilEx"));
    const TRedirectionScope scope;
    TDateTime age = 0;
    bool ok = FileAgeLongPath(name, age, true);
    SlotCP(QStringLiteral("FilEx2"));
    if (!ok && errno == EACCES && !name.contains(QLatin1Char('?')) && !name.contains(QLatin1Char('*'))) {
        SlotCP(QStringLiteral("FilEx3"));
        ok = false; // no access-denied fallback on this platform
    }
    if (ok) {
        // DirectoryExistsLongPath overwrites the thread's last error, so both values from the age
        // lookup are saved here and put back.
        const int error = errno;
        const std::int64_t threadError = LastFileError;
        SlotCP(QStringLiteral("FilEx4"));
        if (DirectoryExistsLongPath(name, false))
            ok = false; // a folder is no file
        errno = error;
        LastFileError = threadError;
    }
    SlotCP((ok ? QStringLiteral("Ex:") : QStringLiteral("Nx:")) + ExtractFileNameEx(name));
    return ok;
}

bool IsUNCServerName(const QString& path)
{
    // Examples: "\\srv" and "\\srv\" are true, "\\srv\share" is false, and "\\" fails the length
    // check.
    if (!path.startsWith(QLatin1String("\\\\")) || path.size() < 3)
        return false;
    QString server = path.mid(2);
    if (server.endsWith(QLatin1Char('\\')))
        server.chop(1);
    return !server.isEmpty() && !server.contains(QLatin1Char('\\')) && !server.contains(QLatin1Char('/'));
}

bool ServerHasShares(const QString& /*server*/)
{
    // Sets errno so that DirectoryExistsLongPath records ENOENT as the thread's last error.
    errno = ENOENT;
    return false;
}

bool DirectoryExistsLongPath(const QString& dir, bool allowShares)
{
    if (dir.isEmpty()) {
        LastFileError = EINVAL;
        return false;
    }
    if (IsUNCServerName(dir)) {
        if (!allowShares) {
            LastFileError = EINVAL;
            return false;
        }
        const bool shares = ServerHasShares(dir);
        LastFileError = shares ? 0 : errno;
        return shares;
    }
    struct stat info
    {
    };
    // stat follows links, so a link to a folder counts. Any other existing entry is refused with
    // ENOTDIR.
    if (stat(Encoded(dir).constData(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return true;
        LastFileError = ENOTDIR;
        return false;
    }
    LastFileError = errno;
    // A folder whose own entry cannot be read may still list what it holds.
    TSearchRecW f;
    if (FindFirstLongPath(JoinWithSeparator(dir, QStringLiteral("*"), QLatin1Char('/')),
                          faDirectory | faHidden | faSysFile, f) == 0) {
        FindCloseLongPath(f);
        LastFileError = 0;
        return true;
    }
    LastFileError = errno;
    return false;
}

bool RenameFileLongPath(const QString& oldName, const QString& newName)
{
    if (MoveFile64(oldName, newName))
        return true;
    LastFileError = errno;
    return false;
}

bool DeleteFileWithRetry(const QString& name)
{
    if (LogDeletingFile.load())
        SlotVerboseLine(QStringLiteral("Deleting file: ") + name);
    // Nothing holds a file against deletion here; a busy one (EBUSY) is tried again a while.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        if (attempt > 1) {
            TKZClock::Instance().Sleep(200);
            errno = 0;
            LastFileError = 0;
        }
        if (DeleteFile64(name))
            return true;
        LastFileError = errno;
        if (errno != EBUSY)
            return false;
    }
    // Reached after a fifth EBUSY; the last error stays EBUSY.
    return false;
}

bool GetFileTimeLongPath(const QString& name, TFileTime& fileTime, bool followLink)
{
    struct stat info
    {
    };
    if (!GetFileAttributes64(name, info))
        return false;
    // With followLink, the target's stat replaces the link's own, and a link whose target is
    // missing fails.
    if (S_ISLNK(info.st_mode) && followLink) {
        struct stat target
        {
        };
        // A relative target counts from the link's folder, which stat does by itself.
        if (stat(Encoded(name).constData(), &target) != 0)
            return false; // a broken link
        info = target;
    }
    // A folder leaves fileTime as the caller set it, yet still succeeds; callers pass 0 and read 0
    // as "no time".
    if (!S_ISDIR(info.st_mode))
        fileTime = ToFileTime(info.st_mtim);
    return true;
}

bool FileAgeLongPath(const QString& name, TDateTime& dateTime, bool followLink)
{
    TFileTime time = 0;
    if (!GetFileTimeLongPath(name, time, followLink))
        return false;
    // A time of 0 (a folder) leaves dateTime untouched while still returning true.
    if (time != 0)
        dateTime = FileTimeToDateTimeUTC(time);
    return true;
}

std::int32_t FileAgeDos(const QString& name)
{
    TFileTime time = 0;
    if (!GetFileTimeLongPath(name, time, false) || time == 0)
        return -1;
    // File times count 100 ns ticks: dividing by 10,000,000 gives seconds, and
    // UnixToFileTimeSeconds shifts them to Unix time.
    const std::time_t seconds = static_cast<std::time_t>(time / 10'000'000) - UnixToFileTimeSeconds;
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr)
        return -1;
    const int year = local.tm_year + 1900;
    // The DOS year field has 7 bits counted from 1980, so only 1980 to 2107 fit.
    if (year < 1980 || year > 2107)
        return -1;
    const std::uint32_t date =
        static_cast<std::uint32_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    // Seconds are stored halved: 14:30:46 gives (14 << 11) | (30 << 5) | 23 = 29655.
    const std::uint32_t clock =
        static_cast<std::uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    return static_cast<std::int32_t>((date << 16) | clock);
}

TDateTime FileTimeToDateTimeUTC(TFileTime fileTime)
{
    // Divides by 864,000,000,000 ticks per day to get days, then shifts them by a fixed day
    // offset.
    return static_cast<double>(fileTime) / 864'000'000'000.0 - 109'205.0;
}

bool GetSymLinkTarget(const QString& name, QString& target)
{
    // readlink does not end the text with a zero. A result that fills the whole buffer counts as
    // cut off and fails like a name that is no link, leaving target = name.
    QByteArray buffer(4096, '\0');
    const ssize_t n = readlink(Encoded(name).constData(), buffer.data(), static_cast<size_t>(buffer.size()));
    if (n < 0 || n >= buffer.size()) {
        target = name;
        return false;
    }
    target = QFile::decodeName(buffer.left(n));
    return true;
}

bool GetFindData(const QString& name, TWin32FindData& dest)
{
    struct stat info
    {
    };
    // lstat reports a link itself rather than its target.
    if (lstat(QFile::encodeName(name).constData(), &info) != 0)
        return false;
    dest = FindDataFromStat(ExtractFileNameEx(name), info, nullptr);
    return true;
}

// ---------------------------------------------------------------------------------------------

namespace {

// The file layer's routines for the core's hook slots.
const bool FileHooksFilled = [] {
    // The lambda runs once during static initialization, when FileHooksFilled is built; the hook
    // converts TDateTime days to milliseconds in UTC after a fixed day offset.
    FileAgeHook = [](const QString& fileName, QDateTime& age) {
        TDateTime time = 0;
        if (!FileAgeLongPath(fileName, time, true))
            return false;
        age = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>((time - 25569.0) * 86'400'000.0), Qt::UTC);
        return true;
    };
    FileAgeDosHook = FileAgeDos;
    FileExistsHook = FileExistsLongPath;
    DeleteFileHook = DeleteFileWithRetry;
    return true;
}();

} // namespace
