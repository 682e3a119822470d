/*
 * Resolves host names and addresses through a replaceable resolver and keeps the answers in
 * sorted, locked lists keyed by the request. Each lookup first lets a purge drop entries older
 * than an hour, at most once an hour. It then takes the list's lock, waiting up to 60 seconds. It
 * reuses a cached entry that is still fresh, or deletes it, runs the resolver while still holding
 * the lock and caches the outcome. Answers go out as shared pointers into the cached copies, so a
 * caller's answer outlives the entry's removal from the list. Setting a new resolver empties every
 * list.
 */
#include "foundation/settings/KZSafeInternet.h"

#include "foundation/core/BasicsStringLists.h"
#include "foundation/core/KZCheckpoints.h"
#include "foundation/core/KZNiftyClasses.h"
#include "foundation/core/KZPromises.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

constexpr TDateTime SuccessLifetime = 1.0 / 24;   // an hour
constexpr TDateTime FailureLifetime = 1.0 / 1440; // a minute
// A purge runs only once MillisecondsSince exceeds this, that is from 3,600,000 ms (one hour) on.
constexpr std::uint64_t PurgeIntervalMs = 3'599'999;
// A lookup gives up with KZ_WSANO_RECOVERY after 60 s without the list's lock; a purge waits only
// 1 s and then skips that list for this round.
constexpr std::uint64_t LookupLockWaitMs = 60'000;
constexpr std::uint64_t PurgeLockWaitMs = 1'000;

// Per thread, and written only by a failing KZSafeGetHostByName; nothing resets it on success.
thread_local int LastError = 0;

// Turns a getaddrinfo code into the Winsock-style codes used by callers; every code not listed
// becomes KZ_WSANO_RECOVERY.
int FromGetAddrInfoError(int code)
{
    switch (code) {
    case 0:
        return 0;
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
        return KZ_WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
        return KZ_WSATRY_AGAIN;
    case EAI_MEMORY:
        return KZ_WSA_NOT_ENOUGH_MEMORY;
    case EAI_SERVICE:
        return KZ_WSATYPE_NOT_FOUND;
    case EAI_FAMILY:
        return 10047; // WSAEAFNOSUPPORT
    case EAI_SOCKTYPE:
        return 10044; // WSAESOCKTNOSUPPORT
    case EAI_BADFLAGS:
        return 10022; // WSAEINVAL
    default:
        return KZ_WSANO_RECOVERY;
    }
}

// Maps the h_errno-style code from gethostbyname_r; NO_RECOVERY and any other value become
// KZ_WSANO_RECOVERY.
int FromHostError(int code)
{
    switch (code) {
    case HOST_NOT_FOUND:
        return KZ_WSAHOST_NOT_FOUND;
    case TRY_AGAIN:
        return KZ_WSATRY_AGAIN;
    case NO_DATA:
        return KZ_WSANO_DATA;
    default:
        return KZ_WSANO_RECOVERY;
    }
}

QByteArray ToUtf8(const QString& s)
{
    QByteArray a;
    StringToUTF8Safe(s, a);
    return a;
}

// The three caches, each sorted, ignoring case, owning its entries; and the resolver.
struct TCaches
{
    // AddrInfoW is only made sorted here, the rest coming from its constructor arguments; the two
    // byte-keyed lists are also set to own their objects and to update the object on a duplicate
    // key.
    TCaches()
    {
        AddrInfoW.SetSorted(true);
        for (TThreadsafeAnsiStringList* list : {&AddrInfoA, &HostByName}) {
            list->SetSorted(true);
            list->SetOwnsObjects(true);
            list->UpdateObjectOnDuplicate = true;
        }
    }

    TThreadsafeStringList AddrInfoW{QStringLiteral("AddrInfoWList"), true};
    TThreadsafeAnsiStringList AddrInfoA;
    TThreadsafeAnsiStringList HostByName;
    // Starts at construction, so the first purge comes about an hour after the caches are built.
    std::atomic<std::uint64_t> LastPurge{GetTickCount64Ex()};

    // Guards only the Resolver pointer; CurrentResolver hands out a shared copy, so a lookup in
    // progress keeps its resolver alive even if SetSafeInternetResolver swaps it meanwhile.
    std::mutex ResolverMutex;
    std::shared_ptr<TKZResolver> Resolver = std::make_shared<TKZSystemResolver>();

    std::shared_ptr<TKZResolver> CurrentResolver()
    {
        std::lock_guard<std::mutex> guard(ResolverMutex);
        return Resolver;
    }
};

TCaches& Caches()
{
    static TCaches caches;
    return caches;
}

// Forces construction of the caches during static initialisation of this file rather than at the
// first lookup.
const bool CachesInitialised = [] {
    Caches();
    return true;
}();

// Holds a lock taken with TryEnter for the rest of the scope.
class THeld
{
public:
    // Does not take the lock itself: it is made only after a successful TryEnter and releases on
    // every return path; null means nothing to release.
    explicit THeld(TKZCriticalSection* cs) : FCS(cs) {}
    ~THeld()
    {
        if (FCS)
            FCS->Release();
    }
    THeld(const THeld&) = delete;
    THeld& operator=(const THeld&) = delete;

private:
    TKZCriticalSection* FCS;
};

void LogLine(const QString& text)
{
    if (GetLogForThisThread())
        WriteVerboseLogLine(text);
}

// Entries are stored as the list's objects; a slot without an object yields null, which callers
// treat as stale.
TKZSafeInternetInfoClass* EntryAt(const TThreadsafeStringList& list, int index)
{
    return static_cast<TKZSafeInternetInfoClass*>(list.GetObject(index));
}

TKZSafeInternetInfoClass* EntryAt(const TThreadsafeAnsiStringList& list, int index)
{
    return static_cast<TKZSafeInternetInfoClass*>(list.GetObject(index));
}

// Ages are in days: an entry stamped 10:00 checked at 10:59 is 59/1440 ≈ 0.0410 day old, under
// 1/24 ≈ 0.0417, so it is younger; at 11:00 it is not.
bool Younger(const TKZSafeInternetInfoClass& entry, TDateTime lifetime, TDateTime now)
{
    return now - entry.TimestampUTC < lifetime;
}

// Needs a non-null AddrInfoW list, so only getaddrinfo-W entries can count as successes.
bool IsSuccess(const TKZSafeInternetInfoClass& entry)
{
    return entry.Result == 0 && entry.AddrInfoW;
}

// Walks backwards so that Delete does not shift entries not yet visited; removes everything past
// the success lifetime whatever its result, so the minute-long failure lifetime matters only at
// lookup.
template <typename TList> void PurgeList(TList& list, TDateTime now)
{
    TKZCriticalSection* cs = list.CS();
    if (!cs || !cs->TryEnter(PurgeLockWaitMs))
        return;
    THeld held(cs);
    for (int i = list.GetCount() - 1; i >= 0; --i) {
        const TKZSafeInternetInfoClass* entry = EntryAt(list, i);
        if (!entry || !Younger(*entry, SuccessLifetime, now))
            list.Delete(i);
    }
}

template <typename TList> void ClearList(TList& list)
{
    // Waits for the lock without a time limit, unlike lookups and purges.
    list.EnterCriticalSection();
    list.Clear();
    list.LeaveCriticalSection();
}

} // namespace

// ---------------------------------------------------------------------------------------------

std::shared_ptr<const TKZAddrInfoList> TKZAddrInfoList::CopyOf(const addrinfo* list)
{
    // Deep-copies getaddrinfo's chain into storage owned by the shared object, so the C list can
    // be freed at once and callers never call freeaddrinfo.
    auto copy = std::make_shared<TKZAddrInfoList>(TPrivate{});
    int count = 0;
    for (const addrinfo* p = list; p; p = p->ai_next)
        ++count;
    // Sized once, so that the links between the entries stay valid.
    copy->FEntries.resize(static_cast<std::size_t>(count));
    std::size_t i = 0;
    for (const addrinfo* p = list; p; p = p->ai_next, ++i) {
        TEntry& entry = copy->FEntries[i];
        entry.Info.ai_flags = p->ai_flags;
        entry.Info.ai_family = p->ai_family;
        entry.Info.ai_socktype = p->ai_socktype;
        entry.Info.ai_protocol = p->ai_protocol;
        if (p->ai_addr && p->ai_addrlen > 0) {
            // At most sizeof(Address) bytes are copied, and ai_addrlen records the copied length.
            const socklen_t length = std::min<socklen_t>(p->ai_addrlen, sizeof(entry.Address));
            std::memcpy(&entry.Address, p->ai_addr, length);
            entry.Info.ai_addrlen = length;
            entry.Info.ai_addr = reinterpret_cast<sockaddr*>(&entry.Address);
        }
        if (p->ai_canonname) {
            entry.CanonName = QByteArray(p->ai_canonname);
            // The name pointer points into CanonName, which lives as long as the entry.
            entry.Info.ai_canonname = entry.CanonName.data();
        }
        // Each entry links its predecessor to itself, keeping the original order of the chain.
        if (i > 0)
            copy->FEntries[i - 1].Info.ai_next = &entry.Info;
    }
    return copy;
}

int TKZSystemResolver::GetAddrInfo(const QByteArray& node, const QByteArray& service, const addrinfo* hints,
                                   std::shared_ptr<const TKZAddrInfoList>& result)
{
    result.reset();
    addrinfo* list = nullptr;
    // An empty node or service is passed as null, as getaddrinfo expects for an absent argument.
    const int code = getaddrinfo(node.isEmpty() ? nullptr : node.constData(),
                                 service.isEmpty() ? nullptr : service.constData(), hints, &list);
    // Frees the C list on both the error and the success path, after CopyOf has copied it.
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> owned(list, freeaddrinfo);
    if (code != 0)
        return FromGetAddrInfoError(code);
    result = TKZAddrInfoList::CopyOf(list);
    return 0;
}

const hostent* TKZSystemResolver::GetHostByName(const QByteArray& name, int& error)
{
    // The answer points into these per-thread buffers, so it stays valid only until this thread's
    // next call.
    thread_local hostent entry;
    thread_local std::vector<char> buffer(1024);
    hostent* answer = nullptr;
    int hostError = 0;
    // Retries on ERANGE with the buffer doubled: 1 KiB, 2 KiB and so on; once it reaches 1 MiB the
    // loop stops and a still-missing answer is reported through hostError.
    for (;;) {
        const int rc =
            gethostbyname_r(name.constData(), &entry, buffer.data(), buffer.size(), &answer, &hostError);
        if (rc != ERANGE || buffer.size() >= 1024 * 1024)
            break;
        buffer.resize(buffer.size() * 2);
    }
    if (!answer) {
        error = FromHostError(hostError);
        return nullptr;
    }
    error = 0;
    return answer;
}

// Swaps under the mutex, then clears all three lists so that no answer from the old resolver is
// served, and restarts the purge clock. Returns the resolver that was replaced.
std::shared_ptr<TKZResolver> SetSafeInternetResolver(std::shared_ptr<TKZResolver> resolver)
{
    TCaches& caches = Caches();
    std::shared_ptr<TKZResolver> previous;
    {
        std::lock_guard<std::mutex> guard(caches.ResolverMutex);
        previous = std::exchange(caches.Resolver, std::move(resolver));
    }
    ClearList(caches.AddrInfoW);
    ClearList(caches.AddrInfoA);
    ClearList(caches.HostByName);
    caches.LastPurge.store(GetTickCount64Ex());
    return previous;
}

// ---------------------------------------------------------------------------------------------

void TKZSafeInternetInfoClass::SetHints(const addrinfo* hints)
{
    // Copies only the four scalar fields; address, name and next pointers stay zero, so no caller
    // memory is kept.
    GotHints = hints != nullptr;
    if (!hints)
        return;
    Hints = addrinfo{};
    Hints.ai_flags = hints->ai_flags;
    Hints.ai_family = hints->ai_family;
    Hints.ai_socktype = hints->ai_socktype;
    Hints.ai_protocol = hints->ai_protocol;
    HintsW = Hints;
}

void TKZSafeInternetInfoClass::PerformLookup(TKZResolver& resolver)
{
    // The last three lookup types do nothing here and leave Result as it was.
    switch (LookupType) {
    case kzltGetAddrInfoA:
        Result = resolver.GetAddrInfo(InAStr, InServNameA, GotHints ? &Hints : nullptr, AddrInfo);
        break;
    case kzltGetAddrInfoW:
        Result = resolver.GetAddrInfo(ToUtf8(inWStr), ToUtf8(InServNameW), GotHints ? &HintsW : nullptr,
                                      AddrInfoW);
        break;
    case kzltGetHostName: {
        int error = 0;
        const hostent* answer = resolver.GetHostByName(InAStr, error);
        if (!answer) {
            HostEntry.reset();
            // A null answer with no error code still counts as host not found.
            Result = error != 0 ? error : KZ_WSAHOST_NOT_FOUND;
            break;
        }
        // Builds an owned hostent: aliases are dropped and only the first address is kept, copied
        // into Address and reached through AddressPointers.
        auto entry = std::make_shared<TKZHostEntry>();
        entry->Name = QByteArray(answer->h_name ? answer->h_name : "");
        entry->HostEntry.h_name = entry->Name.data();
        entry->HostEntry.h_aliases = nullptr;
        entry->HostEntry.h_addrtype = answer->h_addrtype;
        entry->HostEntry.h_length = answer->h_length;
        entry->HostEntry.h_addr_list = nullptr;
        if (answer->h_length > 0 && answer->h_addr_list && answer->h_addr_list[0]) {
            const std::size_t length =
                std::min<std::size_t>(static_cast<std::size_t>(answer->h_length), sizeof(entry->Address));
            std::memcpy(entry->Address, answer->h_addr_list[0], length);
            entry->AddressPointers[0] = reinterpret_cast<char*>(entry->Address);
            entry->HostEntry.h_addr_list = entry->AddressPointers;
        }
        HostEntry = std::move(entry);
        Result = 0;
        break;
    }
    case kzltGetHostName2:
    case kzltResolveName:
    case kzltResolveName6:
        break;
    }
}

// Under TimeLimitHook the lookup runs with a limit of 60 labelled "ILOOK", and a false return
// becomes KZ_WSANO_RECOVERY. Library and standard exceptions are logged and also become
// KZ_WSANO_RECOVERY; others propagate.
void TKZSafeInternetInfoClass::PerformLookupInThread(TKZResolver& resolver)
{
    try {
        if (TimeLimitHook) {
            if (!TimeLimitHook(60, QByteArrayLiteral("ILOOK"), [&] { PerformLookup(resolver); }))
                Result = KZ_WSANO_RECOVERY;
        } else {
            PerformLookup(resolver);
        }
    } catch (const Exception& e) {
        LogLine(QStringLiteral("Exception in hostname lookup: ") + e.Message());
        Result = KZ_WSANO_RECOVERY;
    } catch (const std::exception& e) {
        LogLine(QStringLiteral("Exception in hostname lookup: ") + QString::fromUtf8(e.what()));
        Result = KZ_WSANO_RECOVERY;
    }
}

// ---------------------------------------------------------------------------------------------

QString AddrInfoWKey(const QString& host, const QString& service, const addrinfo* hints)
{
    // Null hints give zeros, e.g. "example.com/http/0/0/0/0"; hints with all four fields zero get
    // that same key and share its entry.
    const int flags = hints ? hints->ai_flags : 0;
    const int family = hints ? hints->ai_family : 0;
    const int protocol = hints ? hints->ai_protocol : 0;
    const int socketType = hints ? hints->ai_socktype : 0;
    return QStringLiteral("%1/%2/%3/%4/%5/%6")
        .arg(host, service)
        .arg(flags)
        .arg(family)
        .arg(protocol)
        .arg(socketType);
}

int KZSafeGetAddrInfoW(const QString& nodeName, const QString& serviceName, const addrinfo* hints,
                       std::shared_ptr<const TKZAddrInfoList>& result)
{
    result.reset();
    PurgeSafeInternetCaches();
    // Returned unchanged when no resolver is set.
    int code = KZ_RESOLVER_NOT_AVAILABLE;
    TCaches& caches = Caches();
    const std::shared_ptr<TKZResolver> resolver = caches.CurrentResolver();
    if (!resolver)
        return code;

    const QString key = AddrInfoWKey(nodeName, serviceName, hints);
    TThreadsafeStringList& cache = caches.AddrInfoW;
    TKZCriticalSection* cs = cache.CS();
    if (!cs || !cs->TryEnter(LookupLockWaitMs)) {
        LogLine(QStringLiteral("Timeout waiting for CS in KZSafeGetAddrInfo (W)"));
        return KZ_WSANO_RECOVERY;
    }
    THeld held(cs);

    bool used = false;
    int index = -1;
    const TDateTime now = NowUTC();
    // A success is reused for an hour and a failure for a minute. An older hinted failure is
    // reused while the unhinted lookup of the same host and service has a fresh success. Anything
    // else is deleted and looked up again.
    if (cache.Find(key, index)) {
        const TKZSafeInternetInfoClass* entry = EntryAt(cache, index);
        bool use = false;
        if (!entry) {
            use = false;
        } else if (entry->Result == 0) {
            use = IsSuccess(*entry) && Younger(*entry, SuccessLifetime, now);
        } else if (Younger(*entry, FailureLifetime, now)) {
            use = true;
        } else if (hints && (hints->ai_flags != 0 || hints->ai_family != 0 || hints->ai_protocol != 0 ||
                             hints->ai_socktype != 0)) {
            // A hinted lookup that failed is not retried while the plain lookup of the same
            // host and service still answers.
            int plainIndex = -1;
            if (cache.Find(AddrInfoWKey(nodeName, serviceName, nullptr), plainIndex)) {
                const TKZSafeInternetInfoClass* plain = EntryAt(cache, plainIndex);
                use = plain && IsSuccess(*plain) && Younger(*plain, SuccessLifetime, now);
            }
        }
        if (use) {
            result = entry->AddrInfoW;
            // A reused failure returns its cached code with result left as the entry's list,
            // normally null.
            code = static_cast<int>(entry->Result);
            used = true;
        } else {
            cache.Delete(index);
        }
    }

    // The resolver runs while this list's lock is held, so other wide lookups wait behind it, up
    // to 60 s each.
    if (!used) {
        auto entry = std::make_unique<TKZSafeInternetInfoClass>();
        entry->LookupType = kzltGetAddrInfoW;
        entry->inWStr = nodeName;
        entry->InServNameW = serviceName;
        entry->SetHints(hints);
        // Stamped before the lookup, so a slow lookup's entry expires correspondingly sooner.
        entry->TimestampUTC = now;
        entry->PerformLookupInThread(*resolver);
        result = entry->AddrInfoW;
        code = static_cast<int>(entry->Result);
        // Only successes, out-of-memory and host-not-found are cached; a result such as
        // KZ_WSATRY_AGAIN is not, so the next call asks the resolver again.
        if ((entry->Result == 0 && entry->AddrInfoW) || entry->Result == KZ_WSA_NOT_ENOUGH_MEMORY ||
            entry->Result == KZ_WSAHOST_NOT_FOUND)
            cache.AddObject(key, entry.release());
    }
    return code;
}

void KZSafeFreeAddrInfoW(std::shared_ptr<const TKZAddrInfoList>& addrInfo)
{
    // Dropping this reference frees the copied list once no other holder remains.
    addrInfo.reset();
}

void KZSafeFreeAddrInfo(std::shared_ptr<const TKZAddrInfoList>& addrInfo)
{
    addrInfo.reset();
}

// Caches only successes; a failure returns null and leaves its code for KZSafeInternetLastError on
// this thread.
std::shared_ptr<const hostent> KZSafeGetHostByName(const QByteArray& name)
{
    PurgeSafeInternetCaches();
    TCaches& caches = Caches();
    TThreadsafeAnsiStringList& cache = caches.HostByName;
    TKZCriticalSection* cs = cache.CS();
    if (!cs || !cs->TryEnter(LookupLockWaitMs)) {
        LogLine(QStringLiteral("Timeout waiting for CS in KZSafeGetHostByName"));
        LastError = KZ_WSANO_RECOVERY;
        return nullptr;
    }
    THeld held(cs);

    const TDateTime now = NowUTC();
    int index = -1;
    // The cache is consulted before the resolver check, so a fresh cached answer is returned even
    // when no resolver is set.
    if (cache.Find(name, index)) {
        const TKZSafeInternetInfoClass* entry = EntryAt(cache, index);
        if (entry && entry->HostEntry && Younger(*entry, SuccessLifetime, now))
            return std::shared_ptr<const hostent>(entry->HostEntry, &entry->HostEntry->HostEntry);
        cache.Delete(index);
    }

    const std::shared_ptr<TKZResolver> resolver = caches.CurrentResolver();
    if (!resolver) {
        LastError = KZ_RESOLVER_NOT_AVAILABLE;
        return nullptr;
    }
    auto entry = std::make_unique<TKZSafeInternetInfoClass>();
    entry->LookupType = kzltGetHostName;
    entry->InAStr = name;
    entry->PerformLookupInThread(*resolver);
    if (entry->Result != 0 || !entry->HostEntry) {
        LastError = entry->Result != 0 ? static_cast<int>(entry->Result) : KZ_WSAHOST_NOT_FOUND;
        return nullptr;
    }
    // Stamped after the lookup, unlike the wide getaddrinfo cache.
    entry->TimestampUTC = NowUTC();
    const std::shared_ptr<const TKZHostEntry> host = entry->HostEntry;
    cache.AddObject(name, entry.release());
    return std::shared_ptr<const hostent>(host, &host->HostEntry);
}

int KZSafeInternetLastError()
{
    return LastError;
}

void PurgeSafeInternetCaches()
{
    TCaches& caches = Caches();
    // LastPurge is stored even when a list was skipped for want of its lock, so that list waits
    // for the next hourly round.
    if (MillisecondsSince(caches.LastPurge.load()) <= PurgeIntervalMs)
        return;
    const TDateTime now = NowUTC();
    PurgeList(caches.AddrInfoW, now);
    PurgeList(caches.AddrInfoA, now);
    PurgeList(caches.HostByName, now);
    caches.LastPurge.store(GetTickCount64Ex());
}
