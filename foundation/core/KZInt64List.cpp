#include "foundation/core/KZInt64List.h"

#include "foundation/core/KZDebugger.h"

#include <QRandomGenerator>
#include <algorithm>

namespace {

[[noreturn]] void IndexError(int index)
{
    throw EStringListError(QStringLiteral("List index out of bounds (%1)").arg(index));
}

[[noreturn]] void SortedError()
{
    throw EStringListError(QStringLiteral("Operation not allowed on sorted list"));
}

// Brackets a bulk change, so it is reported as one change.
class TUpdate
{
public:
    explicit TUpdate(TInt64s& list) : FList(list) { FList.BeginUpdate(); }
    ~TUpdate() { FList.EndUpdate(); }
    TUpdate(const TUpdate&) = delete;
    TUpdate& operator=(const TUpdate&) = delete;

private:
    TInt64s& FList;
};

} // namespace

std::int64_t TInt64sEnumerator::Current() const
{
    return FInt64s.Get(FIndex);
}

bool TInt64sEnumerator::MoveNext()
{
    if (FIndex >= FInt64s.Count() - 1)
        return false;
    ++FIndex;
    return true;
}

// ---------------------------------------------------------------------------------------------

void TInt64s::Assign(const TInt64s& source)
{
    if (&source == this)
        return;
    const TUpdate update(*this);
    Clear();
    AddInt64s(source);
}

void TInt64s::Put(int index, std::int64_t s)
{
    QObject* const object = GetObject(index);
    Delete(index);
    InsertObject(index, s, object);
}

int TInt64s::CompareItems(std::int64_t s1, std::int64_t s2) const
{
    return (s1 > s2) - (s1 < s2);
}

int TInt64s::Add(std::int64_t s)
{
    const int index = Count();
    Insert(index, s);
    return index;
}

int TInt64s::AddObject(std::int64_t s, QObject* aObject)
{
    const int index = Add(s);
    PutObject(index, aObject);
    return index;
}

void TInt64s::AddInt64s(const TInt64s& int64s)
{
    const TUpdate update(*this);
    const int count = int64s.Count(); // once, so adding a list to itself ends
    for (int i = 0; i < count; ++i)
        AddObject(int64s.Get(i), int64s.GetObject(i));
}

void TInt64s::Exchange(int index1, int index2)
{
    const TUpdate update(*this);
    const std::int64_t s = Get(index1);
    QObject* const object = GetObject(index1);
    Put(index1, Get(index2));
    PutObject(index1, GetObject(index2));
    Put(index2, s);
    PutObject(index2, object);
}

int TInt64s::IndexOf(std::int64_t s) const
{
    const int count = Count();
    for (int i = 0; i < count; ++i)
        if (CompareItems(Get(i), s) == 0)
            return i;
    return -1;
}

int TInt64s::IndexOfObject(const QObject* aObject) const
{
    const int count = Count();
    for (int i = 0; i < count; ++i)
        if (GetObject(i) == aObject)
            return i;
    return -1;
}

void TInt64s::InsertObject(int index, std::int64_t s, QObject* aObject)
{
    Insert(index, s);
    PutObject(index, aObject);
}

void TInt64s::Move(int curIndex, int newIndex)
{
    if (curIndex == newIndex)
        return;
    const TUpdate update(*this);
    const std::int64_t s = Get(curIndex);
    QObject* const object = GetObject(curIndex);
    PutObject(curIndex, nullptr); // the entry goes, its object moves with the value
    Delete(curIndex);
    InsertObject(newIndex, s, object);
}

void TInt64s::BeginUpdate()
{
    if (FUpdateCount == 0)
        NotifyUpdateState(true);
    ++FUpdateCount;
}

void TInt64s::EndUpdate()
{
    --FUpdateCount;
    if (FUpdateCount == 0)
        NotifyUpdateState(false);
}

bool TInt64s::Equals(const TInt64s& int64s) const
{
    const int count = Count();
    if (count != int64s.Count())
        return false;
    for (int i = 0; i < count; ++i)
        if (Get(i) != int64s.Get(i))
            return false;
    return true;
}

std::unique_ptr<TInt64sEnumerator> TInt64s::GetEnumerator() const
{
    return std::make_unique<TInt64sEnumerator>(*this);
}

// ---------------------------------------------------------------------------------------------

TInt64List::~TInt64List()
{
    FreeOwnedObjects();
}

void TInt64List::FreeOwnedObjects()
{
    OnChange = nullptr;
    OnChanging = nullptr;
    if (!FOwnsObjects)
        return;
    FOwnsObjects = false;
    for (int i = 0; i < FItems.Count(); ++i)
        delete std::exchange(FItems[i].FObject, nullptr);
}

void TInt64List::CheckIndex(int index, int limit) const
{
    if (index < 0 || index >= limit)
        IndexError(index);
}

// A bad index for reading or deleting is tolerated, except while a debugger looks on.
bool TInt64List::BadReadIndex(int index) const
{
    if (FItems.ValidIndex(index))
        return false;
    if (DebuggerAttached())
        IndexError(index);
    return true;
}

std::int64_t TInt64List::Get(int index) const
{
    return BadReadIndex(index) ? 0 : FItems[index].FInt64;
}

QObject* TInt64List::GetObject(int index) const
{
    return BadReadIndex(index) ? nullptr : FItems[index].FObject;
}

void TInt64List::Put(int index, std::int64_t s)
{
    if (FSorted)
        SortedError();
    CheckIndex(index, FItems.Count());
    NotifyChanging();
    FItems[index].FInt64 = s;
    NotifyChanged();
}

void TInt64List::PutObject(int index, QObject* aObject)
{
    CheckIndex(index, FItems.Count());
    NotifyChanging();
    FItems[index].FObject = aObject;
    NotifyChanged();
}

void TInt64List::SetCapacity(int newCapacity)
{
    FItems.SetCapacity(newCapacity);
}

void TInt64List::NotifyUpdateState(bool updating)
{
    if (updating)
        NotifyChanging();
    else
        NotifyChanged();
}

int TInt64List::CompareItems(std::int64_t s1, std::int64_t s2) const
{
    return TInt64s::CompareItems(s1, s2);
}

int TInt64List::Add(std::int64_t s)
{
    return AddObject(s, nullptr);
}

int TInt64List::AddObject(std::int64_t s, QObject* aObject)
{
    int index = FItems.Count();
    if (FSorted && Find(s, index) &&
        !TListItems<TInt64Item>::AcceptDuplicate(FDuplicates, QStringLiteral("Duplicate Int64 value"))) {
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

void TInt64List::AddInt64s(const TInt64s& int64s)
{
    const auto* source = dynamic_cast<const TInt64List*>(&int64s);
    // The direct copy is only for a plain list: a locked one is read through its lock.
    if (FItems.Count() != 0 || source == nullptr || source == this ||
        dynamic_cast<const TThreadsafeInt64List*>(source) != nullptr) {
        TInt64s::AddInt64s(int64s);
        return;
    }
    NotifyChanging();
    FItems = source->FItems;
    if (FSorted && !source->FSorted) {
        FSorted = false;
        SetSorted(true);
    }
    NotifyChanged();
}

void TInt64List::Clear()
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

void TInt64List::Delete(int index)
{
    if (BadReadIndex(index))
        return;
    NotifyChanging();
    QObject* const object = FItems.Remove(index);
    if (FOwnsObjects)
        delete object;
    NotifyChanged();
}

void TInt64List::Exchange(int index1, int index2)
{
    CheckIndex(index1, FItems.Count());
    CheckIndex(index2, FItems.Count());
    NotifyChanging();
    FItems.Exchange(index1, index2);
    NotifyChanged();
}

int TInt64List::IndexOf(std::int64_t s) const
{
    if (!FSorted)
        return TInt64s::IndexOf(s);
    int index = -1;
    return Find(s, index) ? index : -1;
}

void TInt64List::Insert(int index, std::int64_t s)
{
    InsertObject(index, s, nullptr);
}

void TInt64List::InsertObject(int index, std::int64_t s, QObject* aObject)
{
    if (FSorted)
        SortedError();
    CheckIndex(index, FItems.Count() + 1);
    InsertEntry(index, s, aObject);
}

void TInt64List::Move(int curIndex, int newIndex)
{
    if (curIndex == newIndex)
        return;
    if (FSorted)
        SortedError();
    CheckIndex(curIndex, FItems.Count());
    CheckIndex(newIndex, FItems.Count());
    TInt64s::Move(curIndex, newIndex);
}

void TInt64List::NotifyChanged()
{
    if (UpdateCount() == 0 && OnChange)
        OnChange(*this);
}

void TInt64List::NotifyChanging()
{
    if (UpdateCount() == 0 && OnChanging)
        OnChanging(*this);
}

void TInt64List::InsertEntry(int index, std::int64_t s, QObject* aObject)
{
    NotifyChanging();
    FItems.Insert(index, s, aObject);
    NotifyChanged();
}

bool TInt64List::Find(std::int64_t s, int& index) const
{
    return FItems.Find(s, index, FDuplicates,
                       [this](std::int64_t a, std::int64_t b) { return CompareItems(a, b); });
}

void TInt64List::Sort()
{
    CustomSort([](TInt64List& list, int index1, int index2) {
        return list.CompareItems(list.FItems[index1].FInt64, list.FItems[index2].FInt64);
    });
}

void TInt64List::CustomSort(const TInt64ListSortCompare& compare)
{
    if (FSorted || FItems.Count() < 2)
        return;
    NotifyChanging();
    FItems.QuickSort(0, FItems.Count() - 1,
                     [&](int index1, int index2) { return compare(*this, index1, index2); });
    NotifyChanged();
}

void TInt64List::SetSorted(bool value)
{
    if (value == FSorted)
        return;
    if (value)
        Sort();
    FSorted = value;
}

// ---------------------------------------------------------------------------------------------

// Holds the list's lock for one operation; a list whose lock is already gone (while it is being
// destroyed) is used without one.
class TThreadsafeInt64List::TLock
{
public:
    explicit TLock(const TThreadsafeInt64List& list) : FCS(list.FCS.get())
    {
        if (FCS != nullptr && !FCS->TryEnter())
            FCS->Acquire();
    }
    ~TLock()
    {
        if (FCS != nullptr)
            FCS->Release();
    }
    TLock(const TLock&) = delete;
    TLock& operator=(const TLock&) = delete;

private:
    TKZCriticalSection* FCS;
};

TThreadsafeInt64List::TThreadsafeInt64List()
    : FCS(std::make_unique<TKZCriticalSection>(QByteArrayLiteral("TThreadsafeInt64List")))
{}

TThreadsafeInt64List::TThreadsafeInt64List(const QString&) : TThreadsafeInt64List() {}

TThreadsafeInt64List::~TThreadsafeInt64List()
{
    ThreadSafeFreeCS(FCS);
    FreeOwnedObjects();
}

std::int64_t TThreadsafeInt64List::Get(int index) const
{
    const TLock lock(*this);
    return TInt64List::Get(index);
}

int TThreadsafeInt64List::GetCount() const
{
    const TLock lock(*this);
    return TInt64List::GetCount();
}

QObject* TThreadsafeInt64List::GetObject(int index) const
{
    const TLock lock(*this);
    return TInt64List::GetObject(index);
}

void TThreadsafeInt64List::Put(int index, std::int64_t s)
{
    const TLock lock(*this);
    TInt64List::Put(index, s);
}

void TThreadsafeInt64List::PutObject(int index, QObject* aObject)
{
    const TLock lock(*this);
    TInt64List::PutObject(index, aObject);
}

int TThreadsafeInt64List::Add(std::int64_t s)
{
    const TLock lock(*this);
    return TInt64List::Add(s);
}

int TThreadsafeInt64List::AddObject(std::int64_t s, QObject* aObject)
{
    const TLock lock(*this);
    return TInt64List::AddObject(s, aObject);
}

void TThreadsafeInt64List::Clear()
{
    const TLock lock(*this);
    TInt64List::Clear();
}

void TThreadsafeInt64List::Delete(int index)
{
    const TLock lock(*this);
    TInt64List::Delete(index);
}

void TThreadsafeInt64List::Exchange(int index1, int index2)
{
    const TLock lock(*this);
    TInt64List::Exchange(index1, index2);
}

int TThreadsafeInt64List::IndexOf(std::int64_t s) const
{
    const TLock lock(*this);
    return TInt64List::IndexOf(s);
}

void TThreadsafeInt64List::Insert(int index, std::int64_t s)
{
    const TLock lock(*this);
    TInt64List::Insert(index, s);
}

void TThreadsafeInt64List::InsertObject(int index, std::int64_t s, QObject* aObject)
{
    const TLock lock(*this);
    TInt64List::InsertObject(index, s, aObject);
}

void TThreadsafeInt64List::InsertEntry(int index, std::int64_t s, QObject* aObject)
{
    const TLock lock(*this);
    TInt64List::InsertEntry(index, s, aObject);
}

bool TThreadsafeInt64List::Find(std::int64_t s, int& index) const
{
    const TLock lock(*this);
    return TInt64List::Find(s, index);
}

void TThreadsafeInt64List::EnterCriticalSection()
{
    if (!FCS->TryEnter())
        FCS->Acquire();
}

void TThreadsafeInt64List::LeaveCriticalSection()
{
    FCS->Release();
}

void TThreadsafeInt64List::DeleteString(std::int64_t s)
{
    const TLock lock(*this);
    const int index = IndexOf(s);
    if (index >= 0)
        Delete(index);
}

QObject* TThreadsafeInt64List::PopAt(int index)
{
    QObject* const object = TInt64List::GetObject(index);
    // The entry goes, its object stays alive for the caller.
    const bool owns = OwnsObjects();
    SetOwnsObjects(false);
    try {
        TInt64List::Delete(index);
    } catch (...) {
        SetOwnsObjects(owns);
        throw;
    }
    SetOwnsObjects(owns);
    return object;
}

QObject* TThreadsafeInt64List::PopFirstObjectAndValue(std::int64_t& intVal)
{
    const TLock lock(*this);
    if (TInt64List::GetCount() == 0)
        return nullptr;
    intVal = TInt64List::Get(0);
    return PopAt(0);
}

QObject* TThreadsafeInt64List::PopFirstObject()
{
    std::int64_t value = 0;
    return PopFirstObjectAndValue(value);
}

QObject* TThreadsafeInt64List::PopRandomObject()
{
    const TLock lock(*this);
    const int count = TInt64List::GetCount();
    if (count == 0)
        return nullptr;
    return PopAt(static_cast<int>(QRandomGenerator::global()->bounded(count)));
}

void TThreadsafeInt64List::ThreadSafeFree(std::unique_ptr<TThreadsafeInt64List>& o)
{
    if (!o)
        return;
    // The lock is the list's own: the variable is cleared under it, then both go together.
    TKZCriticalSection* const cs = o->FCS.get();
    cs->Acquire();
    std::unique_ptr<TThreadsafeInt64List> list = std::move(o);
    cs->Release();
    list.reset();
}
