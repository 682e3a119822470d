#include "InstallCommands.h"

#include "KZClock.h"
#include "ShellProtocol.h"

#include <QByteArray>
#include <QCoreApplication>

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
        TKZClock::Instance().Sleep(100);
        QCoreApplication::processEvents();
    }
}
