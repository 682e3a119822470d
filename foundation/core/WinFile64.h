#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <sys/stat.h>

// The file calls of the long-path layer, each as one POSIX call on the name as given, and the
// values they speak in. While the thread's FileCallsWithoutRedirection is set, redirection would
// be switched off around each call; this platform has none, so the switch only brackets the call.
// They set errno on failure.

// Attributes of an entry, in the values the library's callers test.
constexpr std::uint32_t faReadOnly = 0x01;  // not writable by its owner
constexpr std::uint32_t faHidden = 0x02;    // a dot file
constexpr std::uint32_t faSysFile = 0x04;   // neither file, folder nor link: device, pipe, socket
constexpr std::uint32_t faDirectory = 0x10; // a folder, or a link to one
constexpr std::uint32_t faArchive = 0x20;   // a regular file, or a link to one
constexpr std::uint32_t faSymLink = 0x400;  // a symbolic link

// 100-ns units since 1601-01-01 UTC.
using TFileTime = std::uint64_t;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t UnixToFileTimeSeconds = 11'644'473'600;
TFileTime ToFileTime(const timespec& ts);

// What a search knows of an entry.
struct TWin32FindData
{
    std::uint32_t Attributes = 0;
    TFileTime CreationTime = 0;
    TFileTime LastAccessTime = 0;
    TFileTime LastWriteTime = 0;
    std::int64_t Size = 0;
    QString Name;
};

constexpr std::uintptr_t INVALID_HANDLE_VALUE = ~std::uintptr_t{0};

// An open search: the folder being read and the pattern its names must match.
using TFindHandle = std::uintptr_t;

// Per thread: the wrappers switch redirection off around their call.
extern thread_local bool FileCallsWithoutRedirection;
// Diagnostic switch, off and never switched on in this program: the result of each deletion
// into the thread's verbose log while the thread logs.
extern std::atomic<bool> LogDeleteFileResult;

// The first entry of the folder of path whose name matches path's last part (wildcards * and ?)
// into data: the open search, or INVALID_HANDLE_VALUE with errno (ENOENT when nothing matched).
TFindHandle FindFirstFile64(const QString& path, TWin32FindData& data);
// The search's next matching entry; false with errno (ENOENT at the end).
bool FindNextFile64(TFindHandle handle, TWin32FindData& data);
// Ends the search; false for a handle that is no open search.
bool FindClose64(TFindHandle handle);
// lstat of the name; false with errno when it fails.
bool GetFileAttributes64(const QString& name, struct stat& info);
bool CreateDirectory64(const QString& name);
// Never replaces an existing target: EEXIST instead, as a move on the original platform refuses.
bool MoveFile64(const QString& oldName, const QString& newName);
bool DeleteFile64(const QString& name);

// An entry's data from its lstat (and, for a link, the target's stat).
TWin32FindData FindDataFromStat(const QString& name, const struct stat& info, const struct stat* target);
