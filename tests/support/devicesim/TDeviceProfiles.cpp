#include "TDeviceProfiles.h"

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

const char* const LinuxDf = R"sh(echo "Filesystem      Size  Used Avail Use% Mounted on"
echo "/dev/root        29G  6.1G   22G  23% /"
echo "tmpfs           987M     0  987M   0% /tmp"
)sh";

} // namespace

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

const char* const FreeBSD13Banner = "Last login: Tue Mar  5 10:12:44 2024 from 192.0.2.10\r\n"
                                    "FreeBSD 13.2-RELEASE GENERIC\r\n"
                                    "\r\n"
                                    "Welcome to the FreeBSD test device.\r\n"
                                    "\r\n";

const char* const KaliBanner = "Linux kali 6.6.9-amd64 #1 SMP PREEMPT_DYNAMIC Kali 6.6.9-1kali1 x86_64\r\n"
                               "\r\n"
                               "Welcome to the Kali GNU/Linux test device.\r\n"
                               "Last login: Tue Mar  5 10:12:44 2024 from 192.0.2.10\r\n";

TDeviceProfile Linux(const std::string& name, const TUnameAnswers& uname)
{
    TDeviceProfile profile;
    profile.Name = name;
    profile.HostName = uname.NodeName;
    profile.Uname(uname);
    profile.Script("/bin/df", LinuxDf);
    profile.CommandNotFound = "-bash: %s: command not found";
    AddWget(profile);
    return profile;
}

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

void AddSudo(TDeviceProfile& profile)
{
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
  : > /var/run/sudo-granted
fi
# Not exec: the device's tools are shell functions, which exec would pass by.
"$@"
)sh");
}

void AddSu(TDeviceProfile& profile)
{
    profile.Script("/bin/su", std::string(AskPasswordFunction) + R"sh(if ! ask_password "Password: "; then
  sleep 1
  echo "su: Authentication failure"
  exit 1
fi
export USER=root LOGNAME=root HOME=/root
export PS1='@HOSTNAME@:~# '
cd /root
/bin/sh -i
)sh");
}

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

TDeviceProfile Debian()
{
    TDeviceProfile profile = Linux(
        "Debian", {"Linux debian 6.1.0-18-amd64 #1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 "
                   "(2024-02-01) x86_64 GNU/Linux",
                   "Linux", "debian", "6.1.0-18-amd64", "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)",
                   "x86_64", "unknown", "GNU/Linux"});
    profile.Greeting =
        "Linux debian 6.1.0-18-amd64 #1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01) x86_64\n"
        "\n"
        "Welcome to the Debian test device.\n"
        "Last login: Tue Mar  5 10:12:44 2024 from 192.0.2.10\n";
    profile.File("/etc/debian_version", "12.5\n");
    profile.File("/etc/os-release",
                 "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                 "VERSION_ID=\"12\"\nID=debian\n");
    profile.Script("/usr/bin/dpkg", R"sh(case "$1" in
  --version) echo "Debian 'dpkg' package management program version 1.21.22 (amd64)." ;;
  *) echo "dpkg: error: the test device does not answer '$*'" >&2; exit 2 ;;
esac
)sh");
    AddSudo(profile);
    AddCurl(profile);
    return profile;
}

TDeviceProfile ReadyNas()
{
    TDeviceProfile profile =
        Linux("ReadyNAS", {"Linux nas 4.4.218.armada.1 #1 SMP Mon Jan 1 00:00:00 UTC 2024 armv7l GNU/Linux",
                           "Linux", "nas", "4.4.218.armada.1", "#1 SMP Mon Jan 1 00:00:00 UTC 2024", "armv7l",
                           "unknown", "GNU/Linux"});
    profile.Greeting = "\nWelcome to the NAS test device.\n\n";
    profile.CommandNotFound = "-sh: %s: command not found";
    profile.Script("/usr/sbin/readynasd", "echo \"readynasd: already running\"\n");
    profile.Folder("/usr/lib");
    AddSu(profile);
    return profile;
}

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
    profile.Without("wget");
    AddFetch(profile);
    return profile;
}

} // namespace DeviceProfiles
