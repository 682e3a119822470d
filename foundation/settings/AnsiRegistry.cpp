/*
 * Reads and writes typed values in a registry-style tree of keys, with names as byte strings. It
 * keeps one base root key and at most one open current key. A name with a leading backslash is
 * resolved from the base, any other name from the current key, or from the base when no key is
 * open. Every status from the Reg* calls goes through Check, so LastErrorMsg reports the last
 * call. Open, delete and exists calls return false on failure, while value reads and writes throw
 * ERegistryException through Fail. Value calls act on FCurrentLocation, so a key must be opened
 * first; the Copy* methods swap that key out and restore it, exceptions included.
 */
#include "foundation/settings/AnsiRegistry.h"

#include "foundation/core/AnsiStrUtils.h"
#include "foundation/core/KZAnsiStrings.h"
#include "foundation/core/KZGlobal.h"

#include <cstring>

namespace {

// Only these view flags survive when OpenLocationReadOnly and LocationExists replace the access
// rights.
constexpr std::uint32_t ViewBits = KEY_WOW64_64KEY | KEY_WOW64_32KEY;
// Rights tried second by OpenLocationReadOnly and used alone by LocationExists.
constexpr std::uint32_t ReadAndEnumerate = 0x20009;

// An empty name counts as relative, so it names the current key itself. "\\Software" is absolute
// and "Software" is relative.
bool IsRelative(const QByteArray& location)
{
    return location.isEmpty() || location[0] != '\\';
}

// Strips just one backslash: "\\\\a" becomes "\\a".
QByteArray WithoutLeadingBackslash(const QByteArray& location)
{
    return IsRelative(location) ? location : location.mid(1);
}

// Any type outside these four becomes rdUnknown, which GetDataAsString prints as hex bytes.
TRegDataType DataTypeToRegData(std::uint32_t type)
{
    switch (type) {
    case REG_SZ:
        return rdString;
    case REG_EXPAND_SZ:
        return rdExpandString;
    case REG_DWORD:
        return rdInteger;
    case REG_BINARY:
        return rdBinary;
    default:
        return rdUnknown;
    }
}

// rdUnknown maps to REG_NONE, so a value read as rdUnknown is written back by PutData as REG_NONE.
std::uint32_t RegDataToDataType(TRegDataType type)
{
    switch (type) {
    case rdString:
        return REG_SZ;
    case rdExpandString:
        return REG_EXPAND_SZ;
    case rdInteger:
        return REG_DWORD;
    case rdBinary:
        return REG_BINARY;
    default:
        return REG_NONE;
    }
}

// Fills %1 in format with the name, decoded as UTF-8 or ANSI. It never returns, so no caller needs
// code after it.
[[noreturn]] void Fail(const char* format, const QByteArray& name)
{
    QString text;
    DecodeUTF8OrAnsi(name, text);
    throw ERegistryException(QString::fromLatin1(format).arg(text));
}

// String data is stored with its terminator. Only the bytes before the first zero are kept: "ab\0"
// gives "ab", and data without a zero is returned unchanged.
QByteArray CutAtZero(const QByteArray& bytes)
{
    const qsizetype zero = bytes.indexOf('\0');
    return zero < 0 ? bytes : bytes.left(zero);
}

} // namespace

TAnsiRegistry::TAnsiRegistry() = default;

TAnsiRegistry::TAnsiRegistry(std::uint32_t access) : FAccess(access) {}

// The current key is closed first, and flushed unless FLazyWrite is set. The base is closed only
// when RegistryConnect opened it.
TAnsiRegistry::~TAnsiRegistry()
{
    CloseLocation();
    if (FCloseBaseLocation)
        RegCloseKey(FBaseLocation);
}

// The status is stored on success too, so an earlier error never outlives a later successful call.
bool TAnsiRegistry::Check(LSTATUS code)
{
    FLastError = code;
    return code == ERROR_SUCCESS;
}

QString TAnsiRegistry::LastErrorMsg() const
{
    return FLastError == 0 ? QString() : RegistryErrorText(FLastError);
}

QByteArray TAnsiRegistry::BaseLocationName() const
{
    static const char* const names[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",     "HKEY_LOCAL_MACHINE",
                                        "HKEY_USERS",        "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG",
                                        "HKEY_DYN_DATA"};
    // Indexes the table by the offset from HKEY_CLASSES_ROOT, which relies on the seven roots
    // being consecutive values in this order. Any other key, such as a connected remote root,
    // gives an empty name.
    if (FBaseLocation < HKEY_CLASSES_ROOT || FBaseLocation > HKEY_DYN_DATA)
        return {};
    return names[FBaseLocation - HKEY_CLASSES_ROOT];
}

void TAnsiRegistry::SetBaseLocation(HKEY value)
{
    // Setting the same base again keeps the open current key.
    if (value == FBaseLocation)
        return;
    // Resetting the flag before the new base is stored stops the destructor from closing a root
    // this object does not own.
    if (FCloseBaseLocation) {
        RegCloseKey(FBaseLocation);
        FCloseBaseLocation = false;
    }
    FBaseLocation = value;
    // The current key was opened under the old base, so it is closed together with it.
    CloseLocation();
}

HKEY TAnsiRegistry::GetBaseKey(bool relative) const
{
    // A relative name with no key open falls back to the base.
    return relative && FCurrentLocation != 0 ? FCurrentLocation : FBaseLocation;
}

void TAnsiRegistry::ChangeLocation(HKEY value, const QByteArray& path)
{
    CloseLocation();
    FCurrentLocation = value;
    FCurrentPath = path;
}

void TAnsiRegistry::CloseLocation()
{
    if (FCurrentLocation == 0)
        return;
    // Without lazy writing, each key is flushed before it is closed.
    if (!FLazyWrite)
        RegFlushKey(FCurrentLocation);
    RegCloseKey(FCurrentLocation);
    FCurrentLocation = 0;
    FCurrentPath.clear();
}

bool TAnsiRegistry::OpenLocation(const QByteArray& location, bool canCreate)
{
    const bool relative = IsRelative(location);
    const QByteArray name = WithoutLeadingBackslash(location);
    HKEY key = 0;
    // With an empty name the current key or the base is reopened rather than a nameless key being
    // created.
    const LSTATUS code = canCreate && !name.isEmpty()
                             ? RegCreateKeyExA(GetBaseKey(relative), name, FAccess, key)
                             : RegOpenKeyExA(GetBaseKey(relative), name, FAccess, key);
    if (!Check(code))
        return false;
    // The new key is opened before ChangeLocation closes the old one, because a relative open
    // needs the old key as parent. The path is then joined: current "Software" plus "App" gives
    // "Software\\App".
    ChangeLocation(key, relative && FCurrentLocation != 0 ? FCurrentPath + '\\' + name : name);
    return true;
}

bool TAnsiRegistry::OpenLocationReadOnly(const QByteArray& location)
{
    const bool relative = IsRelative(location);
    const QByteArray name = WithoutLeadingBackslash(location);
    const std::uint32_t view = FAccess & ViewBits;
    // Tries the widest rights first and narrows them until one open succeeds, keeping the caller's
    // view bits on each try.
    for (const std::uint32_t rights : {KEY_READ, ReadAndEnumerate, KEY_QUERY_VALUE}) {
        HKEY key = 0;
        if (Check(RegOpenKeyExA(GetBaseKey(relative), name, rights | view, key))) {
            // The granted rights are kept, so later opens under this object ask for no more than
            // worked here.
            FAccess = rights | view;
            ChangeLocation(key, relative && FCurrentLocation != 0 ? FCurrentPath + '\\' + name : name);
            return true;
        }
    }
    return false;
}

bool TAnsiRegistry::CreateLocation(const QByteArray& location)
{
    HKEY key = 0;
    // Always asks for KEY_ALL_ACCESS without the view bits. It throws rather than returning false,
    // and the created key is closed at once, leaving the current key as it was.
    if (!Check(RegCreateKeyExA(GetBaseKey(IsRelative(location)), WithoutLeadingBackslash(location),
                               KEY_ALL_ACCESS, key)))
        Fail("Failed to create key %1", location);
    RegCloseKey(key);
    return true;
}

bool TAnsiRegistry::DeleteLocation(const QByteArray& location)
{
    const bool relative = IsRelative(location);
    const QByteArray name = WithoutLeadingBackslash(location);
    // Without a name the open Location or the whole root would be emptied.
    if (name.isEmpty() || name.count('\\') == name.size())
        return Check(ERROR_INVALID_PARAMETER);
    HKEY key = 0;
    // The key to delete becomes the current key for a while. GetLocationInfo then counts its
    // subkeys, and each recursive DeleteLocation(subName), being relative, resolves under it.
    if (RegOpenKeyExA(GetBaseKey(relative), name, FAccess, key) == ERROR_SUCCESS) {
        const HKEY previous = FCurrentLocation;
        FCurrentLocation = key;
        TRegKeyInfo info;
        if (GetLocationInfo(info)) {
            // Counting down keeps the lower indices valid while subkeys are removed. For example,
            // with 3 subkeys it deletes index 2, then 1, then 0.
            for (std::int32_t i = info.NumSubKeys - 1; i >= 0; --i) {
                QByteArray subName;
                if (RegEnumKeyExA(key, static_cast<std::uint32_t>(i), subName) == ERROR_SUCCESS)
                    DeleteLocation(subName);
            }
        }
        FCurrentLocation = previous;
        RegCloseKey(key);
    }
    // Runs even when the open above failed, so the status returned is always that of the delete
    // itself.
    return Check(RegDeleteKeyA(GetBaseKey(relative), name));
}

bool TAnsiRegistry::LocationExists(const QByteArray& location)
{
    const std::uint32_t oldAccess = FAccess;
    // Read-and-enumerate rights are enough to test for existence. FAccess is restored afterwards,
    // and the current key is left alone.
    FAccess = (FAccess & ViewBits) | ReadAndEnumerate;
    HKEY key = 0;
    const bool exists = Check(
        RegOpenKeyExA(GetBaseKey(IsRelative(location)), WithoutLeadingBackslash(location), FAccess, key));
    if (exists)
        RegCloseKey(key);
    FAccess = oldAccess;
    return exists;
}

bool TAnsiRegistry::HasSubLocations()
{
    TRegKeyInfo info;
    return GetLocationInfo(info) && info.NumSubKeys > 0;
}

bool TAnsiRegistry::GetLocationInfo(TRegKeyInfo& value)
{
    // On failure every field stays zero, so callers that ignore the result loop over zero entries.
    value = {};
    TRegKeyCounts counts;
    if (!Check(RegQueryInfoKeyA(FCurrentLocation, counts)))
        return false;
    // Names are UTF-8 here, never a double-byte code page, so the lengths are taken as they are.
    value.NumSubKeys = static_cast<std::int32_t>(counts.SubKeys);
    value.MaxSubKeyLen = static_cast<std::int32_t>(counts.MaxSubKeyLen);
    value.NumValues = static_cast<std::int32_t>(counts.Values);
    value.MaxValueLen = static_cast<std::int32_t>(counts.MaxValueNameLen);
    value.MaxDataLen = static_cast<std::int32_t>(counts.MaxValueLen);
    value.FileTime = counts.LastWriteTime;
    return true;
}

void TAnsiRegistry::GetLocationNames(TAnsiStrings& strings)
{
    strings.Clear();
    TRegKeyInfo info;
    if (!GetLocationInfo(info))
        return;
    // An index that fails to enumerate is skipped silently, so the list can be shorter than
    // NumSubKeys.
    for (std::int32_t i = 0; i < info.NumSubKeys; ++i) {
        QByteArray name;
        if (RegEnumKeyExA(FCurrentLocation, static_cast<std::uint32_t>(i), name) == ERROR_SUCCESS)
            strings.Add(name);
    }
}

void TAnsiRegistry::GetValueNames(TAnsiStrings& strings)
{
    strings.Clear();
    TRegKeyInfo info;
    if (!GetLocationInfo(info))
        return;
    for (std::int32_t i = 0; i < info.NumValues; ++i) {
        QByteArray name;
        if (RegEnumValueA(FCurrentLocation, static_cast<std::uint32_t>(i), name) == ERROR_SUCCESS)
            strings.Add(name);
    }
}

bool TAnsiRegistry::GetDataInfo(const QByteArray& valueName, TRegDataInfo& value)
{
    value = {};
    std::uint32_t type = REG_NONE;
    std::uint32_t size = 0;
    // A null buffer asks only for the type and size, and no data is read.
    if (!Check(RegQueryValueExA(FCurrentLocation, valueName, &type, nullptr, &size)))
        return false;
    value.RegData = DataTypeToRegData(type);
    value.DataSize = static_cast<std::int32_t>(size);
    return true;
}

std::int32_t TAnsiRegistry::GetDataSize(const QByteArray& valueName)
{
    TRegDataInfo info;
    // -1 marks a missing value, which keeps it apart from an existing value of size 0.
    return GetDataInfo(valueName, info) ? info.DataSize : -1;
}

TRegDataType TAnsiRegistry::GetDataType(const QByteArray& valueName)
{
    TRegDataInfo info;
    return GetDataInfo(valueName, info) ? info.RegData : rdUnknown;
}

bool TAnsiRegistry::ValueExists(const QByteArray& name)
{
    TRegDataInfo info;
    return GetDataInfo(name, info);
}

bool TAnsiRegistry::DeleteValue(const QByteArray& name)
{
    return Check(RegDeleteValueA(FCurrentLocation, name));
}

void TAnsiRegistry::RenameValue(const QByteArray& oldName, const QByteArray& newName)
{
    // Nothing happens when the new name is already taken, or when the old value is missing or
    // empty.
    if (ValueExists(newName))
        return;
    const std::int32_t size = GetDataSize(oldName);
    if (size <= 0)
        return;
    QByteArray data(size, '\0');
    TRegDataType type = rdUnknown;
    // The type read here is written back with the data, so the renamed value keeps it. The old
    // value is deleted before the new one is written.
    GetData(oldName, data.data(), size, type);
    DeleteValue(oldName);
    PutData(newName, data.constData(), size, type);
}

void TAnsiRegistry::PutData(const QByteArray& name, const void* buffer, std::int32_t bufSize,
                            TRegDataType type)
{
    if (!Check(RegSetValueExA(FCurrentLocation, name, RegDataToDataType(type), buffer,
                              static_cast<std::uint32_t>(bufSize))))
        Fail("Failed to set data for '%1'", name);
}

// size goes in as the buffer's capacity and comes back as the count of bytes written, which is
// what the method returns.
std::int32_t TAnsiRegistry::GetData(const QByteArray& name, void* buffer, std::int32_t bufSize,
                                    TRegDataType& type)
{
    std::uint32_t dataType = REG_NONE;
    auto size = static_cast<std::uint32_t>(bufSize);
    if (!Check(RegQueryValueExA(FCurrentLocation, name, &dataType, buffer, &size)))
        Fail("Failed to get data for '%1'", name);
    type = DataTypeToRegData(dataType);
    return static_cast<std::int32_t>(size);
}

void TAnsiRegistry::WriteString(const QByteArray& name, const QByteArray& value)
{
    // The +1 stores the zero byte that QByteArray keeps after its data: "abc" is written as 4
    // bytes.
    PutData(name, value.constData(), static_cast<std::int32_t>(value.size() + 1), rdString);
}

void TAnsiRegistry::WriteExpandString(const QByteArray& name, const QByteArray& value)
{
    PutData(name, value.constData(), static_cast<std::int32_t>(value.size() + 1), rdExpandString);
}

QByteArray TAnsiRegistry::ReadString(const QByteArray& name)
{
    const std::int32_t size = GetDataSize(name);
    // A missing or empty value returns an empty array without throwing. An existing value of
    // another type throws.
    if (size <= 0)
        return {};
    QByteArray data(size, '\0');
    TRegDataType type = rdUnknown;
    // The array is trimmed to the bytes actually read before the cut at the first zero.
    data.truncate(GetData(name, data.data(), size, type));
    if (type != rdString && type != rdExpandString)
        Fail("Invalid data type for '%1'", name);
    return CutAtZero(data);
}

void TAnsiRegistry::WriteInteger(const QByteArray& name, std::int32_t value)
{
    PutData(name, &value, sizeof value, rdInteger);
}

std::int32_t TAnsiRegistry::ReadInteger(const QByteArray& name)
{
    std::int32_t value = 0;
    TRegDataType type = rdUnknown;
    // Throws for a missing value, since GetData fails, and for any value that is not exactly 4
    // bytes of integer type.
    if (GetData(name, &value, sizeof value, type) != sizeof value || type != rdInteger)
        Fail("Invalid data type for '%1'", name);
    return value;
}

void TAnsiRegistry::WriteBool(const QByteArray& name, bool value)
{
    WriteInteger(name, value ? 1 : 0);
}

bool TAnsiRegistry::ReadBool(const QByteArray& name)
{
    return ReadInteger(name) != 0;
}

// Float, date, time and currency all share this read. The value must be exactly 8 bytes of binary
// type.
double TAnsiRegistry::ReadEightBytes(const QByteArray& name)
{
    double value = 0;
    TRegDataType type = rdUnknown;
    if (GetData(name, &value, sizeof value, type) != sizeof value || type != rdBinary)
        Fail("Invalid data type for '%1'", name);
    return value;
}

void TAnsiRegistry::WriteFloat(const QByteArray& name, double value)
{
    PutData(name, &value, sizeof value, rdBinary);
}

double TAnsiRegistry::ReadFloat(const QByteArray& name)
{
    return ReadEightBytes(name);
}

void TAnsiRegistry::WriteCurrency(const QByteArray& name, std::int64_t value)
{
    PutData(name, &value, sizeof value, rdBinary);
}

std::int64_t TAnsiRegistry::ReadCurrency(const QByteArray& name)
{
    const double bits = ReadEightBytes(name);
    std::int64_t value = 0;
    // Copies the bits unchanged, matching WriteCurrency, which stores the raw int64 bytes rather
    // than a double.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void TAnsiRegistry::WriteDateTime(const QByteArray& name, double value)
{
    WriteFloat(name, value);
}

double TAnsiRegistry::ReadDateTime(const QByteArray& name)
{
    return ReadEightBytes(name);
}

void TAnsiRegistry::WriteDate(const QByteArray& name, double value)
{
    WriteFloat(name, value);
}

double TAnsiRegistry::ReadDate(const QByteArray& name)
{
    return ReadEightBytes(name);
}

void TAnsiRegistry::WriteTime(const QByteArray& name, double value)
{
    WriteFloat(name, value);
}

double TAnsiRegistry::ReadTime(const QByteArray& name)
{
    return ReadEightBytes(name);
}

void TAnsiRegistry::WriteBinaryData(const QByteArray& name, const void* buffer, std::int32_t bufSize)
{
    PutData(name, buffer, bufSize, rdBinary);
}

std::int32_t TAnsiRegistry::ReadBinaryData(const QByteArray& name, void* buffer, std::int32_t bufSize)
{
    TRegDataInfo info;
    if (!GetDataInfo(name, info))
        return 0;
    // Untyped data is accepted as binary. A missing value returns 0, but a buffer smaller than the
    // stored size throws.
    if ((info.RegData != rdBinary && info.RegData != rdUnknown) || info.DataSize > bufSize)
        Fail("Invalid data type for '%1'", name);
    TRegDataType type = rdUnknown;
    return GetData(name, buffer, info.DataSize, type);
}

QByteArray TAnsiRegistry::GetDataAsString(const QByteArray& valueName, bool prefixType)
{
    TRegDataInfo info;
    if (!GetDataInfo(valueName, info) || info.DataSize == 0)
        return {};
    QByteArray data(info.DataSize, '\0');
    TRegDataType type = rdUnknown;
    data.truncate(GetData(valueName, data.data(), info.DataSize, type));
    switch (type) {
    case rdString:
    case rdExpandString:
        return CutAtZero(data);
    // Short integer data is copied only as far as it goes. With the prefix, 255 becomes "dword:"
    // followed by 8 hex digits; without it, the decimal "255".
    case rdInteger: {
        std::int32_t value = 0;
        std::memcpy(&value, data.constData(), std::min<std::size_t>(sizeof value, data.size()));
        if (prefixType)
            return "dword:" + IntToHexA(static_cast<std::uint32_t>(value), 8);
        return IntToStrA(value);
    }
    // Other types become comma-separated pairs of hex digits: the bytes 1 and 2 give "01,02", or
    // "hex:01,02" with the prefix.
    default: {
        QByteArray text;
        for (qsizetype i = 0; i < data.size(); ++i) {
            if (i > 0)
                text += ',';
            text += IntToHexA(static_cast<std::uint8_t>(data[i]), 2);
        }
        return prefixType ? "hex:" + text : text;
    }
    }
}

void TAnsiRegistry::CopyValues(HKEY source, HKEY target)
{
    const HKEY previous = FCurrentLocation;
    try {
        FCurrentLocation = source;
        TRegKeyInfo info;
        GetLocationInfo(info);
        QList<QByteArray> names;
        // The unnamed value first, then the named ones in their order.
        if (ValueExists({}))
            names.append(QByteArray());
        for (std::int32_t i = 0; i < info.NumValues; ++i) {
            QByteArray name;
            if (RegEnumValueA(source, static_cast<std::uint32_t>(i), name) == ERROR_SUCCESS &&
                !name.isEmpty())
                names.append(name);
        }
        for (const QByteArray& name : names) {
            // PutData needs the target as the current key, so the source is set again at the start
            // of each pass.
            FCurrentLocation = source;
            const std::int32_t size = std::max(GetDataSize(name), 0);
            QByteArray data(size, '\0');
            TRegDataType type = rdUnknown;
            if (size > 0)
                GetData(name, data.data(), size, type);
            else
                type = GetDataType(name);
            FCurrentLocation = target;
            PutData(name, data.constData(), size, type);
        }
    } catch (...) {
        FCurrentLocation = previous;
        throw;
    }
    FCurrentLocation = previous;
}

void TAnsiRegistry::CopyLocations(HKEY source, HKEY target)
{
    const HKEY previous = FCurrentLocation;
    try {
        FCurrentLocation = source;
        TRegKeyInfo info;
        GetLocationInfo(info);
        for (std::int32_t i = 0; i < info.NumSubKeys; ++i) {
            QByteArray name;
            if (RegEnumKeyExA(source, static_cast<std::uint32_t>(i), name) != ERROR_SUCCESS)
                continue;
            HKEY subSource = 0;
            HKEY subTarget = 0;
            // Each subkey is copied with its values and then, recursively, its own subkeys. A
            // subkey that cannot be opened or created is skipped.
            if (RegOpenKeyExA(source, name, FAccess, subSource) == ERROR_SUCCESS &&
                RegCreateKeyExA(target, name, FAccess, subTarget) == ERROR_SUCCESS) {
                try {
                    CopyValues(subSource, subTarget);
                    CopyLocations(subSource, subTarget);
                } catch (...) {
                    // Both child handles are closed on the way out, so the first child that throws
                    // leaks no keys before the current key is restored.
                    RegCloseKey(subSource);
                    RegCloseKey(subTarget);
                    throw;
                }
            }
            RegCloseKey(subSource);
            RegCloseKey(subTarget);
        }
    } catch (...) {
        FCurrentLocation = previous;
        throw;
    }
    FCurrentLocation = previous;
}

void TAnsiRegistry::MoveLocation(const QByteArray& oldName, const QByteArray& newName, bool deleteOld)
{
    // Does nothing when the source is missing or the destination already exists, so nothing is
    // ever merged into an existing key.
    if (!LocationExists(oldName) || LocationExists(newName))
        return;
    HKEY source = 0;
    if (!Check(RegOpenKeyExA(GetBaseKey(IsRelative(oldName)), WithoutLeadingBackslash(oldName), FAccess,
                             source)))
        return;
    try {
        // Throws when the destination cannot be created; the source handle is closed before the
        // exception leaves.
        CreateLocation(newName);
        HKEY target = 0;
        if (Check(RegOpenKeyExA(GetBaseKey(IsRelative(newName)), WithoutLeadingBackslash(newName), FAccess,
                                target))) {
            try {
                CopyValues(source, target);
                CopyLocations(source, target);
            } catch (...) {
                RegCloseKey(target);
                throw;
            }
            RegCloseKey(target);
        }
    } catch (...) {
        RegCloseKey(source);
        throw;
    }
    RegCloseKey(source);
    // The source is deleted only after its handle is closed and every value and subkey has been
    // copied.
    if (deleteOld)
        DeleteLocation(oldName);
}

bool TAnsiRegistry::RegistryConnect(const QByteArray& uncName)
{
    HKEY root = 0;
    // Connects to the remote root of the same kind as the current base.
    if (!Check(RegConnectRegistryA(uncName, FBaseLocation, root)))
        return false;
    // SetBaseLocation runs first so it closes any base this object already owned. The flag is set
    // after it, so the new remote root is closed later.
    SetBaseLocation(root);
    FCloseBaseLocation = true;
    return true;
}

bool TAnsiRegistry::LoadLocation(const QByteArray& location, const QString& fileName)
{
    // Always works from the base, whether or not the name has a leading backslash.
    return Check(RegLoadKeyA(FBaseLocation, WithoutLeadingBackslash(location), fileName));
}

bool TAnsiRegistry::UnLoadLocation(const QByteArray& location)
{
    return Check(RegUnLoadKeyA(FBaseLocation, WithoutLeadingBackslash(location)));
}

bool TAnsiRegistry::SaveLocation(const QByteArray& location, const QString& fileName)
{
    HKEY key = 0;
    if (!Check(
            RegOpenKeyExA(GetBaseKey(IsRelative(location)), WithoutLeadingBackslash(location), FAccess, key)))
        return false;
    // The save's status is what LastErrorMsg reports, since Check is not called again by the
    // close.
    const bool saved = Check(RegSaveKeyA(key, fileName));
    RegCloseKey(key);
    return saved;
}

bool TAnsiRegistry::RestoreLocation(const QByteArray& location, const QString& fileName)
{
    HKEY key = 0;
    if (!Check(
            RegOpenKeyExA(GetBaseKey(IsRelative(location)), WithoutLeadingBackslash(location), FAccess, key)))
        return false;
    const bool restored = Check(RegRestoreKeyA(key, fileName, 0));
    RegCloseKey(key);
    return restored;
}

bool TAnsiRegistry::ReplaceLocation(const QByteArray& location, const QString& fileName,
                                    const QString& backUpFileName)
{
    return Check(RegReplaceKeyA(GetBaseKey(IsRelative(location)), WithoutLeadingBackslash(location), fileName,
                                backUpFileName));
}
