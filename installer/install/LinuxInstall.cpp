// Stopping the product, its watchdog and left-over processes before an installation, and starting
// the watchdog again afterwards.
#include "LinuxInstallerMain.h"

#include "ShellProtocol.h"

namespace {

QString Send(TForm1& form, const QString& command)
{
    QByteArray reply;
    form.ExecuteCmd(true, command, true, true, form.ShellTimings.StandardMs, reply);
    return DecodeReply(reply);
}

} // namespace

void TForm1::KillAll()
{
    if (txtSudo.isEmpty())
        Su();
    StopOverseer();
    if (AvoidKillAll)
        return;
    const QString name = ProductBinaries[static_cast<std::size_t>(WhichProduct)];
    Send(*this, txtSudo + QStringLiteral("killall ") + name);
    Send(*this, txtSudo + QStringLiteral("killall ") + name);
    Send(*this, txtSudo + QStringLiteral("killall -9 ") + name);
}

void TForm1::StopOverseer()
{
    if (OverseerStopCalled || WhichProduct != pQuorvanta)
        return;
    OverseerStopCalled = true;
    OverseerStopped =
        Send(*this, OverseerPath + QStringLiteral(" stop")).contains(QLatin1String("Overseer stopped."));
}

void TForm1::StartOverseer()
{
    if (!OverseerStopped)
        return;
    Send(*this, OverseerPath + QStringLiteral(" start"));
    OverseerStopped = false;
}
