#include "foundation/core/BasicsThreadSafeStrings.h"

#include "foundation/core/KZClock.h"

namespace {

std::atomic<std::int64_t> WaitCount{0};

// Creates the lock of a record that has none; under the allocation lock, so two threads that
// find it missing at the same time make exactly one.
TKZCriticalSection* AllocateLock(std::atomic<TKZCriticalSection*>& cs, const QByteArray& name)
{
    if (TKZCriticalSection* existing = cs.load(std::memory_order_acquire))
        return existing;
    EnsureAllocationLock();
    GCSAllocationCS->Acquire();
    TKZCriticalSection* lock = cs.load(std::memory_order_acquire);
    if (!lock) {
        lock = std::make_unique<TKZCriticalSection>(name).release();
        cs.store(lock, std::memory_order_release);
    }
    GCSAllocationCS->Release();
    return lock;
}

// Freed without being taken: nobody may use a record that is being destroyed.
void FreeLock(std::atomic<TKZCriticalSection*>& cs)
{
    std::unique_ptr<TKZCriticalSection> lock(cs.exchange(nullptr));
}

void Enter(TKZCriticalSection& cs, bool countWait)
{
    if (!EnterTryFirst(cs) && countWait)
        WaitCount.fetch_add(1);
}

// Holds a record's lock for one scope, counting a wait when asked to.
class TEntered
{
public:
    TEntered(TKZCriticalSection& cs, bool countWait) : FCS(cs) { Enter(FCS, countWait); }
    ~TEntered() { FCS.Release(); }
    TEntered(const TEntered&) = delete;
    TEntered& operator=(const TEntered&) = delete;

private:
    TKZCriticalSection& FCS;
};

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

TThreadSafeUnicodeString::TThreadSafeUnicodeString()
{
    AllocateCS();
}

TThreadSafeUnicodeString::TThreadSafeUnicodeString(const QString& u) : TThreadSafeUnicodeString()
{
    SetString(u);
}

TThreadSafeUnicodeString::TThreadSafeUnicodeString(const QByteArray& a) : TThreadSafeUnicodeString()
{
    QString u;
    DecodeUTF8OrAnsi(a, u);
    SetString(u);
}

TThreadSafeUnicodeString::TThreadSafeUnicodeString(const TThreadSafeUnicodeString& other)
    : TThreadSafeUnicodeString()
{
    SetString(other.GetString());
}

TThreadSafeUnicodeString::~TThreadSafeUnicodeString()
{
    FreeLock(FCS);
}

TThreadSafeUnicodeString& TThreadSafeUnicodeString::operator=(const TThreadSafeUnicodeString& other)
{
    SetString(other.GetString());
    return *this;
}

TThreadSafeUnicodeString& TThreadSafeUnicodeString::operator=(const QString& u)
{
    SetString(u);
    return *this;
}

TKZCriticalSection* TThreadSafeUnicodeString::Lock() const
{
    return AllocateLock(FCS, QByteArrayLiteral("TThreadSafeUnicodeString"));
}

TKZCriticalSection& TThreadSafeUnicodeString::CS() const
{
    return *Lock();
}

void TThreadSafeUnicodeString::AllocateCS() const
{
    Lock();
}

void TThreadSafeUnicodeString::EnterCriticalSection() const
{
    Enter(*Lock(), FShouldNotBlock.load());
}

void TThreadSafeUnicodeString::LeaveCriticalSection() const
{
    Lock()->Release();
}

bool TThreadSafeUnicodeString::BeforeGetting() const
{
    if (ReadOnly())
        return false;
    EnterCriticalSection();
    return true;
}

void TThreadSafeUnicodeString::BeforeSetting()
{
    EnterCriticalSection();
    try {
        RaiseIfReadOnly();
    } catch (...) {
        LeaveCriticalSection();
        throw;
    }
}

void TThreadSafeUnicodeString::RaiseIfReadOnly() const
{
    if (ReadOnly())
        throw SoftException(QStringLiteral("UnicodeString is readonly (current value: ") + GetString() +
                            QStringLiteral(")"));
}

QString TThreadSafeUnicodeString::GetString() const
{
    if (ReadOnly()) {
        const QString* snapshot = FSnapshot.load(std::memory_order_acquire);
        return snapshot ? *snapshot : QString();
    }
    TEntered entered(*Lock(), FShouldNotBlock.load());
    return FData;
}

std::int32_t TThreadSafeUnicodeString::Length() const
{
    if (ReadOnly()) {
        const QString* snapshot = FSnapshot.load(std::memory_order_acquire);
        return snapshot ? static_cast<std::int32_t>(snapshot->size()) : 0;
    }
    TEntered entered(*Lock(), FShouldNotBlock.load());
    return static_cast<std::int32_t>(FData.size());
}

void TThreadSafeUnicodeString::SetString(const QString& u)
{
    // Refused under the lock, as SetReadOnlyString marks the value under it: a writer that was
    // waiting for the lock meanwhile must not change the value behind the mark.
    TEntered entered(*Lock(), FShouldNotBlock.load());
    RaiseIfReadOnly();
    FData = u;
}

void TThreadSafeUnicodeString::Clear()
{
    SetString(QString());
}

void TThreadSafeUnicodeString::AppendString(const QString& u)
{
    TEntered entered(*Lock(), FShouldNotBlock.load());
    RaiseIfReadOnly();
    FData += u;
}

QString TThreadSafeUnicodeString::GetAndClearString()
{
    TEntered entered(*Lock(), FShouldNotBlock.load());
    RaiseIfReadOnly();
    QString result;
    result.swap(FData);
    return result;
}

void TThreadSafeUnicodeString::SetLength(std::int32_t l)
{
    TEntered entered(*Lock(), FShouldNotBlock.load());
    RaiseIfReadOnly();
    FData.resize(l < 0 ? 0 : l, QChar(0));
}

void TThreadSafeUnicodeString::Delete(std::int32_t p, std::int32_t len)
{
    TEntered entered(*Lock(), FShouldNotBlock.load());
    RaiseIfReadOnly();
    if (p < 1 || p > FData.size() || len <= 0)
        return;
    FData.remove(p - 1, len);
}

void TThreadSafeUnicodeString::SetReadOnlyString(const QString& u, bool careful)
{
    if (ReadOnly() && GetString() == u)
        return;
    TEntered entered(*Lock(), FShouldNotBlock.load());
    if (FReadOnly.exchange(false) && careful)
        TKZClock::Instance().Sleep(10);
    FData = u;
    PublishSnapshot();
    FReadOnly.store(true, std::memory_order_release);
}

void TThreadSafeUnicodeString::PublishSnapshot()
{
    const QString* current = FSnapshot.load();
    if (current && *current == FData)
        return;
    FSnapshots.push_back(std::make_unique<const QString>(FData));
    FSnapshot.store(FSnapshots.back().get(), std::memory_order_release);
}

TThreadSafeUnicodeString::operator QByteArray() const
{
    QByteArray a;
    StringToUTF8Safe(GetString(), a);
    return a;
}

bool operator==(const TThreadSafeUnicodeString& a, const TThreadSafeUnicodeString& b)
{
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
    return static_cast<std::int32_t>(s.GetString().indexOf(subStr)) + 1;
}

// ---------------------------------------------------------------------------------------------

TThreadSafeAnsiString::TThreadSafeAnsiString()
{
    AllocateCS();
}

TThreadSafeAnsiString::TThreadSafeAnsiString(const QByteArray& a) : TThreadSafeAnsiString()
{
    SetString(a);
}

TThreadSafeAnsiString::TThreadSafeAnsiString(const TThreadSafeAnsiString& other) : TThreadSafeAnsiString()
{
    SetString(other.GetString());
}

TThreadSafeAnsiString::~TThreadSafeAnsiString()
{
    FreeLock(FCS);
}

TThreadSafeAnsiString& TThreadSafeAnsiString::operator=(const TThreadSafeAnsiString& other)
{
    SetString(other.GetString());
    return *this;
}

TThreadSafeAnsiString& TThreadSafeAnsiString::operator=(const QByteArray& a)
{
    SetString(a);
    return *this;
}

TKZCriticalSection* TThreadSafeAnsiString::Lock() const
{
    return AllocateLock(FCS, QByteArrayLiteral("TThreadSafeAnsiString"));
}

TKZCriticalSection& TThreadSafeAnsiString::CS() const
{
    return *Lock();
}

void TThreadSafeAnsiString::AllocateCS() const
{
    Lock();
}

void TThreadSafeAnsiString::EnterCriticalSection() const
{
    Enter(*Lock(), false);
}

void TThreadSafeAnsiString::LeaveCriticalSection() const
{
    Lock()->Release();
}

QByteArray TThreadSafeAnsiString::GetString() const
{
    TEntered entered(*Lock(), false);
    return FData;
}

void TThreadSafeAnsiString::SetString(const QByteArray& a)
{
    TEntered entered(*Lock(), false);
    FData = a;
}
