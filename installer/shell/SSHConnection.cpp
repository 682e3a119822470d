// The connection of one run: the client made and opened, the device's greeting read and classified,
// and the client's events reported in the log.
#include "foundation/core/KZGlobal.h"
#include "installer/LinuxInstallerMain.h"
#include "installer/detect/SystemDetection.h"
#include "installer/shell/SSHClient.h"

#include <QCoreApplication>

void TForm1::CreateSSHClient()
{
    auto client = std::make_shared<TSSHClient>();
    client->OnAuthenticationFailed = [this](TSSHClient&, TSSHAuthenticationType type) {
        SSHClient1AuthenticationFailed(type);
    };
    client->OnAuthenticationKeyboard = [this](TSSHClient&, const QStringList& prompts,
                                              const QList<bool>& echo, QStringList& responses) {
        SSHClient1AuthenticationKeyboard(prompts, echo, responses);
    };
    client->OnAuthenticationSuccess = [this](TSSHClient&) { SSHClient1AuthenticationSuccess(); };
    client->OnCloseConnection = [this](TSSHClient&, TSSHCloseReason reason) {
        SSHClient1CloseConnection(reason);
    };
    client->OnError = [this](TSSHClient&, int errorCode, const QString&) { SSHClient1Error(errorCode); };
    client->OnKeyValidate = [this](TSSHClient&, const TSSHServerKey& key, bool& validate) {
        SSHClientKeyValidate(key, validate);
    };
    client->MessageLoop = [this](TSSHClient&) { return SSHClient1MessageLoop(); };
    SSHClient = client;
    ShellTransport = client.get();
}

void TForm1::FreeSSHClient()
{
    ShellTransport = nullptr;
    SSHClient.reset();
}

void TForm1::ConnectSSH()
{
    // One snapshot of the device for the whole run; a port that is no port raises before anything is
    // opened.
    TakeLogin();
    SuDone = false;
    Connection = TConnectionState{};
    CreateSSHClient();

    TSSHClient& client = *SSHClient;
    client.Address = FLogin.Address;
    client.Username = FLogin.User;
    client.Password = FLogin.Password;
    client.Port = FLogin.Port;
    client.SocketTimeout = 60000;
    client.CommandTimeout = 60000;
    client.KeyStorage = TSSHKeyStorage::None;
    client.UseUTF8 = true;
    client.UseIPv6 = false;
    client.Commands.clear();
    client.Open();
    ReadGreeting();
}

void TForm1::ReadGreeting()
{
    // This is another device: what the last one's greeting said must not end this greeting early.
    isFreeBSD = false;
    isFreeBSD13 = false;
    isKALI = false;
    isManjaro = false;
    QByteArray greeting;
    Shell.ReceiveCmdReply({.TimeoutMs = ShellTimings.GreetingMs}, greeting);
    if (DetailedLog)
        Log(DecodeReply(greeting));
    ClassifyGreeting(greeting);
}

void TForm1::ClassifyGreeting(const QByteArray& greeting)
{
    const QString text = DecodeReply(greeting);
    isFreeBSD = text.contains(QLatin1String("FreeBSD"));
    isFreeBSD13 = text.contains(QLatin1String("FreeBSD 13"));
    isKALI = text.contains(QLatin1String("Kali GNU/Linux"));
    const QString upper = text.toUpper();
    isManjaro = upper.contains(QLatin1String("MANJARO")) || upper.contains(QLatin1String("ARCH"));
    if (text.contains(QLatin1String("Q: Quit"))) {
        // A QNAP console menu tells the kind of device before detection runs.
        SetInstallType(itQNAP);
        QByteArray reply;
        ExecuteCmd(false, "Q", false, true, ShellTimings.ConsoleMenuMs, reply);
        ExecuteCmd(false, "Y", false, true, ShellTimings.ConsoleMenuMs, reply);
    }
}

void TForm1::SSHClient1AuthenticationFailed(TSSHAuthenticationType)
{
    if (DetailedLog)
        Log(QStringLiteral("SSH Authentication Failed with ") + FLogin.Address);
}

void TForm1::SSHClient1AuthenticationKeyboard(const QStringList&, const QList<bool>&, QStringList& responses)
{
    // One line, whatever the number of prompts.
    responses = QStringList{FLogin.Password.GetUnicodeString()};
}

void TForm1::SSHClient1AuthenticationSuccess()
{
    Log(QStringLiteral("SSH Authentication Successful with ") + FLogin.Address);
}

void TForm1::SSHClient1CloseConnection(TSSHCloseReason)
{
    Log(QStringLiteral("SSH Connection Closed with ") + FLogin.Address);
}

void TForm1::SSHClient1Error(int errorCode)
{
    Log(QStringLiteral("SSH Error %1 with ").arg(errorCode) + FLogin.Address);
}

bool TForm1::SSHClient1MessageLoop()
{
    QCoreApplication::processEvents();
    // Cancel ends connecting and logging in, as it ends every wait of the run.
    return !CancelNoted();
}

void TForm1::SSHClientKeyValidate(const TSSHServerKey&, bool& validate)
{
    // Devices are reached by address on the local network; every host key is accepted.
    validate = true;
}
