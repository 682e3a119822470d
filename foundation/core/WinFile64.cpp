#include "foundation/core/WinFile64.h"

#include "foundation/core/KZ64BitUtils.h"
#include "foundation/core/KZCheckpoints.h"
#include "foundation/core/TnTClasses.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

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

// "*.*" stands for every name, as it always did.
QByteArray PatternBytes(const QString& pattern)
{
    return pattern == QStringLiteral("*.*") ? QByteArray("*") : Encoded(pattern);
}

DIR* Dir(const TSearchRecW& f)
{
    return reinterpret_cast<DIR*>(f.FindHandle);
}

// Reads on to the next entry whose name matches; false with errno ENOENT at the end.
bool ReadMatch(TSearchRecW& f)
{
    const QByteArray pattern = PatternBytes(f.Pattern);
    const QByteArray folder = Encoded(f.Folder);
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(Dir(f));
        if (entry == nullptr) {
            if (errno == 0)
                errno = ENOENT;
            return false;
        }
        if (fnmatch(pattern.constData(), entry->d_name, 0) != 0)
            continue;
        const QByteArray full = folder + '/' + entry->d_name;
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
        f.FindData = FindDataFromStat(QFile::decodeName(entry->d_name), info, resolved ? &target : nullptr);
        return true;
    }
}

} // namespace

bool FindFirstFile64(const QString& path, TSearchRecW& f)
{
    return WithoutRedirection([&] {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        f.Folder = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : path.left(slash);
        f.Pattern = path.mid(slash + 1);
        DIR* dir = opendir(Encoded(f.Folder).constData());
        if (dir == nullptr)
            return false;
        f.FindHandle = reinterpret_cast<std::uintptr_t>(dir);
        if (ReadMatch(f))
            return true;
        const int error = errno;
        closedir(dir);
        f.FindHandle = INVALID_HANDLE_VALUE;
        errno = error;
        return false;
    });
}

bool FindNextFile64(TSearchRecW& f)
{
    if (f.FindHandle == INVALID_HANDLE_VALUE || f.FindHandle == 0) {
        errno = EBADF;
        return false;
    }
    return ReadMatch(f);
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
    const bool logResult = LogDeleteFileResult.load() && GetLogForThisThread() && ThreadVerboseLog().IsOpen();
    if (logResult)
        errno = 0;
    const bool result = WithoutRedirection([&] { return unlink(Encoded(name).constData()) == 0; });
    if (logResult) {
        const int error = errno;
        WriteVerboseLogLine(QStringLiteral("Result of call to unlink(") + name + QStringLiteral("): ") +
                            (result ? QStringLiteral("TRUE") : QStringLiteral("FALSE")) +
                            QStringLiteral(", GetLastError=") + QString::number(error));
        errno = error;
    }
    return result;
}
