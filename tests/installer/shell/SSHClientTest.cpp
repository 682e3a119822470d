/*
 * Tests TSSHClient against a scripted local test device, a listener that never answers, a closed
 * port and a resolver that maps every name to loopback. Prepare sets the address and credentials
 * and routes every callback into Events, so each test compares the exact sequence of key, login,
 * error and close events. OpenFails and ReadUntil wrap Open and the receive loop. The MessageLoop
 * hook is counted, and tests replace it to abort a login or to move a fake clock. SocketsTo counts
 * this process's connections to a port, which shows whether a failed or closed client left a
 * socket open.
 */
#include "installer/shell/SSHClient.h"
#include "tests/support/ClosedPort.h"

#include "foundation/settings/KZSafeInternet.h"
#include "tests/support/FakeClock.h"
#include "tests/support/devicesim/TDeviceProfiles.h"
#include "tests/support/devicesim/TDeviceRoot.h"
#include "tests/support/devicesim/TTestDevice.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Sockets of this process whose peer listens on the port: the client's connections.
int SocketsTo(std::uint16_t port)
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // Every entry under /proc/self/fd is a descriptor number. For files, unconnected sockets
        // and non-IPv4 peers, getpeername fails or the family differs, so they are not counted.
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == port)
            ++count;
    }
    return count;
}

// A listener that never accepts. With a full queue the next connection never completes; with room
// the connection completes and then nothing is ever said on it.
class TSilentListener
{
public:
    explicit TSilentListener(bool fullQueue)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // Binding to port 0 lets the kernel pick a free port, which getsockname then reads back
        // into address.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(FListener, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(FListener, fullQueue ? 0 : 8);
        ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length);
        FPort = ntohs(address.sin_port);
        // With a backlog of 0, the filler's own connection takes the queue's only place.
        if (fullQueue)
            ::connect(FFiller, reinterpret_cast<sockaddr*>(&address), length);
    }
    ~TSilentListener()
    {
        ::close(FFiller);
        ::close(FListener);
    }
    // Copying is deleted, so each descriptor is closed exactly once, by the destructor.
    TSilentListener(const TSilentListener&) = delete;
    TSilentListener& operator=(const TSilentListener&) = delete;
    std::uint16_t Port() const { return FPort; }

private:
    int FListener = ::socket(AF_INET, SOCK_STREAM, 0);
    int FFiller = ::socket(AF_INET, SOCK_STREAM, 0);
    std::uint16_t FPort = 0;
};

// Answers every name with 127.0.0.1 and remembers what was asked.
class TLoopbackResolver : public TKZSystemResolver
{
public:
    int GetAddrInfo(const QByteArray& node, const QByteArray& service, const addrinfo* hints,
                    std::shared_ptr<const TKZAddrInfoList>& result) override
    {
        Asked.push_back(node + "/" + service + "/" + QByteArray::number(hints ? hints->ai_family : -1));
        return TKZSystemResolver::GetAddrInfo("127.0.0.1", service, hints, result);
    }
    std::vector<QByteArray> Asked;
};

class TSSHClientTest : public testing::Test
{
protected:
    // A client with every event recorded; the keyboard answer is the password in one line.
    void Prepare(std::uint16_t port, const std::string& password = "Secret-pw1")
    {
        Client.Address = QStringLiteral("127.0.0.1");
        Client.Port = port;
        Client.Username = QStringLiteral("admin");
        Client.Password = TPasswordString(QString::fromStdString(password));
        // "SHA256:" is seven characters, so each key event reads "key SHA256:" whatever the key
        // is, and it matches AnyKey. Validation is always accepted.
        Client.OnKeyValidate = [this](TSSHClient&, const TSSHServerKey& key, bool& validate) {
            Events.push_back("key " + key.Fingerprint.left(7));
            validate = true;
        };
        // Each prompt is recorded with " echo" added when echo is on. So "Code: " with echo on
        // gives "[Code:  echo]", with two blanks. responses always holds one entry, the password,
        // however many prompts there are.
        Client.OnAuthenticationKeyboard = [this](TSSHClient&, const QStringList& prompts,
                                                 const QList<bool>& echo, QStringList& responses) {
            QString text = QStringLiteral("keyboard");
            for (int i = 0; i < prompts.size(); ++i)
                text +=
                    QStringLiteral(" [%1%2]").arg(prompts[i], echo[i] ? QStringLiteral(" echo") : QString());
            Events.push_back(text);
            responses = QStringList{Client.Password.GetString()};
        };
        Client.OnAuthenticationFailed = [this](TSSHClient&, TSSHAuthenticationType type) {
            Events.push_back(type == TSSHAuthenticationType::Password ? "failed password"
                                                                      : "failed keyboard");
        };
        Client.OnAuthenticationSuccess = [this](TSSHClient&) { Events.push_back("success"); };
        Client.OnError = [this](TSSHClient&, int code, const QString&) {
            Events.push_back(QStringLiteral("error %1").arg(code));
        };
        Client.OnCloseConnection = [this](TSSHClient&, TSSHCloseReason reason) {
            Events.push_back(reason == TSSHCloseReason::Local    ? "close local"
                             : reason == TSSHCloseReason::Remote ? "close remote"
                                                                 : "close error");
        };
        // Returning true lets Open go on. The count lets BadSettingsRaiseBeforeAnythingIsConnected
        // check that no loop ran.
        Client.MessageLoop = [this](TSSHClient&) {
            ++MessageLoops;
            return true;
        };
    }

    // Opens and expects ESSHError with the code; answers its message.
    QString OpenFails(TSSHErrorCode code)
    {
        try {
            Client.Open();
        } catch (const ESSHError& e) {
            EXPECT_EQ(e.Code(), code) << e.Message().toStdString();
            // A failed Open must also leave the client inactive.
            EXPECT_FALSE(Client.Active());
            return e.Message();
        }
        ADD_FAILURE() << "Open did not raise";
        return {};
    }

    // Reads until the text has come or the shell stays quiet or ends.
    QByteArray ReadUntil(const QByteArray& text, QByteArray* errors = nullptr)
    {
        QByteArray out;
        QByteArray err;
        // Reading stops once the text has arrived or CanReceive(10000) says nothing more is
        // coming. Each ReceiveData call may add at most ReceiveBufferSize bytes.
        while (!out.contains(text) && Client.CanReceive(10000)) {
            const qsizetype before = out.size();
            Client.ReceiveData(out, err);
            EXPECT_LE(out.size() - before, TShellTransport::ReceiveBufferSize);
        }
        if (errors)
            *errors = err;
        return out;
    }

    // Before the client: its destructor may still report the end.
    QStringList Events;
    int MessageLoops = 0;
    TSSHClient Client;
};

const QString AnyKey = QStringLiteral("key SHA256:");

} // namespace

TEST(TSSHClientPortTest, AnEmptyPortIs22AndOnlyAWholeNumberFrom1To65535IsAPort)
{
    // An empty or blank text gives 22. Blanks around the digits are trimmed, and 1 and 65535 are
    // the accepted bounds.
    const std::vector<std::pair<QString, int>> ports{
        {QStringLiteral("2222"), 2222},   {QString(), 22},          {QStringLiteral("  "), 22},
        {QStringLiteral(" 8022 "), 8022}, {QStringLiteral("1"), 1}, {QStringLiteral("65535"), 65535}};
    for (const auto& [text, port] : ports)
        EXPECT_EQ(TSSHClient::PortFromText(text), port) << text.toStdString();
    // Letters, trailing text, 0, 65536, signs, an inner blank and an overflowing number are all
    // rejected. The message quotes the text exactly as given.
    for (const char* bad : {"ssh", "22x", "2222abc", "0", "65536", "-1", "+22", "2 2", "99999999999"}) {
        try {
            TSSHClient::PortFromText(QLatin1String(bad));
            ADD_FAILURE() << bad << " taken for a port";
        } catch (const ESSHError& e) {
            EXPECT_EQ(e.Message(),
                      QStringLiteral("Invalid SSH port \"") + QLatin1String(bad) + QLatin1Char('"'));
        }
    }
}

TEST_F(TSSHClientTest, LogsInWithPasswordOrKeyboardAnswersAndOpensTheShell)
{
    struct TCase
    {
        const char* Name;
        bool AllowPassword;
        std::vector<TLoginPrompt> Prompts;
        std::string Method;
        std::vector<std::string> Answers;
        QStringList Events;
    };
    // A device that allows passwords is logged into with the password method, and otherwise with
    // keyboard-interactive. With two prompts the second one gets an empty answer.
    const std::vector<TCase> cases{
        {"password", true, {}, "password", {"Secret-pw1"}, {AnyKey, "success", "close local"}},
        {"one prompt",
         false,
         {},
         "keyboard-interactive",
         {"Secret-pw1"},
         {AnyKey, "keyboard [Password: ]", "success", "close local"}},
        // The answer is one line: a second prompt gets an empty answer.
        {"two prompts",
         false,
         {{"Password: ", false, "Secret-pw1"}, {"Code: ", true, ""}},
         "keyboard-interactive",
         {"Secret-pw1", ""},
         {AnyKey, "keyboard [Password: ] [Code:  echo]", "success", "close local"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestDeviceOptions options;
        options.AllowPassword = c.AllowPassword;
        options.KeyboardPrompts = c.Prompts;
        options.Script = {Step::Send("hello\r\n")};
        // A new device is built for each case, and Prepare sets the callbacks again after Events
        // is cleared.
        TTestDevice device(options);
        Events.clear();
        Prepare(device.Port());

        Client.Open();
        EXPECT_TRUE(Client.Active());
        EXPECT_GT(MessageLoops, 0);
        EXPECT_TRUE(ReadUntil("hello\r\n").contains("hello\r\n"));
        ASSERT_FALSE(device.LoginAttempts().empty());
        EXPECT_EQ(device.LoginAttempts().back().Method, c.Method);
        EXPECT_EQ(device.LoginAttempts().back().Answers, c.Answers);
        EXPECT_TRUE(device.LoginAttempts().back().Accepted);
        Client.Close();
        // The second Close adds no event, so only one "close local" is recorded.
        Client.Close();
        EXPECT_FALSE(Client.Active());
        ASSERT_EQ(Events.size(), c.Events.size()) << Events.join(", ").toStdString();
        EXPECT_TRUE(Events[0].startsWith(AnyKey)) << Events[0].toStdString();
        EXPECT_EQ(Events.mid(1), c.Events.mid(1));
        // No connection to the device may remain after Close.
        EXPECT_EQ(SocketsTo(device.Port()), 0);
    }
}

TEST_F(TSSHClientTest, WrongPasswordRaisesAfterEveryMethodFailed)
{
    TTestDevice device(TDeviceScript{Step::Send("hello\r\n")});
    Prepare(device.Port(), "wrong");

    const QString message = OpenFails(TSSHErrorCode::AuthenticationFailed);
    EXPECT_TRUE(message.contains(QStringLiteral("Authentication failed for user \"admin\"")))
        << message.toStdString();
    // The password method fails, then keyboard-interactive is tried with one prompt and also
    // fails. An error and a "close error" follow.
    ASSERT_EQ(Events.size(), 6) << Events.join(", ").toStdString();
    EXPECT_EQ(Events.mid(1), (QStringList{"failed password", "keyboard [Password: ]", "failed keyboard",
                                          "error 8", "close error"}));
    // No shell session was opened on the device.
    EXPECT_EQ(device.SessionCount(), 0);
    EXPECT_EQ(SocketsTo(device.Port()), 0);
    // The same client opens once the password is right.
    Client.Password = TPasswordString(QStringLiteral("Secret-pw1"));
    // The failed Open left the client reusable. Only the password is changed before this second
    // Open.
    Client.Open();
    EXPECT_TRUE(Client.Active());
}

TEST_F(TSSHClientTest, ADeviceThatKeepsAskingIsRefusedAfterAFewRoundsAndCancelEndsTheLogin)
{
    TTestDeviceOptions options;
    options.AllowPassword = false;
    // The device keeps sending new prompts, so the login only ends when the client stops after
    // MaxKeyboardRounds rounds.
    options.KeyboardAsksAgain = true;
    options.Script = {Step::Send("hello\r\n")};
    TTestDevice device(options);
    Prepare(device.Port());
    const QString message = OpenFails(TSSHErrorCode::AuthenticationFailed);
    EXPECT_TRUE(message.contains(QStringLiteral("more than 10 rounds"))) << message.toStdString();
    EXPECT_EQ(Events.count(QStringLiteral("keyboard [Password: ]")), TSSHClient::MaxKeyboardRounds);

    // Cancel pressed during the rounds: the message loop says stop.
    const std::size_t attempts = device.LoginAttempts().size();
    // The loop says stop once two more attempts have reached the device. Open then raises Aborted
    // with exactly two more attempts, so the loop is consulted between rounds.
    Client.MessageLoop = [&](TSSHClient&) { return device.LoginAttempts().size() < attempts + 2; };
    OpenFails(TSSHErrorCode::Aborted);
    EXPECT_EQ(device.LoginAttempts().size(), attempts + 2);
}

TEST_F(TSSHClientTest, RefusedPortFailsAtOnce)
{
    // A refused connection must fail without waiting. Only the error is reported, with no close
    // event, because no connection was made.
    const TFakeClock clock; // a wait would never end: nothing moves this clock
    const std::uint16_t port = ClosedPort();
    Prepare(port);

    const QString message = OpenFails(TSSHErrorCode::ConnectFailed);
    EXPECT_TRUE(message.contains(QStringLiteral("127.0.0.1 port %1").arg(port))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("refused"))) << message.toStdString();
    EXPECT_EQ(Events, QStringList{"error 4"});
    EXPECT_EQ(SocketsTo(port), 0);
}

TEST_F(TSSHClientTest, SilentAddressTimesOutAfterTheSocketTimeOut)
{
    struct TCase
    {
        const char* Name;
        bool FullQueue;
        QStringList Events;
    };
    // If connect never completes, only the error is reported. If connect completes but no greeting
    // comes, a close event follows the error.
    for (const TCase& c : {TCase{"connect never completes", true, {"error 5"}},
                           TCase{"no SSH greeting", false, {"error 5", "close error"}}}) {
        SCOPED_TRACE(c.Name);
        const TSilentListener listener(c.FullQueue);
        // The count taken before Open includes the filler's connection, so afterwards it must
        // return to that count and not to zero.
        const int before = SocketsTo(listener.Port());
        const TFakeClock clock;
        const std::uint64_t start = clock.TickCount64();
        Events.clear();
        Prepare(listener.Port());
        Client.SocketTimeout = 30000;
        // Each loop call moves the clock 7000 forward. Four calls reach 28000, which is under the
        // 30000 timeout. The fifth reaches 35000 and ends the wait, which falls inside the
        // asserted range of 30000 to 36999.
        Client.MessageLoop = [&clock](TSSHClient&) {
            clock.Advance(7000);
            return true;
        };

        const QString message = OpenFails(TSSHErrorCode::TimedOut);
        EXPECT_TRUE(message.contains(QStringLiteral("timed out after 30000 ms"))) << message.toStdString();
        EXPECT_GE(clock.TickCount64() - start, 30000u);
        EXPECT_LT(clock.TickCount64() - start, 30000u + 7000u);
        EXPECT_EQ(Events, c.Events);
        EXPECT_EQ(SocketsTo(listener.Port()), before);
    }
}

TEST_F(TSSHClientTest, OpenStopsWithoutAcceptedKeyOrWhenTheMessageLoopSaysStop)
{
    struct TCase
    {
        const char* Name;
        std::function<void(TSSHClient&)> Change;
        TSSHErrorCode Code;
    };
    // With no key handler, or a handler that leaves validate false, Open raises HostKeyRejected. A
    // loop that returns false raises Aborted. In each case no login attempt reaches the device.
    const std::vector<TCase> cases{
        {"no key handler", [](TSSHClient& client) { client.OnKeyValidate = nullptr; },
         TSSHErrorCode::HostKeyRejected},
        {"key left unvalidated",
         [](TSSHClient& client) { client.OnKeyValidate = [](TSSHClient&, const TSSHServerKey&, bool&) {}; },
         TSSHErrorCode::HostKeyRejected},
        {"message loop stops",
         [](TSSHClient& client) { client.MessageLoop = [](TSSHClient&) { return false; }; },
         TSSHErrorCode::Aborted},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestDevice device(TDeviceScript{Step::Send("hello\r\n")});
        Events.clear();
        Prepare(device.Port());
        c.Change(Client);
        OpenFails(c.Code);
        EXPECT_TRUE(device.LoginAttempts().empty());
        EXPECT_EQ(Events.mid(Events.size() - 2),
                  (QStringList{QStringLiteral("error %1").arg(static_cast<int>(c.Code)), "close error"}));
        EXPECT_EQ(SocketsTo(device.Port()), 0);
    }
}

TEST_F(TSSHClientTest, BadSettingsRaiseBeforeAnythingIsConnected)
{
    struct TCase
    {
        const char* Name;
        std::function<void(TSSHClient&)> Change;
        TSSHErrorCode Code;
    };
    // These settings are checked before any connection, so port 22 is never contacted. No message
    // loop runs, and only the error event is reported.
    const std::vector<TCase> cases{
        {"no address", [](TSSHClient& client) { client.Address.clear(); }, TSSHErrorCode::NoAddress},
        {"port 0", [](TSSHClient& client) { client.Port = 0; }, TSSHErrorCode::InvalidPort},
        {"port 65536", [](TSSHClient& client) { client.Port = 65536; }, TSSHErrorCode::InvalidPort},
        {"commands", [](TSSHClient& client) { client.Commands = QStringList{"ls"}; },
         TSSHErrorCode::CommandsNotSupported},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Events.clear();
        Prepare(22);
        c.Change(Client);
        OpenFails(c.Code);
        EXPECT_EQ(Events, QStringList{QStringLiteral("error %1").arg(static_cast<int>(c.Code))});
        EXPECT_EQ(MessageLoops, 0);
    }
    // Closing what never opened is quiet.
    TSSHClient unopened;
    unopened.OnCloseConnection = [this](TSSHClient&, TSSHCloseReason) { Events.push_back("close"); };
    unopened.Close();
    EXPECT_FALSE(unopened.Active());
    EXPECT_FALSE(unopened.CanReceive(0));
    // Sending on a client that never opened raises ESSHError.
    EXPECT_THROW(unopened.SendBytes("x"), ESSHError);
}

TEST_F(TSSHClientTest, NamesAreResolvedThroughTheCacheForIPv4)
{
    TTestDevice device(TDeviceScript{Step::Send("hello\r\n")});
    const auto resolver = std::make_shared<TLoopbackResolver>();
    // SetSafeInternetResolver returns the resolver it replaced. The old one is restored on both
    // the success path and the failure path, so later tests use it again.
    const auto previous = SetSafeInternetResolver(resolver);
    Prepare(device.Port());
    Client.Address = QStringLiteral("nas.example");
    try {
        Client.Open();
    } catch (...) {
        SetSafeInternetResolver(previous);
        throw;
    }
    SetSafeInternetResolver(previous);
    // There is exactly one lookup. The port is passed as the service and the family is limited to
    // AF_INET.
    EXPECT_EQ(resolver->Asked, std::vector<QByteArray>{"nas.example/" + QByteArray::number(device.Port()) +
                                                       "/" + QByteArray::number(AF_INET)});
    EXPECT_TRUE(ReadUntil("hello").contains("hello"));
}

TEST_F(TSSHClientTest, SendsAndReceivesWhileTheShellLasts)
{
    const std::string big(100000, 'x');
    // Each Expect step waits for the client's bytes before the script goes on.
    TTestDevice device(TDeviceScript{Step::Send("$ "), Step::Expect("ping\n"), Step::Send("pong\r\n$ "),
                                     Step::Expect("big\n"), Step::Send(big)});
    Prepare(device.Port());
    Client.Open();

    EXPECT_TRUE(ReadUntil("$ ").endsWith("$ "));
    // The script is waiting at an Expect step, so nothing arrives within the 50 wait.
    EXPECT_FALSE(Client.CanReceive(50)); // the device waits for us
    EXPECT_TRUE(Client.Active());
    Client.SendBytes("ping\n");
    EXPECT_EQ(ReadUntil("$ "), "pong\r\n$ ");
    Client.SendBytes("big\n");
    // The 100000 bytes arrive over many ReceiveData calls, each checked in ReadUntil against
    // ReceiveBufferSize.
    EXPECT_EQ(ReadUntil(QByteArray(big.size(), 'x')).size(), static_cast<qsizetype>(big.size()));
    EXPECT_EQ(device.Received(), "ping\nbig\n");
    EXPECT_TRUE(Client.Active());
}

TEST_F(TSSHClientTest, ActiveEndsWhenTheDeviceEndsTheSession)
{
    struct TCase
    {
        const char* Name;
        TScriptStep End;
        QStringList Events;
    };
    // A clean close is reported as "close remote". A dropped connection is reported as an error
    // and then "close error".
    for (const TCase& c : {TCase{"closed", Step::Close(), {"success", "close remote"}},
                           TCase{"dropped", Step::Drop(), {"success", "error 11", "close error"}}}) {
        SCOPED_TRACE(c.Name);
        TTestDevice device(TDeviceScript{Step::Send("bye\r\n"), Step::Pause(100), c.End});
        Events.clear();
        Prepare(device.Port());
        Client.Open();

        // What came before the end is still read.
        EXPECT_TRUE(ReadUntil("never").contains("bye\r\n"));
        EXPECT_FALSE(Client.Active());
        EXPECT_FALSE(Client.CanReceive(0));
        EXPECT_EQ(Events.mid(1), c.Events);
        try {
            Client.SendBytes("ls\n");
            ADD_FAILURE() << "sending after the end did not raise";
        } catch (const ESSHError& e) {
            EXPECT_EQ(e.Code(), TSSHErrorCode::NotConnected);
        }
        // Calling Close after the device ended the session adds no second end event.
        Client.Close();
        EXPECT_EQ(Events.mid(1), c.Events); // the end is reported once
        EXPECT_EQ(SocketsTo(device.Port()), 0);
    }
}

TEST_F(TSSHClientTest, RunsACommandInTheRealShell)
{
    if (const std::string reason = RealShellUnavailableReason(); !reason.empty())
        GTEST_SKIP() << reason;
    // The Debian profile supplies its own password, and Prepare uses it.
    TTestDevice device(DeviceProfiles::Debian());
    Prepare(device.Port(), device.Password());
    Client.Open();

    ReadUntil("$ ");
    Client.SendBytes("echo $((6*7))\n");
    // The shell itself computes 6*7. The echoed command line comes before the result, so a line
    // break precedes "42".
    EXPECT_TRUE(ReadUntil("42\r\n").contains("\r\n42\r\n"));
    Client.SendBytes("exit\n");
    // Reading runs until the shell exits, after which the client is inactive and the last event is
    // "close remote".
    ReadUntil("never");
    EXPECT_FALSE(Client.Active());
    EXPECT_EQ(Events.back(), "close remote");
}

TEST_F(TSSHClientTest, UserNameAndPasswordGoOutInNFCWhileUTF8IsOn)
{
    // The device knows the composed forms; the client is handed decomposed ones.
    TTestDeviceOptions options;
    options.User = "jos\xC3\xA9";
    options.Password = "p\xC3\xA4ss";
    options.AllowKeyboardInteractive = false;
    options.Script = {Step::Send("hello\r\n")};
    TTestDevice device(options);
    // The same device serves both rounds. With UseUTF8 off, the name goes out in the form it was
    // given, which the device does not know, so the login fails.
    for (const bool useUTF8 : {true, false}) {
        SCOPED_TRACE(useUTF8);
        Events.clear();
        Prepare(device.Port(), "pa\xCC\x88ss");
        Client.Username = QString::fromUtf8("jose\xCC\x81");
        Client.UseUTF8 = useUTF8;
        if (useUTF8) {
            Client.Open();
            EXPECT_TRUE(Client.Active());
            Client.Close();
        } else {
            OpenFails(TSSHErrorCode::AuthenticationFailed);
        }
        ASSERT_FALSE(device.LoginAttempts().empty());
        EXPECT_EQ(device.LoginAttempts().back().User, useUTF8 ? "jos\xC3\xA9" : "jose\xCC\x81");
    }
}
