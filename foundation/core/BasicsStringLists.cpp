/*
 * Makes the named string list usable from several threads by guarding it with a lock named
 * "TsfStrLst:" plus the list name. Readers take ReadLock, which gives no lock for a read-only
 * list; writers take WriteLock, which raises a SoftException for a read-only list before any
 * change is made. A process-wide counter tracks how many lists exist, and ThreadSafeFree lets a
 * list be freed while other threads may still reach its lock.
 */
#include "foundation/core/BasicsStringLists.h"

#include "foundation/core/KZAnsiStringUtils.h"
#include "foundation/core/KZCheckpoints.h"
#include "foundation/core/KZDebugger.h"

// Raised by the named constructor, which the other constructors delegate to, and lowered by the
// destructor; a drop below zero is reported only under a debugger.
std::atomic<std::int32_t> ThreadsafeStringListCount{0};

namespace {

QByteArray LockName(const QString& listName)
{
    QByteArray name;
    StringToAnsiBytes(QStringLiteral("TsfStrLst:") + listName, name);
    return name;
}

} // namespace

TThreadsafeStringList::TThreadsafeStringList(const QString& aName) : TThreadsafeStringList(aName, false) {}

TThreadsafeStringList::TThreadsafeStringList(const QString& aName, bool anOwnsObjects)
    : TThreadsafeList(LockName(aName), aName, anOwnsObjects)
{
    ThreadsafeStringListCount.fetch_add(1);
}

TThreadsafeStringList::TThreadsafeStringList(bool anOwnsObjects)
    : TThreadsafeStringList(QStringLiteral("na"), anOwnsObjects)
{}

TThreadsafeStringList::~TThreadsafeStringList()
{
    // A destructor may not raise: a list destroyed twice is only noted.
    if (!FCS && !FThreadSafeFreeing) {
        CP(QStringLiteral("Invalid TThreadsafeStringList.Destroy call"));
        return;
    }
    if (FCS)
        ThreadSafeFreeCS(FCS);
    if (ThreadsafeStringListCount.fetch_sub(1) - 1 < 0 && DebuggerAttached())
        CP(QStringLiteral("ThreadsafeStringListCounter<0"));
}

void TThreadsafeStringList::RaiseIfReadOnly() const
{
    if (ReadOnly())
        throw SoftException(QStringLiteral("StringList ") + Name() + QStringLiteral(" is readonly"));
}

TKZCriticalSection* TThreadsafeStringList::ReadLock() const
{
    // A read-only list is read without its lock; so is one whose lock is gone (being freed).
    return ReadOnly() ? nullptr : FCS.get();
}

TKZCriticalSection* TThreadsafeStringList::WriteLock() const
{
    RaiseIfReadOnly();
    return FCS.get();
}

void TThreadsafeStringList::ThreadSafeFree(std::unique_ptr<TThreadsafeStringList>& list)
{
    if (!list)
        return;
    list->FThreadSafeFreeing = true;
    ThreadSafeFreeObjectAndCS(list, list->FCS);
    // Without a lock there was nothing to guard; the list goes all the same.
    list.reset();
}

int TThreadsafeStringList::GetCount() const
{
    if (!FCS) {
        if (DebuggerAttached())
            throw SoftException(QStringLiteral("self or FCS nil in TThreadsafeStringList.GetCount"));
        // Without a lock the count is 0, except that under a debugger the call raises so that the
        // bad state is seen.
        return 0;
    }
    const TKZCSEntered lock(ReadLock());
    return TNamedStringList::GetCount();
}

int TThreadsafeStringList::CompareStrings(const QString& s1, const QString& s2) const
{
    return CaseSensitive() ? CompareStrFast(s1, s2) : CompareTextFast(s1, s2);
}

int TThreadsafeStringList::Add(const TThreadSafeUnicodeString& s)
{
    return Add(s.GetString());
}

int TThreadsafeStringList::AddObject(const QString& s, QObject* aObject)
{
    const TKZCSEntered lock(WriteLock());
    int index = 0;
    if (!PlaceFor(s, index)) {
        // An ignored duplicate leaves the caller's object with the caller, who may still use it.
        QObject* const existing = TNamedStringList::GetObject(index);
        // Without UpdateObjectOnDuplicate, or when the same object is passed again, the entry
        // stays unchanged. Otherwise the new object replaces the old one, which is deleted at the
        // end of this block when the list owns its objects.
        if (UpdateObjectOnDuplicate && existing != aObject) {
            TNamedStringList::PutObject(index, aObject);
            if (OwnsObjects())
                std::unique_ptr<QObject> old(existing);
        }
        return index;
    }
    TNamedStringList::InsertItem(index, s, aObject);
    return index;
}

void TThreadsafeStringList::Clear()
{
    const TKZCSEntered lock(WriteLock());
    TNamedStringList::Clear();
}

void TThreadsafeStringList::InsertItem(int index, const QString& s, QObject* aObject)
{
    const TKZCSEntered lock(WriteLock());
    TNamedStringList::InsertItem(index, s, aObject);
}

QString TThreadsafeStringList::GetValueFromIndex(int index) const
{
    const TKZCSEntered lock(ReadLock());
    return TNamedStringList::GetValueFromIndex(index);
}

void TThreadsafeStringList::SetValueFromIndex(int index, const QString& value)
{
    const TKZCSEntered lock(WriteLock());
    TNamedStringList::SetValueFromIndex(index, value);
}

void TThreadsafeStringList::SetTextStr(const QString& value)
{
    const TKZCSEntered lock(WriteLock());
    TNamedStringList::SetTextStr(value);
}

QString TThreadsafeStringList::LineBreak() const
{
    return QStringLiteral("\r\n");
}
