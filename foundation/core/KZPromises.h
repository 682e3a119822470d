#pragma once

#include "foundation/core/Exception.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <exception>
#include <functional>

// Raised when a hook slot that a caller cannot do without is still empty.
QLI_DECLARE_EXCEPTION(PromiseException, Exception);

// Hook slots: declared here, filled during start-up by the unit that owns the implementation,
// so that low-level code can call a routine living in a unit it must not depend on.
using TPasswordCipherHook = void (*)(const QByteArray& input, const QByteArray& key, bool encrypt,
                                     QByteArray& output);
using TCRC32Hook = std::uint32_t (*)(const void* data, std::int32_t length, std::uint32_t crc);
using TTimeLimitHook = bool (*)(std::int32_t seconds, const QByteArray& tag,
                                const std::function<void()>& proc);
using TFileAgeHook = bool (*)(const QString& fileName, QDateTime& age);
using TFileAgeDosHook = std::int32_t (*)(const QString& fileName);
using TFileExistsHook = bool (*)(const QString& fileName);
using TDeleteFileHook = bool (*)(const QString& fileName);

// The dialog area's yes/no question, for the areas beneath it (the settings, the progress dialog);
// empty until that area starts.
using TGetDecisionExHook = bool (*)(const QString& msg, const QString& title, bool defaultAnswer,
                                    bool canCancel, std::int32_t timeOut, bool callHook);
// The input dialog for a secret: shown on the main thread (whatever thread asks), the typed text
// hidden; canceled tells whether the user canceled. Empty: nobody can be asked.
using TSecretInputDialogHook = QString (*)(const QString& text, std::int32_t maxLength, bool& canceled);
// GetTextInput, callable from any thread.
using TGetTextInputHook = QString (*)(const QString& msg, std::int32_t maxLength, bool& canceled,
                                      bool password, const QString& defaultText);

extern TPasswordCipherHook PasswordCipherHook;
extern TCRC32Hook CRC32Hook;
extern TTimeLimitHook TimeLimitHook;
extern TFileAgeHook FileAgeHook;
extern TFileAgeDosHook FileAgeDosHook;
extern TFileExistsHook FileExistsHook;
extern TDeleteFileHook DeleteFileHook;
extern TGetDecisionExHook GetDecisionExHook;
extern TSecretInputDialogHook SecretInputDialogHook;
extern TGetTextInputHook GetTextInputHook;

// Raises PromiseException "Broken Promise" when the slot handed over is empty.
void CheckPromise(const void* p);

template <typename Fn> void CheckPromise(Fn* fn)
{
    CheckPromise(reinterpret_cast<const void*>(fn));
}

// Slots the settings and system-services areas fill at start-up; unlike the promises above they
// start with a sound default, because the trace and report writers must work before that.
// The temp folder: TEMP, TMP, TMPDIR, else "/tmp".
using TTempFolderHook = QString (*)();
// Expands environment variables written as %NAME% in place; true when that succeeded.
using TExpandEnvironmentVarsHook = bool (*)(QString& s);
// Free bytes available to the caller on the volume holding the path; 0 when unknown.
using TDiskFreeBytesHook = std::int64_t (*)(const QString& path);

extern TTempFolderHook TempFolderHook;
extern TExpandEnvironmentVarsHook ExpandEnvironmentVarsHook;
extern TDiskFreeBytesHook DiskFreeBytesHook;

// The dialog area's notice (information or warning icon), for the few checks of the lower areas
// that tell the user something; empty until that area starts, and then nothing is shown.
using TShowInfoOrWarningHook = bool (*)(const QString& text, bool info);
extern TShowInfoOrWarningHook ShowInfoOrWarningHook;

// Slots of the checkpoint log, which stands above the locks, the clocks, the paths and the
// environment lookup that report through them. The checkpoint unit defines them already filled,
// so they work from the first moment of start-up; an emptied slot reports nothing.
using TCheckpointHook = void (*)(const QString& s);
using TLastCheckpointHook = QString (*)();
// What a lock reports beyond its checkpoints, with the lock's name. The file layer's diagnostic
// lines go the VerboseLine way too, without a name.
enum class TLockReport
{
    Delay,       // a long wait: a line into the thread's protocol log when it is open
    HangReport,  // the activity report "Hang Report CS " and the name
    VerboseLine, // text into the thread's verbose log when the thread logs
    OwnerError,  // the bookkeeping did not match; text tells owner and caller
};
using TLockReportHook = void (*)(TLockReport report, const QByteArray& name, const QString& text);
extern TCheckpointHook CheckpointHook;
extern TLastCheckpointHook LastCheckpointHook;
extern TLockReportHook LockReportHook;

// The wipes of secrets for the text conversions beneath them; defined filled by the unit that
// owns them.
using TWipeStringHook = void (*)(QString& s);
using TWipeAnsiStringHook = void (*)(QByteArray& a);
extern TWipeStringHook WipeStringHook;
extern TWipeAnsiStringHook WipeAnsiStringHook;

// A checkpoint, the thread's last one, and a line into the thread's verbose log while the thread
// logs, through the slots above.
void SlotCP(const QString& s);
QString SlotLastCP();
void SlotVerboseLine(const QString& text);

QString DefaultTempFolder();
bool DefaultExpandEnvironmentVars(QString& s);
std::int64_t DefaultDiskFreeBytes(const QString& path);

// The exception log and the "Application Error" report belong to the dialog area; it fills these
// at start-up, so that threads and the main-thread queue can report what escaped them. Until then
// both write the message to the standard error. A null exception is one that is no std::exception.
// Appends a report to the exception log; where tells the place.
using TWriteExceptionReportHook = void (*)(const std::exception* e, const QString& where);
// Shows the exception (the box on the main thread) with the caller's text.
using TReportExceptionHook = void (*)(const std::exception* e, const QString& text);
extern TWriteExceptionReportHook WriteExceptionReportHook;
extern TReportExceptionHook ReportExceptionHook;
void DefaultWriteExceptionReport(const std::exception* e, const QString& where);
void DefaultReportException(const std::exception* e, const QString& text);
// Calls fn with the exception being handled (null when it is no std::exception); for catch (...).
void WithCurrentException(const std::function<void(const std::exception* e)>& fn);
