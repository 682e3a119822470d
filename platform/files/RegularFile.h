#pragma once

#include <QByteArray>
#include <QString>

#include <cerrno>

// The error of a file whose place holds something other than a regular file (a named pipe, a
// device, a folder).
inline constexpr int NotRegularFileErrno = ENODEV;

// The whole of a file, read without following a link. The open does not wait, since a named pipe in
// the file's place would hold it for ever, and anything but a regular file is refused unread
// (NotRegularFileErrno) and left as it is. Returns 0 or errno; a missing file gives ENOENT.
int ReadRegularFile(const QString& fileName, QByteArray& bytes);
