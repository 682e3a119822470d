#include "foundation/core/WinFile64.h"

#include "foundation/core/Exception.h"
#include "foundation/core/KZ64BitUtils.h"
#include "foundation/core/KZPromises.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

thread_local bool FileCallsWithoutRedirection = false;
std::atomic<bool> LogDeleteFileResult{false};

TFileTime ToFileTime(const timespec& ts)
{
    return static_cast<TFileTime>((ts.tv_sec + UnixToFileTimeSeconds) * 10'000'000 + ts.tv_nsec / 100);
}

namespace {

// Brackets one call with the thread's redirection switch.
template <typename Fn> bool WithoutRedirection(Fn call)
{
    if (!FileCallsWithoutRedirection)
        return call();
    void* old = nullptr;
    DisableWow64Redirection(old);
    bool result = false;
    try {
        result = call();
    } catch (...) {
        if (!RevertWow64Redirection(old))
            throw Exception(QStringLiteral("not RevertWowRedirection"));
        throw;
    }
    const int error = errno;
    if (!RevertWow64Redirection(old))
        throw Exception(QStringLiteral("not RevertWowRedirection"));
    errno = error;
    return result;
}

QByteArray Encoded(const QString& name)
{
    return QFile::encodeName(name);
}

// What a search handle stands for: the open folder and what the names must match.
struct TFindState
{
    DIR* Dir = nullptr;
    QByteArray Folder;
    // The pattern as characters, and as bytes for names that are no text (MatchesName).
    QList<uint> Pattern;
    QByteArray EncodedPattern;

    TFindState() = default;
    TFindState(const TFindState&) = delete;
    TFindState& operator=(const TFindState&) = delete;
    ~TFindState()
    {
        if (Dir != nullptr)
            closedir(Dir);
    }
};

TFindState* StateOf(TFindHandle handle)
{
    return handle == INVALID_HANDLE_VALUE ? nullptr : reinterpret_cast<TFindState*>(handle);
}

// Whether name matches pattern (characters or bytes), in which only "*" (any run) and "?" (one)
// are wildcards: every other character, "[", "]" and "\" included, stands for itself.
template <typename TUnits> bool MatchesWildcards(const TUnits& p, const TUnits& n)
{
    qsizetype pi = 0;
    qsizetype ni = 0;
    // Where the last "*" was and how much of the name it takes so far.
    qsizetype star = -1;
    qsizetype starName = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == '?' || (p[pi] != '*' && p[pi] == n[ni]))) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            starName = ni;
        } else if (star >= 0) {
            pi = star + 1;
            ni = ++starName;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*')
        ++pi;
    return pi == p.size();
}

bool MatchesName(const TFindState& search, const char* rawName)
{
    const QByteArray raw(rawName);
    const QString name = QFile::decodeName(raw);
    // Bytes that are no text all decode to the same replacement character, so that different names
    // would look alike: such a name is compared byte by byte.
    if (Encoded(name) != raw)
        return MatchesWildcards(search.EncodedPattern, raw);
    return MatchesWildcards(search.Pattern, name.toUcs4());
}

// Reads on to the next entry whose name matches; false with errno ENOENT at the end.
bool ReadMatch(TFindState& search, TWin32FindData& data)
{
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(search.Dir);
        if (entry == nullptr) {
            if (errno == 0)
                errno = ENOENT;
            return false;
        }
        if (!MatchesName(search, entry->d_name))
            continue;
        const QByteArray full = search.Folder + '/' + entry->d_name;
        struct stat info
        {
        };
        if (lstat(full.constData(), &info) != 0)
            continue; // gone meanwhile
        struct stat target
        {
        };
        const bool link = S_ISLNK(info.st_mode);
        const bool resolved = link && stat(full.constData(), &target) == 0;
        data = FindDataFromStat(QFile::decodeName(entry->d_name), info, resolved ? &target : nullptr);
        return true;
    }
}

} // namespace

TWin32FindData FindDataFromStat(const QString& name, const struct stat& info, const struct stat* target)
{
    const struct stat& kind = target != nullptr ? *target : info;
    TWin32FindData data;
    data.Name = name;
    if (S_ISDIR(kind.st_mode))
        data.Attributes |= faDirectory;
    else if (S_ISREG(kind.st_mode))
        data.Attributes |= faArchive;
    else if (!S_ISLNK(kind.st_mode))
        data.Attributes |= faSysFile;
    if (S_ISLNK(info.st_mode))
        data.Attributes |= faSymLink;
    if ((kind.st_mode & S_IWUSR) == 0)
        data.Attributes |= faReadOnly;
    if (name.startsWith(QLatin1Char('.')))
        data.Attributes |= faHidden;
    data.CreationTime = ToFileTime(kind.st_ctim);
    data.LastAccessTime = ToFileTime(kind.st_atim);
    data.LastWriteTime = ToFileTime(kind.st_mtim);
    data.Size = S_ISDIR(kind.st_mode) ? 0 : static_cast<std::int64_t>(kind.st_size);
    return data;
}

TFindHandle FindFirstFile64(const QString& path, TWin32FindData& data)
{
    TFindHandle handle = INVALID_HANDLE_VALUE;
    WithoutRedirection([&] {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        auto search = std::make_unique<TFindState>();
        search->Folder = Encoded(slash < 0    ? QStringLiteral(".")
                                 : slash == 0 ? QStringLiteral("/")
                                              : path.left(slash));
        const QString pattern = path.mid(slash + 1);
        // "*.*" stands for every name, as it always did.
        const QString wildcards = pattern == QStringLiteral("*.*") ? QStringLiteral("*") : pattern;
        search->Pattern = wildcards.toUcs4();
        search->EncodedPattern = Encoded(wildcards);
        search->Dir = opendir(search->Folder.constData());
        if (search->Dir == nullptr || !ReadMatch(*search, data)) {
            const int error = errno;
            search.reset();
            errno = error;
            return false;
        }
        handle = reinterpret_cast<TFindHandle>(search.release());
        return true;
    });
    return handle;
}

bool FindNextFile64(TFindHandle handle, TWin32FindData& data)
{
    TFindState* const search = StateOf(handle);
    if (search == nullptr) {
        errno = EBADF;
        return false;
    }
    return ReadMatch(*search, data);
}

bool FindClose64(TFindHandle handle)
{
    const std::unique_ptr<TFindState> search(StateOf(handle));
    if (!search) {
        errno = EBADF;
        return false;
    }
    return true;
}

bool GetFileAttributes64(const QString& name, struct stat& info)
{
    return WithoutRedirection([&] { return lstat(Encoded(name).constData(), &info) == 0; });
}

bool CreateDirectory64(const QString& name)
{
    return WithoutRedirection([&] { return mkdir(Encoded(name).constData(), 0777) == 0; });
}

bool MoveFile64(const QString& oldName, const QString& newName)
{
    return WithoutRedirection([&] {
        return renameat2(AT_FDCWD, Encoded(oldName).constData(), AT_FDCWD, Encoded(newName).constData(),
                         RENAME_NOREPLACE) == 0;
    });
}

bool DeleteFile64(const QString& name)
{
    const bool result = WithoutRedirection([&] { return unlink(Encoded(name).constData()) == 0; });
    if (LogDeleteFileResult.load()) {
        const int error = errno;
        // A success leaves errno as it was; the line shows 0 for it.
        SlotVerboseLine(QStringLiteral("Result of call to unlink(") + name + QStringLiteral("): ") +
                        (result ? QStringLiteral("TRUE") : QStringLiteral("FALSE")) +
                        QStringLiteral(", GetLastError=") + QString::number(result ? 0 : error));
        errno = error;
    }
    return result;
}
