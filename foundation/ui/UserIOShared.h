#pragma once

#include <QString>
#include <atomic>
#include <functional>

class QDialog;

// What the dialog routines of UserIO share with the dialogs beneath them: the switches that the
// routines set and the dialogs read, and where a dialog runs. UserIO.h includes this file, so a
// caller of the routines sees it all in one place.

// Silent mode: every routine returns its default at once and shows nothing. Read by every thread
// without a lock.
extern std::atomic<bool> UserIOSilent;
// The input dialog hides the typed text. Per thread: GetTextInput sets it for its own call, and a
// prompt handed to the main thread carries it along, so it never reaches another caller's prompt.
extern thread_local bool PasswordInput;

// Whether the calling thread is the main thread, where every dialog is shown.
bool OnMainThread();
// Runs the work on the main thread while the caller waits.
void OnMainThreadAndWait(const std::function<void()>& work);

// Runs a question dialog through exec until it is answered and returns exec's result, or the result
// of the answer given after exec returned. The application told to end while the question is up
// (quit, or exit ending the question's loop) gets answerDefault at once, the answer the question
// would give by itself; closing the window would give one nobody chose. A question asked after the
// application was told to end (its modal loop then returns at once) is shown and answered all the
// same, in a loop of its own, and the application goes on ending after it.
int RunQuestion(QDialog& dialog, const std::function<int()>& exec,
                const std::function<void()>& answerDefault);
