#pragma once

#include "foundation/core/Exception.h"
#include "foundation/ui/KZEventGuard.h"
#include "installer/Products.h"
#include "installer/RunState.h"
#include "installer/devices/DeviceTable.h"
#include "installer/shell/ShellProtocol.h"
#include "installer/shell/ShellSession.h"

#include <QByteArray>
#include <QGroupBox>
#include <QHash>
#include <QLatin1String>
#include <QMainWindow>
#include <QSize>
#include <QString>
#include <QStringList>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTableWidget;
class TSSHClient;
class TShellTransport;
struct TSSHServerKey;
enum class TSSHAuthenticationType;
enum class TSSHCloseReason;

// The window is the client's only owner. A shared pointer binds its deleter where the client is made,
// so the window can hold it without knowing the client's type.
using TSSHClientPtr = std::shared_ptr<TSSHClient>;

// A titled group of check boxes, one per item, ticked independently.
class TCheckGroup : public QGroupBox
{
    Q_OBJECT

public:
    TCheckGroup(const QString& title, const QStringList& items, QWidget* parent);

    int Count() const { return static_cast<int>(FItems.size()); }
    QCheckBox* Item(int index) const { return FItems.at(static_cast<std::size_t>(index)); }
    bool Checked(int index) const;
    void SetChecked(int index, bool checked);

private:
    std::vector<QCheckBox*> FItems;
};

// A titled group of radio buttons of which one is selected.
class TRadioGroup : public QGroupBox
{
    Q_OBJECT

public:
    TRadioGroup(const QString& title, const QStringList& items, QWidget* parent);

    int Count() const { return static_cast<int>(FItems.size()); }
    QRadioButton* Item(int index) const { return FItems.at(static_cast<std::size_t>(index)); }
    int ItemIndex() const; // -1 when none is selected
    void SetItemIndex(int index);

private:
    std::vector<QRadioButton*> FItems;
};

// The address without a scheme up to "://" and without everything from the first "/" on.
QString CleanAddress(const QString& address);
// The lines of a memo's text; a line break at its end starts no further line.
QStringList MemoLines(const QString& text);

// The installer's one window. Every routine of the installer is a method of this class and shares
// its run state; the methods live in the files of their areas (shell, detect, install, devices).
class TForm1 : public QMainWindow, private TShellHost
{
    Q_OBJECT

public:
    // Columns of grdDevices.
    using enum TDeviceColumn;

    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Appends the text to the log as a new line.
    void Log(const QString& text) override;
    // Unticks every task.
    void btNoneClick();
    // Text of a grid cell; a cell that was never set reads as empty, the check column as "True" or
    // "False".
    QString CellText(int row, int column) const;

    // The settings of the Install and Options pages and the device table (InstallerSettings.cpp):
    // loaded when the window is first shown, written when it closes.
    void FormShow();
    void FormClose();

    // The device table and its mass runs (devices/DevicesPage.cpp).
    void LoadDevices();
    void SaveDevices();
    // Mode 0 installs, 1 checks the status, 2 pings, on every ticked row with an address.
    void RunOnCheckedDevices(int Mode);
    bool PingAddress(const QString& address);
    // Writes what the run found into the current row.
    void RecordDeviceDetails();
    void EnableDevicesButtons(bool enable);
    void btAddRowClick();
    void btDeleteRowClick();
    void btCheckAllClick();
    void btUncheckAllClick();
    void btImportIPAddressesClick();
    void btMassInstallClick();
    void btCheckStatusClick();
    void btPingClick();
    void btSaveDataClick();

    // Handlers of the window's own events.
    void PageControl1Change();
    void btCloseClick();
    void btCancelClick();
    void btCancelGridClick();
    void btBumpClick();
    void lbQuorvantaLinkClick(QObject* sender);
    void cbQuorvantaClick();
    void cbConfigureRemServClick();

    // Version information and the package download (install/PackageDownload.cpp).
    // Fetches the version-information file on the PC; gives the package's address, with the version
    // of edVersion put in, and its file name; sets LastQuorvantaVersion. Raises on failure.
    void DownloadVersionInfo(const QString& fileName, QString& packageFileName, QString& url);
    // The package address s with its first latest replaced by the version of edVersion.
    QString ReplaceVersion(const QString& s, const QString& latest);
    // Makes the device download url into fileName in the shell's current folder with wget, curl or
    // fetch; raises when the file is not there afterwards.
    void DownloadPackage(const QString& url, const QString& fileName);
    // The text as one single-quoted word of a device command, for the device's kind of shell, so that
    // nothing in it is expanded or run; a text with control characters raises.
    QString Enclosed(const QString& text) const;

    // The shell protocol: one command typed into the device's shell and its cleaned reply. Commands
    // given as text are sent as UTF-8.
    void ExecuteCmd(bool showCmd, const QByteArray& cmd, bool sendLFFirst, bool waitMore,
                    std::int32_t timeoutMs, QByteArray& reply);
    void ExecuteCmd(bool showCmd, const QString& cmd, bool sendLFFirst, bool waitMore, std::int32_t timeoutMs,
                    QByteArray& reply);
    void ExecuteCmd(bool showCmd, const char* cmd, bool sendLFFirst, bool waitMore, std::int32_t timeoutMs,
                    QByteArray& reply);
    // Reads until a stop rule holds, the limit passes since the last byte, Bump or Cancel; why it
    // ended.
    TReadEnd ReceiveCmdReply(bool showCmd, std::int32_t timeoutMs, bool raiseOnTimeout, bool checkRm,
                             bool checkPassword, bool waitMore, QByteArray& reply);
    void SetPrompt();
    void Su();

    // Files on the device, learnt from listings and written by typing lines into the shell.
    bool FileExistsViaSSH(const QString& path);
    bool FolderExistsViaSSH(const QString& path);
    // The file is written under a name made from tempFile, then moved into place; an existing
    // destination keeps its mode, owner and group, a new one gets newFileMode (octal digits).
    void SaveTextFile(const QByteArray& text, const QString& destFile, const QString& backupFile,
                      const QString& tempFile, const QString& owner, const QString& group,
                      bool skipEmptyLines, QByteArray& reply,
                      const QString& newFileMode = QStringLiteral("644"));

    // The device login of this run, from the fields: taken by ConnectSSH, after the address was
    // cleaned; raises for a port that is no port.
    void TakeLogin();
    // What this run reads from the Install and Options pages, taken when it starts; the version is
    // trimmed and written back. Detection and the installers read Choices, never the widgets.
    void TakeChoices();
    // What detection found, kept in the choices and shown in its box.
    void SetInstallType(int type);
    void SetCPUType(int cpu);
    // Shows the program's result link: the device's address with the program's port; the product's
    // link also shows where its password is.
    void ShowResultLink(TQuorvantaProducts which);
    // The connection of one run: the client made, opened and its greeting read; raises what opening
    // raises. The client is freed at the end of every run, after it was closed.
    void ConnectSSH();
    void CreateSSHClient();
    void FreeSSHClient();
    // Reads the device's greeting after the shell has opened and classifies the device's shell from it
    // (the second half of ConnectSSH).
    void ReadGreeting();
    // The client's events.
    void SSHClient1AuthenticationFailed(TSSHAuthenticationType type);
    void SSHClient1AuthenticationKeyboard(const QStringList& prompts, const QList<bool>& echo,
                                          QStringList& responses);
    void SSHClient1AuthenticationSuccess();
    void SSHClient1CloseConnection(TSSHCloseReason reason);
    void SSHClient1Error(int errorCode);
    bool SSHClient1MessageLoop();
    void SSHClientKeyValidate(const TSSHServerKey& key, bool& validate);

    // System and processor detection (detect/DetectionCommands.cpp).
    // Prepares the shell and detects processor, kind of system and folders, for the task of the
    // product index (0 to 2); raises on a WD device unless only checking.
    void InitialDetectionCommands(int WhichIndex);
    // Finds the program in its folder, reads its version and, for an installation, stops it.
    void CheckInstalledVersion(TQuorvantaProducts Which, bool CanKillAll);
    // True when the current step's program says that it runs.
    bool CheckifBinaryRunning(bool NeedAbsPath);
    // One run from the Install page (InstallRun.cpp): connects, runs the ticked tasks in their order
    // and ends the run in every case; re-raises what ended it. Refused while another run is active.
    void btGoClick();

    // Installation, start and stop on Linux (install/LinuxInstall.cpp). The installers take a package
    // address and file name, both empty for the package the device's kind and processor call for.
    bool InstallGenericPackage(QString url, QString fileName);
    bool InstallDebian(const QString& url, const QString& fileName);
    bool InstallRPM(const QString& url, const QString& fileName);
    // Waits, asks the program for its status, starts it when it does not run and asks again.
    void EnsureBinaryRunning(int preDelaySeconds, bool needAbsPath, const QString& startCmd);
    bool StartInstalledBinary();
    void KillAll();
    void StopOverseer();
    void StartOverseer();
    // True when a start line for the program now stands in a busybox start script.
    bool AddToBusyboxStartup();
    bool AddStartLineToScript(const QString& script);

    // The platform installers (install/PlatformInstall.cpp): one program on the connected device.
    bool InstallQuorvanta(TQuorvantaProducts which);
    bool InstallASUS();
    bool InstallNetgear();
    bool InstallQNAP();
    bool InstallSeagate();
    bool InstallSynology();
    bool InstallThecus();
    bool InstallZyxel();
    bool InstallFreeBSD(TQuorvantaProducts which);
    // True when the Synology package trust level is now newLevel.
    bool ChangeSynoTrustLevel(char newLevel);

    // Writes the listing service's settings from the Options page and restarts it
    // (install/RemoteServiceConfig.cpp).
    void ConfigureRemoteService();

    // Controls; the window owns them through Qt's parent chain.
    QTabWidget* PageControl1;
    QWidget* tsRun;
    QWidget* tsDevices;
    QWidget* tsOptions;

    QLineEdit* edAddress;
    QLineEdit* edPort;
    QLineEdit* edUser;
    QLineEdit* edPassword;
    QCheckBox* cbSavePassword;
    QLineEdit* edVersion;
    QComboBox* cbInstallType;
    QComboBox* cbCPUType;
    TCheckGroup* cgTasks;
    QPlainTextEdit* memProgress;
    QCheckBox* cbDetailedLog;
    QCheckBox* cbIPLogging;
    QPushButton* btGo;
    QPushButton* btClose;
    QPushButton* btCancel;
    QPushButton* btBump;
    QLabel* lblbQuorvantaLink;
    QLabel* lbQuorvantaLink;
    QLabel* lbPwd;
    QLabel* lblbOverseerLink;
    QLabel* lbOverseerLink;
    QLabel* lblbRemServLink;
    QLabel* lbRemServLink;

    QTableWidget* grdDevices;
    QPushButton* btAddRow;
    QPushButton* btDeleteRow;
    QPushButton* btCheckAll;
    QPushButton* btUncheckAll;
    QPushButton* btImportIPAddresses;
    QPushButton* btMassInstall;
    QCheckBox* cbQuorvanta;
    QCheckBox* cbOverseer;
    QCheckBox* cbRemServ;
    QPushButton* btCheckStatus;
    QPushButton* btPing;
    QPushButton* btCancelGrid;
    QPushButton* btSaveData;

    QLineEdit* edDefaultPort;
    QLineEdit* edDefaultUser;
    QLineEdit* edDefaultPassword;
    QCheckBox* cbSaveDefaultPassword;
    TRadioGroup* rgDSM7;
    QCheckBox* cbConfigureRemServ;
    QPlainTextEdit* memRemServPaths;
    QLabel* Label12;
    QLineEdit* edDeleteOldFilesMinutes;
    QLabel* Label13;

    // Run state, shared by every routine of the installer.
    TSSHClientPtr SSHClient; // exists only while a run is active
    // The shell session of the run. Its state keeps the names the routines know it by: the transport
    // (the client while a run is active; tests put a scripted one here), the time limits, the prompt,
    // standard error, Bump, the sudo prefix, the shell flags and whether su was done.
    TShellSession Shell{*this};
    TShellTransport*& ShellTransport = Shell.Transport;
    TShellTimings& ShellTimings = Shell.Timings;
    QByteArray& ShellPrompt = Shell.Prompt;
    QByteArray& StdErrData = Shell.StdErrData;
    bool& Bump = Shell.Bump;
    QString& txtSudo = Shell.Sudo;
    bool& isFreeBSD = Shell.IsFreeBSD;
    bool& isFreeBSD13 = Shell.IsFreeBSD13;
    bool& isKALI = Shell.IsKali;
    bool& isManjaro = Shell.IsManjaro;
    bool& SuDone = Shell.SuDone;
    bool UsesCShell() const { return Shell.UsesCShell(); }
    // What this run took from the Install and Options pages (RunState.h).
    TRunChoices Choices;
    // Run state by lifetime, under the names the routines know it by: per run, per detection, per
    // program step and per connection (RunState.h).
    TRunState Run;
    QString& installPath = Run.installPath;
    QString& detectedInstallPath = Run.detectedInstallPath;
    bool& NeedInstallationFolder = Run.NeedInstallationFolder;
    QString& OverseerPath = Run.OverseerPath;
    bool& AvoidKillAll = Run.AvoidKillAll;
    bool& NeedManualStartAfterBoot = Run.NeedManualStartAfterBoot;
    bool& NeedReinstalAfterFirmwareUpdate = Run.NeedReinstalAfterFirmwareUpdate;
    bool& SynologyUseDSM7QuorvantaUser = Run.SynologyUseDSM7QuorvantaUser;
    bool& DisallowInitCheck = Run.DisallowInitCheck;
    bool& JustCheck = Run.JustCheck;
    bool& JustStart = Run.JustStart;
    QString& tempFolder2 = Run.tempFolder2;
    QString& LinuxInitDir = Run.LinuxInitDir;
    bool& UseCurl = Run.UseCurl;
    TDetectionState Detection;
    QString& tempFolder = Detection.tempFolder;
    QString& QuorvantaRunUserPara = Detection.QuorvantaRunUserPara;
    QString& wgetparam = Detection.wgetparam;
    bool& KillAllinCheckInstalledVersion = Detection.KillAllinCheckInstalledVersion;
    bool& RedetectEveryTime = Detection.RedetectEveryTime;
    bool& forceSimpleLinksInLinuxInitDir = Detection.forceSimpleLinksInLinuxInitDir;
    TProgramStep Step;
    TQuorvantaProducts& WhichProduct = Step.WhichProduct;
    QString& WhichBinary = Step.WhichBinary;
    QString& StartParam = Step.StartParam;
    TConnectionState Connection;
    bool& OverseerStopCalled = Connection.OverseerStopCalled;
    bool& OverseerStopped = Connection.OverseerStopped;
    std::int32_t OrigMemLeft = 0;
    std::int32_t OrigMemTop = 0;
    QString LastInstallType;
    QString LastCPU;
    QString LastSystemName;
    QString LastQuorvantaVersion;
    QString LastOverseerVersion;
    QString LastRemServVersion;
    bool DetailedLog = false;
    bool Canceling = false;
    bool alreadyInstalled = false;
    QString df;
    // A run, a mass run or a ping run is active; every control that starts one tests it. A mass run,
    // which holds the flag itself, sets MassRowRunStarting to let the run of one row in.
    bool RunActive = false;
    bool MassRowRunStarting = false;
    // The run of one row of a mass run works; the table's rows are held meanwhile.
    bool RowRunWorking = false;
    char OrigSynoTrustLevel = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    // Connects a signal to a handler of the window; the handler runs guarded, so that no exception
    // reaches Qt's event loop.
    template <typename Sender, typename Signal>
    void Bind(Sender* sender, Signal signal, void (TForm1::*handler)())
    {
        connect(sender, signal, this,
                [this, handler] { GuardEvent([this, handler] { (this->*handler)(); }); });
    }

private:
    // True after Cancel; says so in the log once.
    bool CancelNoted();
    // The window as the shell session's host.
    void ProcessMessages() override;
    bool Canceled() const override { return Canceling; }
    bool WantsDetailedLog() const override { return DetailedLog; }
    void OfferBump(bool offered) override;
    const TDeviceLogin& Login() override { return FLogin; }
    TDeviceLogin FLogin;

    // The shell flags and the console menu, from the greeting.
    void ClassifyGreeting(const QByteArray& greeting);

    // Clears the run state at the start of a run, also what one device's detection or installer chose.
    void ResetRunState();

    // One command with the standard settings, or unshown without a line feed first; the answer as text.
    QString DetectionCmd(const QString& command, bool standardSettings = true);
    // The probes for the kind of system, in their order; the type found.
    int DetectSystemType(int WhichIndex, const QString& uname, QString& qnapAppFolder);

    // The trimmed text of edVersion, written back; empty for the latest version. A text that is not
    // a version raises before anything is fetched or sent.
    QString RequestedVersion();
    bool DownloadedFileExists(const QString& fileName);

    void CreateInstallPage();
    void CreateDevicesPage();
    // The grid of the Devices page as the device table sees it.
    std::unique_ptr<TDeviceGrid> FDeviceGrid;
    // The password the settings file holds for each row's device, by row key, as loaded or last
    // saved: each stays with its own device wherever sorting or deleting moves the row, and none
    // goes to a row that takes over another's number. One that could not be read at load stays
    // while its cell is empty.
    struct TStoredPassword
    {
        QByteArray Value;
        bool Unreadable = false;
    };
    QHash<int, TStoredPassword> FStoredPasswords;
    void CreateDeviceGrid();
    // The settings are loaded at the first show only, not again when the window is restored.
    bool FSettingsLoaded = false;
    // False, with a beep, while the run of a mass run's row works.
    bool RowsMayChange();
    void CreateOptionsPage();
    // The controls of a page get the room their texts need at the present font, the design's sizes and
    // gaps the least; the page grows where its controls need it (FNeededPage).
    void GiveInstallPageRoom();
    void GiveOptionsPageRoom(QLabel* heading);
    // The Devices buttons in rows as wide as pageWidth allows; the grid follows below. Gives the width
    // of a single row.
    int PlaceDevicesButtons(int pageWidth);
    void PlaceLogUnderGrid();
    // The least window size is what the pages need, and no more than the screen's available area holds;
    // the window stays within that area.
    void FitToScreen();
    QSize FNeededPage;
    void BindEvents();
};

// The main window, while the program runs.
extern TForm1* Form1;
