#pragma once

#include "foundation/ui/KZForm.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>

class QButtonGroup;
class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QListWidget;
class QRadioButton;
class TKZButton;
class TKZClockTimer;
class TStringList;

// Lets the user pick one of several items: up to five as radio buttons, more (or a string list) in a
// list box. Results are 1-based item numbers; 0 means nothing was chosen (Cancel, the close box).
// Only one choice window is open at a time.
class TFChoice : public TKZForm
{
    Q_OBJECT

public:
    TFChoice();

    // Callers inside a choice; more than 1 means another choice is active. Process-wide.
    static std::atomic<std::int32_t> FInChoose;
    bool UsingListBox = false;
    std::int32_t OrigHeight = 0;
    std::int32_t CountDown = 0; // seconds left before the selection is accepted; 0 = none

    QFrame* Panel1;
    QGroupBox* rgChoice;
    QLabel* lbMessage;
    TKZButton* btOK;
    TKZButton* btCancel;
    TKZClockTimer* Timer1;
    QListWidget* lbChoice;
    QCheckBox* cbRememberRepeated;
    QLabel* CountDownLabel;
    QList<QRadioButton*> RadioItems;

    // Callable from any thread: another thread's choice is shown on the main thread while it waits.
    // Without Cancel the dialog is shown again until an item is chosen.
    static std::int32_t Choose(const QString& msg, const QStringList& choices, const QString& title,
                               std::int32_t timeout, std::int32_t defaultItem, bool canCancel,
                               bool canRememberRepeated, bool withinFChooseIncremented = false);
    // Main thread only; from another thread the default.
    static std::int32_t Choose(const QString& msg, const TStringList& choices, const QString& title,
                               std::int32_t timeout, std::int32_t defaultItem, bool canCancel,
                               bool canRememberRepeated);
    // Shows the form without a modal loop and waits for it; main thread only.
    static std::int32_t ChooseModeless(const QString& msg, const QStringList& choices, const QString& title,
                                       std::int32_t timeout, std::int32_t defaultItem);
    // Whether the caller may show the choice; waits up to 600 seconds for another one to end.
    static bool EnterExclusiveFChoice(bool withinFChooseIncremented);

    bool Prepare(const QString& msg, const QStringList& choices, bool fromList, const QString& title,
                 std::int32_t timeout, std::int32_t defaultItem);
    std::int32_t ShowIt();
    // Prepares the form for a choice of the main thread and shows it until the caller's rules are
    // met (without Cancel, until an item is chosen).
    std::int32_t ChooseHere(const QStringList& choices, bool fromList, const QString& msg,
                            const QString& title, std::int32_t timeout, std::int32_t defaultItem,
                            bool canCancel, bool canRememberRepeated);
    // The selected item, 0-based; -1 when none is.
    int SelectedIndex() const;

protected:
    void FormShow() override;

private:
    // Grows the controls to what their texts need at the present font and resolution, and the form
    // around them; the design's sizes stay the least.
    void GiveTextsRoom();
    // Items wider than their control are shortened in their middle: the ends, where paths differ, stay.
    void FitItems();
    // The message grows to its lines and pushes what lies below it down, as far as the screen allows;
    // beyond that it scrolls.
    void GiveMessageRoom();
    static QString CountDownText(std::int32_t seconds);
    void Timer1Timer();

    QButtonGroup* FRadioGroup;
    QStringList FItems;
};

// The main-thread half of a choice handed over by another thread.
void GlobalChoose();
// Forgets the remembered repeated choice.
void ClearRememberedChoice();
