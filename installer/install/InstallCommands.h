#pragma once

#include <QString>
#include <functional>

class TForm1;

// What the installers type into the device's shell: the standard command (shown, a line feed first,
// waiting for more, the standard limit) and its reply as text.
QString SendCmd(TForm1& form, const QString& cmd, bool lineFeedFirst = true);

// The text as one single-quoted word for sh, whatever the login shell: for the command that a second
// shell reads (sudo sh -c '...'), with the installer's own enclosed words inside. Words of the login
// shell itself are TForm1::Enclosed.
QString QuotedForSh(const QString& text);

// Pauses count times for 100 ms, processing window messages after each pause.
void PauseProcessingMessages(int count);

// Runs the work that puts the device back as the run found it (programs started again, a setting
// restored): after Cancel no command would reach the device any more, this work still does, unless
// Cancel is pressed once more while it runs.
void EvenAfterCancel(TForm1& form, const std::function<void()>& work);
