/*
 * Reports exceptions in three ways: it appends a text report to a per-program log in the temp
 * folder (or to a given log file), shows an "Application Error" box on the main thread, and
 * formats the box text into a caller's char16_t buffer. During static initialisation it installs a
 * terminate handler and sets the core's report hooks, so threads and std::terminate arrive here
 * too. Shared state consists of a global and a per-thread count of running reports, the last log
 * name under a mutex, and two re-entry flags. Soft exceptions write only their message to a log,
 * while all others get a full report with a stack trace.
 */
#include "foundation/ui/KZExceptionReport.h"

#include "foundation/core/Basics.h"
#include "foundation/core/Exception.h"
#include "foundation/core/Hex.h"
#include "foundation/core/KZAnsiStringUtils.h"
#include "foundation/core/KZCheckpoints.h"
#include "foundation/core/KZDebugger.h"
#include "foundation/core/KZGlobal.h"
#include "foundation/core/KZPromises.h"
#include "foundation/core/KZThreads.h"
#include "foundation/ui/KZGenericTextConsts.h"
#include "foundation/ui/KZMessageBoxAnswer.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <typeinfo>
#include <unistd.h>

namespace {

const QString CRLF = QStringLiteral("\r\n");
const QString ApplicationErrorTitle = QStringLiteral("Application Error");
// Sizes in bytes: 100 MiB normally, 1 MiB while a debugger is attached.
constexpr std::int64_t ExceptionLogLimit = 104'857'600;
constexpr std::int64_t ExceptionLogLimitUnderDebugger = 1'048'576;

std::mutex LastNameMutex;
// Written by reports on any thread, so it is only touched under LastNameMutex.
QString LastName;

void SetLastExceptionLogName(const QString& name)
{
    std::lock_guard<std::mutex> guard(LastNameMutex);
    LastName = name;
}

std::atomic<std::int32_t> ReportCount{0};
// Counts only the calling thread's reports, whereas ReportCount sums over all threads.
thread_local std::int32_t ThreadReportCount = 0;
// Set for the duration of a ReportException or ShowApplicationErrorBox call; a call that finds its
// flag set returns at once.
std::atomic<bool> ReportExceptionBusy{false};
std::atomic<bool> ErrorBoxBusy{false};

// Counts a report for its whole run. Checkpoints written meanwhile go to the console only, so
// that a report never feeds the trace files it may be reporting about.
class TReportCount
{
public:
    TReportCount()
    {
        ReportCount.fetch_add(1);
        ++ThreadReportCount;
        IncCheckpointSuppression();
    }
    ~TReportCount()
    {
        DecCheckpointSuppression();
        --ThreadReportCount;
        ReportCount.fetch_sub(1);
    }
    TReportCount(const TReportCount&) = delete;
    TReportCount& operator=(const TReportCount&) = delete;
};

// Holds a re-entry guard already taken and clears it on every way out.
class TGuardRelease
{
public:
    // The flag must already be set, typically by exchange(true); this object only clears it.
    explicit TGuardRelease(std::atomic<bool>& guard) : FGuard(guard) {}
    ~TGuardRelease() { FGuard.store(false); }
    TGuardRelease(const TGuardRelease&) = delete;
    TGuardRelease& operator=(const TGuardRelease&) = delete;

private:
    std::atomic<bool>& FGuard;
};

QString ExceptionClassName(const std::exception* e)
{
    if (e == nullptr)
        return {};
    // Own exceptions name themselves. Others are named from RTTI, demangled where possible and
    // otherwise shown with the raw mangled name.
    if (const auto* own = dynamic_cast<const Exception*>(e))
        return own->ClassName();
    const char* mangled = typeid(*e).name();
    int status = 0;
    // __cxa_demangle returns malloc'd memory, which std::free releases.
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    return QString::fromUtf8(status == 0 && demangled ? demangled.get() : mangled);
}

QString ExceptionMessage(const std::exception* e)
{
    if (e == nullptr)
        return {};
    if (const auto* own = dynamic_cast<const Exception*>(e))
        return own->Message();
    return QString::fromUtf8(e->what());
}

// Eight digits as the report has always shown them; an offset beyond 32 bits in full.
QString OffsetText(std::uintptr_t offset)
{
    if (offset <= 0xFFFFFFFFu)
        return LongWordToHex(static_cast<std::uint32_t>(offset));
    // Example: an offset of 0x100000000 gives the unpadded uppercase hex "100000000".
    return QString::number(static_cast<qulonglong>(offset), 16).toUpper();
}

struct TModuleOffset
{
    QString FileName;
    std::uintptr_t Offset = 0;
};

// Programs and libraries load at varying addresses here, so an address is told as its offset in
// the module holding it; without a module, as it is, in the program's name.
TModuleOffset FindModuleOffset(const void* address)
{
    Dl_info info{};
    // Example: an address of 0x7f001234 in a module loaded at 0x7f000000 gives offset 0x1234 in
    // that module's file.
    if (address != nullptr && dladdr(address, &info) != 0 && info.dli_fbase != nullptr) {
        const QString name = info.dli_fname != nullptr && *info.dli_fname != '\0'
                                 ? QFile::decodeName(info.dli_fname)
                                 : ProgramPath();
        return {name,
                reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(info.dli_fbase)};
    }
    // An unresolved address, including null, is reported as its raw value.
    return {ProgramPath(), reinterpret_cast<std::uintptr_t>(address)};
}

void WriteReportLines(TKZTextFile& file, const std::exception* e, const QString& where, std::uintptr_t offset)
{
    try {
        // A soft exception leaves only its message line, with no header and no stack trace.
        if (IsSoftException(e)) {
            file.WriteLine(ExceptionMessage(e));
        } else {
            QStringList lines;
            lines << QString()
                  << QStringLiteral("Application Error At ") + OffsetText(offset) + QStringLiteral(" on ") +
                         NowStr();
            lines << QStringLiteral("Exception ") + ExceptionClassName(e) + QStringLiteral(": ") +
                         ExceptionMessage(e);
            lines << QStringLiteral("Where: ") + where + QStringLiteral(", CP: ") + GetLastCP();
            lines << QStringLiteral("Executable: ") + ProgramPath();
            lines << QStringLiteral("CPU: ") + CPUBitnessText();
            lines << QStringLiteral("Reporting Thread ID: ") + QString::number(CurrentThreadId());
            lines << QStringLiteral("Size: ") + QString::number(QFileInfo(ProgramPath()).size());
            for (const QString& parameter : CommandLineParamsReader())
                lines << QStringLiteral("Parameter: ") + parameter;
            lines << QString() << QStringLiteral("Stack Trace") << QStringLiteral("-----------")
                  << QStringLiteral("-----------") << QString();
            QString threadReport;
            GetThreadReport(false, static_cast<std::int32_t>(CurrentThreadId()), threadReport);
            if (!threadReport.isEmpty())
                lines << threadReport;
            for (const QString& line : lines)
                file.WriteLine(line);
        }
    } catch (...) {
        // A report that cannot be completed is dropped: the program is in trouble already.
    }
    file.IOResult();
}

void ShowErrorBox(const QString& text)
{
    // Without a widget application (before start-up or after shut-down) no box can be shown.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(ApplicationErrorTitle), text.toLocal8Bit().constData());
        return;
    }
    QMessageBox box(QMessageBox::Critical, ApplicationErrorTitle, text, QMessageBox::Ok);
    // Plain text, so that an exception message is never read as rich-text markup.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    ExecMessageBox(box);
}

void MoveAsideWhenTooLarge(const QString& name)
{
    // Only a log of ours is moved: a link or someone else's file under this name in a shared
    // temp folder is neither followed nor taken away (the report then refuses to write there).
    struct stat info
    {
    };
    // lstat does not follow links. The file is moved only when it is a regular file, owned by the
    // effective user and larger than the limit.
    if (::lstat(QFile::encodeName(name).constData(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != ::geteuid() || info.st_size <= ExceptionLogSizeLimit())
        return;
    // Example: "/tmp/Foo_Exceptions.log" becomes "/tmp/Foo_Exceptions.prev.log". The old .prev
    // file is removed first because QFile::rename does not overwrite an existing file.
    const QString previous = name.chopped(4) + QStringLiteral(".prev.log");
    QFile::remove(previous);
    QFile::rename(name, previous);
}

// An exception on its way to std::terminate still reaches the exception log, and its text the
// standard error, before the program ends.
std::terminate_handler PreviousTerminate = nullptr;

void ReportTermination(const std::exception* e)
{
    try {
        WriteExceptionReport(e, QStringLiteral("std::terminate"), nullptr, true);
        char16_t buffer[2048];
        // Text longer than 2047 characters is cut short there, leaving room for the terminator.
        const std::int32_t n = KZExceptionErrorMessage(e, nullptr, buffer, 2048);
        std::fprintf(stderr, "%s\n", QString::fromUtf16(buffer, n).toLocal8Bit().constData());
    } catch (...) {
        // ending anyway
    }
}

[[noreturn]] void TerminateWithReport()
{
    // With no exception in flight, terminate was called directly and nothing is reported.
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            ReportTermination(&e);
        } catch (...) {
            ReportTermination(nullptr);
        }
    }
    if (PreviousTerminate != nullptr)
        PreviousTerminate();
    // Reached when no previous handler exists or when it returns.
    std::abort();
}

// The lambda runs once during static initialisation of this file, before main.
const bool ExceptionReportInitialised = [] {
    CP(QStringLiteral("KZExceptionReport ini"));
    // The handler it replaces is kept so that TerminateWithReport can call it afterwards.
    PreviousTerminate = std::set_terminate(TerminateWithReport);
    // Threads and the main-thread queue of the core report through these.
    WriteExceptionReportHook = [](const std::exception* e, const QString& where) {
        WriteExceptionReport(e, where, nullptr, true);
    };
    ReportExceptionHook = [](const std::exception* e, const QString& text) {
        ReportException(e, true, false, text);
    };
    CP(QStringLiteral("KZExceptionReport ini done"));
    return true;
}();

} // namespace

QString LastExceptionLogName()
{
    std::lock_guard<std::mutex> guard(LastNameMutex);
    return LastName;
}

std::int32_t ExceptionReportsRunning()
{
    return ReportCount.load();
}

std::int32_t ThreadExceptionReportsRunning()
{
    return ThreadReportCount;
}

QString ExceptionLogName()
{
    // The placeholder is expanded by the hook. Failure, an unchanged text or an empty result
    // selects the temp-folder hook instead.
    const QString tempLocation = QStringLiteral("%TEMP%");
    QString folder = tempLocation;
    if (!ExpandEnvironmentVarsHook(folder) || folder == tempLocation || folder.isEmpty())
        folder = TempFolderHook(); // TEMP is rarely set here: TMP, TMPDIR, then /tmp
    QString program = QFileInfo(ProgramPath()).fileName();
    // Example: program "/opt/app/Foo.exe" gives "<folder>/Foo_Exceptions.log". Every ".exe" in the
    // name is removed, in any case.
    program.remove(QStringLiteral(".exe"), Qt::CaseInsensitive);
    return folder + QLatin1Char('/') + program + QStringLiteral("_Exceptions.log");
}

std::int64_t ExceptionLogSizeLimit()
{
    return DebuggerAttached() ? ExceptionLogLimitUnderDebugger : ExceptionLogLimit;
}

bool IsSoftException(const std::exception* e)
{
    // An exception of unknown type is never soft, so it always gets the full report.
    if (e == nullptr)
        return false;
    if (dynamic_cast<const SoftException*>(e) != nullptr || dynamic_cast<const EConvertError*>(e) != nullptr)
        return true;
    const QString name = ExceptionClassName(e);
    if (name.startsWith(QLatin1String("EIB_")) || name.startsWith(QLatin1String("EId")))
        return true;
    static const QStringList softNames = {QStringLiteral("EIdConnClosedGracefully"),
                                          QStringLiteral("EClipboardException"),
                                          QStringLiteral("EZFException"),
                                          QStringLiteral("EStreamVerifyError"),
                                          QStringLiteral("EReadError"),
                                          QStringLiteral("EWriteError"),
                                          QStringLiteral("ESynapseError"),
                                          QStringLiteral("EKZAccessDenied"),
                                          QStringLiteral("TWebServerException"),
                                          QStringLiteral("EFOpenError"),
                                          QStringLiteral("EThreadKilledException")};
    if (softNames.contains(name))
        return true;
    // A canceled operation is also treated as soft, but only when the message matches the generic
    // text exactly.
    if (ExceptionMessage(e) == txtOperationCanceled())
        return true;
    return name.contains(QLatin1String("Socket"));
}

void ReportException(const std::exception* e, bool /*logToThreadLogs*/, bool /*showAlways*/,
                     const QString& text)
{
    // A second report that arrives while one runs, from any thread or from within the box, is
    // dropped rather than waited for.
    if (ReportExceptionBusy.exchange(true))
        return;
    const TGuardRelease release(ReportExceptionBusy);
    const TReportCount count;
    if (OpenThreadProtocolLog(false))
        WriteExceptionReport(e, text + QStringLiteral(" (soft exception in separate thread)"),
                             &ThreadProtocolLog(), false);
    // The exception's own message comes first, then the caller's text on the next line.
    const QString message = ExceptionMessage(e) + CRLF + text;
    if (IsMainThread()) {
        CP(QStringLiteral("WndMsgBx"));
        ShowErrorBox(message);
        return;
    }
    if (GetLogForThisThread())
        WriteVerboseLogLine(message);
    // A box belongs to the main thread: it is shown there, and this thread goes on.
    TKZThread::Queue(nullptr, TThreadMethod([message] {
                         CP(QStringLiteral("WndMsgBx"));
                         ShowErrorBox(message);
                     }));
}

void KZShowException(const std::exception* e, const void* /*address*/)
{
    ReportException(e, true, false, QString());
}

std::int32_t FormatExceptionMessage(const std::exception* e, const void* address, char16_t* buffer,
                                    std::int32_t size, bool offerMore)
{
    // Nothing is written when the buffer is null or has no room, not even a terminator.
    if (buffer == nullptr || size <= 0)
        return 0;
    const TModuleOffset module = FindModuleOffset(address);
    // Only the file name without folders is kept, and at most 521 characters of it.
    const QString moduleName =
        module.FileName.mid(module.FileName.lastIndexOf(QLatin1Char('/')) + 1).left(521);
    const QString message = ExceptionMessage(e);
    // A period is appended only to a non-empty message that does not already end with one.
    const QString suffix =
        !message.isEmpty() && !message.endsWith(QLatin1Char('.')) ? QStringLiteral(".") : QString();
    QString text = QStringLiteral("Exception ") + ExceptionClassName(e) + QStringLiteral(" in module ") +
                   moduleName + QStringLiteral(" at ") + OffsetText(module.Offset) + QStringLiteral(".") +
                   CRLF + CRLF + message + suffix + CRLF + CRLF;
    if (offerMore)
        text += QStringLiteral("Please click OK to see more information.");
    else
        text += QStringLiteral("Further information in ") + LastExceptionLogName() + QStringLiteral(".");
    // Example: a 3000-character text and size 2048 give n = 2047 characters plus a terminator at
    // buffer[2047]. The returned count excludes the terminator.
    const std::int32_t n = static_cast<std::int32_t>(std::min<qsizetype>(text.size(), size - 1));
    std::copy_n(reinterpret_cast<const char16_t*>(text.utf16()), n, buffer);
    buffer[n] = u'\0';
    return n;
}

std::int32_t KZExceptionErrorMessage(const std::exception* e, const void* address, char16_t* buffer,
                                     std::int32_t size)
{
    return FormatExceptionMessage(e, address, buffer, size, false);
}

void WriteExceptionReport(const std::exception* e, const QString& where, TKZTextFile* logFile,
                          bool alsoToThreadLog)
{
    // The caller's place stands for the exception's, which C++ does not keep.
    const std::uintptr_t offset =
        FindModuleOffset(__builtin_extract_return_addr(__builtin_return_address(0))).Offset;
    const TReportCount count;
    const TErrnoKeeper keep;
    // A given log file receives only this report and becomes the last log name. It is left open.
    if (logFile != nullptr) {
        WriteReportLines(*logFile, e, where, offset);
        SetLastExceptionLogName(logFile->FileName());
        return;
    }
    if (alsoToThreadLog && GetLogForThisThread() && ThreadVerboseLog().IsOpen())
        WriteReportLines(ThreadVerboseLog(), e, where, offset);
    const QString name = ExceptionLogName();
    MoveAsideWhenTooLarge(name);
    TKZTextFile file;
    // Appends to an existing log and otherwise creates it. If neither works, nothing is written
    // and the last log name stays as it was.
    if (!file.Append(name) && !file.Rewrite(name))
        return;
    WriteReportLines(file, e, where, offset);
    file.Close();
    file.IOResult();
    SetLastExceptionLogName(name);
}

void ShowApplicationErrorBox(const std::exception* e, const void* address, const QString& /*where*/,
                             bool offerMore)
{
    // A box requested while another is open is dropped, whichever thread asks.
    if (ErrorBoxBusy.exchange(true))
        return;
    const TGuardRelease release(ErrorBoxBusy);
    char16_t buffer[2048];
    const std::int32_t n = FormatExceptionMessage(e, address, buffer, 2048, offerMore);
    CP(QStringLiteral("WndMsgBx"));
    ShowErrorBox(QString::fromUtf16(buffer, n));
}
