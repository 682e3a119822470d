#include "foundation/ui/Decision.h"

#include "foundation/core/Exception.h"
#include "foundation/core/KZAnsiStringUtils.h"
#include "foundation/core/KZCheckpoints.h"
#include "foundation/core/KZDebugger.h"
#include "foundation/core/KZGlobal.h"
#include "foundation/ui/KZGenericTextConsts.h"
#include "foundation/ui/UserIO.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// "Don't ask this again", by question id (1-based): "Y" skips; the reply stored when it was ticked.
// Main thread only.
QByteArray SkipFlags;
QByteArray StoredReplies;

constexpr int FirstTickMs = 100;
constexpr int TickMs = 1000;

QString MainThreadMark()
{
    return OnMainThread() ? QStringLiteral("Y") : QStringLiteral("N");
}

} // namespace

void ClearSkippedQuestions()
{
    SkipFlags.clear();
    StoredReplies.clear();
}

TFDecision::TFDecision(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FDecision"));
    setWindowTitle(QStringLiteral("Question"));
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setTextFormat(Qt::PlainText);
    Label1->setTextInteractionFlags(Qt::NoTextInteraction);
    CountDownLabel = new QLabel(this);
    CountDownLabel->setObjectName(QStringLiteral("CountDownLabel"));
    btJa = new QPushButton(LocalizeText(txtButtonYes()), this);
    btJa->setObjectName(QStringLiteral("btJa"));
    btNein = new QPushButton(LocalizeText(txtButtonNo()), this);
    btNein->setObjectName(QStringLiteral("btNein"));
    btCancel = new QPushButton(LocalizeText(txtButtonCancel()), this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    cbSkip = new QCheckBox(QStringLiteral("Don't ask this again"), this);
    cbSkip->setObjectName(QStringLiteral("cbSkip"));
    Timer1 = new QTimer(this);
    Timer1->setSingleShot(true);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btJa);
    buttons->addWidget(btNein);
    buttons->addWidget(btCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addLayout(buttons);
    layout->addWidget(CountDownLabel);
    layout->addWidget(cbSkip);
    layout->setSizeConstraint(QLayout::SetFixedSize);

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
    connect(Timer1, &QTimer::timeout, this, &TFDecision::Timer1Timer);
}

std::int32_t TFDecision::AskQuestion(const QString& msg, bool defaultYes, bool canCancel,
                                     const QString& title, std::int32_t timeOut, std::int32_t skipID,
                                     tSkipTypes skipType)
{
    Checkpoint(QStringLiteral("TFS.AskQ, Timeout=") + QString::number(timeOut) +
               QStringLiteral(" IsMainThread=") + MainThreadMark());
    const std::int32_t defaultReply = defaultYes ? 1 : 0;
    if (UserIOSilent)
        return defaultReply;
    QString message = msg;
    QString caption = title;
    ApplyTextReplacement(message);
    ApplyTextReplacement(caption);

    if (skipID > 0) {
        const auto index = static_cast<qsizetype>(skipID - 1);
        if (SkipFlags.size() <= index)
            SkipFlags.append(QByteArray(index + 1 - SkipFlags.size(), 'N'));
        if (StoredReplies.size() <= index)
            StoredReplies.append(QByteArray(index + 1 - StoredReplies.size(), '*'));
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
    setWindowTitle(caption.isEmpty() ? DefaultQuestionTitle : caption);
    Label1->setText(message);
    Label1->setVisible(true);
    btCancel->setVisible(canCancel);
    if (message.contains(QLatin1String("Esc=Ende")))
        btCancel->setText(QStringLiteral("Ende"));
    CountDown = timeOut;
    if (timeOut > 0) {
        ShowCountDown();
        cbSkip->setVisible(false);
        if (DebuggerAttached() && skipID != 0)
            throw SoftException(QStringLiteral("Cannot skip and timeout in the same dialog"));
    } else {
        CountDownLabel->clear();
        cbSkip->setVisible(skipID != 0);
    }
    CountDownLabel->setVisible(!CountDownLabel->text().isEmpty());
    (defaultYes ? btJa : btNein)->setDefault(true);
    (defaultYes ? btNein : btJa)->setDefault(false);
    cbSkip->setChecked(false);
    exec();

    const std::int32_t result = Yes ? 1 : (Canceling ? -1 : 0);
    if (skipID != 0 && cbSkip->isChecked()) {
        if (skipID < 0)
            throw ERangeError(QStringLiteral("Range check error"));
        const auto index = static_cast<qsizetype>(skipID - 1);
        SkipFlags[index] = 'Y';
        if (skipType == stStoreReply || skipType == stStoreReplyFalseOnly)
            StoredReplies[index] = result == 1 ? 'Y' : 'N';
    }
    return result;
}

void TFDecision::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    Yes = false;
    if (QWidget* main = QApplication::activeWindow(); main != nullptr && main != this)
        move(main->geometry().center() - rect().center());
    (defYes ? btJa : btNein)->setFocus();
    Timer1->start(FirstTickMs);
}

void TFDecision::keyPressEvent(QKeyEvent* event)
{
    // Esc presses Cancel while it is offered; otherwise it only closes, which answers no.
    if (event->key() == Qt::Key_Escape && btCancel->isVisible()) {
        btCancel->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TFDecision::ShowCountDown()
{
    CountDownLabel->setText(txtHINWEISin() + QString::number(CountDown) + txtSekundenwird() +
                            YesNoText(defYes) + txtAlsAntwort());
}

void TFDecision::Timer1Timer()
{
    if (Timer1->interval() < TickMs) {
        activateWindow();
        setFocus();
    }
    if (CountDown <= 0)
        return;
    --CountDown;
    if (CountDown == 0) {
        Yes = defYes;
        accept();
        return;
    }
    ShowCountDown();
    Timer1->start(TickMs);
}

std::int32_t AskQuestion(const QString& msg, bool defaultYes, bool canCancel, const QString& title,
                         std::int32_t timeOut, std::int32_t skipID, tSkipTypes skipType)
{
    QString message = msg;
    QString caption = title.isEmpty() ? DefaultQuestionTitle : title;
    ApplyTextReplacement(message);
    ApplyTextReplacement(caption);
    Checkpoint(QStringLiteral("AskQ, Timeout=") + QString::number(timeOut) +
               QStringLiteral(" IsMainThread=") + MainThreadMark());
    if (UserIOSilent)
        return defaultYes ? 1 : 0;
    if (timeOut == 0 && skipID == 0) {
        if (GetDecisionDialog(message, caption, defaultYes, canCancel, 0))
            return 1;
        return LastDecisionCanceled ? -1 : 0;
    }
    if (OnMainThread()) {
        TFDecision form(QApplication::activeWindow());
        const std::int32_t result =
            form.AskQuestion(message, defaultYes, canCancel, caption, timeOut, skipID, skipType);
        LastDecisionCanceled = form.Canceling;
        return result;
    }
    std::int32_t result = defaultYes ? 1 : 0;
    OnMainThreadAndWait(
        [&] { result = AskQuestion(message, defaultYes, canCancel, caption, timeOut, skipID, skipType); });
    return result;
}

bool GetDecisionDialog(const QString& msg, const QString& title, bool defaultAnswer, bool canCancel,
                       std::int32_t timeOut)
{
    Checkpoint(QStringLiteral("GetDec, Timeout=") + QString::number(timeOut) +
               QStringLiteral(" IsMainThread=") + MainThreadMark());
    QString message = msg;
    QString caption = title;
    ApplyTextReplacement(message);
    ApplyTextReplacement(caption);
    if (!OnMainThread())
        return GetDecisionCore(message, caption, defaultAnswer, canCancel, timeOut, true);
    if (!message.contains(QLatin1Char('?')))
        message += QLatin1Char('?');
    if (timeOut != 0)
        return AskQuestion(message, defaultAnswer, canCancel, caption, timeOut, 0, stNone) == 1;
    LastDecisionCanceled = false;
    Checkpoint(QStringLiteral("WndMsgBx"));
    const int answer = ShowQuestionBox(message, LocalizeText(caption), defaultAnswer, canCancel, nullptr);
    LastDecisionCanceled = answer < 0;
    return answer > 0;
}
