// The programs installed on the device: where they are, their versions, whether they run.
#include "installer/LinuxInstallerMain.h"
#include "installer/detect/SystemDetection.h"

#include "foundation/core/KZGlobal.h"
#include "installer/install/PackageDownload.h"

// Derives this program's folder from the detected product folder and tests for its binary, with a
// fallback search for the watchdog. Then it asks the program for its version, and outside
// JustCheck and JustStart it stops the product and may kill remaining processes.
void TForm1::CheckInstalledVersion(TQuorvantaProducts Which, bool CanKillAll)
{
    // Nothing found yet for this program: a finding of the step before must not count for it.
    alreadyInstalled = false;
    // The product's folder as detected stays the base: a folder derived for one program must not
    // become the base of the next.
    const QString base = detectedInstallPath.isEmpty() ? installPath : detectedInstallPath;
    // With no base, alreadyInstalled stays false and no version field is touched.
    if (base.isEmpty()) {
        Log(QStringLiteral("Installation path unknown, cannot check installed version"));
        return;
    }
    // installPath is overwritten here with the derived folder, which callers after this method
    // see.
    installPath = ProgramFolder(base, Which);
    Log(QStringLiteral("Installation path: ") + installPath);

    // ProductBinaries is indexed by the product's enum value.
    const QString file = ProductBinaries[static_cast<std::size_t>(Which)];
    alreadyInstalled = FileExistsViaSSH(installPath + QLatin1Char('/') + file);
    // If the watchdog binary is missing, the first watchdog folder name in the path is replaced by
    // each of the other two names in turn. A candidate equal to installPath (name not present) is
    // skipped, and the first hit becomes installPath.
    if (!alreadyInstalled && Which == pOverseer) {
        for (const char* folder : {"QuorvantaCL", "Quorvanta"}) {
            const QString candidate =
                ReplacedFirst(installPath, QStringLiteral("QuorvantaOverseer"), QLatin1String(folder));
            if (candidate != installPath && FileExistsViaSSH(candidate + QLatin1Char('/') + file)) {
                installPath = candidate;
                alreadyInstalled = true;
                break;
            }
        }
    }

    if (!alreadyInstalled) {
        Log(QStringLiteral("Couldn't detect an existing installation (") + installPath + QLatin1Char('/') +
            file + QStringLiteral(" does not exist)"));
    } else {
        Log(QStringLiteral("Detected ") + file + QStringLiteral(" installation in ") + installPath);
        const QString program = Enclosed(installPath + QLatin1Char('/') + file);
        if (Which == pQuorvanta) {
            // A "permission denied" answer is retried with the sudo prefix. Without a prefix,
            // "unknown" is used and later parsed as the version text.
            QString answer = DetectionCmd(program + QStringLiteral(" -v")).trimmed();
            if (answer.toLower().contains(QLatin1String("permission denied")))
                answer = txtSudo.isEmpty()
                             ? QStringLiteral("unknown")
                             : DetectionCmd(txtSudo + program + QStringLiteral(" -v")).trimmed();
            const QString version = VersionAnswerText(answer);
            Log(QStringLiteral("Installed ") + file + QStringLiteral(" version: ") + version);
            LastQuorvantaVersion = ProductVersion(version);
            // On DSM 7 the watchdog ships inside the package, so its version is recorded as
            // "included".
            if (Choices.InstallType == itSynologyDSM7)
                LastOverseerVersion = QStringLiteral("included");
            // The watchdog is stopped before the product's own stop command is sent.
            if (!JustCheck && !JustStart) {
                StopOverseer();
                DetectionCmd(txtSudo + program + QStringLiteral(" stop"));
            }
        } else if (Which == pRemoteService) {
            const QString version =
                RemServVersionFromStatus(DetectionCmd(program + QStringLiteral(" status")));
            Log(QStringLiteral("Installed ") + file + QStringLiteral(" version: ") + version);
            LastRemServVersion = version;
        } else {
            const QString version =
                OverseerVersionFromStatus(DetectionCmd(program + QStringLiteral(" status")));
            Log(QStringLiteral("Installed ") + file + QStringLiteral(" version: ") + version);
            LastOverseerVersion = version;
        }
        // KillAll runs only when the caller allows it, the system type allows it, and neither
        // JustStart nor JustCheck is set.
        if (CanKillAll && KillAllinCheckInstalledVersion && !JustStart && !JustCheck)
            KillAll();
    }
    Log(QStringLiteral("Temp Folder: ") + tempFolder);
    Log(QString());
}

// With NeedAbsPath the shell first changes into installPath and runs the binary from there;
// otherwise the binary is looked up through the PATH. Any of the three phrases in the answer
// counts as running.
bool TForm1::CheckifBinaryRunning(bool NeedAbsPath)
{
    QString answer;
    if (NeedAbsPath) {
        DetectionCmd(QStringLiteral("cd ") + Enclosed(installPath));
        answer = DetectionCmd(txtSudo + QStringLiteral("./") + WhichBinary + QStringLiteral(" status"));
    } else {
        answer = DetectionCmd(txtSudo + WhichBinary + QStringLiteral(" status"));
    }
    Log(AnswerForLog(answer));
    return answer.contains(QLatin1String("Scheduler is running")) ||
           answer.contains(QLatin1String("is running")) ||
           answer.contains(QLatin1String("running and accessible"));
}
