/*
 * Gives the installers their shell helpers: a command sent through the form and its reply decoded,
 * text quoted for a second sh, pauses that keep the window answering, and work run with the form's
 * cancel flag cleared.
 */
#include "installer/install/InstallCommands.h"
#include "installer/LinuxInstallerMain.h"

#include "foundation/core/KZClock.h"
#include "installer/shell/ShellProtocol.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QScopeGuard>
#include <utility>

QString SendCmd(TForm1& form, const QString& cmd, bool lineFeedFirst)
{
    QByteArray reply;
    form.ExecuteCmd(true, cmd, lineFeedFirst, true, form.ShellTimings.StandardMs, reply);
    return DecodeReply(reply);
}

QString QuotedForSh(const QString& text)
{
    return QString::fromUtf8(ShellQuote(text.toUtf8(), false));
}

void PauseProcessingMessages(int count)
{
    for (int i = 0; i < count; ++i) {
        // Each turn waits 100 ms; a count of 21 waits about 2.1 seconds.
        TKZClock::Instance().Sleep(100);
        QCoreApplication::processEvents();
    }
}

void EvenAfterCancel(TForm1& form, const std::function<void()>& work)
{
    // Clearing Canceling lets the work's commands reach the device; the guard restores the earlier
    // cancel afterwards, even when work throws, and a Cancel pressed during the work stays set
    // too.
    const bool canceled = std::exchange(form.Canceling, false);
    const auto cancelAgain = qScopeGuard([&form, canceled] { form.Canceling = form.Canceling || canceled; });
    work();
}
