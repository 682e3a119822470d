#include "installer/shell/SSHClient.h"

#include "installer/shell/DeviceLogin.h"

#include "foundation/core/KZClock.h"
#include "foundation/core/KZGlobal.h"
#include "foundation/core/KZWideStrings.h"
#include "foundation/settings/KZSafeInternet.h"

#include <libssh/libssh.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A secret's plain bytes, overwritten when they go out of scope.
class TWipedBytes
{
public:
    explicit TWipedBytes(QByteArray bytes) : FBytes(std::move(bytes)) {}
    ~TWipedBytes() { WipeRawByteString(FBytes); }
    TWipedBytes(const TWipedBytes&) = delete;
    TWipedBytes& operator=(const TWipedBytes&) = delete;
    const char* Data() const { return FBytes.constData(); }

private:
    QByteArray FBytes;
};

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

std::uint64_t Now()
{
    return TKZClock::Instance().TickCount64();
}

std::uint64_t DeadlineAfter(std::uint32_t timeoutMs)
{
    return Now() + timeoutMs;
}

} // namespace

void TSSHClient::TSessionDeleter::operator()(ssh_session_struct* session) const
{
    ssh_free(session);
}

void TSSHClient::TChannelDeleter::operator()(ssh_channel_struct* channel) const
{
    ssh_channel_free(channel);
}

void TSSHClient::TSocket::Set(int fd)
{
    Reset();
    FFd = fd;
}

void TSSHClient::TSocket::Reset() noexcept
{
    if (FFd >= 0)
        ::close(FFd);
    FFd = -1;
}

int TSSHClient::PortFromText(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return 22;
    bool ok = std::all_of(trimmed.begin(), trimmed.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    const int port = ok ? trimmed.toInt(&ok) : 0;
    if (!ok || port < 1 || port > 65535)
        throw ESSHError(TSSHErrorCode::InvalidPort, QStringLiteral("Invalid SSH port \"%1\"").arg(text));
    return port;
}

TSSHClient::~TSSHClient()
{
    Close();
}

QString TSSHClient::Where() const
{
    return QStringLiteral("%1 port %2").arg(Address).arg(Port);
}

void TSSHClient::Fail(TSSHErrorCode code, const QString& message)
{
    if (OnError)
        OnError(*this, static_cast<int>(code), message);
    throw ESSHError(code, message);
}

QByteArray TSSHClient::Encode(const QString& text) const
{
    // The PC's code page is UTF-8 here as well; the switch decides only on normalisation.
    return UseUTF8 ? NormalizeToNFC(text).toUtf8() : text.toUtf8();
}

QByteArray TSSHClient::PasswordBytes() const
{
    return UseUTF8 ? PasswordBytesNFC(Password) : Password.GetAnsiString();
}

void TSSHClient::Lost(const QString& what)
{
    const QString message = QStringLiteral("%1 failed: %2").arg(what, LibraryError());
    if (OnError)
        OnError(*this, static_cast<int>(TSSHErrorCode::ConnectionLost), message);
    Ended(TSSHCloseReason::Error);
    throw ESSHError(TSSHErrorCode::ConnectionLost, message);
}

QString TSSHClient::LibraryError() const
{
    return QString::fromUtf8(ssh_get_error(FSession.get()));
}

void TSSHClient::Open()
{
    if (FSession || FSocket.Get() >= 0)
        throw ESSHError(TSSHErrorCode::AlreadyOpen, QStringLiteral("The SSH connection is already open"));
    FEnded = false;
    FHandedOver = false;
    FConnected = false;
    try {
        if (!Commands.isEmpty())
            Fail(TSSHErrorCode::CommandsNotSupported,
                 QStringLiteral("Only an interactive shell can be opened; the command list must be empty"));
        if (Address.isEmpty())
            Fail(TSSHErrorCode::NoAddress, QStringLiteral("No address given for the SSH connection"));
        if (Port < 1 || Port > 65535)
            Fail(TSSHErrorCode::InvalidPort, QStringLiteral("Invalid SSH port %1").arg(Port));
        ConnectSocket();
        StartSession();
        ValidateHostKey();
        Authenticate();
        OpenShell();
    } catch (...) {
        Release();
        FEnded = true;
        if (FConnected) {
            FConnected = false;
            if (OnCloseConnection)
                OnCloseConnection(*this, TSSHCloseReason::Error);
        }
        throw;
    }
}

void TSSHClient::ConnectSocket()
{
    const std::uint64_t deadline = DeadlineAfter(SocketTimeout);
    addrinfo hints{};
    hints.ai_family = UseIPv6 ? AF_UNSPEC : AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    std::shared_ptr<const TKZAddrInfoList> addresses;
    const int resolved = KZSafeGetAddrInfoW(Address, QString::number(Port), &hints, addresses);
    if (resolved != 0 || !addresses || !addresses->First())
        Fail(TSSHErrorCode::ResolveFailed,
             QStringLiteral("Cannot find the address of \"%1\" (error %2)").arg(Address).arg(resolved));

    int error = 0;
    for (const addrinfo* entry = addresses->First(); entry; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET && (!UseIPv6 || entry->ai_family != AF_INET6))
            continue;
        if (TryConnect(entry->ai_addr, entry->ai_addrlen, deadline, error))
            return;
    }
    if (error == ETIMEDOUT)
        Fail(TSSHErrorCode::TimedOut,
             QStringLiteral("Connecting to %1 timed out after %2 ms").arg(Where()).arg(SocketTimeout));
    Fail(TSSHErrorCode::ConnectFailed,
         QStringLiteral("Cannot connect to %1: %2").arg(Where(), ErrnoText(error ? error : ENETUNREACH)));
}

bool TSSHClient::TryConnect(const void* address, unsigned addressLength, std::uint64_t deadline, int& error)
{
    const auto* socketAddress = static_cast<const sockaddr*>(address);
    FSocket.Set(::socket(socketAddress->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
    if (FSocket.Get() < 0) {
        error = errno;
        return false;
    }
    // Commands are single short lines; each must leave at once, not wait for more to send.
    const int noDelay = 1;
    ::setsockopt(FSocket.Get(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    if (::connect(FSocket.Get(), socketAddress, addressLength) != 0) {
        if (errno != EINPROGRESS) {
            error = errno;
            FSocket.Reset();
            return false;
        }
        for (;;) {
            if (Now() >= deadline) {
                error = ETIMEDOUT;
                FSocket.Reset();
                return false;
            }
            pollfd pending{FSocket.Get(), POLLOUT, 0};
            const auto left = static_cast<int>(std::min<std::uint64_t>(deadline - Now(), WaitSliceMs));
            if (::poll(&pending, 1, left) > 0)
                break;
            if (MessageLoop && !MessageLoop(*this)) {
                FSocket.Reset();
                Fail(TSSHErrorCode::Aborted, QStringLiteral("Connecting to %1 was cancelled").arg(Where()));
            }
        }
        int socketError = 0;
        socklen_t length = sizeof socketError;
        ::getsockopt(FSocket.Get(), SOL_SOCKET, SO_ERROR, &socketError, &length);
        if (socketError != 0) {
            error = socketError;
            FSocket.Reset();
            return false;
        }
    }
    FConnected = true;
    return true;
}

void TSSHClient::StartSession()
{
    FSession.reset(ssh_new());
    if (!FSession)
        Fail(TSSHErrorCode::HandshakeFailed, QStringLiteral("Cannot create an SSH session"));
    ssh_session session = FSession.get();
    const int fd = FSocket.Get();
    const int no = 0;
    const QByteArray host = Address.toUtf8();
    const QByteArray user = Encode(Username);
    // Nothing of the user's own SSH configuration may change how the device is reached.
    const bool configured = ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no) == SSH_OK &&
                            ssh_options_set(session, SSH_OPTIONS_HOST, host.constData()) == SSH_OK &&
                            ssh_options_set(session, SSH_OPTIONS_USER, user.constData()) == SSH_OK &&
                            ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null") == SSH_OK &&
                            ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") == SSH_OK &&
                            ssh_options_set(session, SSH_OPTIONS_FD, &fd) == SSH_OK;
    if (!configured)
        Fail(TSSHErrorCode::HandshakeFailed,
             QStringLiteral("Cannot prepare the SSH session: %1").arg(LibraryError()));
    ssh_set_blocking(session, 0);
    FHandedOver = true;
    if (Await([session] { return ssh_connect(session); }, SSH_AGAIN, SocketTimeout,
              QStringLiteral("The SSH handshake with %1").arg(Where())) != SSH_OK)
        Fail(TSSHErrorCode::HandshakeFailed,
             QStringLiteral("The SSH handshake with %1 failed: %2").arg(Where(), LibraryError()));
}

void TSSHClient::ValidateHostKey()
{
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(FSession.get(), &key) != SSH_OK)
        Fail(TSSHErrorCode::HandshakeFailed, QStringLiteral("%1 sent no host key").arg(Where()));
    TSSHServerKey serverKey;
    serverKey.Algorithm = QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(key)));
    unsigned char* hash = nullptr;
    std::size_t hashLength = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hashLength) == 0) {
        char* fingerprint = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hashLength);
        serverKey.Fingerprint = QString::fromLatin1(fingerprint);
        ssh_string_free_char(fingerprint);
        ssh_clean_pubkey_hash(&hash);
    }
    ssh_key_free(key);
    bool validate = false;
    if (OnKeyValidate)
        OnKeyValidate(*this, serverKey, validate);
    if (!validate)
        Fail(TSSHErrorCode::HostKeyRejected,
             QStringLiteral("The host key of %1 (%2) was not accepted").arg(Where(), serverKey.Fingerprint));
}

void TSSHClient::Authenticate()
{
    ssh_session session = FSession.get();
    const QString what = QStringLiteral("Logging in to %1").arg(Where());
    // Asking for no authentication first is what makes the device list the methods it offers.
    const int none =
        Await([session] { return ssh_userauth_none(session, nullptr); }, SSH_AUTH_AGAIN, SocketTimeout, what);
    bool success = none == SSH_AUTH_SUCCESS;
    if (none == SSH_AUTH_ERROR)
        Fail(TSSHErrorCode::ConnectionLost, QStringLiteral("%1 failed: %2").arg(what, LibraryError()));
    if (!success) {
        const int methods = ssh_userauth_list(session, nullptr);
        if (methods & SSH_AUTH_METHOD_PASSWORD)
            success = LoginWithPassword();
        if (!success && (methods & SSH_AUTH_METHOD_INTERACTIVE))
            success = LoginKeyboardInteractive();
    }
    if (!success)
        Fail(TSSHErrorCode::AuthenticationFailed,
             QStringLiteral("Authentication failed for user \"%1\" at %2").arg(Username, Where()));
    if (OnAuthenticationSuccess)
        OnAuthenticationSuccess(*this);
}

bool TSSHClient::LoginWithPassword()
{
    ssh_session session = FSession.get();
    const QString what = QStringLiteral("Logging in to %1").arg(Where());
    const TWipedBytes password(PasswordBytes());
    const int result =
        Await([session, &password] { return ssh_userauth_password(session, nullptr, password.Data()); },
              SSH_AUTH_AGAIN, SocketTimeout, what);
    if (result == SSH_AUTH_ERROR)
        Fail(TSSHErrorCode::ConnectionLost, QStringLiteral("%1 failed: %2").arg(what, LibraryError()));
    if (result == SSH_AUTH_DENIED && OnAuthenticationFailed)
        OnAuthenticationFailed(*this, TSSHAuthenticationType::Password);
    return result == SSH_AUTH_SUCCESS;
}

bool TSSHClient::LoginKeyboardInteractive()
{
    ssh_session session = FSession.get();
    const QString what = QStringLiteral("Logging in to %1").arg(Where());
    const auto step = [session] { return ssh_userauth_kbdint(session, nullptr, nullptr); };
    int result = Await(step, SSH_AUTH_AGAIN, SocketTimeout, what);
    for (int round = 1; result == SSH_AUTH_INFO; ++round) {
        // A device that answers at once never lets a wait call MessageLoop: each round does.
        if (MessageLoop && !MessageLoop(*this))
            Fail(TSSHErrorCode::Aborted, QStringLiteral("%1 was cancelled").arg(what));
        if (round > MaxKeyboardRounds) {
            if (OnAuthenticationFailed)
                OnAuthenticationFailed(*this, TSSHAuthenticationType::KeyboardInteractive);
            Fail(TSSHErrorCode::AuthenticationFailed,
                 QStringLiteral("%1 failed: the device asked for more than %2 rounds of answers")
                     .arg(what)
                     .arg(MaxKeyboardRounds));
        }
        const int count = ssh_userauth_kbdint_getnprompts(session);
        QStringList prompts;
        QList<bool> echo;
        for (int i = 0; i < count; ++i) {
            char echoes = 0;
            const char* prompt = ssh_userauth_kbdint_getprompt(session, static_cast<unsigned>(i), &echoes);
            QString text;
            DecodeUTF8OrAnsi(QByteArray(prompt ? prompt : ""), text);
            prompts.append(text);
            echo.append(echoes != 0);
        }
        QStringList responses;
        if (count > 0 && OnAuthenticationKeyboard)
            OnAuthenticationKeyboard(*this, prompts, echo, responses);
        for (int i = 0; i < count; ++i) {
            const TWipedBytes answer(i < responses.size() ? Encode(responses[i]) : QByteArray());
            ssh_userauth_kbdint_setanswer(session, static_cast<unsigned>(i), answer.Data());
        }
        for (QString& response : responses)
            WipeString(response);
        result = Await(step, SSH_AUTH_AGAIN, SocketTimeout, what);
    }
    if (result == SSH_AUTH_ERROR)
        Fail(TSSHErrorCode::ConnectionLost, QStringLiteral("%1 failed: %2").arg(what, LibraryError()));
    if (result == SSH_AUTH_DENIED && OnAuthenticationFailed)
        OnAuthenticationFailed(*this, TSSHAuthenticationType::KeyboardInteractive);
    return result == SSH_AUTH_SUCCESS;
}

void TSSHClient::OpenShell()
{
    FChannel.reset(ssh_channel_new(FSession.get()));
    ssh_channel channel = FChannel.get();
    const QString what = QStringLiteral("Opening a shell on %1").arg(Where());
    const bool opened =
        channel &&
        Await([channel] { return ssh_channel_open_session(channel); }, SSH_AGAIN, CommandTimeout, what) ==
            SSH_OK &&
        Await(
            [channel] {
                return ssh_channel_request_pty_size(channel, TerminalType, TerminalColumns, TerminalRows);
            },
            SSH_AGAIN, CommandTimeout, what) == SSH_OK &&
        Await([channel] { return ssh_channel_request_shell(channel); }, SSH_AGAIN, CommandTimeout, what) ==
            SSH_OK;
    if (!opened)
        Fail(TSSHErrorCode::ShellFailed, QStringLiteral("%1 failed: %2").arg(what, LibraryError()));
}

int TSSHClient::Await(const std::function<int()>& step, int again, std::uint32_t timeoutMs,
                      const QString& what)
{
    const std::uint64_t deadline = DeadlineAfter(timeoutMs);
    for (;;) {
        const int result = step();
        if (result != again)
            return result;
        WaitTurn(deadline, timeoutMs, what);
    }
}

void TSSHClient::WaitTurn(std::uint64_t deadline, std::uint32_t timeoutMs, const QString& what,
                          bool forWriting)
{
    if (MessageLoop && !MessageLoop(*this))
        Fail(TSSHErrorCode::Aborted, QStringLiteral("%1 was cancelled").arg(what));
    const std::uint64_t now = Now();
    if (now >= deadline)
        Fail(TSSHErrorCode::TimedOut, QStringLiteral("%1 timed out after %2 ms").arg(what).arg(timeoutMs));
    const int fd = ssh_get_fd(FSession.get());
    if (fd < 0)
        Lost(what);
    // Only a pause: the caller's next try lets the library read and write what it needs, so a
    // byte that the library holds unprocessed costs one slice at most.
    pollfd ready{fd, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
    ::poll(&ready, 1, static_cast<int>(std::min<std::uint64_t>(deadline - now, WaitSliceMs)));
}

void TSSHClient::SendBytes(const QByteArray& bytes)
{
    if (FChannel && !FEnded && !ssh_channel_is_open(FChannel.get()))
        Ended(TSSHCloseReason::Remote);
    if (!FChannel || FEnded)
        throw ESSHError(TSSHErrorCode::NotConnected, QStringLiteral("The SSH session is not connected"));
    ssh_channel channel = FChannel.get();
    ssh_session session = FSession.get();
    const QString what = QStringLiteral("Sending to %1").arg(Where());
    const std::uint64_t deadline = DeadlineAfter(CommandTimeout);
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const auto chunk = static_cast<std::uint32_t>(std::min<qsizetype>(bytes.size() - sent, 32768));
        const int written = ssh_channel_write(channel, bytes.constData() + sent, chunk);
        if (written < 0)
            Lost(what);
        sent += written;
        if (written == 0) // the device's window is full until it reads
            WaitTurn(deadline, CommandTimeout, what);
    }
    // In non-blocking mode the bytes may still sit in the library's buffer.
    for (;;) {
        const int flushed = ssh_blocking_flush(session, 0);
        if (flushed == SSH_OK)
            return;
        if (flushed == SSH_ERROR)
            Lost(what);
        WaitTurn(deadline, CommandTimeout, what, true);
    }
}

bool TSSHClient::CanReceive(std::uint32_t timeoutMs)
{
    if (!FChannel || FEnded)
        return false;
    ssh_channel channel = FChannel.get();
    // The library's own wait, not a poll on the socket: it may hold bytes already read from the
    // socket that only its next round turns into channel data. Standard output wakes it at once;
    // standard error (rare on a terminal) is looked at between slices.
    std::uint32_t waited = 0;
    for (;;) {
        if (ssh_channel_poll(channel, 1) > 0)
            return true;
        const std::uint32_t slice = std::min<std::uint32_t>(timeoutMs - waited, WaitSliceMs);
        const int out = ssh_channel_poll_timeout(channel, static_cast<int>(slice), 0);
        if (out > 0 || ssh_channel_poll(channel, 1) > 0)
            return true;
        if (out == SSH_ERROR)
            return Broken();
        if (out == SSH_EOF) {
            Ended(TSSHCloseReason::Remote);
            return false;
        }
        waited += slice;
        if (waited >= timeoutMs)
            return false;
    }
}

void TSSHClient::ReceiveData(QByteArray& stdOut, QByteArray& stdErr)
{
    if (!FChannel || FEnded)
        return;
    QByteArray buffer(ReceiveBufferSize, Qt::Uninitialized);
    for (QByteArray* target : {&stdOut, &stdErr}) {
        if (FEnded)
            break;
        const int read = ssh_channel_read_nonblocking(FChannel.get(), buffer.data(), ReceiveBufferSize,
                                                      target == &stdErr ? 1 : 0);
        if (read > 0)
            target->append(buffer.constData(), read);
        else if (read == SSH_ERROR)
            Broken();
    }
}

bool TSSHClient::Active() const
{
    return FChannel && !FEnded;
}

void TSSHClient::Ended(TSSHCloseReason reason)
{
    FEnded = true;
    if (!FConnected)
        return;
    FConnected = false;
    if (OnCloseConnection)
        OnCloseConnection(*this, reason);
}

bool TSSHClient::Broken()
{
    if (OnError)
        OnError(*this, static_cast<int>(TSSHErrorCode::ConnectionLost),
                QStringLiteral("The connection to %1 was lost: %2").arg(Where(), LibraryError()));
    Ended(TSSHCloseReason::Error);
    return false;
}

void TSSHClient::Close() noexcept
{
    const bool report = FConnected;
    Release();
    FEnded = true;
    FConnected = false;
    if (report && OnCloseConnection) {
        try {
            OnCloseConnection(*this, TSSHCloseReason::Local);
        } catch (...) { // closing never raises
        }
    }
}

void TSSHClient::Release() noexcept
{
    FChannel.reset();
    if (FSession) {
        // After a broken connection the library has closed the socket itself and forgotten it.
        if (FHandedOver && ssh_get_fd(FSession.get()) != FSocket.Get())
            FSocket.Forget();
        if (FSocket.Get() >= 0)
            ssh_disconnect(FSession.get());
        FSession.reset();
    }
    FSocket.Reset();
    FHandedOver = false;
}
