// Detection of the device's processor and kind of system, and of the programs installed on it:
// probes typed into the device's shell.
#include "installer/LinuxInstallerMain.h"
#include "installer/detect/SystemDetection.h"

#include "foundation/core/BasicsPaths.h"
#include "foundation/core/Exception.h"
#include "foundation/ui/UserIO.h"
#include "installer/install/PackageDownload.h"
#include "installer/shell/ShellProtocol.h"

#include <array>

namespace {

// Variables of the device shell that would change the language or the layout of the answers.
const std::array<const char*, 11> ShellVariables{"LANG",        "LANGUAGE",     "LC_CTYPE", "LC_COLLATE",
                                                 "LC_MONETARY", "LC_NUMERIC",   "LC_TIME",  "LC_MESSAGES",
                                                 "LC_ALL",      "HUMAN_BLOCKS", "TERM"};

// Where QNAP keeps its apps, by volume; the first found wins.
const std::array<const char*, 3> QnapAppFolders{"/share/CACHEDEV1_DATA/.qpkg", "/share/HDA_DATA/.qpkg",
                                                "/share/CACHEDEV2_DATA/.qpkg"};

// If any one of these files exists on the device, killall may be used; if none does, AvoidKillAll
// stays set.
const std::array<const char*, 3> KillAllPaths{"/usr/bin/killall", "/bin/killall", "/sbin/killall"};

// Sent only after the user agrees, when no system type was found on a Manjaro or Arch Linux
// device.
const char* const ManjaroDpkgCommand = "sudo pacman -S dpkg";

} // namespace

// waitMore is true for every probe and the timeout is always ShellTimings.StandardMs; the raw
// reply bytes are turned into text by DecodeReply.
QString TForm1::DetectionCmd(const QString& command, bool standardSettings)
{
    // Set-up commands are neither shown nor preceded by a line feed; probes are both.
    QByteArray reply;
    ExecuteCmd(standardSettings, command, standardSettings, true, ShellTimings.StandardMs, reply);
    return DecodeReply(reply);
}

// Sets up the shell and then detects the processor, the disks and the system type, filling the
// window's detection fields. The loop runs again only after the dpkg install below.
void TForm1::InitialDetectionCommands(int WhichIndex)
{
    // A Yes to the dpkg question on Manjaro or Arch Linux installs dpkg and detects once more.
    for (;;) {
        // Both are reset on each pass, because DetectSystemType clears txtSudo for systems without
        // sudo and a second pass must start from the same state.
        Detection = TDetectionState{};
        txtSudo = QStringLiteral("sudo ");

        // The prompt must be set before any command, and echo is turned off so that the typed
        // commands do not come back inside the answers parsed below.
        SetPrompt();
        DetectionCmd(QStringLiteral("stty -echo"), false);
        // Each variable name is quoted by Enclosed before it is unset.
        for (const char* variable : ShellVariables)
            DetectionCmd(QStringLiteral("unset ") + Enclosed(QLatin1String(variable)), false);
        // The answers of both locale calls are not used here.
        DetectionCmd(QStringLiteral("locale"), false);
        // The UTF-8 exports are skipped when isFreeBSD is set.
        if (!isFreeBSD) {
            DetectionCmd(QStringLiteral("export LC_ALL=en_GB.UTF-8"), false);
            DetectionCmd(QStringLiteral("export LANG=en_GB.UTF-8"), false);
            DetectionCmd(QStringLiteral("export LOCALE=UTF-8"), false);
        }
        DetectionCmd(QStringLiteral("locale"), false);

        Log(QString());
        Log(QStringLiteral("CPU TYPE DETECTION"));
        // Trailing line breaks are removed before the answer is both logged and parsed, so the
        // same text feeds the name, processor and Manjaro checks.
        const QString uname = AnswerForLog(DetectionCmd(QStringLiteral("uname -a")));
        Log(uname);
        LastSystemName = SystemNameFromUname(uname);
        // The lambda sends its file probe only if parsing reaches the 64-bit PowerPC case without
        // "5.0" in the answer, so no extra command is sent on other processors.
        const int cpu = CPUTypeFromUname(
            uname, [this] { return FileExistsViaSSH(QStringLiteral("/usr/lib/sysctl.d/void.conf")); });
        SetCPUType(cpu);
        // isManjaro is only ever set to true here, never cleared.
        if (UnameNamesManjaro(uname))
            isManjaro = true;
        // CPUTypeNames is indexed by the TCPUType value, so its order must follow that enum.
        Log(cpu == cpuNone ? QStringLiteral("CPU TYPE NOT DETECTED")
                           : QStringLiteral("Detected: ") + CPUTypeNames.at(cpu));

        Log(QString());
        Log(QStringLiteral("DISK CONFIGURATION AND FREE SPACE"));
        // The answer is kept in df with its line breaks and trimmed only for the log.
        df = DetectionCmd(QStringLiteral("df -h"));
        Log(AnswerForLog(df));
        Log(QString());
        Log(QStringLiteral("SYSTEM TYPE DETECTION"));

        QString qnapAppFolder;
        // qnapAppFolder stays empty unless a QNAP app folder was found.
        const int type = DetectSystemType(WhichIndex, uname, qnapAppFolder);

        // The loop starts by assuming killall must be avoided, and stops probing at the first path
        // that exists.
        AvoidKillAll = true;
        for (const char* path : KillAllPaths)
            if (FileExistsViaSSH(QLatin1String(path))) {
                AvoidKillAll = false;
                break;
            }

        // The folder is taken from the conf file only when detection set none. Example:
        // daemon=/opt/a/prog gives "/opt/a/prog", cut at its last slash to "/opt/a".
        if (installPath.isEmpty()) {
            const QString daemon = DaemonFromConf(DetectionCmd(QStringLiteral("cat /etc/QuorvantaCL.conf")));
            if (!daemon.isEmpty())
                installPath = daemon.left(daemon.lastIndexOf(QLatin1Char('/')));
        }
        // Each program's folder is derived from the product's; on QNAP the folder just found is that
        // of the program this detection ran for.
        detectedInstallPath = qnapAppFolder.isEmpty() || installPath.isEmpty()
                                  ? installPath
                                  : qnapAppFolder + QStringLiteral("/QuorvantaCL");

        // A found type ends the detection; the Manjaro question below is reached only with itNone.
        if (type != itNone) {
            Log(QStringLiteral("Detected: ") + InstallTypeNames.at(type));
            Log(QString());
            return;
        }
        // With no type found, dpkg is offered; a Yes installs it and then restarts the whole loop,
        // shell set-up included, so that the dpkg probe can now match.
        const QString dpkgCommand = QLatin1String(ManjaroDpkgCommand);
        // After Cancel the command would not be sent: a Yes would only detect, and ask, again and again.
        if (isManjaro && !Canceling &&
            GetDecision(
                QStringLiteral("On Manjaro or Arch Linux, we need to install dpkg to install Quorvanta.\r\n"
                               "\r\nOK to run \"") +
                    dpkgCommand + QStringLiteral("\"?"),
                true, false, 0, true)) {
            // The install command is sent with the same timeout as any probe.
            DetectionCmd(dpkgCommand);
            continue;
        }
        // The method returns with the type still itNone.
        Log(QStringLiteral("NO SYSTEM TYPE DETECTED"));
        Log(QString());
        return;
    }
}

// The system type comes first from uname (FreeBSD), then from probes sent in a fixed order. Each
// probe is guarded by type == itNone, so the first match wins and no later probe is sent. Each
// branch sets the folders, init folder and sudo prefix for its system.
int TForm1::DetectSystemType(int WhichIndex, const QString& uname, QString& qnapAppFolder)
{
    int type = FreeBSDTypeFromUname(uname);
    // The window's install type is set even when the type is itNone.
    SetInstallType(type);
    // isFreeBSD is read right after SetInstallType, and FreeBSD gets a fixed folder and an empty
    // sudo prefix.
    if (isFreeBSD) {
        installPath = QStringLiteral("/usr/local/lib/Quorvanta");
        txtSudo.clear();
    }
    // Keeps the local result and the window's install type in step.
    const auto found = [&](int detected) {
        type = detected;
        SetInstallType(type);
    };
    // The watchdog beside the product: the product's folder with "Overseer" appended.
    const auto setPaths = [&](const char* path, bool overseerBeside) {
        // overseerBeside appends text with no slash, so "/x/P" gives a watchdog folder
        // "/x/POverseer" beside the product folder.
        installPath = QLatin1String(path);
        if (overseerBeside)
            OverseerPath = installPath + QStringLiteral("Overseer/QuorvantaOverseer");
    };

    if (type == itNone) {
        // An answer counts only if it holds an '@' and has no "No such" error text.
        const QString answer = DetectionCmd(QStringLiteral("ls /volume1/.@plugins/etc/init.d"));
        if (!answer.contains(QLatin1String("No such")) && answer.contains(QLatin1Char('@'))) {
            found(itASUSTOR);
            setPaths("/volume1/.@plugins/lib/Quorvanta", false);
            OverseerPath = QStringLiteral("/volume1/.@plugins/lib/QuorvantaOverseer/QuorvantaOverseer");
            LinuxInitDir = QStringLiteral("/volume1/.@plugins/etc/init.d");
            forceSimpleLinksInLinuxInitDir = true;
            tempFolder2 = QStringLiteral("/volume1/.@tmp");
        }
    }
    // installPath is cleared first, so it stays empty when none of the app folders exists. The
    // first folder that exists wins, and a watchdog inside the product folder is preferred over
    // one in its own folder.
    if (type == itNone && FileExistsViaSSH(QStringLiteral("/sbin/qpkg"))) {
        found(itQNAP);
        KillAllinCheckInstalledVersion = false;
        NeedInstallationFolder = false;
        installPath.clear();
        for (const char* folder : QnapAppFolders)
            if (FolderExistsViaSSH(QLatin1String(folder))) {
                qnapAppFolder = QLatin1String(folder);
                installPath = qnapAppFolder + QLatin1Char('/') + WhichBinary;
                const QString inProduct = qnapAppFolder + QStringLiteral("/QuorvantaCL/QuorvantaOverseer");
                OverseerPath = FileExistsViaSSH(inProduct)
                                   ? inProduct
                                   : qnapAppFolder + QStringLiteral("/QuorvantaOverseer/QuorvantaOverseer");
                break;
            }
        LinuxInitDir.clear();
    }
    // The majorversion line of the version file decides between DSM 5/6 and DSM 7.
    if (type == itNone && FileExistsViaSSH(QStringLiteral("/etc/synoinfo.conf"))) {
        const QString version = DetectionCmd(QStringLiteral("cat /etc.defaults/VERSION"));
        if (!IsDSM7OrLater(version)) {
            found(itSynologyDSM6);
            SynologyUseDSM7QuorvantaUser = false;
        } else {
            found(itSynologyDSM7);
            RedetectEveryTime = true;
            OverseerPath = QStringLiteral("/var/packages/Quorvanta/target/usr/bin/QuorvantaOverseer");
            // WhichIndex is checked before it indexes DSM7PrivilegeCmds, and an index out of range
            // throws ERangeError.
            if (WhichIndex < 0 || WhichIndex >= static_cast<int>(DSM7PrivilegeCmds.size()))
                throw ERangeError(QStringLiteral("Range check error"));
            const QString privilegeCmd = DSM7PrivilegeCmds[static_cast<std::size_t>(WhichIndex)];
            // An empty command is not sent. The empty answer has no "root", so the separate user
            // is then used.
            const QString privilege = privilegeCmd.isEmpty() ? QString() : DetectionCmd(privilegeCmd);
            SynologyUseDSM7QuorvantaUser = !privilege.contains(QLatin1String("\"root\""));
            // QuorvantaRunUserPara is only set here, not cleared when root is found.
            if (SynologyUseDSM7QuorvantaUser)
                QuorvantaRunUserPara = QStringLiteral("-u Quorvanta ");
        }
        // Both DSM versions share this folder; the watchdog path was set above only for DSM 7.
        setPaths("/var/packages/Quorvanta/target/usr/bin", false);
        LinuxInitDir.clear();
        KillAllinCheckInstalledVersion = false;
    }
    if (type == itNone && FileExistsViaSSH(QStringLiteral("/etc/cfg/thecusid.db"))) {
        found(itThecus);
        setPaths("/raiddata/0/Quorvanta", true);
        LinuxInitDir.clear();
        txtSudo.clear();
    }
    if (type == itNone && FileExistsViaSSH(QStringLiteral("/usr/local/bin/wdlog"))) {
        found(itWD);
        // Outside JustCheck, the warning is shown and the throw ends detection. With JustCheck,
        // the type is returned with no paths set.
        if (!JustCheck) {
            const QString page = QLatin1String(WDDownloadPage);
            ShowInfoOrWarning(
                QStringLiteral("Please download the WD packages from ") + page +
                    QStringLiteral(". This tool cannot install Quorvanta on Western Digital devices."),
                false);
            throw Exception(QStringLiteral("Please go to ") + page);
        }
    }
    if (type == itNone && FileExistsViaSSH(QStringLiteral("/usr/sbin/readynasd"))) {
        found(itReadyNAS);
        setPaths("/usr/lib/Quorvanta", false);
        txtSudo.clear();
    }
    // Both folders must exist.
    if (type == itNone && FolderExistsViaSSH(QStringLiteral("/lacie/var")) &&
        FolderExistsViaSSH(QStringLiteral("/etc/initng"))) {
        found(itSeagate);
        setPaths("/lacie/var/Quorvanta", true);
        LinuxInitDir.clear();
        tempFolder = QStringLiteral("/var/tmp");
        tempFolder2 = QStringLiteral("/lacie/tmp");
    }
    if (type == itNone && FolderExistsViaSSH(QStringLiteral("/etc/zyxel"))) {
        found(itZyxel);
        setPaths("/i-data/.system/zy-pkgs/Quorvanta", true);
        LinuxInitDir.clear();
        tempFolder = QStringLiteral("/i-data/.system/zy-pkgs/tmp");
        txtSudo.clear();
    }
    if (type == itNone && DetectionCmd(QStringLiteral("dpkg --version"))
                              .contains(QLatin1String("package management program"))) {
        found(itDebian);
        setPaths("/usr/lib/Quorvanta", false);
        LinuxInitDir.clear();
    }
    if (type == itNone) {
        const QString answer = DetectionCmd(QStringLiteral("rpm --version"));
        // An rpm answer from BusyBox does not count as an RPM system.
        if (answer.contains(QLatin1String("RPM version")) && !answer.contains(QLatin1String("BusyBox"))) {
            found(itRPM);
            setPaths("/usr/lib/Quorvanta", false);
            LinuxInitDir.clear();
        }
    }
    // This is the last fallback: the binary is found through the PATH. Example: if "which" prints
    // "/usr/bin/prog" and "file" says it links to "/opt/p/prog", installPath becomes "/opt/p", the
    // target's folder without its trailing slash.
    if (type == itNone) {
        const QString answer = DetectionCmd(QStringLiteral("which ") + Enclosed(WhichBinary));
        if (answer.contains(QLatin1Char('/') + WhichBinary)) {
            found(itTarGz);
            const QString path = answer.trimmed();
            const QString program = LinkTarget(DetectionCmd(QStringLiteral("file ") + Enclosed(path)), path);
            installPath = ExcludeTrailingSlash(ExtractUnixFilePath(program));
            RedetectEveryTime = true;
            LinuxInitDir.clear();
        }
    }
    return type;
}
