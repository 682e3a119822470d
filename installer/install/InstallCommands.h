#pragma once

#include "LinuxInstallerMain.h"

#include <QString>

// What the installers type into the device's shell: the standard command (shown, a line feed first,
// waiting for more, the standard limit) and its reply as text.
QString SendCmd(TForm1& form, const QString& cmd, bool lineFeedFirst = true);

// The text as one word of the device's shell, in single quotes, so that nothing in it is expanded or
// run: paths, file names and lines that go into device commands.
QString Quoted(const TForm1& form, const QString& text);
// The same for sh, whatever the login shell: for the command that a second shell reads
// (sudo sh -c '...'), with the installer's own quoted words inside.
QString QuotedForSh(const QString& text);

// Pauses count times for 100 ms, processing window messages after each pause.
void PauseProcessingMessages(int count);
