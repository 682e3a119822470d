#pragma once

#include "foundation/core/Exception.h"
#include "foundation/core/StringItems.h"
#include "foundation/core/ValueLists.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Lists of byte strings, taken byte for byte, beside Qt's lists of UTF-16 strings.

// File errors of LoadFromFile / SaveToFile.
QLI_DECLARE_EXCEPTION(EFOpenError, Exception);
QLI_DECLARE_EXCEPTION(EFCreateError, Exception);
QLI_DECLARE_EXCEPTION(EWriteError, Exception);

class TAnsiStrings;
class TAnsiStringList;

// A stream of bytes with a 32-bit position.
class TStream
{
public:
    static constexpr std::uint16_t soFromBeginning = 0;
    static constexpr std::uint16_t soFromCurrent = 1;
    static constexpr std::uint16_t soFromEnd = 2;

    virtual ~TStream() = default;
    virtual std::int32_t Read(void* buffer, std::int32_t count) = 0;
    virtual std::int32_t Write(const void* buffer, std::int32_t count) = 0;
    virtual std::int32_t Seek(std::int32_t offset, std::uint16_t origin) = 0;
    virtual void SetSize(std::int32_t newSize) = 0;

    std::int32_t Position() { return Seek(0, soFromCurrent); }
    void SetPosition(std::int32_t position) { Seek(position, soFromBeginning); }
    std::int32_t Size();
};

// A stream over one byte string.
class TAnsiStringStream : public TStream
{
public:
    explicit TAnsiStringStream(const QByteArray& aString = {}) : FDataString(aString) {}

    std::int32_t Read(void* buffer, std::int32_t count) override;
    // Cuts the data at the position, then appends.
    std::int32_t Write(const void* buffer, std::int32_t count) override;
    // From the end, a positive offset counts back. The position stays within the data.
    std::int32_t Seek(std::int32_t offset, std::uint16_t origin) override;
    void SetSize(std::int32_t newSize) override;
    QByteArray ReadString(std::int32_t count);
    void WriteString(const QByteArray& aString);

    const QByteArray& DataString() const { return FDataString; }

private:
    QByteArray FDataString;
    std::int32_t FPosition = 0;
};

// Something outside that presents a list; told when it is attached and detached.
class IAnsiStringsAdapter
{
public:
    virtual ~IAnsiStringsAdapter() = default;
    virtual void ReferenceStrings(TAnsiStrings* strings) = 0;
    virtual void ReleaseStrings() = 0;
};

enum TAnsiStringsDefinedFlag : unsigned
{
    sdDelimiter = 1,
    sdQuoteChar = 2,
    sdNameValueSeparator = 4,
    sdLineBreak = 8,
    sdStrictDelimiter = 16,
};
using TAnsiStringsDefined = unsigned;

using TAnsiStringsEnumerator = TValuesEnumerator<QByteArray>;

// The base of every byte-string list: everything here is built from the virtual operations.
// Objects are references, owned by nobody unless a derived list says so.
class TAnsiStrings : public TValues<QByteArray>
{
public:
    TAnsiStrings() = default;
    ~TAnsiStrings() override;

    // Copies the strings, objects and text-form settings of source.
    virtual void Assign(const TAnsiStrings& source);

    virtual QByteArray GetCommaText() const;
    virtual QByteArray GetDelimitedText() const;
    virtual QByteArray GetName(int index) const;
    virtual QByteArray GetValue(const QByteArray& name) const;
    virtual void SetCommaText(const QByteArray& value);
    virtual void SetDelimitedText(const QByteArray& value);
    virtual void SetValue(const QByteArray& name, const QByteArray& value);
    virtual QByteArray GetValueFromIndex(int index) const;
    virtual void SetValueFromIndex(int index, const QByteArray& value);
    virtual QByteArray GetTextStr() const;
    virtual void SetTextStr(const QByteArray& value);
    int CompareItems(const QByteArray& s1, const QByteArray& s2) const override;
    virtual void AddStrings(const TAnsiStrings& strings);
    virtual void Clear(bool confidentially = false) = 0;
    // A zero-terminated copy of Text for the caller.
    virtual std::unique_ptr<char[]> GetText() const;
    virtual int IndexOfName(const QByteArray& name) const;
    virtual void LoadFromFile(const QString& fileName);
    virtual void LoadFromStream(TStream& stream);
    virtual void SaveToFile(const QString& fileName) const;
    virtual void SaveToStream(TStream& stream) const;
    // Sets Text from a zero-terminated text.
    virtual void SetText(const char* text);

    QByteArray Text() const { return GetTextStr(); }

    char Delimiter() const;
    void SetDelimiter(char value);
    char QuoteChar() const;
    void SetQuoteChar(char value);
    char NameValueSeparator() const;
    void SetNameValueSeparator(char value);
    QByteArray LineBreak() const;
    void SetLineBreak(const QByteArray& value);
    bool StrictDelimiter() const;
    void SetStrictDelimiter(bool value);
    bool FastMode() const { return FFastMode; }
    void SetFastMode(bool value) { FFastMode = value; }
    bool AlwaysClearConfidentially() const { return FAlwaysClearConfidentially; }
    void SetAlwaysClearConfidentially(bool value) { FAlwaysClearConfidentially = value; }
    const std::shared_ptr<IAnsiStringsAdapter>& StringsAdapter() const { return FAdapter; }
    void SetStringsAdapter(const std::shared_ptr<IAnsiStringsAdapter>& value);

    // The strings as stored in a form description: stored when they differ from the ancestor's
    // (or, without one, when there are any), each as the UTF-8 reading of its bytes.
    bool StoresStrings(const TAnsiStrings* ancestor) const;
    QStringList WriteStringsProperty() const;
    void ReadStringsProperty(const QStringList& strings);

protected:
    // Runs action while no other thread can change this list: a list shared between threads holds
    // its lock around it. The text-form settings are read and written through it, and a copy reads
    // all of its source, settings and entries, in one such hold.
    virtual void UnderLock(const std::function<void()>& action) const { action(); }

    // The comparison of the base: locale order ignoring case, or in FastMode ASCII case folding.
    static int AsciiFoldedCompare(const QByteArray& s1, const QByteArray& s2);
    static int OrdinalCompare(const QByteArray& s1, const QByteArray& s2);
    // The locale order; two byte strings compare equal only when they are the same, or (without
    // caseSensitive) the same text apart from case in the same encoding.
    static int LocaleCompare(const QByteArray& s1, const QByteArray& s2, bool caseSensitive);

private:
    QByteArray DelimitedTextWith(char delimiter, char quote) const;
    template <typename T> T Setting(T& field, TAnsiStringsDefinedFlag flag, const T& fallback) const;
    template <typename T> void StoreSetting(T& field, TAnsiStringsDefinedFlag flag, const T& value);

    mutable TAnsiStringsDefined FDefined = 0;
    mutable char FDelimiter = ',';
    mutable QByteArray FLineBreak;
    mutable char FQuoteChar = '"';
    mutable char FNameValueSeparator = '=';
    mutable bool FStrictDelimiter = false;
    std::shared_ptr<IAnsiStringsAdapter> FAdapter;
    bool FFastMode = false;
    bool FAlwaysClearConfidentially = false;
};

using TAnsiStringsUpdate = TAnsiStrings::TUpdate;

using TAnsiStringItem = TStringItem<QByteArray>;

using TAnsiStringListSortCompare = std::function<int(TAnsiStringList& list, int index1, int index2)>;
using TAnsiStringListNotifyEvent = std::function<void(TAnsiStringList& sender)>;

// Where a byte-string list differs from an Int64 list: it starts ignoring duplicates, and a bad
// read index is tolerated even under a debugger.
struct TAnsiStringListRules
{
    static constexpr TDuplicates DefaultDuplicates = dupIgnore;
    static constexpr bool ReadIndexErrorUnderDebugger = false;
    static QString DuplicateError() { return QStringLiteral("String list does not allow duplicates"); }
};

// The list itself: unsorted or sorted, an object reference per string. Reading or deleting at a
// bad index is no error; changing at one is.
class TAnsiStringList
    : public TValueList<TAnsiStringList, TAnsiStrings, TAnsiStringItem, TAnsiStringListRules>
{
public:
    TAnsiStringList() = default;

    int CompareItems(const QByteArray& s1, const QByteArray& s2) const override;
    void AddStrings(const TAnsiStrings& strings) override;
    void Clear(bool confidentially = false) override;
    // A sorted list refuses a non-empty value before anything changes: the line is changed in
    // place, which a sorted list does not allow.
    void SetValue(const QByteArray& name, const QByteArray& value) override;
    void SetValueFromIndex(int index, const QByteArray& value) override;

    bool CaseSensitive() const { return FCaseSensitive; }
    virtual void SetCaseSensitive(bool value);

private:
    bool FCaseSensitive = false;
};
