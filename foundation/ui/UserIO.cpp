#include "foundation/ui/UserIO.h"

#include "foundation/ui/Decision.h"

#include "foundation/core/KZAnsiStringUtils.h"
#include "foundation/core/KZCheckpoints.h"
#include "foundation/core/KZDebugger.h"
#include "foundation/core/KZGlobal.h"
#include "foundation/core/KZPromises.h"
#include "foundation/core/KZThreads.h"
#include "foundation/ui/KZGenericTextConsts.h"
#include "foundation/ui/KZMessageBoxAnswer.h"

#include <QApplication>
#include <QCursor>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <mutex>

std::atomic<bool> UserIOSilent{false};
void (*BeforeDialogHook)() = nullptr;
TShowInfoHandler ShowInfoHandler;
TDecisionHandler DecisionHandler;
std::int32_t DefaultDecisionTimeOut = 0;
std::atomic<bool> LastDecisionCanceled{false};
QString DefaultQuestionTitle = QStringLiteral("Please confirm");

namespace {

// Held by another thread while its dialog is shown on the main thread: one marshalled dialog at a
// time; a second thread takes its default instead of waiting.
std::mutex UserIOLock;

void CallBeforeDialogHook()
{
    if (BeforeDialogHook != nullptr)
        BeforeDialogHook();
}

// The hourglass gives way to the normal cursor while the user answers.
class TNormalCursorWhileAsking
{
public:
    TNormalCursorWhileAsking()
    {
        const QCursor* cursor = QApplication::overrideCursor();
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

int ShowNote(const QString& text, bool info, QWidget* owner)
{
    QMessageBox box(info ? QMessageBox::Information : QMessageBox::Warning, sHinweis(), text, QMessageBox::Ok,
                    owner);
    box.setTextFormat(Qt::PlainText);
    return ExecMessageBox(box);
}

} // namespace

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
    const int answer = ExecMessageBox(box);
    if (answer == QMessageBox::Yes)
        return 1;
    return answer == QMessageBox::Cancel ? -1 : 0;
}

bool OnMainThread()
{
    QCoreApplication* application = QCoreApplication::instance();
    return IsMainThread() || (application != nullptr && QThread::currentThread() == application->thread());
}

void OnMainThreadAndWait(const std::function<void()>& work)
{
    TKZThread::Synchronize(CurrentKZThread(), TThreadMethod(work));
}

std::intptr_t& UserIOThreadValue()
{
    thread_local std::intptr_t value = 0;
    return value;
}

bool ShowInfoOrWarning(const QString& text, bool info)
{
    QString message = text;
    ApplyTextReplacement(message);
    if (UserIOSilent)
        return true;
    if (ShowInfoHandler && ShowInfoHandler(message, UserIOThreadValue()))
        return true;
    if (!OnMainThread())
        return ESCWarning(LocalizeMessage(message), false);
    CallBeforeDialogHook();
    Checkpoint(QStringLiteral("WndMsgBx"));
    ShowNote(message, info, nullptr);
    return true;
}

bool ESCWarning(const QString& text, bool info)
{
    QString message = text;
    ApplyTextReplacement(message);
    if (UserIOSilent)
        return true;
    if (OnMainThread()) {
        CallBeforeDialogHook();
        Checkpoint(QStringLiteral("WndMsgBx"));
        ShowNote(message, info, QApplication::activeWindow());
        return true;
    }
    std::unique_lock<std::mutex> lock(UserIOLock, std::try_to_lock);
    if (!lock.owns_lock()) {
        if (DebuggerAttached())
            throw SoftException(QStringLiteral("Too many ESCWarnings from different threads."));
        return true;
    }
    OnMainThreadAndWait([&] {
        if (UserIOSilent)
            return;
        CallBeforeDialogHook();
        ESCWarning(message, false);
    });
    return true;
}

bool GetDecision(const QString& msg, bool defaultAnswer, bool canCancel, std::int32_t timeOut, bool callHook)
{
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
        return GetDecisionCore(message, caption, defaultAnswer, canCancel, timeOut, callHook);
    if (callHook)
        CallBeforeDialogHook();
    const TNormalCursorWhileAsking cursor;
    const bool answer = GetDecisionDialog(message, caption, defaultAnswer, canCancel, timeOut);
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
    bool result = defaultAnswer;
    if (UserIOSilent)
        return result;
    if (DecisionHandler &&
        DecisionHandler(message, caption, defaultAnswer, canCancel, timeOut, result, UserIOThreadValue()))
        return result;
    if (UserIOSilent) {
        LastDecisionCanceled = false;
        return defaultAnswer;
    }
    if (OnMainThread()) {
        if (callHook)
            CallBeforeDialogHook();
        const TNormalCursorWhileAsking cursor;
        const std::int32_t seconds = timeOut == 0 ? DefaultDecisionTimeOut : timeOut;
        if (seconds > 0)
            return GetDecisionDialog(LocalizeText(message), LocalizeText(caption), defaultAnswer, canCancel,
                                     seconds);
        Checkpoint(QStringLiteral("WndMsgBx"));
        const int answer =
            ShowQuestionBox(message, caption, defaultAnswer, canCancel, QApplication::activeWindow());
        LastDecisionCanceled = answer < 0;
        return answer > 0;
    }
    std::unique_lock<std::mutex> lock(UserIOLock, std::try_to_lock);
    if (!lock.owns_lock()) {
        if (DebuggerAttached())
            throw SoftException(QStringLiteral("Too many GetDecisions from different threads."));
        LastDecisionCanceled = true;
        return defaultAnswer;
    }
    // A question from another thread always carries the default title.
    OnMainThreadAndWait([&] {
        if (UserIOSilent)
            return;
        CallBeforeDialogHook();
        result = GetDecisionCore(message, DefaultQuestionTitle, defaultAnswer, canCancel, timeOut, true);
    });
    return result;
}

// The settings area lies beneath this one and reaches the dialogs through these slots. The linker
// keeps this file in every program that links the library (see CMakeLists.txt).
extern "C" const int QliDialogHooksAnchor = 0;

namespace {

const struct TDialogHooksInstaller
{
    TDialogHooksInstaller()
    {
        ShowInfoOrWarningHook = ShowInfoOrWarning;
        GetDecisionExHook = GetDecisionEx;
    }
} DialogHooksInstaller;

} // namespace
