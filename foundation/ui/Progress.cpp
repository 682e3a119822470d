#include "foundation/ui/Progress.h"

#include "foundation/core/BasicsPaths.h"
#include "foundation/core/KZCheckpoints.h"
#include "foundation/core/KZDebugger.h"
#include "foundation/core/KZPromises.h"
#include "foundation/core/KZThreads.h"
#include "foundation/ui/Choice.h"
#include "foundation/ui/KZButton.h"
#include "foundation/ui/KZClockTimer.h"
#include "foundation/ui/KZEventGuard.h"
#include "foundation/ui/KZGenericTextConsts.h"
#include "foundation/ui/UserIOShared.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QScopedValueRollback>
#include <vector>

thread_local bool ProgressDestroyed = false;
thread_local bool ProgressFromThreadAllowed = false;
thread_local bool ProgressNested = false;
std::function<void(const QString& text)> ProgressTraceHook;
std::function<void()> ProgressMessagePumpHook;
std::function<void()> ProgressMinimizeHook;
std::function<void()> ActivityReportHook;
std::atomic<bool> ProgressInShutDown{false};

namespace {

constexpr int TimerMs = 250;

// The one dialog, owned by the main thread. Workers see it through ProgressShared, read under the
// use lock; a dialog is freed only while no worker holds that lock.
std::unique_ptr<TFProgress> ProgressForm;
std::atomic<TFProgress*> ProgressShared{nullptr};
std::recursive_mutex ProgressUseLock;
// Dialogs freed while a worker was inside them (main thread only): hidden and inert, freed when the
// worker lets go. The flag tells the worker to ask the main thread for that.
std::vector<std::unique_ptr<TFProgress>> SetAsideForms;
std::atomic<bool> FormsSetAside{false};

// The main thread counts its Start and Stop calls.
const struct TNestOnMainThread
{
    TNestOnMainThread() { ProgressNested = true; }
} NestOnMainThread;

int S96(int value)
{
    return ScaleDesign(value, 96);
}

void Trace(const QString& text)
{
    if (ProgressTraceHook)
        ProgressTraceHook(text);
}

// A message as wide as its text, up to the room the screen leaves the form; a longer one is shortened
// in its middle, so that the end of a path stays readable.
void ShowMessage(const TFProgress& form, QLabel* label, const QString& msg)
{
    const int room = form.LargestClientSize().width() - 2 * label->x() - ScaleForDPI(5);
    label->setText(ElideMiddle(msg, label->fontMetrics(), room));
    label->adjustSize();
}

QString YN(bool flag)
{
    return flag ? QStringLiteral("Y") : QStringLiteral("N");
}

// Main thread: the dialogs set aside, taken out of the list.
std::vector<std::unique_ptr<TFProgress>> TakeSetAsideForms()
{
    std::vector<std::unique_ptr<TFProgress>> forms = std::move(SetAsideForms);
    SetAsideForms.clear();
    FormsSetAside = false;
    return forms;
}

// Main thread: frees the dialogs set aside when no worker is inside one; else the worker asks again
// when it lets go.
void FreeSetAsideForms()
{
    std::unique_lock<std::recursive_mutex> use(ProgressUseLock, std::try_to_lock);
    if (!use.owns_lock())
        return;
    std::vector<std::unique_ptr<TFProgress>> forms = TakeSetAsideForms();
    use.unlock();
    forms.clear();
}

// Frees the main thread's dialog if it is still `form` (a call served meanwhile may have freed or
// replaced it). The main thread never waits for a worker here: a worker inside the dialog may be
// waiting for the main thread itself (a question it asks is shown there), so a dialog in use is set
// aside instead and freed when the worker lets go.
void FreeProgressForm(const TFProgress* form)
{
    if (form == nullptr || ProgressForm.get() != form)
        return;
    ProgressShared = nullptr;
    std::unique_ptr<TFProgress> old = std::move(ProgressForm);
    std::unique_lock<std::recursive_mutex> use(ProgressUseLock, std::try_to_lock);
    if (use.owns_lock()) {
        use.unlock();
        old.reset();
        return;
    }
    ProgressDestroyed = true;
    old->hide();
    SetAsideForms.push_back(std::move(old));
    FormsSetAside = true;
    // The worker may have let go before the flag was set, and then asks no one.
    FreeSetAsideForms();
}

// Never destroyed: a dialog a worker still holds at the program's end must outlive everything.
std::vector<std::unique_ptr<TFProgress>>& LeftToWorkersAtExit()
{
    static auto* const left = new std::vector<std::unique_ptr<TFProgress>>;
    return *left;
}

// The dialog's widgets cannot outlive the application: one still there at its end is freed while
// the application lives, not among the static destructors after it. A worker still inside a dialog
// (a long transfer) must not keep the program from ending: such dialogs are left to it, unfreed.
void FreeProgressFormAtExit()
{
    ProgressShared = nullptr;
    std::vector<std::unique_ptr<TFProgress>> forms = TakeSetAsideForms();
    if (ProgressForm)
        forms.push_back(std::move(ProgressForm));
    std::unique_lock<std::recursive_mutex> use(ProgressUseLock, std::try_to_lock);
    if (use.owns_lock())
        return; // the lock is let go first, then the dialogs are freed
    for (std::unique_ptr<TFProgress>& form : forms)
        LeftToWorkersAtExit().push_back(std::move(form));
}

} // namespace

TProgressRef FProgress()
{
    if (OnMainThread()) {
        if (!ProgressForm) {
            ProgressDestroyed = false;
            std::unique_ptr<TFProgress> form;
            CreateKZForm(form);
            // Installed only if there is still none: one made meanwhile (by a call served while
            // this one was made) stays the dialog.
            if (!ProgressForm) {
                ProgressForm = std::move(form);
                ProgressShared = ProgressForm.get();
            }
            qRemovePostRoutine(FreeProgressFormAtExit);
            qAddPostRoutine(FreeProgressFormAtExit);
        }
        return {ProgressForm.get(), {}};
    }
    if (!ProgressFromThreadAllowed) {
        if (DebuggerAttached())
            throw SoftException(QStringLiteral("FProgress called in thread"));
        return {};
    }
    std::unique_lock<std::recursive_mutex> use(ProgressUseLock);
    return {ProgressShared.load(), std::move(use)};
}

bool VisibleProgressBottom(int& bottom)
{
    if (!OnMainThread() || !ProgressForm || !ProgressForm->isVisible())
        return false;
    bottom = ProgressForm->y() + ProgressForm->height();
    return true;
}

TFProgress::TFProgress()
{
    setObjectName(QStringLiteral("FProgress"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    resize(S96(477), S96(59));
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setTextFormat(Qt::PlainText);
    Label1->setGeometry(S96(8), S96(8), S96(463), S96(17));
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(S96(7), S96(6), S96(464), S96(17));
    ProgressBar1->setTextVisible(false);
    btSkip = new TKZButton(QStringLiteral("Skip"), this);
    btSkip->setObjectName(QStringLiteral("btSkip"));
    btSkip->SetBounds(S96(176), S96(31), S96(97), S96(21));
    CancelButton = new TKZButton(QString(), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->SetBounds(S96(190), S96(31), S96(97), S96(21));
    lbSubTitle = new QLabel(this);
    lbSubTitle->setObjectName(QStringLiteral("lbSubTitle"));
    lbSubTitle->setTextFormat(Qt::PlainText);
    lbSubTitle->move(S96(9), S96(62));
    acThreadReport = new QAction(QStringLiteral("Activity Report"), this);
    acThreadReport->setObjectName(QStringLiteral("acThreadReport"));
    acThreadReport->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F2));
    addAction(acThreadReport);
    connect(acThreadReport, &QAction::triggered, this, [] {
        GuardEvent([] {
            if (ActivityReportHook)
                ActivityReportHook();
        });
    });
    connect(CancelButton, &QPushButton::clicked, this,
            [this] { GuardEvent([this] { CancelButtonClick(); }); });
    connect(btSkip, &QPushButton::clicked, this, [this] { GuardEvent([this] { btSkipClick(); }); });

    // FormCreate
    Trace(QStringLiteral("TFProgress.FormCreate"));
    FTimer = new TKZClockTimer(this);
    FTimer->OnTimer = [this] { GuardEvent([this] { TimerEvent(); }); };
    RestoreBeforeShowing = false;
    CanChangeHeight = true;
    CancelButton->setText(txtCancel());
    btSkip->setText(txtSkip());
    if (txtSkip().size() > 8)
        btSkip->SetWidth(btSkip->Width() + ScaleForDPI(30));
    CanVaryWindowSize = false;
    setWindowTitle(txtProgress());
}

TFProgress::~TFProgress()
{
    Checkpoint(QStringLiteral("TFProgress.FormDestroy"));
    Trace(QStringLiteral("TFProgress.FormDestroy"));
    // A dialog set aside and freed late leaves the one created since alone.
    if (!ProgressForm)
        ProgressDestroyed = true;
}

bool TFProgress::Current() const
{
    return ProgressForm.get() == this;
}

bool TFProgress::MainThreadOperation() const
{
    if (OnMainThread())
        return !ProgressDestroyed && Current();
    if (DebuggerAttached())
        throw SoftException(QStringLiteral("Not main thread"));
    return false;
}

bool TFProgress::Canceling() const
{
    return CancelingLongBool.load() || ProgressInShutDown.load();
}

void TFProgress::PumpMessages(int times)
{
    for (int i = 0; i < times; ++i) {
        if (ProgressMessagePumpHook)
            ProgressMessagePumpHook();
        else if (OnMainThread())
            QCoreApplication::processEvents();
    }
}

void TFProgress::InitCanceling()
{
    const bool shutDown = ProgressInShutDown.load();
    CancelingLongBool = shutDown;
    CancelingReason = shutDown ? QStringLiteral("Progress:InShutDown") : QString();
}

void TFProgress::PlaceButtons(bool canCancel, bool canSkip)
{
    btSkip->setVisible(canSkip);
    if (canSkip)
        CancelButton->SetLeft(btSkip->Right() + 16);
    else
        CancelButton->SetLeft((width() - CancelButton->Width()) / 2);
    CancelButton->setVisible(canCancel);
    if (!CanChangeHeight)
        return;
    if (canCancel || canSkip)
        SetClientHeight(CancelButton->Bottom() + ScaleForDPI(6));
    else
        SetClientHeight(CancelButton->Top() - ScaleForDPI(3));
}

void TFProgress::GrowTo(const QWidget* control, int margin)
{
    const QSize largest = LargestClientSize().expandedTo(size());
    resize(std::min(std::max(width(), control->x() + control->width() + margin), largest.width()),
           std::min(std::max(height(), control->y() + control->height() + margin), largest.height()));
    if (isVisible())
        MoveOntoScreen();
}

void TFProgress::Start(std::int32_t maxValue, const QString& /*fromWhere*/, bool canCancel, bool processMsgs,
                       bool canSkip)
{
    if (!MainThreadOperation() || !HasItems())
        return;
    InitCanceling();
    Skipping = false;
    setWindowTitle(txtProgress());
    MaxValue = maxValue;
    ProgressBar1->setRange(0, MaxValue);
    ProgressBar1->setValue(0);
    ProgressBar1->show();
    Label1->hide();
    PlaceButtons(canCancel, canSkip);
    if (processMsgs) {
        // A call served by the pump may free this dialog.
        const QPointer<TFProgress> self(this);
        PumpMessages(1);
        if (!self)
            return;
    }
    if (ProgressNested || StatusCount == 0)
        ++StatusCount;
    if (isVisible()) {
        UpdateCancelAction();
    } else {
        StartedTime = NowLocal();
        ShowItNow();
    }
    if (processMsgs)
        PumpMessages(5);
}

void TFProgress::StartMsg(const QString& msg, bool canCancel, const QString& title, bool canSkip)
{
    if (!MainThreadOperation() || !HasItems())
        return;
    InitCanceling();
    Skipping = false;
    if (!title.isEmpty())
        setWindowTitle(ToDisplayText(title));
    MaxValue = 1;
    ProgressBar1->hide();
    ShowMessage(*this, Label1, msg);
    Label1->show();
    lbSubTitle->clear();
    lbSubTitle->hide();
    PlaceButtons(canCancel, canSkip);
    GrowTo(Label1, ScaleForDPI(5));
    if (ProgressNested || StatusCount == 0)
        ++StatusCount;
    if (!isVisible()) {
        StartedTime = NowLocal();
        ShowItNow();
    } else {
        UpdateCancelAction();
    }
    PumpMessages(5);
}

void TFProgress::SubTitle(const QString& msg)
{
    if (!MainThreadOperation() || !HasItems())
        return;
    ShowMessage(*this, lbSubTitle, msg);
    lbSubTitle->show();
    if (!msg.isEmpty())
        GrowTo(lbSubTitle, ScaleForDPI(5));
}

void TFProgress::UpdateMsg(const QString& msg, bool canCancel, const QString& title)
{
    if (!OnMainThread()) {
        if (!ProgressFromThreadAllowed)
            return static_cast<void>(MainThreadOperation());
        const std::lock_guard<std::mutex> lock(FCritSect);
        FMsgFromThread = msg;
        FCanCancelFromThread = canCancel;
        FTitleFromThread = title;
        StartTimerFromThread();
        return;
    }
    if (ProgressDestroyed || !Current() || !HasItems())
        return;
    if (isVisible()) {
        ShowMessage(*this, Label1, msg);
    } else {
        // A call served by its pump may free this dialog.
        const QPointer<TFProgress> self(this);
        StartMsg(msg, canCancel, title, false);
        if (!self)
            return;
    }
    PumpMessages(10);
}

bool TFProgress::Report(std::int32_t value, bool canProcessMessages)
{
    if (!OnMainThread()) {
        if (!ProgressFromThreadAllowed) {
            MainThreadOperation();
        } else {
            const std::lock_guard<std::mutex> lock(FCritSect);
            FProgressValueFromThread = value;
            FSetProgressValueFromThread = true;
            StartTimerFromThread();
        }
        // The worker decides whether to go on, so it must hear of Cancel.
        return !Canceling();
    }
    Trace(QStringLiteral("FProgress.Report(") + QString::number(value) + QLatin1Char(')'));
    if (ProgressDestroyed || !Current() || !HasItems())
        return !Canceling();
    if (!isVisible() && !VisibleDelayed && QApplication::activeWindow() != this)
        ShowItNow();
    ProgressBar1->setMinimum(0);
    if (MaxValue >= value)
        ProgressBar1->setMaximum(MaxValue);
    if (value >= 0)
        ProgressBar1->setValue(value);
    if (!isVisible() && (NowLocal() - StartedTime) * 86400.0 >= 1.0 &&
        static_cast<std::int64_t>(value) * 3 <= MaxValue)
        ShowItNow();
    if (canProcessMessages) {
        // A call served by the pump may free this dialog; the work then goes on as without one.
        const QPointer<TFProgress> self(this);
        PumpMessages(1);
        if (!self)
            return !ProgressInShutDown.load();
    }
    return !Canceling();
}

void TFProgress::Stop(bool force)
{
    if (!MainThreadOperation())
        return;
    if (StatusCount > 0)
        --StatusCount;
    if (!force && ProgressNested && StatusCount > 0)
        return;
    DisableCancelAction();
    if (isVisible())
        hide();
}

void TFProgress::StopEntirely(bool canFree)
{
    if (!MainThreadOperation())
        return;
    Checkpoint(QStringLiteral("PRSTPE"));
    Trace(QStringLiteral("FProgress.StopEntirely"));
    DisableCancelAction();
    // A call served by the pumps may free this dialog itself.
    const QPointer<TFProgress> self(this);
    PumpMessages(1);
    if (!self)
        return;
    Checkpoint(QStringLiteral("PRSTPE10"));
    StatusCount = 1;
    Stop(true);
    Checkpoint(QStringLiteral("PRSTPE20"));
    try {
        for (int i = 0; i < 1001 && self && isVisible(); ++i)
            PumpMessages(1);
    } catch (...) {
        // The dialog is on its way out; a failing pump must not keep it.
    }
    if (!self)
        return;
    Trace(QStringLiteral("FProgress Stop OK"));
    Checkpoint(QStringLiteral("PRSTPE30"));
    if (canFree) {
        Trace(QStringLiteral("FProgress calling FreeAndNil"));
        try {
            FreeProgressForm(this); // this object may be gone now
        } catch (...) {
        }
        Checkpoint(QStringLiteral("PRSTPE30X"));
        return;
    }
    Checkpoint(QStringLiteral("PRSTPE30X"));
}

void TFProgress::ShowItNow()
{
    if (!MainThreadOperation())
        return;
    Show();
}

void TFProgress::UpdateCancelAction()
{
    if (!MainThreadOperation() || !HasItems())
        return;
    const QString caption = FCancelButtonCaption.GetString();
    if (!caption.isEmpty())
        CancelButton->setText(caption);
    CancelButton->setEnabled(!Canceling());
}

void TFProgress::DisableCancelAction()
{
    Trace(QStringLiteral("TFProgress.DisableCancelAction"));
}

void TFProgress::RemoveDialogItems()
{
    if (!MainThreadOperation())
        return;
    Trace(QStringLiteral("TFProgress.RemoveDialogItems"));
    delete Label1;
    delete lbSubTitle;
    delete ProgressBar1;
    delete CancelButton;
    delete btSkip;
    Label1 = nullptr;
    lbSubTitle = nullptr;
    ProgressBar1 = nullptr;
    CancelButton = nullptr;
    btSkip = nullptr;
}

void TFProgress::StartTimerFromThread()
{
    // Called under FCritSect; the timer belongs to the main thread, so it is started there.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!FTimer->Active())
                FTimer->Start(TimerMs);
        },
        Qt::QueuedConnection);
}

void TFProgress::StartFromThread(std::int32_t maxValue, const QString& /*fromWhere*/, bool canCancel,
                                 const QString& title, const QString& skipCaption, bool canSkip)
{
    const std::lock_guard<std::mutex> lock(FCritSect);
    FStartFromThread = true;
    FTotalFromThread = maxValue;
    FSetTotalFromThread = false;
    FCanCancelFromThread = canCancel;
    FCanSkipFromThread = canSkip;
    FTitleFromThread = title;
    FSkipCaptionFromThread = skipCaption;
    StartTimerFromThread();
}

void TFProgress::StartFromThread(const QString& msg, bool canCancel, const QString& title,
                                 const QString& skipCaption, bool canSkip)
{
    const std::lock_guard<std::mutex> lock(FCritSect);
    FStartMsgFromThread = true;
    FMsgFromThread = msg;
    FCanCancelFromThread = canCancel;
    FCanSkipFromThread = canSkip;
    FTitleFromThread = title;
    FSkipCaptionFromThread = skipCaption;
    StartTimerFromThread();
}

void TFProgress::SetCaptionFromThread(const QString& msg)
{
    const std::lock_guard<std::mutex> lock(FCritSect);
    FMsgFromThread = msg;
    StartTimerFromThread();
}

void TFProgress::SetTotalFromThread(std::int32_t maxValue)
{
    const std::lock_guard<std::mutex> lock(FCritSect);
    FTotalFromThread = maxValue;
    FSetTotalFromThread = true;
    StartTimerFromThread();
}

void TFProgress::SetCancelButtonCaption(const QString& txt)
{
    FCancelButtonCaption = txt;
    const std::lock_guard<std::mutex> lock(FCritSect);
    StartTimerFromThread();
}

void TFProgress::TimerEvent()
{
    // Take what the workers posted under the lock, apply it without: applying pumps messages, and
    // a worker must not wait for that.
    bool start = false;
    bool startMsg = false;
    bool setTotal = false;
    bool setValue = false;
    bool canCancel = false;
    bool canSkip = false;
    std::int32_t total = 0;
    std::int32_t value = 0;
    QString msg;
    QString title;
    QString skipCaption;
    bool stillPending = false;
    {
        const std::lock_guard<std::mutex> lock(FCritSect);
        start = std::exchange(FStartFromThread, false);
        startMsg = !start && std::exchange(FStartMsgFromThread, false);
        total = FTotalFromThread;
        setTotal = std::exchange(FSetTotalFromThread, false);
        setValue = std::exchange(FSetProgressValueFromThread, false);
        value = FProgressValueFromThread;
        canCancel = FCanCancelFromThread;
        canSkip = FCanSkipFromThread;
        // One start per tick: a start with a message posted beside a plain one waits for the next,
        // and its message and title with it.
        stillPending = FStartMsgFromThread;
        if (!stillPending) {
            msg = FMsgFromThread.GetAndClearString();
            title = FTitleFromThread.GetAndClearString();
        }
        skipCaption = FSkipCaptionFromThread.GetAndClearString();
    }
    // Otherwise nothing is pending now; the next post starts the timer again, so an idle dialog
    // never wakes.
    if (stillPending)
        FTimer->Start(TimerMs);
    if (!Current() || !HasItems())
        return;
    if (start) {
        Start(total, QStringLiteral("FromThread"), canCancel, false, canSkip);
        setTotal = false;
    } else if (startMsg) {
        // A call served by its pump may free this dialog.
        const QPointer<TFProgress> self(this);
        StartMsg(msg, canCancel, title, canSkip);
        if (!self)
            return;
        msg.clear();
        title.clear();
    }
    if (!msg.isEmpty()) {
        ShowMessage(*this, Label1, msg);
        CancelButton->setVisible(canCancel);
    }
    if (!title.isEmpty())
        setWindowTitle(ToDisplayText(title));
    if (!skipCaption.isEmpty()) {
        FCancelButtonCaption = skipCaption;
        UpdateCancelAction();
    }
    if (setTotal) {
        MaxValue = total;
        ProgressBar1->setRange(0, total);
        ProgressBar1->setValue(0);
    }
    if (setValue)
        Report(value, false);
}

void TFProgress::CancelButtonClick()
{
    Trace(QStringLiteral("TFProgress.CancelButtonClick"));
    // A call served while the question is up may free this dialog; its answer then has no work to end.
    const QPointer<TFProgress> self(this);
    bool canceling = false;
    if (CancelQuestion.isEmpty()) {
        if (CancelButton->text().contains(txtSkip())) {
            btSkipClick();
            return;
        }
        canceling = true;
    } else if (!CancelChoices.isEmpty()) {
        const std::int32_t choice = TFChoice::Choose(CancelQuestion, CancelChoices, DefaultQuestionTitle, 0,
                                                     CancelDefaultChoice, false, false);
        if (!self)
            return;
        CancelChoice = choice;
        canceling = CancelChoice != WhichChoiceIsContinue;
    } else {
        // The question routine stands above this dialog; it fills the slot at start-up.
        CheckPromise(GetDecisionExHook);
        canceling = GetDecisionExHook(CancelQuestion, DefaultQuestionTitle, false, false, 0, true);
        if (!self)
            return;
    }
    if (canceling) {
        CancelingReason = QStringLiteral("CancelButton");
        CancelingLongBool = true;
    }
    UpdateCancelAction();
}

void TFProgress::btSkipClick()
{
    Skipping = true;
}

void TFProgress::FormShow()
{
    Trace(QStringLiteral("TFProgress.FormShow"));
    if (const QWidget* main = ApplicationMainForm(); main != nullptr)
        move(main->x() + (main->width() - width()) / 2, main->y() + 50);
    UpdateCancelAction();
    if (!HasItems())
        return;
    const auto fitToWidth = [this] {
        ProgressBar1->resize(width() - 2 * ProgressBar1->x(), ProgressBar1->height());
        // The form holds the message with a smaller margin than the label's left: the text is not cut.
        Label1->resize(std::max(width() - 2 * Label1->x(), Label1->sizeHint().width()), Label1->height());
    };
    fitToWidth();
    resize(std::max(width(), 2 * ProgressBar1->x() + ProgressBar1->width()),
           std::max(height(), CancelButton->Bottom() + ScaleForDPI(6)));
    // Only now is the window's frame known: the messages are fitted to the room it leaves.
    if (width() > LargestClientSize().width()) {
        resize(std::max(LargestClientSize().width(), S96(477)), height());
        for (QLabel* label : {Label1, lbSubTitle})
            ShowMessage(*this, label, label->text());
        fitToWidth();
    }
    MoveOntoScreen();
}

void TFProgress::reject()
{
    // Neither Esc nor the close box ends the work: Cancel does. A close the program asks for does.
    if (!isVisible() || FProgramCloses)
        TKZForm::reject();
}

void TFProgress::closeEvent(QCloseEvent* event)
{
    // The user's close box (a spontaneous close) cannot close it while the work runs; a close the
    // program asks for (the application's at its end included) does.
    const bool canClose = !isVisible() || !event->spontaneous();
    Trace(QStringLiteral("TFProgress.FormCloseQuery, CanClose=") + YN(canClose));
    if (!canClose) {
        event->ignore();
        return;
    }
    Trace(QStringLiteral("TFProgress.FormClose: Visible=") + YN(isVisible()));
    const QScopedValueRollback<bool> closes(FProgramCloses, true);
    TKZForm::closeEvent(event);
}

void TFProgress::hideEvent(QHideEvent* event)
{
    Trace(QStringLiteral("TFProgress.FormHide, ProgressTotallyDisabled=") + YN(ProgressDestroyed));
    DisableCancelAction();
    TKZForm::hideEvent(event);
}

void TFProgress::changeEvent(QEvent* event)
{
    TKZForm::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !(windowState() & Qt::WindowMinimized))
        return;
    GuardEvent([] {
        if (ProgressMinimizeHook)
            ProgressMinimizeHook();
        else if (QWidget* main = ApplicationMainForm(); main != nullptr)
            main->showMinimized();
    });
}

TProgressRef& TProgressRef::operator=(TProgressRef&& other) noexcept
{
    if (this != &other) {
        Release();
        FForm = std::exchange(other.FForm, nullptr);
        FUse = std::move(other.FUse);
    }
    return *this;
}

TProgressRef::~TProgressRef()
{
    Release();
}

void TProgressRef::Release()
{
    if (!FUse.owns_lock())
        return;
    FUse.unlock();
    // A dialog set aside while this worker was inside can be freed now, on the main thread.
    if (FormsSetAside)
        if (QCoreApplication* app = QCoreApplication::instance(); app != nullptr)
            QMetaObject::invokeMethod(
                app, [] { FreeSetAsideForms(); }, Qt::QueuedConnection);
}

void TProgressRef::Start(std::int32_t maxValue, const QString& fromWhere, bool canCancel, bool processMsgs,
                         bool canSkip) const
{
    if (FForm != nullptr)
        FForm->Start(maxValue, fromWhere, canCancel, processMsgs, canSkip);
}

void TProgressRef::StartMsg(const QString& msg, bool canCancel, const QString& title, bool canSkip) const
{
    if (FForm != nullptr)
        FForm->StartMsg(msg, canCancel, title, canSkip);
}

void TProgressRef::SubTitle(const QString& msg) const
{
    if (FForm != nullptr)
        FForm->SubTitle(msg);
}

void TProgressRef::UpdateMsg(const QString& msg, bool canCancel, const QString& title) const
{
    if (FForm != nullptr)
        FForm->UpdateMsg(msg, canCancel, title);
}

bool TProgressRef::Report(std::int32_t value, bool canProcessMessages) const
{
    if (FForm != nullptr)
        return FForm->Report(value, canProcessMessages);
    return !ProgressInShutDown.load();
}

void TProgressRef::Stop(bool force) const
{
    if (FForm != nullptr)
        FForm->Stop(force);
}

void TProgressRef::StopEntirely(bool canFree) const
{
    if (FForm != nullptr)
        FForm->StopEntirely(canFree);
}

void TProgressRef::ShowItNow() const
{
    if (FForm != nullptr)
        FForm->ShowItNow();
}

void TProgressRef::UpdateCancelAction() const
{
    if (FForm != nullptr)
        FForm->UpdateCancelAction();
}

void TProgressRef::DisableCancelAction() const
{
    if (FForm != nullptr)
        FForm->DisableCancelAction();
}

void TProgressRef::RemoveDialogItems() const
{
    if (FForm != nullptr)
        FForm->RemoveDialogItems();
}

void TProgressRef::InitCanceling() const
{
    if (FForm != nullptr)
        FForm->InitCanceling();
}

void TProgressRef::StartFromThread(std::int32_t maxValue, const QString& fromWhere, bool canCancel,
                                   const QString& title, const QString& skipCaption, bool canSkip) const
{
    if (FForm != nullptr)
        FForm->StartFromThread(maxValue, fromWhere, canCancel, title, skipCaption, canSkip);
}

void TProgressRef::StartFromThread(const QString& msg, bool canCancel, const QString& title,
                                   const QString& skipCaption, bool canSkip) const
{
    if (FForm != nullptr)
        FForm->StartFromThread(msg, canCancel, title, skipCaption, canSkip);
}

void TProgressRef::SetCaptionFromThread(const QString& msg) const
{
    if (FForm != nullptr)
        FForm->SetCaptionFromThread(msg);
}

void TProgressRef::SetTotalFromThread(std::int32_t maxValue) const
{
    if (FForm != nullptr)
        FForm->SetTotalFromThread(maxValue);
}

void TProgressRef::SetCancelButtonCaption(const QString& txt) const
{
    if (FForm != nullptr)
        FForm->SetCancelButtonCaption(txt);
}

bool TProgressRef::IsBeingUsed() const
{
    return FForm != nullptr && FForm->IsBeingUsed();
}

bool TProgressRef::IsVisibleOrEmbedded() const
{
    return FForm != nullptr && FForm->IsVisibleOrEmbedded();
}
