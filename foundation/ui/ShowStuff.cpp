/*
 * Builds a resizable memo window: a read-only, non-wrapping text memo, an optional info line above
 * it and four buttons on one row, laid out in design pixels made at 192 dpi and scaled. Each
 * button click sets OptionSelected before the window closes, so the caller reads which button was
 * pressed once ShowModal returns. ShowStuffDialog creates the form with One and Two hidden, the
 * caller fills Memo1, and LastShowModal shows it with OK alone and frees it when the modal run
 * ends. On each resize the buttons drop to the bottom edge, the memo takes the rest, and the
 * OK/Cancel pair stays centred.
 */
#include "foundation/ui/ShowStuff.h"

#include "foundation/core/KZCheckpoints.h"
#include "foundation/core/KZGlobal.h"
#include "foundation/ui/KZButton.h"
#include "foundation/ui/KZEventGuard.h"
#include "foundation/ui/KZGenericTextConsts.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>

namespace {

// The form design, made at 192 pixels per inch.
int S192(int value)
{
    return ScaleDesign(value, 192);
}

// btOneClick compares One's caption with this text: with it, One copies the memo, and with any
// other caption it closes like a choice button.
const QString CopyToClipboard = QStringLiteral("Copy to Clipboard");

} // namespace

TFShowStuff::TFShowStuff()
{
    setObjectName(QStringLiteral("FShowStuff"));
    setWindowTitle(QStringLiteral("FShowStuff"));
    DialogBorder = false;
    setSizeGripEnabled(true);
    setMinimumSize(S192(200), S192(200));
    resize(S192(1208), S192(686));

    lbExtraInfo = new QLabel(this);
    lbExtraInfo->setObjectName(QStringLiteral("lbExtraInfo"));
    lbExtraInfo->setTextFormat(Qt::PlainText);
    lbExtraInfo->move(S192(16), S192(19));
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    // The memo starts at the same top as the label; ExtraInfo moves it below the label once a line
    // is set.
    Memo1->setGeometry(S192(16), S192(16), S192(1180), S192(606));
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The tool-tip background of the desktop, as the memo's system colour.
    Memo1->setBackgroundRole(QPalette::ToolTipBase);
    Memo1->viewport()->setBackgroundRole(QPalette::ToolTipBase);

    // Every button sits on one row at design top 635 and height 40; only left and width differ.
    const auto button = [this](const QString& text, const char* name, int left, int width) {
        auto* b = new TKZButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        b->SetBounds(S192(left), S192(635), S192(width), S192(40));
        return b;
    };
    btOne = button(QStringLiteral("btOne"), "btOne", 159, 308);
    btOK = button(QStringLiteral("OK"), "btOK", 479, 152);
    btOK->setDefault(true);
    btTwo = button(QStringLiteral("btTwo"), "btTwo", 543, 308);
    btCancel = button(QStringLiteral("Cancel"), "btCancel", 879, 152);
    // FormResize switches Escape to OK whenever Cancel is hidden.
    SetEscButton(btCancel);

    // OK reports 0 like Cancel; a modal window accepts, and a non-modal one closes only when
    // OKMeansClose is set, otherwise it stays open.
    connect(btOK, &QPushButton::clicked, this, [this] {
        OptionSelected = 0;
        if (isModal())
            accept();
        else if (OKMeansClose)
            close();
    });
    connect(btCancel, &QPushButton::clicked, this, [this] {
        OptionSelected = 0;
        reject();
    });
    // Two reports 2, but in a non-modal window it only sets OptionSelected and the window stays.
    connect(btTwo, &QPushButton::clicked, this, [this] {
        OptionSelected = 2;
        if (isModal())
            accept();
    });
    connect(btOne, &QPushButton::clicked, this, [this] { GuardEvent([this] { btOneClick(); }); });
}

void TFShowStuff::ExtraInfo(const QString& info, std::int32_t /*estimatedHeight*/)
{
    lbExtraInfo->setText(info);
    lbExtraInfo->adjustSize();
    // The memo top becomes the label's bottom plus a scaled 7-pixel gap: a label at 19 that is 30
    // high puts the memo at 49 plus the gap.
    Memo1->move(Memo1->x(), lbExtraInfo->y() + lbExtraInfo->height() + ScaleForDPI(7));
}

void TFShowStuff::CenterOKButton()
{
    if (!btCancel->isHidden()) {
        // Both buttons sit 40 pixels apart around the middle: in a window 600 wide with OK 80
        // wide, OK spans 200 to 280 and Cancel starts at 320.
        btOK->SetLeft(width() / 2 - btOK->Width() - 20);
        btCancel->SetLeft(width() / 2 + 20);
    } else {
        // OK alone is centred: (600 - 80) / 2 puts its left edge at 260.
        btOK->SetLeft((width() - btOK->Width()) / 2);
    }
}

void TFShowStuff::FormShow()
{
    if (!isEnabled())
        setEnabled(true);
    // Focus goes to the first match of a visible OK, a visible default Two, then a visible One.
    if (!btOK->isHidden())
        btOK->setFocus();
    else if (!btTwo->isHidden() && btTwo->isDefault())
        btTwo->setFocus();
    else if (!btOne->isHidden())
        btOne->setFocus();
    CenterOKButton();
    // Black text on the memo's light tool-tip colour; where the desktop's tool-tip colour is dark,
    // black could not be read there.
    QPalette palette = Memo1->palette();
    palette.setColor(QPalette::Text, ReadableTextOn(palette.color(Memo1->viewport()->backgroundRole())));
    Memo1->setPalette(palette);
    // Pops one override cursor, so a busy cursor set before the window opened does not stay over
    // it.
    QApplication::restoreOverrideCursor();
    // The captions are set on every show from the shared text constants, overriding the ones given
    // at construction.
    btOK->setText(txtOK());
    btCancel->setText(txtCancel());
    FlashWhenInactive(true);
}

void TFShowStuff::resizeEvent(QResizeEvent* event)
{
    TKZForm::resizeEvent(event);
    GuardEvent([this] { FormResize(); });
}

void TFShowStuff::FormResize()
{
    // Only a checkpoint is recorded when the window reaches below the desktop; the layout goes on
    // unchanged.
    if (y() + frameGeometry().height() > DesktopRect().height())
        Checkpoint(QStringLiteral("FRT"));
    const int top = height() - btOK->Height() - 10;
    for (TKZButton* button : {btOK, btOne, btTwo, btCancel})
        button->SetTop(top);
    // The memo keeps its left offset as the right margin too, and ends 19 scaled pixels above the
    // button row.
    Memo1->resize(width() - 2 * Memo1->x(), btOne->Top() - Memo1->y() - ScaleForDPI(19));
    CenterOKButton();
    // Two is centred between OK's right edge and the window's right edge: OK ending at 280 in a
    // 600 window with Two 150 wide gives (280 + 600 - 150) / 2 = 365.
    btTwo->SetLeft((btOK->Right() + width() - btTwo->Width()) / 2);
    SetEscButton(btCancel->isHidden() ? btOK : btCancel);
}

void TFShowStuff::btOneClick()
{
    OptionSelected = 1;
    // Any other caption makes One a third choice, reported as 1.
    if (btOne->text() != CopyToClipboard) {
        if (isModal())
            accept();
        return;
    }
    // The window stays open: the user may copy again or close it.
    Memo1->setFocus();
    // Pending events are processed after each step, so the focus and the selection are handled
    // before the next step runs.
    QCoreApplication::processEvents();
    Memo1->selectAll();
    QCoreApplication::processEvents();
    Memo1->copy();
    QCoreApplication::processEvents();
}

std::unique_ptr<TFShowStuff> ShowStuffDialog(const QString& caption, bool showOK, bool showCancel)
{
    std::unique_ptr<TFShowStuff> form;
    CreateKZForm(form);
    // An empty pointer, from a failed creation, goes back to the caller as it is.
    if (!form)
        return form;
    QString text = caption;
    ApplyTextReplacement(text);
    form->setWindowTitle(text);
    form->btOne->hide();
    form->btTwo->hide();
    form->btOK->setVisible(showOK);
    form->btCancel->setVisible(showCancel);
    return form;
}

void LastShowModal(std::unique_ptr<TFShowStuff> form)
{
    if (!form)
        return;
    // A form already shown non-modally is hidden first, so ShowModal shows it afresh.
    if (form->isVisible())
        form->hide();
    form->btOK->show();
    form->btCancel->hide();
    form->setEnabled(true);
    // The form is owned by the parameter, so it is freed when this function returns.
    form->ShowModal();
}
