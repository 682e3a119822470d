#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

// The registry of this platform: keys holding named, typed values, kept by us in one file per
// root under $XDG_CONFIG_HOME/Quorvanta/Registry (default ~/.config). Key and value names are
// byte strings compared without regard to the case of ASCII letters, as the settings code
// expects. Every change is made under a lock on the folder, on a fresh reading of the file, and
// written to a new file that replaces the old one at once, so that several threads and
// processes lose no change and never see half a file. HKEY_LOCAL_MACHINE is read-only: it holds
// only SOFTWARE\Microsoft\Cryptography with the value MachineGuid, the machine id of
// /etc/machine-id in the usual 8-4-4-4-12 form. Keys lie at most 512 levels below their root: a
// deeper key is not made, and a file nested deeper is refused as damaged and left as it is.
//
// Every routine returns a result code, 0 on success; the codes and their texts are the ones the
// settings code knows from its original platform.

using HKEY = std::uintptr_t;
using REGSAM = std::uint32_t;
using LSTATUS = std::int32_t;

inline constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000;
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002;
inline constexpr HKEY HKEY_USERS = 0x80000003;
inline constexpr HKEY HKEY_PERFORMANCE_DATA = 0x80000004;
inline constexpr HKEY HKEY_CURRENT_CONFIG = 0x80000005;
inline constexpr HKEY HKEY_DYN_DATA = 0x80000006;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr std::uint32_t REG_NONE = 0;
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_EXPAND_SZ = 2;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;

inline constexpr LSTATUS ERROR_SUCCESS = 0;
inline constexpr LSTATUS ERROR_FILE_NOT_FOUND = 2;
inline constexpr LSTATUS ERROR_ACCESS_DENIED = 5;
inline constexpr LSTATUS ERROR_INVALID_HANDLE = 6;
inline constexpr LSTATUS ERROR_NOT_SUPPORTED = 50;
inline constexpr LSTATUS ERROR_BAD_NETPATH = 53;
inline constexpr LSTATUS ERROR_INVALID_PARAMETER = 87;
inline constexpr LSTATUS ERROR_MORE_DATA = 234;
inline constexpr LSTATUS ERROR_NO_MORE_ITEMS = 259;
inline constexpr LSTATUS ERROR_BADDB = 1009;
inline constexpr LSTATUS ERROR_CANTREAD = 1012;
inline constexpr LSTATUS ERROR_CANTWRITE = 1013;
inline constexpr LSTATUS ERROR_KEY_DELETED = 1018;

// What RegQueryInfoKeyA tells of a key. Lengths are in bytes, without a terminating zero.
struct TRegKeyCounts
{
    std::uint32_t SubKeys = 0;
    std::uint32_t MaxSubKeyLen = 0;
    std::uint32_t Values = 0;
    std::uint32_t MaxValueNameLen = 0;
    std::uint32_t MaxValueLen = 0;
    // Of the key's last change: 100-ns intervals since 1601-01-01 UTC.
    std::uint64_t LastWriteTime = 0;
};

// Opens an existing key below key (an empty subKey opens key itself again).
LSTATUS RegOpenKeyExA(HKEY key, const QByteArray& subKey, REGSAM access, HKEY& result);
// Opens the key, creating it and any missing parent first.
LSTATUS RegCreateKeyExA(HKEY key, const QByteArray& subKey, REGSAM access, HKEY& result);
LSTATUS RegCloseKey(HKEY key);
// Changes are on disk when a routine returns; nothing is left to flush.
LSTATUS RegFlushKey(HKEY key);
// Deletes a key that has no subkeys; subKey must name one.
LSTATUS RegDeleteKeyA(HKEY key, const QByteArray& subKey);
LSTATUS RegDeleteValueA(HKEY key, const QByteArray& valueName);
// Type and data of a value. A null data asks only for the size; a buffer smaller than the data
// gives ERROR_MORE_DATA. size holds the buffer's size before and the data's size after.
LSTATUS RegQueryValueExA(HKEY key, const QByteArray& valueName, std::uint32_t* type, void* data,
                         std::uint32_t* size);
LSTATUS RegSetValueExA(HKEY key, const QByteArray& valueName, std::uint32_t type, const void* data,
                       std::uint32_t size);
// Subkeys in the order of their names (ignoring the case of ASCII letters); values in the order
// in which they were first written. ERROR_NO_MORE_ITEMS past the last.
LSTATUS RegEnumKeyExA(HKEY key, std::uint32_t index, QByteArray& name);
LSTATUS RegEnumValueA(HKEY key, std::uint32_t index, QByteArray& name);
LSTATUS RegQueryInfoKeyA(HKEY key, TRegKeyCounts& counts);

// Key trees in files of the store's own format.
LSTATUS RegSaveKeyA(HKEY key, const QString& fileName);
// Replaces the key's values and subkeys by those of the file.
LSTATUS RegRestoreKeyA(HKEY key, const QString& fileName, std::uint32_t flags);
// Makes the file's tree the key subKey directly below a root, and writes it back to the file
// and removes the key again on unloading.
LSTATUS RegLoadKeyA(HKEY root, const QByteArray& subKey, const QString& fileName);
LSTATUS RegUnLoadKeyA(HKEY root, const QByteArray& subKey);
// Exchanging a key's file at the next start of the system has no counterpart here.
LSTATUS RegReplaceKeyA(HKEY key, const QByteArray& subKey, const QString& newFile, const QString& oldFile);
// Only the own machine's registry is reachable: an empty name or "\\" alone gives the root back,
// any other machine ERROR_BAD_NETPATH.
LSTATUS RegConnectRegistryA(const QByteArray& machineName, HKEY root, HKEY& result);

// The text of a result code, as a message box shows it.
QString RegistryErrorText(LSTATUS code);

// The folder of the store's files, and the file the machine id is read from. Tests point them
// elsewhere; an empty text brings back the default.
QString RegistryStoreFolder();
void SetMachineIdFile(const QString& fileName);
