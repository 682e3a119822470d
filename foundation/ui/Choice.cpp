/*
 * Shows a choice and returns the 1-based number of the chosen item, or 0 when nothing was chosen
 * or the form was cancelled. Up to five items show as radio buttons; more items, or a TStringList,
 * show in a list box. The static FInChoose count lets one choice in at a time, and
 * EnterExclusiveFChoice waits up to ten minutes for its turn. From another thread, Choose stores
 * its arguments in the shared Slots under ChoiceLock and has the main thread run GlobalChoose,
 * which calls Choose again there. Prepare fills the form, ShowIt runs it modally and records
 * LastChoice, and FormShow lays out the texts and starts the count-down.
 */
#include "foundation/ui/Choice.h"

#include "foundation/core/BasicsPaths.h"
#include "foundation/core/KZCheckpoints.h"
#include "foundation/core/KZClock.h"
#include "foundation/core/KZDebugger.h"
#include "foundation/core/KZGlobal.h"
#include "foundation/core/StringList.h"
#include "foundation/ui/KZAnchors.h"
#include "foundation/ui/KZButton.h"
#include "foundation/ui/KZClockTimer.h"
#include "foundation/ui/KZEventGuard.h"
#include "foundation/ui/KZGenericTextConsts.h"
#include "foundation/ui/KZMessageBoxAnswer.h"
#include "foundation/ui/UserIOShared.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <mutex>

// Callers let into a choice; 0 means none. It rises above 1 only briefly while a waiting caller
// tries, or while GlobalChoose runs for a thread that already holds it.
std::atomic<std::int32_t> TFChoice::FInChoose{0};

namespace {

// Delay in milliseconds before the count-down timer's first tick after the form shows.
constexpr int FirstTickMs = 100;
// How long EnterExclusiveFChoice keeps retrying: 600000 ms, ten minutes.
constexpr std::int64_t ExclusiveWaitMs = 600'000;

// Held by another thread while its choice is on the main thread; a second one waits for it.
std::mutex ChoiceLock;

// The arguments and the answer of the one choice handed to the main thread.
struct TChoiceSlots
{
    QString Msg;
    QString Title;
    QStringList Items;
    std::int32_t Timeout = 0;
    std::int32_t Default = 0;
    bool CanCancel = false;
    bool CanRememberRepeated = false;
    // Set to the default before the hand-over, so the default stands unless GlobalChoose writes an
    // answer.
    std::int32_t Result = 0;
} Slots;

// The last choice shown, for "Remember choice for repeated items". Main thread only.
struct TRepeatMemory
{
    QStringList Items;
    std::int32_t Result = 0;
    // True only when the remember box was both shown and ticked for that answer.
    bool Ticked = false;
} LastChoice;

// The form design, made at 96 pixels per inch.
int S96(int value)
{
    return ScaleDesign(value, 96);
}

// Lets go of the exclusive count when a caller that was let in leaves, also on an exception.
struct TLeaveFChoice
{
    // Pairs with the increment that EnterExclusiveFChoice keeps on success. It is made only after
    // that call returns true, because a refused entry has already undone its own increment.
    ~TLeaveFChoice() { TFChoice::FInChoose.fetch_sub(1); }
};

std::int32_t UseDefault(const QString& msg, std::int32_t defaultItem)
{
    WriteProtocolLogLine(QStringLiteral("Using default choice for ") + ToLogText(msg));
    return defaultItem;
}

// The choices that only the main thread may show: from another thread the default (under a
// debugger SoftException); otherwise in a form of their own once no other choice is open.
template <typename TShow>
std::int32_t OnMainThreadAlone(const QString& msg, std::int32_t defaultItem, TShow&& show)
{
    if (!OnMainThread()) {
        if (DebuggerAttached())
            throw SoftException(QStringLiteral("TFChoice.Choose from thread"));
        return defaultItem;
    }
    if (!TFChoice::EnterExclusiveFChoice(false))
        return UseDefault(msg, defaultItem);
    // Also keeps the count while the form is shown, so a second choice started from the event loop
    // waits.
    const TLeaveFChoice leave;
    std::unique_ptr<TFChoice> form;
    CreateKZForm(form);
    // Form creation can leave the pointer empty; the caller then gets the default.
    if (!form)
        return defaultItem;
    return show(*form);
}

} // namespace

void ClearRememberedChoice()
{
    // After this, the next ShowIt shows the form, even for the same items.
    LastChoice = {};
}

TFChoice::TFChoice()
{
    setObjectName(QStringLiteral("FChoice"));
    setWindowTitle(QStringLiteral("Selection"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    resize(S96(458), S96(289));

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(S96(4), S96(4), S96(450), S96(281));
    lbMessage = new QLabel(Panel1);
    lbMessage->setObjectName(QStringLiteral("lbMessage"));
    lbMessage->setTextFormat(Qt::PlainText);
    lbMessage->setWordWrap(true);
    lbMessage->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lbMessage->setGeometry(S96(10), S96(8), S96(436), S96(130));
    rgChoice = new QGroupBox(QStringLiteral(" Selection "), Panel1);
    rgChoice->setObjectName(QStringLiteral("rgChoice"));
    rgChoice->setGeometry(S96(10), S96(144), S96(303), S96(103));
    // Empty at first; Prepare adds the radio buttons to this layout.
    new QVBoxLayout(rgChoice);
    // Each radio button's id is its index, which SelectedIndex reads back.
    FRadioGroup = new QButtonGroup(this);
    lbChoice = new QListWidget(Panel1);
    lbChoice->setObjectName(QStringLiteral("lbChoice"));
    lbChoice->setGeometry(S96(8), S96(144), S96(305), S96(103));
    btOK = new TKZButton(QStringLiteral("OK"), Panel1);
    btOK->setObjectName(QStringLiteral("btOK"));
    btOK->SetBounds(S96(337), S96(181), S96(89), S96(25));
    btOK->setDefault(true);
    btCancel = new TKZButton(QStringLiteral("Cancel"), Panel1);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btCancel->SetBounds(S96(337), S96(221), S96(89), S96(25));
    SetEscButton(btCancel);
    cbRememberRepeated = new QCheckBox(Panel1);
    cbRememberRepeated->setObjectName(QStringLiteral("cbRememberRepeated"));
    cbRememberRepeated->setGeometry(S96(10), S96(255), S96(211), S96(30));
    CountDownLabel = new QLabel(Panel1);
    CountDownLabel->setObjectName(QStringLiteral("CountDownLabel"));
    CountDownLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    CountDownLabel->setGeometry(S96(256), S96(257), S96(171), S96(17));
    Timer1 = new TKZClockTimer(this);
    // Ticks run through GuardEvent and drive the count-down in Timer1Timer.
    Timer1->OnTimer = [this] { GuardEvent([this] { Timer1Timer(); }); };

    SetAnchors(Panel1, akAll);
    // A form widened for long items widens the items' controls; the buttons keep to the right.
    SetAnchors(lbMessage, TAnchors(akLeft | akTop | akRight));
    SetAnchors(rgChoice, TAnchors(akLeft | akTop | akRight));
    SetAnchors(lbChoice, TAnchors(akLeft | akTop | akRight));
    for (QWidget* control : std::initializer_list<QWidget*>{btOK, btCancel, CountDownLabel})
        SetAnchors(control, TAnchors(akTop | akRight));

    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);

    // FormCreate
    OrigHeight = height();
}

bool TFChoice::EnterExclusiveFChoice(bool withinFChooseIncremented)
{
    // fetch_add returns the old count, so the test passes when nobody held it. With
    // withinFChooseIncremented the caller is let in anyway. For example, thread B holds 1, the
    // main thread's GlobalChoose raises it to 2, Choose's TLeaveFChoice takes it back to 1, and
    // B's own leaves 0.
    if (FInChoose.fetch_add(1) + 1 <= 1 || withinFChooseIncremented)
        return true;
    FInChoose.fetch_sub(1);
    const TKZClock& clock = TKZClock::Instance();
    const std::int64_t start = clock.UtcMsSinceEpoch();
    const bool onMain = OnMainThread();
    // Every try adds one and undoes it unless the old count was 0. The main thread sleeps in 100
    // ms steps and runs its event loop so the open choice can finish. Other threads sleep in 500
    // ms steps.
    while (clock.UtcMsSinceEpoch() - start < ExclusiveWaitMs) {
        if (onMain) {
            clock.Sleep(100);
            QCoreApplication::processEvents();
        } else {
            clock.Sleep(500);
        }
        if (FInChoose.fetch_add(1) == 0)
            return true;
        FInChoose.fetch_sub(1);
    }
    // Only the main thread may show the warning; any other thread just gets false.
    if (onMain) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"),
                        QStringLiteral("A choice window cannot be shown while another one is active."),
                        QMessageBox::Ok);
        ExecMessageBox(box);
    }
    return false;
}

std::int32_t TFChoice::Choose(const QString& msg, const QStringList& choices, const QString& title,
                              std::int32_t timeout, std::int32_t defaultItem, bool canCancel,
                              bool canRememberRepeated, bool withinFChooseIncremented)
{
    if (!EnterExclusiveFChoice(withinFChooseIncremented))
        return UseDefault(msg, defaultItem);
    const TLeaveFChoice leave;
    // On the main thread the form is shown at once, in the same call.
    if (OnMainThread()) {
        std::unique_ptr<TFChoice> form;
        CreateKZForm(form);
        if (!form)
            return defaultItem;
        return form->ChooseHere(choices, false, msg, title, timeout, defaultItem, canCancel,
                                canRememberRepeated);
    }
    // One hand-over at a time, because Slots holds just one choice. This thread keeps its
    // FInChoose count while the main thread shows the form.
    const std::lock_guard<std::mutex> lock(ChoiceLock);
    Slots = {msg, title, choices, timeout, defaultItem, canCancel, canRememberRepeated, defaultItem};
    // GlobalChoose runs on the main thread, and this thread waits for it to return before it reads
    // Result.
    OnMainThreadAndWait([] { GlobalChoose(); });
    const std::int32_t result = Slots.Result;
    // Emptied so no arguments outlive the call.
    Slots = {};
    return result;
}

std::int32_t TFChoice::Choose(const QString& msg, const TStringList& choices, const QString& title,
                              std::int32_t timeout, std::int32_t defaultItem, bool canCancel,
                              bool canRememberRepeated)
{
    QStringList items;
    for (int i = 0; i < choices.Count(); ++i)
        items << choices.Get(i);
    // Always a list box, and only on the main thread; other threads get the default.
    return OnMainThreadAlone(msg, defaultItem, [&](TFChoice& form) {
        return form.ChooseHere(items, true, msg, title, timeout, defaultItem, canCancel, canRememberRepeated);
    });
}

std::int32_t TFChoice::ChooseHere(const QStringList& choices, bool fromList, const QString& msg,
                                  const QString& title, std::int32_t timeout, std::int32_t defaultItem,
                                  bool canCancel, bool canRememberRepeated)
{
    Prepare(msg, choices, fromList, title, timeout, defaultItem);
    btCancel->setVisible(canCancel);
    cbRememberRepeated->setVisible(canRememberRepeated);
    std::int32_t result = 0;
    // Without Cancel, a form closed with no answer is shown again. An accepted form with nothing
    // selected also gives 0 and repeats. A remembered answer comes back without showing the form.
    do
        result = ShowIt();
    while (!canCancel && result <= 0);
    return result;
}

std::int32_t TFChoice::ChooseModeless(const QString& msg, const QStringList& choices, const QString& title,
                                      std::int32_t timeout, std::int32_t defaultItem)
{
    // Shown modelessly, with the event loop run here until the form finishes. ShowIt is not used,
    // so LastChoice is neither consulted nor written.
    return OnMainThreadAlone(msg, defaultItem, [&](TFChoice& form) {
        form.Prepare(msg, choices, false, title, timeout, defaultItem);
        bool finished = false;
        connect(&form, &QDialog::finished, &form, [&finished] { finished = true; });
        form.setResult(0);
        form.Show();
        form.AnswerWhenShown();
        while (!finished)
            QCoreApplication::processEvents();
        form.close();
        QCoreApplication::processEvents();
        // Accepted gives the selection plus one; with nothing selected that is 0, and any other
        // close also gives 0.
        return form.result() == QDialog::Accepted ? form.SelectedIndex() + 1 : 0;
    });
}

void GlobalChoose()
{
    // The true tells EnterExclusiveFChoice that the waiting thread already holds the count, so it
    // does not block its own choice.
    Slots.Result = TFChoice::Choose(Slots.Msg, Slots.Items, Slots.Title, Slots.Timeout, Slots.Default,
                                    Slots.CanCancel, Slots.CanRememberRepeated, true);
}

bool TFChoice::Prepare(const QString& msg, const QStringList& choices, bool fromList, const QString& title,
                       std::int32_t timeout, std::int32_t defaultItem)
{
    QString message = msg;
    ApplyTextReplacement(message);
    // Six items give a list box; five give radio buttons.
    UsingListBox = choices.size() > 5 || fromList;
    rgChoice->setVisible(!UsingListBox);
    lbChoice->setVisible(UsingListBox);
    lbChoice->clear();
    // Removes the radio buttons of an earlier Prepare on the same form.
    qDeleteAll(RadioItems);
    RadioItems.clear();
    CountDown = timeout;
    setWindowTitle(title);
    // A new choice starts unticked: one caller's "remember" is not another's.
    cbRememberRepeated->setChecked(false);

    int widest = 0;
    for (const QString& item : choices) {
        if (UsingListBox) {
            lbChoice->addItem(ToDisplayText(item));
        } else {
            auto* radio = new QRadioButton(ToDisplayText(item), rgChoice);
            rgChoice->layout()->addWidget(radio);
            FRadioGroup->addButton(radio, static_cast<int>(RadioItems.size()));
            RadioItems << radio;
        }
        // Widths are measured on the raw item text, not the display text.
        widest = std::max(widest, fontMetrics().horizontalAdvance(item));
    }
    FItems = choices;
    // The form widens to its longest item, as far as the screen allows.
    if (widest + 40 > rgChoice->width())
        resize(std::min(width() + widest + 40 - rgChoice->width(),
                        std::max(width(), LargestClientSize().width())),
               height());
    lbMessage->setText(message);
    // A default of 0 or past the last item leaves nothing selected.
    if (defaultItem > 0 && defaultItem <= choices.size()) {
        if (UsingListBox)
            lbChoice->setCurrentRow(defaultItem - 1);
        else
            RadioItems[defaultItem - 1]->setChecked(true);
    }
    // A message of 501 characters or more gets 40 extra pixels, scaled for DPI.
    resize(width(), message.size() < 501 ? OrigHeight : OrigHeight + ScaleForDPI(40));
    setEnabled(true);
    return true;
}

int TFChoice::SelectedIndex() const
{
    if (UsingListBox)
        return lbChoice->selectedItems().isEmpty() ? -1 : lbChoice->currentRow();
    return FRadioGroup->checkedId();
}

std::int32_t TFChoice::ShowIt()
{
    // A remembered "nothing chosen" is no answer, and a caller that offers no remembering gets none.
    const bool remembering = !cbRememberRepeated->isHidden();
    // The remembered answer is reused only when the box is shown, was ticked last time, holds a
    // real answer, and the items are the same in the same order.
    if (remembering && LastChoice.Ticked && LastChoice.Result > 0 && LastChoice.Items == FItems)
        return LastChoice.Result;
    const int modalResult = RunQuestion(
        *this, [this] { return ShowModal(); },
        [this] {
            // As the count-down would answer: the selection.
            Timer1->Stop();
            accept();
        });
    // Accepted gives the selection plus one; anything else gives 0.
    const std::int32_t result = modalResult == QDialog::Accepted ? SelectedIndex() + 1 : 0;
    // Every shown answer is recorded, and Ticked is set only when the box was visible and checked.
    LastChoice = {FItems, result, remembering && cbRememberRepeated->isChecked()};
    return result;
}

void TFChoice::FormShow()
{
    // The captions are set when the form shows, not when it is built.
    btOK->setText(txtOK());
    btCancel->setText(txtCancel());
    rgChoice->setTitle(txtChoices());
    cbRememberRepeated->setText(QStringLiteral("Remember choice for repeated items"));
    CountDownLabel->clear();
    GiveTextsRoom();
    if (UsingListBox) {
        for (int i = 0; i < lbChoice->count(); ++i)
            lbChoice->item(i)->setSizeHint(QSize(-1, ScaleForDPI(13)));
        lbChoice->setFocus();
    } else if (!RadioItems.isEmpty()) {
        // Focus goes to the checked radio button, else to the first one.
        QAbstractButton* checked = FRadioGroup->checkedButton();
        (checked != nullptr ? checked : RadioItems.constFirst())->setFocus();
    }
    Timer1->Start(FirstTickMs);
    FlashWhenInactive(true);
}

void TFChoice::GiveTextsRoom()
{
    // The radio items get the rows they need: the group grows, and what lies below it moves down.
    int lower = 0;
    int wider = 0;
    if (!UsingListBox) {
        // The group grows to its size hint. For example, a hint of 150 against a height of 103
        // gives 47, and the tick box and count-down move down by 47.
        lower = std::max(0, rgChoice->sizeHint().height() - rgChoice->height());
        wider = std::max(0, rgChoice->sizeHint().width() - rgChoice->width());
        rgChoice->resize(rgChoice->width(), rgChoice->height() + lower);
    }
    for (QWidget* control : std::initializer_list<QWidget*>{cbRememberRepeated, CountDownLabel})
        control->move(control->x(), control->y() + lower);
    GrowToSizeHint(cbRememberRepeated);
    // The count-down keeps its right edge and grows to the left, as wide as its first (longest) text.
    if (CountDown > 0) {
        // The right edge is taken before the width changes, so the label stays right-aligned.
        const int right = CountDownLabel->x() + CountDownLabel->width();
        // The starting count has the most digits, so its text is the widest the label will need.
        CountDownLabel->setText(CountDownText(CountDown));
        const QSize needed = CountDownLabel->size().expandedTo(CountDownLabel->sizeHint());
        CountDownLabel->clear();
        CountDownLabel->setGeometry(right - needed.width(), CountDownLabel->y(), needed.width(),
                                    needed.height());
        // Beside the tick box it must not cover it: the form widens, and the count-down moves right with it.
        if (!cbRememberRepeated->isHidden())
            wider = std::max(wider, cbRememberRepeated->x() + cbRememberRepeated->width() + ScaleForDPI(8) -
                                        CountDownLabel->x());
    }
    int lowest = 0;
    for (const QWidget* control : Panel1->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (!control->isHidden())
            lowest = std::max(lowest, control->y() + control->height() + ScaleForDPI(4));
    // No wider than the screen: only now is the window's frame known.
    wider = std::min(wider, std::max(S96(458), LargestClientSize().width()) - width());
    RefreshAnchors(this);
    // The height grows by however far the lowest visible control, plus a margin, reaches below the
    // panel.
    resize(width() + wider, height() + std::max(0, lowest - Panel1->height()));
    FitItems();
    GiveMessageRoom();
    MoveOntoScreen();
}

void TFChoice::FitItems()
{
    if (UsingListBox) {
        // The room is the list's inner width minus the scroll bar and 8 pixels. Items too long for
        // it are shortened in the middle.
        const int room = lbChoice->width() - 2 * lbChoice->frameWidth() -
                         lbChoice->verticalScrollBar()->sizeHint().width() - ScaleForDPI(8);
        for (int i = 0; i < lbChoice->count() && i < FItems.size(); ++i)
            lbChoice->item(i)->setText(
                ElideMiddle(ToDisplayText(FItems.at(i)), lbChoice->fontMetrics(), room));
        return;
    }
    const QMargins margins = rgChoice->layout()->contentsMargins();
    const int room = rgChoice->contentsRect().width() - margins.left() - margins.right();
    for (int i = 0; i < RadioItems.size() && i < FItems.size(); ++i)
        FitCaption(RadioItems.at(i), ToDisplayText(FItems.at(i)), room);
}

void TFChoice::GiveMessageRoom()
{
    // Once scrolled, the message has its room.
    if (lbMessage->parentWidget() != Panel1)
        return;
    // The extra height the wrapped message needs at its current width.
    const int needed = lbMessage->heightForWidth(lbMessage->width()) - lbMessage->height();
    if (needed <= 0)
        return;
    // Growth is limited by the room left on the screen. For example, needing 60 with 20 to spare
    // moves the controls below by 20, and the label, grown by 60, must scroll within a room 20
    // taller.
    const int lower = std::min(needed, std::max(0, LargestClientSize().height() - height()));
    const int messageBottom = lbMessage->y() + lbMessage->height();
    for (QWidget* control : Panel1->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (control->y() >= messageBottom)
            control->move(control->x(), control->y() + lower);
    const QSize room(lbMessage->width(), lbMessage->height() + lower);
    lbMessage->resize(lbMessage->width(), lbMessage->height() + needed);
    ScrollWhenTaller(lbMessage, room);
    RefreshAnchors(this);
    resize(width(), height() + lower);
}

QString TFChoice::CountDownText(std::int32_t seconds)
{
    // For example, 5 gives "Accepting Choice in 5 Seconds".
    return QStringLiteral("Accepting Choice in ") + QString::number(seconds) + QStringLiteral(" Seconds");
}

void TFChoice::Timer1Timer()
{
    // When CountDownTick reports the end, the current selection is accepted as the answer;
    // otherwise the label shows the seconds left.
    if (CountDownTick(*Timer1, *this, CountDown))
        accept();
    else if (CountDown > 0)
        CountDownLabel->setText(CountDownText(CountDown));
}
