/*
 * Asks a yes/no(/cancel) question in a modal form, or answers it from the process-wide skip memory
 * when the user earlier ticked "Don't ask this again". AskQuestion consults SkipFlags and
 * StoredReplies, fills the form and runs it through RunWhileTheApplicationEnds. FormShow then
 * sizes the form around the question and starts Timer1, whose ticks count CountDown down and
 * answer with the default when CountDownTick reports the end. The buttons set Yes or Canceling
 * before closing, and AskQuestion turns these into 1, 0 or -1 and records a ticked skip.
 */
#include "foundation/ui/Decision.h"

#include "foundation/core/KZAnsiStringUtils.h"
#include "foundation/core/KZCheckpoints.h"
#include "foundation/core/KZDebugger.h"
#include "foundation/ui/KZButton.h"
#include "foundation/ui/KZClockTimer.h"
#include "foundation/ui/KZEventGuard.h"
#include "foundation/ui/KZGenericTextConsts.h"
#include "foundation/ui/Progress.h"
#include "foundation/ui/UserIOShared.h"

#include <QCheckBox>
#include <QLabel>

QByteArray SkipFlags;
QByteArray StoredReplies;

namespace {

// Delay of Timer1's first tick after FormShow starts it.
constexpr int FirstTickMs = 100;

// The form design, made at 96 pixels per inch.
int S96(int value)
{
    return ScaleDesign(value, 96);
}

int BottomOf(const QWidget* control)
{
    return control->y() + control->height();
}

int RightOf(const QWidget* control)
{
    return control->x() + control->width();
}

} // namespace

void ClearSkippedQuestions()
{
    // Both arrays are emptied together, so the next question with an id rebuilds them with 'N'
    // flags and '*' replies.
    SkipFlags.clear();
    StoredReplies.clear();
}

TFDecision::TFDecision()
{
    setObjectName(QStringLiteral("FDecision"));
    setWindowTitle(QStringLiteral("Question"));
    resize(S96(296), S96(72));
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setTextFormat(Qt::PlainText);
    Label1->move(S96(8), S96(8));
    CountDownLabel = new QLabel(this);
    CountDownLabel->setObjectName(QStringLiteral("CountDownLabel"));
    CountDownLabel->setTextFormat(Qt::PlainText);
    CountDownLabel->move(S96(8), S96(77));
    btJa = new TKZButton(QStringLiteral("&Yes"), this);
    btJa->setObjectName(QStringLiteral("btJa"));
    btJa->SetBounds(S96(44), S96(43), S96(57), S96(25));
    btNein = new TKZButton(QStringLiteral("&No"), this);
    btNein->setObjectName(QStringLiteral("btNein"));
    btNein->SetBounds(S96(128), S96(43), S96(57), S96(25));
    btCancel = new TKZButton(QStringLiteral("Cancel"), this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btCancel->SetBounds(S96(216), S96(42), S96(73), S96(26));
    SetEscButton(btCancel);
    cbSkip = new QCheckBox(QStringLiteral("Don't ask this again"), this);
    cbSkip->setObjectName(QStringLiteral("cbSkip"));
    cbSkip->setGeometry(S96(128), S96(75), S96(161), S96(17));
    Timer1 = new TKZClockTimer(this);
    Timer1->OnTimer = [this] { GuardEvent([this] { Timer1Timer(); }); };

    // Each button leaves its answer in Yes or Canceling before closing; AskQuestion reads those
    // flags once the modal run returns.
    connect(btJa, &QPushButton::clicked, this, [this] {
        Yes = true;
        accept();
    });
    connect(btNein, &QPushButton::clicked, this, [this] {
        Yes = false;
        accept();
    });
    connect(btCancel, &QPushButton::clicked, this, [this] {
        Canceling = true;
        reject();
    });

    // FormCreate
    btJa->setText(LocalizeText(txtButtonYes()));
    btNein->setText(LocalizeText(txtButtonNo()));
    btCancel->setText(LocalizeText(txtButtonCancel()));
    CountDown = 0;
    // FormShow places the form itself, centred over the main form.
    AutoLoadPosition = false;
    CanVaryWindowSize = false;
}

TKZButton* TFDecision::DefaultButton() const
{
    // FormShow gives this button the focus.
    return defYes ? btJa : btNein;
}

std::int32_t TFDecision::AskQuestion(const QString& msg, bool defaultYes, bool canCancel,
                                     const QString& title, std::int32_t timeOut, std::int32_t skipID,
                                     tSkipTypes skipType)
{
    Checkpoint(QStringLiteral("TFS.AskQ, Timeout=") + QString::number(timeOut) +
               QStringLiteral(" IsMainThread=") +
               (OnMainThread() ? QStringLiteral("Y") : QStringLiteral("N")));
    const std::int32_t defaultReply = defaultYes ? 1 : 0;
    // A silent run answers with the default without showing the form and without touching the skip
    // memory.
    if (UserIOSilent)
        return defaultReply;

    // Only a positive id has a place in the skip memory: a negative one is asked every time.
    const bool remembers = skipID > 0;
    // Zero-based slot of the id; for ids of 0 or less it is negative and never used.
    const auto index = static_cast<qsizetype>(skipID) - 1;
    if (remembers) {
        // Both arrays grow to cover the id, e.g. skipID 5 with empty arrays appends five 'N' flags
        // and five '*' replies.
        if (SkipFlags.size() <= index)
            SkipFlags.append(QByteArray(index + 1 - SkipFlags.size(), 'N'));
        if (StoredReplies.size() <= index)
            StoredReplies.append(QByteArray(index + 1 - StoredReplies.size(), '*'));
        // A ticked question is answered by its skip type without showing anything; only a stored
        // no under stStoreReplyFalseOnly returns here, a stored yes falls through and asks again.
        if (SkipFlags.at(index) == 'Y') {
            const bool storedYes = StoredReplies.at(index) == 'Y';
            switch (skipType) {
            case stNone:
            case stReturnDefault:
                return defaultReply;
            case stStoreReply:
                return storedYes ? 1 : 0;
            case stReturnTrue:
                return 1;
            case stReturnFalse:
                return 0;
            case stStoreReplyFalseOnly:
                if (!storedYes)
                    return 0;
                break; // a stored yes is asked again
            }
        }
    }

    defYes = defaultYes;
    setWindowTitle(title.isEmpty() ? DefaultQuestionTitle : title);
    Label1->setVisible(true);
    Label1->setText(msg);
    Label1->adjustSize();
    btCancel->setVisible(canCancel);
    if (timeOut > 0) {
        CountDown = timeOut;
        ShowCountDown();
        cbSkip->setVisible(false);
        // Under a debugger any nonzero id, negative ones included, is refused together with a
        // timeout.
        if (DebuggerAttached() && skipID != 0)
            throw SoftException(QStringLiteral("Cannot skip and timeout in the same dialog"));
    } else {
        CountDownLabel->clear();
        cbSkip->setVisible(remembers);
    }
    // The count-down line shows only when ShowCountDown filled it above.
    CountDownLabel->setVisible(!CountDownLabel->text().isEmpty());
    btJa->setDefault(defaultYes);
    btNein->setDefault(!defaultYes);
    cbSkip->setChecked(false);
    // Without a timeout this sets CountDown to 0, so no count-down from an earlier question
    // carries over.
    CountDown = timeOut;
    RunWhileTheApplicationEnds();

    // Yes wins over Canceling; a close that sets neither gives 0.
    const std::int32_t result = Yes ? 1 : (Canceling ? -1 : 0);
    // A ticked box always sets the flag, but only the storing skip types keep the reply; the
    // others answer from their type later.
    if (remembers && cbSkip->isChecked()) {
        SkipFlags[index] = 'Y';
        if (skipType == stStoreReply || skipType == stStoreReplyFalseOnly)
            StoredReplies[index] = result == 1 ? 'Y' : 'N';
    }
    return result;
}

void TFDecision::RunWhileTheApplicationEnds()
{
    setModal(true);
    // The first callback runs the modal loop; the second closes the form with the default answer
    // after stopping the timer.
    RunQuestion(
        *this, [this] { return ShowModal(); },
        [this] {
            // As the count-down would answer: the default, which is never Cancel.
            Timer1->Stop();
            Yes = defYes;
            accept();
        });
}

void TFDecision::FormShow()
{
    DefaultButton()->setFocus();
    // Cleared so that a close without a button reads as no, or cancel.
    Yes = false;
    // Centres on the main form, e.g. main at x 100 and 800 wide with a 300-wide form gives x = 100
    // + 400 - 150 = 350.
    if (const QWidget* main = ApplicationMainForm(); main != nullptr)
        move(main->x() + main->width() / 2 - width() / 2, main->y() + main->height() / 2 - height() / 2);
    // The form stays at least 10 pixels below a visible progress bar.
    if (int progressBottom = 0; VisibleProgressBottom(progressBottom) && y() < progressBottom + 10)
        move(x(), progressBottom + 10);
    setResult(0);
    if (Label1->text().contains(QLatin1String("Esc=Ende")))
        btCancel->setText(QStringLiteral("Ende"));

    // The texts widen the form up to the screen's available width; a longer question wraps there.
    const int widest = LargestClientSize().width();
    // A question that, with a 10-pixel margin, would pass the widest client area wraps at that
    // width.
    if (RightOf(Label1) + ScaleForDPI(10) > widest) {
        const int labelWidth = widest - Label1->x() - ScaleForDPI(10);
        Label1->setWordWrap(true);
        Label1->resize(labelWidth, Label1->heightForWidth(labelWidth));
    }
    int clientWidth = width();
    if (RightOf(Label1) + ScaleForDPI(10) > clientWidth)
        clientWidth = RightOf(Label1) + ScaleForDPI(10);
    const bool hasCountDown = !CountDownLabel->text().isEmpty();
    if (hasCountDown) {
        CountDownLabel->adjustSize();
        if (RightOf(CountDownLabel) + ScaleForDPI(10) > clientWidth)
            clientWidth = RightOf(CountDownLabel) + ScaleForDPI(10);
    }
    // "Don't ask this again" gets the room its text needs.
    GrowToSizeHint(cbSkip);
    if (!cbSkip->isHidden())
        clientWidth = std::max(clientWidth, RightOf(cbSkip) + ScaleForDPI(10));
    // The texts widen the form at most to the screen's width, but a design wider than that is not
    // narrowed.
    clientWidth = std::min(clientWidth, std::max(widest, width()));
    // The buttons below the question, the count-down or the tick box below them.
    const auto layOutBelow = [&](const QWidget* message) {
        const int buttonTop = BottomOf(message) + ScaleForDPI(10);
        for (TKZButton* button : {btJa, btNein, btCancel})
            button->SetTop(buttonTop);
        CountDownLabel->move(CountDownLabel->x(), btJa->Bottom() + ScaleForDPI(10));
        cbSkip->move(cbSkip->x(), btJa->Bottom() + ScaleForDPI(10));
        if (hasCountDown)
            return BottomOf(CountDownLabel) + ScaleForDPI(10);
        if (!cbSkip->isHidden())
            return BottomOf(cbSkip) + ScaleForDPI(10);
        return btCancel->Bottom() + ScaleForDPI(10);
    };
    int clientHeight = layOutBelow(Label1);
    // A question taller than the screen scrolls in the room the screen leaves it.
    const int tallest = LargestClientSize().height();
    // The scroll area is allowed the screen height minus what lies outside the question, e.g.
    // question 600, client 700, screen 500 gives 400.
    if (const QWidget* area = ScrollWhenTaller(Label1, QSize(clientWidth - Label1->x() - ScaleForDPI(10),
                                                             Label1->height() - clientHeight + tallest));
        area != nullptr) {
        // When the question scrolls, the controls are laid out again under the scroll area.
        clientHeight = layOutBelow(area);
        clientWidth =
            std::min(std::max(clientWidth, RightOf(area) + ScaleForDPI(10)), std::max(widest, width()));
    }
    SetClientWidth(clientWidth);
    SetClientHeight(clientHeight);
    // A form widened or lengthened by its texts moves left and up as far as it must to keep its
    // buttons on the screen.
    MoveOntoScreen();

    DefaultButton()->setFocus();
    Timer1->Start(FirstTickMs);
    FlashWhenInactive(true);
}

void TFDecision::ShowCountDown()
{
    // The line names the seconds left and the answer the default will give.
    CountDownLabel->setText(txtHINWEISin() + QString::number(CountDown) + txtSekundenwird() +
                            YesNoText(defYes) + txtAlsAntwort());
    CountDownLabel->adjustSize();
}

void TFDecision::Timer1Timer()
{
    // CountDownTick reports the end of the count-down, which answers with the default; before that
    // the text is refreshed each tick.
    if (CountDownTick(*Timer1, *this, CountDown)) {
        Yes = defYes;
        accept();
    } else if (CountDown > 0) {
        ShowCountDown();
    }
}
