#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>

// The dialog routines through which the system talks to the user: a notice, and a yes/no(/cancel)
// question. They may be called from any thread; on another thread the dialog is shown on the main
// thread while the caller waits. Every box goes through ExecMessageBox, so a test answers it with
// the message-box answer hook.

// Silent mode: every routine returns its default at once and shows nothing. Read by every thread
// without a lock.
extern std::atomic<bool> UserIOSilent;
// Runs on the main thread before a dialog is shown.
extern void (*BeforeDialogHook)();
// External handlers that may answer instead of a dialog: true means handled. The thread value is
// the caller's UserIOThreadValue(), passed through unchanged.
using TShowInfoHandler = std::function<bool(const QString& text, std::intptr_t threadValue)>;
using TDecisionHandler =
    std::function<bool(const QString& msg, const QString& title, bool defaultAnswer, bool canCancel,
                       std::int32_t timeOut, bool& result, std::intptr_t threadValue)>;
extern TShowInfoHandler ShowInfoHandler;
extern TDecisionHandler DecisionHandler;
// Seconds of the count-down when a caller passes 0.
extern std::int32_t DefaultDecisionTimeOut;
// The user chose Cancel, or a question from another thread found another one in flight. Written
// by the main thread and by a worker that finds the dialog taken.
extern std::atomic<bool> LastDecisionCanceled;
// Title of every question whose caller gives none.
extern QString DefaultQuestionTitle;

// The calling thread's value for the external handlers.
std::intptr_t& UserIOThreadValue();

// A notice titled "NOTE" with OK; the information icon when info is set, else the warning icon
// (always the warning icon from another thread). Always true.
bool ShowInfoOrWarning(const QString& text, bool info);
bool ESCWarning(const QString& text, bool info);

// A yes/no question (yes/no/cancel with canCancel); timeOut in seconds answers defaultAnswer by
// itself after the count-down, 0 waits for the user. Cancel answers false.
bool GetDecision(const QString& msg, bool defaultAnswer, bool canCancel, std::int32_t timeOut, bool callHook);
bool GetDecisionEx(const QString& msg, const QString& title, bool defaultAnswer, bool canCancel,
                   std::int32_t timeOut, bool callHook);
bool GetDecisionCore(const QString& msg, const QString& title, bool defaultAnswer, bool canCancel,
                     std::int32_t timeOut, bool callHook);

// For the dialog units: a Yes/No(/Cancel) message box with the question icon, answered 1, 0 or -1;
// whether the calling thread is the main thread; work run on the main thread while the caller waits.
class QWidget;
int ShowQuestionBox(const QString& msg, const QString& title, bool defaultAnswer, bool canCancel,
                    QWidget* owner);
bool OnMainThread();
void OnMainThreadAndWait(const std::function<void()>& work);
