#pragma once

#include "foundation/core/Basics.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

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

// A UTF-16 string behind a lock of its own. A value that is set once and then read often is made
// read-only: readers then take no lock, and the ordinary setters refuse to change it. Copying a
// record copies the value, never the lock.
class TThreadSafeUnicodeString
{
public:
    TThreadSafeUnicodeString();
    constexpr explicit TThreadSafeUnicodeString(TDeferLock) noexcept {}
    TThreadSafeUnicodeString(const QString& u);
    // Bytes are read as UTF-8, else as Windows-1252.
    TThreadSafeUnicodeString(const QByteArray& a);
    TThreadSafeUnicodeString(const TThreadSafeUnicodeString& other);
    ~TThreadSafeUnicodeString();

    // Dest keeps its lock and flags; a read-only Dest refuses.
    TThreadSafeUnicodeString& operator=(const TThreadSafeUnicodeString& other);
    TThreadSafeUnicodeString& operator=(const QString& u);

    QString GetString() const;
    void SetString(const QString& u);
    // Stores u and marks the value read-only; with careful, readers that started before the mark
    // was cleared get 10 ms to finish before the value changes.
    void SetReadOnlyString(const QString& u, bool careful);
    void Clear();
    void AppendString(const QString& u);
    QString GetAndClearString();
    // Cuts or extends (with zero characters) the value; a negative length empties it.
    void SetLength(std::int32_t l);
    // Deletes len characters from the 1-based position p; nothing when p lies outside the value.
    void Delete(std::int32_t p, std::int32_t len);
    std::int32_t Length() const;
    bool isEmpty() const { return Length() == 0; }

    void EnterCriticalSection() const;
    void LeaveCriticalSection() const;
    void AllocateCS() const;
    // The read prologue: false for a read-only value (no lock taken); otherwise the lock is held
    // and the caller leaves it.
    bool BeforeGetting() const;
    // The write prologue: holds the lock, then refuses a read-only value (leaving the lock again).
    void BeforeSetting();
    void RaiseIfReadOnly() const;

    bool ReadOnly() const { return FReadOnly.load(std::memory_order_acquire); }
    bool ShouldNotBlock() const { return FShouldNotBlock.load(); }
    void SetShouldNotBlock(bool value) { FShouldNotBlock.store(value); }
    // The record's lock, made when missing.
    TKZCriticalSection& CS() const;

    operator QString() const { return GetString(); }
    // The value as UTF-8.
    explicit operator QByteArray() const;

private:
    TKZCriticalSection* Lock() const;
    // Publishes the current value for lock-free readers; under the lock.
    void PublishSnapshot();

    mutable std::atomic<TKZCriticalSection*> FCS{nullptr}; // owned
    QString FData;
    std::atomic<bool> FShouldNotBlock{false};
    std::atomic<bool> FReadOnly{false};
    // What read-only readers see. A snapshot stays alive with the record, so a reader that
    // copies it while the value is changed never touches freed storage.
    std::atomic<const QString*> FSnapshot{nullptr};
    std::vector<std::unique_ptr<const QString>> FSnapshots;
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
class TThreadSafeAnsiString
{
public:
    TThreadSafeAnsiString();
    constexpr explicit TThreadSafeAnsiString(TDeferLock) noexcept {}
    TThreadSafeAnsiString(const QByteArray& a);
    TThreadSafeAnsiString(const TThreadSafeAnsiString& other);
    ~TThreadSafeAnsiString();

    TThreadSafeAnsiString& operator=(const TThreadSafeAnsiString& other);
    TThreadSafeAnsiString& operator=(const QByteArray& a);

    QByteArray GetString() const;
    void SetString(const QByteArray& a);
    void EnterCriticalSection() const;
    void LeaveCriticalSection() const;
    void AllocateCS() const;
    TKZCriticalSection& CS() const;

private:
    TKZCriticalSection* Lock() const;

    mutable std::atomic<TKZCriticalSection*> FCS{nullptr}; // owned
    QByteArray FData;
};
