#pragma once

#include "foundation/core/Exception.h"
#include "platform/registry/RegistryStore.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

class TAnsiStrings;

// Failures of value reads and writes and of creating a key.
QLI_DECLARE_EXCEPTION(ERegistryException, Exception);

enum TRegDataType
{
    rdUnknown,
    rdString,
    rdExpandString,
    rdInteger,
    rdBinary
};

struct TRegKeyInfo
{
    std::int32_t NumSubKeys = 0;
    std::int32_t MaxSubKeyLen = 0;
    std::int32_t NumValues = 0;
    std::int32_t MaxValueLen = 0;
    std::int32_t MaxDataLen = 0;
    std::uint64_t FileTime = 0;
};

struct TRegDataInfo
{
    TRegDataType RegData = rdUnknown;
    std::int32_t DataSize = 0;
};

// Registry access with byte strings for key names, value names and string data. A key is called a
// Location. A Location that begins with "\" is taken below the root; any other below the open
// Location when there is one, else below the root. Every operation keeps the store's result code
// in LastError; a Boolean result is true exactly when that code is 0. One object is used by one
// thread at a time.
class TAnsiRegistry
{
public:
    TAnsiRegistry();
    explicit TAnsiRegistry(std::uint32_t access);
    ~TAnsiRegistry();
    TAnsiRegistry(const TAnsiRegistry&) = delete;
    TAnsiRegistry& operator=(const TAnsiRegistry&) = delete;

    HKEY CurrentLocation() const { return FCurrentLocation; }
    HKEY BaseLocation() const { return FBaseLocation; }
    // Another root closes the open Location (and a connected root).
    void SetBaseLocation(HKEY value);
    bool LazyWrite() const { return FLazyWrite; }
    void SetLazyWrite(bool value) { FLazyWrite = value; }
    const QByteArray& CurrentPath() const { return FCurrentPath; }
    std::uint32_t Access() const { return FAccess; }
    void SetAccess(std::uint32_t value) { FAccess = value; }
    std::int32_t LastError() const { return FLastError; }
    // Empty when LastError is 0.
    QString LastErrorMsg() const;
    // The name of a predefined root, else empty.
    QByteArray BaseLocationName() const;

    void CloseLocation();
    // With canCreate and a name, creates the Location when it is missing.
    bool OpenLocation(const QByteArray& location, bool canCreate);
    // Opens with the strongest read access that is granted (keeping the view bits), which stays the
    // object's access for later opens.
    bool OpenLocationReadOnly(const QByteArray& location);
    // Raises ERegistryException "Failed to create key %s" when it fails.
    bool CreateLocation(const QByteArray& location);
    // Deletes the Location with all its sub-Locations. An empty name deletes nothing.
    bool DeleteLocation(const QByteArray& location);
    bool LocationExists(const QByteArray& location);
    bool HasSubLocations();
    bool GetLocationInfo(TRegKeyInfo& value);
    void GetLocationNames(TAnsiStrings& strings);
    void GetValueNames(TAnsiStrings& strings);

    bool GetDataInfo(const QByteArray& valueName, TRegDataInfo& value);
    // -1 when the value cannot be queried.
    std::int32_t GetDataSize(const QByteArray& valueName);
    TRegDataType GetDataType(const QByteArray& valueName);
    bool ValueExists(const QByteArray& name);
    bool DeleteValue(const QByteArray& name);
    // Nothing when newName exists or oldName has no data.
    void RenameValue(const QByteArray& oldName, const QByteArray& newName);

    // Value reads and writes raise ERegistryException "Failed to get data for '%s'", "Failed to set
    // data for '%s'" or "Invalid data type for '%s'".
    void WriteString(const QByteArray& name, const QByteArray& value);
    void WriteExpandString(const QByteArray& name, const QByteArray& value);
    // Empty for a missing or empty value.
    QByteArray ReadString(const QByteArray& name);
    void WriteInteger(const QByteArray& name, std::int32_t value);
    std::int32_t ReadInteger(const QByteArray& name);
    void WriteBool(const QByteArray& name, bool value);
    bool ReadBool(const QByteArray& name);
    void WriteFloat(const QByteArray& name, double value);
    double ReadFloat(const QByteArray& name);
    // A currency value in ten-thousandths.
    void WriteCurrency(const QByteArray& name, std::int64_t value);
    std::int64_t ReadCurrency(const QByteArray& name);
    // Days since 1899-12-30.
    void WriteDateTime(const QByteArray& name, double value);
    double ReadDateTime(const QByteArray& name);
    void WriteDate(const QByteArray& name, double value);
    double ReadDate(const QByteArray& name);
    void WriteTime(const QByteArray& name, double value);
    double ReadTime(const QByteArray& name);
    void WriteBinaryData(const QByteArray& name, const void* buffer, std::int32_t bufSize);
    // 0 when the value cannot be queried; else the size copied into buffer.
    std::int32_t ReadBinaryData(const QByteArray& name, void* buffer, std::int32_t bufSize);
    // The value as text; with prefixType integers as "dword:" and eight hexadecimal digits, bytes as
    // "hex:" and comma-separated pairs.
    QByteArray GetDataAsString(const QByteArray& valueName, bool prefixType);

    // Copies a Location tree, then deletes the old one when asked; nothing when oldName is missing or
    // newName exists.
    void MoveLocation(const QByteArray& oldName, const QByteArray& newName, bool deleteOld);
    bool RegistryConnect(const QByteArray& uncName);
    bool LoadLocation(const QByteArray& location, const QString& fileName);
    bool UnLoadLocation(const QByteArray& location);
    bool SaveLocation(const QByteArray& location, const QString& fileName);
    bool RestoreLocation(const QByteArray& location, const QString& fileName);
    bool ReplaceLocation(const QByteArray& location, const QString& fileName, const QString& backUpFileName);

private:
    bool Check(LSTATUS code);
    HKEY GetBaseKey(bool relative) const;
    void ChangeLocation(HKEY value, const QByteArray& path);
    void PutData(const QByteArray& name, const void* buffer, std::int32_t bufSize, TRegDataType type);
    std::int32_t GetData(const QByteArray& name, void* buffer, std::int32_t bufSize, TRegDataType& type);
    double ReadEightBytes(const QByteArray& name);
    void CopyValues(HKEY source, HKEY target);
    void CopyLocations(HKEY source, HKEY target);

    HKEY FCurrentLocation = 0;
    HKEY FBaseLocation = HKEY_CURRENT_USER;
    bool FLazyWrite = true;
    QByteArray FCurrentPath;
    bool FCloseBaseLocation = false;
    std::uint32_t FAccess = KEY_ALL_ACCESS;
    std::int32_t FLastError = 0;
};
