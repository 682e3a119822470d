/*
 * Reads a whole file through one descriptor, checking with fstat that it is a regular file before
 * reading anything.
 */
#include "platform/files/RegularFile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int ReadRegularFile(const QString& fileName, QByteArray& bytes)
{
    bytes.clear();
    const int fd = ::open(QFile::encodeName(fileName).constData(),
                          O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errno;
    int error = 0;
    struct stat info
    {
    };
    // An fstat failure or a file that is not regular sets the error, so the loop never runs.
    if (::fstat(fd, &info) != 0)
        error = errno;
    else if (!S_ISREG(info.st_mode))
        error = NotRegularFileErrno;
    char buffer[65536];
    while (error == 0) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = errno;
        // read returns zero at the end of the file.
        if (n <= 0)
            break;
        bytes.append(buffer, n);
    }
    ::close(fd);
    // On any error the caller gets no partial content.
    if (error != 0)
        bytes.clear();
    return error;
}
