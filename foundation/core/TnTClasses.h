#pragma once

#include "foundation/core/KZAnsiStrings.h"
#include "foundation/core/KZGlobal.h"
#include "foundation/core/WinFile64.h"

#include <QString>
#include <atomic>
#include <cstdint>

// The long-path form of a file name into result: the rule of LongPathForm. A text routine only:
// the file layer never hands this Windows form to the system.
void AddLongPathPrefix(const QString& name, QString& result);

// The file layer of the library over POSIX calls, on names as given. Routines report failure by
// their result and the thread's last error (an errno value, as every value of it is), never by
// raising; the stream raises.

struct TSearchRecW
{
    std::int64_t Size = 0;
    std::uint32_t Attr = 0;
    QString Name;
    TWin32FindData FindData;
    std::uint32_t ExcludeAttr = 0;
    // The open search; INVALID_HANDLE_VALUE when closed.
    TFindHandle FindHandle = INVALID_HANDLE_VALUE;
    void Free() {}
};

// Per thread: the redirection switch that FileExistsLongPath hands to the file calls (none on
// this platform) and the last error recorded by the file routines.
extern thread_local bool FileExistsWithoutRedirection;
std::int64_t ThreadLastError();
// Diagnostic switches, off and never switched on in this program: the matching and skipped
// entries of a search and "Deleting file" lines, each into the thread's verbose log while its
// log flag is on (the result of each deletion: LogDeleteFileResult).
extern std::atomic<bool> LogFindDetails;
extern std::atomic<bool> LogDeletingFile;
void SetThreadLastError(std::int64_t code);

// The mode words of the stream: fmCreate in the high byte creates (the low byte is the sharing,
// 0xFF meaning exclusive); otherwise the access in the low bits. Sharing has no effect here.
constexpr std::uint16_t fmCreate = 0xFF00;
constexpr std::uint16_t fmOpenRead = 0x0000;
constexpr std::uint16_t fmOpenWrite = 0x0001;
constexpr std::uint16_t fmOpenReadWrite = 0x0002;
constexpr std::uint16_t fmShareExclusive = 0x0010;
constexpr std::uint16_t fmShareDenyWrite = 0x0020;
constexpr std::uint16_t fmShareDenyNone = 0x0040;

// A file as a stream. Raises EFCreateError "Cannot create file \"<full name>\". <reason>" or
// EFOpenError "Cannot open file ...".
class TTnTFileStream : public TStream
{
public:
    TTnTFileStream(const QString& aFileName, std::uint16_t mode);
    // Rights are the mode bits of a created file; 0 means 0666 less the umask.
    TTnTFileStream(const QString& aFileName, std::uint16_t mode, std::uint32_t rights);
    ~TTnTFileStream() override;
    TTnTFileStream(const TTnTFileStream&) = delete;
    TTnTFileStream& operator=(const TTnTFileStream&) = delete;

    std::int32_t Read(void* buffer, std::int32_t count) override;
    std::int32_t Write(const void* buffer, std::int32_t count) override;
    std::int32_t Seek(std::int32_t offset, std::uint16_t origin) override;
    void SetSize(std::int32_t newSize) override;

    const QString& FileName() const { return FFileName; }
    std::uint16_t OpenMode() const { return FOpenMode; }
    int Handle() const { return FHandle; }

private:
    QString FFileName;
    std::uint16_t FOpenMode = 0;
    int FHandle = -1;
};

// The first entry of the folder that matches the pattern (the last part of path, with * and ?)
// and has none of the attributes hidden, system and folder that attr does not ask for. 0 when
// one was found (the search stays open), else the error (ENOENT when nothing matched).
std::int64_t FindFirstLongPath(const QString& path, std::int32_t attr, TSearchRecW& f);
std::int64_t FindNextMatch(TSearchRecW& f);
void FindCloseLongPath(TSearchRecW& f);

// A file, or a link to one; a folder is no file.
bool FileExistsLongPath(const QString& name);
// A folder, or a link to one; also a folder that lists an entry though it cannot be read.
// A bare server name counts only with allowShares and when it offers shares (never here).
bool DirectoryExistsLongPath(const QString& dir, bool allowShares);
// Never replaces an existing target: false with EEXIST.
bool RenameFileLongPath(const QString& oldName, const QString& newName);
bool DeleteFileWithRetry(const QString& name);
bool GetFileTimeLongPath(const QString& name, TFileTime& fileTime, bool followLink);
// The last-write time in UTC (no time for a folder).
bool FileAgeLongPath(const QString& name, TDateTime& dateTime, bool followLink);
// The local last-write time as a DOS date-time (date high, time low); -1 when unknown.
std::int32_t FileAgeDos(const QString& name);
TDateTime FileTimeToDateTimeUTC(TFileTime fileTime);
// The link's target when name is a link, else name.
bool GetSymLinkTarget(const QString& name, QString& target);
// The entry's attributes, times and size, without following a link.
bool GetFindData(const QString& name, TWin32FindData& dest);
// Share enumeration of a server: there is none on this platform.
bool ServerHasShares(const QString& server);
// A server name alone: "\\" and a name with nothing or "\" after it.
bool IsUNCServerName(const QString& path);
