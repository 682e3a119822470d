#pragma once

#include "tests/support/devicesim/TTempFolder.h"

#include <cstdint>
#include <string>
#include <sys/types.h>

// A real OpenSSH server on 127.0.0.1, started for a measurement beside the test device: its own host
// key, a key login for the user running the benchmark, and that user's login shell. Needs Debian's
// openssh-server (sshd is never started as a service here); Unavailable() says why it did not start.
class TOpenSshServer
{
public:
    TOpenSshServer();
    ~TOpenSshServer();
    TOpenSshServer(const TOpenSshServer&) = delete;
    TOpenSshServer& operator=(const TOpenSshServer&) = delete;

    // Empty when the server runs.
    const std::string& Unavailable() const { return FUnavailable; }
    std::uint16_t Port() const { return FPort; }
    const std::string& User() const { return FUser; }
    std::string KeyFile() const;

private:
    void Start();

    TTempFolder FFolder{"bench-sshd"};
    std::string FUnavailable;
    std::string FUser;
    std::uint16_t FPort = 0;
    pid_t FPid = -1;
};
