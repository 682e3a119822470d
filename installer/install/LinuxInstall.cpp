// Installing, starting and stopping the programs on Linux devices: the tar.gz, Debian and RPM
// installers, which the NAS and FreeBSD installers build on.

#include "installer/LinuxInstallerMain.h"
#include "installer/detect/SystemDetection.h"
#include "installer/install/InstallCommands.h"
#include "installer/install/PackageDownload.h"
#include "installer/shell/ShellProtocol.h"

#include "foundation/core/BasicsPaths.h"
#include "foundation/core/Exception.h"
#include "foundation/core/KZGlobal.h"

namespace {

// Builds of QNAP packages for older ARM processors, newest first: a package the device rejects is
// tried again as the next older build.
constexpr std::array<std::pair<const char*, const char*>, 3> OlderArmBuilds{
    {{"-x41", "-x31"}, {"-x31", "-x19"}, {"-x19", "-x09"}}};

// The text from the last "." of a file name on; empty without one.
QString Extension(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : fileName.mid(dot);
}

void ChangeToTempFolders(TForm1& form)
{
    SendCmd(form, QStringLiteral("cd ") + form.Enclosed(form.tempFolder));
    if (!form.tempFolder2.isEmpty())
        SendCmd(form, QStringLiteral("cd ") + form.Enclosed(form.tempFolder2));
}

void RemoveFile(TForm1& form, const QString& fileName)
{
    if (!fileName.isEmpty())
        SendCmd(form, form.txtSudo + QStringLiteral("rm ") + form.Enclosed(fileName));
}

// The package of the current program for the package kind: the product's from its version
// information, the others' at their fixed addresses. The file name then comes from the address.
void FindPackage(TForm1& form, TPackageKind kind, QString& url, QString& fileName)
{
    if (!url.isEmpty())
        return;
    const int cpu = form.Choices.CPUType;
    if (form.WhichProduct == pQuorvanta)
        form.DownloadVersionInfo(VersionInfoFile(kind, cpu), fileName, url);
    else
        url = ReleasePackageURL(form.WhichProduct, kind, cpu);
    fileName.clear();
}

// The Debian and the RPM installer: they differ only in the package tool and in the busybox start
// line that RPM systems get.
bool InstallLinuxPackage(TForm1& form, bool rpm, QString url, QString fileName)
{
    form.Log(QString());
    if (form.JustStart)
        return form.StartInstalledBinary();
    form.Log(rpm ? QStringLiteral("Performing generic installation from RPM package")
                 : QStringLiteral("Performing generic installation from Debian package"));
    FindPackage(form, rpm ? TPackageKind::RPM : TPackageKind::Debian, url, fileName);
    if (url.isEmpty()) {
        form.Log(QStringLiteral("No download URL found."));
        return false;
    }
    if (fileName.isEmpty())
        fileName = PackageFileName(url);
    ChangeToTempFolders(form);
    RemoveFile(form, fileName);
    form.DownloadPackage(url, fileName);
    form.StopOverseer();
    SendCmd(form, form.txtSudo +
                      (rpm ? QStringLiteral("rpm --force --nodeps --ignorearch -i ")
                           : QStringLiteral("dpkg --force-all -i ")) +
                      form.Enclosed(fileName));
    RemoveFile(form, fileName);
    if (rpm)
        form.AddToBusyboxStartup();
    form.EnsureBinaryRunning(2, false, QString());
    return true;
}

} // namespace

bool TForm1::InstallGenericPackage(QString url, QString fileName)
{
    Log(QString());
    bool startIt = JustStart;
    if (JustStart) {
        Log(QStringLiteral("Starting ") + WhichBinary);
    } else {
        FindPackage(*this, TPackageKind::TarGz, url, fileName);
        if (url.isEmpty()) {
            Log(QStringLiteral("No download URL found."));
            return false;
        }
        if (WhichProduct == pOverseer)
            LastOverseerVersion = QStringLiteral("1.70");
        else if (WhichProduct == pRemoteService)
            LastRemServVersion = QStringLiteral("11.9.1");

        const int cpu = Choices.CPUType;
        // The name as the address gives it decides whether the program starts (a query leaves it
        // without the ".gz" ending); the file itself is named without the query.
        QString packageName = fileName;
        for (int attempt = 1;; ++attempt) {
            if (fileName.isEmpty()) {
                packageName = ExtractUnixFileName(url);
                fileName = PackageFileName(url);
            }
            const QString extension = Extension(fileName);
            if (extension == QLatin1String(".spk"))
                Log(QStringLiteral("Installing Synology Package"));
            else if (extension == QLatin1String(".qpkg"))
                Log(QStringLiteral("Installing QNAP Package"));
            else
                Log(QStringLiteral("Performing generic installation from tar.gz package"));
            ChangeToTempFolders(*this);
            RemoveFile(*this, fileName);
            DownloadPackage(url, fileName);
            StopOverseer();

            if (extension == QLatin1String(".spk")) {
                SendCmd(*this, txtSudo + QStringLiteral("synopkg install ") + Enclosed(fileName));
                break;
            }
            if (extension != QLatin1String(".qpkg")) {
                if (!FolderExistsViaSSH(installPath)) {
                    SendCmd(*this, txtSudo + QStringLiteral("mkdir ") + Enclosed(installPath), false);
                    if (!FolderExistsViaSSH(installPath))
                        throw Exception(QStringLiteral("Installation path cannot be created: ") +
                                        installPath);
                }
                SendCmd(*this, txtSudo + QStringLiteral("tar -xf ") + Enclosed(fileName) +
                                   QStringLiteral(" -C ") + Enclosed(installPath));
                break;
            }
            const QString program = installPath + QLatin1Char('/') + WhichBinary;
            if (cpu == cpuARM32 && attempt == 1)
                SendCmd(*this, txtSudo + QStringLiteral("rm ") + Enclosed(program));
            QString answer = SendCmd(*this, txtSudo + QStringLiteral("sh ") + Enclosed(fileName));
            if (cpu != cpuARM32)
                break;
            if (!answer.contains(QLatin1String("incompatible")) && !FileExistsViaSSH(program))
                answer = QStringLiteral("Package seems to be incompatible");
            if (!answer.contains(QLatin1String("incompatible")))
                break;
            bool older = false;
            for (const auto& [build, olderBuild] : OlderArmBuilds) {
                const qsizetype at = url.indexOf(QLatin1String(build));
                if (at >= 0) {
                    url.replace(at, qsizetype(qstrlen(build)), QLatin1String(olderBuild));
                    older = true;
                    break;
                }
            }
            if (!older)
                throw Exception(answer.trimmed());
            fileName.clear();
            Log(QStringLiteral("No problem - trying a different CPU package!"));
        }
        RemoveFile(*this, fileName);
        startIt = packageName.endsWith(QLatin1String(".gz"));
    }

    if (startIt)
        StartInstalledBinary();
    if (!JustStart && !DisallowInitCheck && (forceSimpleLinksInLinuxInitDir || !AddToBusyboxStartup())) {
        if (LinuxInitDir.isEmpty())
            LinuxInitDir = QStringLiteral("/etc/init.d");
        SendCmd(*this,
                txtSudo + QStringLiteral("rm ") + Enclosed(LinuxInitDir + QLatin1Char('/') + WhichBinary));
        SendCmd(*this, txtSudo + QStringLiteral("ln -s ") +
                           Enclosed(installPath + QLatin1Char('/') + WhichBinary) + QLatin1Char(' ') +
                           Enclosed(LinuxInitDir));
    }
    return true;
}

bool TForm1::InstallDebian(const QString& url, const QString& fileName)
{
    return InstallLinuxPackage(*this, false, url, fileName);
}

bool TForm1::InstallRPM(const QString& url, const QString& fileName)
{
    return InstallLinuxPackage(*this, true, url, fileName);
}

void TForm1::EnsureBinaryRunning(int preDelaySeconds, bool needAbsPath, const QString& startCmd)
{
    if (preDelaySeconds > 0) {
        Log(QStringLiteral("Waiting for ") + QString::number(preDelaySeconds) +
            QStringLiteral(" seconds..."));
        PauseProcessingMessages(preDelaySeconds * 10);
    }
    if (CheckifBinaryRunning(needAbsPath))
        return;
    Log(SendCmd(*this, startCmd.isEmpty() ? WhichBinary + QStringLiteral(" start") : startCmd));
    Log(QStringLiteral("Waiting for two seconds..."));
    PauseProcessingMessages(21);
    CheckifBinaryRunning(needAbsPath);
}

bool TForm1::StartInstalledBinary()
{
    SendCmd(*this, QStringLiteral("cd ") + Enclosed(installPath));
    if (WhichProduct == pQuorvanta)
        SendCmd(*this, txtSudo + QStringLiteral("./QuorvantaCL SET /WEBSERVER=localhost"));
    const int type = Choices.InstallType;
    if (type != itSynologyDSM6 && type != itSynologyDSM7)
        SendCmd(*this, txtSudo + QuorvantaRunUserPara + QStringLiteral("./") + WhichBinary +
                           QStringLiteral(" start") + StartParam);
    else
        // The package tool needs root whatever the account's prefix says.
        SendCmd(*this, QStringLiteral("sudo synopkg start ") +
                           (WhichProduct == pQuorvanta ? QStringLiteral("Quorvanta") : WhichBinary));
    return true;
}

void TForm1::KillAll()
{
    if (txtSudo.isEmpty())
        Su();
    StopOverseer();
    if (AvoidKillAll)
        return;
    const QString name = ProductBinaries[WhichProduct];
    SendCmd(*this, txtSudo + QStringLiteral("killall ") + name);
    SendCmd(*this, txtSudo + QStringLiteral("killall ") + name);
    SendCmd(*this, txtSudo + QStringLiteral("killall -9 ") + name);
}

void TForm1::StopOverseer()
{
    if (OverseerStopCalled || WhichProduct != pQuorvanta)
        return;
    OverseerStopCalled = true;
    OverseerStopped =
        SendCmd(*this, OverseerPath + QStringLiteral(" stop")).contains(QLatin1String("Overseer stopped."));
}

void TForm1::StartOverseer()
{
    if (!OverseerStopped)
        return;
    SendCmd(*this, OverseerPath + QStringLiteral(" start"));
    OverseerStopped = false;
}

bool TForm1::AddToBusyboxStartup()
{
    // A device whose which names nothing, or answers on several lines, still has its init in /sbin.
    QString init = SendCmd(*this, txtSudo + QStringLiteral("which init")).trimmed();
    init = init.left(init.indexOf(QLatin1Char('\n'))).trimmed();
    if (init.isEmpty() || init.contains(QLatin1String("which:")) || init.contains(QLatin1String("not found")))
        init = QStringLiteral("/sbin/init");
    if (!SendCmd(*this, txtSudo + QStringLiteral("ls -al ") + Enclosed(init))
             .contains(QLatin1String("busybox")))
        return false;
    return AddStartLineToScript(QStringLiteral("/etc/init.d/rcS")) ||
           AddStartLineToScript(QStringLiteral("/etc/init.d/rc.3"));
}

bool TForm1::AddStartLineToScript(const QString& script)
{
    if (!FileExistsViaSSH(script))
        return false;
    const QString catCmd = txtSudo + QStringLiteral("cat ") + Enclosed(script);
    QString text = SendCmd(*this, catCmd);
    if (!text.contains(QLatin1String("/sbin/")) || text.contains(WhichBinary))
        return false;
    // The line runs at every boot: a folder learnt from the device must stay one word there as well.
    const QString program = installPath + QLatin1Char('/') + WhichBinary;
    const QString startLine =
        (IsPlainShellWord(program.toUtf8()) ? program : QuotedForSh(program)) + QStringLiteral(" start");

    const qsizetype exec = text.indexOf(QLatin1String("\r\nexec "));
    if (exec >= 0) {
        // The reply ends with the line break before the prompt; the script keeps its own last line.
        while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
            text.chop(1);
        text.insert(exec + 2, startLine + QStringLiteral("\r\n"));
        QByteArray bytes;
        StringToUTF8Safe(text, bytes);
        QByteArray reply;
        SaveTextFile(bytes, script, script + QStringLiteral(".orig"),
                     QStringLiteral("/tmp/rcscript.temp.txt"), QStringLiteral("root"), QStringLiteral("root"),
                     false, reply, QStringLiteral("755"));
    } else {
        // The redirection needs the privilege as much as the echo: with sudo, a shell of its own
        // opens the script for appending.
        const QString emptyLine = QStringLiteral("echo >>") + Enclosed(script);
        const QString line =
            QStringLiteral("echo ") + Enclosed(startLine) + QStringLiteral(" >>") + Enclosed(script);
        if (txtSudo.isEmpty()) {
            SendCmd(*this, emptyLine);
            SendCmd(*this, line);
        } else {
            SendCmd(*this, txtSudo + QStringLiteral("sh -c ") + QuotedForSh(emptyLine));
            SendCmd(*this, txtSudo + QStringLiteral("sh -c ") + QuotedForSh(line));
        }
    }

    // Only a line that reached the script starts the program at boot; otherwise the caller falls
    // back to the init link.
    if (!SendCmd(*this, catCmd).contains(startLine)) {
        Log(QStringLiteral("Could not add the start line to ") + script);
        return false;
    }
    return true;
}
