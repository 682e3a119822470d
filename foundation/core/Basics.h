#pragma once

#include "foundation/core/KZGlobal.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

using TThreadID = std::uint32_t;

// A process-wide object that is never destroyed: a thread still running while the program's
// static objects go (a detached one) can reach it to the very end.
template <typename T> union TLivesForever {
    T Value;
    constexpr TLivesForever() : Value() {}
    ~TLivesForever() {}
    TLivesForever(const TLivesForever&) = delete;
    TLivesForever& operator=(const TLivesForever&) = delete;
};

// The kernel's id of the calling thread; cached per thread, and the first call registers the
// thread so that its end can be recognised (ThreadIdValid).
TThreadID CurrentThreadId();

// What the platform section looks like from outside: its owner and how deep it is held.
struct TPlatformSectionRecord
{
    TThreadID OwningThread = 0;
    std::int32_t RecursionCount = 0;
};

// A recursive section that, unlike std::recursive_mutex, may be left by a thread other than
// the one that entered it: repairing a lock whose owner thread has ended needs exactly that.
class TPlatformSection
{
public:
    bool TryEnter(TThreadID id);
    void Enter(TThreadID id);
    // Leaves one level; a section that is not held stays as it is.
    void Leave();
    TPlatformSectionRecord Record() const;

private:
    std::atomic<TThreadID> FOwner{0};
    std::atomic<std::int32_t> FCount{0};
};

// Named recursive lock that knows its owner, repairs a lock whose owner thread has ended and
// reports waits that hang instead of blocking for ever.
class TKZCriticalSectionSmall
{
public:
    explicit TKZCriticalSectionSmall(const QByteArray& name);
    virtual ~TKZCriticalSectionSmall();
    TKZCriticalSectionSmall(const TKZCriticalSectionSmall&) = delete;
    TKZCriticalSectionSmall& operator=(const TKZCriticalSectionSmall&) = delete;

    virtual void Acquire();
    virtual void Release();
    // One attempt without waiting (with one repair retry).
    bool TryEnter();
    // Retries every 10 ms until timeOutMs have passed; always at least one retry.
    bool TryEnter(std::uint64_t timeOutMs);
    // Releases one level on behalf of an owner thread that no longer exists.
    bool FixOwnedBy();
    static bool ThreadIdValid(TThreadID id);
    std::int64_t MemoryUsed() const;

    TThreadID OwnedByThreadId() const { return FOwnedByThreadId.load(); }
    const QByteArray& Name() const { return FName; }
    std::int32_t RecursionCount() const { return FRecursionCount.load(); }
    bool SkipReleaseChecks() const { return FSkipReleaseChecks.load(); }
    void SetSkipReleaseChecks(bool value) { FSkipReleaseChecks.store(value); }
    bool AvoidHangDetection() const { return FAvoidHangDetection.load(); }
    void SetAvoidHangDetection(bool value) { FAvoidHangDetection.store(value); }
    std::int32_t DelayCount() const { return FDelayCount.load(); }
    void SetDelayCount(std::int32_t value) { FDelayCount.store(value); }
    std::int32_t TimeoutSeconds() const { return FTimeoutSeconds.load(); }
    void SetTimeoutSeconds(std::int32_t value) { FTimeoutSeconds.store(value); }
    TPlatformSectionRecord FSectionAccess() const { return FSection.Record(); }

protected:
    static constexpr std::int64_t LiveStamp = 0x4b5a43534c697665;  // "KZCSLive"
    static constexpr std::int64_t FreedStamp = 0x4b5a435346726565; // "KZCSFree"

    // Fields are atomic because the repair and the hang checks read them from waiting threads.
    std::atomic<std::int64_t> FValidity{LiveStamp};
    std::atomic<TThreadID> FOwnedByThreadId{0};
    std::atomic<std::int32_t> FRecursionCount{0};
    std::atomic<std::int32_t> FDelayCount{0};
    std::atomic<std::int32_t> FInternalErrorCount{0};
    QByteArray FName;
    std::atomic<bool> FSkipReleaseChecks{false};
    std::atomic<bool> FAvoidHangDetection{false};
    std::atomic<std::int32_t> FTimeoutSeconds{60};

private:
    QString NameText() const { return QString::fromLatin1(FName); }
    bool OwnerIsSomebodyElse(TThreadID me) const;
    void WaitWhileBusy(TThreadID me, int& spin, double& previous, bool& hangReported);
    void ReportHang(const QByteArray& checkpoint);

    TPlatformSection FSection;
    // Claimed by the one waiter that repairs a level of an ended owner, so no level is given
    // back twice (a second repair would release the next owner's hold).
    std::atomic<bool> FRepairing{false};
};

class TKZCriticalSection : public TKZCriticalSectionSmall
{
public:
    using TKZCriticalSectionSmall::TKZCriticalSectionSmall;

private:
    [[maybe_unused]] std::array<std::uint8_t, 248> FDummy{}; // reserved
};

// Set whenever a lock finds its owner bookkeeping inconsistent.
extern std::atomic<bool> LockErrorSeen;
// Number of live lock objects.
std::int64_t LiveLockCount();

// "GCSAllocationCS": held only while another lock is created. It is never freed: a thread still
// running while the program's static objects go may be creating a lock.
extern std::unique_ptr<TKZCriticalSection>& GCSAllocationCS;
void EnsureAllocationLock();

// Frees a lock that other threads may be about to enter: the variable is cleared while the lock
// is held, so a later reader finds nothing instead of a freed object. Never raises.
void ThreadSafeFreeCS(std::unique_ptr<TKZCriticalSection>& cs);

namespace BasicsDetail {
void CPText(const char* text);
void CPWithName(const char* text, const QByteArray& name);

// Both variables are cleared while the lock is held; then the object and the lock are freed.
template <typename T, typename Fn>
void FreeObjectAndCS(std::unique_ptr<T>& obj, std::unique_ptr<TKZCriticalSection>& cs, Fn whileLocked,
                     const char* failCheckpoint)
{
    try {
        CPText("ThrSfFrOCS");
        cs->Acquire();
        std::unique_ptr<T> objCopy = std::move(obj);
        std::unique_ptr<TKZCriticalSection> csCopy = std::move(cs);
        whileLocked();
        csCopy->Release();
        objCopy.reset();
        csCopy.reset();
    } catch (...) {
        CPText(failCheckpoint);
    }
    CPText("ThrSfFrOCSX");
}
} // namespace BasicsDetail

// Frees an object together with the lock that guards it. Never raises.
template <typename T>
void ThreadSafeFreeObjectAndCS(std::unique_ptr<T>& obj, std::unique_ptr<TKZCriticalSection>& cs)
{
    if (!obj || !cs) {
        cs.reset();
        return;
    }
    BasicsDetail::FreeObjectAndCS(
        obj, cs, [] {}, "ThrSfFrOCSEX");
}

// As ThreadSafeFreeObjectAndCS, and also clears a second reference to the same object.
template <typename T>
void ThreadSafeFreeObjectAndCSAlias(std::unique_ptr<T>& obj, std::unique_ptr<TKZCriticalSection>& cs,
                                    T*& alias)
{
    if (!obj || !cs)
        return;
    BasicsDetail::FreeObjectAndCS(
        obj, cs, [&alias] { alias = nullptr; }, "ThrSfFrOCSEX2");
}
