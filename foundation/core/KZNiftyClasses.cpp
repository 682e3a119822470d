/*
 * Provides three multithreaded helpers. First, a byte-string list that runs each base operation
 * under its own read or write lock and keeps a global count of live lists. Second, a log file that
 * appends timestamped lines under a critical section, retrying when the file cannot be opened.
 * Third, a registry of per-thread helper instances keyed by registry object, class id and owner,
 * plus the process-wide registry, which a static object creates at start-up and destroys at exit.
 * Only the class-id table is shared between threads; the instance tables are thread_local, so
 * looking them up needs no lock.
 */
#include "foundation/core/KZNiftyClasses.h"

#include "foundation/core/BasicsPaths.h"
#include "foundation/core/KZCheckpoints.h"
#include "foundation/core/KZClock.h"
#include "foundation/core/KZGlobal.h"

#include <cerrno>
#include <map>
#include <vector>

// The constructor increments it and the destructor decrements it; it is atomic because lists may
// be created and destroyed on any thread.
std::atomic<std::int32_t> ThreadsafeAnsiStringListCount{0};

namespace {

// A try first, so an uncontended entry never waits.
void Enter(TKZCriticalSection* cs)
{
    // A null cs makes both Enter and Leave do nothing.
    if (cs != nullptr && !cs->TryEnter())
        cs->Acquire();
}

void Leave(TKZCriticalSection* cs)
{
    if (cs != nullptr)
        cs->Release();
}

} // namespace

TThreadsafeAnsiStringList::TThreadsafeAnsiStringList()
    : TThreadsafeList(QByteArrayLiteral("TThreadsafeAnsiStringList"))
{
    ++ThreadsafeAnsiStringListCount;
}

// Delegating means the count goes up exactly once.
TThreadsafeAnsiStringList::TThreadsafeAnsiStringList(const QString&) : TThreadsafeAnsiStringList() {}

TThreadsafeAnsiStringList::~TThreadsafeAnsiStringList()
{
    ThreadSafeFreeCS(FCS);
    --ThreadsafeAnsiStringListCount;
}

// Getters take ReadLock and mutators take WriteLock, each held for the single base call.
QByteArray TThreadsafeAnsiStringList::GetCommaText() const
{
    const TKZCSEntered lock(ReadLock());
    return TAnsiStringList::GetCommaText();
}

QByteArray TThreadsafeAnsiStringList::GetDelimitedText() const
{
    const TKZCSEntered lock(ReadLock());
    return TAnsiStringList::GetDelimitedText();
}

void TThreadsafeAnsiStringList::SetCommaText(const QByteArray& value)
{
    const TKZCSEntered lock(WriteLock());
    TAnsiStringList::SetCommaText(value);
}

void TThreadsafeAnsiStringList::SetDelimitedText(const QByteArray& value)
{
    const TKZCSEntered lock(WriteLock());
    TAnsiStringList::SetDelimitedText(value);
}

void TThreadsafeAnsiStringList::Clear(bool confidentially)
{
    const TKZCSEntered lock(WriteLock());
    TAnsiStringList::Clear(confidentially);
}

void TThreadsafeAnsiStringList::InsertEntry(int index, const QByteArray& s, QObject* aObject)
{
    const TKZCSEntered lock(WriteLock());
    TAnsiStringList::InsertEntry(index, s, aObject);
}

void TThreadsafeAnsiStringList::CustomSort(const TAnsiStringListSortCompare& compare)
{
    const TKZCSEntered lock(WriteLock());
    TAnsiStringList::CustomSort(compare);
}

void TThreadsafeAnsiStringList::Move(int curIndex, int newIndex)
{
    const TKZCSEntered lock(WriteLock());
    TAnsiStringList::Move(curIndex, newIndex);
}

void TThreadsafeAnsiStringList::AddStrings(const TAnsiStrings& strings)
{
    // AddStrings and Assign differ only in the base method CopyUnderLock runs.
    CopyUnderLock(strings, [this](const TAnsiStrings& s) { TAnsiStringList::AddStrings(s); });
}

void TThreadsafeAnsiStringList::Assign(const TAnsiStrings& source)
{
    CopyUnderLock(source, [this](const TAnsiStrings& s) { TAnsiStringList::Assign(s); });
}

void TThreadsafeAnsiStringList::CopyUnderLock(const TAnsiStrings& source,
                                              const std::function<void(const TAnsiStrings&)>& copy)
{
    // Never both locks at once: two lists copied into each other at the same time would each
    // hold the lock the other waits for.
    TAnsiStringList snapshot;
    const TAnsiStrings* from = &source;
    // When the source is this same list, no snapshot is made and copy reads it directly under this
    // list's write lock.
    if (const auto* shared = dynamic_cast<const TThreadsafeAnsiStringList*>(&source);
        shared != nullptr && shared != this) {
        // The source's lock is released at the end of this block, before WriteLock is taken, so
        // the two are never held together.
        const TKZCSEntered sourceLock(shared->ReadLock());
        // The sorted flag is set before the entries are assigned, so the snapshot matches the
        // source's sorted state.
        snapshot.SetSorted(shared->Sorted());
        snapshot.Assign(*shared);
        from = &snapshot;
    }
    const TKZCSEntered lock(WriteLock());
    copy(*from);
}

void TThreadsafeAnsiStringList::UnderLock(const std::function<void()>& action) const
{
    // Runs the action under the write lock even from a const method.
    const TKZCSEntered lock(WriteLock());
    action();
}

TListItems<TAnsiStringItem> TThreadsafeAnsiStringList::Entries(bool& sorted) const
{
    const TKZCSEntered lock(ReadLock());
    return TAnsiStringList::Entries(sorted);
}

// ---------------------------------------------------------------------------------------------

TKZLogFile::TKZLogFile(const QString& fileName)
    : FFileName(fileName), FCritSect(std::make_unique<TKZCriticalSection>("LogFile")),
      FDisabled(fileName.isEmpty())
{}

TKZLogFile::~TKZLogFile()
{
    // Moving the lock into a local empties the member; the lock is destroyed when the destructor
    // body ends.
    const std::unique_ptr<TKZCriticalSection> lock = std::move(FCritSect);
}

QString TKZLogFile::FileName() const
{
    // The name is kept in a TThreadSafeUnicodeString, so reading it does not take FCritSect.
    return FFileName.GetString();
}

void TKZLogFile::SetFileName(const QString& value)
{
    FFileName.SetString(value);
}

QString TKZLogFile::FolderName() const
{
    return FFolderName.GetString();
}

void TKZLogFile::SetFolderName(const QString& value)
{
    FFolderName.SetString(value);
}

void TKZLogFile::EnterCriticalSection()
{
    // This is the same lock Log takes, so holding it keeps every Log call on this object waiting.
    FCritSect->Acquire();
}

void TKZLogFile::LeaveCriticalSection()
{
    FCritSect->Release();
}

void TKZLogFile::Log(const QByteArray& text, const QString& fileName, bool toNormalLogToo)
{
    QString decoded;
    // Decodes the bytes, then forwards with the same file name and flag.
    DecodeUTF8OrAnsi(text, decoded);
    Log(decoded, fileName, toNormalLogToo);
}

void TKZLogFile::Log(const QString& text, const QString& fileName, bool /*toNormalLogToo*/)
{
    // Forwarding happens before the disabled check, so a disabled log still feeds the log it
    // forwards to; that log uses its own file name.
    if (TKZLogFile* also = FAlsoLogTo.load())
        also->Log(text);
    if (FDisabled.load())
        return;
    // With no stored name and none passed in, nothing is written.
    if (FileName().isEmpty() && fileName.isEmpty())
        return;
    // errno is saved and restored on both the normal and the exception path, so logging never
    // changes the caller's errno.
    const int savedErrno = errno;
    FCritSect->Acquire();
    try {
        // A passed name replaces the stored name for all later calls.
        if (!fileName.isEmpty())
            SetFileName(MakeValidFileName(fileName, true));
        QString name = FileName();
        const QString folder = FolderName();
        // For example, folder "/var/x" and name "app" give "/var/x/app.log". Because that is
        // stored back, the next call sees a '/' and does not join them again. The ".log" suffix is
        // skipped when the name already contains ".log" anywhere.
        if (!folder.isEmpty() && !name.contains(QLatin1Char('/'))) {
            const QString suffix = name.contains(QStringLiteral(".log")) ? QString() : QStringLiteral(".log");
            name = JoinWithSeparator(folder, name + suffix, QLatin1Char('/'));
            SetFileName(name);
        }
        // Another process may hold the file for a moment: try for about a second.
        TKZTextFile file;
        bool opened = false;
        // Up to 10 attempts with a 100 ms sleep after each failure.
        for (int attempt = 0; attempt < 10 && !opened; ++attempt) {
            opened = file.Append(name, true);
            if (!opened)
                TKZClock::Instance().Sleep(100);
        }
        if (opened) {
            file.WriteLine(NowStr() + QStringLiteral(": ") + ToLogText(text));
            file.Close();
        }
        file.IOResult();
    } catch (...) {
        FCritSect->Release();
        errno = savedErrno;
        throw;
    }
    FCritSect->Release();
    errno = savedErrno;
}

// ---------------------------------------------------------------------------------------------

namespace {

// A record stays in place after its instance is freed, with FData left empty, and ThreadData makes
// a new instance for it on demand.
struct TThreadDataRec
{
    const void* FOwner = nullptr;
    TClassThreadVars::TInstance FData{nullptr, nullptr};
};

// This thread's instances, per TClassThreadVars object and class id - 1. What is left when the
// thread ends goes with it.
using TThreadClassData = std::vector<std::vector<TThreadDataRec>>;
// Each thread's map is destroyed when that thread ends, and the destroyed records free their
// instances through their deleters.
thread_local std::map<const TClassThreadVars*, TThreadClassData> ThreadClassData;

// Takes each instance out of its record before freeing it, so a destructor that asks for
// per-thread data finds a consistent table.
template <typename Pred> void FreeInstances(TThreadClassData& data, Pred belongs)
{
    for (std::vector<TThreadDataRec>& records : data)
        for (TThreadDataRec& record : records)
            if (record.FData && belongs(record)) {
                TClassThreadVars::TInstance instance = std::move(record.FData);
                try {
                    instance.reset();
                } catch (...) {
                    // the next instance is freed all the same
                }
            }
}

std::unique_ptr<TClassThreadVars>& ClassThreadVarsInstance()
{
    // The function-local static makes the instance on first use.
    static std::unique_ptr<TClassThreadVars> instance = std::make_unique<TClassThreadVars>();
    return instance;
}

// The process-wide instance lives from the unit's start-up to the end of the program.
struct TClassThreadVarsLifetime
{
    // The constructor forces creation during static initialisation. The destructor moves the
    // instance out so ClassThreadVars() returns null afterwards.
    TClassThreadVarsLifetime() { ClassThreadVarsInstance(); }
    ~TClassThreadVarsLifetime()
    {
        std::unique_ptr<TClassThreadVars> old = std::move(ClassThreadVarsInstance());
    }
} ClassThreadVarsLifetime;

} // namespace

TClassThreadVars* ClassThreadVars()
{
    return ClassThreadVarsInstance().get();
}

TClassThreadVars::TClassThreadVars() : FCS(std::make_unique<TKZCriticalSection>("TClassThreadVars")) {}

TClassThreadVars::~TClassThreadVars()
{
    // Only the calling thread's instances are freed here; other threads' tables are untouched.
    CleanUpThisThread();
    ThreadClassData.erase(this);
}

std::int32_t TClassThreadVars::GetClassID(const std::type_info& aClass)
{
    // Ids are keyed by the type_info name string and found by linear search under FCS.
    const QString name = QString::fromLatin1(aClass.name());
    Enter(FCS.get());
    qsizetype index = KnownClasses.indexOf(name);
    if (index < 0) {
        KnownClasses.append(name);
        index = KnownClasses.size() - 1;
    }
    Leave(FCS.get());
    // The index is shifted by one so that 0 stays free to mean "not yet known". The first class
    // asked for gets id 1.
    return static_cast<std::int32_t>(index + 1);
}

void* TClassThreadVars::ThreadData(const void* owner, const std::type_info& aClass, std::int32_t& classId,
                                   const std::function<TInstance()>& make)
{
    // A caller that keeps classId skips the locked lookup on later calls.
    if (classId == 0)
        classId = GetClassID(aClass);
    TThreadClassData& data = ThreadClassData[this];
    // For example, classId 3 grows the table to at least 3 slots and uses data[2].
    if (data.size() < static_cast<std::size_t>(classId))
        data.resize(static_cast<std::size_t>(classId));
    std::vector<TThreadDataRec>& records = data[static_cast<std::size_t>(classId - 1)];
    // Records are matched by owner with a linear search. No lock is needed because the table
    // belongs to this thread.
    for (TThreadDataRec& record : records)
        if (record.FOwner == owner) {
            if (!record.FData)
                record.FData = make();
            return record.FData.get();
        }
    records.push_back({owner, make()});
    return records.back().FData.get();
}

void TClassThreadVars::CleanUpForOwner(const void* owner)
{
    const auto found = ThreadClassData.find(this);
    if (found != ThreadClassData.end())
        FreeInstances(found->second,
                      [owner](const TThreadDataRec& record) { return record.FOwner == owner; });
}

void TClassThreadVars::CleanUpThisThread()
{
    const auto found = ThreadClassData.find(this);
    if (found == ThreadClassData.end())
        return;
    FreeInstances(found->second, [](const TThreadDataRec&) { return true; });
    // Clearing after freeing drops the emptied records too, unlike CleanUpForOwner, which leaves
    // them in place.
    found->second.clear();
}
