#include "foundation/ui/Decision.h"

#include "foundation/ui/KZMessageBoxAnswer.h"
#include "foundation/ui/UserIO.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>

namespace {

// Acts on the question dialog as soon as it is shown.
void WhenShown(const std::function<void(TFDecision&)>& act)
{
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<TFDecision*>(widget); dialog != nullptr && dialog->isVisible()) {
                poll->stop();
                poll->deleteLater();
                act(*dialog);
                return;
            }
    });
    poll->start(5);
}

// Keeps the count-down text of every question dialog as it appears: read from its show event,
// before any of its timers can run, so a busy machine cannot make the dialog answer first.
class TCountDownSeen : public QObject
{
public:
    TCountDownSeen() { qApp->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (auto* dialog = qobject_cast<TFDecision*>(watched);
            dialog != nullptr && event->type() == QEvent::Show)
            Labels << dialog->CountDownLabel->text();
        return false;
    }

    QStringList Labels;
};

class DecisionTest : public testing::Test
{
protected:
    ~DecisionTest() override { ClearSkippedQuestions(); }
};

} // namespace

TEST_F(DecisionTest, CountDownAnswersTheDefaultByItself)
{
    const TCountDownSeen seen;
    EXPECT_EQ(AskQuestion(QStringLiteral("Restart?"), true, false, QStringLiteral("Question"), 1, 0, stNone),
              1);
    EXPECT_FALSE(GetDecisionDialog(QStringLiteral("Restart"), QStringLiteral("Q"), false, false, 1));
    EXPECT_EQ(seen.Labels, QStringList({QStringLiteral("NOTE: in 1 seconds, Yes will be assumed."),
                                        QStringLiteral("NOTE: in 1 seconds, No will be assumed.")}));
}

TEST_F(DecisionTest, ButtonsAnswerAndCancelMarksTheQuestionCanceled)
{
    WhenShown([](TFDecision& dialog) { dialog.btNein->click(); });
    EXPECT_EQ(AskQuestion(QStringLiteral("Go on?"), true, true, QString(), 30, 0, stNone), 0);
    EXPECT_FALSE(LastDecisionCanceled);

    WhenShown([](TFDecision& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Please confirm"));
        EXPECT_TRUE(dialog.btCancel->isVisibleTo(&dialog));
        dialog.btCancel->click();
    });
    EXPECT_EQ(AskQuestion(QStringLiteral("Go on?"), true, true, QString(), 30, 0, stNone), -1);
    EXPECT_TRUE(LastDecisionCanceled);

    WhenShown([](TFDecision& dialog) {
        EXPECT_EQ(dialog.btCancel->text(), QStringLiteral("Ende"));
        dialog.btJa->click();
    });
    EXPECT_EQ(AskQuestion(QStringLiteral("Weiter? Esc=Ende"), false, true, QString(), 30, 0, stNone), 1);
}

TEST_F(DecisionTest, DontAskAgainRemembersByIdAndSkipType)
{
    WhenShown([](TFDecision& dialog) {
        EXPECT_TRUE(dialog.cbSkip->isVisibleTo(&dialog));
        dialog.cbSkip->setChecked(true);
        dialog.btNein->click();
    });
    EXPECT_EQ(AskQuestion(QStringLiteral("Delete?"), true, false, QString(), 0, 7, stStoreReply), 0);
    EXPECT_EQ(AskQuestion(QStringLiteral("Delete?"), true, false, QString(), 0, 7, stStoreReply), 0);
    EXPECT_EQ(AskQuestion(QStringLiteral("Delete?"), true, false, QString(), 0, 7, stReturnTrue), 1);
    EXPECT_EQ(AskQuestion(QStringLiteral("Delete?"), false, false, QString(), 0, 7, stReturnDefault), 0);

    // A stored yes under "false only" asks again.
    WhenShown([](TFDecision& dialog) {
        dialog.cbSkip->setChecked(true);
        dialog.btJa->click();
    });
    EXPECT_EQ(AskQuestion(QStringLiteral("Keep?"), false, false, QString(), 0, 3, stStoreReplyFalseOnly), 1);
    bool askedAgain = false;
    WhenShown([&](TFDecision& dialog) {
        askedAgain = true;
        dialog.btNein->click();
    });
    EXPECT_EQ(AskQuestion(QStringLiteral("Keep?"), false, false, QString(), 0, 3, stStoreReplyFalseOnly), 0);
    EXPECT_TRUE(askedAgain);
}

TEST_F(DecisionTest, WithoutCountDownOrSkipAMessageBoxAsks)
{
    QString asked;
    SetMessageBoxAnswerHook([&](QMessageBox& box) {
        asked = box.text();
        return int(QMessageBox::Cancel);
    });
    EXPECT_EQ(AskQuestion(QStringLiteral("Overwrite"), true, true, QString(), 0, 0, stNone), -1);
    SetMessageBoxAnswerHook({});
    EXPECT_EQ(asked, QStringLiteral("Overwrite?"));
}
