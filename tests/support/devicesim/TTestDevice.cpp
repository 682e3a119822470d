/*
 * Simulates an SSH device for tests. A loopback listener hands each accepted socket to libssh, and
 * each connection runs on its own thread through key exchange and login, then serves one of three
 * things: a scripted exchange, a busybox shell on a pseudo-terminal chrooted into a device root,
 * or OpenSSH's sftp-server on pipes. Connections, login attempts, received bytes and the session
 * count sit behind one mutex, which the public accessors also take. Construction checks the
 * options, loads the authorized keys, makes a host key and only then starts the acceptor thread.
 * Destruction stops the listener, cuts and joins the listed connections, and finally kills
 * processes in the root.
 */
#include "tests/support/devicesim/TTestDevice.h"

#include "tests/support/devicesim/TDeviceRoot.h"
#include "tests/support/devicesim/TLoopbackListener.h"
#include "tests/support/devicesim/TShellOutputFilter.h"
#include "tests/support/devicesim/TTempFolder.h"
#include "tests/support/devicesim/TTypedLineLimit.h"

#include <libssh/libssh.h>
#include <libssh/server.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <list>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using TClock = std::chrono::steady_clock;

// Upper bound on each poll wait, so that loops notice Stopping, deadlines and a closed channel at
// least this often.
constexpr int PollSliceMs = 50;
// How long the shell's output may be held back while it might begin a text that is filtered out.
constexpr int HoldMs = 30;
// Login returns false once this many attempts have been judged and rejected on one connection.
constexpr int MaxFailedLogins = 6;
// A terminal's answer to "ESC [6n": the cursor stands at the start of the line, which busybox's line
// editor takes as "nothing to correct".
constexpr char CursorAtLineStart[] = "\x1b[1;1R";
// Caps the re-asking under KeyboardAsksAgain: responses 1 to 99 are re-prompted, and the 100th is
// judged as a rejection and counts as one failure.
constexpr int MaxKeyboardRounds = 100;

// The deleters let unique_ptr release each libssh object with its matching free function.
struct TSshBindDeleter
{
    void operator()(ssh_bind bind) const { ssh_bind_free(bind); }
};
struct TSshSessionDeleter
{
    void operator()(ssh_session session) const { ssh_free(session); }
};
struct TSshKeyDeleter
{
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
using TSshBindPtr = std::unique_ptr<ssh_bind_struct, TSshBindDeleter>;
using TSshSessionPtr = std::unique_ptr<ssh_session_struct, TSshSessionDeleter>;
using TSshKeyPtr = std::unique_ptr<ssh_key_struct, TSshKeyDeleter>;

// Owns one file descriptor, or none when it holds -1, and closes it on destruction or Reset.
// Copying is deleted, so each descriptor is closed by exactly one owner.
class TFd
{
public:
    explicit TFd(int fd = -1) : FFd(fd) {}
    ~TFd() { Reset(); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }
    // Closes the descriptor it holds, if any, then takes the new one; Reset() with no argument
    // just closes.
    void Reset(int fd = -1)
    {
        if (FFd >= 0)
            close(FFd);
        FFd = fd;
    }

private:
    int FFd;
};

// Puts a CR before every LF that lacks one, as a terminal shows line ends; "a\nb\r\n" becomes
// "a\r\nb\r\n", and the existing CRLF is not doubled.
std::string WithCrLf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n' && (out.empty() || out.back() != '\r'))
            out += '\r';
        out += c;
    }
    return out;
}

// The pty request's terminal and size; libssh marks these getters deprecated in favour of channel
// callbacks, which this message-driven server does not use.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct TPtyRequest
{
    // Defaults kept when a request names no terminal or gives a size of zero or less.
    std::string Term = "xterm";
    int Columns = 80;
    int Rows = 24;
};
// Also reads window-change requests, which carry the same width and height fields.
TPtyRequest ReadPtyRequest(ssh_message msg)
{
    TPtyRequest pty;
    if (const char* term = ssh_message_channel_request_pty_term(msg); term && *term)
        pty.Term = term;
    if (const int width = ssh_message_channel_request_pty_width(msg); width > 0)
        pty.Columns = width;
    if (const int height = ssh_message_channel_request_pty_height(msg); height > 0)
        pty.Rows = height;
    return pty;
}
std::string ReadPassword(ssh_message msg)
{
    const char* password = ssh_message_auth_password(msg);
    // A missing password reads as an empty string, so the comparison in Login needs no null check.
    return password ? password : "";
}
ssh_key ReadPublicKey(ssh_message msg)
{
    return ssh_message_auth_pubkey(msg);
}
// The value Login compares with SSH_PUBLICKEY_STATE_NONE (a probe) and SSH_PUBLICKEY_STATE_VALID
// (a checked signature).
int ReadPublicKeyState(ssh_message msg)
{
    return ssh_message_auth_publickey_state(msg);
}
#pragma GCC diagnostic pop

} // namespace

// Everything behind TTestDevice: the listener, the accept thread, one thread per connection, and
// the state that tests read back.
struct TTestDevice::TImpl
{
    // One client connection, served on its own thread.
    struct TConnection
    {
        std::thread Thread;
        TSshSessionPtr Session;
        // Guards Socket, so that Cut and Serve's teardown never run at the same time on the same
        // descriptor.
        std::mutex SocketLock;
        int Socket = -1; // owned by Session; -1 once the session is freed
        // Set by Serve as its last step.
        std::atomic<bool> Done{false};

        // Shuts the socket down in both directions without closing it. Blocked libssh calls on
        // that connection then fail and its thread runs to its end, while closing stays with the
        // session.
        void Cut()
        {
            std::lock_guard lock(SocketLock);
            if (Socket >= 0)
                shutdown(Socket, SHUT_RDWR);
        }
    };

    // The state of one session after login.
    struct TSession
    {
        TConnection& Connection;
        ssh_session Session;
        ssh_channel Channel = nullptr;
        TPtyRequest Pty;
        // RunShell clears this after handing the new bytes to the shell, so an Expect step after a
        // Shell step sees only later input.
        std::string Pending; // client input not yet matched by an Expect step
        bool ChannelOpen = true;
        // AfterShellRequest resizes the terminal only while this is 0 or more.
        int PtyMaster = -1; // while the real shell runs
        bool Sftp = false;  // the channel asked for the sftp subsystem
    };

    // Requests after the shell started: a new terminal size reaches the shell's terminal; anything else
    // gets libssh's default answer (a refusal), so that no request waits unanswered.
    static int AfterShellRequest(ssh_session, ssh_message msg, void* data)
    {
        auto& session = *static_cast<TSession*>(data);
        if (ssh_message_type(msg) != SSH_REQUEST_CHANNEL ||
            ssh_message_subtype(msg) != SSH_CHANNEL_REQUEST_WINDOW_CHANGE)
            return 1;
        // Kept in Pty as well, so that a shell started later opens at the new size.
        session.Pty = ReadPtyRequest(msg);
        if (session.PtyMaster >= 0) {
            winsize size{};
            size.ws_col = static_cast<unsigned short>(session.Pty.Columns);
            size.ws_row = static_cast<unsigned short>(session.Pty.Rows);
            // Sets the size on the pseudo-terminal, which the shell's side sees as its terminal
            // size.
            ioctl(session.PtyMaster, TIOCSWINSZ, &size);
        }
        return 0;
    }

    TTestDeviceOptions Options;
    // Present only when a profile was given; RootPath and HostPath are empty without it.
    std::unique_ptr<TDeviceRoot> Root;
    // Holds the generated host key file for the life of the device.
    TTempFolder KeyFolder{"devicesim-key"};
    TSshBindPtr Bind;
    TLoopbackListener Listener;
    std::atomic<bool> Stopping{false};
    std::thread Acceptor;

    // Guards Connections, Attempts, Received and Sessions; connection threads take it too, in
    // Record and Pump.
    mutable std::mutex Lock;
    std::list<std::shared_ptr<TConnection>> Connections;
    std::vector<TLoginAttempt> Attempts;
    std::string Received;
    // Counts connections that finished login and started sftp or the script.
    int Sessions = 0;
    // Filled only in the constructor, so connection threads read it without the lock.
    std::vector<TSshKeyPtr> AuthorizedKeys;
    // Bytes the sftp server may still send; below 0 without limit.
    std::atomic<long long> SftpBudget{-1};

    explicit TImpl(TTestDeviceOptions options) : Options(std::move(options))
    {
        // With no prompts configured, keyboard-interactive asks one hidden "Password: " whose
        // expected answer is the password, so it accepts the same credentials as password login.
        if (Options.KeyboardPrompts.empty())
            Options.KeyboardPrompts.push_back({"Password: ", false, Options.Password});
        if (Options.Profile)
            Root = std::make_unique<TDeviceRoot>(*Options.Profile, Options.User, Options.Password);
        // A profile without a script greets with its CRLF-converted greeting, then hands over to
        // the shell.
        if (Options.Script.empty() && Options.Profile)
            Options.Script = {Step::Send(WithCrLf(Options.Profile->Greeting)), Step::Shell()};
        // Checked here, so that a bad script fails at construction and not on a connection thread
        // mid-session.
        for (const TScriptStep& step : Options.Script)
            if (step.Kind == TScriptStep::TKind::Shell && !Root)
                throw std::invalid_argument("a script that goes on in the shell needs a device profile");
        for (const auto& file : Options.AuthorizedKeys) {
            ssh_key key = nullptr;
            // An unreadable key file throws, and the device is not made.
            if (ssh_pki_import_pubkey_file(file.c_str(), &key) != SSH_OK)
                throw std::runtime_error("cannot read the public key " + file.string());
            AuthorizedKeys.emplace_back(key);
        }
        // The bind is ready before the acceptor thread starts, so Accept never uses an empty Bind.
        MakeBind();
        Acceptor = std::thread([this] { Accept(); });
    }

    ~TImpl()
    {
        // Stopping first, so that serving loops exit. The listener is stopped so Accept returns,
        // and the acceptor is joined before the list is taken, so no connection is added after the
        // swap.
        Stopping = true;
        Listener.Stop();
        if (Acceptor.joinable())
            Acceptor.join();
        // The list is taken out under Lock, and connections are then cut and joined without it,
        // since their threads take Lock in Record and Pump and could not finish while it was held.
        std::list<std::shared_ptr<TConnection>> connections;
        {
            std::lock_guard lock(Lock);
            connections.swap(Connections);
        }
        for (auto& connection : connections)
            connection->Cut();
        for (auto& connection : connections)
            if (connection->Thread.joinable())
                connection->Thread.join();
        // Processes left in the root are killed last, after every shell loop that owned them has
        // ended.
        if (Root)
            Root->KillProcesses();
    }

    // A fresh ed25519 host key for each device is written unencrypted to the temp folder, because
    // the bind option takes a key file path.
    void MakeBind()
    {
        ssh_key rawKey = nullptr;
        if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &rawKey) != SSH_OK)
            throw std::runtime_error("cannot make the device's host key");
        TSshKeyPtr key(rawKey);
        const std::string keyFile = (KeyFolder.Path() / "host_ed25519").string();
        if (ssh_pki_export_privkey_file(key.get(), nullptr, nullptr, nullptr, keyFile.c_str()) != SSH_OK)
            throw std::runtime_error("cannot write the device's host key");
        Bind.reset(ssh_bind_new());
        if (!Bind || ssh_bind_options_set(Bind.get(), SSH_BIND_OPTIONS_HOSTKEY, keyFile.c_str()) != SSH_OK)
            throw std::runtime_error("cannot set up the device's SSH server");
    }

    void Accept()
    {
        // Ends when Listener.Accept returns a negative value, as it does after Stop in the
        // destructor.
        for (int fd; (fd = Listener.Accept()) >= 0;) {
            auto connection = std::make_shared<TConnection>();
            connection->Session.reset(ssh_new());
            if (!connection->Session ||
                ssh_bind_accept_fd(Bind.get(), connection->Session.get(), fd) != SSH_OK) {
                // Without a session nothing owns the socket yet.
                if (!connection->Session)
                    close(fd);
                // A connection that failed here is dropped, and its session, if any, is freed with
                // it.
                continue;
            }
            // Recorded before the connection is listed, so a Cut from the destructor or
            // DropAllSessions has a socket to shut down.
            connection->Socket = fd;
            std::lock_guard lock(Lock);
            // Listed while holding Lock, which the destructor and DropAllSessions also take before
            // walking Connections.
            StartConnection(Connections, connection, [this](TConnection& started) { Serve(started); });
        }
    }

    void Serve(TConnection& connection)
    {
        TSession session{connection, connection.Session.get(), nullptr, {}, {}, true, -1};
        // Sftp or the script runs only after key exchange and a login that ended on a shell or
        // sftp request for an open channel.
        if (ssh_handle_key_exchange(session.Session) == SSH_OK && Login(session) && session.Channel) {
            // From here, requests that arrive while the session runs are answered by
            // AfterShellRequest; Login's own message loop has ended.
            ssh_set_message_callback(session.Session, AfterShellRequest, &session);
            {
                std::lock_guard lock(Lock);
                ++Sessions;
            }
            if (session.Sftp)
                RunSftp(session);
            else
                RunScript(session);
        }
        // The channel is freed before the session that it belongs to.
        if (session.Channel)
            ssh_channel_free(session.Channel);
        {
            // Under SocketLock, so that a concurrent Cut cannot shut down a descriptor after the
            // session has gone; Socket at -1 makes later Cuts do nothing.
            std::lock_guard lock(connection.SocketLock);
            connection.Session.reset();
            connection.Socket = -1;
        }
        connection.Done = true;
    }

    void Record(TLoginAttempt attempt)
    {
        std::lock_guard lock(Lock);
        Attempts.push_back(std::move(attempt));
    }

    // What the client answered, judged and recorded; the reply to an accepted login.
    bool Judge(ssh_message msg, TLoginAttempt attempt, bool& authenticated, int& failures)
    {
        authenticated = attempt.Accepted;
        Record(std::move(attempt));
        if (!authenticated) {
            ++failures;
            return false;
        }
        return ssh_message_auth_reply_success(msg, 0) == SSH_OK;
    }

    // Compares only the public halves against each loaded key; a null key is never authorized.
    bool Authorized(ssh_key key) const
    {
        return key && std::any_of(AuthorizedKeys.begin(), AuthorizedKeys.end(), [&](const TSshKeyPtr& known) {
                   return ssh_key_cmp(known.get(), key, SSH_KEY_CMP_PUBLIC) == 0;
               });
    }

    // The user must match, and there must be one answer per prompt. A prompt without an Expected
    // value takes any answer: with prompts {"pw" expected, none} the answers {"pw","123"} pass and
    // {"pw"} fails.
    bool Accepted(const std::string& user, const std::vector<std::string>& answers) const
    {
        if (user != Options.User || answers.size() != Options.KeyboardPrompts.size())
            return false;
        for (std::size_t i = 0; i < answers.size(); ++i)
            if (const auto& expected = Options.KeyboardPrompts[i].Expected;
                expected && *expected != answers[i])
                return false;
        return true;
    }

    // Sends an empty name and instruction, and one echo flag per prompt in prompt order; the
    // pointers stay valid because Options does not change while the connection runs.
    void AskKeyboardPrompts(ssh_message msg) const
    {
        std::vector<const char*> prompts;
        std::vector<char> echo;
        for (const TLoginPrompt& prompt : Options.KeyboardPrompts) {
            prompts.push_back(prompt.Text.c_str());
            echo.push_back(prompt.Echo ? 1 : 0);
        }
        ssh_message_auth_interactive_request(msg, "", "", static_cast<unsigned>(prompts.size()),
                                             prompts.data(), echo.data());
    }

    // Authentication, then the session channel with its pty and shell requests.
    bool Login(TSession& session)
    {
        // Only the enabled methods are advertised, and public key only when keys were loaded.
        int methods = 0;
        if (Options.AllowPassword)
            methods |= SSH_AUTH_METHOD_PASSWORD;
        if (Options.AllowKeyboardInteractive)
            methods |= SSH_AUTH_METHOD_INTERACTIVE;
        if (!AuthorizedKeys.empty())
            methods |= SSH_AUTH_METHOD_PUBLICKEY;
        ssh_set_auth_methods(session.Session, methods);

        bool authenticated = false;
        int failures = 0;
        std::string keyboardUser;
        int keyboardRounds = 0;
        while (!Stopping && failures < MaxFailedLogins) {
            ssh_message msg = ssh_message_get(session.Session);
            // No message means the client left or the connection failed, so login fails.
            if (!msg)
                return false;
            bool replied = false;
            const int type = ssh_message_type(msg);
            const int subtype = ssh_message_subtype(msg);
            const char* user = type == SSH_REQUEST_AUTH ? ssh_message_auth_user(msg) : nullptr;
            // Every auth branch requires that the client is not yet authenticated; an auth request
            // after success falls through to the default reply.
            if (type == SSH_REQUEST_AUTH && !authenticated && subtype == SSH_AUTH_METHOD_PASSWORD &&
                Options.AllowPassword) {
                const std::string password = ReadPassword(msg);
                replied = Judge(msg,
                                {"password",
                                 user ? user : "",
                                 {password},
                                 Options.User == (user ? user : "") && password == Options.Password},
                                authenticated, failures);
            } else if (type == SSH_REQUEST_AUTH && !authenticated && subtype == SSH_AUTH_METHOD_INTERACTIVE &&
                       Options.AllowKeyboardInteractive) {
                // The first keyboard-interactive message asks for prompts; its user is kept, and
                // the answers that follow are judged against it.
                if (!ssh_message_auth_kbdint_is_response(msg)) {
                    keyboardUser = user ? user : "";
                    AskKeyboardPrompts(msg);
                    replied = true;
                } else {
                    std::vector<std::string> answers;
                    const int count = ssh_userauth_kbdint_getnanswers(session.Session);
                    for (int i = 0; i < count; ++i) {
                        const char* answer =
                            ssh_userauth_kbdint_getanswer(session.Session, static_cast<unsigned>(i));
                        answers.emplace_back(answer ? answer : "");
                    }
                    // Under KeyboardAsksAgain each response is recorded as rejected and the
                    // prompts are sent again, without counting as a failure, until
                    // MaxKeyboardRounds.
                    if (Options.KeyboardAsksAgain && ++keyboardRounds < MaxKeyboardRounds) {
                        Record({"keyboard-interactive", keyboardUser, answers, false});
                        AskKeyboardPrompts(msg);
                        replied = true;
                    } else {
                        // Under KeyboardAsksAgain the final round is rejected whatever was
                        // answered.
                        const bool accepted = !Options.KeyboardAsksAgain && Accepted(keyboardUser, answers);
                        replied = Judge(msg, {"keyboard-interactive", keyboardUser, answers, accepted},
                                        authenticated, failures);
                    }
                }
            } else if (type == SSH_REQUEST_AUTH && !authenticated && subtype == SSH_AUTH_METHOD_PUBLICKEY &&
                       !AuthorizedKeys.empty()) {
                const bool known = Authorized(ReadPublicKey(msg));
                const int state = ReadPublicKeyState(msg);
                if (known && state == SSH_PUBLICKEY_STATE_NONE) // the client asks whether the key would do
                    replied = ssh_message_auth_reply_pk_ok_simple(msg) == SSH_OK;
                else
                    replied = Judge(
                        msg, {"publickey", user ? user : "", {}, known && state == SSH_PUBLICKEY_STATE_VALID},
                        authenticated, failures);
            } else if (type == SSH_REQUEST_CHANNEL_OPEN && authenticated && subtype == SSH_CHANNEL_SESSION &&
                       !session.Channel) {
                // One session channel per connection; a second open request gets the default
                // reply.
                session.Channel = ssh_message_channel_request_open_reply_accept(msg);
                replied = session.Channel != nullptr;
            } else if (type == SSH_REQUEST_CHANNEL && session.Channel) {
                if (subtype == SSH_CHANNEL_REQUEST_PTY) {
                    session.Pty = ReadPtyRequest(msg);
                    replied = ssh_message_channel_request_reply_success(msg) == SSH_OK;
                } else if (subtype == SSH_CHANNEL_REQUEST_ENV ||
                           subtype == SSH_CHANNEL_REQUEST_WINDOW_CHANGE) {
                    replied = ssh_message_channel_request_reply_success(msg) == SSH_OK;
                } else if (subtype == SSH_CHANNEL_REQUEST_SUBSYSTEM && Options.SftpFolder &&
                           std::string(ssh_message_channel_request_subsystem(msg)) == "sftp") {
                    // Returning skips the loop's own free, so the message is freed here; Serve
                    // then runs RunSftp.
                    ssh_message_channel_request_reply_success(msg);
                    ssh_message_free(msg);
                    session.Sftp = true;
                    return true;
                } else if (subtype == SSH_CHANNEL_REQUEST_SHELL) {
                    ssh_message_channel_request_reply_success(msg);
                    ssh_message_free(msg);
                    return true;
                }
            }
            if (!replied)
                ssh_message_reply_default(msg);
            ssh_message_free(msg);
        }
        return false;
    }

    // True only while the device is not stopping, no EOF or error was seen, libssh still reports a
    // connection, and the channel is not closed.
    bool Alive(const TSession& session) const
    {
        return !Stopping && session.ChannelOpen && ssh_is_connected(session.Session) &&
               !ssh_channel_is_closed(session.Channel);
    }

    // Reads what the client sent into the channel, waiting at most waitMs for the socket.
    void Pump(TSession& session, int waitMs)
    {
        if (ssh_channel_poll(session.Channel, 0) <= 0) {
            pollfd fd{ssh_get_fd(session.Session), POLLIN, 0};
            poll(&fd, 1, waitMs);
        }
        char buffer[4096];
        for (;;) {
            const int count = ssh_channel_read_nonblocking(session.Channel, buffer, sizeof buffer, 0);
            // An error, or a zero read at EOF, marks the channel closed, so Alive turns false and
            // every loop ends.
            if (count == SSH_ERROR || (count == 0 && ssh_channel_is_eof(session.Channel))) {
                session.ChannelOpen = false;
                return;
            }
            if (count <= 0)
                return;
            const std::string data(buffer, static_cast<std::size_t>(count));
            session.Pending += data;
            std::lock_guard lock(Lock);
            // Taken under Lock for each chunk, so Received() sees the input build up while the
            // session runs.
            Received += data;
        }
    }

    // Sleeps for ms while reading the client's input in slices, so Pending keeps filling; it
    // returns early if the session dies. For 120 ms it pumps for 50, 50, then 20 ms.
    void Wait(TSession& session, int ms)
    {
        const auto end = TClock::now() + std::chrono::milliseconds(ms);
        while (Alive(session)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - TClock::now()).count();
            if (left <= 0)
                return;
            Pump(session, static_cast<int>(std::min<long long>(left, PollSliceMs)));
        }
    }

    // Empty text and dead sessions are skipped, so script steps never write to a closed channel.
    void Send(TSession& session, const std::string& text)
    {
        if (!text.empty() && Alive(session))
            ssh_channel_write(session.Channel, text.data(), static_cast<uint32_t>(text.size()));
    }

    // Runs the steps in order; each step begins only while the session is alive, and a dead
    // session ends the script at once.
    void RunScript(TSession& session)
    {
        for (const TScriptStep& step : Options.Script) {
            if (!Alive(session))
                return;
            switch (step.Kind) {
            case TScriptStep::TKind::Send:
                Send(session, step.Text);
                break;
            case TScriptStep::TKind::Trickle: {
                // Chunks of at least one byte, so that ChunkBytes 0 cannot loop forever. "abcde"
                // in chunks of 2 goes out as "ab", wait, "cd", wait, "e", with no wait before the
                // first chunk.
                const std::size_t chunk = std::max<std::size_t>(step.ChunkBytes, 1);
                for (std::size_t at = 0; at < step.Text.size() && Alive(session); at += chunk) {
                    if (at > 0)
                        Wait(session, step.DelayMs);
                    Send(session, step.Text.substr(at, chunk));
                }
                break;
            }
            case TScriptStep::TKind::Pause:
                Wait(session, step.DelayMs);
                break;
            case TScriptStep::TKind::Expect: {
                // DelayMs is the timeout. On a timeout or a dead session the script returns,
                // skipping the final idle loop.
                const auto end = TClock::now() + std::chrono::milliseconds(step.DelayMs);
                std::size_t found = std::string::npos;
                while (Alive(session) && (found = session.Pending.find(step.Text)) == std::string::npos &&
                       TClock::now() < end)
                    Pump(session, PollSliceMs);
                if (found == std::string::npos)
                    return;
                // Drops everything up to the end of the match, so the next Expect step matches
                // only later input.
                session.Pending.erase(0, found + step.Text.size());
                break;
            }
            case TScriptStep::TKind::Drop:
                // Shuts the socket down without closing the channel, so the client sees the
                // connection break.
                session.Connection.Cut();
                return;
            case TScriptStep::TKind::Close:
                // An orderly end: EOF then close. ChannelOpen false makes the next step's Alive
                // check end the script.
                ssh_channel_send_eof(session.Channel);
                ssh_channel_close(session.Channel);
                session.ChannelOpen = false;
                break;
            case TScriptStep::TKind::Shell:
                RunShell(session);
                break;
            }
        }
        // After the last step the device stays connected, silent, until the client leaves.
        while (Alive(session))
            Pump(session, PollSliceMs);
    }

    // The whole size of the sftp packet at the offset given, its length field included.
    static std::size_t PacketSize(const std::string& answers, std::size_t at)
    {
        const auto byte = [&](std::size_t i) {
            return static_cast<std::size_t>(static_cast<unsigned char>(answers[at + i]));
        };
        return 4 + ((byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3));
    }

    // How much of the server's answers may go out now: all, or while a stall is set up only whole answers
    // (length-prefixed packets) until the budget is spent, as a server that stops between two answers.
    std::size_t AllowedAnswers(const std::string& answers) const
    {
        const long long budget = SftpBudget;
        if (budget < 0)
            return answers.size();
        std::size_t allowed = 0;
        while (static_cast<long long>(allowed) < budget && allowed + 4 <= answers.size()) {
            const std::size_t packet = PacketSize(answers, allowed);
            if (allowed + packet > answers.size())
                break;
            allowed += packet;
        }
        return allowed;
    }

    // Cuts the extension names off the server's version answer once it has come whole; false until then.
    static bool WithoutExtensions(std::string& answers)
    {
        constexpr std::size_t VersionPacket = 4 + 1 + 4; // length, type, version
        if (answers.size() < VersionPacket)
            return false;
        const std::size_t packet = PacketSize(answers, 0);
        if (answers.size() < packet)
            return false;
        std::string version = answers.substr(0, VersionPacket);
        // Length field 00 00 00 05: the type byte plus the four version bytes.
        version[0] = version[1] = version[2] = '\0';
        version[3] = static_cast<char>(VersionPacket - 4);
        answers.replace(0, packet, version);
        return true;
    }

    // OpenSSH's sftp-server on pipes, in the sftp folder; its answers pass through SftpBudget.
    void RunSftp(TSession& session)
    {
        int toServer[2];
        int fromServer[2];
        if (pipe2(toServer, O_CLOEXEC) != 0)
            return;
        // Each end is wrapped as soon as it exists, so a later failure closes it.
        TFd toServerRead(toServer[0]);
        TFd toServerWrite(toServer[1]);
        if (pipe2(fromServer, O_CLOEXEC) != 0)
            return;
        TFd fromServerRead(fromServer[0]);
        TFd fromServerWrite(fromServer[1]);
        const std::string folder = Options.SftpFolder->string();
        const pid_t child = fork();
        if (child < 0)
            return;
        // In the child, stdin is the client's bytes and stdout the answers, and every other
        // descriptor is closed. Exit code 126 means the folder could not be entered; 127 means
        // exec failed.
        if (child == 0) {
            dup2(toServer[0], 0);
            dup2(fromServer[1], 1);
            close_range(3, ~0U, 0);
            if (chdir(folder.c_str()) != 0)
                _exit(126);
            execl("/usr/lib/openssh/sftp-server", "sftp-server", static_cast<char*>(nullptr));
            _exit(127);
        }
        // The parent closes the child's ends, so the server's exit reads as EOF here, and closing
        // toServerWrite gives the server EOF.
        toServerRead.Reset();
        fromServerWrite.Reset();
        // Non-blocking, so that the drain loop below stops at EAGAIN instead of waiting.
        fcntl(fromServerRead.Get(), F_SETFL, fcntl(fromServerRead.Get(), F_GETFL) | O_NONBLOCK);

        std::string answers;  // read from the server, not yet sent
        bool greeted = false; // the server's first answer, its version, has been seen
        bool serverOpen = true;
        char buffer[65536];
        while (serverOpen && Alive(session)) {
            pollfd fds[2] = {{ssh_get_fd(session.Session), POLLIN, 0}, {fromServerRead.Get(), POLLIN, 0}};
            if (ssh_channel_poll(session.Channel, 0) <= 0)
                poll(fds, 2, PollSliceMs);
            for (;;) {
                const int count = ssh_channel_read_nonblocking(session.Channel, buffer, sizeof buffer, 0);
                if (count == SSH_ERROR || (count == 0 && ssh_channel_is_eof(session.Channel))) {
                    session.ChannelOpen = false;
                    break;
                }
                if (count <= 0)
                    break;
                // Forwards the client's bytes in full, retrying on EINTR; any other failed write
                // means the server is gone.
                for (int written = 0; written < count;) {
                    const ssize_t n =
                        write(toServerWrite.Get(), buffer + written, static_cast<size_t>(count - written));
                    if (n <= 0 && errno != EINTR) {
                        serverOpen = false;
                        break;
                    }
                    written += static_cast<int>(std::max<ssize_t>(n, 0));
                }
            }
            for (;;) {
                const ssize_t count = read(fromServerRead.Get(), buffer, sizeof buffer);
                if (count > 0) {
                    answers.append(buffer, static_cast<std::size_t>(count));
                    continue;
                }
                // EOF or a real error ends the loop; EAGAIN only means the pipe is empty for now.
                if (count == 0 || (errno != EAGAIN && errno != EINTR))
                    serverOpen = false;
                break;
            }
            // Until the version answer has come whole, nothing is forwarded, unless SftpExtensions
            // lets the answers pass unchanged.
            if (!greeted)
                greeted = Options.SftpExtensions || WithoutExtensions(answers);
            const std::size_t allowed = greeted ? AllowedAnswers(answers) : 0;
            if (allowed > 0 && Alive(session)) {
                ssh_channel_write(session.Channel, answers.data(), static_cast<uint32_t>(allowed));
                answers.erase(0, allowed);
                // The budget shrinks by what went out, never below 0, so a stall lasts until
                // ResumeSftp sets it back to -1.
                if (const long long budget = SftpBudget; budget >= 0)
                    SftpBudget = std::max(0LL, budget - static_cast<long long>(allowed));
            }
        }
        // Input is closed first, then the server is terminated and reaped, so no zombie outlives
        // the connection.
        toServerWrite.Reset();
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
        // The channel is closed only when the server ended while the client was still connected.
        if (!serverOpen && Alive(session)) {
            ssh_channel_send_eof(session.Channel);
            ssh_channel_close(session.Channel);
            session.ChannelOpen = false;
        }
    }

    // busybox sh as a login shell on a new pseudo-terminal, chrooted into the device root.
    void RunShell(TSession& session)
    {
        winsize size{};
        size.ws_col = static_cast<unsigned short>(session.Pty.Columns);
        size.ws_row = static_cast<unsigned short>(session.Pty.Rows);
        int master = -1;
        int slave = -1;
        // The pseudo-terminal is opened at the size from the pty request.
        if (openpty(&master, &slave, nullptr, nullptr, &size) != 0)
            return;
        TFd masterFd(master);
        TFd slaveFd(slave);
        // Published so that AfterShellRequest can resize the running shell's terminal.
        session.PtyMaster = master;
        fcntl(master, F_SETFD, FD_CLOEXEC);
        // Non-blocking, so that the read and write loops below stop when there is nothing to do.
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

        // Everything the child needs is made before fork: between fork and exec it only makes system calls.
        const std::string root = Root->Path().string();
        const std::string home = Root->Home();
        std::vector<std::string> environment = {
            "HOME=" + home,
            "USER=" + Options.User,
            "LOGNAME=" + Options.User,
            "SHELL=/bin/sh",
            "TERM=" + session.Pty.Term,
            "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
            std::string("ENV=") + TDeviceProfile::ToolsFile};
        std::vector<char*> envp;
        for (std::string& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        // The leading dash in argv[0] asks for a login shell.
        char loginShell[] = "-sh";
        char* argv[] = {loginShell, nullptr};

        const pid_t child = fork();
        if (child < 0)
            return;
        if (child == 0) {
            // Clears the signal mask inherited from this thread, so the shell gets every signal.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            // A new session, with the pty slave as its controlling terminal, makes the child a
            // process group leader; kill(-child) later signals that group.
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
            close_range(3, ~0U, 0);
            if (chroot(root.c_str()) != 0)
                _exit(126);
            // Falls back to / when the home folder cannot be entered.
            if (chdir(home.c_str()) != 0 && chdir("/") != 0)
                _exit(126);
            execve("/bin/busybox", argv, envp.data());
            _exit(127);
        }
        // Once the parent's copy is closed, reads on the master fail after every process on the
        // terminal has gone.
        slaveFd.Reset();

        TShellOutputFilter filter;
        // The client's typed input passes through typedLines before it reaches the terminal.
        TTypedLineLimit typedLines(Root->Profile().LineEditorKeeps);
        auto lastOutput = TClock::now();
        bool shellOpen = true;
        // Typed bytes the terminal has not taken yet: written as it takes them, while its output
        // goes on being read, so that neither side waits on the other.
        std::string toShell;
        while (shellOpen && Alive(session)) {
            pollfd fds[2] = {{ssh_get_fd(session.Session), POLLIN, 0},
                             {master, static_cast<short>(toShell.empty() ? POLLIN : POLLIN | POLLOUT), 0}};
            if (ssh_channel_poll(session.Channel, 0) <= 0)
                poll(fds, 2, filter.Holding() ? HoldMs : PollSliceMs);
            // Output first: the answer to the line editor's cursor question goes ahead of whatever
            // the client typed meanwhile, as a terminal's answer would.
            char buffer[4096];
            for (;;) {
                const ssize_t count = read(master, buffer, sizeof buffer);
                if (count > 0) {
                    const std::string shown =
                        filter.Feed(std::string(buffer, static_cast<std::size_t>(count)));
                    // Each cursor question seen in the output queues one canned answer, placed in
                    // toShell before later typed input.
                    for (int question = filter.TakeCursorQuestions(); question > 0; --question)
                        toShell += CursorAtLineStart;
                    Send(session, shown);
                    lastOutput = TClock::now();
                    continue;
                }
                // Held output is released once the shell has been quiet for more than HoldMs.
                if (filter.Holding() && TClock::now() - lastOutput > std::chrono::milliseconds(HoldMs))
                    Send(session, filter.Release());
                if (count == 0 || (errno != EAGAIN && errno != EINTR))
                    shellOpen = false; // EIO: the shell and everything on its terminal have gone
                break;
            }
            // Only the bytes that this Pump reads go to the shell; any earlier unmatched input in
            // Pending is dropped by the clear.
            const std::size_t before = session.Pending.size();
            Pump(session, 0);
            toShell += typedLines.Feed(session.Pending.substr(before));
            session.Pending.clear();
            while (shellOpen && !toShell.empty()) {
                const ssize_t count = write(master, toShell.data(), toShell.size());
                if (count <= 0)
                    break; // EAGAIN: the terminal's input is full; POLLOUT says when it takes more
                toShell.erase(0, static_cast<std::size_t>(count));
            }
        }

        // Text still held by the filter goes out before the session ends.
        Send(session, filter.Release());
        // Cleared before the master closes, so that AfterShellRequest stops using the descriptor.
        session.PtyMaster = -1;
        masterFd.Reset();
        // Hangs up the shell's whole process group, then allows two seconds, checked every 10 ms,
        // before SIGKILL and a blocking reap.
        kill(-child, SIGHUP);
        int status = 0;
        const auto end = TClock::now() + std::chrono::seconds(2);
        while (waitpid(child, &status, WNOHANG) == 0) {
            if (TClock::now() > end) {
                kill(-child, SIGKILL);
                waitpid(child, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Exit status is sent only when the shell ended on its own; `exit 3` sends 3, and a death
        // by signal sends 255.
        if (!shellOpen && Alive(session)) {
            ssh_channel_request_send_exit_status(session.Channel,
                                                 WIFEXITED(status) ? WEXITSTATUS(status) : 255);
            ssh_channel_send_eof(session.Channel);
            ssh_channel_close(session.Channel);
            session.ChannelOpen = false;
        }
    }
};

// All work starts in TImpl's constructor, so a device that constructs successfully is already
// accepting connections.
TTestDevice::TTestDevice(TTestDeviceOptions options) : FImpl(std::make_unique<TImpl>(std::move(options))) {}

// A device from a profile only: the greeting, then the shell.
TTestDevice::TTestDevice(TDeviceProfile profile)
    : TTestDevice([&] {
          TTestDeviceOptions options;
          options.Profile = std::move(profile);
          return options;
      }())
{}

// A device from a script only; a Shell step in it throws, since there is no profile.
TTestDevice::TTestDevice(TDeviceScript script)
    : TTestDevice([&] {
          TTestDeviceOptions options;
          options.Script = std::move(script);
          return options;
      }())
{}

TTestDevice::~TTestDevice() = default;

// The listener's port, to which clients connect on the loopback address.
std::uint16_t TTestDevice::Port() const
{
    return FImpl->Listener.Port();
}
const std::string& TTestDevice::User() const
{
    return FImpl->Options.User;
}
const std::string& TTestDevice::Password() const
{
    return FImpl->Options.Password;
}

std::filesystem::path TTestDevice::RootPath() const
{
    // Empty when the device has no profile, and so no root.
    return FImpl->Root ? FImpl->Root->Path() : std::filesystem::path();
}

std::filesystem::path TTestDevice::HostPath(const std::string& devicePath) const
{
    return FImpl->Root ? FImpl->Root->HostPath(devicePath) : std::filesystem::path();
}

std::vector<TLoginAttempt> TTestDevice::LoginAttempts() const
{
    // Copied under Lock, so a test gets a snapshot while connections keep recording.
    std::lock_guard lock(FImpl->Lock);
    return FImpl->Attempts;
}

std::string TTestDevice::Received() const
{
    std::lock_guard lock(FImpl->Lock);
    return FImpl->Received;
}

int TTestDevice::SessionCount() const
{
    std::lock_guard lock(FImpl->Lock);
    return FImpl->Sessions;
}

void TTestDevice::StallSftpAfter(std::size_t bytes)
{
    // The budget is shared by every sftp session and applies from each session's next forwarding
    // pass.
    FImpl->SftpBudget = static_cast<long long>(bytes);
}

void TTestDevice::ResumeSftp()
{
    // -1 means no limit, so held answers go out on the next pass of each sftp loop.
    FImpl->SftpBudget = -1;
}

void TTestDevice::DropAllSessions()
{
    // Cuts each listed connection; their threads end, but the entries stay in the list until the
    // device is destroyed.
    std::lock_guard lock(FImpl->Lock);
    for (auto& connection : FImpl->Connections)
        connection->Cut();
}
