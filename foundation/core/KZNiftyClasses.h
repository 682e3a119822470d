#pragma once

#include "Basics.h"
#include "KZAnsiStrings.h"

#include <atomic>
#include <cstdint>
#include <memory>

// Number of live TThreadsafeAnsiStringList objects.
extern std::atomic<std::int32_t> ThreadsafeAnsiStringListCount;

// A byte-string list shared between threads: every operation runs under the list's own lock.
// The lock is recursive, so a caller may bracket several operations with EnterCriticalSection
// and LeaveCriticalSection (look up, then insert) and still call the list inside.
class TThreadsafeAnsiStringList : public TAnsiStringList
{
public:
    TThreadsafeAnsiStringList();
    // The name is not used: every such list's lock is named "TThreadsafeAnsiStringList".
    explicit TThreadsafeAnsiStringList(const QString& aName);
    ~TThreadsafeAnsiStringList() override;

    QByteArray GetCommaText() const override;
    QByteArray GetDelimitedText() const override;
    QByteArray GetName(int index) const override;
    QByteArray GetValue(const QByteArray& name) const override;
    void SetCommaText(const QByteArray& value) override;
    void SetDelimitedText(const QByteArray& value) override;
    void SetValue(const QByteArray& name, const QByteArray& value) override;
    QByteArray Get(int index) const override;
    int GetCount() const override;
    QObject* GetObject(int index) const override;
    void Put(int index, const QByteArray& s) override;
    void PutObject(int index, QObject* aObject) override;
    int Add(const QByteArray& s) override;
    int AddObject(const QByteArray& s, QObject* aObject) override;
    void Clear(bool confidentially = false) override;
    void Delete(int index) override;
    void Exchange(int index1, int index2) override;
    int IndexOf(const QByteArray& s) const override;
    void Insert(int index, const QByteArray& s) override;
    void InsertObject(int index, const QByteArray& s, QObject* aObject) override;
    void InsertEntry(int index, const QByteArray& s, QObject* aObject) override;
    bool Find(const QByteArray& s, int& index) const override;

    // Removes the first entry equal to s, if any.
    void DeleteString(const QByteArray& s);
    // Takes an entry's object and removes the entry in one step, without freeing the object:
    // it belongs to the caller. nullptr when the list is empty.
    QObject* PopFirstObject();
    QObject* PopRandomObject();

    void EnterCriticalSection();
    void LeaveCriticalSection();

private:
    class TLock;
    QObject* PopObject(bool random);

    std::unique_ptr<TKZCriticalSection> FCS;
};
