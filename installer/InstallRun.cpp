// One run from the Install page: the connection, the ticked tasks in their order, and the end that
// happens in every case.
#include "installer/LinuxInstallerMain.h"

#include "foundation/core/BasicsPaths.h"
#include "foundation/core/KZCheckpoints.h"
#include "foundation/settings/KZUtils.h"
#include "foundation/ui/UserIO.h"
#include "installer/detect/SystemDetection.h"
#include "installer/shell/ShellTransport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <utility>

namespace {

constexpr int MaxLogLines = 2000;
constexpr int CheckStatusTask = 6;
const QString SixteenHyphens = QStringLiteral("----------------");

// Runs at the end of a scope, however it is left.
template <typename Fn> class TAtExit
{
public:
    explicit TAtExit(Fn fn) : FFn(std::move(fn)) {}
    ~TAtExit() { FFn(); }
    TAtExit(const TAtExit&) = delete;
    TAtExit& operator=(const TAtExit&) = delete;

private:
    Fn FFn;
};

// The label shows the address only when it occurs in its caption; an empty address never does.
bool CaptionHasAddress(const QLabel* label, const QString& address)
{
    return !address.isEmpty() && label->text().contains(address);
}

} // namespace

QString CleanAddress(const QString& address)
{
    // Blanks around a pasted address would make it unresolvable.
    QString cleaned = address.trimmed();
    const qsizetype scheme = cleaned.indexOf(QLatin1String("://"));
    if (scheme >= 0)
        cleaned.remove(0, scheme + 3);
    const qsizetype slash = cleaned.indexOf(QLatin1Char('/'));
    if (slash >= 0)
        cleaned.truncate(slash);
    return cleaned.trimmed();
}

void TForm1::ResetRunState()
{
    Canceling = false;
    ShellPrompt.clear();
    Run = TRunState{};
    Detection = TDetectionState{};
    Step = TProgramStep{};
}

void TForm1::btGoClick()
{
    // One run at a time: a run owns the client and the run state. A mass run holds the flag itself
    // and lets exactly one row's run in at a time.
    const bool ownRun = !RunActive;
    if (!ownRun && !std::exchange(MassRowRunStarting, false)) {
        QApplication::beep();
        return;
    }
    RunActive = true;
    const TAtExit releaseRun([this, ownRun] {
        if (ownRun)
            RunActive = false;
    });

    ResetRunState();
    bool detected = false;

    if (memProgress->blockCount() > MaxLogLines)
        memProgress->clear();
    DetailedLog = cbDetailedLog->isChecked();
    if (cbIPLogging->isChecked()) {
        const QString ipLog = JoinWithSeparator(
            GetTempFolder(true), QStringLiteral("IPLOG-QuorvantaLinuxInstaller.TXT"), QLatin1Char('/'));
        int error = 0;
        if (OpenLogFile(ipLog, &error)) {
            Log(QStringLiteral("IP logging to ") + ipLog);
        } else {
            QString reason;
            ErrorText(true, reason, error);
            Log(QStringLiteral("The IP log cannot be opened: ") + ipLog + QStringLiteral(" (") + reason +
                QLatin1Char(')'));
        }
    }
    Log(windowTitle());

    edAddress->setText(CleanAddress(edAddress->text()));
    TakeChoices();
    ProcessMessages();

    const QString address = edAddress->text().trimmed();
    if (!CaptionHasAddress(lbQuorvantaLink, address)) {
        lblbQuorvantaLink->hide();
        lbQuorvantaLink->hide();
        lbPwd->hide();
    }
    if (!CaptionHasAddress(lbOverseerLink, address)) {
        lblbOverseerLink->hide();
        lbOverseerLink->hide();
    }
    if (!CaptionHasAddress(lbRemServLink, address)) {
        lblbRemServLink->hide();
        lbRemServLink->hide();
    }
    ProcessMessages();

    btGo->setEnabled(false);
    btClose->setEnabled(false);
    btCancel->setEnabled(true);

    {
        // Closing and freeing the client may not raise: this runs while an exception may be on its way.
        const TAtExit cleanUp([this]() noexcept {
            if (ShellTransport != nullptr)
                ShellTransport->Close();
            btGo->setEnabled(true);
            btClose->setEnabled(true);
            btCancel->setEnabled(false);
            try {
                FreeSSHClient();
            } catch (...) {
                // the connection is gone either way
            }
        });
        try {
            ProcessMessages();
            ConnectSSH();
            ProcessMessages();
            for (int task = 0; task < cgTasks->Count(); ++task) {
                ProcessMessages();
                if (Canceling)
                    break;
                if (!cgTasks->Checked(task))
                    continue;
                const int product = task % 3;
                WhichBinary = ProductBinaries[static_cast<std::size_t>(product)];
                if (task == CheckStatusTask)
                    JustCheck = true;
                if (!detected || RedetectEveryTime) {
                    InitialDetectionCommands(product);
                    detected = true;
                }
                if (Choices.InstallType == itNone)
                    break;
                if (task == CheckStatusTask) {
                    InstallQuorvanta(pQuorvanta);
                    InstallQuorvanta(pOverseer);
                    InstallQuorvanta(pRemoteService);
                    continue;
                }
                JustStart = task >= 3;
                ProcessMessages();
                if (!InstallQuorvanta(static_cast<TQuorvantaProducts>(product)))
                    break;
                if (product == pRemoteService)
                    CheckInstalledVersion(pRemoteService, false);
            }
        } catch (const Exception& e) {
            Log(QStringLiteral("Exception: ") + e.Message());
            // After Cancel nothing more reaches the device, so a step that checks its own work finds
            // it undone: that is the cancel the user asked for, and the run ends as canceled.
            if (!Canceling)
                throw;
        }
    }

    // A mass run's row that was canceled keeps what it held: what its run got to see is no finding,
    // and before detection the boxes show only their placeholder captions.
    if (!ownRun && Canceling) {
        Log(SixteenHyphens);
        Log(QStringLiteral("CANCELED: ") + edAddress->text());
        Log(SixteenHyphens);
        SetInstallType(itNone);
        SetCPUType(cpuNone);
        return;
    }
    LastInstallType = cbInstallType->currentText();
    LastCPU = cbCPUType->currentText();
    Log(SixteenHyphens);
    Log(QStringLiteral("FINISHED: ") + edAddress->text());
    Log(SixteenHyphens);
    if (NeedManualStartAfterBoot)
        ShowInfoOrWarning(
            QStringLiteral("The software has been installed. Please note that you need to start "
                           "Quorvanta manually after each reboot (using this tool)."),
            false);
    if (NeedReinstalAfterFirmwareUpdate)
        ShowInfoOrWarning(
            QStringLiteral("Installation completed. Please note: after a firmware update, you may "
                           "need to install Quorvanta again. Your settings will all be retained."),
            false);
    SetInstallType(itNone);
    SetCPUType(cpuNone);
}
