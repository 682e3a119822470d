#pragma once

#include <QString>
#include <sys/stat.h>

struct TSearchRecW;

// The file calls of the long-path layer, each as one POSIX call on the name as given. While the
// thread's FileCallsWithoutRedirection is set, redirection would be switched off around each call;
// this platform has none, so the switch only brackets the call. They set errno on failure.

// The first entry of the folder of path whose name matches path's last part (wildcards * and ?).
bool FindFirstFile64(const QString& path, TSearchRecW& f);
bool FindNextFile64(TSearchRecW& f);
// lstat of the name; false with errno when it fails.
bool GetFileAttributes64(const QString& name, struct stat& info);
bool CreateDirectory64(const QString& name);
// Never replaces an existing target: EEXIST instead, as a move on the original platform refuses.
bool MoveFile64(const QString& oldName, const QString& newName);
bool DeleteFile64(const QString& name);
