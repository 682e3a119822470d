#pragma once

#include "foundation/core/Basics.h"
#include "foundation/core/StringItems.h"
#include "foundation/core/ValueLists.h"

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>

class TInt64List;

using TInt64sEnumerator = TValuesEnumerator<std::int64_t>;

// Lists of signed 64-bit values, each with an object reference, built as the byte-string lists
// are. Errors are EStringListError.
class TInt64s : public TValues<std::int64_t>
{
public:
    // The values and objects of source, in one update.
    virtual void Assign(const TInt64s& source);

    // Ascending, signed.
    int CompareItems(std::int64_t s1, std::int64_t s2) const override;
    virtual void AddInt64s(const TInt64s& int64s);
    virtual void Clear() = 0;

    std::int64_t operator[](int index) const { return Get(index); }
};

struct TInt64Item
{
    std::int64_t FInt64 = 0;
    QObject* FObject = nullptr;

    std::int64_t Value() const { return FInt64; }
};

using TInt64ListSortCompare = std::function<int(TInt64List& list, int index1, int index2)>;
using TInt64ListNotifyEvent = std::function<void(TInt64List& sender)>;

// Where an Int64 list differs from a byte-string list: it starts accepting duplicates, and a bad
// read index raises while a debugger looks on.
struct TInt64ListRules
{
    static constexpr TDuplicates DefaultDuplicates = dupAccept;
    static constexpr bool ReadIndexErrorUnderDebugger = true;
    static QString DuplicateError() { return QStringLiteral("Duplicate Int64 value"); }
};

// Unsorted or sorted (ascending, signed). Reading or deleting at a bad index gives 0 / nil / nothing
// (under a debugger an error); changing at one is an error. Starts accepting duplicates.
class TInt64List : public TValueList<TInt64List, TInt64s, TInt64Item, TInt64ListRules>
{
public:
    TInt64List() = default;

    void AddInt64s(const TInt64s& int64s) override;
    void Clear() override;
};

// Every listed operation runs under the list's lock "TThreadsafeInt64List". The lock is recursive:
// hold it with EnterCriticalSection / LeaveCriticalSection to make several operations one.
class TThreadsafeInt64List : public TInt64List
{
public:
    TThreadsafeInt64List();
    // The name does not reach the lock.
    explicit TThreadsafeInt64List(const QString& aName);
    ~TThreadsafeInt64List() override;

    std::int64_t Get(int index) const override;
    int GetCount() const override;
    QObject* GetObject(int index) const override;
    void Put(int index, std::int64_t s) override;
    void PutObject(int index, QObject* aObject) override;
    int Add(std::int64_t s) override;
    int AddObject(std::int64_t s, QObject* aObject) override;
    void Clear() override;
    void Delete(int index) override;
    void Exchange(int index1, int index2) override;
    int IndexOf(std::int64_t s) const override;
    void Insert(int index, std::int64_t s) override;
    void InsertObject(int index, std::int64_t s, QObject* aObject) override;
    void InsertEntry(int index, std::int64_t s, QObject* aObject) override;
    bool Find(std::int64_t s, int& index) const override;

    void EnterCriticalSection();
    void LeaveCriticalSection();
    // Removes the first entry equal to s, if any.
    void DeleteString(std::int64_t s);
    // Take an entry out without freeing its object, which goes to the caller; nil when empty
    // (intVal then unchanged).
    QObject* PopFirstObjectAndValue(std::int64_t& intVal);
    QObject* PopFirstObject();
    QObject* PopRandomObject();

    // Frees the list and its lock together: the variable is cleared while the lock is held.
    static void ThreadSafeFree(std::unique_ptr<TThreadsafeInt64List>& o);

protected:
    // A list that copies from this one reads its entries under the lock.
    TListItems<TInt64Item> Entries(bool& sorted) const override;

private:
    class TLock;
    QObject* PopAt(int index);

    std::unique_ptr<TKZCriticalSection> FCS;
};
