/*
 * Builds the fake package tools and package files of simulated devices. The Add functions register
 * shell scripts in a TDeviceProfile that stand in for tar, killall, dpkg, rpm, synopkg, qpkg and
 * pkg; the package tools answer only a few commands. WritePackage lays out a program tree in a
 * temporary folder and packs it with the host's busybox tar, or for QNAP into a self-unpacking
 * script with a base64 payload. The programs are shell scripts from ProgramBody that keep their
 * running state in /tmp files, which the fake killall and synopkg also use.
 */
#include "tests/support/devicesim/PackageTools.h"

#include "tests/support/devicesim/TTempFolder.h"

#include <openssl/evp.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

// The process environment, which posix_spawn passes on to the host program unchanged.
extern char** environ;

namespace fs = std::filesystem;

namespace PackageTools {

namespace {

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    // The search goes on after the text just inserted, so a replacement that contains from is not
    // replaced again. For example, "@B@-@B@" with "@B@" replaced by "x" gives "x-x".
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The package of a program on a Synology device, and the program of a package.
std::string SynologyPackageName(const std::string& binary)
{
    // The shell function binary_of in BinaryOfFunction does the reverse mapping, Quorvanta back to
    // QuorvantaCL.
    return binary == "QuorvantaCL" ? "Quorvanta" : binary;
}

std::string DefaultFolder(const std::string& binary)
{
    // For example, QuorvantaCL gives /usr/lib/Quorvanta and QuorvantaRS gives
    // /usr/lib/QuorvantaRS.
    return "/usr/lib/" + SynologyPackageName(binary);
}

// A function every program of a package uses: the program of a Synology package name.
const char* const BinaryOfFunction = R"sh(binary_of() {
  case "$1" in
    Quorvanta) echo QuorvantaCL ;;
    *) echo "$1" ;;
  esac
}
)sh";

// A program of the product family. Its running state is a file under /tmp, so that profiles can
// start a device with it running and killall can end it; start also notes its arguments and the user
// it runs as (sudo -u, or the privilege of a Synology package).
const char* const ProgramBody = R"sh(name=@BINARY@
version=@VERSION@
state=/tmp/.$name.running
running() { [ -f "$state" ]; }
status() {
  case "$name" in
    QuorvantaOverseer)
      if running; then echo "Quorvanta Overseer $version, running and accessible on port 8900"
      else echo "Quorvanta Overseer is not running"; fi ;;
    QuorvantaRS)
      echo "Zoviva Dazeduv Service v$version"
      echo "Using configuration file /var/lib/QuorvantaRS/QuorvantaRS.xml."
      if running; then echo "Scheduler is running"; else echo "Scheduler is not running"; fi ;;
    *)
      if running; then echo "Quorvanta is running"; else echo "Quorvanta is not running"; fi ;;
  esac
}
stopped_text() {
  case "$name" in
    QuorvantaOverseer) echo "Overseer stopped." ;;
    QuorvantaRS) echo "Zoviva Dazeduv stopped." ;;
    *) echo "Quorvanta stopped." ;;
  esac
}
case "$1" in
  -v)
    [ "$name" = QuorvantaCL ] || { echo "usage: $name start|stop|status" >&2; exit 1; }
    echo "Quorvanta Command Line Client"
    echo "v$version (Linux)" ;;
  start)
    shift
    : > "$state"
    echo "$*" > "/tmp/.$name.args"
    echo "${RUN_AS:-root}" > "/tmp/.$name.user"
    echo "start $*" >> "/tmp/.$name.history"
    echo "Starting $name ... done" ;;
  stop)
    if running; then
      rm -f "$state"
      echo "stop" >> "/tmp/.$name.history"
      stopped_text
    else
      status | tail -n 1
    fi ;;
  status)
    status ;;
  SET)
    [ "$name" = QuorvantaCL ] || { echo "usage: $name start|stop|status" >&2; exit 1; }
    echo "$2" >> "/tmp/.$name.settings"
    echo "Setting stored: $2" ;;
  *)
    echo "usage: $name start|stop|status" >&2
    exit 1 ;;
esac
)sh";

// The settings file the listing service ships with; the installer may replace it.
const char* const ShippedListingSettings =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<XMLReg>\r\n</XMLReg>\r\n";

// Runs a host program and waits for it; throws when it fails.
void RunHost(const std::vector<std::string>& arguments)
{
    // The pointers refer to the strings in arguments, which outlive the spawn. argv needs the
    // closing null pointer.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // argv[0] is used as a path and is not looked up on PATH, so it must name the program fully,
    // as /bin/busybox does.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + arguments[0]);
    int status = 0;
    // Waits again when a signal interrupts the wait, so that status holds the child's real end.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The message reads arguments[1], so every call passes at least two arguments.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("host command failed: " + arguments[0] + " " + arguments[1]);
}

void WriteHostFile(const fs::path& path, const std::string& content, mode_t mode)
{
    // Missing parent folders are made first, and any old content is cut away.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    // Checked after close, so a failed write or a failed flush on close both throw.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
    // The mode is set explicitly after writing, so the result does not depend on the umask.
    chmod(path.c_str(), mode);
}

std::string ReadHostFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // A missing file gives an empty string, because the failed stream reads nothing.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Base64 in lines of 76 characters, as base64 -d reads it.
std::string Base64Lines(const std::string& bytes)
{
    // EVP_EncodeBlock writes 4 characters per started group of 3 bytes plus a closing NUL. For
    // example, 100 bytes give 4 * 34 = 136 characters and room for 137. The resize drops the NUL.
    std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    encoded.resize(static_cast<std::size_t>(length));
    std::string lines;
    // For example, 136 characters become one line of 76 and one of 60, each ending in a line feed.
    for (std::size_t at = 0; at < encoded.size(); at += 76)
        lines += encoded.substr(at, 76) + "\n";
    return lines;
}

// wholePaths: the package unpacks at the device's root, so it can ship the listing service's settings.
void WriteProgram(const fs::path& tree, const std::string& folder, const std::string& binary,
                  const std::string& version, bool wholePaths)
{
    // relative_path drops the leading slash, so the folder lands inside tree. For example,
    // /usr/lib/Quorvanta puts QuorvantaCL at tree/usr/lib/Quorvanta/QuorvantaCL. The folder "/"
    // gives an empty path, so the program sits at the tree's root.
    const fs::path program = tree / fs::path(folder).relative_path() / binary;
    WriteHostFile(program, ProgramScript(binary, version), 0755);
    // Only QuorvantaRS ships the settings, and only where the archive unpacks at the device's
    // root.
    if (binary == "QuorvantaRS" && wholePaths)
        WriteHostFile(tree / "var/lib/QuorvantaRS/QuorvantaRS.xml", ShippedListingSettings, 0644);
}

// A link on the search path to the program, as packages that install into a folder of their own make.
void LinkOnPath(const fs::path& tree, const std::string& pathFolder, const std::string& folder,
                const std::string& binary)
{
    const fs::path link = tree / fs::path(pathFolder).relative_path() / binary;
    fs::create_directories(link.parent_path());
    // The target is a device path, so on the host the link leads nowhere until the tree is
    // unpacked at a device root. create_symlink throws if the link already exists.
    fs::create_symlink(folder + "/" + binary, link);
}

void Archive(const fs::path& tree, const fs::path& file)
{
    fs::create_directories(file.parent_path());
    // Packing "." under -C makes every entry begin with "./". The synopkg script's sed accepts
    // that prefix as optional.
    RunHost({"/bin/busybox", "tar", "-czf", file.string(), "-C", tree.string(), "."});
}

// A QNAP package: a sh script that checks the device and unpacks the program folder it carries.
const char* const QpkgHeader = R"sh(#!/bin/sh
. /etc/device-tools.sh
name=@BINARY@
build=@BUILD@
machine=$(uname -m)
case "$build" in
  x86_64) case "$machine" in x86_64) ok=1 ;; esac ;;
  x86) case "$machine" in i?86) ok=1 ;; esac ;;
  arm_64) case "$machine" in aarch64) ok=1 ;; esac ;;
  arm-x*)
    case "$machine" in
      armv*)
        ok=1
        accepted=$(cat /etc/default/qpkg-arm-builds 2>/dev/null)
        if [ -n "$accepted" ]; then
          case " $accepted " in *" $build "*) ;; *) ok= ;; esac
        fi ;;
    esac ;;
esac
if [ -z "$ok" ]; then
  echo "[$name] This package ($build) is incompatible with this NAS ($machine)."
  exit 1
fi
base=
for candidate in /share/CACHEDEV1_DATA/.qpkg /share/HDA_DATA/.qpkg /share/CACHEDEV2_DATA/.qpkg; do
  if [ -d "$candidate" ]; then base=$candidate; break; fi
done
if [ -z "$base" ]; then echo "[$name] No volume for applications."; exit 1; fi
dest=$base/$name
[ -x "$dest/$name" ] && "$dest/$name" stop >/dev/null 2>&1
mkdir -p "$dest"
sed '1,/^__PAYLOAD__$/d' "$0" | base64 -d | tar -xz -C "$dest"
"$dest/$name" start >/dev/null
echo "[$name] Installation finished in $dest."
exit 0
__PAYLOAD__
)sh";

} // namespace

std::string ProgramScript(const std::string& binary, const std::string& version)
{
    // A shebang, then a line that sources the profile's tools file, then the body with @BINARY@
    // and @VERSION@ filled in.
    return "#!/bin/sh\n. " + std::string(TDeviceProfile::ToolsFile) + "\n" +
           Replaced(Replaced(ProgramBody, "@BINARY@", binary), "@VERSION@", version);
}

std::string RunningStateFile(const std::string& binary)
{
    // The same path as state= in ProgramBody and the file the killall script removes; profiles can
    // create it to start a device with the program running.
    return "/tmp/." + binary + ".running";
}

void AddTar(TDeviceProfile& profile)
{
    // busybox tar needs -z for gzip archives; GNU tar, which the devices have, finds out itself.
    profile.Script("/bin/tar", R"sh(file=
prev=
for arg in "$@"; do
  case "$prev" in -*f|[cxt]*f) file=$arg ;; esac
  prev=$arg
done
if [ -n "$file" ] && [ -f "$file" ] && [ "$(head -c 2 "$file" | od -An -tx1 | tr -d ' \n')" = 1f8b ]; then
  /bin/busybox tar -z "$@"
else
  /bin/busybox tar "$@"
fi
)sh");
}

void AddKillall(TDeviceProfile& profile)
{
    // The device root has no /proc, so busybox killall finds nothing: the programs' state files stand in.
    if (profile.MissingTools.count("killall"))
        return;
    // One leading option such as -9 is dropped. The exit status is 0 when at least one named
    // program had a state file to remove.
    profile.Script("/usr/bin/killall", R"sh([ "${1#-}" != "$1" ] && shift
status=1
for name in "$@"; do
  if [ -f "/tmp/.$name.running" ]; then
    rm -f "/tmp/.$name.running"
    echo "killall $name" >> "/tmp/.$name.history"
    status=0
  else
    echo "killall: $name: no process killed"
  fi
done
exit $status
)sh");
}

void AddDpkg(TDeviceProfile& profile)
{
    // Only --version and an install are answered. The package name comes from the file name:
    // /tmp/QuorvantaCL_1.2_amd64.deb gives QuorvantaCL_1.2_amd64.deb, then QuorvantaCL after
    // cutting at the first - or _. Installs are noted in /var/lib/dpkg/installed.
    profile.Script("/usr/bin/dpkg", R"sh(case "$1" in
  --version)
    echo "Debian 'dpkg' package management program version 1.21.22 (amd64)."
    exit 0 ;;
esac
install=
file=
while [ $# -gt 0 ]; do
  case "$1" in
    -i|--install) install=1 ;;
    -*) ;;
    *) file=$1 ;;
  esac
  shift
done
if [ -z "$install" ]; then
  echo "dpkg: error: the test device answers only --version and -i" >&2
  exit 2
fi
if [ ! -f "$file" ]; then
  echo "dpkg: error: cannot access archive '$file': No such file or directory"
  exit 2
fi
package=${file##*/}
package=${package%%[-_]*}
package=${package%.*}
echo "Selecting previously unselected package $package."
echo "Unpacking $package from $file ..."
if ! tar -xzf "$file" -C /; then
  echo "dpkg: error processing archive $file (--install)"
  exit 1
fi
mkdir -p /var/lib/dpkg
echo "$package $file" >> /var/lib/dpkg/installed
echo "Setting up $package ..."
)sh");
}

void AddRpm(TDeviceProfile& profile)
{
    // Only --version and the install forms -i, -U, -ivh, -Uvh and --install are answered. The
    // archive path goes into /var/lib/rpm/installed, and its base name is printed.
    profile.Script("/usr/bin/rpm", R"sh(case "$1" in
  --version)
    echo "RPM version 4.19.1"
    exit 0 ;;
esac
install=
file=
while [ $# -gt 0 ]; do
  case "$1" in
    -i|-U|-ivh|-Uvh|--install) install=1 ;;
    -*) ;;
    *) file=$1 ;;
  esac
  shift
done
if [ -z "$install" ]; then
  echo "rpm: the test device answers only --version and -i" >&2
  exit 1
fi
if [ ! -f "$file" ]; then
  echo "error: open of $file failed: No such file or directory"
  exit 1
fi
echo "Preparing packages..."
tar -xzf "$file" -C / || exit 1
mkdir -p /var/lib/rpm
echo "$file" >> /var/lib/rpm/installed
echo "${file##*/}"
)sh");
}

void AddSynopkg(TDeviceProfile& profile)
{
    // Answers in the JSON the real tool prints; an install on DSM 5/6 needs the trust level 2.
    profile.Script(
        "/usr/syno/bin/synopkg",
        std::string(BinaryOfFunction) +
            R"sh(major=$(sed -n 's/^majorversion="\([0-9]*\)".*/\1/p' /etc.defaults/VERSION 2>/dev/null)
program_of() { echo "/var/packages/$1/target/usr/bin/$(binary_of "$1")"; }
case "$1" in
  install)
    file=$2
    if [ ! -f "$file" ]; then echo "{\"error\":{\"code\":4520},\"success\":false}"; exit 1; fi
    if [ "${major:-6}" -lt 7 ]; then
      level=$(sed -n 's/^pkg_source_trust_level="\(.*\)"/\1/p' /etc/synoinfo.conf)
      if [ "$level" != 2 ]; then
        echo "Failed to install package $file: the publisher is not trusted (trust level $level)."
        exit 1
      fi
    fi
    package=$(tar -tzf "$file" | sed -n 's#^\(\./\)\{0,1\}var/packages/\([^/]*\)/.*#\2#p' | head -n 1)
    if [ -z "$package" ]; then echo "{\"error\":{\"code\":4521},\"success\":false}"; exit 1; fi
    program=$(program_of "$package")
    [ -x "$program" ] && "$program" stop >/dev/null 2>&1
    tar -xzf "$file" -C / || exit 1
    echo "{\"success\":true,\"results\":[{\"spk\":\"$file\",\"package\":\"$package\",\"success\":true}]}"
    "$0" start "$package" >/dev/null ;;
  start|stop)
    if [ ! -d "/var/packages/$2" ]; then echo "{\"error\":{\"code\":4501},\"success\":false}"; exit 1; fi
    program=$(program_of "$2")
    if [ -x "$program" ]; then
      runas=root
      privilege=/var/packages/$2/conf/privilege
      if [ -f "$privilege" ] && ! grep -q '"run-as":"root"' "$privilege"; then runas=$2; fi
      RUN_AS=$runas "$program" "$1" >/dev/null
    fi
    echo "{\"action\":\"$1\",\"package\":\"$2\",\"success\":true}" ;;
  status)
    if [ -d "/var/packages/$2" ]; then echo "{\"package\":\"$2\",\"status\":\"running\"}"
    else echo "{\"package\":\"$2\",\"status\":\"non_installed\"}"; fi ;;
  *)
    echo "Usage: synopkg start|stop|status|install <package>" >&2
    exit 1 ;;
esac
)sh");
    // The same tool is also reachable under /usr/bin.
    profile.Link("/usr/bin/synopkg", "/usr/syno/bin/synopkg");
}

void AddQpkg(TDeviceProfile& profile, const std::string& acceptedArmBuilds)
{
    // A profile that brought its own /sbin/qpkg keeps it. This one lists only the CACHEDEV1_DATA
    // volume.
    if (!profile.Files.count("/sbin/qpkg"))
        profile.Script("/sbin/qpkg", R"sh(case "$1" in
  --list|-l) ls /share/CACHEDEV1_DATA/.qpkg ;;
  *) echo "Usage: qpkg --list" >&2; exit 1 ;;
esac
)sh");
    // QpkgHeader reads this file: when it is not empty, an arm-x build installs on an armv*
    // machine only if it is listed there. With no list given, nothing is written and every arm-x
    // build is accepted on armv*.
    if (!acceptedArmBuilds.empty())
        profile.File("/etc/default/qpkg-arm-builds", acceptedArmBuilds + "\n");
}

void AddPkg(TDeviceProfile& profile)
{
    profile.Script("/usr/sbin/pkg", R"sh(case "$1" in
  -v|--version) echo "1.19.1"; exit 0 ;;
  add) shift ;;
  *) echo "usage: pkg add [-f] FILE"; exit 1 ;;
esac
[ "$1" = -f ] && shift
file=$1
if [ ! -f "$file" ] || ! tar -tzf "$file" >/dev/null 2>&1; then
  echo "pkg: $file: package not available"
  exit 1
fi
name=${file##*/}
name=${name%.txz}
echo "Installing $name..."
tar -xzf "$file" -C / || exit 1
echo "Extracting $name: 100%"
)sh");
}

void AddBusyboxInit(TDeviceProfile& profile, const std::string& script, bool endsWithExec)
{
    // /sbin/init is busybox on every simulated device; this adds the rc script that it runs.
    profile.Script(script, std::string("/sbin/syslogd\n/sbin/klogd\nmount -a\n") +
                               (endsWithExec ? "exec /sbin/getty 115200 console\n" : ""));
}

void AddFor(TDeviceProfile& profile, TPackageKind kind)
{
    // Every kind gets the tar wrapper and killall. A plain tar.gz needs no package tool of its
    // own.
    AddTar(profile);
    AddKillall(profile);
    switch (kind) {
    case TPackageKind::Deb:
        AddDpkg(profile);
        break;
    case TPackageKind::Rpm:
        AddRpm(profile);
        break;
    case TPackageKind::Spk:
    case TPackageKind::SpkDsm7:
        AddSynopkg(profile);
        break;
    case TPackageKind::Qpkg:
        AddQpkg(profile);
        break;
    case TPackageKind::Txz:
        AddPkg(profile);
        break;
    case TPackageKind::TarGz:
        break;
    }
}

void WritePackage(const fs::path& file, const TPackage& package)
{
    TTempFolder work("devicesim-package");
    const fs::path tree = work.Path() / "tree";
    fs::create_directories(tree);
    // An empty Folder means /usr/lib/ and the package name, as DefaultFolder gives it.
    const std::string folder = package.Folder.empty() ? DefaultFolder(package.Binary) : package.Folder;
    switch (package.Kind) {
    case TPackageKind::TarGz:
        // The program sits at the archive's root with no link on the path, so where it lands
        // depends on the folder it is unpacked in.
        WriteProgram(tree, "/", package.Binary, package.Version, false);
        Archive(tree, file);
        break;
    case TPackageKind::Deb:
    case TPackageKind::Rpm:
        // Unpacked at the device's root by the fake dpkg or rpm, with a link in /usr/bin.
        WriteProgram(tree, folder, package.Binary, package.Version, true);
        LinkOnPath(tree, "/usr/bin", folder, package.Binary);
        Archive(tree, file);
        break;
    case TPackageKind::Txz:
        WriteProgram(tree, folder, package.Binary, package.Version, true);
        LinkOnPath(tree, "/usr/local/bin", folder, package.Binary);
        Archive(tree, file);
        break;
    case TPackageKind::Spk:
    case TPackageKind::SpkDsm7: {
        // For QuorvantaCL this is /var/packages/Quorvanta. The program goes to target/usr/bin,
        // where synopkg's program_of looks for it.
        const std::string root = "/var/packages/" + SynologyPackageName(package.Binary);
        WriteProgram(tree, root + "/target/usr/bin", package.Binary, package.Version, true);
        LinkOnPath(tree, "/usr/local/bin", root + "/target/usr/bin", package.Binary);
        // The privilege file has no "run-as":"root", so the fake synopkg starts a DSM 7 package as
        // the package's user, for example Quorvanta.
        if (package.Kind == TPackageKind::SpkDsm7)
            WriteHostFile(tree / fs::path(root).relative_path() / "conf/privilege",
                          "{\"defaults\":{\"run-as\":\"package\"}}\n", 0644);
        Archive(tree, file);
        break;
    }
    case TPackageKind::Qpkg: {
        // The product's package carries its watchdog too.
        WriteProgram(tree, "/", package.Binary, package.Version, false);
        if (package.Binary == "QuorvantaCL")
            WriteProgram(tree, "/", "QuorvantaOverseer", package.Version, false);
        const fs::path payload = work.Path() / "payload.tar.gz";
        Archive(tree, payload);
        // The header ends with the __PAYLOAD__ line, so the base64 lines start on the next line.
        // The header's sed deletes everything up to and including that marker before decoding and
        // unpacking. Mode 0644 because the package is run through sh.
        WriteHostFile(
            file,
            Replaced(Replaced(QpkgHeader, "@BINARY@", package.Binary), "@BUILD@", package.QnapBuild) +
                Base64Lines(ReadHostFile(payload)),
            0644);
        break;
    }
    }
}

} // namespace PackageTools
