/*
 * Runs one SFTP connection through the SSH library for a context structure whose callbacks print
 * messages, ask for passwords and input, and judge host keys. TKzSession connects, checks the host
 * key, authenticates (none, key file, then password or keyboard-interactive), starts SFTP, and
 * owns the open files and transfers handed out as raw pointers. Texts it publishes into the
 * context point into its own strings and are re-published after each change. Each connection has a
 * TWatchdog thread that cuts the socket once an armed deadline passes, and waits on the user are
 * kept outside the armed time. TTransfer pipelines downloads as several asynchronous reads whose
 * answers reach the caller in file order, and writes uploads one call at a time.
 */
#include "platform/rozavezoda/TKzSession.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace kz {

namespace {

// Milliseconds from the monotonic clock, so changes of the wall clock do not move deadlines; 5 s
// and 250000000 ns give 5250.
std::uint64_t MonotonicTicks()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

// Atomic because the watchdog thread calls Ticks while another thread may call SetTickSource.
std::atomic<std::uint64_t (*)()> TickSource{MonotonicTicks};

// Used wherever the context gives zero or a negative time-out.
constexpr std::int32_t DefaultTimeoutMs = 60000;
// The watchdog looks at the clock this often; a time-out fires at most this late.
constexpr int WatchdogSliceMs = 10;
// BlockSize and QueueDepth clamp the settings to 1 up to these limits: a block size of 0 becomes
// 1, one of 1000000 becomes 262144.
constexpr std::int32_t DefaultBlockSize = 32768;
constexpr std::int32_t MaxBlockSize = 256 * 1024;
constexpr std::int32_t DefaultQueueDepth = 16;
constexpr std::int32_t MaxQueueDepth = 256;
// A key file whose passphrase is asked for more often than this is given up.
constexpr int MaxPassphraseTries = 10;

// Maps SFTP status codes to the text FailStatus stores and prints; any code not listed gives
// "unknown error".
const char* StatusText(int code)
{
    switch (code) {
    case SSH_FX_EOF:
        return "end of file";
    case SSH_FX_NO_SUCH_FILE:
        return "no such file or directory";
    case SSH_FX_PERMISSION_DENIED:
        return "permission denied";
    case SSH_FX_FAILURE:
        return "failure";
    case SSH_FX_BAD_MESSAGE:
        return "bad message";
    case SSH_FX_NO_CONNECTION:
        return "no connection";
    case SSH_FX_CONNECTION_LOST:
        return "connection lost";
    case SSH_FX_OP_UNSUPPORTED:
        return "operation unsupported";
    default:
        return "unknown error";
    }
}

// Passed as user data through the SSH library to the passphrase callback. Asked tells whether a
// failed import asked for a passphrase at all, Canceled whether the user refused to give one.
struct TPassphraseQuery
{
    TKzSession* Session;
    const char* File;
    bool Asked = false;
    bool Canceled = false;
};

} // namespace

// Kind of each setting, index by index alongside ConfNames; SetConfInt and SetConfStr look here
// and ignore writes of the wrong kind.
const std::int32_t ConfTypes[ConfCount] = {KZ_CONF_INT,      KZ_CONF_STR,  KZ_CONF_INT,  KZ_CONF_STR,
                                           KZ_CONF_STR,      KZ_CONF_BOOL, KZ_CONF_BOOL, KZ_CONF_FILENAME,
                                           KZ_CONF_FILENAME, KZ_CONF_INT,  KZ_CONF_INT};
const std::int32_t ConfSubTypes[ConfCount] = {};
const char* const ConfNames[ConfCount] = {
    "proxy_type",  "proxy_host",      "proxy_port", "proxy_username", "proxy_password", "compression",
    "tcp_nodelay", "knownhosts_file", "keyfile",    "sftp_blocksize", "sftp_queuedepth"};

// Bit 1 turns on Verbose output for every session, bit 2 turns on checkpoint messages.
std::atomic<std::int32_t> ProcessVerbosity{0};

std::uint64_t Ticks()
{
    return TickSource.load()();
}

void SetTickSource(std::uint64_t (*source)())
{
    // A null source brings back the monotonic clock.
    TickSource = source ? source : MonotonicTicks;
}

// Overwrites the characters before clearing, so a secret does not stay readable in the string's
// buffer after it is emptied.
void WipeText(std::string& text)
{
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
}

// ---------------------------------------------------------------------------------------------

TWatchdog::TWatchdog(int fd) : FFd(fd), FThread([this] { Run(); }) {}

// FStop is set under the lock so Run cannot miss it between its check and its wait; the thread is
// joined before the members it reads are destroyed.
TWatchdog::~TWatchdog()
{
    {
        std::lock_guard lock(FLock);
        FStop = true;
    }
    FWake.notify_all();
    FThread.join();
}

// The deadline is at least 1 ms ahead because 0 means disarmed: with Ticks at 1000, Arm(0) sets
// 1001. Arm does not clear FFired.
void TWatchdog::Arm(std::int32_t milliseconds)
{
    std::lock_guard lock(FLock);
    FDeadline = Ticks() + static_cast<std::uint64_t>(std::max(milliseconds, 1));
}

void TWatchdog::Disarm()
{
    std::lock_guard lock(FLock);
    FDeadline = 0;
}

// Wakes every 10 ms or when notified and compares the clock with the deadline under the lock; the
// shutdown makes a read blocked on the socket return instead of waiting on a silent server.
void TWatchdog::Run()
{
    std::unique_lock lock(FLock);
    while (!FStop) {
        FWake.wait_for(lock, std::chrono::milliseconds(WatchdogSliceMs));
        if (FDeadline != 0 && !FFired && Ticks() >= FDeadline) {
            FFired = true;
            // Wakes the blocked read; the socket itself stays the SSH library's to close.
            shutdown(FFd, SHUT_RDWR);
        }
    }
}

// ---------------------------------------------------------------------------------------------

TKzSession::TKzSession(kz_library_context& ctx, bool verbose)
    : FCtx(ctx), FVerbose(verbose), FConfInts(ConfCount, 0), FConfStrs(ConfCount)
{
    // Other integer settings start at 0, so proxy type 0 and compression off are the defaults.
    FConfInts[ConfTcpNoDelay] = 1;
    FConfInts[ConfBlockSize] = DefaultBlockSize;
    FConfInts[ConfQueueDepth] = DefaultQueueDepth;
    // Publishes the empty texts at once, so the context's pointers are valid before any
    // connection.
    PublishTexts();
}

TKzSession::~TKzSession()
{
    // Close runs first; the proxy password is wiped because it may be a secret.
    Close();
    WipeText(FConfStrs[ConfProxyPassword]);
}

std::int32_t TKzSession::ConfInt(std::int32_t index) const
{
    // An index out of range gives 0 here and an empty text in ConfStr rather than failing.
    return index >= 0 && index < ConfCount ? FConfInts[static_cast<std::size_t>(index)] : 0;
}

const char* TKzSession::ConfStr(std::int32_t index) const
{
    return index >= 0 && index < ConfCount ? FConfStrs[static_cast<std::size_t>(index)].c_str() : "";
}

void TKzSession::SetConfInt(std::int32_t index, std::int32_t value)
{
    if (index < 0 || index >= ConfCount)
        return;
    // Boolean settings are stored as 0 or 1 (7 becomes 1); string and file name settings are not
    // changed here.
    const std::int32_t type = ConfTypes[index];
    if (type == KZ_CONF_BOOL)
        FConfInts[static_cast<std::size_t>(index)] = value != 0 ? 1 : 0;
    else if (type == KZ_CONF_INT)
        FConfInts[static_cast<std::size_t>(index)] = value;
}

void TKzSession::SetConfStr(std::int32_t index, const char* value)
{
    if (index < 0 || index >= ConfCount ||
        (ConfTypes[index] != KZ_CONF_STR && ConfTypes[index] != KZ_CONF_FILENAME))
        return;
    std::string& stored = FConfStrs[static_cast<std::size_t>(index)];
    // The old value is wiped before it is replaced; a null value is stored as an empty text.
    WipeText(stored);
    stored = value ? value : "";
}

void TKzSession::Print(std::uint8_t kind, const std::string& text)
{
    // Without a print callback the message is dropped.
    if (FCtx.printmessage_callback)
        FCtx.printmessage_callback(text.c_str(), kind, &FCtx);
}

void TKzSession::Verbose(const std::string& text)
{
    // Verbose adds the line end itself; Checkpoint passes the text unchanged.
    if (FVerbose || (ProcessVerbosity & 1) != 0)
        Print(KZ_MSG_OUTPUT, text + "\r\n");
}

void TKzSession::Checkpoint(const std::string& text)
{
    if ((ProcessVerbosity & 2) != 0)
        Print(KZ_MSG_CHECKPOINT, text);
}

// The context gets pointers into the session's own strings, valid only until a string changes, so
// every change of FWorkDir, FHomeDir or FErrorMessage is followed by this call.
void TKzSession::PublishTexts()
{
    FCtx.pwd = FWorkDir.c_str();
    FCtx.homedir = FHomeDir.c_str();
    FCtx.fxp_error_message = FErrorMessage.c_str();
}

std::int32_t TKzSession::AnswerTimeout() const
{
    // A timeoutticks of 0 gives 60000 ms.
    return FCtx.timeoutticks > 0 ? FCtx.timeoutticks : DefaultTimeoutMs;
}

void TKzSession::Arm(std::int32_t milliseconds)
{
    if (FWatchdog)
        FWatchdog->Arm(milliseconds);
}

void TKzSession::Disarm()
{
    if (FWatchdog)
        FWatchdog->Disarm();
}

std::uint32_t TKzSession::BlockSize() const
{
    return static_cast<std::uint32_t>(std::clamp(FConfInts[ConfBlockSize], 1, MaxBlockSize));
}

std::size_t TKzSession::QueueDepth() const
{
    return static_cast<std::size_t>(std::clamp(FConfInts[ConfQueueDepth], 1, MaxQueueDepth));
}

// Sleeps at most the given time until the socket has data; poll's result is ignored because
// callers look again on their next round.
void TKzSession::WaitReadable(int milliseconds) const
{
    if (!FSsh)
        return;
    pollfd fd{ssh_get_fd(FSsh), POLLIN, 0};
    poll(&fd, 1, milliseconds);
}

// ---------------------------------------------------------------------------------------------

bool TKzSession::Connect(const std::string& host, const std::string& user, std::int32_t port,
                         const std::string& password)
{
    // A second Connect drops the connection already open.
    Close();
    // Only proxy type 0 is accepted; any other fails before anything is sent.
    if (FConfInts[ConfProxyType] != 0) {
        Print(KZ_MSG_ERROR,
              "Proxy type " + std::to_string(FConfInts[ConfProxyType]) + " is not supported\r\n");
        return false;
    }
    const std::int32_t connectTimeout =
        FCtx.connectiontimeoutticks > 0 ? FCtx.connectiontimeoutticks : DefaultTimeoutMs;
    Verbose("Connecting to " + host + " port " + std::to_string(port));
    FSsh = ssh_new();
    if (!FSsh) {
        Print(KZ_MSG_ERROR, "Out of memory\r\n");
        return false;
    }
    const unsigned int sshPort = static_cast<unsigned int>(port);
    // Rounds up to whole seconds, at least 1: 1500 ms gives 2 s, 60000 ms gives 60 s.
    const long timeoutSeconds = std::max(1, (connectTimeout + 999) / 1000);
    const int noDelay = FConfInts[ConfTcpNoDelay];
    bool processConfig = false; // the program's settings alone decide, not the user's ssh configuration
    ssh_options_set(FSsh, SSH_OPTIONS_PROCESS_CONFIG, &processConfig);
    ssh_options_set(FSsh, SSH_OPTIONS_HOST, host.c_str());
    ssh_options_set(FSsh, SSH_OPTIONS_PORT, &sshPort);
    ssh_options_set(FSsh, SSH_OPTIONS_USER, user.c_str());
    ssh_options_set(FSsh, SSH_OPTIONS_TIMEOUT, &timeoutSeconds);
    ssh_options_set(FSsh, SSH_OPTIONS_NODELAY, &noDelay);
    if (FConfInts[ConfCompression] != 0)
        ssh_options_set(FSsh, SSH_OPTIONS_COMPRESSION, "yes");
    if (!FConfStrs[ConfKnownHostsFile].empty())
        ssh_options_set(FSsh, SSH_OPTIONS_KNOWNHOSTS, FConfStrs[ConfKnownHostsFile].c_str());
    // Reset so the password given with this connection is tried once again.
    FPasswordUsed = false;

    // The SSH library times the connection and key exchange itself; from then on the watchdog watches.
    bool ok = false;
    if (ssh_connect(FSsh) != SSH_OK) {
        Print(KZ_MSG_ERROR, std::string("Unable to connect to ") + host + " port " + std::to_string(port) +
                                ": " + ssh_get_error(FSsh) + "\r\n");
    } else {
        // The watchdog needs the socket, so it is made only once the connection is up; it then
        // guards host key check and authentication.
        FWatchdog = std::make_unique<TWatchdog>(ssh_get_fd(FSsh));
        Arm(connectTimeout);
    }
    // Close at the start left FWatchdog empty, so an empty one here means ssh_connect failed.
    if (FWatchdog && VerifyHostKey(host, port) && Authenticate(host, user, password)) {
        // Re-armed so that starting SFTP gets the whole connection time-out again.
        Arm(connectTimeout);
        FSftp = sftp_new(FSsh);
        if (!FSftp || sftp_init(FSftp) != 0) {
            Print(KZ_MSG_ERROR, std::string("Unable to start the SFTP subsystem: ") +
                                    (TimedOut() ? "connection timed out" : ssh_get_error(FSsh)) + "\r\n");
            if (FSftp)
                sftp_free(FSftp);
            FSftp = nullptr;
        } else {
            // The server's answer for "." becomes both home and working folder; without one "/" is
            // used.
            char* home = sftp_canonicalize_path(FSftp, ".");
            FHomeDir = home ? home : "/";
            ssh_string_free_char(home);
            FWorkDir = FHomeDir;
            PublishTexts();
            Verbose("Remote working directory is " + FWorkDir);
            // A time-out that struck during these steps still fails the connection.
            ok = !TimedOut();
        }
    }
    // Disarmed on every path; on failure Close frees whatever was made.
    Disarm();
    if (!ok)
        Close();
    return ok;
}

void TKzSession::Close()
{
    // Transfers are dropped first because they refer to open files; files are closed before the
    // SFTP session is freed.
    FTransfers.clear();
    if (FSftp) {
        for (auto& file : FFiles)
            if (file->File)
                Guarded([&] { return sftp_close(file->File); });
        sftp_free(FSftp);
        FSftp = nullptr;
    }
    FFiles.clear();
    if (FSsh) {
        // A dead connection is not disconnected, which would write to a cut socket.
        if (!FDead)
            ssh_disconnect(FSsh);
        ssh_free(FSsh);
        FSsh = nullptr;
    }
    // The watchdog's destructor joins its thread; FDead is cleared so the next connection starts
    // alive.
    FWatchdog.reset();
    FDead = false;
}

bool TKzSession::RequireConnection()
{
    if (Connected())
        return true;
    Print(KZ_MSG_ERROR, "Not connected\r\n");
    return false;
}

bool TKzSession::VerifyHostKey(const std::string& host, std::int32_t port)
{
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(FSsh, &key) != SSH_OK) {
        Print(KZ_MSG_ERROR, "The server sent no host key\r\n");
        return false;
    }
    unsigned char* hash = nullptr;
    size_t hashLength = 0;
    std::string fingerprint;
    // The fingerprint text is the key type followed by its SHA-256 fingerprint; it stays empty if
    // no hash could be made.
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hashLength) == SSH_OK) {
        char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hashLength);
        fingerprint = std::string(ssh_key_type_to_char(ssh_key_type(key))) + " " + (text ? text : "");
        ssh_string_free_char(text);
        ssh_clean_pubkey_hash(&hash);
    }
    ssh_key_free(key);

    // SSH_KNOWN_HOSTS_ERROR and any unlisted answer leave KZ_HOSTKEY_ERROR.
    std::int32_t status = KZ_HOSTKEY_ERROR;
    switch (ssh_session_is_known_server(FSsh)) {
    case SSH_KNOWN_HOSTS_OK:
        status = KZ_HOSTKEY_KNOWN;
        break;
    case SSH_KNOWN_HOSTS_CHANGED:
        status = KZ_HOSTKEY_CHANGED;
        break;
    case SSH_KNOWN_HOSTS_OTHER:
        status = KZ_HOSTKEY_OTHER_TYPE;
        break;
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
        status = KZ_HOSTKEY_UNKNOWN;
        break;
    case SSH_KNOWN_HOSTS_ERROR:
        break;
    }
    bool store = false;
    bool accepted = false;
    // Without a callback the key is rejected; only the callback can set store.
    if (FCtx.verify_host_key_callback) {
        Disarm(); // the user's time to decide is not the server's
        accepted = FCtx.verify_host_key_callback(host.c_str(), port, 0, 0, fingerprint.c_str(), status,
                                                 &store, &FCtx);
        Arm(FCtx.connectiontimeoutticks > 0 ? FCtx.connectiontimeoutticks : DefaultTimeoutMs);
    }
    if (!accepted) {
        Print(KZ_MSG_ERROR, "Host key rejected: " + fingerprint + "\r\n");
        return false;
    }
    // A key that cannot be stored is still accepted; the failure is only reported.
    if (store && ssh_session_update_known_hosts(FSsh) != SSH_OK)
        Print(KZ_MSG_ERROR, std::string("Unable to store the host key: ") + ssh_get_error(FSsh) + "\r\n");
    return true;
}

// Gives false without a callback, on cancel or on a null answer; the answer is copied, so the
// callback's text is not kept.
bool TKzSession::AskPassword(const std::string& prompt, std::string& answer)
{
    if (!FCtx.getpassword_callback)
        return false;
    bool cancel = false;
    Disarm();
    const char* given = FCtx.getpassword_callback(prompt.c_str(), 0, &cancel, &FCtx);
    Arm(FCtx.connectiontimeoutticks > 0 ? FCtx.connectiontimeoutticks : DefaultTimeoutMs);
    if (cancel || !given)
        return false;
    answer = given;
    return true;
}

bool TKzSession::AskInput(std::string& answer)
{
    if (!FCtx.get_input_callback)
        return false;
    constexpr std::int32_t MaxLength = 1024;
    // The callback is told 1024 bytes of a 1025-byte buffer, and the last byte is forced to zero,
    // so the answer is terminated even if all 1024 are filled; the buffer is wiped afterwards.
    std::vector<char> buffer(MaxLength + 1, '\0');
    Disarm();
    const bool given = FCtx.get_input_callback(buffer.data(), MaxLength, &FCtx);
    Arm(FCtx.connectiontimeoutticks > 0 ? FCtx.connectiontimeoutticks : DefaultTimeoutMs);
    buffer[MaxLength] = '\0';
    if (given)
        answer = buffer.data();
    std::fill(buffer.begin(), buffer.end(), '\0');
    return given;
}

bool TKzSession::AuthenticateWithKey()
{
    const std::string& keyFile = FConfStrs[ConfKeyFile];
    TPassphraseQuery query{this, keyFile.c_str()};
    // Copies at most length - 1 bytes and terminates them: with length 5 the answer "secret"
    // becomes "secr".
    const auto askPassphrase = [](const char*, char* buffer, size_t length, int, int, void* data) -> int {
        auto& q = *static_cast<TPassphraseQuery*>(data);
        q.Asked = true;
        std::string answer;
        if (!q.Session->AskPassword(std::string("Passphrase for key \"") + q.File + "\": ", answer)) {
            q.Canceled = true;
            return -1;
        }
        const size_t n = std::min(answer.size(), length > 0 ? length - 1 : 0);
        std::memcpy(buffer, answer.data(), n);
        buffer[n] = '\0';
        WipeText(answer);
        return 0;
    };
    ssh_key key = nullptr;
    // Tries until the key loads, the user cancels, ten tries pass, or an import fails without
    // asking for a passphrase.
    for (int tries = 0; !key && tries < MaxPassphraseTries && !query.Canceled; ++tries) {
        query.Asked = false;
        if (ssh_pki_import_privkey_file(keyFile.c_str(), nullptr, askPassphrase, &query, &key) != SSH_OK) {
            key = nullptr;
            if (!query.Asked)
                break; // not a passphrase problem: asking again cannot help
            if (!query.Canceled)
                Print(KZ_MSG_ERROR, "Wrong passphrase\r\n");
        }
    }
    if (!key) {
        Print(KZ_MSG_ERROR, "Unable to use key file \"" + keyFile + "\"\r\n");
        return false;
    }
    // The key is freed whatever the server answers.
    const int rc = ssh_userauth_publickey(FSsh, nullptr, key);
    ssh_key_free(key);
    if (rc == SSH_AUTH_SUCCESS)
        return true;
    Print(KZ_MSG_ERROR, "Server refused our key\r\n");
    return false;
}

bool TKzSession::Authenticate(const std::string& host, const std::string& user, const std::string& password)
{
    // Some servers let a user in with no credentials at all.
    if (ssh_userauth_none(FSsh, nullptr) == SSH_AUTH_SUCCESS)
        return true;
    // The methods the server still offers after "none" was refused.
    const int methods = ssh_userauth_list(FSsh, nullptr);
    // The key file is used only when the server offers public keys and a file is set; if it fails,
    // password methods are still tried.
    if ((methods & SSH_AUTH_METHOD_PUBLICKEY) && !FConfStrs[ConfKeyFile].empty() && AuthenticateWithKey())
        return true;

    // The password given with the connection is tried once; every further answer is asked for. An empty
    // answer ends the tries: an empty password is never sent.
    const auto nextPassword = [&](const std::string& prompt, std::string& answer) {
        if (!FPasswordUsed && !password.empty()) {
            FPasswordUsed = true;
            answer = password;
            return true;
        }
        return AskPassword(prompt, answer) && !answer.empty();
    };
    // Password is preferred; keyboard-interactive is used only when password is not offered, never
    // both.
    if (methods & SSH_AUTH_METHOD_PASSWORD) {
        const std::string prompt = user + "@" + host + "'s password: ";
        // The answer is wiped after each round; denied or partial answers lead to the next try,
        // any other result ends the loop.
        for (std::string answer; nextPassword(prompt, answer); WipeText(answer)) {
            const int rc = ssh_userauth_password(FSsh, nullptr, answer.c_str());
            if (rc == SSH_AUTH_SUCCESS) {
                WipeText(answer);
                return true;
            }
            if (rc != SSH_AUTH_DENIED && rc != SSH_AUTH_PARTIAL)
                break;
            Print(KZ_MSG_ERROR, "Access denied\r\n");
        }
    } else if (methods & SSH_AUTH_METHOD_INTERACTIVE) {
        // Each round answers every prompt: visible prompts through AskInput, hidden ones through
        // nextPassword, so the given password fills the first hidden prompt. going turns false
        // when the user gives no answer, which ends both loops.
        for (bool going = true; going;) {
            int rc = ssh_userauth_kbdint(FSsh, nullptr, nullptr);
            while (rc == SSH_AUTH_INFO && going) {
                const int count = ssh_userauth_kbdint_getnprompts(FSsh);
                for (int i = 0; i < count && going; ++i) {
                    char echo = 0;
                    const char* prompt = ssh_userauth_kbdint_getprompt(FSsh, static_cast<unsigned>(i), &echo);
                    std::string answer;
                    going = echo ? AskInput(answer) : nextPassword(prompt ? prompt : "Password: ", answer);
                    if (going)
                        ssh_userauth_kbdint_setanswer(FSsh, static_cast<unsigned>(i), answer.c_str());
                    WipeText(answer);
                }
                if (going)
                    rc = ssh_userauth_kbdint(FSsh, nullptr, nullptr);
            }
            if (rc == SSH_AUTH_SUCCESS)
                return true;
            if (rc != SSH_AUTH_DENIED && rc != SSH_AUTH_PARTIAL)
                break;
            // No "Access denied" when the user broke off.
            if (going)
                Print(KZ_MSG_ERROR, "Access denied\r\n");
        }
    }
    Print(KZ_MSG_ERROR, TimedOut() ? "Connection timed out during authentication\r\n"
                                   : "Authentication failed for " + user + "\r\n");
    return false;
}

// ---------------------------------------------------------------------------------------------

std::string TKzSession::Resolve(const std::string& path) const
{
    // No folding of "." or "..": with FWorkDir "/home/u", "a/b" gives "/home/u/a/b"; with "/" it
    // gives "/a/b"; an empty path gives the working folder.
    if (path.empty())
        return FWorkDir;
    if (path[0] == '/')
        return path;
    if (FWorkDir.empty() || FWorkDir == "/")
        return "/" + path;
    return FWorkDir + "/" + path;
}

void TKzSession::SetWorkDir(const std::string& path)
{
    FWorkDir = path;
    PublishTexts();
}

void TKzSession::FailTimeout(const std::string& what)
{
    Print(KZ_MSG_ERROR,
          what + ": no answer from the server within " + std::to_string(AnswerTimeout()) + " ms\r\n");
    // Late answers would be taken for those of later requests: the connection is given up, and cut, so
    // that closing what is still open does not wait for the silent server once more.
    FDead = true;
    if (FSsh)
        shutdown(ssh_get_fd(FSsh), SHUT_RDWR);
}

// Checks in order: time-out, lost connection, SFTP status, and otherwise the SSH library's own
// error text. Only the status case stores an error type and message in the context.
void TKzSession::FailRequest(const std::string& what)
{
    if (TimedOut()) {
        FailTimeout(what);
        return;
    }
    if (AnswerLost()) {
        Print(KZ_MSG_ERROR,
              what + ": connection lost" + (FSsh ? std::string(": ") + ssh_get_error(FSsh) : "") + "\r\n");
        FDead = true;
        return;
    }
    const int code = FSftp ? sftp_get_error(FSftp) : SSH_FX_OK;
    if (code == SSH_FX_OK) {
        Print(KZ_MSG_ERROR, what + ": " + ssh_get_error(FSsh) + "\r\n");
        return;
    }
    FailStatus(what, code, StatusText(code));
}

void TKzSession::FailStatus(const std::string& what, int code, const std::string& text)
{
    FCtx.fxp_errtype = code;
    FErrorMessage = text;
    PublishTexts();
    Print(KZ_MSG_ERROR, what + ": " + text + "\r\n");
}

// The note joins the stored message only while the context holds an SFTP error type (0 or more);
// it is always printed.
void TKzSession::FailNote(const std::string& text)
{
    if (FCtx.fxp_errtype >= 0) {
        FErrorMessage += "\r\n" + text;
        PublishTexts();
    }
    Print(KZ_MSG_ERROR, text + "\r\n");
}

// Also true after a time-out or once the SFTP channel is closed.
bool TKzSession::AnswerLost() const
{
    return TimedOut() || !FSsh || !ssh_is_connected(FSsh) || (FSftp && ssh_channel_is_closed(FSftp->channel));
}

// ---------------------------------------------------------------------------------------------

TOpenFile* TKzSession::Open(const std::string& path, int accessType, std::uint32_t mode)
{
    // Files are held by unique_ptr, so the pointer returned stays valid while the list grows,
    // until CloseFile or Close.
    sftp_file file = Guarded([&] { return sftp_open(FSftp, path.c_str(), accessType, mode); });
    if (!file)
        return nullptr;
    FFiles.push_back(std::make_unique<TOpenFile>());
    FFiles.back()->File = file;
    return FFiles.back().get();
}

bool TKzSession::CloseFile(TOpenFile* file)
{
    // Transfers on this file are marked failed and removed before the file itself goes.
    for (auto& xfer : FTransfers)
        if (&xfer->File() == file)
            xfer->SetError();
    std::erase_if(FTransfers, [&](const auto& xfer) { return &xfer->File() == file; });
    const auto found =
        std::find_if(FFiles.begin(), FFiles.end(), [&](const auto& f) { return f.get() == file; });
    // An unknown pointer gives false; a known file leaves the list even when closing it fails.
    if (found == FFiles.end())
        return false;
    const int rc = FSftp ? Guarded([&] { return sftp_close(file->File); }) : SSH_ERROR;
    FFiles.erase(found);
    return rc == SSH_NO_ERROR;
}

// Lets callers check a handle before using it as a TOpenFile.
bool TKzSession::OwnsFile(const void* file) const
{
    return std::any_of(FFiles.begin(), FFiles.end(), [&](const auto& f) { return f.get() == file; });
}

bool TKzSession::OwnsTransfer(const void* xfer) const
{
    return std::any_of(FTransfers.begin(), FTransfers.end(), [&](const auto& x) { return x.get() == xfer; });
}

TTransfer* TKzSession::StartTransfer(TOpenFile& file, std::uint64_t offset, bool download)
{
    // Owned by the session; EndTransfer, CloseFile and Close destroy it.
    FTransfers.push_back(std::make_unique<TTransfer>(*this, file, offset, download));
    return FTransfers.back().get();
}

void TKzSession::EndTransfer(TTransfer* xfer)
{
    std::erase_if(FTransfers, [&](const auto& x) { return x.get() == xfer; });
}

// ---------------------------------------------------------------------------------------------

TTransfer::TTransfer(TKzSession& session, TOpenFile& file, std::uint64_t offset, bool download)
    : FSession(session), FFile(file), FDownload(download), FNextOffset(offset), FHandedOffset(offset)
{
    // Downloads read without blocking, so a not yet arrived answer gives SSH_AGAIN instead of a
    // wait.
    if (download)
        sftp_file_set_nonblocking(file.File);
}

bool TTransfer::Request(std::uint64_t offset, std::uint32_t length)
{
    // The read request is made at the file's current position, hence the seek first; a negative id
    // means the request could not be sent.
    sftp_seek64(FFile.File, offset);
    const int id = FSession.Guarded([&] { return sftp_async_read_begin(FFile.File, length); });
    if (id < 0) {
        FError = true;
        FSession.FailRequest("read");
        return false;
    }
    FQueue.push_back(TRequest{static_cast<std::uint32_t>(id), offset, length});
    return true;
}

bool TTransfer::AnswerQueued(std::uint32_t id) const
{
    // Walks the SSH library's list of answers already received but not yet taken, looking for this
    // id.
    for (sftp_request_queue at = FSession.Sftp()->queue; at; at = at->next)
        if (at->message && at->message->id == id)
            return true;
    return false;
}

bool TTransfer::Issue()
{
    if (!FSession.Connected())
        FError = true;
    // Keeps at most QueueDepth reads outstanding, each BlockSize long: from offset 0 with 32768
    // and 16, requests go out at 0, 32768, up to 491520. Nothing more is asked for once an end of
    // file came back; uploads ask for nothing.
    while (FDownload && !FEofAnswered && !FEof && !FError && FQueue.size() < FSession.QueueDepth()) {
        if (!Request(FNextOffset, FSession.BlockSize()))
            return false;
        FNextOffset += FSession.BlockSize();
    }
    return !FError;
}

int TTransfer::ReadAnswer(TRequest& request, bool mayBlock)
{
    // The block is freed unless an answer with data takes it; TakeNext then hands it to the
    // caller, who owns it.
    void* block = std::malloc(request.Length);
    if (!block)
        return SSH_ERROR;
    TBlock data(block, std::free);
    // The SSH library marks the whole file at its end once one answer says so, and then answers every
    // later read from that mark: each request here gets its own answer.
    FFile.File->eof = 0;
    // Blocks only for this read and goes back to non-blocking after it.
    if (mayBlock)
        sftp_file_set_blocking(FFile.File);
    const int got =
        FSession.Guarded([&] { return sftp_async_read(FFile.File, data.get(), request.Length, request.Id); });
    if (mayBlock)
        sftp_file_set_nonblocking(FFile.File);
    if (got >= 0) {
        request.Answered = true;
        // An answer of 0 bytes marks the end of the file.
        request.Eof = got == 0;
        request.Got = static_cast<std::uint32_t>(got);
        if (got > 0)
            request.Data = std::move(data);
    }
    return got;
}

bool TTransfer::TakeNext(void*& buffer, std::int32_t& length)
{
    // Only the answered request at the offset handed out next is given, so data leaves in file
    // order: after a short answer of 20000 bytes at 0, the block at 32768 waits until the
    // re-request at 20000 is answered.
    const auto next = std::find_if(FQueue.begin(), FQueue.end(), [&](const TRequest& r) {
        return r.Answered && r.Offset == FHandedOffset;
    });
    if (next == FQueue.end())
        return false;
    // An end-of-file answer counts only at its turn in file order; earlier blocks are handed out
    // first.
    if (next->Eof) {
        FEof = true;
        FQueue.erase(next);
        return false;
    }
    buffer = next->Data.release();
    length = static_cast<std::int32_t>(next->Got);
    FHandedOffset += next->Got;
    FQueue.erase(next);
    return true;
}

bool TTransfer::Receive(void*& buffer, std::int32_t& length, bool wait)
{
    // Without wait, at most one 50 ms wait is made before giving up with nothing.
    constexpr int SliceMs = 50;
    buffer = nullptr;
    length = 0;
    bool waited = false;
    while (!FError && !FEof && FSession.Connected()) {
        if (TakeNext(buffer, length))
            return true;
        if (FEof)
            break;
        // Answers are read in the order the requests went out, which is the order the server answers in;
        // blocks that come before their turn are kept here.
        const auto oldest =
            std::find_if(FQueue.begin(), FQueue.end(), [](const TRequest& r) { return !r.Answered; });
        // Nothing handed and nothing outstanding: the caller must Issue more requests.
        if (oldest == FQueue.end())
            return false;
        // An answer that arrived while another was read waits in the SSH library's queue, where a
        // non-blocking read does not look; a blocking one reads the wire first, so only while more answers
        // are still to come.
        const bool later =
            std::any_of(oldest + 1, FQueue.end(), [](const TRequest& r) { return !r.Answered; });
        // Blocks only if the answer is already queued and later answers are still to come.
        const int got = ReadAnswer(*oldest, AnswerQueued(oldest->Id) && later);
        if (got > 0) {
            FSilentSince = 0;
            // A short answer is data: the rest of its block is asked for, and the blocks after it wait.
            if (oldest->Got < oldest->Length &&
                !Request(oldest->Offset + oldest->Got, oldest->Length - oldest->Got))
                return false;
            continue;
        }
        if (got == 0) {
            FSilentSince = 0;
            // No more requests are issued; the end of file is handed out when its turn comes.
            FEofAnswered = true;
            continue;
        }
        // Any negative result but SSH_AGAIN fails the transfer.
        if (got != SSH_AGAIN) {
            FError = true;
            FSession.FailRequest("read");
            return false;
        }
        const std::uint64_t now = Ticks();
        // Any answer resets the silence clock; with the default, 60000 ms without one fail the
        // read.
        if (FSilentSince == 0)
            FSilentSince = now;
        if (FSession.TimedOut() ||
            now - FSilentSince >= static_cast<std::uint64_t>(FSession.AnswerTimeout())) {
            FError = true;
            FSession.FailTimeout("read");
            return false;
        }
        if (!wait && waited)
            return false;
        FSession.WaitReadable(SliceMs);
        waited = true;
    }
    if (!FSession.Connected())
        FError = true;
    return false;
}

bool TTransfer::Write(const void* buffer, std::int32_t length, std::uint64_t offset)
{
    // Uploads are written at once at the given offset, and anything but the full length counts as
    // failure.
    if (FError || !FSession.Connected() || length < 0)
        return false;
    sftp_seek64(FFile.File, offset);
    const ssize_t written =
        FSession.Guarded([&] { return sftp_write(FFile.File, buffer, static_cast<size_t>(length)); });
    if (written != length) {
        FError = true;
        FSession.FailRequest("write");
        return false;
    }
    return true;
}

// An upload is never pending; a download is done once its end of file was handed out or it failed.
bool TTransfer::Done() const
{
    return FError || !FDownload || FEof;
}

bool TTransfer::Succeeded() const
{
    return !FError && (!FDownload || FEof);
}

// Takes, without blocking, answers to outstanding requests that are already there, stopping at the
// first not yet ready or once the channel has nothing waiting.
void TTransfer::Drain()
{
    if (!FSession.Connected())
        return;
    for (TRequest& request : FQueue) {
        if (request.Answered)
            continue;
        if (ssh_channel_poll(FSession.Sftp()->channel, 0) <= 0 || ReadAnswer(request, false) == SSH_AGAIN)
            return;
    }
}

} // namespace kz
