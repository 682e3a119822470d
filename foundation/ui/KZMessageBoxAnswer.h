#pragma once

#include <QMessageBox>
#include <functional>

class QDialog;

// Every message box of the library is shown through ExecMessageBox. A test installs an answer
// hook: it receives the box ready to show (title, text, icon, buttons, modality) and returns the
// button a user would have pressed, and the box is never shown, so nothing waits for a user.
// Main thread only, as every dialog.
using TMessageBoxAnswerHook = std::function<int(QMessageBox& box)>;

// An empty hook shows the boxes again.
void SetMessageBoxAnswerHook(TMessageBoxAnswerHook hook);
int ExecMessageBox(QMessageBox& box);

// The library's own dialog forms cannot be answered without running: each modal form calls the
// dialog hook once it is shown, from inside its own modal loop, so a test reads it and answers it
// as a user would (a button, Esc, the close box). A hook that returns without closing the form
// leaves it open, and its timers run on.
using TDialogAnswerHook = std::function<void(QDialog& dialog)>;

void SetDialogAnswerHook(TDialogAnswerHook hook);
// Calls the hook when one is set; true when it did.
bool CallDialogAnswerHook(QDialog& dialog);
