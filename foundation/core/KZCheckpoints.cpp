/*
 * Routes checkpoint traces and per-thread logs to files. CP and its variants turn text into a
 * ShortString, and WriteCP sends it to the console (main thread only), to the thread's verbose log
 * and to its protocol log, as the atomic switches and the thread's suppression count allow. Each
 * thread's logs live in a lazily built thread_local TThreadState, which State() stops handing out
 * once it is destroyed, so calls made while the thread exits get null. Files go through
 * TKZTextFile, which refuses links and foreign files and keeps errors as I/O results, and every
 * writer restores errno. Process-wide names share one mutex, and atomic flags keep reports from
 * overlapping.
 */
#include "foundation/core/KZCheckpoints.h"

#include "foundation/core/Basics.h"
#include "foundation/core/BasicsPaths.h"
#include "foundation/core/KZAnsiStringUtils.h"
#include "foundation/core/KZGlobal.h"
#include "foundation/core/KZPromises.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

std::atomic<bool> CPToConsole{false};
std::atomic<bool> CPOff{false};
std::atomic<bool> CPToVerboseLog{false};
std::atomic<bool> CPToProtocolLog{false};
std::atomic<bool> CPToKZCPFile{false};
std::atomic<bool> MainLogOpen{false};
std::atomic<std::int32_t> ProtocolLogCounter{0};

namespace {

// The UTF-8 byte order mark, put at the start of thread protocol logs and activity reports.
const QByteArray ByteOrderMark("\xEF\xBB\xBF");

// Process-wide texts shared by every thread.
std::mutex TextsMutex;
QString MainLogName;
QString KZCPFolderName;
QString LastReportFolder;

// Returns the copy made while the mutex is held, so a reader never sees a WriteShared half done.
QString ReadShared(const QString& value)
{
    std::lock_guard<std::mutex> guard(TextsMutex);
    return value;
}

void WriteShared(QString& target, const QString& value)
{
    std::lock_guard<std::mutex> guard(TextsMutex);
    target = value;
}

// Both flags are taken with exchange, so only the first of overlapping SaveReport or
// GetThreadReport calls goes ahead; each is cleared when its call ends.
std::atomic<bool> ReportBusy{false};
std::atomic<bool> ThreadReportBusy{false};

// Per-thread state that needs no destructor, so that checkpoints stay safe while the thread
// (or the program) is ending.
thread_local bool MainThreadFlag = false;
// Nests: every IncCheckpointSuppression needs a matching DecCheckpointSuppression, or the thread's
// file tracing stays off.
thread_local std::int32_t CheckpointSuppression = 0;
// Set by the state's destructor. A plain bool has no destructor of its own, so it can still be
// read after the state is gone.
thread_local bool ThreadStateGone = false;

struct TThreadState
{
    // ProtocolLogOpen, not the file's IsOpen, decides whether protocol lines are written;
    // ProtocolLogTried records that an open has been attempted.
    bool ProtocolLogOpen = false;
    bool ProtocolLogTried = false;
    bool LogForThisThread = false;
    QString ThreadLogName;
    QString LastCP;
    TKZTextFile ProtocolLog;
    TKZTextFile VerboseLog;
    TKZTextFile KZCPFile;
    QString KZCPFileName;

    TThreadState() = default;
    TThreadState(const TThreadState&) = delete;
    TThreadState& operator=(const TThreadState&) = delete;
    ~TThreadState() { ThreadStateGone = true; }
};

// Null once the thread's state has been destroyed at its end.
TThreadState* State()
{
    // Checked before the thread_local below is named, so a call from another destructor that runs
    // at thread exit never reaches the destroyed object.
    if (ThreadStateGone)
        return nullptr;
    thread_local TThreadState state;
    return &state;
}

QString ProgramFileName()
{
    return QFileInfo(ProgramPath()).fileName();
}

QString ShortStringText(const QString& s)
{
    return s.left(255);
}

// What the locks report beyond their checkpoints, and the file layer's diagnostic lines.
void ReportLockEvent(TLockReport report, const QByteArray& name, const QString& text)
{
    const QString nameText = QString::fromLatin1(name);
    // Delay adds a time-stamped line to the thread's protocol log, opening it if that is allowed.
    // HangReport saves a report into the KZCP folder and needs more than 5000 MB free. OwnerError
    // writes the error line with the last checkpoint, then a blank line, then the thread report.
    switch (report) {
    case TLockReport::Delay:
        if (OpenThreadProtocolLog(false))
            WriteProtocolLogLine(NowTimeStrMs() + QStringLiteral(" CS Delay: ") + nameText);
        break;
    case TLockReport::HangReport:
        SaveReport(KZCPFolder(), QStringLiteral("Hang Report CS ") + MakeValidFileName(nameText, true), 5000);
        break;
    case TLockReport::VerboseLine:
        if (GetLogForThisThread())
            WriteVerboseLogLine(text);
        break;
    case TLockReport::OwnerError:
        if (GetLogForThisThread()) {
            WriteVerboseLogLine(QStringLiteral("Critical Section Error. CP=") + GetLastCP() + text);
            WriteVerboseLogLine(QString());
            QString threadReport;
            GetThreadReport(true, 0, threadReport);
            WriteVerboseLogLine(threadReport);
        }
        break;
    }
}

// The initialising thread is the main thread. With KZCP tracing on, every thread's trace starts
// with the unit's own line.
const bool CheckpointsInitialised = [] {
    // Runs during this unit's static initialisation. MainThreadFlag is thread_local, so only the
    // thread doing that initialisation is marked.
    SetMainThreadFlag(true);
    if (CPToKZCPFile.load())
        WriteKZCPLine("KZCP.Init");
    return true;
}();

} // namespace

TCheckpointHook CheckpointHook = &CP;
TLastCheckpointHook LastCheckpointHook = &GetLastCP;
TLockReportHook LockReportHook = &ReportLockEvent;

// ---------------------------------------------------------------------------------------------

bool TKZTextFile::Open(const QString& fileName, int flags, bool truncate)
{
    Close();
    FFileName = fileName;
    // Logs live in shared folders such as /tmp: a name planted there by someone else as a link,
    // or as a file of theirs, must never be written through. O_TRUNC would act before the check,
    // so truncation waits until the file is known to be ours; O_NONBLOCK keeps a planted pipe
    // from holding the open.
    FFd = ::open(QFile::encodeName(fileName).constData(),
                 flags | O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600);
    if (FFd < 0) {
        FIOResult = errno;
        return false;
    }
    struct stat info
    {
    };
    int refusal = 0;
    // The checks read the opened descriptor, not the name, so what is checked is what gets
    // written; a hard link to another file shows st_nlink above 1. F_SETFL then sets the status
    // flags to O_APPEND or to nothing: Rewrite's O_CREAT masks to 0, which clears O_NONBLOCK so
    // writes block normally. Truncation comes only after every check has passed.
    if (::fstat(FFd, &info) != 0)
        refusal = errno;
    else if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink > 1)
        refusal = EPERM;
    else if (::fcntl(FFd, F_SETFL, flags & O_APPEND) != 0 || (truncate && ::ftruncate(FFd, 0) != 0))
        refusal = errno;
    if (refusal != 0) {
        ::close(FFd);
        FFd = -1;
        FIOResult = refusal;
        return false;
    }
    return true;
}

bool TKZTextFile::Rewrite(const QString& fileName)
{
    return Open(fileName, O_CREAT, true);
}

bool TKZTextFile::Append(const QString& fileName, bool createMissing)
{
    return Open(fileName, O_APPEND | (createMissing ? O_CREAT : 0), false);
}

void TKZTextFile::Write(const QByteArray& bytes)
{
    if (FFd < 0) {
        FIOResult = EBADF;
        return;
    }
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    // Loops because write may take fewer bytes than asked. EINTR retries; any other error stops
    // with the rest unwritten and errno kept as the result.
    while (left > 0) {
        const ssize_t n = ::write(FFd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            FIOResult = errno;
            return;
        }
        p += n;
        left -= n;
    }
}

void TKZTextFile::WriteLine(const QString& text)
{
    WriteLine(text.toUtf8());
}

void TKZTextFile::WriteLine(const QByteArray& bytes)
{
    Write(bytes + "\r\n");
}

void TKZTextFile::Close()
{
    if (FFd < 0)
        return;
    if (::close(FFd) != 0)
        FIOResult = errno;
    FFd = -1;
}

int TKZTextFile::IOResult()
{
    const int result = FIOResult;
    FIOResult = 0;
    return result;
}

bool AppendTextUTF8(TKZTextFile& f)
{
    return f.Append(f.FileName());
}

bool RewriteTextUTF8(TKZTextFile& f)
{
    return f.Rewrite(f.FileName());
}

void CloseText(TKZTextFile& f)
{
    f.Close();
}

void CloseTextSafe(TKZTextFile& f)
{
    f.Close();
}

// ---------------------------------------------------------------------------------------------

QString KZCPFolder()
{
    return ReadShared(KZCPFolderName);
}

void SetKZCPFolder(const QString& folder)
{
    WriteShared(KZCPFolderName, folder);
}

bool IsMainThread()
{
    return MainThreadFlag;
}

void SetMainThreadFlag(bool value)
{
    MainThreadFlag = value;
}

void IncCheckpointSuppression()
{
    ++CheckpointSuppression;
}

void DecCheckpointSuppression()
{
    --CheckpointSuppression;
}

QString ThreadLogName()
{
    const TThreadState* st = State();
    return st ? st->ThreadLogName : QString();
}

void SetThreadLogName(const QString& name)
{
    if (TThreadState* st = State())
        st->ThreadLogName = name;
}

TKZTextFile& ThreadProtocolLog()
{
    thread_local TKZTextFile closed;
    TThreadState* st = State();
    return st ? st->ProtocolLog : closed;
}

TKZTextFile& ThreadVerboseLog()
{
    thread_local TKZTextFile closed;
    TThreadState* st = State();
    return st ? st->VerboseLog : closed;
}

void WriteVerboseLogLine(const QString& text)
{
    TThreadState* st = State();
    if (!st || !st->VerboseLog.IsOpen())
        return;
    // The result is read only to clear it, so a failed log write leaves neither an I/O result nor
    // a changed errno.
    const TErrnoKeeper keep;
    st->VerboseLog.WriteLine(text);
    st->VerboseLog.IOResult();
}

void WriteProtocolLogLine(const QString& text)
{
    TThreadState* st = State();
    if (!st || !st->ProtocolLogOpen)
        return;
    const TErrnoKeeper keep;
    st->ProtocolLog.WriteLine(text);
    st->ProtocolLog.IOResult();
}

bool GetLogForThisThread()
{
    const TThreadState* st = State();
    return st && st->LogForThisThread;
}

void SetLogForThisThread(bool value)
{
    if (TThreadState* st = State())
        st->LogForThisThread = value;
}

QString GetLastCP()
{
    const TThreadState* st = State();
    return st ? st->LastCP : QString();
}

// ---------------------------------------------------------------------------------------------

void CP(const QString& s)
{
    ShortString ss;
    StringToShortString(s, ss);
    WriteCP(ss);
}

void Checkpoint(const QString& s)
{
    CP(s);
}

void CPA(const QByteArray& a)
{
    QString text;
    DecodeUTF8OrAnsi(a, text);
    ShortString ss;
    AnsiToShortString(text.toUtf8(), ss);
    WriteCP(ss);
}

void CheckpointA(const QByteArray& a)
{
    CPA(a);
}

void CPLong(const QString& s)
{
    // i counts slices: a 120-character text gives mid(0,50), mid(50,50) and the last 20 characters
    // from mid(100,50); an empty text gives none.
    for (qsizetype i = 0; i * 50 < s.size(); ++i)
        CP(s.mid(i * 50, 50));
}

void WriteCP(const ShortString& s)
{
    // The console check comes before CPOff and the suppression count, so main-thread console
    // output continues while either of those is in force.
    if (CPToConsole.load(std::memory_order_relaxed) && MainThreadFlag) {
        const TErrnoKeeper keep;
        std::fwrite(s.Data(), 1, static_cast<size_t>(s.Length()), stdout);
        std::fputc('\n', stdout);
    }
    if (CPOff.load(std::memory_order_relaxed) || CheckpointSuppression > 0)
        return;
    if (CPToVerboseLog.load(std::memory_order_relaxed)) {
        TThreadState* st = State();
        if (st && st->VerboseLog.IsOpen()) {
            // Closed and reopened so that the line is on disk at once.
            const TErrnoKeeper keep;
            st->VerboseLog.WriteLine(s.Bytes());
            st->VerboseLog.Close();
            AppendTextUTF8(st->VerboseLog);
            st->VerboseLog.IOResult();
        }
    }
    // OpenThreadProtocolLog may open the worker thread's own log here on first use. It answers
    // true only when the thread has a live state, so State() below is not null.
    if (CPToProtocolLog.load(std::memory_order_relaxed) && OpenThreadProtocolLog(false)) {
        const TErrnoKeeper keep;
        TKZTextFile& log = State()->ProtocolLog;
        log.WriteLine(s.Bytes());
        log.IOResult();
    }
}

// ---------------------------------------------------------------------------------------------

bool OpenLogFile(const QString& fileName, int* error)
{
    TThreadState* st = State();
    if (!st)
        return false;
    const TErrnoKeeper keep;
    QStringList parts;
    for (const QString& arg : CommandLineArguments())
        parts << QuoteParamValue(arg);
    bool ok = st->ProtocolLog.Rewrite(fileName);
    if (ok)
        st->ProtocolLog.WriteLine(QStringLiteral("Log file opened for ") + parts.join(QLatin1Char(' ')));
    // One IOResult covers both the open and the first line, so a failed write also counts as not
    // opened and is reported through error.
    const int ioResult = st->ProtocolLog.IOResult();
    ok = ok && ioResult == 0;
    if (error != nullptr)
        *error = ioResult;
    st->ProtocolLogOpen = ok;
    MainLogOpen.store(ok);
    // The name is stored even when opening failed; worker threads build their own log names from
    // it.
    WriteShared(MainLogName, fileName);
    return ok;
}

bool OpenThreadProtocolLog(bool force)
{
    TThreadState* st = State();
    if (!st)
        return false;
    // Nothing is opened when the main log isn't open (unless forced), on the main thread (whose
    // protocol log is the main log), when the log is already open, or after an earlier attempt
    // (unless forced); the current state is answered.
    if ((!force && !MainLogOpen.load()) || MainThreadFlag || st->ProtocolLogOpen ||
        (!force && st->ProtocolLogTried))
        return st->ProtocolLogOpen;
    const TErrnoKeeper keep;
    // fetch_add gives each attempt, across all threads, its own number. With main log
    // /tmp/app.log, thread log name Worker, n 3 and thread id 1234, the name is
    // /tmp/app.logWorker.thread3#1234.log.
    const std::int32_t n = ProtocolLogCounter.fetch_add(1) + 1;
    const QString name = ReadShared(MainLogName) + st->ThreadLogName + QStringLiteral(".thread") +
                         QString::number(n) + QLatin1Char('#') + QString::number(CurrentThreadId()) +
                         QStringLiteral(".log");
    int ioResult = 0;
    if (st->ProtocolLog.Rewrite(name)) {
        st->ProtocolLog.Write(ByteOrderMark);
        st->ProtocolLog.WriteLine(QStringLiteral("Internet Protocol Log for separate thread for ") +
                                  st->ThreadLogName);
    }
    ioResult = st->ProtocolLog.IOResult();
    st->ProtocolLogOpen = ioResult == 0;
    if (st->LogForThisThread)
        WriteVerboseLogLine(QStringLiteral("IndyLogging to ") + name + QStringLiteral(", IOresult=") +
                            QString::number(ioResult));
    st->ProtocolLogTried = true;
    return st->ProtocolLogOpen;
}

// ---------------------------------------------------------------------------------------------

void OpenKZCPFile()
{
    TThreadState* st = State();
    if (!st)
        return;
    if (!st->KZCPFileName.isEmpty()) {
        st->KZCPFile.Append(st->KZCPFileName);
        return;
    }
    // The temp folder is fetched once and kept. An empty shared KZCP folder is set to it, so the
    // KZCP files of every later thread go to the same folder.
    if (TempEnvValue.isEmpty())
        TempEnvValue.SetString(TempFolderHook());
    QString folder = KZCPFolder();
    if (folder.isEmpty()) {
        folder = TempEnvValue.GetString();
        SetKZCPFolder(folder);
    }
    st->KZCPFileName =
        ShortStringText(JoinWithSeparator(folder,
                                          QStringLiteral("KZCP-") + ProgramFileName() + QLatin1Char('-') +
                                              QString::number(CurrentThreadId()) + QStringLiteral(".log"),
                                          QLatin1Char('/')));
    if (!st->KZCPFile.Rewrite(st->KZCPFileName))
        return;
    const QString rule = QStringLiteral("-------------");
    QString exe = QStringLiteral("exe: ") + ProgramPath();
    const QStringList args = CommandLineArguments();
    for (qsizetype i = 1; i < args.size(); ++i)
        exe += QLatin1Char(' ') + QuoteParamValue(args.at(i));
    for (const QString& line : {rule, QStringLiteral("NEW KZCP FILE"), rule, exe, rule})
        st->KZCPFile.WriteLine(line);
}

void WriteKZCPLine(const QByteArray& a)
{
    TThreadState* st = State();
    if (!st)
        return;
    const TErrnoKeeper keep;
    // Opened and closed around each line, so the line reaches the file at once and no descriptor
    // stays open between lines.
    OpenKZCPFile();
    QString text;
    DecodeUTF8OrAnsi(a, text);
    st->KZCPFile.WriteLine(NowTimeStr() + QLatin1Char(' ') + text);
    st->KZCPFile.Close();
    st->KZCPFile.IOResult();
}

// ---------------------------------------------------------------------------------------------

void GetThreadReport(bool /*all*/, std::int32_t /*threadId*/, QString& text)
{
    // exchange both tests and takes the flag, so a nested or concurrent call gets the busy text at
    // once.
    if (ThreadReportBusy.exchange(true)) {
        text = QStringLiteral("Thread Report Busy");
        return;
    }
    // Nothing is gathered on this platform; the guard still keeps reports from nesting.
    ThreadReportBusy.store(false);
}

bool SaveReport(const QString& folder, const QString& title, std::int64_t minFreeMB)
{
    CP(QStringLiteral("SaveReport"));
    // Refused while a thread report is being built, since it would only yield the busy text, or
    // while another save runs; the checkpoint above is written either way.
    if (ThreadReportBusy.load() || ReportBusy.exchange(true))
        return false;
    const TErrnoKeeper keep;
    bool result = false;
    try {
        QString text;
        GetThreadReport(true, 0, text);
        QStringList lines;
        if (!text.isEmpty())
            lines = text.split(QStringLiteral("\r\n"));
        QString target = folder;
        // An empty folder means the last one given, and a given folder is expanded and remembered.
        // A missing or non-directory target falls back to TEMP, then to the temp-folder hook.
        if (target.isEmpty()) {
            target = ReadShared(LastReportFolder);
        } else {
            ExpandEnvironmentVarsHook(target);
            WriteShared(LastReportFolder, ShortStringText(target));
        }
        if (target.isEmpty() || !QFileInfo(target).isDir())
            target = GetEnv(QStringLiteral("TEMP"));
        if (target.isEmpty())
            target = TempFolderHook();
        std::int64_t needed = 0;
        // The minimum in bytes, with an overflow check: 5000 MB is 5,242,880,000 bytes, and the
        // free space must be strictly more. An overflowing product skips the save.
        const bool fits = !__builtin_mul_overflow(minFreeMB, std::int64_t{1048576}, &needed);
        if (fits && DiskFreeBytesHook(target) > needed) {
            QString name = ProgramFileName() + QStringLiteral("-PID") + QString::number(getpid());
            if (!title.isEmpty())
                name += QLatin1Char('.') + MakeValidFileName(title, true);
            name += QStringLiteral(".activityreport-") + MakeValidFileName(NowStrMs(), true) +
                    QStringLiteral(".txt");
            // Report lines follow the byte order mark, each ended with CR LF; with no text
            // gathered, the file holds only the mark.
            QByteArray content = ByteOrderMark;
            for (const QString& line : lines)
                content += line.toUtf8() + "\r\n";
            TKZTextFile file;
            if (file.Rewrite(JoinWithSeparator(target, name, QLatin1Char('/')))) {
                file.Write(content);
                file.Close();
                result = file.IOResult() == 0;
            }
        }
    } catch (...) {
        result = false;
    }
    ReportBusy.store(false);
    return result;
}
