#pragma once

#include "foundation/ui/KZForm.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

class QCheckBox;
class QLabel;
class TKZButton;
class TKZClockTimer;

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

// "Don't ask this again", by question id (1-based): "Y" skips; the reply stored when it was ticked
// ("Y", "N", "*" for none). For the process only, main thread only.
extern QByteArray SkipFlags;
extern QByteArray StoredReplies;
// Forgets every "Don't ask this again".
void ClearSkippedQuestions();

// The yes/no(/cancel) question dialog with an optional count-down and "Don't ask this again".
// The routines that ask with it (AskQuestion, GetDecisionDialog) are in UserIO.
class TFDecision : public TKZForm
{
    Q_OBJECT

public:
    TFDecision();

    // Runs the dialog on the main thread and answers 1 (yes), 0 (no) or -1 (cancel); a skipped
    // question is answered from the skip memory without showing anything. The texts come ready
    // to show (text replacement is the caller's).
    std::int32_t AskQuestion(const QString& msg, bool defaultYes, bool canCancel, const QString& title,
                             std::int32_t timeOut, std::int32_t skipID, tSkipTypes skipType);

    TKZButton* btCancel;
    TKZButton* btJa;
    TKZButton* btNein;
    QLabel* Label1;
    QLabel* CountDownLabel;
    TKZClockTimer* Timer1;
    QCheckBox* cbSkip;

    std::int32_t CountDown = 0; // seconds left; 0 = no count-down
    std::int32_t MaxValue = 0;
    QWidget* MyParent = nullptr;
    bool defYes = false;
    bool Canceling = false;
    bool Yes = false;

protected:
    void FormShow() override;

private:
    // Shows the dialog modally until it is answered, also while the application is ending.
    void RunWhileTheApplicationEnds();
    void Timer1Timer();
    void ShowCountDown();
    TKZButton* DefaultButton() const;
};
