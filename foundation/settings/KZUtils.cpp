#include "KZUtils.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace {

std::int32_t StartProgram(const QString& path)
{
    QByteArray file = QFile::encodeName(path);
    char* argv[] = {file.data(), nullptr};
    pid_t pid = 0;
    const int error = posix_spawn(&pid, file.constData(), nullptr, nullptr, argv, environ);
    if (error != 0) {
        if (error == ENOENT)
            return SE_ERR_FNF;
        if (error == EACCES || error == EPERM)
            return SE_ERR_ACCESSDENIED;
        return ERROR_BAD_FORMAT;
    }
    // The caller does not wait for the program; reap it when it ends so that it leaves no zombie.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return ShellOpenSucceeded;
}

std::int32_t OpenWithDesktop(const QUrl& url)
{
    return QDesktopServices::openUrl(url) ? ShellOpenSucceeded : SE_ERR_NOASSOC;
}

} // namespace

std::int32_t ShellOpen(const QString& fileOrURL)
{
    if (fileOrURL.trimmed().isEmpty())
        return SE_ERR_FNF;
    const QFileInfo info(fileOrURL);
    if (!info.exists()) {
        // A scheme of one letter would be a drive letter, which is no URL.
        const QUrl url(fileOrURL, QUrl::StrictMode);
        if (url.isValid() && url.scheme().size() > 1)
            return OpenWithDesktop(url);
        return SE_ERR_FNF;
    }
    if (info.isFile() && info.isExecutable())
        return StartProgram(info.absoluteFilePath());
    return OpenWithDesktop(QUrl::fromLocalFile(info.absoluteFilePath()));
}
