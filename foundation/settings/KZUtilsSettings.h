#pragma once

#include "foundation/settings/KZIniFiles.h"
#include "platform/registry/RegistryStore.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>

// The settings routines: every setting is a named string in a named section, read, written and
// deleted only here. With a settings INI file registered, a section lives in that file, except
// the sixteen separate sections, each in a file of its own beside it, and the pseudo-section
// "**REGISTRY**", which lives in the registry under HKEY_CURRENT_USER\Software\Quorvanta (as every
// section does while no file is registered). Values are single lines: CR and LF become blanks;
// otherwise a value reads back as written: in a file, one with a quote or "|" at both ends or a
// blank at an end, which the file would take off, is stored between two "|". A
// value too long for one entry is continued under the name followed by "_", "__" and so on. In an
// INI file lengths are counted in the file's UTF-8 bytes, so a part never holds more than an entry
// can give back and never ends inside a character.

// The registered settings file; the facade frees it with FreeSettingsObjects.
extern std::unique_ptr<TKZCustomINIFile> KZUseIniWrite;
// The settings file that this thread's reads use; a read that finds it empty takes KZUseIniWrite.
TKZCustomINIFile*& ThreadSettingsIni();
inline constexpr HKEY KZRegBaseLocation = HKEY_CURRENT_USER;
inline constexpr bool CanWriteToINI = true;
// The registry key of the settings below HKEY_CURRENT_USER.
QString SettingsKeyName();
inline const QString RegistrySectionName = QStringLiteral("**REGISTRY**");
// Set when the permission fix has run once in the process; it runs again only when forced.
extern bool PermissionFixAsked;
// Whether the user may change any file's rights; tests replace it.
extern bool (*IsUserAnAdminProc)();

// Decode and Encode pass a value through these when they are set; none is set in this program.
using TSettingValueHook = void (*)(const QString& name, QString& value);
using TSettingValueHookA = void (*)(const QByteArray& name, QByteArray& value);
extern TSettingValueHook SettingReadHook;
extern TSettingValueHook SettingWriteHook;
extern TSettingValueHookA SettingReadHookA;
extern TSettingValueHookA SettingWriteHookA;

// Frees the registered file, the separate files and this thread's reference (at shutdown).
void FreeSettingsObjects();

// Empty when the setting is missing. iniFileSection, when given, chooses the file in place of
// section (not the section inside it). forceUserIniOrRegistry has no effect on reading.
QString ReadRegistryString(const QString& name, bool decode, const QString& section,
                           bool allowContinuation = true, bool forceUserIniOrRegistry = false,
                           const QString& iniFileSection = {});
// Writes unless the stored value is the same. A failed INI write is tried again (100 ms apart, at
// most 50 times or maxRetries), offers the permission fix once when access is denied, and ends
// with one warning unless raiseErrors hands the error to the caller.
void WriteRegistryString(const QString& name, const QString& value, bool encode, const QString& section,
                         bool deleteStaleContinuations = true, bool raiseErrors = false,
                         std::int32_t maxRetries = 0, bool forceUserIniOrRegistry = false,
                         bool writeUnchanged = false, const QString& iniFileSection = {},
                         bool allowPermissionFix = true);
// The byte-string twins keep the bytes as they are.
QByteArray ReadRegistryStringA(const QByteArray& name, bool decode, const QString& section,
                               bool allowContinuation = true, bool forceUserIniOrRegistry = false,
                               const QString& iniFileSection = {});
QByteArray ReadRegistryStringA(const QString& name, bool decode, const QString& section,
                               bool allowContinuation = true, bool forceUserIniOrRegistry = false,
                               const QString& iniFileSection = {});
QByteArray ReadRegistryStringA(const QString& name, const QString& section);
void WriteRegistryStringA(const QByteArray& name, const QByteArray& value, bool encode,
                          const QString& section, bool deleteStaleContinuations = true,
                          bool raiseErrors = false, std::int32_t maxRetries = 0,
                          bool forceUserIniOrRegistry = false, const QString& iniFileSection = {},
                          bool checkWithContinuations = true, bool writeUnchanged = false);
// Deletes the setting and all its continuation entries.
void DeleteRegistryString(const QString& name, const QString& section, const QString& iniFileSection = {});
void DeleteRegistryString(const QByteArray& name, const QString& section);

// On an explicit root and key, never an INI file; accessFlags are added to the access mask. Any
// failure gives empty, false or -1.
QString DirectReadRegistryString(const QString& key, const QString& name, HKEY root,
                                 std::uint32_t accessFlags);
bool DirectWriteRegistryString(const QString& key, const QString& name, const QString& value, HKEY root,
                               std::uint32_t accessFlags);
std::int32_t DirectReadRegistryInteger(const QString& key, const QString& name, HKEY root,
                                       std::uint32_t accessFlags);

// A new INI object of the class for name + ".ini" in the common folder of that name; the caller
// owns it until it registers it.
std::unique_ptr<TKZCustomINIFile> CreateCommonIniFile(const QString& name, TKZIniFileClass iniClass,
                                                      bool createFolder);
// "%ALLUSERSPROFILE%" (else the data folder, $XDG_DATA_HOME or ~/.local/share) joined with name.
QString GetCommonDataFolder(const QString& name);
bool ExpandEnvironmentVarsInPlace(QString& s);
QString ExpandEnvironmentVars(const QString& s);
// The user's "AppData" folder as the registry names it; else the program's folder.
QString GetAppDataFolder();
// Offers (once in the process unless forced) to give the user write access to the settings
// folder and the files in it that are the user's own; true when that was done.
bool FixConfigFilePermissions(const QString& fileName, bool force, bool noQuestion);

// The clock's hook: with a settings file on this thread, "OverrideOffsetFromUTC" of section "Main"
// (days, either decimal separator; -1 or nothing for none) becomes the UTC offset.
void ApplyUtcOffsetOverride();

// The file a section's values live in (none: the registry).
TKZCustomINIFile* GetSettingsIniFile(const QString& section, bool writer);
// 1 to 16 for a separate section (any letter case), else 0.
std::int32_t IndexOfSeparateIniSection(const QString& section);
