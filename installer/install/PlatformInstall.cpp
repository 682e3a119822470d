// One program on the connected device: the checks before an installation, the installer of the
// detected kind of device, and the web link afterwards. The NAS and FreeBSD installers set what
// differs on their platform and hand over to the Linux installers.

#include "installer/LinuxInstallerMain.h"
#include "installer/detect/SystemDetection.h"
#include "installer/install/InstallCommands.h"
#include "installer/install/PackageDownload.h"

#include "foundation/core/BasicsPaths.h"
#include "foundation/core/Exception.h"
#include "foundation/core/KZGlobal.h"
#include "foundation/ui/UserIO.h"

namespace {

// The loader that ARM 32 Bit programs ask for, and where devices keep it under other names.
constexpr char ArmLoader[] = "/lib/ld-linux.so.3";
// Tried in this order; LinkArmLoader links the first one that exists and ignores the rest.
constexpr std::array<const char*, 3> ArmLoaderCandidates{"/lib/ld-linux-armhf.so.3",
                                                         "/lib/arm-linux-gnueabihf/ld-linux.so.3",
                                                         "/lib/arm-linux-gnueabihf/ld-linux-armhf.so.3"};

// The sed command in ChangeSynoTrustLevel spells out this path in its own text, so a change here
// must be made there as well.
constexpr char SynoInfo[] = "/etc/synoinfo.conf";
// Ends at the opening quote, so the character right after the marker is the level itself: in
// pkg_source_trust_level="1" that is '1'.
constexpr char TrustLevelMarker[] = "pkg_source_trust_level=\"";

// Does nothing when the loader already exists. If no candidate exists either, it does nothing and
// raises no error, and the installation goes on.
void LinkArmLoader(TForm1& form)
{
    if (form.FileExistsViaSSH(QLatin1String(ArmLoader)))
        return;
    for (const char* loader : ArmLoaderCandidates)
        if (form.FileExistsViaSSH(QLatin1String(loader))) {
            SendCmd(form, form.txtSudo + QStringLiteral("ln -s ") + QLatin1String(loader) + QLatin1Char(' ') +
                              QLatin1String(ArmLoader));
            return;
        }
}

// The installer of the detected kind of device; steps 4 to 7 of an installation.
bool RunInstaller(TForm1& form, TQuorvantaProducts which)
{
    // These checks return false instead of throwing, so InstallQuorvanta takes its not-completed
    // path and starts the stopped programs again.
    if (form.NeedInstallationFolder && form.installPath.isEmpty()) {
        form.Log(QStringLiteral("No installation folder detected"));
        return false;
    }
    // A CPU type of 0 counts as not detected. Every later step uses the CPU type as an index into
    // the per-processor tables.
    if (form.Choices.CPUType == 0) {
        form.Log(QStringLiteral("No CPU type detected"));
        return false;
    }
    // Runs before the switch, so a JustStart run on ARM 32 Bit also gets the link.
    if (form.Choices.CPUType == cpuARM32)
        LinkArmLoader(form);
    // DSM 6 and DSM 7 share one installer, which reads InstallType itself. The three FreeBSD types
    // share one too, which turns InstallType into an index counted from itFreeBSD11.
    switch (form.Choices.InstallType) {
    case itDebian:
        return form.InstallDebian(QString(), QString());
    case itRPM:
        return form.InstallRPM(QString(), QString());
    case itTarGz:
        return form.InstallGenericPackage(QString(), QString());
    case itASUSTOR:
        return form.InstallASUS();
    case itReadyNAS:
        return form.InstallNetgear();
    case itQNAP:
        return form.InstallQNAP();
    case itSeagate:
        return form.InstallSeagate();
    case itSynologyDSM6:
    case itSynologyDSM7:
        return form.InstallSynology();
    case itThecus:
        return form.InstallThecus();
    case itZyxel:
        return form.InstallZyxel();
    case itFreeBSD11:
    case itFreeBSD12:
    case itFreeBSD13:
        // Only the FreeBSD installer takes the product as an argument, because it passes it on to
        // FreeBSDPackageURL; the other installers read WhichProduct.
        return form.InstallFreeBSD(which);
    // An unknown install type fails like a missing folder: false, and the stopped programs are
    // started again.
    default:
        form.Log(QStringLiteral("Platform not supported yet"));
        return false;
    }
}

// An installation that did not complete must not leave the device without the programs this run
// stopped: the installed program (stopped before the installation) and the watchdog run again.
// Errors on the way are logged only, so the reason the installation ended stays the one reported.
void StartWhatTheRunStopped(TForm1& form)
{
    // Errors are swallowed here because this runs inside InstallQuorvanta's catch block, which
    // must rethrow the original exception.
    try {
        EvenAfterCancel(form, [&form] {
            // Restarts the program only if one was installed before this run and its folder is
            // known. JustStart and JustCheck runs are left alone.
            if (form.alreadyInstalled && !form.JustStart && !form.JustCheck && !form.installPath.isEmpty()) {
                form.Log(QStringLiteral("Starting ") + form.WhichBinary +
                         QStringLiteral(" again, as its installation did not complete"));
                form.StartInstalledBinary();
            }
            // The watchdog is started whether or not the program above was.
            form.StartOverseer();
        });
    } catch (const Exception& e) {
        form.Log(QStringLiteral("Could not start the stopped programs again: ") + e.Message());
    }
}

// The Seagate initng service file of the current program.
QByteArray InitngServiceFile(const QString& binary, const QString& folder)
{
    // The same lower-case name is used at InstallSeagate for the file /etc/initng/<service>.i and
    // for the runlevel entry, so the three must match.
    const QString service = binary.toLower();
    // For binary and folder "QuorvantaRS" this gives "service quorvantars {" and the start line
    // "/lacie/var/QuorvantaRS/QuorvantaRS start".
    const QStringList lines{QStringLiteral("# This is a i file, used by initng parsed by install_service"),
                            QString(),
                            QStringLiteral("service ") + service + QStringLiteral(" {"),
                            QStringLiteral("  need = dashboard/ready;"),
                            QStringLiteral("  start_timeout = 600;"),
                            QStringLiteral("  never_kill;"),
                            QStringLiteral("  script start = {"),
                            QStringLiteral("       /lacie/var/") + folder + QLatin1Char('/') + binary +
                                QStringLiteral(" start"),
                            QStringLiteral("  };"),
                            QStringLiteral("}")};
    QByteArray bytes;
    StringToUTF8Safe(lines.join(QStringLiteral("\r\n")), bytes);
    return bytes;
}

// Gives a DSM 7 package the default run-as user root through its privilege file.
void RunPackageAsRoot(TForm1& form, const QString& package)
{
    // Uses plain sudo, not txtSudo. The package name goes in unquoted; callers pass "Quorvanta" or
    // WhichBinary.
    SendCmd(form, QStringLiteral("sudo synopkg stop ") + package);
    // The quotes are escaped once for C++ and once for the echo inside sh -c, so the file receives
    // {"defaults":{"run-as":"root"}}.
    SendCmd(form,
            QStringLiteral(
                "sudo sh -c 'echo \"{\\\"defaults\\\":{\\\"run-as\\\":\\\"root\\\"}}\" >/var/packages/") +
                package + QStringLiteral("/conf/privilege'"));
    SendCmd(form, QStringLiteral("sudo synopkg start ") + package);
}

} // namespace

bool TForm1::InstallQuorvanta(TQuorvantaProducts which)
{
    Step = TProgramStep(which);

    bool result = false;
    try {
        // The version check stops the program and the watchdog, and may fail after that (su
        // refused before killall): what it stopped must run again as after a failed installer.
        CheckInstalledVersion(which, true);
        // A check-only run ends here with success; no installer runs.
        if (JustCheck)
            return true;
        result = RunInstaller(*this, which);
    } catch (...) {
        // Any exception, not only Exception, restarts what the run stopped and is then rethrown
        // unchanged.
        StartWhatTheRunStopped(*this);
        throw;
    }
    // A step cut short by Cancel is not done either.
    if (!result || Canceling) {
        StartWhatTheRunStopped(*this);
        return false;
    }
    // On success only the watchdog is started here; the installers bring up the program itself.
    StartOverseer();

    switch (which) {
    case pQuorvanta:
        ShowResultLink(which);
        break;
    case pOverseer:
        // On DSM 7 InstallSynology returns true for the overseer without installing anything, so
        // there is no link to show.
        if (Choices.InstallType != itSynologyDSM7)
            ShowResultLink(which);
        break;
    case pRemoteService:
        // The remote service is configured only on Synology and only when chosen, and before its
        // link is shown.
        if (Choices.ConfigureRemServ &&
            (Choices.InstallType == itSynologyDSM6 || Choices.InstallType == itSynologyDSM7))
            ConfigureRemoteService();
        ShowResultLink(which);
        break;
    }
    return true;
}

bool TForm1::InstallASUS()
{
    return InstallGenericPackage(QString(), QString());
}

bool TForm1::InstallNetgear()
{
    // Su comes before the JustStart test, so even a plain start runs as root.
    Su();
    if (JustStart)
        return StartInstalledBinary();
    // An existing configuration file is kept. The first echo creates the file with ">" and the
    // second appends with ">>", so their order matters.
    if (WhichProduct == pQuorvanta && !FileExistsViaSSH(QStringLiteral("/etc/QuorvantaCL.conf"))) {
        SendCmd(*this, QStringLiteral("echo ") + Enclosed(QStringLiteral("workdir=/apps/.Quorvanta")) +
                           QStringLiteral(" >/etc/QuorvantaCL.conf"));
        SendCmd(*this, QStringLiteral("echo ") + Enclosed(QStringLiteral("tempdir=/tmp")) +
                           QStringLiteral(" >>/etc/QuorvantaCL.conf"));
    }
    // Set before InstallDebian, which runs with it.
    AvoidKillAll = true;
    return InstallDebian(QString(), QString());
}

bool TForm1::InstallQNAP()
{
    if (JustStart)
        return StartInstalledBinary();
    // Set after the JustStart test, so a plain start does not change it.
    DisallowInitCheck = true;
    if (WhichProduct == pOverseer) {
        Log(QStringLiteral(
            "On QNAP, the overseer is included in Quorvanta itself, and should not be installed "
            "separately."));
        // Counts as success, so InstallQuorvanta still starts the watchdog and shows a link.
        return true;
    }
    QString url;
    QString fileName;
    // The remote service has a fixed release address; Quorvanta's address comes from its
    // version-information file. The file name that call fills in is not passed on.
    if (WhichProduct == pRemoteService)
        url = ReleasePackageURL(pRemoteService, TPackageKind::Qpkg, Choices.CPUType);
    else
        DownloadVersionInfo(VersionInfoFile(TPackageKind::Qpkg, Choices.CPUType), fileName, url);
    tempFolder = QStringLiteral("/share/CACHEDEV1_DATA/.tmp");
    tempFolder2 = QStringLiteral("/tmp");
    return InstallGenericPackage(url, QString());
}

bool TForm1::InstallSeagate()
{
    if (JustStart)
        return StartInstalledBinary();
    // The service file and runlevel entry below are written whatever this returns; its result is
    // returned only at the end.
    const bool result = InstallGenericPackage(QString(), QString());

    const QString service = WhichBinary.toLower();
    const QString folder = WhichProduct == pQuorvanta ? QStringLiteral("Quorvanta") : WhichBinary;
    QByteArray reply;
    SaveTextFile(InitngServiceFile(WhichBinary, folder),
                 QStringLiteral("/etc/initng/") + service + QStringLiteral(".i"), QString(),
                 QStringLiteral("/tmp/") + service + QStringLiteral(".i.temp.txt"), QStringLiteral("root"),
                 QStringLiteral("root"), false, reply);

    const QString runlevelFile = QStringLiteral("/etc/initng/runlevel/default.runlevel");
    const QString runlevel = SendCmd(*this, QStringLiteral("sudo cat ") + Enclosed(runlevelFile));
    // Adds the service only when its name does not already appear anywhere in the runlevel file,
    // then appends it after a CRLF.
    if (!runlevel.contains(service)) {
        QByteArray bytes;
        StringToUTF8Safe(runlevel + QStringLiteral("\r\n") + service, bytes);
        SaveTextFile(bytes, runlevelFile, runlevelFile + QStringLiteral(".orig"),
                     QStringLiteral("/tmp/default.runlevel.temp.txt"), QStringLiteral("root"),
                     QStringLiteral("root"), true, reply);
    }
    NeedReinstalAfterFirmwareUpdate = true;
    return result;
}

bool TForm1::InstallSynology()
{
    if (JustStart)
        return StartInstalledBinary();
    const int type = Choices.InstallType;
    const int cpu = Choices.CPUType;
    // On DSM 6 the trust level is lowered before anything is fetched; a failure ends the
    // installation before any download. Example: a device at '0' is set to '2' and put back to '0'
    // afterwards; a device already at '2' is left as it is.
    if (type == itSynologyDSM6 && !ChangeSynoTrustLevel('2')) {
        Log(QStringLiteral("Failed to adjust DSM 6 package trust level"));
        return false;
    }
    // The device must not keep the lowered trust level, whatever happens to the installation.
    const auto restoreTrustLevel = [this, type] {
        // OrigSynoTrustLevel equals '2' when the level was already '2', so nothing is restored
        // then.
        if (type == itSynologyDSM6 && OrigSynoTrustLevel != '2')
            EvenAfterCancel(*this, [this] { ChangeSynoTrustLevel(OrigSynoTrustLevel); });
    };

    bool result = false;
    bool runAsRoot = false;
    try {
        DisallowInitCheck = true;
        QString url;
        QString fileName;
        if (type == itSynologyDSM7) {
            if (WhichProduct == pOverseer) {
                Log(QStringLiteral(
                    "On Synology DSM 7, the overseer is included in Quorvanta itself, and cannot be "
                    "installed separately."));
                // Leaves the method without calling restoreTrustLevel; on DSM 7 the trust level
                // was never changed, so there is nothing to undo.
                return true;
            }
            if (WhichProduct == pRemoteService)
                url = ReleasePackageURL(pRemoteService, TPackageKind::DSM7Spk, cpu);
            else
                DownloadVersionInfo(VersionInfoFile(TPackageKind::DSM7Spk, cpu), fileName, url);
            // Without the DSM 7 user setting the package always runs as root. DSM7Option 0 asks
            // the user, 2 means root, and any other value means not root.
            if (!SynologyUseDSM7QuorvantaUser)
                runAsRoot = true;
            else if (Choices.DSM7Option == 0)
                runAsRoot = GetDecisionEx(QStringLiteral("Run ") + WhichBinary +
                                              QStringLiteral(" as root (like on DSM 6)?"),
                                          QStringLiteral("Question"), false, false, 0, true);
            else
                runAsRoot = Choices.DSM7Option == 2;
        } else if (WhichProduct == pQuorvanta) {
            DownloadVersionInfo(VersionInfoFile(TPackageKind::Spk, cpu), fileName, url);
        } else {
            url = ReleasePackageURL(WhichProduct, TPackageKind::Spk, cpu);
        }
        // Cleared before the installation, so the package is installed without a run-as user
        // parameter.
        if (runAsRoot)
            QuorvantaRunUserPara.clear();
        tempFolder2 = QStringLiteral("/volume1/@tmp");
        result = InstallGenericPackage(url, QString());
        // runAsRoot can only be true on the DSM 7 path, where the overseer has already returned.
        // The package name is "Quorvanta" or the binary's name, such as QuorvantaRS.
        if (runAsRoot && WhichProduct != pOverseer)
            RunPackageAsRoot(*this, WhichProduct == pQuorvanta ? QStringLiteral("Quorvanta") : WhichBinary);
    } catch (...) {
        // A failed restore is only logged, so the exception that ended the installation is the one
        // rethrown.
        try {
            restoreTrustLevel();
        } catch (const Exception& e) {
            Log(QStringLiteral("Could not restore the package trust level: ") + e.Message());
        }
        throw;
    }
    restoreTrustLevel();

    switch (WhichProduct) {
    case pQuorvanta:
        EnsureBinaryRunning(0, type == itSynologyDSM7, QStringLiteral("sudo synopkg start Quorvanta"));
        break;
    case pOverseer:
        // On DSM 7 the overseer is part of Quorvanta, so only DSM 6 starts it as a package of its
        // own.
        if (type == itSynologyDSM6)
            EnsureBinaryRunning(0, false, QStringLiteral("sudo synopkg start QuorvantaOverseer"));
        break;
    case pRemoteService:
        EnsureBinaryRunning(0, type == itSynologyDSM7, QStringLiteral("sudo synopkg start QuorvantaRS"));
        break;
    }
    return result;
}

bool TForm1::ChangeSynoTrustLevel(char newLevel)
{
    // Returns false when the file is missing, the marker is absent or the current level is not 0,
    // 1 or 2. In those cases nothing is changed.
    if (!FileExistsViaSSH(QLatin1String(SynoInfo)))
        return false;
    const QString grepCmd = QStringLiteral("cat ") + Enclosed(QLatin1String(SynoInfo)) +
                            QStringLiteral(" | grep pkg_source_trust_level=");
    const QString marker = QLatin1String(TrustLevelMarker);
    const QString answer = SendCmd(*this, grepCmd);
    const qsizetype at = answer.indexOf(marker);
    if (at < 0)
        return false;
    // When the level is already newLevel, OrigSynoTrustLevel becomes newLevel, which tells the
    // restore step to leave it alone.
    if (answer.contains(marker + QLatin1Char(newLevel))) {
        OrigSynoTrustLevel = newLevel;
        return true;
    }
    // If the marker is the last text of the answer, old is a null character; it fails the digit
    // test below.
    const QChar old = at + marker.size() < answer.size() ? answer.at(at + marker.size()) : QChar();
    // Stored before the check below, so it holds whatever character followed the marker, even when
    // the method then returns false.
    OrigSynoTrustLevel = static_cast<char>(old.toLatin1());
    if (old != QLatin1Char('0') && old != QLatin1Char('1') && old != QLatin1Char('2'))
        return false;
    // old has been checked to be one digit, so only a digit from the device reaches the sed
    // expression. Example: old '1' and newLevel '2' replace "1" by "2".
    SendCmd(*this, txtSudo + QStringLiteral("sed -i 's/pkg_source_trust_level=\\\"") + old +
                       QStringLiteral("\\\"/pkg_source_trust_level=\\\"") + QLatin1Char(newLevel) +
                       QStringLiteral("\\\"/g' /etc/synoinfo.conf"));
    // The level counts as changed only when the file says so.
    return SendCmd(*this, grepCmd).contains(marker + QLatin1Char(newLevel));
}

bool TForm1::InstallThecus()
{
    // Set first, so every wget carries the option. DownloadPackage then stops after its two tries
    // instead of adding the option for a third.
    wgetparam = QStringLiteral("--no-check-certificate ");
    // This compares the binary's name, while InstallZyxel compares WhichProduct.
    if (WhichBinary == QLatin1String("QuorvantaRS"))
        StartParam = QStringLiteral(" HOME=/raiddata/0");
    if (JustStart)
        return StartInstalledBinary();
    const bool result = InstallGenericPackage(QString(), QString());
    NeedManualStartAfterBoot = true;
    return result;
}

bool TForm1::InstallZyxel()
{
    // Makes DownloadPackage try curl before wget.
    UseCurl = true;
    Su();
    if (JustStart)
        return StartInstalledBinary();
    // The link is made without checking what exists, and the cd also changes the folder for every
    // command after it.
    SendCmd(*this, QStringLiteral("cd /lib"));
    SendCmd(*this, QStringLiteral("ln -s ld-linux-armhf.so.3 ld-linux.so.3"));
    if (WhichProduct == pRemoteService)
        StartParam = QStringLiteral(" HOME=/i-data/.system");
    const bool result = InstallGenericPackage(QString(), QString());
    NeedManualStartAfterBoot = true;
    return result;
}

bool TForm1::InstallFreeBSD(TQuorvantaProducts which)
{
    DisallowInitCheck = true;
    // Only Intel 64 Bit packages exist here; any other CPU type throws instead of returning false.
    if (Choices.CPUType != cpuIntel64)
        throw Exception(QStringLiteral("Unsupported CPU type for Quorvanta on FreeBSD."));
    installPath = QStringLiteral("/usr/local/lib/Quorvanta");
    Su();
    if (JustStart) {
        SendCmd(*this, WhichBinary + QStringLiteral(" start"));
        return true;
    }
    // The package is downloaded into tempFolder and found there by its bare name by the rm and pkg
    // add below.
    SendCmd(*this, QStringLiteral("cd ") + Enclosed(tempFolder));
    // For example, itFreeBSD12 gives index 1. An index outside the row makes FreeBSDPackageURL
    // throw ERangeError.
    const QString url = FreeBSDPackageURL(which, Choices.InstallType - itFreeBSD11);
    const QString fileName = ExtractUnixFileName(url);
    // A file left over from an earlier run is removed, so DownloadPackage's existence check
    // reflects only this download.
    if (!fileName.isEmpty())
        SendCmd(*this, txtSudo + QStringLiteral("rm ") + Enclosed(fileName));
    DownloadPackage(url, fileName);
    const QString answer = SendCmd(*this, QStringLiteral("pkg add -f ") + Enclosed(fileName));
    Log(answer);
    // pkg add's answer is the only sign of failure read here; the whole answer becomes the
    // exception message.
    if (answer.contains(QLatin1String("not avail")))
        throw Exception(answer);
    EnsureBinaryRunning(5, false, QString());
    return true;
}
