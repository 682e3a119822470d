/*
 * Opens the folder read-only and waits for an exclusive flock on it; the lock holds until the
 * destructor closes the descriptor.
 */
#include "platform/files/FolderLock.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

TFolderLock::TFolderLock(const QString& folder)
{
    FFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (FFd < 0) {
        FError = errno;
        return;
    }
    // A signal that interrupts the wait restarts it.
    while (::flock(FFd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

TFolderLock::~TFolderLock()
{
    // Closing the folder's last descriptor gives the lock back.
    if (FFd >= 0)
        ::close(FFd);
}
