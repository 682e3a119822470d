#pragma once

#include "installer/LinuxInstallerMain.h"
#include "tests/support/FakeShellTransport.h"

#include <QPlainTextEdit>
#include <gtest/gtest.h>

// A window whose shell session speaks to a scripted transport on a fake clock, before any prompt is
// known: for what the window reads before it sets up the shell, such as the greeting.
class TFormOnFakeTransportTest : public testing::Test
{
protected:
    TFormOnFakeTransportTest() { Form.ShellTransport = &Transport; }

    QString LogText() const { return Form.memProgress->toPlainText(); }

    TFakeClock Clock;
    TFakeShellTransport Transport{Clock};
    TForm1 Form;
};

// The same window on a scripted shell, the installer's prompt set on both sides: for the routines of
// the window that only type commands.
class TFormOnFakeShellTest : public TFormOnFakeTransportTest
{
protected:
    static constexpr char Prompt[] = "EwuSxszwq210$";

    TFormOnFakeShellTest()
    {
        Transport.SetResponder(std::ref(Shell));
        Shell.Prompt = Prompt;
        Form.ShellPrompt = Prompt;
    }

    TFakeShell Shell;
};
