/*
 * Holds one message-box hook and one dialog hook in function-local statics. The Set functions
 * replace them, and ExecMessageBox and CallDialogAnswerHook consult copies of them.
 */
#include "foundation/ui/KZMessageBoxAnswer.h"

#include <utility>

namespace {

TMessageBoxAnswerHook& AnswerHook()
{
    static TMessageBoxAnswerHook hook;
    return hook;
}

TDialogAnswerHook& DialogHook()
{
    static TDialogAnswerHook hook;
    return hook;
}

} // namespace

void SetMessageBoxAnswerHook(TMessageBoxAnswerHook hook)
{
    AnswerHook() = std::move(hook);
}

int ExecMessageBox(QMessageBox& box)
{
    // A copy, so that a hook may replace itself while it answers.
    const TMessageBoxAnswerHook hook = AnswerHook();
    if (hook)
        return hook(box);
    return box.exec();
}

void SetDialogAnswerHook(TDialogAnswerHook hook)
{
    DialogHook() = std::move(hook);
}

bool CallDialogAnswerHook(QDialog& dialog)
{
    const TDialogAnswerHook hook = DialogHook();
    if (!hook)
        return false;
    // True reports that the hook ran, not that it closed the dialog.
    hook(dialog);
    return true;
}
