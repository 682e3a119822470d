#pragma once

#include "foundation/core/Exception.h"
#include "foundation/core/StringItems.h"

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

class TAnsiStringsEnumerator
{
public:
    explicit TAnsiStringsEnumerator(const TAnsiStrings& strings) : FStrings(strings) {}
    QByteArray Current() const;
    bool MoveNext();

private:
    std::int32_t FIndex = -1;
    const TAnsiStrings& FStrings;
};

// The base of every byte-string list: everything here is built from the virtual operations.
// Objects are references, owned by nobody unless a derived list says so.
class TAnsiStrings
{
public:
    TAnsiStrings() = default;
    virtual ~TAnsiStrings();
    TAnsiStrings(const TAnsiStrings&) = delete;
    TAnsiStrings& operator=(const TAnsiStrings&) = delete;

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
    virtual QByteArray Get(int index) const = 0;
    virtual int GetCapacity() const { return GetCount(); }
    virtual int GetCount() const = 0;
    virtual QObject* GetObject(int) const { return nullptr; }
    virtual QByteArray GetTextStr() const;
    virtual void Put(int index, const QByteArray& s);
    virtual void PutObject(int, QObject*) {}
    virtual void SetCapacity(int) {}
    virtual void SetTextStr(const QByteArray& value);
    virtual void NotifyUpdateState(bool) {}
    virtual int CompareItems(const QByteArray& s1, const QByteArray& s2) const;
    virtual int Add(const QByteArray& s);
    virtual int AddObject(const QByteArray& s, QObject* aObject);
    virtual void AddStrings(const TAnsiStrings& strings);
    virtual void Clear(bool confidentially = false) = 0;
    virtual void Delete(int index) = 0;
    virtual void Exchange(int index1, int index2);
    // A zero-terminated copy of Text for the caller.
    virtual std::unique_ptr<char[]> GetText() const;
    virtual int IndexOf(const QByteArray& s) const;
    virtual int IndexOfName(const QByteArray& name) const;
    virtual int IndexOfObject(const QObject* aObject) const;
    virtual void Insert(int index, const QByteArray& s) = 0;
    virtual void InsertObject(int index, const QByteArray& s, QObject* aObject);
    virtual void LoadFromFile(const QString& fileName);
    virtual void LoadFromStream(TStream& stream);
    virtual void Move(int curIndex, int newIndex);
    virtual void SaveToFile(const QString& fileName) const;
    virtual void SaveToStream(TStream& stream) const;
    // Sets Text from a zero-terminated text.
    virtual void SetText(const char* text);

    void Append(const QByteArray& s) { Add(s); }
    void BeginUpdate();
    void EndUpdate();
    // Same count and byte-identical strings.
    bool Equals(const TAnsiStrings& strings) const;
    std::unique_ptr<TAnsiStringsEnumerator> GetEnumerator() const;

    int Count() const { return GetCount(); }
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
    int UpdateCount() const { return FUpdateCount; }
    // The comparison of the base: locale order ignoring case, or in FastMode ASCII case folding.
    static int AsciiFoldedCompare(const QByteArray& s1, const QByteArray& s2);
    static int OrdinalCompare(const QByteArray& s1, const QByteArray& s2);
    static int LocaleCompare(const QByteArray& s1, const QByteArray& s2, bool caseSensitive);

private:
    QByteArray DelimitedTextWith(char delimiter, char quote) const;

    mutable TAnsiStringsDefined FDefined = 0;
    mutable char FDelimiter = ',';
    mutable QByteArray FLineBreak;
    mutable char FQuoteChar = '"';
    mutable char FNameValueSeparator = '=';
    mutable bool FStrictDelimiter = false;
    int FUpdateCount = 0;
    std::shared_ptr<IAnsiStringsAdapter> FAdapter;
    bool FFastMode = false;
    bool FAlwaysClearConfidentially = false;
};

// Brackets a bulk change, so it is reported as one change.
class TAnsiStringsUpdate
{
public:
    explicit TAnsiStringsUpdate(TAnsiStrings& strings) : FStrings(strings) { FStrings.BeginUpdate(); }
    ~TAnsiStringsUpdate() { FStrings.EndUpdate(); }
    TAnsiStringsUpdate(const TAnsiStringsUpdate&) = delete;
    TAnsiStringsUpdate& operator=(const TAnsiStringsUpdate&) = delete;

private:
    TAnsiStrings& FStrings;
};

using TAnsiStringItem = TStringItem<QByteArray>;

using TAnsiStringListSortCompare = std::function<int(TAnsiStringList& list, int index1, int index2)>;
using TAnsiStringListNotifyEvent = std::function<void(TAnsiStringList& sender)>;

// The list itself: unsorted or sorted, an object reference per string. Reading or deleting at a
// bad index is no error; changing at one is.
class TAnsiStringList : public TAnsiStrings
{
public:
    TAnsiStringList() = default;
    ~TAnsiStringList() override;

    QByteArray Get(int index) const override;
    int GetCapacity() const override { return FItems.Capacity(); }
    int GetCount() const override { return FItems.Count(); }
    QObject* GetObject(int index) const override;
    void Put(int index, const QByteArray& s) override;
    void PutObject(int index, QObject* aObject) override;
    // Never below Count.
    void SetCapacity(int newCapacity) override;
    void NotifyUpdateState(bool updating) override;
    int CompareItems(const QByteArray& s1, const QByteArray& s2) const override;
    int Add(const QByteArray& s) override;
    int AddObject(const QByteArray& s, QObject* aObject) override;
    void AddStrings(const TAnsiStrings& strings) override;
    void Clear(bool confidentially = false) override;
    void Delete(int index) override;
    void Exchange(int index1, int index2) override;
    int IndexOf(const QByteArray& s) const override;
    void Insert(int index, const QByteArray& s) override;
    void InsertObject(int index, const QByteArray& s, QObject* aObject) override;
    // Refuses a bad index or a sorted list before anything moves.
    void Move(int curIndex, int newIndex) override;

    virtual void NotifyChanged();
    virtual void NotifyChanging();
    virtual void InsertEntry(int index, const QByteArray& s, QObject* aObject);
    // Binary search of a sorted list: the first equal entry, or where s belongs.
    virtual bool Find(const QByteArray& s, int& index) const;
    virtual void Sort();
    virtual void CustomSort(const TAnsiStringListSortCompare& compare);

    bool Sorted() const { return FSorted; }
    void SetSorted(bool value);
    TDuplicates Duplicates() const { return FDuplicates; }
    void SetDuplicates(TDuplicates value) { FDuplicates = value; }
    bool CaseSensitive() const { return FCaseSensitive; }
    void SetCaseSensitive(bool value);
    bool OwnsObjects() const { return FOwnsObjects; }
    void SetOwnsObjects(bool value) { FOwnsObjects = value; }
    TAnsiStringListNotifyEvent OnChange;
    TAnsiStringListNotifyEvent OnChanging;

    // A duplicate that a sorted list ignores gives the existing entry its object.
    bool UpdateObjectOnDuplicate = false;

private:
    void CheckIndex(int index, int limit) const;

    TStringItems<QByteArray> FItems;
    bool FSorted = false;
    TDuplicates FDuplicates = dupIgnore;
    bool FCaseSensitive = false;
    bool FOwnsObjects = false;
};
