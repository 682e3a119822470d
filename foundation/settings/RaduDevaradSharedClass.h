#pragma once

#include "foundation/core/BasicsStringLists.h"
#include "foundation/core/BasicsThreadSafeStrings.h"
#include "foundation/core/KZGlobal.h"
#include "foundation/core/KZGlobalPasswords.h"

#include <QByteArray>
#include <QString>
#include <QThread>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>

// The shared settings unit: encryption of the secrets kept in the settings, the program-settings
// object, the settings password and the credential vault.

// ---------------------------------------------------------------------------------------------
// Encryption of stored secrets.

enum TSettingsEncryptionType : std::uint8_t
{
    ewsLegacy,
    ewsMachineGUID,
    ewsUserSID,
    ewsPassword,
    ewsDefault,
    ewsPredefinedPassword,
    ewsExportPassword,
    ewsPlainText,
    ewsRemoveCredentials,
    ewsOtherMachineGUID,
};

// An "XAMG" value: "XAMG", the key letter, the cipher blob in the file-name-safe encoding (Base64
// when that fails), the checksum of the padded plain text and the checksum of the encoded blob, each
// as 8 hexadecimal digits. Empty stays empty; an encrypted value is never encrypted twice.
QByteArray EncryptSettingString(const QByteArray& value, TSettingsEncryptionType kind);
// A value that is not recognised as "XAMG" gives empty (clearIfNotEncrypted), itself
// (keepIfNotEncrypted), its legacy unscramble when it is one, else itself; a recognised one whose
// check fails gives empty.
QByteArray DecryptSettingString(const QByteArray& value, bool keepIfNotEncrypted, bool clearIfNotEncrypted);
QByteArray DecryptSettingStringCore(const QByteArray& value, bool& recognised);
// Encrypted as the reader recognises it: longer than 20 characters, "XAMG", a key letter and the
// checksum of the encoded blob in its place. A secret that only begins with "XAMG" is none.
bool IsEncryptedSettingString(const QByteArray& value);
QByteArray EncryptPasswordString(const TPasswordString& value, TSettingsEncryptionType kind);
bool DecryptToPasswordString(const QByteArray& value, TPasswordString& result, bool keepIfNotEncrypted);

void GetEncryptionKeyForType(TSettingsEncryptionType kind, QByteArray& prefix, TPasswordString& key);
TPasswordString GetMachineGUIDKey();
TPasswordString GetUserSIDKey();
// May ask for the settings password.
TPasswordString GetPasswordAESKey();
QByteArray GetPredefinedKey();
TPasswordString DeriveMachineGUIDKey(const QString& guid);
TPasswordString DeriveUserSIDKey(const QString& sid);
TPasswordString MakeKeyFromPassword(const TPasswordString& password);
// Empties the cache of the settings-password key, so that the next use derives it again.
void ClearPasswordAESKeyCache();

// The machine GUID text: the system's machine id, else the replacement kept for the user, else a
// new braced GUID that is kept as the replacement from then on. When that cannot be kept, the user
// is told once and the text is empty for the rest of the process: there is no machine key then,
// nothing is decrypted with one, and encrypting with it raises SoftException, so that no value is
// stored under a key that is kept nowhere.
QString GetMachineGUIDText();

// The calling thread's key for values of another machine (empty unless the thread sets it).
TPasswordString GetOtherMachineKey();
void SetOtherMachineKey(const TPasswordString& key);

// Registry values the key sources read and write, in the 64-bit view. Read: HKEY_LOCAL_MACHINE or
// HKEY_CURRENT_USER, key and name; Write: HKEY_CURRENT_USER. Tests replace them.
struct TKeySourceRegistry
{
    std::function<QString(bool localMachine, const QString& key, const QString& name)> Read;
    std::function<bool(const QString& key, const QString& name, const QString& value)> Write;
};
TKeySourceRegistry& KeySourceRegistry();
// Back to the registry of the system.
void RestoreKeySourceRegistry();

inline const QString MachineGuidKey = QStringLiteral("SOFTWARE\\Microsoft\\Cryptography");
inline const QString QuorvantaKey = QStringLiteral("SOFTWARE\\Quorvanta");

// SIDs tried when a "U" value does not decrypt with the user's own key; read from the registry
// value "KnownUserSIDs" once per process.
TThreadsafeStringList& KnownUserSIDs();

// Where this unit reads, writes and deletes its settings values (byte strings by section and
// name), and where the settings come from: the settings facade, unless a test replaces it.
struct TSettingsValueStore
{
    std::function<QByteArray(const QString& section, const QByteArray& name)> Read;
    std::function<void(const QString& section, const QByteArray& name, const QByteArray& value)> Write;
    std::function<void(const QString& section, const QByteArray& name)> Delete;
    // The file name of the calling thread's settings INI file; empty when the registry holds them.
    std::function<QString()> SettingsFileName;
    // The settings key under HKEY_CURRENT_USER.
    std::function<QString()> SettingsKey;
};
TSettingsValueStore& SettingsValueStore();
// Back to the settings facade.
void RestoreSettingsValueStore();

// Forgets every cached key, the machine GUID, the user's SID and the known-user list, so that
// they are read again on their next use. Run when the unit ends; tests run it between cases.
void ReleaseSettingsKeyCaches();

// ---------------------------------------------------------------------------------------------
// The program-settings object.

enum TEncryptWhichSettings : std::uint8_t
{
    ewsCredentialsOnly,
    ewsCredentialsAndPaths,
    ewsAllSettings,
};

// Every field starts zero, empty or false. Only a few have a meaning in this program; the rest
// are settings of the product family that nothing here reads or writes.
class tProgramSettings
{
public:
    tProgramSettings() = default;
    tProgramSettings(const tProgramSettings&) = delete;
    tProgramSettings& operator=(const tProgramSettings&) = delete;

    // Nothing is read: the object keeps its zero fields, but for the few defaults set here.
    void LoadSettings();
    void SaveSettings(bool fromGUI);
    void SetCfgFilePermissions();
    void SetLogFolderPermissions();
    void InternalApplySettings();
    void CheckIfDebugLoggingNeedsToBeReset();
    std::int64_t GetEmailOptCode() const;
    // The default kind of the encryption, ewsMachineGUID when that is ewsLegacy.
    TSettingsEncryptionType SettingsEncryptionTypeExceptLegacy() const;
    // Unpacks LogOptCode into the logging flags and sets the derived fields.
    void InternalFillFields();
    // Stamps LogOptChangedUTC with the time now and stores it.
    void NotifyLogOptChanged();
    void ClearStrings();
    // BufSize from the text: 1024 when it is no number or 2 or less, else between 512 and 10240.
    void ProcessBufSize(const QString& sizeText);
    void LoadUserFolderNames();
    void SetUserFolderNames(const QString& names);
    QString GetUserFolderNames() const;
    // The mail settings of section "Main", the password through the vault when a handle stands
    // in the user name.
    void LoadSMTPSettings();
    void WriteSMTPSettings();
    // The settings-password dialog; the dialog itself runs on the main thread.
    void ShowSettingsPasswordPrompt();

    TThreadSafeUnicodeString FDatabasePath;
    std::int32_t SchedulerIdleStartupMinutes = 0;
    bool DetectInternet = false;
    bool DetectInternetEvenManually = false;
    TThreadSafeUnicodeString DetectInternetPositive;
    TThreadSafeUnicodeString DetectInternetNegative;
    std::int32_t DetectInternetInterval = 0;
    std::int32_t LogOptCode = 0;
    TDateTime LogOptChangedUTC = 0;
    std::int32_t FLoggingKind = 0;
    bool FAbbreviatedLogs = false;
    bool FLogTiming = false;
    bool FLogTimingDetails = false;
    bool FLogTransferDetails = false;
    bool FIPLogging = false;
    bool FLogSmartTracking = false;
    bool FLogFileList = false;
    bool FDetailedSecurityLogging = false;
    bool FLogTimestamps = false;
    bool FLogShares = false;
    bool FLogSyntheticDetails = false;
    bool FDeleteNothingToDoLogs = false;
    bool FLogSpeedLimit = false;
    bool FWithThreadCPHistory = false;
    bool FLogProfileChanges = false;
    bool FOutputFileListings = false;
    std::int32_t iKeepMaxLogFiles = 0;
    TThreadSafeUnicodeString LogPath;
    std::int32_t iLogRealtimeStatusMinutes = 0;
    std::int32_t iLogRealtimeStatusLevel = 0;
    bool Email = false;
    bool EmailEmpty = false;
    bool ScheduledEmail = false;
    bool ManualEmail = false;
    bool EmailLogfile = false;
    bool EmailFilteredItems = false;
    bool EmailSimpleSubject = false;
    bool HTMLEmail = false;
    bool ErrorsNotInDigest = false;
    bool EmailDailySummary = false;
    bool EmailDailySummaryIncludeUnscheduledJobs = false;
    bool EmailOnErrorOnly = false;
    bool EmailWhenFileReplaced = false;
    bool EmailConflict = false;
    bool EmailFiles = false;
    bool NoEmailIfVolumeMissing = false;
    bool NoEmailIfRerunSucceeds = false;
    TThreadSafeUnicodeString EmailAttachFile;
    std::int32_t DigestInterval = 0;
    std::int32_t EmailModeForRetries = 0;
    TDateTime DailySummaryTime = 0;
    TDateTime FirstDigestTime = 0;
    QString RecipientsText;
    QString SenderName;
    QString SenderEmail;
    QString SMTPServer;
    QString SMTPPort;
    QString SMTPUser;
    TPasswordString SMTPPassword;
    std::int32_t EmailSSL = 0;
    bool SMTPAuth = false;
    bool SASL = false;
    bool ExplicitTLS = false;
    QString DiffTool;
    TThreadSafeUnicodeString TempPath;
    std::int32_t iShutdownWait = 0;
    bool SchedulerCanPromptForVolumes = false;
    bool StartBackgroundJobsViaService = false;
    bool StartLoginJobsViaService = false;
    bool StartShutdownOrRebootJobsViaService = false;
    bool StartLogoutJobsViaService = false;
    bool AllowRemoteEditingViaPipes = false;
    TPasswordString RemoteEditingPasswordViaPipes;
    bool FailIfRemoteListingFails = false;
    std::int32_t iRealtimeKeepAliveSeconds = 0;
    bool UseNotificationDialog = false;
    std::int32_t MaxRemoteListingWaitForLogSeconds = 0;
    std::int32_t MaxRemoteListingWaitSeconds = 0;
    std::int32_t DeleteListingFilesOlderThanMinutes = 0;
    bool SleepDetection = false;
    std::int32_t iMaxThreads = 0;
    std::int32_t iSeparateProcesses = 0;
    std::int64_t BufSize = 0;
    std::int64_t iSplitAfterEntries = 0;
    bool WithGlobalLimits = false;
    bool UseGlobalSpeedLimit = false;
    double GlobalSpeedLimit = 0;
    bool GlobalUseWindowsAPI = false;
    bool RemoveProgramLimits = false;
    bool SyncIgnoreWeekdays = false;
    bool SyncForceSeparateMonitors = false;
    bool UserSpecificMutexes = false;
    bool Global_Synapse_SBBSSL = false;
    bool BufferCompleteChunks = false;
    bool RedundantInstallation = false;
    bool isRedundancyMaster = false;
    QString RedundantInstallationStatusFolder;
    std::int32_t RedundantInstallationReactionSeconds = 0;
    std::int64_t MinimumFreeMBtoStartJob = 0;
    std::int64_t SplitJobIfLessThanFreeMB = 0;
    std::int64_t StopJobIfLessThanFreeMB = 0;
    bool UseCloudMemorySaving = false;
    bool DisableAllFreeSpaceChecks = false;
    TThreadSafeUnicodeString GlobalExcludeMasks;
    bool SyncGlobalMasksIgnoreTotally = false;
    TThreadSafeUnicodeString NotToZipMasks;
    TThreadSafeUnicodeString ForPartialMasks;
    TThreadSafeUnicodeString NotForPartialMasks;
    std::int64_t MinPartialSize = 0;
    TThreadSafeUnicodeString IncompleteExtension;
    QString RsyncPath;
    std::int64_t S3PartSize = 0;
    std::int32_t S3MaxUploadThreads = 0;
    std::int32_t MaxBufferMemoryForMultiUploads = 0;
    bool AcceptNewServers = false;
    bool SyncNeverShareDatabase = false;
    std::int32_t DBServerType = 0;
    QString DBServerUsername;
    TPasswordString DBServerPassword;
    QString DBServerAddress;
    bool ExportFileList = false;
    std::bitset<256> EventLogSet;
    std::int32_t CPUAffinity = 0;
    QThread::Priority SyncThreadPriority = QThread::IdlePriority;
    bool UseSeparateCLProcesses = false;
    bool MacUse64BitEdition = false;
    std::int32_t iRemoteAndCacheScanningThreads = 0;
    std::int32_t iLocalScanningThreads = 0;
    std::int32_t iInternetScanningThreads = 0;
    std::int32_t iNetworkScanningThreads = 0;
    QString GotSettingsFrom;
    bool InLoadSMTPSettings = false;
    bool GoogleSettingsLoaded = false;
    QString SpreadsheetFormat;
    QString DocumentFormat;
    QString PresentationFormat;
    QString DrawingFormat;
    QString ConvertableTypes;
    bool ConfigRWAllUsers = false;
    bool CacheDBsRWAllUsers = false;
    TThreadSafeUnicodeString GlobalPascalScript;
    bool HideSyncPreviewWhileCopying = false;
    bool RunInMainWindow = false;
    bool SettingsLoaded = false;
    bool FixZeroedSettings = false;
    TEncryptWhichSettings EncryptWhichSettings = ewsCredentialsOnly;
    // Written by the encryption when a user SID cannot be read, from whichever thread encrypts.
    std::atomic<TSettingsEncryptionType> SettingsEncryptionType{ewsLegacy};
    bool UseSystemVaultForCredentials = false;
    bool UseSystemVaultForConfigPassword = false;
    std::int32_t SettingsPromptShownLevel = 0;
    bool UnableToDecryptStuffInGlobalSettings = false;
    std::unique_ptr<TThreadsafeStringList> FUserFolderNames;
    std::int32_t FUserFolderNameCount = 0;
    bool UseV10ProfileGroups = false;
    bool HideFirstWordIfGroup = false;
    bool AutoGroupByFirstWord = false;
    bool EnablePriorityMechanism = false;
    bool PreventStartingLowerPriorityJobs = false;
    bool PauseLowerPriorityJobs = false;
    bool LimitLowerPriorityJobs = false;
    std::int32_t AllowUpToJobsWithoutPriorityEnforcing = 0;
};

// The one program-settings object, made on first use with every field zero.
tProgramSettings& ProgramSettings();

// Set from FLogTransferDetails by InternalFillFields, for the transfer code of the family.
extern std::atomic<bool> GlobalLogTransferDetails;

// ---------------------------------------------------------------------------------------------
// The settings password.

// GSettingsEncryptionPassword: empty until given. Shared by every thread.
TPasswordString GetSettingsEncryptionPassword();
void SetSettingsEncryptionPassword(const TPasswordString& password);
// The Canceled result of the last settings-password dialog.
bool SettingsPasswordPromptCanceled();

// Asks for the settings password until a verified one is given (at most 11 dialogs answered
// with nothing). One prompt at a time: another thread waits until a password is there, the main
// thread gets false while a prompt is shown. True when a password is there (or, with
// fallBackToUserSID, the user-SID kind was chosen instead).
bool PromptForSettingsEncryptionPassword(bool fallBackToUserSID, bool newPassword, bool acceptCurrent,
                                         const QString& caller);
// True when no verification value is stored or the password matches it.
bool VerifySettingsPassword();
void SaveVerificationString();
void LoadSettingsPasswordFromVault();
void SaveSettingsPasswordToVault();
void ForgetSettingsPassword();
// The address named when the settings password is lost.
inline const QString SupportAddress = QStringLiteral("support@quorvanta.com");

// ---------------------------------------------------------------------------------------------
// The credential vault: secrets in the user's credential store, or encrypted in the settings
// section "Vault" where that store refuses them; the settings keep only a handle.

// "Quorvanta_[" + section + "]_" + name.
QString VaultTarget(const QString& section, const QString& name);
// "XAMGV", "W" (credential store) or "R" (replacement in the settings), and the checksum of the
// upper-case target.
void StorePasswordInVault(const QString& section, const QString& name, const QString& user,
                          QByteArray& handle, bool storeUserWithoutPassword, const TPasswordString& password);
bool GetPasswordFromVault(const QString& target, const QString& handle, QString& user, bool unused,
                          QByteArray& password);
bool GetPasswordFromVaultFor(const QString& section, const QString& name, const QString& handle, bool unused,
                             TPasswordString& password, QString& user);
void DeleteVaultEntry(const QString& section, const QString& name);
