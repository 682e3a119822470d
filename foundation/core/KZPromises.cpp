/*
 * Defines the hook slots. The promise slots start empty, to be filled by higher layers, and the
 * service and exception slots start with the defaults defined here. The Slot helpers call the
 * checkpoint and lock-report hooks only when they are set. CheckPromise turns an empty slot into a
 * PromiseException. The defaults find the temp folder, expand %NAME% variables, ask statvfs for
 * free disk space and write exception reports to standard error. WithCurrentException passes the
 * exception being handled to a callback.
 */
#include "foundation/core/KZPromises.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <sys/statvfs.h>

// These start null; a caller that cannot do without one should pass it to CheckPromise before
// calling it.
TPasswordCipherHook PasswordCipherHook = nullptr;
TCRC32Hook CRC32Hook = nullptr;
TTimeLimitHook TimeLimitHook = nullptr;
TFileAgeHook FileAgeHook = nullptr;
TFileAgeDosHook FileAgeDosHook = nullptr;
TFileExistsHook FileExistsHook = nullptr;
TDeleteFileHook DeleteFileHook = nullptr;
TGetDecisionExHook GetDecisionExHook = nullptr;
TSecretInputDialogHook SecretInputDialogHook = nullptr;
TGetTextInputHook GetTextInputHook = nullptr;

void SlotCP(const QString& s)
{
    // The hook is copied once into a local, so it cannot be cleared between the test and the call.
    if (const TCheckpointHook hook = CheckpointHook)
        hook(s);
}

QString SlotLastCP()
{
    const TLastCheckpointHook hook = LastCheckpointHook;
    return hook ? hook() : QString();
}

void SlotVerboseLine(const QString& text)
{
    if (const TLockReportHook hook = LockReportHook)
        hook(TLockReport::VerboseLine, QByteArray(), text);
}

void CheckPromise(const void* p)
{
    if (p == nullptr)
        throw PromiseException(QStringLiteral("Broken Promise"));
}

TTempFolderHook TempFolderHook = DefaultTempFolder;
TExpandEnvironmentVarsHook ExpandEnvironmentVarsHook = DefaultExpandEnvironmentVars;
TDiskFreeBytesHook DiskFreeBytesHook = DefaultDiskFreeBytes;
TShowInfoOrWarningHook ShowInfoOrWarningHook = nullptr;

QString DefaultTempFolder()
{
    // Returns the first non-empty variable in this order.
    for (const char* name : {"TEMP", "TMP", "TMPDIR"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty())
            return value;
    }
    return QStringLiteral("/tmp");
}

// For example, with HOME=/h, "%HOME%/x" becomes "/h/x". With NOPE unset, "%NOPE%x%" stays as
// written: pos moves to the closing '%', so that '%' can open the next pair. An empty name, as in
// "%%", is kept too. The function always returns true.
bool DefaultExpandEnvironmentVars(QString& s)
{
    // As the Windows expansion does: a name that is not set stays as it was written.
    QString result;
    qsizetype pos = 0;
    while (pos < s.size()) {
        const qsizetype open = s.indexOf(QLatin1Char('%'), pos);
        const qsizetype close = open < 0 ? -1 : s.indexOf(QLatin1Char('%'), open + 1);
        if (close < 0) {
            result += s.mid(pos);
            break;
        }
        const QString name = s.mid(open + 1, close - open - 1);
        const QByteArray value = name.isEmpty() ? QByteArray() : qgetenv(name.toLocal8Bit().constData());
        if (name.isEmpty() || !qEnvironmentVariableIsSet(name.toLocal8Bit().constData())) {
            result += s.mid(pos, close - pos);
            pos = close;
            continue;
        }
        result += s.mid(pos, open - pos) + QString::fromLocal8Bit(value);
        pos = close + 1;
    }
    s = result;
    return true;
}

std::int64_t DefaultDiskFreeBytes(const QString& path)
{
    // errno is restored after statvfs, so a failure here does not change the caller's errno.
    const int savedErrno = errno;
    struct statvfs info
    {
    };
    const bool ok = statvfs(QFile::encodeName(path).constData(), &info) == 0;
    errno = savedErrno;
    if (!ok)
        return 0;
    // Blocks available to unprivileged callers times the fragment size; for example, 1000 × 4096 =
    // 4,096,000 bytes.
    return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
}

TWriteExceptionReportHook WriteExceptionReportHook = DefaultWriteExceptionReport;
TReportExceptionHook ReportExceptionHook = DefaultReportException;

void DefaultWriteExceptionReport(const std::exception* e, const QString& where)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(where), e != nullptr ? e->what() : "unknown exception");
}

void DefaultReportException(const std::exception* e, const QString& text)
{
    // Until a dialog area installs its own hook, reporting only writes the line to standard error.
    DefaultWriteExceptionReport(e, text);
}

void WithCurrentException(const std::function<void(const std::exception* e)>& fn)
{
    try {
        // Must be called from inside a catch handler; with no exception being handled, "throw;"
        // calls std::terminate.
        throw;
    } catch (const std::exception& e) {
        fn(&e);
    } catch (...) {
        fn(nullptr);
    }
}
