#pragma once

#include "tests/support/devicesim/TDeviceProfile.h"
#include "tests/support/devicesim/TDeviceScript.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TDeviceRoot;

// One keyboard-interactive prompt. The login succeeds when the client answers every prompt and each
// answer equals Expected; a prompt without Expected takes any answer.
struct TLoginPrompt
{
    std::string Text;
    bool Echo = false;
    std::optional<std::string> Expected;
};

struct TTestDeviceOptions
{
    std::string User = "admin";
    std::string Password = "Secret-pw1";
    bool AllowPassword = true;
    bool AllowKeyboardInteractive = true;
    // Empty: one prompt "Password: " that expects Password.
    std::vector<TLoginPrompt> KeyboardPrompts;
    // Every keyboard-interactive answer is met with the prompts once more (up to a hundred rounds),
    // as by a device that never ends the login; each round is recorded as a refused attempt.
    bool KeyboardAsksAgain = false;
    // A real shell in a root made from this profile (needs root on the host).
    std::optional<TDeviceProfile> Profile;
    // What happens after login; empty with a profile: the profile's greeting, then the shell.
    TDeviceScript Script;
    // Serves the "sftp" subsystem with OpenSSH's sftp-server started in this folder (on the host, no
    // chroot: absolute paths are the host's).
    std::optional<std::filesystem::path> SftpFolder;
    // False: the sftp server's greeting names no protocol extensions, as an older or another server's.
    bool SftpExtensions = true;
    // Public key files whose keys log in (publickey authentication is offered only with some).
    std::vector<std::filesystem::path> AuthorizedKeys;
};

// What the device saw of one login attempt.
struct TLoginAttempt
{
    std::string Method; // "password", "keyboard-interactive" or "publickey"
    std::string User;
    std::vector<std::string> Answers; // the password, or the keyboard-interactive answers
    bool Accepted = false;
};

// A simulated device: an SSH server on 127.0.0.1 on a free port (libssh's server API) that serves a
// real busybox shell chrooted into a device root, a script, or a script that ends in the real shell.
// The server runs on its own threads from construction on; the destructor ends every session, kills
// every process the device started and removes its root, so nothing outlives the object.
// A device with a profile needs root: tests check RealShellUnavailableReason() (TDeviceRoot.h) and
// skip with it; constructing one anyway throws std::runtime_error with that reason.
class TTestDevice
{
public:
    explicit TTestDevice(TTestDeviceOptions options);
    explicit TTestDevice(TDeviceProfile profile); // real shell, default login
    explicit TTestDevice(TDeviceScript script);   // scripted, default login
    ~TTestDevice();
    TTestDevice(const TTestDevice&) = delete;
    TTestDevice& operator=(const TTestDevice&) = delete;

    std::uint16_t Port() const;
    const std::string& User() const;
    const std::string& Password() const;

    // The device root on the host (real-shell devices only), and the host path of a device path:
    // tests arrange and inspect the device's files through these.
    std::filesystem::path RootPath() const;
    std::filesystem::path HostPath(const std::string& devicePath) const;

    std::vector<TLoginAttempt> LoginAttempts() const;
    // Every byte the clients sent into shell channels, in order.
    std::string Received() const;
    // Sessions that reached the shell or the script.
    int SessionCount() const;

    // Ends every session now (as a device that reboots); the server keeps accepting.
    void DropAllSessions();

    // The sftp server's answers stop once this many more bytes have gone out (0: at once; the answer under
    // way is finished) and are held back until ResumeSftp: a server that has stopped answering while the
    // connection stays up.
    void StallSftpAfter(std::size_t bytes);
    void ResumeSftp();

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};
