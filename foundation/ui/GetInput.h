#pragma once

#include "foundation/ui/KZForm.h"

#include <QString>
#include <cstdint>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class TKZButton;

// The one-line input dialog: a prompt, an edit field (a plain edit that hides the typed characters
// in password mode), an optional sub-message beneath, up to four option rows, OK and Cancel.
class TfGetInput : public TKZForm
{
    Q_OBJECT

public:
    TfGetInput();

    // Prepares, shows and reads back; an empty text unless closed with OK. The texts come ready to
    // show (text replacement is the caller's). A row is given when its flag pointer is not null;
    // it shows a check box, or a radio button when radios is set, and its flag receives the state.
    QString GetInput(const QString& msg, std::int32_t maxLen, const QString& defaultText,
                     const QString& subMsg, const QString& opt1, const QString& opt2, const QString& opt3,
                     bool* pOpt1, bool* pOpt2, bool* pOpt3, bool radios, const QString& opt4, bool* pOpt4);

    QLabel* Label1;
    QLineEdit* edStdEdit;
    TKZButton* OK;
    TKZButton* Abbrechen;
    QCheckBox* cbOne;
    QCheckBox* cbTwo;
    QLabel* lbLabel;
    QComboBox* edEdit;
    QRadioButton* rbOne;
    QRadioButton* rbTwo;
    QRadioButton* rb3;
    QCheckBox* cb3;
    QRadioButton* rb4;
    QCheckBox* cb4;

protected:
    void FormShow() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OKClick();
    void UpdateOKEnabled();
    bool RadioChoiceMissing() const;
    QWidget* EditInUse() const;
    // The option rows from their design tops down, each below the sub-message and the row above.
    void FlowRows();
    // How far a control on the left reaches under OK or Cancel (with their gap); 0 when it does not.
    int ReachUnderButtons(const QWidget* control) const;
    // Nothing on the left reaches under OK or Cancel: the form widens up to largestWidth; beyond
    // that the sub-message wraps and the option rows are shortened in their middle.
    void KeepClearOfButtons(int largestWidth);
    // The form grows down to hold the sub-message, the option rows shown and Cancel.
    void GrowToHold();
    // Widens the form by `by` pixels; the buttons keep to its right edge and the edits stretch.
    void Widen(int by);
    // Keeps the edits' right edges and the buttons at their present distance from the right.
    void Anchor();
};

// Asks for one line of text on the main thread (from another thread the caller waits). canceled is
// set exactly when the dialog closed with Cancel, Esc or its close box; the text is then empty and
// the option flags stay as they were. Password mode is the calling thread's PasswordInput.
QString GetInputWithOptions(const QString& msg, std::int32_t maxLen, bool& canceled,
                            const QString& defaultText, const QString& subMsg = QString(),
                            const QString& opt1 = QString(), const QString& opt2 = QString(),
                            const QString& opt3 = QString(), bool* pOpt1 = nullptr, bool* pOpt2 = nullptr,
                            bool* pOpt3 = nullptr, bool radios = false, const QString& opt4 = QString(),
                            bool* pOpt4 = nullptr);

// For UserIO: the prompt without sub-message or options, its text replaced already.
QString GetInputReplaced(const QString& msg, std::int32_t maxLen, bool& canceled, const QString& defaultText);
