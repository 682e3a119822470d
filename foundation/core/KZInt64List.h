#pragma once

#include "foundation/core/Basics.h"
#include "foundation/core/StringItems.h"

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>

class TInt64s;
class TInt64List;

class TInt64sEnumerator
{
public:
    explicit TInt64sEnumerator(const TInt64s& int64s) : FInt64s(int64s) {}
    std::int64_t Current() const;
    bool MoveNext();

private:
    std::int32_t FIndex = -1;
    const TInt64s& FInt64s;
};

// Lists of signed 64-bit values, each with an object reference, built as the byte-string lists
// are. Errors are EStringListError.
class TInt64s
{
public:
    TInt64s() = default;
    virtual ~TInt64s() = default;
    TInt64s(const TInt64s&) = delete;
    TInt64s& operator=(const TInt64s&) = delete;

    // The values and objects of source, in one update.
    virtual void Assign(const TInt64s& source);

    virtual std::int64_t Get(int index) const = 0;
    virtual int GetCapacity() const { return GetCount(); }
    virtual int GetCount() const = 0;
    virtual QObject* GetObject(int) const { return nullptr; }
    virtual void Put(int index, std::int64_t s);
    virtual void PutObject(int, QObject*) {}
    virtual void SetCapacity(int) {}
    virtual void NotifyUpdateState(bool) {}
    virtual int CompareItems(std::int64_t s1, std::int64_t s2) const;
    virtual int Add(std::int64_t s);
    virtual int AddObject(std::int64_t s, QObject* aObject);
    virtual void AddInt64s(const TInt64s& int64s);
    virtual void Clear() = 0;
    virtual void Delete(int index) = 0;
    virtual void Exchange(int index1, int index2);
    virtual int IndexOf(std::int64_t s) const;
    virtual int IndexOfObject(const QObject* aObject) const;
    virtual void Insert(int index, std::int64_t s) = 0;
    virtual void InsertObject(int index, std::int64_t s, QObject* aObject);
    virtual void Move(int curIndex, int newIndex);

    void Append(std::int64_t s) { Add(s); }
    void BeginUpdate();
    void EndUpdate();
    // Same count and equal values; objects are not compared.
    bool Equals(const TInt64s& int64s) const;
    std::unique_ptr<TInt64sEnumerator> GetEnumerator() const;

    int Count() const { return GetCount(); }
    std::int64_t operator[](int index) const { return Get(index); }

protected:
    int UpdateCount() const { return FUpdateCount; }

private:
    int FUpdateCount = 0;
};

struct TInt64Item
{
    std::int64_t FInt64 = 0;
    QObject* FObject = nullptr;

    std::int64_t Value() const { return FInt64; }
};

using TInt64ListSortCompare = std::function<int(TInt64List& list, int index1, int index2)>;
using TInt64ListNotifyEvent = std::function<void(TInt64List& sender)>;

// Unsorted or sorted (ascending, signed). Reading or deleting at a bad index gives 0 / nil / nothing
// (under a debugger an error); changing at one is an error. Starts accepting duplicates.
class TInt64List : public TInt64s
{
public:
    TInt64List() = default;
    ~TInt64List() override;

    std::int64_t Get(int index) const override;
    int GetCapacity() const override { return FItems.Capacity(); }
    int GetCount() const override { return FItems.Count(); }
    QObject* GetObject(int index) const override;
    void Put(int index, std::int64_t s) override;
    void PutObject(int index, QObject* aObject) override;
    void SetCapacity(int newCapacity) override;
    void NotifyUpdateState(bool updating) override;
    int CompareItems(std::int64_t s1, std::int64_t s2) const override;
    int Add(std::int64_t s) override;
    // A duplicate ignored by a sorted list leaves the object with the caller, unless
    // UpdateObjectOnDuplicate gives it to the entry found.
    int AddObject(std::int64_t s, QObject* aObject) override;
    void AddInt64s(const TInt64s& int64s) override;
    void Clear() override;
    void Delete(int index) override;
    void Exchange(int index1, int index2) override;
    int IndexOf(std::int64_t s) const override;
    void Insert(int index, std::int64_t s) override;
    void InsertObject(int index, std::int64_t s, QObject* aObject) override;
    // Refuses a bad index or a sorted list before anything moves.
    void Move(int curIndex, int newIndex) override;

    virtual void NotifyChanged();
    virtual void NotifyChanging();
    virtual void InsertEntry(int index, std::int64_t s, QObject* aObject);
    // Binary search of a sorted list: the first equal entry, or where s belongs.
    virtual bool Find(std::int64_t s, int& index) const;
    virtual void Sort();
    virtual void CustomSort(const TInt64ListSortCompare& compare);

    bool Sorted() const { return FSorted; }
    void SetSorted(bool value);
    TDuplicates Duplicates() const { return FDuplicates; }
    void SetDuplicates(TDuplicates value) { FDuplicates = value; }
    bool OwnsObjects() const { return FOwnsObjects; }
    void SetOwnsObjects(bool value) { FOwnsObjects = value; }
    TInt64ListNotifyEvent OnChange;
    TInt64ListNotifyEvent OnChanging;

    bool UpdateObjectOnDuplicate = false;

protected:
    // Frees the owned objects; the locked list calls it while its lock still exists.
    void FreeOwnedObjects();

private:
    void CheckIndex(int index, int limit) const;
    bool BadReadIndex(int index) const;

    TListItems<TInt64Item> FItems;
    bool FSorted = false;
    TDuplicates FDuplicates = dupAccept;
    bool FOwnsObjects = false;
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

private:
    class TLock;
    QObject* PopAt(int index);

    std::unique_ptr<TKZCriticalSection> FCS;
};
