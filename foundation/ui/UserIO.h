#pragma once

#include "foundation/ui/Decision.h"
#include "foundation/ui/UserIOShared.h"

#include <QString>
#include <cstdint>
#include <functional>

// The dialog routines through which the system talks to the user: a notice, a yes/no(/cancel)
// question, with a count-down or "Don't ask this again" when needed, and a text prompt. They may be
// called from any thread; on another thread the dialog is shown on the main thread while the caller
// waits. Text replacement is applied once, where a routine is entered from outside. Message boxes
// go through ExecMessageBox and the library's forms through the dialog answer hook, so a test
// answers every one of them.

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
// The calling thread's last question was canceled by the user, or found another thread's question
// in flight. Per thread, so that one caller's answer never reads as another's.
extern thread_local bool LastDecisionCanceled;

// The calling thread's value for the external handlers.
std::intptr_t& UserIOThreadValue();

// A notice titled "NOTE" with OK; the information icon when info is set, else the warning icon
// (always the warning icon from another thread). Always true.
bool ShowInfoOrWarning(const QString& text, bool info);
bool ESCWarning(const QString& text, bool info);

// One line of text; an empty text with canceled set when the user cancels. password hides the
// typed characters.
QString GetTextInput(const QString& msg, std::int32_t maxLen, bool& canceled, bool password,
                     const QString& defaultText);

// A yes/no question (yes/no/cancel with canCancel); timeOut in seconds answers defaultAnswer by
// itself after the count-down, 0 waits for the user. Cancel answers false.
bool GetDecision(const QString& msg, bool defaultAnswer, bool canCancel, std::int32_t timeOut, bool callHook);
bool GetDecisionEx(const QString& msg, const QString& title, bool defaultAnswer, bool canCancel,
                   std::int32_t timeOut, bool callHook);
bool GetDecisionCore(const QString& msg, const QString& title, bool defaultAnswer, bool canCancel,
                     std::int32_t timeOut, bool callHook);

// A question answered 1 (yes), 0 (no) or -1 (cancel). With a time-out in seconds the default
// answers itself after the count-down; a skip id above 0 offers "Don't ask this again",
// remembered for the process. Callable from any thread.
std::int32_t AskQuestion(const QString& msg, bool defaultYes, bool canCancel, const QString& title,
                         std::int32_t timeOut, std::int32_t skipID, tSkipTypes skipType);
// The main thread's yes/no question: a message box, or with a time-out the count-down dialog.
bool GetDecisionDialog(const QString& msg, const QString& title, bool defaultAnswer, bool canCancel,
                       std::int32_t timeOut);

// The main-thread halves of the routines above: each reads the arguments of the one call in
// flight, runs the dialog and leaves the answer for the waiting thread.
class TGlobalProcs
{
public:
    void GlobalGetDecision();
    void GlobalGetInput();
    void GlobalESCWarning();
    void GlobalAskQuestion();
};
TGlobalProcs& GlobalProcs();
