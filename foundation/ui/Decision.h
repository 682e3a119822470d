#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>

class QCheckBox;
class QLabel;
class QPushButton;
class QTimer;

// How a question that the user asked not to see again is answered.
enum tSkipTypes : std::uint8_t
{
    stNone = 0,               // the caller's default
    stReturnDefault = 1,      // the caller's default
    stStoreReply = 2,         // the reply given when the box was ticked
    stReturnTrue = 3,         // yes
    stReturnFalse = 4,        // no
    stStoreReplyFalseOnly = 5 // no when the stored reply is no; a stored yes asks again
};

// A yes/no(/cancel) question in a dialog of its own, answered 1 (yes), 0 (no) or -1 (cancel). With a
// time-out in seconds the default answers itself after the count-down; a skip id above 0 offers
// "Don't ask this again", remembered for the process. Callable from any thread.
std::int32_t AskQuestion(const QString& msg, bool defaultYes, bool canCancel, const QString& title,
                         std::int32_t timeOut, std::int32_t skipID, tSkipTypes skipType);
// The main thread's yes/no question: a message box, or with a time-out the count-down dialog.
bool GetDecisionDialog(const QString& msg, const QString& title, bool defaultAnswer, bool canCancel,
                       std::int32_t timeOut);
// Forgets every "Don't ask this again".
void ClearSkippedQuestions();

// The question dialog.
class TFDecision : public QDialog
{
    Q_OBJECT

public:
    explicit TFDecision(QWidget* parent = nullptr);

    // Runs the dialog on the main thread.
    std::int32_t AskQuestion(const QString& msg, bool defaultYes, bool canCancel, const QString& title,
                             std::int32_t timeOut, std::int32_t skipID, tSkipTypes skipType);

    QPushButton* btCancel;
    QPushButton* btJa;
    QPushButton* btNein;
    QLabel* Label1;
    QLabel* CountDownLabel;
    QTimer* Timer1;
    QCheckBox* cbSkip;

    std::int32_t CountDown = 0; // seconds left; 0 = no count-down
    bool defYes = false;
    bool Canceling = false;
    bool Yes = false;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Timer1Timer();
    void ShowCountDown();
};
