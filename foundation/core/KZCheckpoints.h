#pragma once

#include "foundation/core/KZGlobal.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cerrno>
#include <cstdint>

// Trace and log writers never change the caller's errno.
class TErrnoKeeper
{
public:
    TErrnoKeeper() : FSaved(errno) {}
    ~TErrnoKeeper() { errno = FSaved; }
    TErrnoKeeper(const TErrnoKeeper&) = delete;
    TErrnoKeeper& operator=(const TErrnoKeeper&) = delete;

private:
    int FSaved;
};

// A text file for the trace and log writers: every failure is kept as an I/O result for the
// caller to read and discard instead of raising. Lines end with CR LF.
class TKZTextFile
{
public:
    TKZTextFile() = default;
    ~TKZTextFile() { Close(); }
    TKZTextFile(const TKZTextFile&) = delete;
    TKZTextFile& operator=(const TKZTextFile&) = delete;

    // Creates (truncates) the file, or opens it for appending (unless createMissing, the file
    // must exist). New files get mode 0600; a link, or anything but a regular file of this user
    // with one name, is refused (EPERM or ELOOP) and left untouched.
    bool Rewrite(const QString& fileName);
    bool Append(const QString& fileName, bool createMissing = false);
    bool IsOpen() const { return FFd >= 0; }
    const QString& FileName() const { return FFileName; }
    void Write(const QByteArray& bytes);
    void WriteLine(const QString& text);
    void WriteLine(const QByteArray& bytes);
    void Close();
    // Reads and clears the result of the last failed operation (an errno value, 0 when none).
    int IOResult();

private:
    bool Open(const QString& fileName, int flags, bool truncate);

    int FFd = -1;
    QString FFileName;
    int FIOResult = 0;
};

// Sets the file to UTF-8 and opens it for appending, or creates (truncates) it.
bool AppendTextUTF8(TKZTextFile& f);
bool RewriteTextUTF8(TKZTextFile& f);
void CloseText(TKZTextFile& f);
void CloseTextSafe(TKZTextFile& f);

// Trace switches: off in this program and never switched on at run time; tests switch them.
extern std::atomic<bool> CPToConsole;
extern std::atomic<bool> CPOff;
extern std::atomic<bool> CPToVerboseLog;
extern std::atomic<bool> CPToProtocolLog;
extern std::atomic<bool> CPToKZCPFile;

// The main log was opened without an I/O error.
extern std::atomic<bool> MainLogOpen;
// Numbers the per-thread protocol logs from 1.
extern std::atomic<std::int32_t> ProtocolLogCounter;
// Folder of the KZCP files: empty until the first KZCP file is opened.
QString KZCPFolder();
void SetKZCPFolder(const QString& folder);

void CP(const QString& s);
void Checkpoint(const QString& s);
void CPA(const QByteArray& a);
void CheckpointA(const QByteArray& a);
// Long texts as checkpoints of 50 characters each.
void CPLong(const QString& s);
void WriteCP(const ShortString& s);
QString GetLastCP();
inline std::int64_t ThreadIDToInt(std::uint32_t id)
{
    return id;
}

// Per thread: the main-thread flag (set by the library's start-up on its thread), the
// checkpoint suppression (while above 0 checkpoints go to the console only), the thread log
// name, the protocol log and the verbose log.
bool IsMainThread();
void SetMainThreadFlag(bool value);
void IncCheckpointSuppression();
void DecCheckpointSuppression();
QString ThreadLogName();
void SetThreadLogName(const QString& name);
TKZTextFile& ThreadProtocolLog();
TKZTextFile& ThreadVerboseLog();
// Writes one line into the thread's verbose log while it is open.
void WriteVerboseLogLine(const QString& text);
// Writes one line into the thread's protocol log while it is open.
void WriteProtocolLogLine(const QString& text);

bool GetLogForThisThread();
void SetLogForThisThread(bool value);

// Opens the main log as the calling thread's protocol log, with the line "Log file opened for "
// and the command line; false, with the errno value in error, when it cannot be. Never raises.
bool OpenLogFile(const QString& fileName, int* error = nullptr);
// Opens the calling worker thread's own protocol log beside the main log (one attempt unless
// forced) and answers whether the thread's protocol log is open.
bool OpenThreadProtocolLog(bool force);

void OpenKZCPFile();
// Appends a time-stamped line to the thread's KZCP file; leaves errno as it was.
void WriteKZCPLine(const QByteArray& a);

// Writes an activity report into Folder; true when it was saved. Never raises.
bool SaveReport(const QString& folder, const QString& title, std::int64_t minFreeMB);
// "Thread Report Busy" while another report is being built; otherwise Text stays as it is.
void GetThreadReport(bool all, std::int32_t threadId, QString& text);
