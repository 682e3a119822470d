#pragma once

#include "foundation/ui/KZForm.h"

#include <QString>
#include <cstdint>
#include <memory>

class QLabel;
class QPlainTextEdit;
class TKZButton;

// A longer text shown or collected in a resizable window with a memo and up to four buttons.
class TFShowStuff : public TKZForm
{
    Q_OBJECT

public:
    TFShowStuff();

    QPlainTextEdit* Memo1;
    TKZButton* btCancel;
    TKZButton* btOne;
    TKZButton* btTwo;
    TKZButton* btOK;
    QLabel* lbExtraInfo;

    // 0 = OK or Cancel, 1 = button One, 2 = button Two.
    std::int32_t OptionSelected = 0;
    // OK closes the window itself (for non-modal use).
    bool OKMeansClose = false;

    // A line above the memo, which starts below it; estimatedHeight is not used.
    void ExtraInfo(const QString& info, std::int32_t estimatedHeight);
    void CenterOKButton();

protected:
    void FormShow() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FormResize();
    void btOneClick();
};

// A new memo dialog captioned caption, with OK and Cancel as asked and the buttons One and Two
// hidden; the caller fills Memo1 and shows it. Empty when the form could not be made (reported).
std::unique_ptr<TFShowStuff> ShowStuffDialog(const QString& caption, bool showOK, bool showCancel);
// Shows the form modally with OK alone and frees it afterwards.
void LastShowModal(std::unique_ptr<TFShowStuff> form);
