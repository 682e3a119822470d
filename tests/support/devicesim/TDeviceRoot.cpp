#include "tests/support/devicesim/TDeviceRoot.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* BusyboxPath = "/bin/busybox";

// Applets of the host's busybox that stand for tools a device answers in its own way (package
// managers, user switching, the system's name): a profile that has them brings its own script.
const std::set<std::string> ToolsLeftToProfiles = {"dpkg",  "dpkg-deb", "rpm",    "rpm2cpio", "su",
                                                   "uname", "login",    "passwd", "sulogin"};

// Every process of the device runs as the host's root; id answers for the user the shell stands
// for ($USER: the login user, or root after su and under sudo), as the device's passwd says.
const char* const IdTool = R"sh(user=${USER:-root}
entry=$(grep "^$user:" /etc/passwd)
uid=$(echo "$entry" | cut -d: -f3)
gid=$(echo "$entry" | cut -d: -f4)
case "$1" in
  -u) echo "$uid" ;;
  -g) echo "$gid" ;;
  -un) echo "$user" ;;
  *) echo "uid=$uid($user) gid=$gid($user) groups=$gid($user)" ;;
esac
)sh";

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// "bin/ls", "usr/bin/wget", ... as busybox itself lists them; read once per process.
const std::vector<std::string>& BusyboxApplets()
{
    static std::vector<std::string> applets;
    static std::once_flag once;
    std::call_once(once, [] {
        FILE* pipe = popen("/bin/busybox --list-full", "r");
        if (!pipe)
            return;
        std::array<char, 512> line{};
        while (fgets(line.data(), static_cast<int>(line.size()), pipe)) {
            std::string applet(line.data());
            while (!applet.empty() && (applet.back() == '\n' || applet.back() == '\r'))
                applet.pop_back();
            if (!applet.empty())
                applets.push_back(applet);
        }
        pclose(pipe);
    });
    return applets;
}

void WriteFile(const fs::path& path, const std::string& content, mode_t mode)
{
    fs::create_directories(path.parent_path());
    fs::remove(path);
    std::ofstream out(path, std::ios::binary);
    out << content;
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
    chmod(path.c_str(), mode);
}

void MakeNode(const fs::path& path, unsigned major, unsigned minor)
{
    if (mknod(path.c_str(), S_IFCHR | 0666, makedev(major, minor)) != 0)
        throw std::runtime_error("cannot make device node " + path.string());
    chmod(path.c_str(), 0666);
}

// The effective capability set of this process, as /proc shows it.
std::uint64_t EffectiveCapabilities()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("CapEff:", 0) == 0)
            return std::stoull(line.substr(7), nullptr, 16);
    return 0;
}

} // namespace

std::string RealShellUnavailableReason()
{
    constexpr int capSysChroot = 18;
    constexpr int capMknod = 27;
    if (geteuid() != 0)
        return "the simulated device's shell needs root (chroot and device nodes)";
    const std::uint64_t capabilities = EffectiveCapabilities();
    if (!(capabilities & (1ULL << capSysChroot)) || !(capabilities & (1ULL << capMknod)))
        return "the simulated device's shell needs the capabilities to chroot and to make device nodes";
    if (access(BusyboxPath, X_OK) != 0)
        return "the simulated device needs /bin/busybox (package busybox-static)";
    return {};
}

TDeviceRoot::TDeviceRoot(const TDeviceProfile& profile, const std::string& user, const std::string& password)
    : FProfile(profile), FHome(user == "root" ? "/root" : "/home/" + user), FFolder("devicesim-root")
{
    if (const std::string reason = RealShellUnavailableReason(); !reason.empty())
        throw std::runtime_error(reason);

    if (!FProfile.Files.count("/usr/bin/id"))
        FProfile.Script("/usr/bin/id", IdTool);
    const auto fill = [&](const std::string& text) {
        return Replaced(Replaced(Replaced(text, "@USER@", user), "@HOME@", FHome), "@HOSTNAME@",
                        FProfile.HostName);
    };

    for (const char* folder : {"bin", "sbin", "usr/bin", "usr/sbin", "usr/local/bin", "usr/local/sbin", "etc",
                               "dev", "var/run", "var/tmp", "root"})
        fs::create_directories(HostPath(std::string("/") + folder));
    fs::create_directories(HostPath(FHome));
    fs::create_directories(HostPath("/tmp"));
    chmod(HostPath("/tmp").c_str(), 01777);
    chmod(Path().c_str(), 0755);

    fs::copy_file(BusyboxPath, HostPath(BusyboxPath));
    for (const std::string& applet : BusyboxApplets()) {
        const std::string name = fs::path(applet).filename().string();
        const std::string devicePath = "/" + applet;
        if (name == "busybox" || ToolsLeftToProfiles.count(name) || FProfile.MissingTools.count(name) ||
            FProfile.Files.count(devicePath))
            continue;
        std::error_code ignored;
        fs::create_symlink(BusyboxPath, HostPath(devicePath), ignored);
    }

    MakeNode(HostPath("/dev/null"), 1, 3);
    MakeNode(HostPath("/dev/zero"), 1, 5);
    MakeNode(HostPath("/dev/random"), 1, 8);
    MakeNode(HostPath("/dev/urandom"), 1, 9);
    MakeNode(HostPath("/dev/tty"), 5, 0);

    WriteFile(
        HostPath("/etc/passwd"),
        "root:x:0:0:root:/root:/bin/sh\n" +
            (user == "root" ? std::string() : user + ":x:1000:1000:" + user + ":" + FHome + ":/bin/sh\n"),
        0644);
    WriteFile(HostPath("/etc/group"), "root:x:0:\n" + (user == "root" ? std::string() : user + ":x:1000:\n"),
              0644);
    WriteFile(HostPath("/etc/hostname"), FProfile.HostName + "\n", 0644);
    WriteFile(HostPath(TDeviceProfile::PasswordFile), password, 0600);

    // busybox sh runs its own applets in preference to files on PATH, and starts the ones that need a
    // process of their own through /proc/self/exe. Shell functions come before applets, so every tool
    // that the profile replaces or lacks becomes a function; interactive shells read them through ENV
    // and profile scripts source them.
    std::string notFound = FProfile.CommandNotFound;
    const std::size_t nameAt = notFound.find("%s");
    if (nameAt != std::string::npos)
        notFound.replace(nameAt, 2, "$1");
    std::string tools = "command_not_found_handle() { echo \"" + notFound + "\" >&2; return 127; }\n";
    // A tool the device lacks may arrive later (a package manager installs it): look for it when
    // it is called.
    tools += "device_tool() {\n"
             "  n=$1; shift\n"
             "  for d in /usr/local/sbin /usr/local/bin /usr/sbin /usr/bin /sbin /bin; do\n"
             "    if [ -f \"$d/$n\" ] && [ ! -L \"$d/$n\" ] && [ -x \"$d/$n\" ]; then \"$d/$n\" \"$@\"; "
             "return; fi\n"
             "  done\n"
             "  command_not_found_handle \"$n\"\n"
             "}\n";
    std::set<std::string> shadowed;
    for (const std::string& applet : BusyboxApplets()) {
        const std::string name = fs::path(applet).filename().string();
        if (!shadowed.insert(name).second)
            continue;
        std::string replacement;
        for (const char* folder :
             {"/usr/local/sbin/", "/usr/local/bin/", "/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
            if (const auto file = FProfile.Files.find(folder + name);
                replacement.empty() && file != FProfile.Files.end() && (file->second.Mode & 0111))
                replacement = folder + name;
        if (replacement.empty() && (ToolsLeftToProfiles.count(name) || FProfile.MissingTools.count(name)))
            replacement = "device_tool " + name;
        if (replacement.empty())
            continue;
        // A name such as dpkg-deb cannot name a function; an alias serves interactive shells.
        if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") ==
            std::string::npos)
            tools += name + "() { " + replacement + " \"$@\"; }\n";
        else
            tools += "alias " + name + "='" + replacement + "'\n";
    }
    tools += std::string("case $- in *i*) . ") + TDeviceProfile::ShellInitFile + " ;; esac\n";
    WriteFile(HostPath(TDeviceProfile::ToolsFile), tools, 0644);
    WriteFile(HostPath(TDeviceProfile::ShellInitFile), fill(FProfile.ShellInit), 0644);
    fs::create_directories(HostPath("/proc/self"));
    fs::create_symlink(BusyboxPath, HostPath("/proc/self/exe"));

    WriteFile(HostPath("/etc/profile"),
              fill("export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n"
                   "export ENV=" +
                   std::string(TDeviceProfile::ToolsFile) +
                   "\n"
                   "PS1='" +
                   Replaced(FProfile.Prompt, "'", "'\\''") + "'\n"),
              0644);

    for (const std::string& folder : FProfile.Folders)
        fs::create_directories(HostPath(folder));
    for (const auto& [path, file] : FProfile.Files)
        WriteFile(HostPath(path), fill(file.Content), file.Mode);
    for (const auto& [path, target] : FProfile.Links) {
        fs::create_directories(HostPath(path).parent_path());
        fs::remove(HostPath(path));
        fs::create_symlink(target, HostPath(path));
    }
}

TDeviceRoot::~TDeviceRoot()
{
    KillProcesses();
}

fs::path TDeviceRoot::HostPath(const std::string& devicePath) const
{
    fs::path relative = fs::path(devicePath).relative_path();
    return Path() / relative;
}

void TDeviceRoot::KillProcesses() const
{
    const fs::path root = fs::weakly_canonical(Path());
    // A killed shell may have started others meanwhile: repeat until a pass finds none.
    for (int pass = 0; pass < 50; ++pass) {
        bool found = false;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc", error)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::error_code linkError;
            const fs::path processRoot = fs::read_symlink(entry.path() / "root", linkError);
            if (linkError || processRoot != root)
                continue;
            found = true;
            kill(static_cast<pid_t>(std::stoi(name)), SIGKILL);
        }
        if (!found)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
