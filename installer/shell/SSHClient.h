#pragma once

#include "foundation/core/Exception.h"
#include "foundation/core/KZGlobalPasswords.h"
#include "installer/shell/ShellTransport.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

struct ssh_session_struct;
struct ssh_channel_struct;

// What went wrong, as OnError and ESSHError report it.
enum class TSSHErrorCode : int
{
    NoAddress = 1,
    InvalidPort = 2,
    ResolveFailed = 3,
    ConnectFailed = 4,
    TimedOut = 5,
    HandshakeFailed = 6,
    HostKeyRejected = 7,
    AuthenticationFailed = 8,
    ShellFailed = 9,
    NotConnected = 10,
    ConnectionLost = 11,
    Aborted = 12,
    CommandsNotSupported = 13,
    AlreadyOpen = 14,
};

class ESSHError : public Exception
{
public:
    ESSHError(TSSHErrorCode code, const QString& message) : Exception(message), FCode(code) {}
    QString ClassName() const override { return QStringLiteral("ESSHError"); }
    TSSHErrorCode Code() const { return FCode; }

private:
    TSSHErrorCode FCode;
};

enum class TSSHAuthenticationType
{
    Password,
    KeyboardInteractive,
};

enum class TSSHCloseReason
{
    Local,  // Close was called
    Remote, // the device ended the shell
    Error,  // the connection broke, or opening failed after the socket was connected
};

// Key authentication is not offered; the setting exists so that callers say so.
enum class TSSHKeyStorage
{
    None,
};

// The device's host key as OnKeyValidate sees it.
struct TSSHServerKey
{
    QString Algorithm;   // for example "ssh-ed25519"
    QString Fingerprint; // "SHA256:" and the Base64 digest
};

// An interactive shell on a device over SSH-2: connects through the cached resolver, logs in with
// a password or keyboard-interactive answers, and opens a shell on a terminal. Every wait inside
// Open and SendBytes calls MessageLoop, so that the window stays responsive.
class TSSHClient : public TShellTransport
{
public:
    using TAuthenticationFailedEvent = std::function<void(TSSHClient& sender, TSSHAuthenticationType type)>;
    // The handler fills responses; prompt i is answered with line i, missing lines with nothing.
    using TAuthenticationKeyboardEvent = std::function<void(TSSHClient& sender, const QStringList& prompts,
                                                            const QList<bool>& echo, QStringList& responses)>;
    using TNotifyEvent = std::function<void(TSSHClient& sender)>;
    using TCloseConnectionEvent = std::function<void(TSSHClient& sender, TSSHCloseReason reason)>;
    using TErrorEvent = std::function<void(TSSHClient& sender, int errorCode, const QString& details)>;
    // The key is accepted only when the handler sets validate.
    using TKeyValidateEvent =
        std::function<void(TSSHClient& sender, const TSSHServerKey& key, bool& validate)>;
    // Answers false to give up the wait (Open then raises).
    using TMessageLoopEvent = std::function<bool(TSSHClient& sender)>;

    // The terminal the shell runs on: wide, so that long command lines come back unwrapped.
    static constexpr const char* TerminalType = "vt100";
    static constexpr int TerminalColumns = 200;
    static constexpr int TerminalRows = 50;
    // The longest a wait blocks between two looks at its other conditions (MessageLoop, the
    // deadline, standard error).
    static constexpr std::uint32_t WaitSliceMs = 50;
    // A device asks a handful of keyboard-interactive rounds at most; one that goes on is refused.
    static constexpr int MaxKeyboardRounds = 10;

    // The port of the text: 22 when it is empty (blanks aside), else a whole number from 1 to 65535;
    // any other text raises ESSHError "Invalid SSH port", so that no login goes elsewhere.
    static int PortFromText(const QString& text);

    TSSHClient() = default;
    ~TSSHClient() override;
    TSSHClient(const TSSHClient&) = delete;
    TSSHClient& operator=(const TSSHClient&) = delete;

    QString Address;
    int Port = 22;
    QString Username;
    TPasswordString Password;
    std::uint32_t SocketTimeout = 60000;  // ms for connecting and for each answer while logging in
    std::uint32_t CommandTimeout = 60000; // ms for opening the shell and for each send
    TSSHKeyStorage KeyStorage = TSSHKeyStorage::None;
    bool UseUTF8 = true;  // user name and secrets go out in NFC
    bool UseIPv6 = false; // IPv4 addresses only while off
    // Must be empty: opening then starts an interactive shell.
    QStringList Commands;

    TAuthenticationFailedEvent OnAuthenticationFailed;
    TAuthenticationKeyboardEvent OnAuthenticationKeyboard;
    TNotifyEvent OnAuthenticationSuccess;
    TCloseConnectionEvent OnCloseConnection;
    TErrorEvent OnError;
    TKeyValidateEvent OnKeyValidate;
    TMessageLoopEvent MessageLoop;

    // Connects, logs in and opens the shell; raises ESSHError on any failure and then leaves
    // nothing open.
    void Open();

    void SendBytes(const QByteArray& bytes) override;
    bool CanReceive(std::uint32_t timeoutMs) override;
    void ReceiveData(QByteArray& stdOut, QByteArray& stdErr) override;
    bool Active() const override;
    void Close() noexcept override;
    void ClearCommands() override { Commands.clear(); }

private:
    struct TSessionDeleter
    {
        void operator()(ssh_session_struct* session) const;
    };
    struct TChannelDeleter
    {
        void operator()(ssh_channel_struct* channel) const;
    };
    // The connected socket; closed here unless the SSH library has already closed it.
    class TSocket
    {
    public:
        TSocket() = default;
        ~TSocket() { Reset(); }
        TSocket(const TSocket&) = delete;
        TSocket& operator=(const TSocket&) = delete;
        int Get() const { return FFd; }
        void Set(int fd);
        void Reset() noexcept;
        void Forget() { FFd = -1; }

    private:
        int FFd = -1;
    };

    [[noreturn]] void Fail(TSSHErrorCode code, const QString& message);
    void ConnectSocket();
    bool TryConnect(const void* address, unsigned addressLength, std::uint64_t deadline, int& error);
    void StartSession();
    void ValidateHostKey();
    void Authenticate();
    bool LoginWithPassword();
    bool LoginKeyboardInteractive();
    void OpenShell();
    // Calls step until it stops answering again; between tries pumps MessageLoop and waits for the
    // socket, at most timeoutMs in all.
    int Await(const std::function<int()>& step, int again, std::uint32_t timeoutMs, const QString& what);
    // One pause of a wait: MessageLoop, the deadline, then the socket (POLLIN, or POLLOUT).
    void WaitTurn(std::uint64_t deadline, std::uint32_t timeoutMs, const QString& what,
                  bool forWriting = false);
    QByteArray Encode(const QString& text) const;
    QByteArray PasswordBytes() const;
    QString LibraryError() const;
    // A broken connection while sending: OnError, the end, and ESSHError.
    [[noreturn]] void Lost(const QString& what);
    // A broken connection while reading: OnError and the end; answers false.
    bool Broken();
    QString Where() const;
    // Records that the session ended and reports it once.
    void Ended(TSSHCloseReason reason);
    // Frees channel and session and closes the socket, without events.
    void Release() noexcept;

    std::unique_ptr<ssh_session_struct, TSessionDeleter> FSession;
    std::unique_ptr<ssh_channel_struct, TChannelDeleter> FChannel;
    TSocket FSocket;
    bool FHandedOver = false; // the SSH library has been given the socket
    bool FConnected = false;  // the socket was connected; its end is reported once
    bool FEnded = false;      // the shell has ended; Active is false from now on
};
