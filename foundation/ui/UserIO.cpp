/*
 * Routes the program's user dialogs (notes, yes/no decisions, timed questions with skip options
 * and text input) and carries such calls from other threads to the main thread. Each public entry
 * applies text replacement, returns its default at once when UserIOSilent is set, and lets an
 * installed handler answer first; on the main thread it then shows a message box or form directly.
 * From another thread it writes its arguments into a shared slot record under a lock, runs a
 * TGlobalProcs method on the main thread through OnMainThreadAndWait and reads the answer back;
 * that method calls the same routine again, which now takes the main-thread path. A static
 * installer puts four entry points into the dialog hooks.
 */
#include "foundation/ui/UserIO.h"

#include "foundation/core/KZAnsiStringUtils.h"
#include "foundation/core/KZCheckpoints.h"
#include "foundation/core/KZDebugger.h"
#include "foundation/core/KZGlobal.h"
#include "foundation/core/KZPromises.h"
#include "foundation/ui/Decision.h"
#include "foundation/ui/GetInput.h"
#include "foundation/ui/KZGenericTextConsts.h"
#include "foundation/ui/KZMessageBoxAnswer.h"

#include <QApplication>
#include <QCursor>
#include <QMessageBox>
#include <QPushButton>
#include <mutex>

void (*BeforeDialogHook)() = nullptr;
TShowInfoHandler ShowInfoHandler;
TDecisionHandler DecisionHandler;
// 0 means no default: a decision with time-out 0 gets the timed dialog only when this is above 0.
std::int32_t DefaultDecisionTimeOut = 0;
// Per thread, so each thread sees whether its own last question was canceled and not another
// thread's.
thread_local bool LastDecisionCanceled = false;

namespace {

// Held by another thread while its dialog is shown on the main thread: one marshalled dialog at a
// time; a second thread takes its default instead of waiting.
std::mutex UserIOLock;
// Held by another thread while its AskQuestion is on the main thread; a second one waits, so that
// no caller overwrites another's arguments.
std::mutex AskQuestionLock;

// The arguments and answers of the one marshalled call in flight: written by the thread that holds
// the lock, read and answered by the main thread while that thread waits.
struct TUserIOSlots
{
    // Filled by the calling thread before the marshalled call; the main thread writes the result
    // fields back before the caller reads them.
    QString Msg;
    bool Default = false;
    bool CanCancel = false;
    std::int32_t TimeOut = 0;
    std::int32_t MaxLen = 0;
    QString DefaultText;
    bool Password = false;
    QString InputResult;
    bool InputCanceled = false;
    bool DecisionResult = false;
    bool DecisionCanceled = false;
} Slots;

// The AskQuestion counterpart, guarded by AskQuestionLock; Result and Canceled are written back by
// GlobalAskQuestion.
struct TAskQuestionSlots
{
    QString Msg;
    QString Title;
    bool DefaultYes = false;
    bool CanCancel = false;
    std::int32_t TimeOut = 0;
    std::int32_t SkipID = 0;
    tSkipTypes SkipType = stNone;
    std::int32_t Result = 0;
    bool Canceled = false;
} AskSlots;

void CallBeforeDialogHook()
{
    if (BeforeDialogHook != nullptr)
        BeforeDialogHook();
}

QString MainThreadMark()
{
    // Y or N in checkpoint texts, telling which thread asked.
    return OnMainThread() ? QStringLiteral("Y") : QStringLiteral("N");
}

// The hourglass gives way to the normal cursor while the user answers.
class TNormalCursorWhileAsking
{
public:
    TNormalCursorWhileAsking()
    {
        const QCursor* cursor = QApplication::overrideCursor();
        // Only a busy cursor is swapped; any other or no override cursor is left alone, and the
        // destructor pops only the one it pushed.
        FWasBusy = cursor != nullptr && cursor->shape() == Qt::WaitCursor;
        if (FWasBusy)
            QApplication::setOverrideCursor(Qt::ArrowCursor);
    }
    ~TNormalCursorWhileAsking()
    {
        if (FWasBusy)
            QApplication::restoreOverrideCursor();
    }
    TNormalCursorWhileAsking(const TNormalCursorWhileAsking&) = delete;
    TNormalCursorWhileAsking& operator=(const TNormalCursorWhileAsking&) = delete;

private:
    bool FWasBusy = false;
};

// Sets a per-thread flag for one call and puts the previous value back, also on an exception.
class TFlagForCall
{
public:
    TFlagForCall(bool& flag, bool value) : FFlag(flag), FSaved(flag) { FFlag = value; }
    ~TFlagForCall() { FFlag = FSaved; }
    TFlagForCall(const TFlagForCall&) = delete;
    TFlagForCall& operator=(const TFlagForCall&) = delete;

private:
    bool& FFlag;
    bool FSaved;
};

int ShowNote(const QString& text, bool info, QWidget* owner)
{
    // Plain text format, so markup in the message shows literally.
    QMessageBox box(info ? QMessageBox::Information : QMessageBox::Warning, sHinweis(), text, QMessageBox::Ok,
                    owner);
    box.setTextFormat(Qt::PlainText);
    return ExecMessageBox(box);
}

// A Yes/No(/Cancel) message box with the question icon, answered 1, 0 or -1.
int ShowQuestionBox(const QString& msg, const QString& title, bool defaultAnswer, bool canCancel,
                    QWidget* owner)
{
    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
    if (canCancel)
        buttons |= QMessageBox::Cancel;
    QMessageBox box(QMessageBox::Question, title, msg, buttons, owner);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(defaultAnswer ? QMessageBox::Yes : QMessageBox::No);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    // RunQuestion gets two callables: one runs the box, the other presses its default button; the
    // result is the standard button code.
    const int answer = RunQuestion(
        box, [&box] { return ExecMessageBox(box); }, [&box] { box.defaultButton()->click(); });
    if (answer == QMessageBox::Yes)
        return 1;
    // Yes gives 1, Cancel gives -1, and No or any other code gives 0.
    return answer == QMessageBox::Cancel ? -1 : 0;
}

// The routines below take texts that have passed text replacement already.

bool ESCWarningReplaced(const QString& text, bool info)
{
    // Silent mode counts as shown: the caller gets true.
    if (UserIOSilent)
        return true;
    if (OnMainThread()) {
        CallBeforeDialogHook();
        Checkpoint(QStringLiteral("WndMsgBx"));
        ShowNote(text, info, QApplication::activeWindow());
        return true;
    }
    // A worker never waits here: while another worker's dialog is pending this note is dropped,
    // and under a debugger it raises an exception instead.
    std::unique_lock<std::mutex> lock(UserIOLock, std::try_to_lock);
    if (!lock.owns_lock()) {
        if (DebuggerAttached())
            throw SoftException(QStringLiteral("Too many ESCWarnings from different threads."));
        return true;
    }
    // Only the text travels; GlobalESCWarning calls this again with info false, so a worker's note
    // always shows as a warning.
    Slots.Msg = text;
    OnMainThreadAndWait([] { GlobalProcs().GlobalESCWarning(); });
    return true;
}

bool GetDecisionCoreReplaced(const QString& msg, const QString& title, bool defaultAnswer, bool canCancel,
                             std::int32_t timeOut, bool callHook);

std::int32_t AskQuestionReplaced(const QString& msg, bool defaultYes, bool canCancel, const QString& title,
                                 std::int32_t timeOut, std::int32_t skipID, tSkipTypes skipType);

bool GetDecisionDialogReplaced(const QString& msg, const QString& title, bool defaultAnswer, bool canCancel,
                               std::int32_t timeOut)
{
    Checkpoint(QStringLiteral("GetDec, Timeout=") + QString::number(timeOut) +
               QStringLiteral(" IsMainThread=") + MainThreadMark());
    // Off the main thread the core routine carries the call over.
    if (!OnMainThread())
        return GetDecisionCoreReplaced(msg, title, defaultAnswer, canCancel, timeOut, true);
    QString message = msg;
    // A question mark is added only when the text has none anywhere: "Delete the file" becomes
    // "Delete the file?".
    if (!message.contains(QLatin1Char('?')))
        message += QLatin1Char('?');
    // A timed question goes through the question form; only an answer of 1 counts as yes, and that
    // path sets LastDecisionCanceled itself.
    if (timeOut != 0)
        return AskQuestionReplaced(message, defaultAnswer, canCancel, title, timeOut, 0, stNone) == 1;
    LastDecisionCanceled = false;
    Checkpoint(QStringLiteral("WndMsgBx"));
    // Only the title is localized here; the box has no owner window.
    const int answer = ShowQuestionBox(message, LocalizeText(title), defaultAnswer, canCancel, nullptr);
    LastDecisionCanceled = answer < 0;
    return answer > 0;
}

bool GetDecisionCoreReplaced(const QString& msg, const QString& title, bool defaultAnswer, bool canCancel,
                             std::int32_t timeOut, bool callHook)
{
    bool result = defaultAnswer;
    if (UserIOSilent)
        return result;
    // A handler that returns true has answered through result, and no dialog is shown.
    if (DecisionHandler &&
        DecisionHandler(msg, title, defaultAnswer, canCancel, timeOut, result, UserIOThreadValue()))
        return result;
    // Checked again after the handler, in case the silent mode was set while it ran; then no
    // cancel mark is left.
    if (UserIOSilent) {
        LastDecisionCanceled = false;
        return defaultAnswer;
    }
    if (OnMainThread()) {
        if (callHook)
            CallBeforeDialogHook();
        const TNormalCursorWhileAsking cursor;
        // A time-out of 0 takes the program default: with a default of 30 the question closes
        // itself after 30 seconds; a negative value stays negative and gives the untimed box.
        const std::int32_t seconds = timeOut == 0 ? DefaultDecisionTimeOut : timeOut;
        if (seconds > 0)
            return GetDecisionDialogReplaced(LocalizeText(msg), LocalizeText(title), defaultAnswer, canCancel,
                                             seconds);
        Checkpoint(QStringLiteral("WndMsgBx"));
        const int answer =
            ShowQuestionBox(msg, title, defaultAnswer, canCancel, QApplication::activeWindow());
        LastDecisionCanceled = answer < 0;
        return answer > 0;
    }
    std::unique_lock<std::mutex> lock(UserIOLock, std::try_to_lock);
    if (!lock.owns_lock()) {
        if (DebuggerAttached())
            throw SoftException(QStringLiteral("Too many GetDecisions from different threads."));
        // A question no one could be asked counts as canceled, with the default as answer.
        LastDecisionCanceled = true;
        return defaultAnswer;
    }
    Slots.Msg = msg;
    Slots.Default = defaultAnswer;
    Slots.CanCancel = canCancel;
    Slots.TimeOut = timeOut;
    // Preset so that a main thread in silent mode, which returns without answering, leaves the
    // default and no cancel mark.
    Slots.DecisionResult = defaultAnswer;
    Slots.DecisionCanceled = false;
    OnMainThreadAndWait([] { GlobalProcs().GlobalGetDecision(); });
    LastDecisionCanceled = Slots.DecisionCanceled;
    return Slots.DecisionResult;
}

std::int32_t AskQuestionReplaced(const QString& msg, bool defaultYes, bool canCancel, const QString& title,
                                 std::int32_t timeOut, std::int32_t skipID, tSkipTypes skipType)
{
    Checkpoint(QStringLiteral("AskQ, Timeout=") + QString::number(timeOut) +
               QStringLiteral(" IsMainThread=") + MainThreadMark());
    if (UserIOSilent)
        return defaultYes ? 1 : 0;
    // Neither timed nor skippable: the plain decision box, mapped to 1, 0 or -1 through
    // LastDecisionCanceled.
    if (timeOut == 0 && skipID == 0) {
        if (GetDecisionDialogReplaced(msg, title, defaultYes, canCancel, 0))
            return 1;
        return LastDecisionCanceled ? -1 : 0;
    }
    if (OnMainThread()) {
        std::unique_ptr<TFDecision> form;
        CreateKZForm(form);
        if (!form) {
            // Reported already; a question that cannot be asked counts as canceled.
            LastDecisionCanceled = true;
            return -1;
        }
        const std::int32_t result =
            form->AskQuestion(msg, defaultYes, canCancel, title, timeOut, skipID, skipType);
        LastDecisionCanceled = form->Canceling;
        return result;
    }
    // Unlike UserIOLock this waits, so several workers' questions are asked one after the other.
    const std::lock_guard<std::mutex> lock(AskQuestionLock);
    // Result starts at the default answer, 1 for yes and 0 for no.
    AskSlots = {msg, title, defaultYes, canCancel, timeOut, skipID, skipType, defaultYes ? 1 : 0, false};
    OnMainThreadAndWait([] { GlobalProcs().GlobalAskQuestion(); });
    LastDecisionCanceled = AskSlots.Canceled;
    return AskSlots.Result;
}

} // namespace

std::intptr_t& UserIOThreadValue()
{
    // Zero until the thread sets it; passed to the handlers so they can tell callers apart.
    thread_local std::intptr_t value = 0;
    return value;
}

TGlobalProcs& GlobalProcs()
{
    static TGlobalProcs procs;
    return procs;
}

void TGlobalProcs::GlobalGetDecision()
{
    if (UserIOSilent)
        return;
    CallBeforeDialogHook();
    // The worker's answer is the worker's: the main thread's own mark stays as it was.
    const TFlagForCall keepMainMark(LastDecisionCanceled, false);
    // A question from another thread always carries the default title.
    Slots.DecisionResult = GetDecisionCoreReplaced(Slots.Msg, DefaultQuestionTitle, Slots.Default,
                                                   Slots.CanCancel, Slots.TimeOut, true);
    // Copied before keepMainMark puts the main thread's own mark back.
    Slots.DecisionCanceled = LastDecisionCanceled;
}

void TGlobalProcs::GlobalGetInput()
{
    if (UserIOSilent)
        return;
    CallBeforeDialogHook();
    // PasswordInput holds the worker's choice for this one input and is restored afterwards.
    const TFlagForCall password(PasswordInput, Slots.Password);
    Slots.InputResult = GetInputReplaced(Slots.Msg, Slots.MaxLen, Slots.InputCanceled, Slots.DefaultText);
}

void TGlobalProcs::GlobalESCWarning()
{
    if (UserIOSilent)
        return;
    CallBeforeDialogHook();
    ESCWarningReplaced(Slots.Msg, false);
}

void TGlobalProcs::GlobalAskQuestion()
{
    // The worker's cancel mark is read from LastDecisionCanceled and handed back through AskSlots,
    // leaving the main thread's mark unchanged.
    const TFlagForCall keepMainMark(LastDecisionCanceled, false);
    AskSlots.Result =
        AskQuestionReplaced(AskSlots.Msg, AskSlots.DefaultYes, AskSlots.CanCancel, AskSlots.Title,
                            AskSlots.TimeOut, AskSlots.SkipID, AskSlots.SkipType);
    AskSlots.Canceled = LastDecisionCanceled;
}

bool ShowInfoOrWarning(const QString& text, bool info)
{
    QString message = text;
    ApplyTextReplacement(message);
    if (UserIOSilent)
        return true;
    // A handler returning true has shown the text itself.
    if (ShowInfoHandler && ShowInfoHandler(message, UserIOThreadValue()))
        return true;
    // From another thread the text is localized and marshalled, always as a warning; info is not
    // passed on.
    if (!OnMainThread())
        return ESCWarningReplaced(LocalizeMessage(message), false);
    CallBeforeDialogHook();
    Checkpoint(QStringLiteral("WndMsgBx"));
    // Unlike ESCWarningReplaced, the note has no owner window.
    ShowNote(message, info, nullptr);
    return true;
}

bool ESCWarning(const QString& text, bool info)
{
    QString message = text;
    ApplyTextReplacement(message);
    return ESCWarningReplaced(message, info);
}

QString GetTextInput(const QString& msg, std::int32_t maxLen, bool& canceled, bool password,
                     const QString& defaultText)
{
    QString message = msg;
    ApplyTextReplacement(message);
    if (UserIOSilent)
        return {};
    // Set for both paths; the marshalled path sets it again on the main thread from
    // Slots.Password.
    const TFlagForCall passwordMode(PasswordInput, password);
    if (OnMainThread()) {
        CallBeforeDialogHook();
        return GetInputReplaced(message, maxLen, canceled, defaultText);
    }
    std::unique_lock<std::mutex> lock(UserIOLock, std::try_to_lock);
    if (!lock.owns_lock()) {
        if (DebuggerAttached())
            throw SoftException(QStringLiteral("Too many Gets from different threads."));
        // While another worker's dialog is pending, the input counts as canceled and is empty.
        canceled = true;
        return {};
    }
    Slots.Msg = message;
    Slots.MaxLen = maxLen;
    Slots.DefaultText = defaultText;
    Slots.Password = password;
    Slots.InputResult.clear();
    // The caller's incoming canceled value seeds the slot and comes back changed only if the
    // dialog writes it.
    Slots.InputCanceled = canceled;
    OnMainThreadAndWait([] { GlobalProcs().GlobalGetInput(); });
    canceled = Slots.InputCanceled;
    QString result = Slots.InputResult;
    // The slots outlive the call: a password typed into them does not stay behind.
    Slots.InputResult.clear();
    Slots.DefaultText.clear();
    return result;
}

bool GetDecision(const QString& msg, bool defaultAnswer, bool canCancel, std::int32_t timeOut, bool callHook)
{
    // The default question title stands in for a title.
    return GetDecisionEx(msg, DefaultQuestionTitle, defaultAnswer, canCancel, timeOut, callHook);
}

bool GetDecisionEx(const QString& msg, const QString& title, bool defaultAnswer, bool canCancel,
                   std::int32_t timeOut, bool callHook)
{
    Checkpoint(QStringLiteral("GetDec"));
    QString message = msg;
    QString caption = title;
    ApplyTextReplacement(message);
    ApplyTextReplacement(caption);
    if (UserIOSilent)
        return defaultAnswer;
    if (!OnMainThread())
        return GetDecisionCoreReplaced(message, caption, defaultAnswer, canCancel, timeOut, callHook);
    if (callHook)
        CallBeforeDialogHook();
    const TNormalCursorWhileAsking cursor;
    const bool answer = GetDecisionDialogReplaced(message, caption, defaultAnswer, canCancel, timeOut);
    Checkpoint(QStringLiteral("GetDecX"));
    return answer;
}

bool GetDecisionCore(const QString& msg, const QString& title, bool defaultAnswer, bool canCancel,
                     std::int32_t timeOut, bool callHook)
{
    QString message = msg;
    QString caption = title;
    ApplyTextReplacement(message);
    ApplyTextReplacement(caption);
    return GetDecisionCoreReplaced(message, caption, defaultAnswer, canCancel, timeOut, callHook);
}

std::int32_t AskQuestion(const QString& msg, bool defaultYes, bool canCancel, const QString& title,
                         std::int32_t timeOut, std::int32_t skipID, tSkipTypes skipType)
{
    QString message = msg;
    // An empty title becomes the default question title before replacement.
    QString caption = title.isEmpty() ? DefaultQuestionTitle : title;
    ApplyTextReplacement(message);
    ApplyTextReplacement(caption);
    return AskQuestionReplaced(message, defaultYes, canCancel, caption, timeOut, skipID, skipType);
}

bool GetDecisionDialog(const QString& msg, const QString& title, bool defaultAnswer, bool canCancel,
                       std::int32_t timeOut)
{
    QString message = msg;
    QString caption = title;
    ApplyTextReplacement(message);
    ApplyTextReplacement(caption);
    return GetDecisionDialogReplaced(message, caption, defaultAnswer, canCancel, timeOut);
}

// The settings area lies beneath this one and reaches the dialogs through these slots. The linker
// keeps this file in every program that links the library (see CMakeLists.txt).
extern "C" const int QliDialogHooksAnchor = 0;

namespace {

// The settings-password dialog: the hook before every dialog, then the input dialog with the typed
// text hidden; from another thread both run on the main thread while the caller waits.
QString AskSecret(const QString& text, std::int32_t maxLength, bool& canceled)
{
    // The hook before each dialog runs on the main thread in either case.
    if (OnMainThread())
        CallBeforeDialogHook();
    else
        OnMainThreadAndWait(CallBeforeDialogHook);
    // Password mode for this one input, restored on return or on an exception.
    const TFlagForCall passwordMode(PasswordInput, true);
    return GetInputWithOptions(text, maxLength, canceled, QString());
}

// Its constructor, run during static initialization, sets the four hooks to this file's entry
// points.
const struct TDialogHooksInstaller
{
    TDialogHooksInstaller()
    {
        ShowInfoOrWarningHook = ShowInfoOrWarning;
        GetDecisionExHook = GetDecisionEx;
        SecretInputDialogHook = AskSecret;
        GetTextInputHook = GetTextInput;
    }
} DialogHooksInstaller;

} // namespace
