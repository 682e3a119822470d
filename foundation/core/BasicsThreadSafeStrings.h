#pragma once

#include "foundation/core/Basics.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>

// Chosen for a process-wide value: the record is constant-initialised, so start-up code of other
// units may use it before this unit's own start-up ran; its lock is then made on first use.
struct TDeferLock
{
};
inline constexpr TDeferLock DeferLock{};

// Enters with one try that does not wait, then waits, so an uncontended entry never spins.
// Answers whether the first try succeeded.
bool EnterTryFirst(TKZCriticalSectionSmall& cs);

// Holds a lock for one scope, entered as EnterTryFirst does; a null lock is no lock.
class TKZCSEntered
{
public:
    explicit TKZCSEntered(TKZCriticalSectionSmall* cs) : FCS(cs)
    {
        if (FCS)
            EnterTryFirst(*FCS);
    }
    ~TKZCSEntered()
    {
        if (FCS)
            FCS->Release();
    }
    TKZCSEntered(const TKZCSEntered&) = delete;
    TKZCSEntered& operator=(const TKZCSEntered&) = delete;

private:
    TKZCriticalSectionSmall* FCS;
};

// How often an entry into the lock of a thread-safe string marked ShouldNotBlock had to wait.
std::int64_t ThreadSafeStringWaitCount();

// What sets the two thread-safe strings apart: the value's type, the lock's name, and whether
// the value can be made read-only (read without the lock).
struct TUnicodeStringKind
{
    using TString = QString;
    static constexpr const char* LockName = "TThreadSafeUnicodeString";
    static constexpr bool HasReadOnlyMode = true;
};

struct TAnsiStringKind
{
    using TString = QByteArray;
    static constexpr const char* LockName = "TThreadSafeAnsiString";
    static constexpr bool HasReadOnlyMode = false;
};

// What only a string with a read-only mode needs.
template <typename TString> struct TReadOnlyState
{
    std::atomic<bool> FShouldNotBlock{false};
    std::atomic<bool> FReadOnly{false};
    // What read-only readers see (owned). A reader counts itself on the side in use while it
    // copies the snapshot; a writer that replaces it moves new readers to the other side and frees
    // the old snapshot once the side that may still hold it is empty.
    std::atomic<const TString*> FSnapshot{nullptr};
    std::atomic<int> FReaderSide{0};
    mutable std::atomic<std::int32_t> FReaders[2]{};

    constexpr TReadOnlyState() noexcept = default;
    ~TReadOnlyState() { std::unique_ptr<const TString> last(FSnapshot.load()); }
    TReadOnlyState(const TReadOnlyState&) = delete;
    TReadOnlyState& operator=(const TReadOnlyState&) = delete;
};

struct TNoReadOnlyState
{
};

// A string behind a lock of its own; every read and write takes the lock, except the reads of a
// read-only value where the kind has that mode. Copying copies the value, never the lock.
template <typename TKind> class TThreadSafeString
{
public:
    using TString = typename TKind::TString;
    static constexpr bool HasReadOnlyMode = TKind::HasReadOnlyMode;

    TThreadSafeString();
    constexpr explicit TThreadSafeString(TDeferLock) noexcept {}
    TThreadSafeString(const TString& value);
    TThreadSafeString(const TThreadSafeString& other);
    ~TThreadSafeString();

    // Dest keeps its lock and flags; a read-only Dest refuses.
    TThreadSafeString& operator=(const TThreadSafeString& other);
    TThreadSafeString& operator=(const TString& value);

    TString GetString() const;
    void SetString(const TString& value);
    void EnterCriticalSection() const;
    void LeaveCriticalSection() const;
    void AllocateCS() const;
    // The record's lock, made when missing.
    TKZCriticalSection& CS() const;

    // Stores value and marks it read-only; with careful, readers that started before the mark
    // was cleared get 10 ms to finish before the value changes.
    void SetReadOnlyString(const TString& value, bool careful) requires HasReadOnlyMode;
    void Clear() requires HasReadOnlyMode;
    void AppendString(const TString& value) requires HasReadOnlyMode;
    TString GetAndClearString() requires HasReadOnlyMode;
    // Cuts or extends (with zero characters) the value; a negative length empties it.
    void SetLength(std::int32_t l) requires HasReadOnlyMode;
    // Deletes len characters from the 1-based position p; nothing when p lies outside the value.
    void Delete(std::int32_t p, std::int32_t len) requires HasReadOnlyMode;
    std::int32_t Length() const requires HasReadOnlyMode;
    bool isEmpty() const requires HasReadOnlyMode { return Length() == 0; }
    // The read prologue: false for a read-only value (no lock taken); otherwise the lock is held
    // and the caller leaves it.
    bool BeforeGetting() const requires HasReadOnlyMode;
    // The write prologue: holds the lock, then refuses a read-only value (leaving the lock again).
    void BeforeSetting() requires HasReadOnlyMode;
    void RaiseIfReadOnly() const requires HasReadOnlyMode;
    bool ReadOnly() const requires HasReadOnlyMode { return IsReadOnly(); }
    bool ShouldNotBlock() const requires HasReadOnlyMode { return FState.FShouldNotBlock.load(); }
    void SetShouldNotBlock(bool value) requires HasReadOnlyMode { FState.FShouldNotBlock.store(value); }

private:
    class TEntered;

    TKZCriticalSection* Lock() const;
    bool CountsWaits() const;
    bool IsReadOnly() const;
    // Raises for a read-only value; called under the lock.
    void RefuseIfReadOnly() const;
    // Publishes the current value for lock-free readers; under the lock.
    void PublishSnapshot() requires HasReadOnlyMode;
    // read(snapshot) while this reader is counted, so that no writer frees the snapshot meanwhile.
    template <typename TRead> auto ReadSnapshot(TRead read) const requires HasReadOnlyMode;

    mutable std::atomic<TKZCriticalSection*> FCS{nullptr}; // owned
    TString FData;
    [[no_unique_address]] std::conditional_t<HasReadOnlyMode, TReadOnlyState<TString>, TNoReadOnlyState>
        FState;
};

extern template class TThreadSafeString<TUnicodeStringKind>;
extern template class TThreadSafeString<TAnsiStringKind>;

// A UTF-16 string behind a lock of its own. A value that is set once and then read often is made
// read-only: readers then take no lock, and the ordinary setters refuse to change it.
class TThreadSafeUnicodeString : public TThreadSafeString<TUnicodeStringKind>
{
public:
    using TThreadSafeString::TThreadSafeString;
    TThreadSafeUnicodeString() = default;
    constexpr explicit TThreadSafeUnicodeString(TDeferLock d) noexcept : TThreadSafeString(d) {}
    // Bytes are read as UTF-8, else as Windows-1252.
    TThreadSafeUnicodeString(const QByteArray& a);
    using TThreadSafeString::operator=;

    operator QString() const { return GetString(); }
    // The value as UTF-8.
    explicit operator QByteArray() const;
};

bool operator==(const TThreadSafeUnicodeString& a, const TThreadSafeUnicodeString& b);
bool operator==(const TThreadSafeUnicodeString& a, const QString& b);
bool operator==(const TThreadSafeUnicodeString& a, const QByteArray& b);
QString operator+(const TThreadSafeUnicodeString& a, const TThreadSafeUnicodeString& b);
QString operator+(const QString& a, const TThreadSafeUnicodeString& b);
QString operator+(const QByteArray& a, const TThreadSafeUnicodeString& b);
QString operator+(const TThreadSafeUnicodeString& a, const QString& b);
QString operator+(const TThreadSafeUnicodeString& a, const QByteArray& b);

// The 1-based position of subStr in the value of s; 0 when absent or when subStr is empty.
std::int32_t PosInThreadSafeString(const QString& subStr, const TThreadSafeUnicodeString& s);

// A byte string behind a lock of its own; every read and write takes the lock.
class TThreadSafeAnsiString : public TThreadSafeString<TAnsiStringKind>
{
public:
    using TThreadSafeString::TThreadSafeString;
    TThreadSafeAnsiString() = default;
    constexpr explicit TThreadSafeAnsiString(TDeferLock d) noexcept : TThreadSafeString(d) {}
    using TThreadSafeString::operator=;
};
