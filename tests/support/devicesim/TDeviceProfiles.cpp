/*
 * Builds the device profiles that tests start from. Linux() sets the name, the host name, the
 * uname answers, a df script, a not-found text and a wget wrapper. Each device builder then adds
 * its greeting, marker files and folders, sudo or su, a download tool and, through
 * PackageTools::AddFor, its package tools. The sudo and su scripts share one password question
 * that compares the typed line with the login password file. Builders that derive from another
 * call it first and then overwrite fields, so their later assignments win.
 */
#include "tests/support/devicesim/TDeviceProfiles.h"

#include "tests/support/devicesim/PackageTools.h"

namespace DeviceProfiles {

namespace {

// The password question shared by sudo and su: the terminal's echo goes off before the prompt is
// shown, so an answer typed at once is not echoed either.
const char* const AskPasswordFunction = R"sh(ask_password() {
  stty -echo 2>/dev/null
  printf '%s' "$1"
  IFS= read -r answer
  stty echo 2>/dev/null
  echo
  [ "$answer" = "$(cat /etc/.login-password)" ]
}
)sh";

// The script ignores its arguments and always prints the same root and /tmp rows.
const char* const LinuxDf = R"sh(echo "Filesystem      Size  Used Avail Use% Mounted on"
echo "/dev/root        29G  6.1G   22G  23% /"
echo "tmpfs           987M     0  987M   0% /tmp"
)sh";

} // namespace

// Already written with CR LF. It ends in the "  >> " input marker with no line end, so output
// shown from it leaves the cursor after the marker.
const char* const QnapConsoleMenu = "\r\n"
                                    "  +-------------------------------------------------+\r\n"
                                    "  |  Console Management - Main menu                 |\r\n"
                                    "  |                                                 |\r\n"
                                    "  |  1: Show network settings                       |\r\n"
                                    "  |  2: System event logs                           |\r\n"
                                    "  |  3: Reset to factory default                    |\r\n"
                                    "  |  4: Restart or shut down                        |\r\n"
                                    "  |  Q: Quit                                        |\r\n"
                                    "  +-------------------------------------------------+\r\n"
                                    "  >> ";

// Unlike most builders' greetings, this banner is already written with CR LF line ends.
const char* const FreeBSD13Banner = "Last login: Tue Mar  5 10:12:44 2024 from 192.0.2.10\r\n"
                                    "FreeBSD 13.2-RELEASE GENERIC\r\n"
                                    "\r\n"
                                    "Welcome to the FreeBSD test device.\r\n"
                                    "\r\n";

const char* const KaliBanner = "Linux kali 6.6.9-amd64 #1 SMP PREEMPT_DYNAMIC Kali 6.6.9-1kali1 x86_64\r\n"
                               "\r\n"
                               "Welcome to the Kali GNU/Linux test device.\r\n"
                               "Last login: Tue Mar  5 10:12:44 2024 from 192.0.2.10\r\n";

// Fields follow TUnameAnswers' order: the whole -a line, then -s, -n, -r, -v, -m, -p and -o. When
// a table is passed to Linux(), its -n value also becomes the profile's HostName.
const TUnameAnswers UnameI686{
    "Linux debian32 6.1.0-18-686-pae #1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01) i686 GNU/Linux",
    "Linux",
    "debian32",
    "6.1.0-18-686-pae",
    "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)",
    "i686",
    "unknown",
    "GNU/Linux"};
const TUnameAnswers UnameX86_64{
    "Linux debian 6.1.0-18-amd64 #1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01) x86_64 GNU/Linux",
    "Linux",
    "debian",
    "6.1.0-18-amd64",
    "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)",
    "x86_64",
    "unknown",
    "GNU/Linux"};
const TUnameAnswers UnameArmv7{
    "Linux nas 4.4.218.armada.1 #1 SMP Mon Jan 1 00:00:00 UTC 2024 armv7l GNU/Linux",
    "Linux",
    "nas",
    "4.4.218.armada.1",
    "#1 SMP Mon Jan 1 00:00:00 UTC 2024",
    "armv7l",
    "unknown",
    "GNU/Linux"};
// The -a line is split over two literals that the compiler joins into one string.
const TUnameAnswers UnameAarch64{"Linux fedora 6.7.9-200.fc39.aarch64 #1 SMP PREEMPT_DYNAMIC Wed Mar  6 "
                                 "19:52:04 UTC 2024 aarch64 GNU/Linux",
                                 "Linux",
                                 "fedora",
                                 "6.7.9-200.fc39.aarch64",
                                 "#1 SMP PREEMPT_DYNAMIC Wed Mar  6 19:52:04 UTC 2024",
                                 "aarch64",
                                 "unknown",
                                 "GNU/Linux"};
const TUnameAnswers UnamePpc{"Linux g4 4.19.0-6-powerpc #1 Debian 4.19.67-2 (2019-08-28) ppc GNU/Linux",
                             "Linux",
                             "g4",
                             "4.19.0-6-powerpc",
                             "#1 Debian 4.19.67-2 (2019-08-28)",
                             "ppc",
                             "unknown",
                             "GNU/Linux"};
// This table and the two after it all answer ppc64 to -m and differ in node name, release and
// version.
const TUnameAnswers UnamePpc64{
    "Linux g5 4.19.0-6-powerpc64 #1 SMP Debian 4.19.67-2 (2019-08-28) ppc64 GNU/Linux",
    "Linux",
    "g5",
    "4.19.0-6-powerpc64",
    "#1 SMP Debian 4.19.67-2 (2019-08-28)",
    "ppc64",
    "unknown",
    "GNU/Linux"};
const TUnameAnswers UnamePpc64V2{
    "Linux power 5.0.21-ppc64 #1 SMP Sat Jun 1 12:00:00 UTC 2019 ppc64 GNU/Linux",
    "Linux",
    "power",
    "5.0.21-ppc64",
    "#1 SMP Sat Jun 1 12:00:00 UTC 2019",
    "ppc64",
    "unknown",
    "GNU/Linux"};
const TUnameAnswers UnamePpc64Void{"Linux void 6.6.21_1 #1 SMP Thu Mar  7 12:00:00 UTC 2024 ppc64 GNU/Linux",
                                   "Linux",
                                   "void",
                                   "6.6.21_1",
                                   "#1 SMP Thu Mar  7 12:00:00 UTC 2024",
                                   "ppc64",
                                   "unknown",
                                   "GNU/Linux"};
const TUnameAnswers UnamePpc64le{
    "Linux power9 6.1.0-18-powerpc64le #1 SMP Debian 6.1.76-1 (2024-02-01) ppc64le GNU/Linux",
    "Linux",
    "power9",
    "6.1.0-18-powerpc64le",
    "#1 SMP Debian 6.1.76-1 (2024-02-01)",
    "ppc64le",
    "unknown",
    "GNU/Linux"};
// UnknownLinux is the only builder here that uses this table.
const TUnameAnswers UnameMips{"Linux router 4.14.221 #0 SMP Mon Feb 15 15:22:37 2021 mips GNU/Linux",
                              "Linux",
                              "router",
                              "4.14.221",
                              "#0 SMP Mon Feb 15 15:22:37 2021",
                              "mips",
                              "unknown",
                              "GNU/Linux"};

// HostName is taken from NodeName so that the prompt and @HOSTNAME@ agree with uname -n. A builder
// that calls Uname again later has to set HostName itself.
TDeviceProfile Linux(const std::string& name, const TUnameAnswers& uname)
{
    TDeviceProfile profile;
    profile.Name = name;
    profile.HostName = uname.NodeName;
    profile.Uname(uname);
    profile.Script("/bin/df", LinuxDf);
    // The bash form of the text. Builders for busybox shells overwrite it with their own -sh text.
    profile.CommandNotFound = "-bash: %s: command not found";
    AddWget(profile);
    return profile;
}

// Errors go to a temp file named after the process id ($$). The certificate remark is filtered out
// and the rest is sent to stderr. The exit status is saved before grep and rm run, because either
// of them would overwrite $?.
void AddWget(TDeviceProfile& profile)
{
    // busybox wget itself, without its remark that it does not check certificates (the device's own
    // wget would check them against the test authority).
    profile.Script("/usr/bin/wget", R"sh(errors=/tmp/.wget-errors.$$
/bin/busybox wget "$@" 2>"$errors"
status=$?
grep -v 'TLS certificate validation not implemented' "$errors" >&2
rm -f "$errors"
exit $status
)sh");
}

// Allows three password tries; after the third wrong one it prints the count and exits 1. With
// All, the first right password creates /var/run/sudo-granted, and later calls skip the question.
// Otherwise no marker is written, so the account is refused again on every call. "-u name" needs
// at least one more word: "sudo -u admin ls" sets RUN_AS=admin and runs ls. During the command
// USER is root and SUDO_USER holds the caller.
void AddSudo(TDeviceProfile& profile, TSudoRights rights)
{
    // After the right password, sudo either notes it or refuses the account.
    const std::string accepted = rights == TSudoRights::All
                                     ? "  : > /var/run/sudo-granted\n"
                                     : "  echo \"$USER is not in the sudoers file.\" >&2\n  exit 1\n";
    // Once the password was right, sudo asks no more on this device (as its timestamp would).
    profile.Script("/usr/bin/sudo", std::string(AskPasswordFunction) + R"sh(if [ $# -eq 0 ]; then
  echo "usage: sudo command" >&2
  exit 1
fi
if [ ! -f /var/run/sudo-granted ]; then
  tries=0
  while :; do
    ask_password "[sudo] password for $USER: " && break
    tries=$((tries + 1))
    if [ $tries -ge 3 ]; then
      echo "sudo: 3 incorrect password attempts"
      exit 1
    fi
    echo "Sorry, try again."
  done
)sh" + accepted + R"sh(fi
# -u: the programs note whom they run as (every command runs as the shell's user here).
if [ "$1" = -u ] && [ $# -ge 3 ]; then
  export RUN_AS="$2"
  shift 2
fi
# Not exec: the device's tools are shell functions, which exec would pass by.
export SUDO_USER="$USER" USER=root LOGNAME=root
"$@"
)sh");
}

void AddSu(TDeviceProfile& profile, TSuKind kind)
{
    // Chooses the refusal for each kind: Busybox waits 3 s, Pam and every other kind wait 2 s, and
    // each prints its own message.
    const std::string refusal = kind == TSuKind::Busybox ? "  sleep 3\n  echo \"su: incorrect password\"\n"
                                : kind == TSuKind::Pam ? "  sleep 2\n  echo \"su: Authentication failure\"\n"
                                                       : "  sleep 2\n  echo \"su: Sorry\"\n";
    // There is no retry and no marker, so every su asks again. A right answer exports root's
    // variables and starts an interactive /bin/sh in /root. Its PS1 keeps @HOSTNAME@, which is
    // filled in when the device root is made.
    profile.Script("/bin/su", std::string(AskPasswordFunction) + "if ! ask_password \"Password: \"; then\n" +
                                  refusal + R"sh(  exit 1
fi
export USER=root LOGNAME=root HOME=/root
export PS1='@HOSTNAME@:~# '
cd /root
/bin/sh -i
)sh");
}

// Output goes to stdout ("-") by default. -O saves under the part after the URL's last slash, so
// .../pkg/a.tar.gz is saved as a.tar.gz. The last word without a dash is taken as the URL. With no
// URL the script exits 2, and a failed download exits 22.
void AddCurl(TDeviceProfile& profile)
{
    // The test device downloads only from the local download server: busybox wget (which does not
    // check certificates) stands in for curl's transfer.
    profile.Script("/usr/bin/curl", R"sh(out=-
url=
while [ $# -gt 0 ]; do
  case "$1" in
    -o|--output) out="$2"; shift ;;
    -O|--remote-name) out=REMOTE ;;
    -*) ;;
    *) url="$1" ;;
  esac
  shift
done
if [ -z "$url" ]; then
  echo "curl: no URL specified" >&2
  exit 2
fi
[ "$out" = REMOTE ] && out="${url##*/}"
if ! /bin/busybox wget -q -O "$out" "$url" 2>/dev/null; then
  echo "curl: (22) The requested URL returned an error: $url" >&2
  exit 22
fi
)sh");
}

// Unlike curl above, the default output is the file named after the URL's last part. "-o -" writes
// to stdout and then prints no "fetched" line. Every failure exits 1.
void AddFetch(TDeviceProfile& profile)
{
    // As curl above: busybox wget does the transfer for the simulated fetch.
    profile.Script("/usr/bin/fetch", R"sh(out=
url=
while [ $# -gt 0 ]; do
  case "$1" in
    -o) out="$2"; shift ;;
    -*) ;;
    *) url="$1" ;;
  esac
  shift
done
if [ -z "$url" ]; then
  echo "usage: fetch [-o file] URL" >&2
  exit 1
fi
[ -z "$out" ] && out="${url##*/}"
if ! /bin/busybox wget -q -O "$out" "$url" 2>/dev/null; then
  echo "fetch: $url: Not Found" >&2
  exit 1
fi
[ "$out" = - ] || echo "$out: fetched"
)sh");
}

// Starts from the Linux base, so wget and df come with it. AddFor adds tar and killall besides
// dpkg.
TDeviceProfile Debian()
{
    TDeviceProfile profile = Linux("Debian", UnameX86_64);
    profile.Greeting =
        "Linux debian 6.1.0-18-amd64 #1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01) x86_64\n"
        "\n"
        "Welcome to the Debian test device.\n"
        "Last login: Tue Mar  5 10:12:44 2024 from 192.0.2.10\n";
    profile.File("/etc/debian_version", "12.5\n");
    profile.File("/etc/os-release",
                 "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                 "VERSION_ID=\"12\"\nID=debian\n");
    AddSudo(profile);
    AddCurl(profile);
    PackageTools::AddFor(profile, PackageTools::TPackageKind::Deb);
    return profile;
}

TDeviceProfile ReadyNas()
{
    // This builder gets su instead of sudo, and no curl, so downloads go only through the wget
    // wrapper from the Linux base.
    TDeviceProfile profile = Linux("ReadyNAS", UnameArmv7);
    profile.Greeting = "\nWelcome to the NAS test device.\n\n";
    // Replaces the bash text set by Linux() with the -sh form.
    profile.CommandNotFound = "-sh: %s: command not found";
    profile.Script("/usr/sbin/readynasd", "echo \"readynasd: already running\"\n");
    profile.Folder("/usr/lib");
    AddSu(profile, TSuKind::Pam);
    PackageTools::AddFor(profile, PackageTools::TPackageKind::Deb);
    return profile;
}

// Built without the Linux base, so it has none of its wget wrapper, LinuxDf or bash not-found
// text. Machine and Processor both answer amd64.
TDeviceProfile FreeBSD13()
{
    TDeviceProfile profile;
    profile.Name = "FreeBSD 13";
    profile.HostName = "freebsd";
    profile.Uname({"FreeBSD freebsd 13.2-RELEASE FreeBSD 13.2-RELEASE GENERIC amd64", "FreeBSD", "freebsd",
                   "13.2-RELEASE", "FreeBSD 13.2-RELEASE GENERIC", "amd64", "amd64", "FreeBSD"});
    profile.Greeting = FreeBSD13Banner;
    profile.Prompt = "$ ";
    profile.CommandNotFound = "sh: %s: not found";
    profile.Script("/bin/df", R"sh(echo "Filesystem     Size    Used   Avail Capacity  Mounted on"
echo "/dev/ada0p2     29G    6.1G     21G    23%    /"
echo "devfs          1.0K    1.0K      0B   100%    /dev"
)sh");
    // Marks busybox's wget as absent. Downloads then go through the fetch script added next, which
    // calls /bin/busybox wget by its full path.
    profile.Without("wget");
    AddFetch(profile);
    AddSu(profile, TSuKind::FreeBSD);
    // Package tools are added last, after the fetch and su scripts.
    PackageTools::AddFor(profile, PackageTools::TPackageKind::Txz);
    return profile;
}

namespace {

// One of the product's programs in a folder of the device, running or not.
void AddProgram(TDeviceProfile& profile, const std::string& folder, const std::string& binary,
                const std::string& version, bool running)
{
    // The program is placed at folder/binary with mode 0755, and a second call for the same path
    // replaces it. Running only adds the empty running-state file; no script is started.
    profile.File(folder + "/" + binary, PackageTools::ProgramScript(binary, version), 0755);
    // When running is false, a state file left by an earlier call stays in place.
    if (running)
        profile.File(PackageTools::RunningStateFile(binary), "");
}

// "set prompt = text" of a C shell, in the device's sh.
const char* const CShellPrompt = R"sh(csh_set() {
  if [ "$1" = prompt ] && [ "$2" = "=" ]; then PS1=$3; else command set "$@"; fi
}
alias set=csh_set
)sh";

// Derives from FreeBSD13 and overwrites its name, uname, greeting and prompt, so fetch, su, df and
// the txz tools stay. The release appears as -r and inside -v and the -a line. For example,
// FreeBSD11 passes 11.4-RELEASE-p13.
TDeviceProfile FreeBSD(const std::string& release, const std::string& name)
{
    TDeviceProfile profile = FreeBSD13();
    profile.Name = name;
    profile.HostName = "freebsd";
    profile.Uname(
        {"FreeBSD freebsd " + release + " FreeBSD " + release +
             " #0: Tue Sep  1 08:21:11 UTC 2020     root@amd64-builder:/usr/obj/usr/src/sys/GENERIC  amd64",
         "FreeBSD", "freebsd", release, "FreeBSD " + release + " #0: Tue Sep  1 08:21:11 UTC 2020", "amd64",
         "amd64", "FreeBSD"});
    profile.Greeting = "Last login: Tue Mar  5 10:12:44 2024 from 192.0.2.10\n"
                       "FreeBSD " +
                       release + " (GENERIC) #0\n\nWelcome to the FreeBSD test device.\n\n";
    profile.Prompt = "@HOSTNAME@% ";
    // With this ShellInit, "set prompt = text" changes PS1 in interactive shells, and any other
    // set goes to sh's own set.
    profile.ShellInit = CShellPrompt;
    return profile;
}

} // namespace

void AddQuorvanta(TDeviceProfile& profile, const std::string& folder, const std::string& version,
                  bool running)
{
    // This helper and the two below differ only in the fixed binary name they pass to AddProgram.
    AddProgram(profile, folder, "QuorvantaCL", version, running);
}

void AddOverseer(TDeviceProfile& profile, const std::string& folder, const std::string& version, bool running)
{
    AddProgram(profile, folder, "QuorvantaOverseer", version, running);
}

void AddRemoteService(TDeviceProfile& profile, const std::string& folder, const std::string& version,
                      bool running)
{
    AddProgram(profile, folder, "QuorvantaRS", version, running);
}

// An aarch64 device with sudo, curl and the rpm tools.
TDeviceProfile Rpm()
{
    TDeviceProfile profile = Linux("RPM", UnameAarch64);
    profile.Greeting = "Web console: https://fedora:9090/\n\nLast login: Tue Mar  5 10:12:44 2024\n";
    profile.File("/etc/redhat-release", "Fedora release 39 (Thirty Nine)\n");
    AddSudo(profile);
    AddCurl(profile);
    PackageTools::AddFor(profile, PackageTools::TPackageKind::Rpm);
    return profile;
}

TDeviceProfile TarGz()
{
    TDeviceProfile profile = Linux("tar.gz", UnameX86_64);
    profile.Greeting = "Welcome to the tar.gz test device.\n";
    // The device starts with QuorvantaCL 9.33f in /opt/Quorvanta, which can be reached both by
    // folder and through the link added next.
    AddQuorvanta(profile, "/opt/Quorvanta", "9.33f");
    profile.Link("/usr/local/bin/QuorvantaCL", "/opt/Quorvanta/QuorvantaCL");
    // file(1) as older releases write a link: target between a backquote and an apostrophe.
    profile.Script("/usr/bin/file", R"sh(for f in "$@"; do
  if [ -L "$f" ]; then echo "$f: symbolic link to \`$(readlink "$f")'"
  elif [ -d "$f" ]; then echo "$f: directory"
  elif [ -e "$f" ]; then echo "$f: POSIX shell script, ASCII text executable"
  else echo "$f: cannot open \`$f' (No such file or directory)"; fi
done
)sh");
    AddSudo(profile);
    // The tar.gz kind gets tar and killall from AddFor.
    PackageTools::AddFor(profile, PackageTools::TPackageKind::TarGz);
    return profile;
}

TDeviceProfile Asustor()
{
    TDeviceProfile profile = Linux("ASUSTOR", UnameX86_64);
    profile.HostName = "AS5304T";
    // This replaces the uname from Linux(), so HostName is set separately on the line above.
    profile.Uname({"Linux AS5304T 5.13.x #1 SMP Tue Jan 9 00:00:00 CST 2024 x86_64 GNU/Linux", "Linux",
                   "AS5304T", "5.13.x", "#1 SMP Tue Jan 9 00:00:00 CST 2024", "x86_64", "unknown",
                   "GNU/Linux"});
    profile.Greeting = "\nWelcome to ADM on the ASUSTOR test device.\n\n";
    profile.CommandNotFound = "-sh: %s: not found";
    // The apps' start scripts are links; ADM's shell lists them with type marks.
    profile.Link("/volume1/.@plugins/etc/init.d/S50nginx",
                 "/volume1/.@plugins/AppCentral/nginx/CONTROL/start-stop.sh");
    profile.Script("/volume1/.@plugins/AppCentral/nginx/CONTROL/start-stop.sh", "echo \"nginx: $1\"\n");
    profile.Folder("/volume1/.@plugins/lib");
    profile.Folder("/volume1/.@tmp");
    // ls -F marks folders with /, links with @ and executables with *. Only interactive shells get
    // this alias, so tool scripts see plain ls.
    profile.ShellInit = "alias ls='ls -F'\n";
    AddSudo(profile);
    PackageTools::AddFor(profile, PackageTools::TPackageKind::TarGz);
    return profile;
}

TDeviceProfile Qnap()
{
    TDeviceProfile profile = Linux("QNAP", UnameX86_64);
    profile.HostName = "NAS4A2B3C";
    profile.Uname({"Linux NAS4A2B3C 5.10.60-qnap #1 SMP Fri Feb 2 01:22:13 CST 2024 x86_64 GNU/Linux",
                   "Linux", "NAS4A2B3C", "5.10.60-qnap", "#1 SMP Fri Feb 2 01:22:13 CST 2024", "x86_64",
                   "unknown", "GNU/Linux"});
    profile.Greeting = "\n[~] # Welcome to the QNAP test device.\n";
    profile.CommandNotFound = "-sh: %s: command not found";
    // This is set before AddFor, so it is already in place when the package tools are added. It
    // only lists names under .qpkg; any other argument prints the usage and exits 1.
    profile.Script("/sbin/qpkg", R"sh(case "$1" in
  --list|-l) ls /share/CACHEDEV1_DATA/.qpkg ;;
  *) echo "Usage: qpkg --list" >&2; exit 1 ;;
esac
)sh");
    profile.File("/etc/config/uLinux.conf", "[System]\nModel = TS-453D\n");
    profile.Folder("/share/CACHEDEV1_DATA/.qpkg");
    profile.Folder("/share/CACHEDEV1_DATA/.tmp");
    AddSudo(profile);
    PackageTools::AddFor(profile, PackageTools::TPackageKind::Qpkg);
    return profile;
}

TDeviceProfile Seagate()
{
    TDeviceProfile profile = Linux("Seagate", UnameArmv7);
    profile.HostName = "seagate";
    // The uname here replaces the armv7l table given to Linux(), so -m answers armv5tel.
    profile.Uname({"Linux seagate 2.6.31.8 #1 Wed Jun 20 10:00:00 CEST 2018 armv5tel GNU/Linux", "Linux",
                   "seagate", "2.6.31.8", "#1 Wed Jun 20 10:00:00 CEST 2018", "armv5tel", "unknown",
                   "GNU/Linux"});
    profile.Greeting = "\nWelcome to the Seagate test device.\n";
    profile.Folder("/lacie/var");
    profile.Folder("/lacie/tmp");
    profile.File("/etc/initng/runlevel/default.runlevel", "system/bootmisc\nnet/lo\ndaemon/sshd\n");
    AddSudo(profile);
    PackageTools::AddFor(profile, PackageTools::TPackageKind::TarGz);
    return profile;
}

TDeviceProfile SynologyDsm6()
{
    TDeviceProfile profile = Linux("Synology DSM 6", UnameX86_64);
    profile.HostName = "DiskStation";
    profile.Uname(
        {"Linux DiskStation 4.4.59+ #25556 SMP PREEMPT Thu Mar 4 17:54:41 CST 2021 x86_64 GNU/Linux "
         "synology_apollolake_918+",
         "Linux", "DiskStation", "4.4.59+", "#25556 SMP PREEMPT Thu Mar 4 17:54:41 CST 2021", "x86_64",
         "unknown", "GNU/Linux"});
    profile.Greeting = "\nSynology strongly advises you not to run commands as the root user.\n\n";
    profile.CommandNotFound = "-sh: %s: command not found";
    // The trust level starts at "0", while AddSynopkg's description asks for level 2 before an
    // install on this version, so a test has to change the file first.
    profile.File("/etc/synoinfo.conf", "unique=\"synology_apollolake_918+\"\npkg_source_trust_level=\"0\"\n");
    profile.File("/etc.defaults/VERSION", "majorversion=\"6\"\nminorversion=\"2\"\nproductversion=\"6.2.4\"\n"
                                          "buildnumber=\"25556\"\n");
    PackageTools::AddFor(profile, PackageTools::TPackageKind::Spk);
    profile.Folder("/volume1/@tmp");
    AddSudo(profile);
    return profile;
}

TDeviceProfile SynologyDsm7(bool runsAsRoot)
{
    // Derives from SynologyDsm6, so synoinfo.conf with trust level "0", the folders and sudo all
    // stay. HostName stays DiskStation, because the new uname keeps that node name.
    TDeviceProfile profile = SynologyDsm6();
    profile.Name = "Synology DSM 7";
    profile.Uname({"Linux DiskStation 4.4.302+ #64570 SMP Wed Nov 8 14:18:01 CST 2023 x86_64 GNU/Linux "
                   "synology_apollolake_918+",
                   "Linux", "DiskStation", "4.4.302+", "#64570 SMP Wed Nov 8 14:18:01 CST 2023", "x86_64",
                   "unknown", "GNU/Linux"});
    profile.File("/etc.defaults/VERSION", "majorversion=\"7\"\nminorversion=\"2\"\nproductversion=\"7.2.1\"\n"
                                          "buildnumber=\"69057\"\n");
    // runsAsRoot picks the run-as value. With false the file reads
    // {"defaults":{"run-as":"package"}}, the same text that the QuorvantaRS file below always
    // gets.
    profile.File("/var/packages/Quorvanta/conf/privilege",
                 std::string("{\"defaults\":{\"run-as\":\"") + (runsAsRoot ? "root" : "package") + "\"}}\n");
    profile.File("/var/packages/QuorvantaRS/conf/privilege", "{\"defaults\":{\"run-as\":\"package\"}}\n");
    return profile;
}

TDeviceProfile Thecus()
{
    TDeviceProfile profile = Linux("Thecus", UnameX86_64);
    profile.HostName = "N5550";
    profile.Uname({"Linux N5550 3.2.40 #1 SMP Wed Feb 4 11:12:33 CST 2015 x86_64 GNU/Linux", "Linux", "N5550",
                   "3.2.40", "#1 SMP Wed Feb 4 11:12:33 CST 2015", "x86_64", "unknown", "GNU/Linux"});
    profile.Greeting = "\nWelcome to the Thecus test device.\n";
    // The file holds only the text of an SQLite header line, not a real database.
    profile.File("/etc/cfg/thecusid.db", "SQLite format 3\n");
    profile.Folder("/raiddata/0");
    // Busybox ash, without sudo.
    profile.CommandNotFound = "-sh: %s: not found";
    // This builder has no sudo, so su is the only way to become root.
    AddSu(profile, TSuKind::Busybox);
    PackageTools::AddFor(profile, PackageTools::TPackageKind::TarGz);
    return profile;
}

TDeviceProfile WdNas()
{
    TDeviceProfile profile = Linux("WD", UnameArmv7);
    profile.HostName = "MyCloud";
    profile.Uname({"Linux MyCloud 3.2.40 #1 SMP Mon Jul 6 10:00:00 CST 2020 armv7l GNU/Linux", "Linux",
                   "MyCloud", "3.2.40", "#1 SMP Mon Jul 6 10:00:00 CST 2020", "armv7l", "unknown",
                   "GNU/Linux"});
    profile.Greeting = "\nWelcome to the WD test device.\n";
    profile.Script("/usr/local/bin/wdlog", "echo \"wdlog: no events\"\n");
    AddSudo(profile);
    PackageTools::AddFor(profile, PackageTools::TPackageKind::TarGz);
    return profile;
}

TDeviceProfile Zyxel()
{
    TDeviceProfile profile = Linux("Zyxel", UnameArmv7);
    profile.HostName = "NAS326";
    profile.Uname({"Linux NAS326 3.10.39 #1 SMP Tue Apr 11 10:00:00 CST 2023 armv7l GNU/Linux", "Linux",
                   "NAS326", "3.10.39", "#1 SMP Tue Apr 11 10:00:00 CST 2023", "armv7l", "unknown",
                   "GNU/Linux"});
    profile.Greeting = "\nBusyBox on the Zyxel test device.\n";
    profile.CommandNotFound = "-sh: %s: not found";
    profile.Folder("/etc/zyxel");
    profile.Folder("/i-data/.system/zy-pkgs/tmp");
    // Gets both su and curl, next to the wget wrapper from the Linux base.
    AddSu(profile, TSuKind::Busybox);
    AddCurl(profile);
    PackageTools::AddFor(profile, PackageTools::TPackageKind::TarGz);
    return profile;
}

TDeviceProfile FreeBSD11()
{
    // Only the release and the name differ from FreeBSD12 below. Both share everything else
    // through FreeBSD().
    return FreeBSD("11.4-RELEASE-p13", "FreeBSD 11");
}

TDeviceProfile FreeBSD12()
{
    return FreeBSD("12.4-RELEASE-p9", "FreeBSD 12");
}

TDeviceProfile Manjaro()
{
    // The uname table is written inline, so HostName comes from its "manjaro" node name.
    TDeviceProfile profile = Linux(
        "Manjaro", {"Linux manjaro 6.6.19-1-MANJARO #1 SMP PREEMPT_DYNAMIC Fri Mar  1 18:16:08 UTC 2024 "
                    "x86_64 GNU/Linux",
                    "Linux", "manjaro", "6.6.19-1-MANJARO",
                    "#1 SMP PREEMPT_DYNAMIC Fri Mar  1 18:16:08 UTC 2024", "x86_64", "unknown", "GNU/Linux"});
    // No package tools are added, so this device has no tar, killall or dpkg until pacman installs
    // dpkg.
    profile.Greeting = "Welcome to Manjaro, the test device.\n";
    // pacman asks before it installs; dpkg comes from its own package.
    profile.Script("/usr/bin/pacman", R"sh(if [ "$1" != "-S" ] || [ -z "$2" ]; then
  echo "error: no operation specified (use -h for help)" >&2; exit 1
fi
echo "resolving dependencies..."
echo "Packages (1) $2-1.22.6-1"
printf ":: Proceed with installation? [Y/n] "
IFS= read -r answer
case "$answer" in
  ""|Y|y) ;;
  *) exit 1 ;;
esac
if [ "$2" = dpkg ]; then
  printf '#!/bin/sh\necho "Debian '\''dpkg'\'' package management program version 1.22.6 (amd64)."\n' > /usr/bin/dpkg
  chmod 755 /usr/bin/dpkg
fi
echo "(1/1) installing $2"
)sh");
    // The pacman script needs -S and a name. An empty answer or Y/y goes on, and any other answer
    // exits 1. Only "pacman -S dpkg" writes /usr/bin/dpkg, which answers with a version line; any
    // other name just prints "installing".
    AddSudo(profile);
    return profile;
}

TDeviceProfile UnknownLinux()
{
    // Gets only the Linux base: the mips uname, the wget wrapper and df, with no sudo, su or
    // package tools.
    TDeviceProfile profile = Linux("unknown", UnameMips);
    profile.Greeting = "\nWelcome to the router test device.\n";
    return profile;
}

} // namespace DeviceProfiles
