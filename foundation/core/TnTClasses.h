#pragma once

#include <QString>

// The long-path form of a file name. A drive name ("C:...") gets "\\?\" in front and a share
// name ("\\server\...") becomes "\\?\UNC\server\..." (at most 10,000 characters of it), both
// with "/" turned into "\". Every other name - already prefixed, rooted, relative, or a POSIX
// path, whose "/" is the separator here - is returned unchanged, as are names shorter than
// three characters.
void AddLongPathPrefix(const QString& name, QString& result);
