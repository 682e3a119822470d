#include "benchmarks/OpenSshServer.h"

#include <libssh/libssh.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* Sshd = "/usr/sbin/sshd";

// A port nobody listens on now; sshd takes it a moment later.
std::uint16_t FreeLoopbackPort()
{
    // Binding with port 0, left by the zero-initialised address, makes the kernel pick a free
    // port, and getsockname reads it back; any failed step leaves 0.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    // Closing the socket frees the port again so sshd can bind it.
    if (fd >= 0)
        close(fd);
    return port;
}

// True once a TCP connect to the loopback port succeeds, which Start uses as the sign that sshd
// listens.
bool Accepts(std::uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        close(fd);
    return connected;
}

// Writes a new ed25519 key pair: the private key to the file, the public key's line to publicLine.
bool MakeKey(const std::string& file, std::string* publicLine)
{
    ssh_key key = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK)
        return false;
    // sshd ignores a private key that others may read.
    bool made = ssh_pki_export_privkey_file(key, nullptr, nullptr, nullptr, file.c_str()) == SSH_OK &&
                chmod(file.c_str(), 0600) == 0;
    // Only the user key asks for its public line; the host key passes null and skips this.
    if (made && publicLine) {
        char* base64 = nullptr;
        made = ssh_pki_export_pubkey_base64(key, &base64) == SSH_OK;
        if (made)
            *publicLine = std::string("ssh-ed25519 ") + base64 + '\n';
        ssh_string_free_char(base64);
    }
    ssh_key_free(key);
    return made;
}

} // namespace

TOpenSshServer::TOpenSshServer()
{
    // If no passwd entry is found, FUser stays empty and Start fails with "cannot make the keys".
    if (const passwd* user = getpwuid(getuid()))
        FUser = user->pw_name;
    Start();
}

TOpenSshServer::~TOpenSshServer()
{
    // FPid is -1 when Start failed or already reaped the child, so there is nothing to stop.
    if (FPid <= 0)
        return;
    kill(FPid, SIGTERM);
    int status = 0;
    // Waiting reaps the child so it does not linger as a zombie.
    waitpid(FPid, &status, 0);
}

std::string TOpenSshServer::KeyFile() const
{
    return (FFolder.Path() / "user_ed25519").string();
}

void TOpenSshServer::Start()
{
    if (access(Sshd, X_OK) != 0) {
        FUnavailable = std::string(Sshd) + " is not installed (Debian package openssh-server)";
        return;
    }
    // sshd insists on its privilege separation folder, which only its service would make.
    if (mkdir("/run/sshd", 0755) != 0 && errno != EEXIST) {
        FUnavailable = "cannot make /run/sshd";
        return;
    }
    const std::string folder = FFolder.Path().string();
    std::string authorized;
    // An empty user name is treated like a failed key, since the client later logs in under that
    // name.
    if (FUser.empty() || !MakeKey(folder + "/host_ed25519", nullptr) || !MakeKey(KeyFile(), &authorized)) {
        FUnavailable = "cannot make the keys";
        return;
    }
    // The temporary stream closes at the end of the statement, so the file is complete before sshd
    // reads it.
    std::ofstream(folder + "/authorized_keys") << authorized;
    FPort = FreeLoopbackPort();
    // StrictModes no keeps sshd from rejecting the temporary folder's permissions, and only key
    // login is left enabled.
    std::ofstream(folder + "/sshd_config") << "ListenAddress 127.0.0.1\n"
                                           << "Port " << FPort << '\n'
                                           << "HostKey " << folder << "/host_ed25519\n"
                                           << "AuthorizedKeysFile " << folder << "/authorized_keys\n"
                                           << "PidFile none\nStrictModes no\nUsePAM no\n"
                                           << "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                                           << "PrintMotd no\nPrintLastLog no\n";

    const std::string config = folder + "/sshd_config";
    const std::string log = folder + "/sshd.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 2 of the child goes to the log, and -e makes sshd log to stderr, so its messages
    // land in sshd.log.
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = Sshd;
    std::string foreground = "-D";
    std::string toLog = "-e";
    std::string file = "-f";
    std::string configFile = config;
    // posix_spawn takes non-const char pointers, hence the writable local strings.
    char* argv[] = {program.data(), foreground.data(), toLog.data(), file.data(), configFile.data(), nullptr};
    const int spawned = posix_spawn(&FPid, Sshd, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        FPid = -1;
        FUnavailable = "cannot start sshd";
        return;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!Accepts(FPort)) {
        int status = 0;
        // Gives up when sshd has already exited or 5 seconds have passed; at 20 ms per poll that
        // is about 250 tries.
        if (waitpid(FPid, &status, WNOHANG) == FPid || std::chrono::steady_clock::now() > end) {
            std::ostringstream reason;
            reason << "sshd did not start: " << std::ifstream(log).rdbuf();
            FUnavailable = reason.str();
            // A WNOHANG result of 0 means sshd still runs, so it is stopped and reaped before
            // giving up.
            if (waitpid(FPid, &status, WNOHANG) == 0) {
                kill(FPid, SIGTERM);
                waitpid(FPid, &status, 0);
            }
            // Reset so the destructor does not signal a process that is already gone.
            FPid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
