#pragma once

#include "foundation/core/KZGlobal.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <vector>

// A process-wide cache in front of the system's name resolution, so that repeated connections to
// one device resolve its name once an hour, and a name that does not exist is asked for at most
// once a minute. Answers are handed out with shared ownership: a caller's answer stays valid for
// as long as the caller keeps it, whatever the cache drops meanwhile.

// Result codes, in the convention the socket layer tests.
inline constexpr int KZ_WSA_NOT_ENOUGH_MEMORY = 8;
inline constexpr int KZ_RESOLVER_NOT_AVAILABLE = 50; // also: nothing usable found yet
inline constexpr int KZ_WSATYPE_NOT_FOUND = 10109;
inline constexpr int KZ_WSAHOST_NOT_FOUND = 11001;
inline constexpr int KZ_WSATRY_AGAIN = 11002;
inline constexpr int KZ_WSANO_RECOVERY = 11003;
inline constexpr int KZ_WSANO_DATA = 11004;

// One getaddrinfo answer in storage of its own, linked as getaddrinfo links it.
class TKZAddrInfoList
{
public:
    static std::shared_ptr<const TKZAddrInfoList> CopyOf(const addrinfo* list);
    TKZAddrInfoList(const TKZAddrInfoList&) = delete;
    TKZAddrInfoList& operator=(const TKZAddrInfoList&) = delete;

    // The first entry; nullptr for an empty answer.
    const addrinfo* First() const { return FEntries.empty() ? nullptr : &FEntries.front().Info; }
    int Count() const { return static_cast<int>(FEntries.size()); }

private:
    struct TEntry
    {
        addrinfo Info{};
        sockaddr_storage Address{};
        QByteArray CanonName;
    };
    struct TPrivate
    {
    };

public:
    explicit TKZAddrInfoList(TPrivate) {}

private:
    std::vector<TEntry> FEntries;
};

// A gethostbyname answer reduced to its name and first address, in storage of its own.
struct TKZHostEntry
{
    hostent HostEntry{};
    QByteArray Name;
    // The first address; room for an IPv6 one, so a long address is never read past its end.
    std::uint8_t Address[16] = {};
    char* AddressPointers[2] = {nullptr, nullptr};
};

// The resolver below the cache. Error codes are those above.
class TKZResolver
{
public:
    virtual ~TKZResolver() = default;
    // An empty node or service stands for none.
    virtual int GetAddrInfo(const QByteArray& node, const QByteArray& service, const addrinfo* hints,
                            std::shared_ptr<const TKZAddrInfoList>& result) = 0;
    // The answer stays valid until the next call on the same thread; nullptr with error set.
    virtual const hostent* GetHostByName(const QByteArray& name, int& error) = 0;
};

// getaddrinfo and gethostbyname_r of the C library.
class TKZSystemResolver : public TKZResolver
{
public:
    int GetAddrInfo(const QByteArray& node, const QByteArray& service, const addrinfo* hints,
                    std::shared_ptr<const TKZAddrInfoList>& result) override;
    const hostent* GetHostByName(const QByteArray& name, int& error) override;
};

// Installs the resolver (nullptr: none, lookups then answer 50) and answers the previous one.
// The caches are emptied and the purge interval starts anew: answers of one resolver are no
// answers of another.
std::shared_ptr<TKZResolver> SetSafeInternetResolver(std::shared_ptr<TKZResolver> resolver);

enum TKZLookupType
{
    kzltGetAddrInfoA = 0,
    kzltGetAddrInfoW = 1,
    kzltGetHostName = 2,
    kzltGetHostName2 = 3,
    kzltResolveName = 4,
    kzltResolveName6 = 5
};

// One lookup and its answer; only the first three lookup types are performed.
class TKZSafeInternetInfoClass : public QObject
{
public:
    TKZLookupType LookupType = kzltGetAddrInfoA;
    QString inWStr;
    QString InServNameW;
    QByteArray InAStr;
    QByteArray InServNameA;
    bool GotHints = false;
    addrinfo Hints{};
    addrinfo HintsW{};
    std::int64_t Result = KZ_RESOLVER_NOT_AVAILABLE;
    TDateTime TimestampUTC = 0;
    std::shared_ptr<const TKZHostEntry> HostEntry;
    std::shared_ptr<const TKZAddrInfoList> AddrInfo;
    std::shared_ptr<const TKZAddrInfoList> AddrInfoW;

    // Copies the numbers of the hints (the pointers of a hint mean nothing to a lookup).
    void SetHints(const addrinfo* hints);
    void PerformLookup(TKZResolver& resolver);
    // Under the time limit of the hook slot when one is installed; an exception becomes 11003.
    void PerformLookupInThread(TKZResolver& resolver);
};

// host/service/flags/family/protocol/socket type; "0/0/0/0" without hints.
QString AddrInfoWKey(const QString& host, const QString& service, const addrinfo* hints);

// 0 with the answer in result, otherwise the resolver's error code, 11003 when the cache's lock
// was not had within 60 seconds, or 50 without a resolver (result then empty).
int KZSafeGetAddrInfoW(const QString& nodeName, const QString& serviceName, const addrinfo* hints,
                       std::shared_ptr<const TKZAddrInfoList>& result);
// Gives up the caller's share of an answer; the cache's own share is untouched.
void KZSafeFreeAddrInfoW(std::shared_ptr<const TKZAddrInfoList>& addrInfo);
void KZSafeFreeAddrInfo(std::shared_ptr<const TKZAddrInfoList>& addrInfo);
// The host entry with the first address only, or nullptr; then KZSafeInternetLastError() holds
// the failure code.
std::shared_ptr<const hostent> KZSafeGetHostByName(const QByteArray& name);
// The failure code of this thread's last KZSafeGetHostByName.
int KZSafeInternetLastError();
// Drops entries older than an hour, at most once an hour; called by every lookup.
void PurgeSafeInternetCaches();
