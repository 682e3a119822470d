#pragma once

#include "foundation/core/Basics.h"
#include "foundation/core/BasicsThreadSafeStrings.h"
#include "foundation/core/KZAnsiStrings.h"
#include "foundation/core/ThreadsafeList.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <typeinfo>

// Number of live TThreadsafeAnsiStringList objects.
extern std::atomic<std::int32_t> ThreadsafeAnsiStringListCount;

// A byte-string list shared between threads: every operation runs under the list's own lock.
class TThreadsafeAnsiStringList : public TThreadsafeList<TAnsiStringList, QByteArray>
{
public:
    TThreadsafeAnsiStringList();
    // The name is not used: every such list's lock is named "TThreadsafeAnsiStringList".
    explicit TThreadsafeAnsiStringList(const QString& aName);
    ~TThreadsafeAnsiStringList() override;

    QByteArray GetCommaText() const override;
    QByteArray GetDelimitedText() const override;
    void SetCommaText(const QByteArray& value) override;
    void SetDelimitedText(const QByteArray& value) override;
    void Clear(bool confidentially = false) override;
    void InsertEntry(int index, const QByteArray& s, QObject* aObject) override;
    void CustomSort(const TAnsiStringListSortCompare& compare) override;
    void Move(int curIndex, int newIndex) override;
    // Another shared list is read first, under its own lock only, then copied under this one's.
    void AddStrings(const TAnsiStrings& strings) override;
    void Assign(const TAnsiStrings& source) override;

protected:
    void UnderLock(const std::function<void()>& action) const override;
    // A list that copies from this one reads its entries under the lock.
    TListItems<TAnsiStringItem> Entries(bool& sorted) const override;

private:
    // Runs copy on source under this list's lock; another shared list is copied from a snapshot.
    void CopyUnderLock(const TAnsiStrings& source, const std::function<void(const TAnsiStrings&)>& copy);
};

// An append-only text log that several threads (and processes) may write to: each line opens
// the file, appends "<local date and time>: <text>" in UTF-8 and closes it again.
class TKZLogFile
{
public:
    explicit TKZLogFile(const QString& fileName);
    ~TKZLogFile();
    TKZLogFile(const TKZLogFile&) = delete;
    TKZLogFile& operator=(const TKZLogFile&) = delete;

    // A non-empty fileName replaces the log's file name first (made a valid bare name).
    // toNormalLogToo has no effect. Never raises for file problems.
    void Log(const QString& text, const QString& fileName = QString(), bool toNormalLogToo = false);
    // Valid UTF-8 is read as such; other bytes as Windows-1252.
    void Log(const QByteArray& text, const QString& fileName = QString(), bool toNormalLogToo = false);
    void EnterCriticalSection();
    void LeaveCriticalSection();

    QString FileName() const;
    void SetFileName(const QString& value);
    QString FolderName() const;
    void SetFolderName(const QString& value);
    std::int64_t MaxSize() const { return FMaxSize; }
    void SetMaxSize(std::int64_t value) { FMaxSize = value; }
    bool Disabled() const { return FDisabled; }
    void SetDisabled(bool value) { FDisabled = value; }
    bool IncludeEXEName() const { return FIncludeEXEName; }
    void SetIncludeEXEName(bool value) { FIncludeEXEName = value; }
    TKZLogFile* AlsoLogTo() const { return FAlsoLogTo; }
    void SetAlsoLogTo(TKZLogFile* value) { FAlsoLogTo = value; }

private:
    TThreadSafeUnicodeString FFileName;
    TThreadSafeUnicodeString FFolderName;
    std::int64_t FMaxSize = 10'485'760;
    std::unique_ptr<TKZCriticalSection> FCritSect;
    std::atomic<bool> FDisabled{false};
    std::atomic<bool> FIncludeEXEName{false};
    std::atomic<TKZLogFile*> FAlsoLogTo{nullptr};
};

// Per-thread instances of helper classes, one per owner object and class, made on demand and
// freed when the thread ends (or when CleanUpThisThread / CleanUpForOwner says so). Only the
// class-id table is shared, under the lock "TClassThreadVars".
class TClassThreadVars
{
public:
    TClassThreadVars();
    ~TClassThreadVars();
    TClassThreadVars(const TClassThreadVars&) = delete;
    TClassThreadVars& operator=(const TClassThreadVars&) = delete;

    // The class's id, counting from 1 in the order of first request.
    std::int32_t GetClassID(const std::type_info& aClass);
    // This thread's instance of T for the owner, made with T's default constructor when there is
    // none. A classId of 0 is first set to T's id, so a caller can keep it.
    template <typename T> void GetClassThreadData(const void* owner, std::int32_t& classId, T*& reference)
    {
        reference = static_cast<T*>(ThreadData(owner, typeid(T), classId, [] {
            return TInstance(std::make_unique<T>().release(), [](void* p) { delete static_cast<T*>(p); });
        }));
    }
    // Frees this thread's instances that belong to the owner.
    void CleanUpForOwner(const void* owner);
    // Frees all of this thread's instances.
    void CleanUpThisThread();

    using TInstance = std::unique_ptr<void, void (*)(void*)>;

private:
    void* ThreadData(const void* owner, const std::type_info& aClass, std::int32_t& classId,
                     const std::function<TInstance()>& make);

    std::unique_ptr<TKZCriticalSection> FCS;
    QStringList KnownClasses;
};

// The process-wide instance; nil after the unit's finalisation.
TClassThreadVars* ClassThreadVars();
