/*
 * Asks the user for one line of text, optionally with up to four check boxes or radio buttons, in
 * a form that grows to fit its texts. GetInputWithOptions and GetInputReplaced go through
 * RunInputDialog, which moves the call to the main thread when needed and runs a fresh TfGetInput.
 * GetInput fills the form, sizes it with Widen, FlowRows, KeepClearOfButtons and GrowToHold, shows
 * it modally and copies the option states back. PasswordInput selects a masked line edit instead
 * of the editable combo box, both for showing and for reading the result.
 */
#include "foundation/ui/GetInput.h"

#include "foundation/core/BasicsPaths.h"
#include "foundation/core/KZCheckpoints.h"
#include "foundation/core/KZGlobal.h"
#include "foundation/ui/KZAnchors.h"
#include "foundation/ui/KZButton.h"
#include "foundation/ui/KZEventGuard.h"
#include "foundation/ui/KZGenericTextConsts.h"
#include "foundation/ui/UserIOShared.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

namespace {

// The form design, made at 192 pixels per inch.
int S192(int value)
{
    return ScaleDesign(value, 192);
}

int BottomOf(const QWidget* control)
{
    return control->y() + control->height();
}

int RightOf(const QWidget* control)
{
    return control->x() + control->width();
}

void MoveDown(QWidget* control, int by)
{
    control->move(control->x(), control->y() + by);
}

// The gap between the controls on the left and the buttons on the right.
constexpr int ColumnGap = 12;

void WrapTo(QLabel* label, int width)
{
    label->setWordWrap(true);
    label->resize(width, label->heightForWidth(width));
}

// Qt's edits take 0 as "nothing may be typed"; the dialogs' callers mean "no limit".
int EditMaxLength(std::int32_t maxLen)
{
    // 32767 is Qt's default maximum length, so 0 or a negative limit leaves the edit practically
    // unlimited.
    return maxLen > 0 ? maxLen : 32767;
}

// A static object whose destructor only logs two checkpoints at static destruction.
struct TFinalization
{
    ~TFinalization()
    {
        Checkpoint(QStringLiteral("GetInput.finalization begin"));
        Checkpoint(QStringLiteral("GetInput.finalization end"));
    }
} Finalization;

QString RunInputDialog(const QString& msg, std::int32_t maxLen, bool& canceled, const QString& defaultText,
                       const QString& subMsg, const QString& opt1, const QString& opt2, const QString& opt3,
                       bool* pOpt1, bool* pOpt2, bool* pOpt3, bool radios, const QString& opt4, bool* pOpt4)
{
    // The result and the canceled and option outputs are written from the main thread while the
    // calling thread waits.
    if (!OnMainThread()) {
        // Dialogs live on the main thread; the calling thread's password mode goes along.
        const bool password = PasswordInput;
        QString result;
        OnMainThreadAndWait([&] {
            // The main thread's own password mode is restored after the dialog, so the handover
            // leaves nothing behind.
            const bool saved = PasswordInput;
            PasswordInput = password;
            result = RunInputDialog(msg, maxLen, canceled, defaultText, subMsg, opt1, opt2, opt3, pOpt1,
                                    pOpt2, pOpt3, radios, opt4, pOpt4);
            PasswordInput = saved;
        });
        return result;
    }
    // A local form: a prompt shown while another one is open must not free the outer one.
    std::unique_ptr<TfGetInput> form;
    CreateKZForm(form);
    // A form that cannot be created counts as canceled, with empty text.
    if (!form) {
        canceled = true;
        return {};
    }
    QString text = form->GetInput(msg, maxLen, defaultText, subMsg, opt1, opt2, opt3, pOpt1, pOpt2, pOpt3,
                                  radios, opt4, pOpt4);
    // Anything but an accepted close, the close box included, counts as canceled.
    canceled = form->result() != QDialog::Accepted;
    return text;
}

} // namespace

TfGetInput::TfGetInput()
{
    setObjectName(QStringLiteral("fGetInput"));
    setWindowTitle(QStringLiteral("Please specify:"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    resize(S192(862), S192(132));

    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setTextFormat(Qt::PlainText);
    // Label1 carries the sub-message, below the edits; its design top is replaced by FlowRows and
    // FormShow.
    Label1->move(S192(16), S192(136));
    edStdEdit = new QLineEdit(this);
    edStdEdit->setObjectName(QStringLiteral("edStdEdit"));
    edStdEdit->setGeometry(S192(16), S192(64), S192(478), S192(42));
    // Only FormShow chooses which of the two edits is visible.
    edStdEdit->hide();
    OK = new TKZButton(QStringLiteral("&OK"), this);
    OK->setObjectName(QStringLiteral("OK"));
    OK->SetBounds(S192(527), S192(59), S192(116), S192(52));
    OK->setDefault(true);
    Abbrechen = new TKZButton(QStringLiteral("Cancel"), this);
    Abbrechen->setObjectName(QStringLiteral("Abbrechen"));
    Abbrechen->SetBounds(S192(687), S192(59), S192(146), S192(52));
    SetEscButton(Abbrechen);
    lbLabel = new QLabel(this);
    lbLabel->setObjectName(QStringLiteral("lbLabel"));
    lbLabel->setTextFormat(Qt::PlainText);
    lbLabel->move(S192(16), S192(20));
    edEdit = new QComboBox(this);
    edEdit->setObjectName(QStringLiteral("edEdit"));
    edEdit->setEditable(true);
    // Typed text is not added to the combo box's list.
    edEdit->setInsertPolicy(QComboBox::NoInsert);
    edEdit->setGeometry(S192(16), S192(64), S192(482), S192(42));
    // The filter makes Up and Down wrap around the list.
    edEdit->installEventFilter(this);
    lbLabel->setBuddy(edEdit);

    // Every option row shares the left edge and a design height of 34; the control comes back with
    // its own type.
    const auto row = [this](auto* control, const char* name, int top, int width) {
        control->setObjectName(QString::fromLatin1(name));
        control->setGeometry(S192(16), S192(top), S192(width), S192(34));
        return control;
    };
    cbOne = row(new QCheckBox(this), "cbOne", 176, 650);
    rbOne = row(new QRadioButton(this), "rbOne", 176, 654);
    cbTwo = row(new QCheckBox(this), "cbTwo", 224, 650);
    rbTwo = row(new QRadioButton(this), "rbTwo", 224, 654);
    cb3 = row(new QCheckBox(this), "cb3", 272, 650);
    rb3 = row(new QRadioButton(this), "rb3", 270, 654);
    cb4 = row(new QCheckBox(this), "cb4", 316, 650);
    rb4 = row(new QRadioButton(this), "rb4", 316, 654);
    for (QRadioButton* radio : {rbOne, rbTwo, rb3, rb4}) {
        // Radios take focus only by click; each click re-evaluates whether OK may be pressed.
        radio->setFocusPolicy(Qt::ClickFocus);
        connect(radio, &QRadioButton::clicked, this, [this] { GuardEvent([this] { UpdateOKEnabled(); }); });
    }

    Anchor();

    connect(OK, &QPushButton::clicked, this, [this] { GuardEvent([this] { OKClick(); }); });
    connect(Abbrechen, &QPushButton::clicked, this, &QDialog::reject);

    // FormCreate
    AutoLoadPosition = false;
}

QString TfGetInput::GetInput(const QString& msg, std::int32_t maxLen, const QString& defaultText,
                             const QString& subMsg, const QString& opt1, const QString& opt2,
                             const QString& opt3, bool* pOpt1, bool* pOpt2, bool* pOpt3, bool radios,
                             const QString& opt4, bool* pOpt4)
{
    // The password edit takes the default text as it stands, while the combo box gets its display
    // form.
    if (PasswordInput) {
        edStdEdit->setEchoMode(QLineEdit::Password);
        edStdEdit->setStyleSheet(QStringLiteral("lineedit-password-character: 42")); // "*"
        edStdEdit->setMaxLength(EditMaxLength(maxLen));
        edStdEdit->setText(defaultText);
    } else {
        edEdit->lineEdit()->setMaxLength(EditMaxLength(maxLen));
        edEdit->setEditText(ToDisplayText(defaultText));
    }
    lbLabel->setText(msg);
    lbLabel->adjustSize();
    setWindowTitle(ToDisplayText(msg));
    Abbrechen->setText(txtButtonCancel());

    // A long limit on a first monitor at least 1024 scaled pixels wide widens the form to 656
    // scaled pixels; Widen ignores this when it is already wider.
    if (maxLen >= 200 && MonitorRects().constFirst().width() >= ScaleForDPI(1024))
        Widen(ScaleForDPI(656) - width());

    // A sub-message wider than the screen allows wraps.
    const int largestWidth = std::max(width(), LargestClientSize().width());
    Label1->setText(subMsg);
    Label1->adjustSize();
    if (!subMsg.isEmpty()) {
        if (RightOf(Label1) + 5 > largestWidth)
            WrapTo(Label1, largestWidth - 5 - Label1->x());
        // The form widens to the sub-message plus 5 pixels and grows downward to hold it.
        Widen(RightOf(Label1) + 5 - width());
        resize(width(), std::max(height(), BottomOf(Label1) + 5));
    }

    struct TRow
    {
        QCheckBox* Check;
        QRadioButton* Radio;
        const QString& Text;
        bool* Flag;
    };
    const TRow rows[] = {{cbOne, rbOne, opt1, pOpt1},
                         {cbTwo, rbTwo, opt2, pOpt2},
                         {cb3, rb3, opt3, pOpt3},
                         {cb4, rb4, opt4, pOpt4}};
    for (const TRow& r : rows) {
        r.Check->setText(r.Text);
        r.Radio->setText(r.Text);
        // A row shows only when the caller passed a flag for it, as a check box or a radio button
        // as radios selects.
        r.Check->setVisible(r.Flag != nullptr && !radios);
        r.Radio->setVisible(r.Flag != nullptr && radios);
    }
    // With options, OK moves above Cancel at Cancel's left and width, Cancel moves to the first
    // row's top, and the edits end 12 pixels short of the buttons.
    if (pOpt1 != nullptr) {
        OK->SetLeft(Abbrechen->Left());
        OK->SetWidth(Abbrechen->Width());
        Abbrechen->SetTop(cbOne->y());
        OK->SetTop(Abbrechen->Top() - 9 - OK->Height());
        edEdit->resize(OK->Left() - 12 - edEdit->x(), edEdit->height());
        edStdEdit->resize(edEdit->width(), edStdEdit->height());
        Anchor();
    }
    // The edits and the option rows get the height their texts need; a taller row (or sub-message)
    // pushes the rows below it down.
    for (QWidget* edit : std::initializer_list<QWidget*>{edEdit, edStdEdit})
        edit->resize(edit->width(), std::max(edit->height(), edit->sizeHint().height()));
    FlowRows();
    KeepClearOfButtons(largestWidth);
    Anchor();
    GrowToHold();

    // On cancel the flags are left as the caller set them.
    if (ShowModal() != QDialog::Accepted)
        return {};
    for (const TRow& r : rows)
        if (r.Flag != nullptr)
            *r.Flag = radios ? r.Radio->isChecked() : r.Check->isChecked();
    if (PasswordInput)
        return edStdEdit->text();
    // The combo text is turned back from its display form.
    return FromDisplayText(edEdit->currentText());
}

void TfGetInput::FlowRows()
{
    // Each row starts no higher than its design top plus the offset so far, and no higher than the
    // lowest control above it. With Label1 ending at 200, a row at 176 moves down 24 to 200; if it
    // ends at 234, the next row at 224 moves to max(248, 234) = 248. Hidden controls are moved and
    // grown too.
    const std::pair<QWidget*, QWidget*> rows[] = {{cbOne, rbOne}, {cbTwo, rbTwo}, {cb3, rb3}, {cb4, rb4}};
    int lowerBy = 0;
    int rowBottom = Label1->text().isEmpty() ? 0 : BottomOf(Label1);
    for (const auto& [check, radio] : rows) {
        // The row's two controls need not share their design top.
        const int rowTop = std::min(check->y(), radio->y());
        const int top = std::max(rowTop + lowerBy, rowBottom);
        lowerBy = top - rowTop;
        for (QWidget* control : {check, radio}) {
            MoveDown(control, lowerBy);
            GrowToSizeHint(control);
            rowBottom = std::max(rowBottom, BottomOf(control));
        }
    }
}

// How far a visible control in the buttons' vertical band reaches past the buttons' left edge less
// ColumnGap, e.g. buttons at 500 and a control ending at 495 give 495 + 12 - 500 = 7; 0 when it
// stays clear.
int TfGetInput::ReachUnderButtons(const QWidget* control) const
{
    const QRect buttons = OK->geometry().united(Abbrechen->geometry());
    if (control->isHidden() || control->y() > buttons.bottom() || BottomOf(control) <= buttons.top())
        return 0;
    return std::max(0, RightOf(control) + ColumnGap - buttons.left());
}

// First the form widens by the deepest reach, as far as the screen allows; then a sub-message
// still under the buttons wraps narrower and the rows flow again below its new height; finally
// each row still reaching under is narrowed and its caption fitted to the new width.
void TfGetInput::KeepClearOfButtons(int largestWidth)
{
    const bool hasSubMsg = !Label1->text().isEmpty();
    int wider = 0;
    for (const QWidget* control :
         std::initializer_list<const QWidget*>{cbOne, rbOne, cbTwo, rbTwo, cb3, rb3, cb4, rb4})
        wider = std::max(wider, ReachUnderButtons(control));
    if (hasSubMsg)
        wider = std::max(wider, ReachUnderButtons(Label1));
    Widen(std::min(wider, largestWidth - width()));
    if (hasSubMsg && ReachUnderButtons(Label1) > 0) {
        WrapTo(Label1, Label1->width() - ReachUnderButtons(Label1));
        FlowRows();
    }
    for (QAbstractButton* control :
         std::initializer_list<QAbstractButton*>{cbOne, rbOne, cbTwo, rbTwo, cb3, rb3, cb4, rb4})
        if (const int over = ReachUnderButtons(control); over > 0) {
            control->resize(control->width() - over, control->height());
            FitCaption(control, control->text(), control->width());
        }
}

// The height only grows, to 5 pixels below the lowest visible control; an empty sub-message does
// not count.
void TfGetInput::GrowToHold()
{
    for (const QWidget* control : std::initializer_list<const QWidget*>{Label1, cbOne, rbOne, cbTwo, rbTwo,
                                                                        cb3, rb3, cb4, rb4, Abbrechen})
        if (!control->isHidden() && (control != Label1 || !Label1->text().isEmpty()))
            resize(width(), std::max(height(), BottomOf(control) + 5));
}

void TfGetInput::Widen(int by)
{
    if (by <= 0)
        return;
    // Before the form is shown its anchors wait for the resize: what they keep to the right moves now.
    resize(width() + by, height());
    for (TKZButton* button : {OK, Abbrechen})
        button->SetLeft(button->Left() + by);
    for (QWidget* edit : std::initializer_list<QWidget*>{edEdit, edStdEdit})
        edit->resize(edit->width() + by, edit->height());
    Anchor();
}

// Edits stretch with the right edge and the buttons keep their distance to it; this is applied
// again after each manual layout change.
void TfGetInput::Anchor()
{
    SetAnchors(edEdit, TAnchors(akLeft | akTop | akRight));
    SetAnchors(edStdEdit, TAnchors(akLeft | akTop | akRight));
    SetAnchors(OK, TAnchors(akTop | akRight));
    SetAnchors(Abbrechen, TAnchors(akTop | akRight));
}

QWidget* TfGetInput::EditInUse() const
{
    return PasswordInput ? static_cast<QWidget*>(edStdEdit) : static_cast<QWidget*>(edEdit);
}

void TfGetInput::FormShow()
{
    edEdit->setVisible(!PasswordInput);
    edStdEdit->setVisible(PasswordInput);
    EditInUse()->setFocus();

    // A prompt wider than the screen allows wraps.
    const int largestWidth = std::max(width(), LargestClientSize().width());
    if (RightOf(lbLabel) + 10 > largestWidth)
        WrapTo(lbLabel, largestWidth - 10 - lbLabel->x());
    // The edit in use must start 7 pixels below the prompt, e.g. a prompt ending at 70 and an edit
    // at 64 give d = 13, and every control below moves down by that much.
    const int d = BottomOf(lbLabel) + 7 - EditInUse()->y();
    if (d > 0) {
        resize(width(), height() + d);
        for (QWidget* control : std::initializer_list<QWidget*>{
                 edEdit, edStdEdit, OK, Abbrechen, Label1, cbOne, cbTwo, rbOne, rbTwo, cb3, rb3, cb4, rb4})
            MoveDown(control, d);
        Anchor();
    }
    if (width() < RightOf(lbLabel) + 10)
        SetClientWidth(RightOf(lbLabel) + 10);
    // Only now is the window's frame known: a form wider than the screen allows narrows, and what
    // then reaches under the buttons is fitted again.
    if (const int largest = std::max(LargestClientSize().width(), S192(862)); width() > largest) {
        SetClientWidth(largest);
        KeepClearOfButtons(largest);
        GrowToHold();
    }
    MoveOntoScreen();
    // Sets OK's starting state, since a radio choice may be missing from the start.
    UpdateOKEnabled();
    FlashWhenInactive(true);
}

bool TfGetInput::RadioChoiceMissing() const
{
    // Only with the radio rows shown (rbOne visible) can a choice be missing, and then OK needs
    // rbOne or rbTwo checked.
    return !rbOne->isHidden() && !rbOne->isChecked() && !rbTwo->isChecked();
}

void TfGetInput::UpdateOKEnabled()
{
    OK->setEnabled(!RadioChoiceMissing());
}

void TfGetInput::OKClick()
{
    // The rule is checked again here, so a click that reaches this handler still cannot accept
    // without a choice.
    if (RadioChoiceMissing())
        return;
    accept();
}

bool TfGetInput::eventFilter(QObject* watched, QEvent* event)
{
    // Up at the first item (or with none selected) jumps to the last, and Down at the last jumps
    // to the first; both keys are consumed, and other keys take the normal path.
    if (watched == edEdit && event->type() == QEvent::KeyPress && edEdit->count() > 0) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up && edEdit->currentIndex() < 1) {
            edEdit->setCurrentIndex(edEdit->count() - 1);
            return true;
        }
        if (key == Qt::Key_Down && edEdit->currentIndex() == edEdit->count() - 1) {
            edEdit->setCurrentIndex(0);
            return true;
        }
    }
    return TKZForm::eventFilter(watched, event);
}

QString GetInputWithOptions(const QString& msg, std::int32_t maxLen, bool& canceled,
                            const QString& defaultText, const QString& subMsg, const QString& opt1,
                            const QString& opt2, const QString& opt3, bool* pOpt1, bool* pOpt2, bool* pOpt3,
                            bool radios, const QString& opt4, bool* pOpt4)
{
    // Every text, the default included, gets text replacement before the dialog; the array's
    // indices map them back to their parameters.
    QString texts[] = {msg, subMsg, opt1, opt2, opt3, opt4, defaultText};
    for (QString& text : texts)
        ApplyTextReplacement(text);
    return RunInputDialog(texts[0], maxLen, canceled, texts[6], texts[1], texts[2], texts[3], texts[4], pOpt1,
                          pOpt2, pOpt3, radios, texts[5], pOpt4);
}

QString GetInputReplaced(const QString& msg, std::int32_t maxLen, bool& canceled, const QString& defaultText)
{
    // The texts are passed on as given, without replacement, and with no sub-message or options.
    return RunInputDialog(msg, maxLen, canceled, defaultText, QString(), QString(), QString(), QString(),
                          nullptr, nullptr, nullptr, false, QString(), nullptr);
}
