/*
 * Keeps ordered lists of signed 64-bit values, each paired with an object pointer, in two layers:
 * TInt64s and TInt64List hold the data, and TThreadsafeInt64List wraps each read and write in a
 * recursive critical section. Every override in the thread-safe list takes a scoped TLock and then
 * calls the TInt64List version directly, so one lock covers exactly one base-class call. The Pop
 * methods take an entry out while keeping its object alive for the caller by turning off ownership
 * for the moment of deletion. ThreadSafeFree frees a list through a shared variable.
 */
#include "foundation/core/KZInt64List.h"

#include <QRandomGenerator>
#include <algorithm>

void TInt64s::Assign(const TInt64s& source)
{
    // Self-assignment returns at once; without this check, Clear would empty the source before
    // AddInt64s reads it.
    if (&source == this)
        return;
    // The guard lives to the end of the method, so Clear and the refill count as one update, as
    // the Assign contract requires.
    const TUpdate update(*this);
    Clear();
    AddInt64s(source);
}

int TInt64s::CompareItems(std::int64_t s1, std::int64_t s2) const
{
    // Gives -1, 0 or 1 without subtracting the values. For example, with s1 = INT64_MIN and s2 =
    // 1, s1 - s2 would overflow, but here the result is 0 - 1 = -1.
    return (s1 > s2) - (s1 < s2);
}

void TInt64s::AddInt64s(const TInt64s& int64s)
{
    AddValues(int64s);
}

// ---------------------------------------------------------------------------------------------

void TInt64List::AddInt64s(const TInt64s& int64s)
{
    // When CopyEntries reports false (nothing copied directly), the values go through the generic
    // AddValues path instead.
    if (!CopyEntries(int64s))
        TInt64s::AddInt64s(int64s);
}

void TInt64List::Clear()
{
    ClearEntries();
}

// ---------------------------------------------------------------------------------------------

// Holds the list's lock for one operation; a list whose lock is already gone (while it is being
// destroyed) is used without one.
class TThreadsafeInt64List::TLock
{
public:
    // FCS is a raw copy of the list's lock pointer. A null FCS means no locking, so calls made
    // while the list is being destroyed still work.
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

// Every instance's lock carries the same fixed name.
TThreadsafeInt64List::TThreadsafeInt64List()
    : FCS(std::make_unique<TKZCriticalSection>(QByteArrayLiteral("TThreadsafeInt64List")))
{}

TThreadsafeInt64List::TThreadsafeInt64List(const QString&) : TThreadsafeInt64List() {}

TThreadsafeInt64List::~TThreadsafeInt64List()
{
    // The lock is handed off before owned objects are freed; a TLock taken after that sees a null
    // FCS and runs unlocked.
    ThreadSafeFreeCS(FCS);
    FreeOwnedObjects();
}

std::int64_t TThreadsafeInt64List::Get(int index) const
{
    // Each wrapper holds the lock for one base call only. A count or index it returns can be stale
    // once it returns, so read-then-act sequences need EnterCriticalSection.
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

TListItems<TInt64Item> TThreadsafeInt64List::Entries(bool& sorted) const
{
    const TLock lock(*this);
    return TInt64List::Entries(sorted);
}

void TThreadsafeInt64List::EnterCriticalSection()
{
    // Unlike TLock, this has no null check, so it needs FCS to exist, meaning not during
    // destruction.
    if (!FCS->TryEnter())
        FCS->Acquire();
}

void TThreadsafeInt64List::LeaveCriticalSection()
{
    FCS->Release();
}

void TThreadsafeInt64List::DeleteString(std::int64_t s)
{
    // IndexOf and Delete each lock again inside this outer lock, which works only because the lock
    // is recursive.
    const TLock lock(*this);
    const int index = IndexOf(s);
    if (index >= 0)
        Delete(index);
}

QObject* TThreadsafeInt64List::PopAt(int index)
{
    // No lock here: both callers already hold TLock. It calls the TInt64List methods directly to
    // avoid locking again.
    QObject* const object = TInt64List::GetObject(index);
    // The entry goes, its object stays alive for the caller.
    const bool owns = OwnsObjects();
    // With ownership off, Delete removes the entry without freeing its object. The old flag comes
    // back on both the normal path and the exception path.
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
    // The value is read before PopAt removes index 0.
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
    // bounded(count) returns a value in [0, count); with count 3, the index is 0, 1 or 2.
    return PopAt(static_cast<int>(QRandomGenerator::global()->bounded(count)));
}

void TThreadsafeInt64List::ThreadSafeFree(std::unique_ptr<TThreadsafeInt64List>& o)
{
    if (!o)
        return;
    // The lock is the list's own: the variable is cleared under it, then both go together.
    TKZCriticalSection* const cs = o->FCS.get();
    // The raw pointer was taken before the move, because after the move o no longer reaches the
    // list.
    cs->Acquire();
    std::unique_ptr<TThreadsafeInt64List> list = std::move(o);
    cs->Release();
    // The reset happens after Release because destroying the list also frees cs.
    list.reset();
}
