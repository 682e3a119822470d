#pragma once

#include "installer/LinuxInstallerMain.h"
#include "tests/support/FakeShellTransport.h"

#include <QPlainTextEdit>
#include <gtest/gtest.h>

// A window whose shell session speaks to a scripted shell on a fake clock, the installer's prompt set
// on both sides: for the routines of the window that only type commands.
class TFormOnFakeShellTest : public testing::Test
{
protected:
    static constexpr char Prompt[] = "EwuSxszwq210$";

    TFormOnFakeShellTest()
    {
        Form.ShellTransport = &Transport;
        Transport.SetResponder(std::ref(Shell));
        Shell.Prompt = Prompt;
        Form.ShellPrompt = Prompt;
    }

    QString LogText() const { return Form.memProgress->toPlainText(); }

    TFakeClock Clock;
    TFakeShellTransport Transport{Clock};
    TFakeShell Shell;
    TForm1 Form;
};
