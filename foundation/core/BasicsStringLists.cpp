#include "foundation/core/BasicsStringLists.h"

#include "foundation/core/KZAnsiStringUtils.h"
#include "foundation/core/KZCheckpoints.h"
#include "foundation/core/KZDebugger.h"

#include <QRandomGenerator>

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
    : TNamedStringList(aName, anOwnsObjects), FCS(std::make_unique<TKZCriticalSection>(LockName(aName)))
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

void TThreadsafeStringList::EnterCriticalSection() const
{
    if (FCS)
        EnterTryFirst(*FCS);
}

void TThreadsafeStringList::LeaveCriticalSection() const
{
    if (FCS)
        FCS->Release();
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

QString TThreadsafeStringList::Get(int index) const
{
    const TKZCSEntered lock(ReadLock());
    return TNamedStringList::Get(index);
}

int TThreadsafeStringList::GetCount() const
{
    if (!FCS) {
        if (DebuggerAttached())
            throw SoftException(QStringLiteral("self or FCS nil in TThreadsafeStringList.GetCount"));
        return 0;
    }
    const TKZCSEntered lock(ReadLock());
    return TNamedStringList::GetCount();
}

QObject* TThreadsafeStringList::GetObject(int index) const
{
    const TKZCSEntered lock(ReadLock());
    return TNamedStringList::GetObject(index);
}

void TThreadsafeStringList::Put(int index, const QString& s)
{
    const TKZCSEntered lock(WriteLock());
    TNamedStringList::Put(index, s);
}

void TThreadsafeStringList::PutObject(int index, QObject* aObject)
{
    const TKZCSEntered lock(WriteLock());
    TNamedStringList::PutObject(index, aObject);
}

int TThreadsafeStringList::CompareStrings(const QString& s1, const QString& s2) const
{
    return CaseSensitive() ? CompareStrFast(s1, s2) : CompareTextFast(s1, s2);
}

int TThreadsafeStringList::Add(const QString& s)
{
    const TKZCSEntered lock(WriteLock());
    return TNamedStringList::Add(s);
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

void TThreadsafeStringList::Delete(int index)
{
    const TKZCSEntered lock(WriteLock());
    TNamedStringList::Delete(index);
}

void TThreadsafeStringList::Exchange(int index1, int index2)
{
    const TKZCSEntered lock(WriteLock());
    TNamedStringList::Exchange(index1, index2);
}

int TThreadsafeStringList::IndexOf(const QString& s) const
{
    const TKZCSEntered lock(ReadLock());
    return TNamedStringList::IndexOf(s);
}

void TThreadsafeStringList::Insert(int index, const QString& s)
{
    const TKZCSEntered lock(WriteLock());
    TNamedStringList::Insert(index, s);
}

void TThreadsafeStringList::InsertObject(int index, const QString& s, QObject* aObject)
{
    const TKZCSEntered lock(WriteLock());
    TNamedStringList::InsertObject(index, s, aObject);
}

void TThreadsafeStringList::InsertItem(int index, const QString& s, QObject* aObject)
{
    const TKZCSEntered lock(WriteLock());
    TNamedStringList::InsertItem(index, s, aObject);
}

bool TThreadsafeStringList::Find(const QString& s, int& index) const
{
    const TKZCSEntered lock(ReadLock());
    return TNamedStringList::Find(s, index);
}

QString TThreadsafeStringList::GetName(int index) const
{
    const TKZCSEntered lock(ReadLock());
    return TNamedStringList::GetName(index);
}

QString TThreadsafeStringList::GetValue(const QString& name) const
{
    const TKZCSEntered lock(ReadLock());
    return TNamedStringList::GetValue(name);
}

void TThreadsafeStringList::SetValue(const QString& name, const QString& value)
{
    const TKZCSEntered lock(WriteLock());
    TNamedStringList::SetValue(name, value);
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

QString TThreadsafeStringList::GetTextStr() const
{
    // Line by line under separate holds, a line deleted meanwhile would end the read halfway
    // with an index error, and the text would mix two states of the list.
    const TKZCSEntered lock(ReadLock());
    return TNamedStringList::GetTextStr();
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

void TThreadsafeStringList::DeleteString(const QString& s)
{
    const TKZCSEntered lock(WriteLock());
    const int index = IndexOf(s);
    if (index >= 0)
        Delete(index);
}

QObject* TThreadsafeStringList::PopFirstObject()
{
    return PopObject(false);
}

QObject* TThreadsafeStringList::PopRandomObject()
{
    return PopObject(true);
}

QObject* TThreadsafeStringList::PopObject(bool random)
{
    const TKZCSEntered lock(WriteLock());
    const int count = TNamedStringList::GetCount();
    if (count == 0)
        return nullptr;
    const int index = random ? static_cast<int>(QRandomGenerator::global()->bounded(count)) : 0;
    QObject* object = TNamedStringList::GetObject(index);
    const bool owns = OwnsObjects();
    SetOwnsObjects(false);
    try {
        TNamedStringList::Delete(index);
    } catch (...) {
        SetOwnsObjects(owns);
        throw;
    }
    SetOwnsObjects(owns);
    return object;
}
