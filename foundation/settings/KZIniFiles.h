#pragma once

#include "foundation/core/Basics.h"
#include "foundation/core/BasicsThreadSafeStrings.h"
#include "foundation/core/Exception.h"
#include "platform/files/RegularFile.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class TAnsiStrings;
class TKZIniDocument;
class TAnsiStringList;
class TStream;
class TStringList;

QLI_DECLARE_EXCEPTION(EKZIniFileException, Exception);

// The error of a file whose place holds something other than a regular file (a named pipe, a
// device, a folder): it is neither read nor written, and it stays as it is.
inline constexpr int NotRegularFileError = NotRegularFileErrno;

// An INI file: "[section]" lines and "key=value" lines below them. Section and key names are found
// without regard to the case of ASCII letters; a value is read without blanks around it and
// without one pair of matching outer quotes. Every operation on one object runs under the
// object's lock "kzini:" + file name, so any thread may use it.
class TKZCustomINIFile
{
public:
    explicit TKZCustomINIFile(const QString& fileName);
    // The two flags have no effect.
    TKZCustomINIFile(const QString& fileName, bool writeableMemIniFile, bool repairCanReport);
    virtual ~TKZCustomINIFile();
    TKZCustomINIFile(const TKZCustomINIFile&) = delete;
    TKZCustomINIFile& operator=(const TKZCustomINIFile&) = delete;

    virtual bool FindBackupFileWithContent() { return false; }
    virtual QByteArray ReadString(const QByteArray& section, const QByteArray& ident,
                                  const QByteArray& def) = 0;
    virtual void WriteString(const QByteArray& section, const QByteArray& ident, const QByteArray& value) = 0;
    // Values in UTF-8; bytes that are not UTF-8 read as U+FFFD.
    virtual QString ReadStringW(const QString& section, const QString& ident, const QString& def) = 0;
    virtual void WriteStringW(const QString& section, const QString& ident, const QString& value) = 0;
    // Decimal, or hexadecimal after "$" or "0x"; def when the text is no 32-bit number.
    virtual std::int32_t ReadInteger(const QByteArray& section, const QByteArray& ident, std::int32_t def);
    virtual void WriteInteger(const QByteArray& section, const QByteArray& ident, std::int32_t value);
    virtual bool ReadBool(const QByteArray& section, const QByteArray& ident, bool def);
    virtual void WriteBool(const QByteArray& section, const QByteArray& ident, bool value);
    // The bytes of the text, two hexadecimal digits each, written into the stream at its position,
    // which is kept; the size of the stream from that position on.
    virtual std::int32_t ReadBinaryStream(const QByteArray& section, const QByteArray& name, TStream& value);
    // Dates and times as days since 1899-12-30, written as "yyyy-MM-dd", "HH:mm:ss.zzz" or both;
    // def when the text is empty or no such value.
    virtual double ReadDate(const QByteArray& section, const QByteArray& name, double def);
    virtual double ReadDateTime(const QByteArray& section, const QByteArray& name, double def);
    virtual double ReadFloat(const QByteArray& section, const QByteArray& name, double def);
    virtual double ReadTime(const QByteArray& section, const QByteArray& name, double def);
    // The stream's bytes from its position to its end.
    virtual void WriteBinaryStream(const QByteArray& section, const QByteArray& name, TStream& value);
    virtual void WriteDate(const QByteArray& section, const QByteArray& name, double value);
    virtual void WriteDateTime(const QByteArray& section, const QByteArray& name, double value);
    virtual void WriteFloat(const QByteArray& section, const QByteArray& name, double value);
    virtual void WriteTime(const QByteArray& section, const QByteArray& name, double value);
    // The key names of a section, in file order.
    virtual void ReadSection(const QByteArray& section, TAnsiStrings& strings) = 0;
    virtual void ReadSection(const QString& section, TStringList& strings) = 0;
    virtual void ReadSections(TAnsiStrings& strings) = 0;
    // The sections whose names begin with section.
    virtual void ReadSections(const QByteArray& section, TAnsiStrings& strings);
    // A new sorted list of key=value; callerMustFree is set.
    virtual std::unique_ptr<TAnsiStringList> ReadSectionValues(const QByteArray& section,
                                                               bool& callerMustFree) = 0;
    virtual void EraseSection(const QByteArray& section) = 0;
    virtual void DeleteKey(const QByteArray& section, const QByteArray& ident) = 0;
    virtual void UpdateFile() = 0;
    // An update bracket: the changes made from BeginUpdate to EndUpdate are kept in memory, where
    // reads see them, and EndUpdate puts them in the file at once. Brackets nest; the outermost
    // EndUpdate writes. When that raises, the bracket stays open with its changes, so that it may
    // be tried again; CancelUpdate ends a bracket and, the outermost, drops its changes. The object's
    // lock is held for the whole bracket. The base class writes every change at once.
    virtual void BeginUpdate() {}
    virtual void EndUpdate() {}
    virtual void CancelUpdate() {}
    virtual bool ValueExists(const QByteArray& section, const QByteArray& ident);
    virtual bool CopyTo(const QString& tofn) = 0;
    // The longest value, in stored bytes, that one entry holds.
    virtual std::int32_t MaxStringLength() const { return 10000; }

    QString FileName() const { return FFileName.GetString(); }
    bool SectionExists(const QByteArray& section);
    void WriteStringS(const QString& section, const QString& ident, const QString& value);
    // Raises "Cannot lock INI access for thread" when the lock is not had within 60 seconds.
    void EnterCS();
    void LeaveCS();
    // Turns ".bak" into ".bak2" (at most once a minute); true when a new ".bak" may be written.
    bool ShiftBaks(bool withWAL);
    // At most once an hour: keeps a ".bak" copy, drops the lines the file format cannot hold and
    // puts the repaired file in place of the old one in one step.
    void Repair(bool canReport);
    // Removes lines that are neither a section header nor key=value, and puts "[Main]" first when
    // a key comes before any section; report says what was done (empty when nothing).
    void RepairStringList(TAnsiStrings& strings, QString& report);

    static void ThreadSafeFreeAndNil(std::unique_ptr<TKZCustomINIFile>& iniFile);
    static void ThreadSafeFreeAndNil(std::unique_ptr<TKZCustomINIFile>& iniFile, TKZCustomINIFile*& alias);

    bool BackupOnClose = false;
    double LastBackupFileSearchUTC = 0;

protected:
    TThreadSafeUnicodeString FFileName;
    std::unique_ptr<TKZCriticalSection> FCS;
};

// Holds an update bracket on a file (none: nothing) for a scope: Commit ends it with the changes
// written; a bracket left without Commit, or whose Commit raised, is cancelled.
class TKZIniUpdate
{
public:
    explicit TKZIniUpdate(TKZCustomINIFile* ini) : FIni(ini)
    {
        if (FIni)
            FIni->BeginUpdate();
    }
    ~TKZIniUpdate()
    {
        if (FIni)
            FIni->CancelUpdate();
    }
    TKZIniUpdate(const TKZIniUpdate&) = delete;
    TKZIniUpdate& operator=(const TKZIniUpdate&) = delete;

    void Commit()
    {
        if (FIni) {
            FIni->EndUpdate();
            FIni = nullptr;
        }
    }

private:
    TKZCustomINIFile* FIni;
};

// Creates an INI object of a class for a file: the virtual constructor of the classes above.
using TKZIniFileClass = std::unique_ptr<TKZCustomINIFile> (*)(const QString& fileName);

template <class T> std::unique_ptr<TKZCustomINIFile> IniClassOf(const QString& fileName)
{
    return std::make_unique<T>(fileName);
}

// The INI file on disk. A read takes the file as it is now; a change is made under a lock on the
// file's folder (which other processes take as well) on a fresh reading of the file, and written to
// a new file (created exclusively, mode 0600, no link followed) that then replaces the old one, so
// that no writer loses another's keys and no reader sees half a file. An update bracket makes its
// changes in memory on one reading of the file and applies them all, under that lock, to the file
// as it is when the bracket ends, in one replacement. A file that belongs to somebody else, or is
// not a plain file, is never written. One that is no regular file (a named pipe, say) is never
// waited on: it reads as empty, which is said once, and a write to it raises.
class TKZIniFile : public TKZCustomINIFile
{
public:
    explicit TKZIniFile(const QString& fileName);
    // The two flags have no effect.
    TKZIniFile(const QString& fileName, bool writeableMemIniFile, bool repairCanReport);
    ~TKZIniFile() override;

    // At most 10020 bytes of a value come back.
    QByteArray ReadString(const QByteArray& section, const QByteArray& ident, const QByteArray& def) override;
    // Trailing blanks are not stored; a line break becomes a blank.
    void WriteString(const QByteArray& section, const QByteArray& ident, const QByteArray& value) override;
    QString ReadStringW(const QString& section, const QString& ident, const QString& def) override;
    void WriteStringW(const QString& section, const QString& ident, const QString& value) override;
    void ReadSection(const QByteArray& section, TAnsiStrings& strings) override;
    void ReadSection(const QString& section, TStringList& strings) override;
    void ReadSections(TAnsiStrings& strings) override;
    using TKZCustomINIFile::ReadSections;
    std::unique_ptr<TAnsiStringList> ReadSectionValues(const QByteArray& section,
                                                       bool& callerMustFree) override;
    void EraseSection(const QByteArray& section) override;
    void DeleteKey(const QByteArray& section, const QByteArray& ident) override;
    // Every change outside an update bracket is on disk when it returns.
    void UpdateFile() override {}
    void BeginUpdate() override;
    void EndUpdate() override;
    void CancelUpdate() override;
    bool ValueExists(const QByteArray& section, const QByteArray& ident) override;
    bool CopyTo(const QString& /*tofn*/) override { return false; }

private:
    // The file as it is now (a missing file is empty), or as the open bracket has changed it.
    const TKZIniDocument& Document();
    QByteArray RawValue(const QByteArray& section, const QByteArray& ident, bool& found);
    // Makes a change at once, or in the open bracket; returns 0 or errno.
    int Change(const std::function<bool(TKZIniDocument& document)>& change);
    void ForgetDocument();

    std::unique_ptr<TKZIniDocument> FDocument;
    std::int64_t FStamp[4] = {-1, -1, -1, -1};
    int FUpdateDepth = 0;
    QList<std::function<bool(TKZIniDocument& document)>> FPending;
    bool FNotRegularReported = false;
};
