/*
 * Implements the lock-guarded strings. Each record's lock is made lazily by AllocateLock under a
 * shared allocation lock and freed by the destructor. Ordinary reads and writes hold it through
 * TEntered, which enters via EnterTryFirst and adds contended entries to WaitCount when
 * ShouldNotBlock is set. For the Unicode kind, SetReadOnlyString stores the value, publishes a
 * heap snapshot and only then sets the read-only flag; later readers go through ReadSnapshot,
 * counted on one of two reader sides. PublishSnapshot swaps the snapshot, flips the side and waits
 * for the old side to drain before freeing the old copy.
 */
#include "foundation/core/BasicsThreadSafeStrings.h"

#include "foundation/core/KZClock.h"

#include <thread>

namespace {

// Incremented only by Enter, and only when the first try failed and the record counts waits; never
// reset here.
std::atomic<std::int64_t> WaitCount{0};

// Creates the lock of a record that has none; under the allocation lock, so two threads that
// find it missing at the same time make exactly one.
TKZCriticalSection* AllocateLock(std::atomic<TKZCriticalSection*>& cs, const QByteArray& name)
{
    // Fast path: this acquire load pairs with the release store below, so a thread that sees the
    // pointer also sees a fully built lock.
    if (TKZCriticalSection* existing = cs.load(std::memory_order_acquire))
        return existing;
    EnsureAllocationLock();
    GCSAllocationCS->Acquire();
    // Checked again under the allocation lock: another thread may have stored a lock between the
    // fast check and Acquire.
    TKZCriticalSection* lock = cs.load(std::memory_order_acquire);
    if (!lock) {
        // The atomic holds the owning raw pointer; FreeLock takes it back into a unique_ptr.
        lock = std::make_unique<TKZCriticalSection>(name).release();
        cs.store(lock, std::memory_order_release);
    }
    GCSAllocationCS->Release();
    return lock;
}

// Freed without being taken: nobody may use a record that is being destroyed.
void FreeLock(std::atomic<TKZCriticalSection*>& cs)
{
    // Exchanging to null takes ownership; a record whose lock was never made, such as an unused
    // DeferLock value, deletes nothing.
    std::unique_ptr<TKZCriticalSection> lock(cs.exchange(nullptr));
}

void Enter(TKZCriticalSection& cs, bool countWait)
{
    if (!EnterTryFirst(cs) && countWait)
        WaitCount.fetch_add(1);
}

} // namespace

bool EnterTryFirst(TKZCriticalSectionSmall& cs)
{
    if (cs.TryEnter())
        return true;
    cs.Acquire();
    return false;
}

std::int64_t ThreadSafeStringWaitCount()
{
    return WaitCount.load();
}

// ---------------------------------------------------------------------------------------------

// Holds the record's lock for one scope, counting a wait when the record asks for that.
template <typename TKind> class TThreadSafeString<TKind>::TEntered
{
public:
    // Lock() makes the lock if it is missing, so the first scoped entry into a DeferLock record
    // creates it.
    explicit TEntered(const TThreadSafeString& s) : FCS(*s.Lock()) { Enter(FCS, s.CountsWaits()); }
    ~TEntered() { FCS.Release(); }
    TEntered(const TEntered&) = delete;
    TEntered& operator=(const TEntered&) = delete;

private:
    TKZCriticalSection& FCS;
};

// Unlike the DeferLock constructor, this one makes the lock at once.
template <typename TKind> TThreadSafeString<TKind>::TThreadSafeString()
{
    AllocateCS();
}

template <typename TKind>
TThreadSafeString<TKind>::TThreadSafeString(const TString& value) : TThreadSafeString()
{
    SetString(value);
}

// The new record gets a lock of its own; only the value is copied, read under other's lock.
template <typename TKind>
TThreadSafeString<TKind>::TThreadSafeString(const TThreadSafeString& other) : TThreadSafeString()
{
    SetString(other.GetString());
}

template <typename TKind> TThreadSafeString<TKind>::~TThreadSafeString()
{
    FreeLock(FCS);
}

template <typename TKind>
TThreadSafeString<TKind>& TThreadSafeString<TKind>::operator=(const TThreadSafeString& other)
{
    // The value is read under other's lock, which is released again before SetString takes this
    // one, so the two locks are never held together and self-assignment does not nest a lock.
    SetString(other.GetString());
    return *this;
}

template <typename TKind> TThreadSafeString<TKind>& TThreadSafeString<TKind>::operator=(const TString& value)
{
    SetString(value);
    return *this;
}

template <typename TKind> TKZCriticalSection* TThreadSafeString<TKind>::Lock() const
{
    // After the first call this is only the acquire load in AllocateLock.
    return AllocateLock(FCS, QByteArray(TKind::LockName));
}

template <typename TKind> TKZCriticalSection& TThreadSafeString<TKind>::CS() const
{
    return *Lock();
}

template <typename TKind> void TThreadSafeString<TKind>::AllocateCS() const
{
    Lock();
}

template <typename TKind> bool TThreadSafeString<TKind>::CountsWaits() const
{
    if constexpr (HasReadOnlyMode)
        return FState.FShouldNotBlock.load();
    else
        return false;
}

template <typename TKind> bool TThreadSafeString<TKind>::IsReadOnly() const
{
    // Acquire pairs with the release store in SetReadOnlyString: a reader that sees true also sees
    // the snapshot published before it.
    if constexpr (HasReadOnlyMode)
        return FState.FReadOnly.load(std::memory_order_acquire);
    else
        return false;
}

template <typename TKind> void TThreadSafeString<TKind>::RefuseIfReadOnly() const
{
    if constexpr (HasReadOnlyMode)
        RaiseIfReadOnly();
}

template <typename TKind> void TThreadSafeString<TKind>::EnterCriticalSection() const
{
    Enter(*Lock(), CountsWaits());
}

template <typename TKind> void TThreadSafeString<TKind>::LeaveCriticalSection() const
{
    Lock()->Release();
}

template <typename TKind> typename TKind::TString TThreadSafeString<TKind>::GetString() const
{
    if constexpr (HasReadOnlyMode) {
        if (IsReadOnly()) {
            // A null snapshot reads as the empty string.
            return ReadSnapshot([](const TString* snapshot) { return snapshot ? *snapshot : TString(); });
        }
    }
    const TEntered entered(*this);
    return FData;
}

template <typename TKind> void TThreadSafeString<TKind>::SetString(const TString& value)
{
    // Refused under the lock, as SetReadOnlyString marks the value under it: a writer that was
    // waiting for the lock meanwhile must not change the value behind the mark.
    const TEntered entered(*this);
    RefuseIfReadOnly();
    FData = value;
}

template <typename TKind> bool TThreadSafeString<TKind>::BeforeGetting() const requires HasReadOnlyMode
{
    if (IsReadOnly())
        return false;
    EnterCriticalSection();
    return true;
}

template <typename TKind> void TThreadSafeString<TKind>::BeforeSetting() requires HasReadOnlyMode
{
    EnterCriticalSection();
    try {
        // The lock is left before rethrowing, so a caller that gets the exception has nothing to
        // release.
        RaiseIfReadOnly();
    } catch (...) {
        LeaveCriticalSection();
        throw;
    }
}

template <typename TKind> void TThreadSafeString<TKind>::RaiseIfReadOnly() const requires HasReadOnlyMode
{
    // The value is read-only here, so GetString reads the snapshot and takes no lock; raising from
    // under a held lock does not enter it again.
    if (IsReadOnly())
        throw SoftException(QStringLiteral("UnicodeString is readonly (current value: ") + GetString() +
                            QStringLiteral(")"));
}

template <typename TKind> std::int32_t TThreadSafeString<TKind>::Length() const requires HasReadOnlyMode
{
    if (IsReadOnly()) {
        return ReadSnapshot([](const TString* snapshot) {
            return snapshot ? static_cast<std::int32_t>(snapshot->size()) : std::int32_t{0};
        });
    }
    const TEntered entered(*this);
    return static_cast<std::int32_t>(FData.size());
}

template <typename TKind> void TThreadSafeString<TKind>::Clear() requires HasReadOnlyMode
{
    // Through SetString, so a read-only value refuses to be cleared.
    SetString(TString());
}

template <typename TKind>
void TThreadSafeString<TKind>::AppendString(const TString& value) requires HasReadOnlyMode
{
    const TEntered entered(*this);
    RaiseIfReadOnly();
    FData += value;
}

template <typename TKind>
typename TKind::TString TThreadSafeString<TKind>::GetAndClearString() requires HasReadOnlyMode
{
    const TEntered entered(*this);
    RaiseIfReadOnly();
    TString result;
    // The swap moves the value out and leaves FData empty in the same locked step.
    result.swap(FData);
    return result;
}

template <typename TKind> void TThreadSafeString<TKind>::SetLength(std::int32_t l) requires HasReadOnlyMode
{
    const TEntered entered(*this);
    RaiseIfReadOnly();
    // For example "abc" with l = 5 becomes "abc" plus two zero characters; l = -1 gives "".
    FData.resize(l < 0 ? 0 : l, typename TString::value_type(0));
}

template <typename TKind>
void TThreadSafeString<TKind>::Delete(std::int32_t p, std::int32_t len) requires HasReadOnlyMode
{
    const TEntered entered(*this);
    RaiseIfReadOnly();
    // For example "abcdef" with Delete(2, 3) gives "aef"; a len running past the end cuts the
    // value at p, so Delete(5, 10) gives "abcd".
    if (p < 1 || p > FData.size() || len <= 0)
        return;
    FData.remove(p - 1, len);
}

template <typename TKind>
void TThreadSafeString<TKind>::SetReadOnlyString(const TString& value, bool careful) requires HasReadOnlyMode
{
    // Already read-only with the same value: no lock is taken and nothing is republished.
    if (IsReadOnly() && GetString() == value)
        return;
    const TEntered entered(*this);
    // Clearing the mark first sends new readers to the locked path, where they wait for this lock
    // until the new value is in place.
    if (FState.FReadOnly.exchange(false) && careful)
        TKZClock::Instance().Sleep(10);
    FData = value;
    // Published before the flag is set again, so a reader that sees the flag finds the new
    // snapshot.
    PublishSnapshot();
    FState.FReadOnly.store(true, std::memory_order_release);
}

template <typename TKind> void TThreadSafeString<TKind>::PublishSnapshot() requires HasReadOnlyMode
{
    const TString* current = FState.FSnapshot.load();
    // An equal snapshot is kept: no allocation and no wait for readers.
    if (current && *current == FData)
        return;
    const std::unique_ptr<const TString> old(
        FState.FSnapshot.exchange(std::make_unique<const TString>(FData).release()));
    // Readers counted on the side in use may hold the old snapshot; from now on readers count on
    // the other side and find the new one. Readers only copy, so the wait is short.
    const int side = FState.FReaderSide.load();
    FState.FReaderSide.store(1 - side);
    while (FState.FReaders[side].load() != 0)
        std::this_thread::yield();
}

template <typename TKind>
template <typename TRead>
auto TThreadSafeString<TKind>::ReadSnapshot(TRead read) const requires HasReadOnlyMode
{
    int side = 0;
    for (;;) {
        // A reader counts itself on the side it read, then checks that the side did not change; if
        // it did, the writer may already be waiting on the old side, so the count is undone and
        // the loop retries.
        side = FState.FReaderSide.load();
        FState.FReaders[side].fetch_add(1);
        if (FState.FReaderSide.load() == side)
            break;
        FState.FReaders[side].fetch_sub(1); // a writer switched sides meanwhile
    }
    struct TCounted
    {
        std::atomic<std::int32_t>& FCount;
        // The destructor removes the count even if read throws, so a writer waiting on this side
        // is never left spinning.
        ~TCounted() { FCount.fetch_sub(1); }
    } const counted{FState.FReaders[side]};
    return read(FState.FSnapshot.load());
}

// These explicit instantiations match the extern declarations in the header, so the member
// definitions exist only in this unit.
template class TThreadSafeString<TUnicodeStringKind>;
template class TThreadSafeString<TAnsiStringKind>;

// ---------------------------------------------------------------------------------------------

TThreadSafeUnicodeString::TThreadSafeUnicodeString(const QByteArray& a) : TThreadSafeUnicodeString()
{
    QString u;
    DecodeUTF8OrAnsi(a, u);
    SetString(u);
}

TThreadSafeUnicodeString::operator QByteArray() const
{
    QByteArray a;
    StringToUTF8Safe(GetString(), a);
    return a;
}

bool operator==(const TThreadSafeUnicodeString& a, const TThreadSafeUnicodeString& b)
{
    // Each side is copied under its own lock in turn, so the two values may be read at different
    // moments.
    return a.GetString() == b.GetString();
}

bool operator==(const TThreadSafeUnicodeString& a, const QString& b)
{
    return a.GetString() == b;
}

bool operator==(const TThreadSafeUnicodeString& a, const QByteArray& b)
{
    QString u;
    DecodeUTF8OrAnsi(b, u);
    return a.GetString() == u;
}

QString operator+(const TThreadSafeUnicodeString& a, const TThreadSafeUnicodeString& b)
{
    return a.GetString() + b.GetString();
}

QString operator+(const QString& a, const TThreadSafeUnicodeString& b)
{
    return a + b.GetString();
}

QString operator+(const QByteArray& a, const TThreadSafeUnicodeString& b)
{
    QString u;
    DecodeUTF8OrAnsi(a, u);
    return u + b.GetString();
}

QString operator+(const TThreadSafeUnicodeString& a, const QString& b)
{
    return a.GetString() + b;
}

QString operator+(const TThreadSafeUnicodeString& a, const QByteArray& b)
{
    QString u;
    DecodeUTF8OrAnsi(b, u);
    return a.GetString() + u;
}

std::int32_t PosInThreadSafeString(const QString& subStr, const TThreadSafeUnicodeString& s)
{
    if (subStr.isEmpty())
        return 0;
    // indexOf answers -1 when absent, giving 0; "b" in "abc" gives 2.
    return static_cast<std::int32_t>(s.GetString().indexOf(subStr)) + 1;
}
