#pragma once

#include <QString>

// The lock that every process changing a file of ours takes on the file's folder (flock), so that
// two changes, each made on a fresh reading of the file and put in place by a rename, never overlap
// and no change is lost. Threads are held apart too: each lock opens the folder anew.
class TFolderLock
{
public:
    // Waits until the lock is had; Error() says why when the folder cannot be opened.
    explicit TFolderLock(const QString& folder);
    ~TFolderLock();
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;

    bool Locked() const { return FFd >= 0; }
    // The open folder, for calls relative to it; -1 when not locked.
    int Fd() const { return FFd; }
    // errno of the failed open; 0 when locked.
    int Error() const { return FError; }

private:
    int FFd = -1;
    int FError = 0;
};
