#pragma once

#include "foundation/core/KZDebugger.h"
#include "foundation/core/StringItems.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

template <typename TValue> class TValues;

// As the lists' operations take a value: a number as it is, anything larger by reference.
template <typename TValue>
using TValueArg = std::conditional_t<std::is_scalar_v<TValue>, TValue, const TValue&>;

template <typename TValue> class TValuesEnumerator
{
public:
    explicit TValuesEnumerator(const TValues<TValue>& values) : FValues(values) {}
    TValue Current() const { return FValues.Get(FIndex); }
    bool MoveNext()
    {
        if (FIndex >= FValues.Count() - 1)
            return false;
        ++FIndex;
        return true;
    }

private:
    std::int32_t FIndex = -1;
    const TValues<TValue>& FValues;
};

// The base of every list of values, whatever their type: everything here is built from the
// virtual operations, so a derived list (a locked one too) sees each step. Objects are
// references, owned by nobody unless a derived list says so.
template <typename TValue> class TValues
{
public:
    using TArg = TValueArg<TValue>;

    TValues() = default;
    virtual ~TValues() = default;
    TValues(const TValues&) = delete;
    TValues& operator=(const TValues&) = delete;

    virtual TValue Get(int index) const = 0;
    virtual int GetCapacity() const { return GetCount(); }
    virtual int GetCount() const = 0;
    virtual QObject* GetObject(int) const { return nullptr; }

    virtual void Put(int index, TArg s)
    {
        QObject* const object = GetObject(index);
        PutObject(index, nullptr); // the entry is replaced, its object lives on
        Delete(index);
        InsertObject(index, s, object);
    }

    virtual void PutObject(int, QObject*) {}
    virtual void SetCapacity(int) {}
    virtual void NotifyUpdateState(bool) {}
    virtual int CompareItems(TArg s1, TArg s2) const = 0;

    virtual int Add(TArg s)
    {
        const int index = Count();
        Insert(index, s);
        return index;
    }

    virtual int AddObject(TArg s, QObject* aObject)
    {
        const int index = Add(s);
        PutObject(index, aObject);
        return index;
    }

    virtual void Delete(int index) = 0;

    virtual void Exchange(int index1, int index2)
    {
        const TUpdate update(*this);
        const TValue s = Get(index1);
        QObject* const object = GetObject(index1);
        Put(index1, Get(index2));
        PutObject(index1, GetObject(index2));
        Put(index2, s);
        PutObject(index2, object);
    }

    virtual int IndexOf(TArg s) const
    {
        const int count = Count();
        for (int i = 0; i < count; ++i)
            if (CompareItems(Get(i), s) == 0)
                return i;
        return -1;
    }

    virtual int IndexOfObject(const QObject* aObject) const
    {
        const int count = Count();
        for (int i = 0; i < count; ++i)
            if (GetObject(i) == aObject)
                return i;
        return -1;
    }

    virtual void Insert(int index, TArg s) = 0;

    virtual void InsertObject(int index, TArg s, QObject* aObject)
    {
        Insert(index, s);
        PutObject(index, aObject);
    }

    virtual void Move(int curIndex, int newIndex)
    {
        if (curIndex == newIndex)
            return;
        const TUpdate update(*this);
        const TValue s = Get(curIndex);
        QObject* const object = GetObject(curIndex);
        PutObject(curIndex, nullptr); // a list that owns its objects must not free the one it moves
        Delete(curIndex);
        InsertObject(newIndex, s, object);
    }

    void Append(TArg s) { Add(s); }

    void BeginUpdate()
    {
        if (FUpdateCount == 0)
            NotifyUpdateState(true);
        ++FUpdateCount;
    }

    void EndUpdate()
    {
        --FUpdateCount;
        if (FUpdateCount == 0)
            NotifyUpdateState(false);
    }

    // Same count and equal values; objects are not compared.
    bool Equals(const TValues& values) const
    {
        const int count = Count();
        if (count != values.Count())
            return false;
        for (int i = 0; i < count; ++i)
            if (Get(i) != values.Get(i))
                return false;
        return true;
    }

    std::unique_ptr<TValuesEnumerator<TValue>> GetEnumerator() const
    {
        return std::make_unique<TValuesEnumerator<TValue>>(*this);
    }

    int Count() const { return GetCount(); }

    // Brackets a bulk change, so it is reported as one change.
    class TUpdate
    {
    public:
        explicit TUpdate(TValues& values) : FValues(values) { FValues.BeginUpdate(); }
        ~TUpdate() { FValues.EndUpdate(); }
        TUpdate(const TUpdate&) = delete;
        TUpdate& operator=(const TUpdate&) = delete;

    private:
        TValues& FValues;
    };

protected:
    int UpdateCount() const { return FUpdateCount; }

    // Adds the values and objects of source one by one, in one update; the count is taken
    // once, so adding a list to itself ends.
    void AddValues(const TValues& source)
    {
        const TUpdate update(*this);
        const int count = source.Count();
        for (int i = 0; i < count; ++i)
            AddObject(source.Get(i), source.GetObject(i));
    }

private:
    int FUpdateCount = 0;
};

// The list itself, whatever its value type: unsorted or sorted, an object reference per value,
// OnChanging before and OnChange after every change (once around a BeginUpdate bracket). Reading
// or deleting at a bad index is no error; changing at one is. TBase is the list's abstract base,
// TDerived the list class (its handlers and sort comparisons take it). TRules holds where the
// lists differ:
//   DefaultDuplicates            the duplicate rule a new list starts with;
//   ReadIndexErrorUnderDebugger  a bad read or delete index raises while a debugger looks on;
//   DuplicateError()             the text of the error that dupError raises.
template <typename TDerived, typename TBase, typename TItem, typename TRules> class TValueList : public TBase
{
public:
    using TValue = typename TListItems<TItem>::TValue;
    using TArg = TValueArg<TValue>;
    using TSortCompare = std::function<int(TDerived& list, int index1, int index2)>;
    using TNotifyEvent = std::function<void(TDerived& sender)>;

    ~TValueList() override { FreeOwnedObjects(); }

    TValue Get(int index) const override { return BadReadIndex(index) ? TValue() : FItems[index].Value(); }
    int GetCapacity() const override { return FItems.Capacity(); }
    int GetCount() const override { return FItems.Count(); }
    QObject* GetObject(int index) const override
    {
        return BadReadIndex(index) ? nullptr : FItems[index].FObject;
    }

    void Put(int index, TArg s) override
    {
        if (FSorted)
            SortedError();
        CheckIndex(index, FItems.Count());
        NotifyChanging();
        FItems[index] = TItem{s, FItems[index].FObject};
        NotifyChanged();
    }

    void PutObject(int index, QObject* aObject) override
    {
        CheckIndex(index, FItems.Count());
        NotifyChanging();
        FItems[index].FObject = aObject;
        NotifyChanged();
    }

    // Never below Count.
    void SetCapacity(int newCapacity) override { FItems.SetCapacity(newCapacity); }

    void NotifyUpdateState(bool updating) override
    {
        if (updating)
            NotifyChanging();
        else
            NotifyChanged();
    }

    int Add(TArg s) override { return AddObject(s, nullptr); }

    // A duplicate ignored by a sorted list leaves the object with the caller, who may still use
    // it, unless UpdateObjectOnDuplicate gives it to the entry found.
    int AddObject(TArg s, QObject* aObject) override
    {
        int index = FItems.Count();
        if (FSorted && Find(s, index) &&
            !TListItems<TItem>::AcceptDuplicate(FDuplicates, TRules::DuplicateError())) {
            if (UpdateObjectOnDuplicate) {
                QObject* const old = GetObject(index);
                if (old != aObject) {
                    PutObject(index, aObject);
                    if (FOwnsObjects)
                        delete old;
                }
            }
            return index;
        }
        InsertEntry(index, s, aObject);
        return index;
    }

    void Delete(int index) override
    {
        if (BadReadIndex(index))
            return;
        NotifyChanging();
        QObject* const object = FItems.Remove(index);
        if (FOwnsObjects)
            delete object;
        NotifyChanged();
    }

    void Exchange(int index1, int index2) override
    {
        CheckIndex(index1, FItems.Count());
        CheckIndex(index2, FItems.Count());
        NotifyChanging();
        FItems.Exchange(index1, index2);
        NotifyChanged();
    }

    int IndexOf(TArg s) const override
    {
        if (!FSorted)
            return TBase::IndexOf(s);
        int index = -1;
        return Find(s, index) ? index : -1;
    }

    void Insert(int index, TArg s) override { InsertObject(index, s, nullptr); }

    void InsertObject(int index, TArg s, QObject* aObject) override
    {
        if (FSorted)
            SortedError();
        CheckIndex(index, FItems.Count() + 1);
        InsertEntry(index, s, aObject);
    }

    // Refuses a bad index or a sorted list before anything moves.
    void Move(int curIndex, int newIndex) override
    {
        if (curIndex == newIndex)
            return;
        if (FSorted)
            SortedError();
        CheckIndex(curIndex, FItems.Count());
        CheckIndex(newIndex, FItems.Count());
        TBase::Move(curIndex, newIndex);
    }

    virtual void NotifyChanged()
    {
        if (this->UpdateCount() == 0 && OnChange)
            OnChange(Self());
    }

    virtual void NotifyChanging()
    {
        if (this->UpdateCount() == 0 && OnChanging)
            OnChanging(Self());
    }

    virtual void InsertEntry(int index, TArg s, QObject* aObject)
    {
        NotifyChanging();
        FItems.Insert(index, s, aObject);
        NotifyChanged();
    }

    // Binary search of a sorted list: the first equal entry, or where s belongs.
    virtual bool Find(TArg s, int& index) const
    {
        return FItems.Find(s, index, FDuplicates,
                           [this](TArg a, TArg b) { return this->CompareItems(a, b); });
    }

    virtual void Sort()
    {
        CustomSort([](TDerived& list, int index1, int index2) {
            return list.CompareItems(list.FItems[index1].Value(), list.FItems[index2].Value());
        });
    }

    virtual void CustomSort(const TSortCompare& compare)
    {
        if (FSorted || FItems.Count() < 2)
            return;
        NotifyChanging();
        FItems.QuickSort(0, FItems.Count() - 1,
                         [&](int index1, int index2) { return compare(Self(), index1, index2); });
        NotifyChanged();
    }

    bool Sorted() const { return FSorted; }
    virtual void SetSorted(bool value)
    {
        if (value == FSorted)
            return;
        if (value)
            Sort();
        FSorted = value;
    }
    TDuplicates Duplicates() const { return FDuplicates; }
    void SetDuplicates(TDuplicates value) { FDuplicates = value; }
    bool OwnsObjects() const { return FOwnsObjects; }
    void SetOwnsObjects(bool value) { FOwnsObjects = value; }
    TNotifyEvent OnChange;
    TNotifyEvent OnChanging;

    bool UpdateObjectOnDuplicate = false;

protected:
    // Empties the list in one change and frees the owned objects.
    void ClearEntries()
    {
        if (FItems.Count() == 0)
            return;
        NotifyChanging();
        const std::vector<QObject*> objects = FItems.TakeAll();
        if (FOwnsObjects)
            for (QObject* object : objects)
                delete object;
        NotifyChanged();
    }

    // The entries as they stand and whether they are sorted, for another list that copies them;
    // a list shared between threads answers under its lock.
    virtual TListItems<TItem> Entries(bool& sorted) const
    {
        sorted = FSorted;
        return FItems;
    }

    // The direct copy into an empty list: the source's entries as they stand, without events and
    // without a duplicate check; a sorted list re-sorts what was not sorted. False, with nothing
    // done, when this list is not empty or the source is no such list.
    bool CopyEntries(const TBase& values)
    {
        const auto* source = dynamic_cast<const TValueList*>(&values);
        if (FItems.Count() != 0 || source == nullptr || source == this)
            return false;
        bool sorted = false;
        FItems = source->Entries(sorted);
        if (FSorted && !sorted) {
            FSorted = false;
            SetSorted(true);
        }
        return true;
    }

    // Frees the owned objects and drops the handlers; a locked list calls it while its lock
    // still exists, the list's own end finds nothing more to free.
    void FreeOwnedObjects()
    {
        OnChange = nullptr;
        OnChanging = nullptr;
        if (!FOwnsObjects)
            return;
        FOwnsObjects = false;
        for (int i = 0; i < FItems.Count(); ++i)
            delete std::exchange(FItems[i].FObject, nullptr);
    }

    TListItems<TItem> FItems;
    bool FSorted = false;
    TDuplicates FDuplicates = TRules::DefaultDuplicates;
    bool FOwnsObjects = false;

    [[noreturn]] static void SortedError()
    {
        throw EStringListError(QStringLiteral("Operation not allowed on sorted list"));
    }

private:
    TDerived& Self() { return static_cast<TDerived&>(*this); }

    [[noreturn]] static void IndexError(int index)
    {
        throw EStringListError(QStringLiteral("List index out of bounds (%1)").arg(index));
    }

    static void CheckIndex(int index, int limit)
    {
        if (index < 0 || index >= limit)
            IndexError(index);
    }

    bool BadReadIndex(int index) const
    {
        if (FItems.ValidIndex(index))
            return false;
        if constexpr (TRules::ReadIndexErrorUnderDebugger) {
            if (DebuggerAttached())
                IndexError(index);
        }
        return true;
    }
};
