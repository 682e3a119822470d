#pragma once

#include "foundation/core/BasicsThreadSafeStrings.h"
#include "foundation/core/KZGlobal.h"
#include "foundation/ui/KZForm.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

class QAction;
class QLabel;
class QProgressBar;
class TKZButton;
class TKZClockTimer;

// The progress of long work: a bar or a message line, an optional sub-title, Cancel (with an
// optional question or choice first) and an optional Skip. Start and Stop nest; only the last Stop
// hides the dialog. Widgets live on the main thread, so the main thread has the one dialog; a
// worker that is allowed to feeds it through the FromThread operations, which store values under
// the form's lock, and a 250 ms timer on the main thread applies them.
class TFProgress : public TKZForm
{
    Q_OBJECT

public:
    TFProgress();
    ~TFProgress() override;

    TThreadSafeUnicodeString FCancelButtonCaption;
    std::mutex FCritSect; // guards the FromThread fields
    TKZClockTimer* FTimer;
    bool FStartFromThread = false;
    bool FStartMsgFromThread = false;
    TThreadSafeUnicodeString FMsgFromThread;
    TThreadSafeUnicodeString FTitleFromThread;
    TThreadSafeUnicodeString FSkipCaptionFromThread;
    std::int32_t FProgressValueFromThread = 0;
    bool FSetProgressValueFromThread = false;
    std::int32_t FTotalFromThread = 0;
    bool FSetTotalFromThread = false;
    bool FCanCancelFromThread = false;
    bool FCanSkipFromThread = false;
    std::int32_t MaxValue = 0;
    bool CanChangeHeight = true;
    bool VisibleDelayed = false;
    bool MyParentEnabled = false;
    // The user canceled; read by workers without the form's lock.
    std::atomic<bool> CancelingLongBool{false};
    std::atomic<bool> Skipping{false};
    QString CancelingReason;
    TDateTime StartedTime = 0;
    std::int32_t StatusCount = 0;
    std::int32_t CancelChoice = 0;
    std::int32_t CancelDefaultChoice = 0;
    std::int32_t WhichChoiceIsContinue = 0;
    // Asked before canceling; empty cancels at once. With choices a choice, else a yes/no question.
    QString CancelQuestion;
    QStringList CancelChoices;

    QProgressBar* ProgressBar1;
    QLabel* lbSubTitle;
    QLabel* Label1;
    TKZButton* CancelButton;
    TKZButton* btSkip;
    QAction* acThreadReport;

    // Main thread only: from another thread each raises SoftException "Not main thread" under a
    // debugger and otherwise does nothing (Report and UpdateMsg post instead when the thread may).
    void Start(std::int32_t maxValue, const QString& fromWhere, bool canCancel, bool processMsgs,
               bool canSkip);
    void StartMsg(const QString& msg, bool canCancel, const QString& title, bool canSkip);
    void SubTitle(const QString& msg);
    void UpdateMsg(const QString& msg, bool canCancel, const QString& title);
    // False once the user canceled: the work should stop.
    bool Report(std::int32_t value, bool canProcessMessages);
    void Stop(bool force);
    // Hides the dialog whatever the nesting; with canFree the dialog is freed as well.
    void StopEntirely(bool canFree);
    void ShowItNow();
    void UpdateCancelAction();
    void DisableCancelAction();
    void RemoveDialogItems();
    void InitCanceling();

    // For a worker thread: the values are applied by the main thread's timer.
    void StartFromThread(std::int32_t maxValue, const QString& fromWhere, bool canCancel,
                         const QString& title, const QString& skipCaption, bool canSkip);
    void StartFromThread(const QString& msg, bool canCancel, const QString& title, const QString& skipCaption,
                         bool canSkip);
    void SetCaptionFromThread(const QString& msg);
    void SetTotalFromThread(std::int32_t maxValue);
    void SetCancelButtonCaption(const QString& txt);

    bool IsBeingUsed() const { return StatusCount >= 1; }
    bool IsVisibleOrEmbedded() const { return isVisible(); }

    void CancelButtonClick();
    void btSkipClick();

    void reject() override;

protected:
    void FormShow() override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // A close the program asked for runs: reject closes the dialog.
    bool FProgramCloses = false;

    bool MainThreadOperation() const;
    bool Current() const;
    bool Canceling() const;
    bool HasItems() const { return ProgressBar1 != nullptr; }
    void PlaceButtons(bool canCancel, bool canSkip);
    void GrowTo(const QWidget* control, int margin);
    void StartTimerFromThread();
    void TimerEvent();
    void PumpMessages(int times);
};

// A reference to the progress dialog. On a worker thread it holds the dialog's use lock while it
// lives, so the dialog is not freed while the worker is inside it: the main thread, which never
// waits for a worker, sets it aside and frees it once the worker lets go. Its operations
// are the dialog's; without a dialog each does nothing (Report answers "go on" unless the program
// shuts down), so a worker may call them whether it was given the dialog or not.
class TProgressRef
{
public:
    TProgressRef() = default;
    TProgressRef(TFProgress* form, std::unique_lock<std::recursive_mutex> use)
        : FForm(form), FUse(std::move(use))
    {}
    TProgressRef(TProgressRef&& other) noexcept = default;
    TProgressRef& operator=(TProgressRef&& other) noexcept;
    ~TProgressRef();
    const TProgressRef* operator->() const { return this; }
    TFProgress* get() const { return FForm; }
    explicit operator bool() const { return FForm != nullptr; }

    void Start(std::int32_t maxValue, const QString& fromWhere, bool canCancel, bool processMsgs,
               bool canSkip) const;
    void StartMsg(const QString& msg, bool canCancel, const QString& title, bool canSkip) const;
    void SubTitle(const QString& msg) const;
    void UpdateMsg(const QString& msg, bool canCancel, const QString& title) const;
    bool Report(std::int32_t value, bool canProcessMessages) const;
    void Stop(bool force) const;
    void StopEntirely(bool canFree) const;
    void ShowItNow() const;
    void UpdateCancelAction() const;
    void DisableCancelAction() const;
    void RemoveDialogItems() const;
    void InitCanceling() const;
    void StartFromThread(std::int32_t maxValue, const QString& fromWhere, bool canCancel,
                         const QString& title, const QString& skipCaption, bool canSkip) const;
    void StartFromThread(const QString& msg, bool canCancel, const QString& title, const QString& skipCaption,
                         bool canSkip) const;
    void SetCaptionFromThread(const QString& msg) const;
    void SetTotalFromThread(std::int32_t maxValue) const;
    void SetCancelButtonCaption(const QString& txt) const;
    bool IsBeingUsed() const;
    bool IsVisibleOrEmbedded() const;

private:
    void Release();

    TFProgress* FForm = nullptr;
    std::unique_lock<std::recursive_mutex> FUse;
};

// The progress dialog, created on first use on the main thread. A worker gets it only while its
// ProgressFromThreadAllowed is set (else, under a debugger, SoftException "FProgress called in
// thread"), and then through the use lock. Empty (yet safe to call) for a worker without leave and
// after the dialog was destroyed, until the next creation on the main thread.
TProgressRef FProgress();

// Per thread: the dialog was destroyed (operations return at once); a worker may reach the dialog;
// Start and Stop nest (set for the main thread).
extern thread_local bool ProgressDestroyed;
extern thread_local bool ProgressFromThreadAllowed;
extern thread_local bool ProgressNested;

// Where a visible progress dialog ends on the screen, for dialogs that keep below it.
bool VisibleProgressBottom(int& bottom);

// Hooks of hosts; none is set in this program. The trace receives the dialog's step texts; the
// pump processes pending messages (default: on the main thread); minimizing the dialog runs the
// minimize hook (default: minimize the main window); Ctrl+F2 runs the activity report hook.
extern std::function<void(const QString& text)> ProgressTraceHook;
extern std::function<void()> ProgressMessagePumpHook;
extern std::function<void()> ProgressMinimizeHook;
extern std::function<void()> ActivityReportHook;
// The program is shutting down: progress counts as canceled.
extern std::atomic<bool> ProgressInShutDown;
