#pragma once

#include "foundation/core/Basics.h"
#include "foundation/core/BasicsThreadSafeStrings.h"

#include <QByteArray>
#include <QObject>
#include <QRandomGenerator>
#include <memory>
#include <utility>

// What every thread-safe string list adds to its list, whatever the string type: each operation
// runs under the list's own lock, entered with a try first. The lock is recursive, so a caller
// may bracket several operations with EnterCriticalSection and LeaveCriticalSection (look up,
// then insert) and still call the list inside. A list whose lock is already gone (while it is
// being destroyed) is used without one.
template <typename TList, typename TString> class TThreadsafeList : public TList
{
public:
    TString Get(int index) const override
    {
        const TKZCSEntered lock(ReadLock());
        return TList::Get(index);
    }
    int GetCount() const override
    {
        const TKZCSEntered lock(ReadLock());
        return TList::GetCount();
    }
    QObject* GetObject(int index) const override
    {
        const TKZCSEntered lock(ReadLock());
        return TList::GetObject(index);
    }
    void Put(int index, const TString& s) override
    {
        const TKZCSEntered lock(WriteLock());
        TList::Put(index, s);
    }
    void PutObject(int index, QObject* aObject) override
    {
        const TKZCSEntered lock(WriteLock());
        TList::PutObject(index, aObject);
    }
    int Add(const TString& s) override
    {
        const TKZCSEntered lock(WriteLock());
        return TList::Add(s);
    }
    int AddObject(const TString& s, QObject* aObject) override
    {
        const TKZCSEntered lock(WriteLock());
        return TList::AddObject(s, aObject);
    }
    void Delete(int index) override
    {
        const TKZCSEntered lock(WriteLock());
        TList::Delete(index);
    }
    void Exchange(int index1, int index2) override
    {
        const TKZCSEntered lock(WriteLock());
        TList::Exchange(index1, index2);
    }
    int IndexOf(const TString& s) const override
    {
        const TKZCSEntered lock(ReadLock());
        return TList::IndexOf(s);
    }
    void Insert(int index, const TString& s) override
    {
        const TKZCSEntered lock(WriteLock());
        TList::Insert(index, s);
    }
    void InsertObject(int index, const TString& s, QObject* aObject) override
    {
        const TKZCSEntered lock(WriteLock());
        TList::InsertObject(index, s, aObject);
    }
    bool Find(const TString& s, int& index) const override
    {
        const TKZCSEntered lock(ReadLock());
        return TList::Find(s, index);
    }
    TString GetName(int index) const override
    {
        const TKZCSEntered lock(ReadLock());
        return TList::GetName(index);
    }
    TString GetValue(const TString& name) const override
    {
        const TKZCSEntered lock(ReadLock());
        return TList::GetValue(name);
    }
    void SetValue(const TString& name, const TString& value) override
    {
        const TKZCSEntered lock(WriteLock());
        TList::SetValue(name, value);
    }
    // Re-orders the entries: a read-only list refuses, its readers take no lock.
    void Sort() override
    {
        const TKZCSEntered lock(WriteLock());
        TList::Sort();
    }
    void SetSorted(bool value) override
    {
        const TKZCSEntered lock(WriteLock());
        TList::SetSorted(value);
    }
    void SetCaseSensitive(bool value) override
    {
        const TKZCSEntered lock(WriteLock());
        TList::SetCaseSensitive(value);
    }
    // The whole text under one hold of the lock: line by line under separate holds, a line
    // deleted meanwhile would end the read halfway, and the text would mix two states of the list.
    TString GetTextStr() const override
    {
        const TKZCSEntered lock(ReadLock());
        return TList::GetTextStr();
    }

    // Removes the first entry equal to s, if any.
    void DeleteString(const TString& s)
    {
        const TKZCSEntered lock(WriteLock());
        const int index = IndexOf(s);
        if (index >= 0)
            Delete(index);
    }
    // Takes an entry's object and removes the entry in one step, without freeing the object:
    // it belongs to the caller. nullptr when the list is empty.
    QObject* PopFirstObject() { return PopObject(false); }
    QObject* PopRandomObject() { return PopObject(true); }

    void EnterCriticalSection() const
    {
        if (FCS)
            EnterTryFirst(*FCS);
    }
    void LeaveCriticalSection() const
    {
        if (FCS)
            FCS->Release();
    }
    // The list's lock, for a caller that must not wait for it without limit.
    TKZCriticalSection* CS() const { return FCS.get(); }

protected:
    template <typename... TArgs>
    explicit TThreadsafeList(const QByteArray& lockName, TArgs&&... args)
        : TList(std::forward<TArgs>(args)...), FCS(std::make_unique<TKZCriticalSection>(lockName))
    {}

    // The lock a read and a write hold; a list with a read-only mode answers differently.
    virtual TKZCriticalSection* ReadLock() const { return FCS.get(); }
    virtual TKZCriticalSection* WriteLock() const { return FCS.get(); }

    std::unique_ptr<TKZCriticalSection> FCS;

private:
    QObject* PopObject(bool random)
    {
        const TKZCSEntered lock(WriteLock());
        const int count = TList::GetCount();
        if (count == 0)
            return nullptr;
        const int index = random ? static_cast<int>(QRandomGenerator::global()->bounded(count)) : 0;
        QObject* const object = TList::GetObject(index);
        // The entry goes, its object stays alive for the caller.
        const bool owns = this->OwnsObjects();
        this->SetOwnsObjects(false);
        try {
            TList::Delete(index);
        } catch (...) {
            this->SetOwnsObjects(owns);
            throw;
        }
        this->SetOwnsObjects(owns);
        return object;
    }
};
