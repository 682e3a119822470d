/*
 * Wraps one libssh session and at most one shell channel, driven by blocking calls in the order
 * Connect, a login, OpenShell, then Write and the Read methods. Everything read is appended to
 * FOutput, which only ClearOutput and Run empty. ReadUntil therefore also finds text that arrived
 * during earlier calls.
 */
#include "tests/support/devicesim/TSshTestClient.h"

#include <libssh/libssh.h>

#include <chrono>

namespace {
using TClock = std::chrono::steady_clock;
}

struct TSshTestClient::TImpl
{
    ssh_session Session = ssh_new();
    ssh_channel Channel = nullptr;

    // The channel is closed and freed before the session it belongs to is disconnected and freed.
    ~TImpl()
    {
        if (Channel) {
            ssh_channel_close(Channel);
            ssh_channel_free(Channel);
        }
        if (ssh_is_connected(Session))
            ssh_disconnect(Session);
        ssh_free(Session);
    }
};

TSshTestClient::TSshTestClient() : FImpl(std::make_unique<TImpl>()) {}
TSshTestClient::~TSshTestClient() = default;

bool TSshTestClient::Connect(std::uint16_t port, const std::string& user)
{
    const unsigned int portNumber = port;
    const int noDelay = 1;
    // SSH_OPTIONS_TIMEOUT is given in seconds and bounds libssh's blocking operations.
    const long timeoutSeconds = 20;
    ssh_options_set(FImpl->Session, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(FImpl->Session, SSH_OPTIONS_PORT, &portNumber);
    ssh_options_set(FImpl->Session, SSH_OPTIONS_USER, user.c_str());
    ssh_options_set(FImpl->Session, SSH_OPTIONS_NODELAY, &noDelay);
    ssh_options_set(FImpl->Session, SSH_OPTIONS_TIMEOUT, &timeoutSeconds);
    // The test device's host key is new every run; there is nothing to check it against.
    const int noConfig = 0;
    // Turning off config processing keeps the user's own SSH config files from changing how the
    // test connects.
    ssh_options_set(FImpl->Session, SSH_OPTIONS_PROCESS_CONFIG, &noConfig);
    return ssh_connect(FImpl->Session) == SSH_OK;
}

bool TSshTestClient::LoginWithPassword(const std::string& password)
{
    return ssh_userauth_password(FImpl->Session, nullptr, password.c_str()) == SSH_AUTH_SUCCESS;
}

bool TSshTestClient::LoginWithKey(const std::string& privateKeyFile)
{
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_file(privateKeyFile.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK)
        return false;
    const bool accepted = ssh_userauth_publickey(FImpl->Session, nullptr, key) == SSH_AUTH_SUCCESS;
    ssh_key_free(key);
    return accepted;
}

bool TSshTestClient::LoginKeyboardInteractive(const TAnswerPrompts& answer)
{
    int result = ssh_userauth_kbdint(FImpl->Session, nullptr, nullptr);
    // Each round of prompts is answered by position, and prompts beyond the returned answers get
    // no answer set. The loop ends on success, denial or error.
    while (result == SSH_AUTH_INFO) {
        const int count = ssh_userauth_kbdint_getnprompts(FImpl->Session);
        std::vector<std::string> prompts;
        for (int i = 0; i < count; ++i) {
            char echo = 0;
            const char* prompt =
                ssh_userauth_kbdint_getprompt(FImpl->Session, static_cast<unsigned>(i), &echo);
            prompts.emplace_back(prompt ? prompt : "");
        }
        const std::vector<std::string> answers = answer(prompts);
        for (std::size_t i = 0; i < answers.size(); ++i)
            ssh_userauth_kbdint_setanswer(FImpl->Session, static_cast<unsigned>(i), answers[i].c_str());
        result = ssh_userauth_kbdint(FImpl->Session, nullptr, nullptr);
    }
    return result == SSH_AUTH_SUCCESS;
}

bool TSshTestClient::OpenShell()
{
    FImpl->Channel = ssh_channel_new(FImpl->Session);
    // An 80 by 24 "xterm" terminal is requested before the shell, so the shell runs with a
    // terminal on the remote side.
    return FImpl->Channel && ssh_channel_open_session(FImpl->Channel) == SSH_OK &&
           ssh_channel_request_pty_size(FImpl->Channel, "xterm", 80, 24) == SSH_OK &&
           ssh_channel_request_shell(FImpl->Channel) == SSH_OK;
}

bool TSshTestClient::OpenShell(std::uint16_t port, const std::string& user, const std::string& password)
{
    return Connect(port, user) && LoginWithPassword(password) && OpenShell();
}

bool TSshTestClient::Write(const std::string& text)
{
    // True only when the whole text went out in one call.
    return FImpl->Channel &&
           ssh_channel_write(FImpl->Channel, text.data(), static_cast<uint32_t>(text.size())) ==
               static_cast<int>(text.size());
}

bool TSshTestClient::ChangeTerminalSize(int columns, int rows)
{
    return FImpl->Channel && ssh_channel_change_pty_size(FImpl->Channel, columns, rows) == SSH_OK;
}

bool TSshTestClient::ReadUntil(const std::string& text, int timeoutMs)
{
    const auto end = TClock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    while (FOutput.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - TClock::now()).count();
        if (left <= 0 || !ChannelOpen())
            return false;
        // Reads in slices of at most 100 ms so the deadline and the channel state are checked in
        // between; a result of 0 means nothing arrived in that slice.
        const int count = ssh_channel_read_timeout(FImpl->Channel, buffer, sizeof buffer, 0,
                                                   static_cast<int>(std::min<long long>(left, 100)));
        if (count > 0)
            FOutput.append(buffer, static_cast<std::size_t>(count));
        else if (count < 0)
            return false;
    }
    return true;
}

void TSshTestClient::ReadFor(int ms)
{
    // The pattern starts with a NUL byte, which terminal output is not expected to contain, so
    // this reads for the whole time unless the channel ends first.
    ReadUntil(std::string(1, '\0') + "never", ms);
}

std::string TSshTestClient::Run(const std::string& command, int timeoutMs)
{
    // The shell prints the markers; the echo of the command line shows them quoted (and may wrap
    // over several terminal lines), so only the printed ones match.
    static const std::string begin = "__begin__\r\n";
    static const std::string end = "__done__\r\n";
    ClearOutput();
    Write("echo __be''gin__; " + command + "; echo __do''ne__\n");
    // The result of ReadUntil is not checked; the marker search below decides what is returned.
    ReadUntil(end, timeoutMs);
    const std::size_t from = FOutput.find(begin);
    const std::size_t to = FOutput.rfind(end);
    if (from == std::string::npos || to == std::string::npos || to < from)
        return FOutput;
    // For output "...\r\n__begin__\r\nfile\r\n__done__\r\n" this returns "file\r\n".
    return FOutput.substr(from + begin.size(), to - from - begin.size());
}

bool TSshTestClient::ChannelOpen() const
{
    // Also false once the server has sent end of file, so reads stop after the shell ends even
    // while the channel is still open.
    return FImpl->Channel && ssh_channel_is_open(FImpl->Channel) && !ssh_channel_is_eof(FImpl->Channel);
}

std::string TSshTestClient::Error() const
{
    // Returns libssh's last error message for this session.
    return ssh_get_error(FImpl->Session);
}
