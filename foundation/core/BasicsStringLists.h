#pragma once

#include "foundation/core/Basics.h"
#include "foundation/core/BasicsThreadSafeStrings.h"
#include "foundation/core/StringList.h"
#include "foundation/core/ThreadsafeList.h"

#include <atomic>
#include <cstdint>
#include <memory>

// Number of live TThreadsafeStringList objects.
extern std::atomic<std::int32_t> ThreadsafeStringListCount;

// A string list with a name.
class TNamedStringList : public TStringList
{
public:
    explicit TNamedStringList(const QString& aName) : FName(aName) {}
    TNamedStringList(const QString& aName, bool anOwnsObjects) : TStringList(anOwnsObjects), FName(aName) {}

    const QString& Name() const { return FName; }

private:
    QString FName;
};

// A string list shared between threads: every operation runs under the list's own lock
// ("TsfStrLst:" and the name). A read-only list is read without locking and refuses writes.
class TThreadsafeStringList : public TThreadsafeList<TNamedStringList, QString>
{
public:
    explicit TThreadsafeStringList(const QString& aName);
    TThreadsafeStringList(const QString& aName, bool anOwnsObjects);
    explicit TThreadsafeStringList(const char* aName) : TThreadsafeStringList(QString::fromUtf8(aName)) {}
    // Named "na".
    explicit TThreadsafeStringList(bool anOwnsObjects);
    ~TThreadsafeStringList() override;

    // 0 once the lock is gone (the list is being freed).
    int GetCount() const override;
    int CompareStrings(const QString& s1, const QString& s2) const override;
    using TThreadsafeList::Add;
    // Adds S's current value.
    int Add(const TThreadSafeUnicodeString& s);
    // A duplicate that a sorted list ignores leaves aObject with the caller, unless
    // UpdateObjectOnDuplicate stores it in the existing entry.
    int AddObject(const QString& s, QObject* aObject) override;
    void Clear() override;
    QString GetValueFromIndex(int index) const override;
    void SetValueFromIndex(int index, const QString& value) override;
    void SetTextStr(const QString& value) override;
    // Always CR LF.
    QString LineBreak() const override;

    // Frees the list together with its lock, so that no thread can be inside a half-destroyed
    // list: the variable is cleared while the lock is held.
    static void ThreadSafeFree(std::unique_ptr<TThreadsafeStringList>& list);
    void RaiseIfReadOnly() const;

    bool ReadOnly() const { return FReadOnly.load(); }
    // Switched by the owner while no reader runs.
    void SetReadOnly(bool value) { FReadOnly.store(value); }

    // A sorted list that ignores a duplicate gives the existing entry the new object.
    bool UpdateObjectOnDuplicate = false;

protected:
    void InsertItem(int index, const QString& s, QObject* aObject) override;
    // None for a read of a read-only list (nor of one whose lock is gone); a write to a
    // read-only list raises.
    TKZCriticalSection* ReadLock() const override;
    TKZCriticalSection* WriteLock() const override;

private:
    bool FThreadSafeFreeing = false;
    std::atomic<bool> FReadOnly{false};
};
