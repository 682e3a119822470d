#pragma once

#include "foundation/core/Basics.h"
#include "foundation/core/BasicsThreadSafeStrings.h"
#include "foundation/core/StringList.h"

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
// ("TsfStrLst:" and the name). The lock is recursive, so a caller may bracket several
// operations with EnterCriticalSection and LeaveCriticalSection (look up, then insert) and
// still call the list inside. A read-only list is read without locking and refuses writes.
class TThreadsafeStringList : public TNamedStringList
{
public:
    explicit TThreadsafeStringList(const QString& aName);
    TThreadsafeStringList(const QString& aName, bool anOwnsObjects);
    explicit TThreadsafeStringList(const char* aName) : TThreadsafeStringList(QString::fromUtf8(aName)) {}
    // Named "na".
    explicit TThreadsafeStringList(bool anOwnsObjects);
    ~TThreadsafeStringList() override;

    QString Get(int index) const override;
    // 0 once the lock is gone (the list is being freed).
    int GetCount() const override;
    QObject* GetObject(int index) const override;
    void Put(int index, const QString& s) override;
    void PutObject(int index, QObject* aObject) override;
    int CompareStrings(const QString& s1, const QString& s2) const override;
    int Add(const QString& s) override;
    // Adds S's current value.
    int Add(const TThreadSafeUnicodeString& s);
    // A duplicate that a sorted list ignores leaves aObject with the caller, unless
    // UpdateObjectOnDuplicate stores it in the existing entry.
    int AddObject(const QString& s, QObject* aObject) override;
    void Clear() override;
    void Delete(int index) override;
    void Exchange(int index1, int index2) override;
    int IndexOf(const QString& s) const override;
    void Insert(int index, const QString& s) override;
    void InsertObject(int index, const QString& s, QObject* aObject) override;
    bool Find(const QString& s, int& index) const override;
    QString GetName(int index) const override;
    QString GetValue(const QString& name) const override;
    void SetValue(const QString& name, const QString& value) override;
    QString GetValueFromIndex(int index) const override;
    void SetValueFromIndex(int index, const QString& value) override;
    // One snapshot under one hold of the lock.
    QString GetTextStr() const override;
    void SetTextStr(const QString& value) override;
    // Always CR LF.
    QString LineBreak() const override;

    // Removes the first entry equal to s, if any.
    void DeleteString(const QString& s);
    // Takes an entry's object and removes the entry in one step, without freeing the object:
    // it belongs to the caller. nullptr when the list is empty.
    QObject* PopFirstObject();
    QObject* PopRandomObject();

    void EnterCriticalSection() const;
    void LeaveCriticalSection() const;
    // Frees the list together with its lock, so that no thread can be inside a half-destroyed
    // list: the variable is cleared while the lock is held.
    static void ThreadSafeFree(std::unique_ptr<TThreadsafeStringList>& list);
    void RaiseIfReadOnly() const;

    TKZCriticalSection* CS() const { return FCS.get(); }
    bool ReadOnly() const { return FReadOnly.load(); }
    // Switched by the owner while no reader runs.
    void SetReadOnly(bool value) { FReadOnly.store(value); }

    // A sorted list that ignores a duplicate gives the existing entry the new object.
    bool UpdateObjectOnDuplicate = false;

protected:
    void InsertItem(int index, const QString& s, QObject* aObject) override;

private:
    // The lock an operation holds: none for a read of a read-only list; a write to one raises.
    TKZCriticalSection* ReadLock() const;
    TKZCriticalSection* WriteLock() const;
    QObject* PopObject(bool random);

    std::unique_ptr<TKZCriticalSection> FCS;
    bool FThreadSafeFreeing = false;
    std::atomic<bool> FReadOnly{false};
};
