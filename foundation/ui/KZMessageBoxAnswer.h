#pragma once

#include <QMessageBox>
#include <functional>

// Every message box of the library is shown through ExecMessageBox. A test installs an answer
// hook: it receives the box ready to show (title, text, icon, buttons, modality) and returns the
// button a user would have pressed, and the box is never shown, so nothing waits for a user.
// Main thread only, as every dialog.
using TMessageBoxAnswerHook = std::function<int(QMessageBox& box)>;

// An empty hook shows the boxes again.
void SetMessageBoxAnswerHook(TMessageBoxAnswerHook hook);
int ExecMessageBox(QMessageBox& box);
