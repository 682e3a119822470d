#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A small blocking libssh client for tests of the test device itself, and for tests that arrange a
// device's state through its shell: connect, log in, open a shell with a terminal, write, read until.
class TSshTestClient
{
public:
    using TAnswerPrompts = std::function<std::vector<std::string>(const std::vector<std::string>& prompts)>;

    TSshTestClient();
    ~TSshTestClient();
    TSshTestClient(const TSshTestClient&) = delete;
    TSshTestClient& operator=(const TSshTestClient&) = delete;

    bool Connect(std::uint16_t port, const std::string& user);
    bool LoginWithPassword(const std::string& password);
    // A private key file in OpenSSH's format, without a passphrase.
    bool LoginWithKey(const std::string& privateKeyFile);
    // Answers every round of prompts with what the function gives.
    bool LoginKeyboardInteractive(const TAnswerPrompts& answer);
    bool OpenShell();
    // Connect, password login and shell in one.
    bool OpenShell(std::uint16_t port, const std::string& user, const std::string& password);

    bool Write(const std::string& text);
    bool ChangeTerminalSize(int columns, int rows);
    // Reads until Output() contains the text (true), the time is up or the channel ends (false).
    bool ReadUntil(const std::string& text, int timeoutMs = 10000);
    // Reads whatever arrives within the time.
    void ReadFor(int ms);
    // Sends the command between two markers that the shell prints and returns the output between
    // them (everything read, when they do not come in time). The command may not end in "&".
    std::string Run(const std::string& command, int timeoutMs = 20000);

    const std::string& Output() const { return FOutput; }
    void ClearOutput() { FOutput.clear(); }
    bool ChannelOpen() const;
    std::string Error() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
    std::string FOutput;
};
