// The window's names for the shell protocol: each a call into the run's shell session, and the
// window's part as the session's host.
#include "installer/LinuxInstallerMain.h"
#include "installer/shell/SSHClient.h"

#include <QCoreApplication>

// The six flags are passed to the session in this order as one braced argument, so their order
// must match the session's option fields.
TReadEnd TForm1::ReceiveCmdReply(bool showCmd, std::int32_t timeoutMs, bool raiseOnTimeout, bool checkRm,
                                 bool checkPassword, bool waitMore, QByteArray& reply)
{
    return Shell.ReceiveCmdReply({showCmd, timeoutMs, raiseOnTimeout, checkRm, checkPassword, waitMore},
                                 reply);
}

void TForm1::ExecuteCmd(bool showCmd, const QByteArray& cmd, bool sendLFFirst, bool waitMore,
                        std::int32_t timeoutMs, QByteArray& reply)
{
    Shell.ExecuteCmd(showCmd, cmd, sendLFFirst, waitMore, timeoutMs, reply);
}

void TForm1::ExecuteCmd(bool showCmd, const QString& cmd, bool sendLFFirst, bool waitMore,
                        std::int32_t timeoutMs, QByteArray& reply)
{
    // The text is sent as its UTF-8 bytes.
    Shell.ExecuteCmd(showCmd, cmd.toUtf8(), sendLFFirst, waitMore, timeoutMs, reply);
}

void TForm1::ExecuteCmd(bool showCmd, const char* cmd, bool sendLFFirst, bool waitMore,
                        std::int32_t timeoutMs, QByteArray& reply)
{
    // The bytes are copied up to the terminating null, so cmd must not be null.
    Shell.ExecuteCmd(showCmd, QByteArray(cmd), sendLFFirst, waitMore, timeoutMs, reply);
}

void TForm1::SetPrompt()
{
    Shell.SetPrompt();
}

void TForm1::Su()
{
    Shell.Su();
}

bool TForm1::CancelNoted()
{
    return Shell.CancelNoted();
}

void TForm1::ProcessMessages()
{
    // Runs the pending Qt events on the calling thread, so the window keeps drawing and taking
    // clicks while the shell session waits for a reply.
    QCoreApplication::processEvents();
}
