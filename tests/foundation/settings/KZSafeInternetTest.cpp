/*
 * Checks the name-lookup cache behind KZSafeGetAddrInfoW and KZSafeGetHostByName. The fixture
 * installs a counting TFakeResolver as the process-wide resolver and puts the previous one back
 * afterwards. A TFakeClock controls time, so the tests can step exactly to the edge of each cache
 * lifetime: an hour for answers and a minute for lasting failures. The tests read the resolver's
 * call counters to tell a cached answer from a new one. They also cover the cache key built from
 * the name and the hints, the purge, how errors and timeouts become codes, and the real system
 * resolver on numeric addresses.
 */
#include "foundation/settings/KZSafeInternet.h"
#include "foundation/core/KZPromises.h"
#include "tests/support/FakeClock.h"

#include <QLocale>
#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <thread>

namespace {

// Times are in milliseconds, the unit that FClock.Advance and TickCount64 use here, so Hour is 3
// 600 000.
constexpr std::uint64_t Minute = 60'000;
constexpr std::uint64_t Hour = 60 * Minute;

// Builds 127.0.0.last in network byte order. For example, last 200 gives 0x7F000000 | 200 =
// 0x7F0000C8, the value the tests expect back from AddressOf.
sockaddr_in Loopback(int last, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(0x7F000000u | static_cast<std::uint32_t>(last));
    return a;
}

// Returns the IPv4 address in host order so that it compares with plain hex constants. It assumes
// the entry is AF_INET, which every answer from the fake is.
std::uint32_t AddressOf(const addrinfo* info)
{
    return ntohl(reinterpret_cast<const sockaddr_in*>(info->ai_addr)->sin_addr.s_addr);
}

// Answers every name with two loopback addresses unless told to fail; counts what it is asked.
class TFakeResolver : public TKZResolver
{
public:
    int GetAddrInfo(const QByteArray& node, const QByteArray& service, const addrinfo* hints,
                    std::shared_ptr<const TKZAddrInfoList>& result) override
    {
        ++Calls;
        LastHadHints = hints != nullptr;
        LastFamily = hints ? hints->ai_family : -1;
        // The hook runs after the counters change but before any answer, so a test can throw from
        // it or hold the lookup there.
        if (BeforeAnswer)
            BeforeAnswer(node);
        if (const auto it = Failures.find(node + '/' + QByteArray::number(LastFamily)); it != Failures.end())
            return it->second;
        if (const auto it = Failures.find(node); it != Failures.end())
            return it->second;
        sockaddr_in first = Loopback(++Serial, service.toInt());
        sockaddr_in second = Loopback(200, service.toInt());
        addrinfo secondInfo{};
        secondInfo.ai_family = AF_INET;
        secondInfo.ai_addrlen = sizeof(second);
        secondInfo.ai_addr = reinterpret_cast<sockaddr*>(&second);
        addrinfo firstInfo = secondInfo;
        firstInfo.ai_addr = reinterpret_cast<sockaddr*>(&first);
        // The canonical name is the node exactly as asked; the first test checks it.
        firstInfo.ai_canonname = const_cast<char*>(node.constData());
        firstInfo.ai_next = &secondInfo;
        result = TKZAddrInfoList::CopyOf(&firstInfo);
        return 0;
    }

    // One hostent is owned by the fake and rebuilt on each success, so every answer overwrites the
    // last one. A listed failure returns null with its code, which may be 0.
    const hostent* GetHostByName(const QByteArray& name, int& error) override
    {
        ++HostCalls;
        if (const auto it = Failures.find(name); it != Failures.end()) {
            error = it->second;
            return nullptr;
        }
        FName = name;
        FHost.h_name = FName.data();
        FHost.h_aliases = FAliases;
        FHost.h_addrtype = AF_INET;
        FHost.h_length = 4;
        FHost.h_addr_list = FAddressList;
        error = 0;
        return &FHost;
    }

    // These counters are atomic because lookups also run on other threads in the locale and lock
    // tests.
    std::atomic<int> Calls{0};
    std::atomic<int> HostCalls{0};
    bool LastHadHints = false;
    int LastFamily = -1;
    int Serial = 0;
    std::map<QByteArray, int> Failures;
    std::function<void(const QByteArray& node)> BeforeAnswer;

private:
    QByteArray FName;
    // Two fixed addresses; KZSafeGetHostByName is expected to keep only the first of them.
    std::uint8_t FFirst[4] = {127, 0, 0, 7};
    std::uint8_t FSecond[4] = {127, 0, 0, 8};
    char FAlias[6] = "alias";
    char* FAliases[2] = {FAlias, nullptr};
    char* FAddressList[3] = {reinterpret_cast<char*>(FFirst), reinterpret_cast<char*>(FSecond), nullptr};
    hostent FHost{};
};

class SafeInternet : public ::testing::Test
{
protected:
    // FResolver is declared before FPrevious, so it is already built when this initializer hands
    // it to SetSafeInternetResolver. The destructor restores the previous resolver, even after a
    // test has cleared it.
    SafeInternet() : FPrevious(SetSafeInternetResolver(FResolver)) {}
    ~SafeInternet() override { SetSafeInternetResolver(FPrevious); }

    int Lookup(const QString& host, const addrinfo* hints = nullptr)
    {
        std::shared_ptr<const TKZAddrInfoList> result;
        return Lookup(host, hints, result);
    }
    // Every lookup asks for service "22", so each answer carries port 22 and each cache key
    // contains "/22".
    int Lookup(const QString& host, const addrinfo* hints, std::shared_ptr<const TKZAddrInfoList>& result)
    {
        return KZSafeGetAddrInfoW(host, QStringLiteral("22"), hints, result);
    }

    TFakeClock FClock;
    std::shared_ptr<TFakeResolver> FResolver = std::make_shared<TFakeResolver>();
    std::shared_ptr<TKZResolver> FPrevious;
};

} // namespace

TEST_F(SafeInternet, AnswerIsCachedForAnHourAndOutlivesTheCache)
{
    std::shared_ptr<const TKZAddrInfoList> first;
    ASSERT_EQ(Lookup(QStringLiteral("device"), nullptr, first), 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Count(), 2);
    EXPECT_EQ(AddressOf(first->First()), 0x7F000001u);
    EXPECT_EQ(AddressOf(first->First()->ai_next), 0x7F0000C8u);
    EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(first->First()->ai_addr)->sin_port), 22);
    EXPECT_STREQ(first->First()->ai_canonname, "device");
    EXPECT_EQ(first->First()->ai_next->ai_next, nullptr);

    // The Advance(2) after this one brings the total to Hour + 1, just past the limit.
    FClock.Advance(Hour - 1);
    std::shared_ptr<const TKZAddrInfoList> second;
    EXPECT_EQ(Lookup(QStringLiteral("DEVICE"), nullptr, second), 0) << "names ignore case";
    EXPECT_EQ(second.get(), first.get());
    EXPECT_EQ(FResolver->Calls, 1);
    // Freeing only clears the caller's pointer; the cache and other holders keep the list.
    KZSafeFreeAddrInfoW(second);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(AddressOf(first->First()), 0x7F000001u) << "freeing a share leaves the cached answer";

    FClock.Advance(2);
    std::shared_ptr<const TKZAddrInfoList> third;
    EXPECT_EQ(Lookup(QStringLiteral("device"), nullptr, third), 0);
    EXPECT_EQ(FResolver->Calls, 2);
    EXPECT_NE(third.get(), first.get());
    // The cache dropped the old answer; the caller's share still holds it.
    EXPECT_EQ(AddressOf(first->First()), 0x7F000001u);
    EXPECT_EQ(AddressOf(third->First()), 0x7F000002u);
}

TEST_F(SafeInternet, FailuresAreCachedForAMinuteWhenTheyWillNotChangeSoon)
{
    FResolver->Failures = {
        {"nosuch", KZ_WSAHOST_NOT_FOUND}, {"full", KZ_WSA_NOT_ENOUGH_MEMORY}, {"flaky", KZ_WSATRY_AGAIN}};
    struct TCase
    {
        const char* Host;
        int Code;
        bool Cached;
    };
    // Not-found and out-of-memory results are cached, so the second lookup reaches the resolver 1
    // time in total. Try-again is asked anew, so the resolver is reached 2 times.
    for (const TCase& c :
         {TCase{"nosuch", KZ_WSAHOST_NOT_FOUND, true}, TCase{"full", KZ_WSA_NOT_ENOUGH_MEMORY, true},
          TCase{"flaky", KZ_WSATRY_AGAIN, false}}) {
        const QString host = QString::fromLatin1(c.Host);
        const int before = FResolver->Calls;
        std::shared_ptr<const TKZAddrInfoList> result;
        EXPECT_EQ(Lookup(host, nullptr, result), c.Code) << c.Host;
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(Lookup(host), c.Code) << c.Host;
        EXPECT_EQ(FResolver->Calls, before + (c.Cached ? 1 : 2)) << c.Host;
    }
    // The nosuch failure was cached at time 0. At Minute - 1 it still answers without a call. At
    // Minute + 1 it has expired, and clearing Failures proves that the new success came from the
    // resolver.
    FClock.Advance(Minute - 1);
    EXPECT_EQ(Lookup(QStringLiteral("nosuch")), KZ_WSAHOST_NOT_FOUND);
    const int before = FResolver->Calls;
    FClock.Advance(2);
    FResolver->Failures.clear();
    EXPECT_EQ(Lookup(QStringLiteral("nosuch")), 0) << "after a minute the resolver is asked again";
    EXPECT_EQ(FResolver->Calls, before + 1);
}

TEST_F(SafeInternet, HintsArePassedOnAndPartOfTheKey)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_socktype = SOCK_STREAM;
    // The fields read host, service, flags, family, protocol and socktype. On this platform these
    // hints give 0, 2 (AF_INET), 6 (IPPROTO_TCP) and 1 (SOCK_STREAM). Null hints give four zeros.
    EXPECT_EQ(AddrInfoWKey(QStringLiteral("h"), QStringLiteral("22"), &hints),
              QStringLiteral("h/22/0/2/6/1"));
    EXPECT_EQ(AddrInfoWKey(QStringLiteral("h"), QStringLiteral("22"), nullptr),
              QStringLiteral("h/22/0/0/0/0"));

    // A hinted lookup and an unhinted lookup use different keys, so each reaches the resolver and
    // the count becomes 2.
    EXPECT_EQ(Lookup(QStringLiteral("h"), &hints), 0);
    EXPECT_TRUE(FResolver->LastHadHints);
    EXPECT_EQ(FResolver->LastFamily, AF_INET);
    EXPECT_EQ(Lookup(QStringLiteral("h")), 0);
    EXPECT_FALSE(FResolver->LastHadHints);
    EXPECT_EQ(FResolver->Calls, 2);
}

// At time 0 the plain lookup succeeds and the IPv6-hinted lookup fails. At 30 minutes the hinted
// failure is older than a minute, yet it is still served, because the plain answer for the same
// name is fresh. At 61 minutes the plain answer has expired, so the hinted lookup reaches the
// resolver again (call 3).
TEST_F(SafeInternet, HintedFailureIsNotRetriedWhileThePlainLookupAnswers)
{
    addrinfo ipv6{};
    ipv6.ai_family = AF_INET6;
    FResolver->Failures = {{QByteArray("dual/") + QByteArray::number(AF_INET6), KZ_WSAHOST_NOT_FOUND}};
    EXPECT_EQ(Lookup(QStringLiteral("dual")), 0);
    EXPECT_EQ(Lookup(QStringLiteral("dual"), &ipv6), KZ_WSAHOST_NOT_FOUND);
    EXPECT_EQ(FResolver->Calls, 2);

    FClock.Advance(30 * Minute);
    EXPECT_EQ(Lookup(QStringLiteral("dual"), &ipv6), KZ_WSAHOST_NOT_FOUND);
    EXPECT_EQ(FResolver->Calls, 2) << "the stale failure still stands";

    FClock.Advance(31 * Minute); // the plain answer has expired
    EXPECT_EQ(Lookup(QStringLiteral("dual"), &ipv6), KZ_WSAHOST_NOT_FOUND);
    EXPECT_EQ(FResolver->Calls, 3);
}

// After Hour + 1, any lookup purges expired entries. The weak pointer shows that the cache was the
// last owner of "dropped". The caller's own share of "kept" stays readable.
TEST_F(SafeInternet, PurgeDropsOldEntriesOnceAnHourButNoCallersAnswer)
{
    std::shared_ptr<const TKZAddrInfoList> kept;
    ASSERT_EQ(Lookup(QStringLiteral("kept"), nullptr, kept), 0);
    std::shared_ptr<const TKZAddrInfoList> dropped;
    ASSERT_EQ(Lookup(QStringLiteral("dropped"), nullptr, dropped), 0);
    const std::weak_ptr<const TKZAddrInfoList> droppedWatch = dropped;
    dropped.reset();
    ASSERT_FALSE(droppedWatch.expired()) << "the cache holds it";

    FClock.Advance(Hour + 1);
    EXPECT_EQ(Lookup(QStringLiteral("other")), 0); // runs the purge
    EXPECT_TRUE(droppedWatch.expired());
    EXPECT_EQ(AddressOf(kept->First()), 0x7F000001u);
}

TEST_F(SafeInternet, EveryCachedHostNameIsFoundAgain)
{
    // The cache is sorted ignoring case. Names that start with ASCII letters and with accented
    // ones, composed and decomposed, once sorted entries away from their places, and those were
    // looked up anew every time.
    QStringList hosts;
    // Ten first parts times three rests gives 30 names. These fold to 18 distinct keys, and each
    // key costs one resolver call on the first pass and none on the second.
    for (const QString& first :
         {QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("o"), QStringLiteral("\u00C0"),
          QStringLiteral("A\u0300"), QStringLiteral("\u00C5"), QStringLiteral("a\u030A"),
          QStringLiteral("\u00D6"), QStringLiteral("O\u0308"), QStringLiteral("e\u0301")})
        for (const QString& rest : {QString(), QStringLiteral("lex"), QStringLiteral("\u00E9")})
            hosts.append(first + rest);
    // The default locale is saved and set to C for the thread below, then restored. Later tests
    // then do not see a changed default.
    const QLocale saved;
    QLocale::setDefault(QLocale::c());
    // On a thread of its own, so that the collation follows the locale.
    std::thread([&] {
        for (const QString& host : hosts)
            EXPECT_EQ(Lookup(host), 0) << host.toStdString();
        // Six first letters apart from case and composition, each with three rests.
        EXPECT_EQ(FResolver->Calls, 18);
        for (const QString& host : hosts)
            EXPECT_EQ(Lookup(host), 0) << host.toStdString();
        EXPECT_EQ(FResolver->Calls, 18) << "every name is answered from the cache";
    }).join();
    QLocale::setDefault(saved);
}

// The returned copy keeps only the fake's first address (127, 0, 0, 7, as in FFirst) and drops the
// aliases. The copy is cached for an hour under a case-insensitive name. After expiry, the
// caller's old copy stays intact.
TEST_F(SafeInternet, GetHostByNameKeepsOnlyTheFirstAddressAndCachesSuccessOnly)
{
    const std::shared_ptr<const hostent> host = KZSafeGetHostByName("server");
    ASSERT_TRUE(host);
    EXPECT_STREQ(host->h_name, "server");
    EXPECT_EQ(host->h_aliases, nullptr);
    EXPECT_EQ(host->h_addrtype, AF_INET);
    EXPECT_EQ(host->h_length, 4);
    ASSERT_NE(host->h_addr_list, nullptr);
    EXPECT_EQ(std::memcmp(host->h_addr_list[0], "\x7F\x00\x00\x07", 4), 0);
    EXPECT_EQ(host->h_addr_list[1], nullptr);

    EXPECT_EQ(KZSafeGetHostByName("SERVER").get(), host.get());
    EXPECT_EQ(FResolver->HostCalls, 1);
    FClock.Advance(Hour + 1);
    const std::shared_ptr<const hostent> fresh = KZSafeGetHostByName("server");
    EXPECT_NE(fresh.get(), host.get());
    EXPECT_EQ(FResolver->HostCalls, 2);
    EXPECT_STREQ(host->h_name, "server") << "the caller's old answer is still whole";

    // "silent" fails with code 0. The last error still reports KZ_WSAHOST_NOT_FOUND, so a caller
    // always sees a nonzero code on null.
    FResolver->Failures = {{"missing", KZ_WSAHOST_NOT_FOUND}, {"silent", 0}};
    EXPECT_EQ(KZSafeGetHostByName("missing"), nullptr);
    EXPECT_EQ(KZSafeInternetLastError(), KZ_WSAHOST_NOT_FOUND);
    EXPECT_EQ(KZSafeGetHostByName("missing"), nullptr);
    // Four host calls in total: "server" twice (the second after expiry) and "missing" twice,
    // because failures are not cached.
    EXPECT_EQ(FResolver->HostCalls, 4) << "failures are not cached";
    EXPECT_EQ(KZSafeGetHostByName("silent"), nullptr);
    EXPECT_EQ(KZSafeInternetLastError(), KZ_WSAHOST_NOT_FOUND) << "a failure without a code";
}

TEST_F(SafeInternet, ResolverProblemsBecomeCodesNotCrashes)
{
    // An exception thrown inside the resolver comes back as KZ_WSANO_RECOVERY and is not cached,
    // so both lookups reach the resolver.
    FResolver->BeforeAnswer = [](const QByteArray&) { throw std::runtime_error("resolver broke"); };
    EXPECT_EQ(Lookup(QStringLiteral("x")), KZ_WSANO_RECOVERY);
    EXPECT_EQ(Lookup(QStringLiteral("x")), KZ_WSANO_RECOVERY);
    EXPECT_EQ(FResolver->Calls, 2) << "not cached";
    FResolver->BeforeAnswer = nullptr;

    // The lookup runs under TimeLimitHook with a 60-second limit and the tag "ILOOK". A hook that
    // returns false gives KZ_WSANO_RECOVERY.
    TimeLimitHook = [](std::int32_t seconds, const QByteArray& tag, const std::function<void()>&) {
        EXPECT_EQ(seconds, 60);
        EXPECT_EQ(tag, QByteArray("ILOOK"));
        return false; // the time ran out
    };
    EXPECT_EQ(Lookup(QStringLiteral("y")), KZ_WSANO_RECOVERY);
    TimeLimitHook = nullptr;

    // With no resolver installed, the lookup reports KZ_RESOLVER_NOT_AVAILABLE and clears the
    // result.
    SetSafeInternetResolver(nullptr);
    std::shared_ptr<const TKZAddrInfoList> result;
    EXPECT_EQ(Lookup(QStringLiteral("z"), nullptr, result), KZ_RESOLVER_NOT_AVAILABLE);
    EXPECT_EQ(result, nullptr);
}

// The holder thread blocks inside the resolver while looking up "slow". A second lookup then waits
// at least Minute of fake time and gives up with KZ_WSANO_RECOVERY. Once the holder is released,
// the same lookup succeeds.
TEST_F(SafeInternet, ALookupThatCannotHaveTheCacheWithinAMinuteGivesUp)
{
    std::promise<void> inside;
    std::promise<void> letGo;
    std::shared_future<void> letGoFuture = letGo.get_future().share();
    FResolver->BeforeAnswer = [&, letGoFuture](const QByteArray& node) {
        if (node != "slow")
            return;
        inside.set_value();
        letGoFuture.wait();
    };
    std::thread holder([&] { EXPECT_EQ(Lookup(QStringLiteral("slow")), 0); });
    // Waiting here guarantees that the holder is inside the resolver before the second lookup
    // starts.
    inside.get_future().wait();

    const std::uint64_t start = FClock.TickCount64();
    EXPECT_EQ(Lookup(QStringLiteral("other")), KZ_WSANO_RECOVERY);
    EXPECT_GE(FClock.TickCount64() - start, Minute);
    letGo.set_value();
    holder.join();
    EXPECT_EQ(Lookup(QStringLiteral("other")), 0);
}

TEST(SystemResolver, ResolvesNumericAddressesWithoutAskingAnyServer)
{
    TKZSystemResolver resolver;
    addrinfo hints{};
    // The numeric flags keep the system resolver from asking any server. Under them, a name that
    // is not a number fails with KZ_WSAHOST_NOT_FOUND and the result is reset to null.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    std::shared_ptr<const TKZAddrInfoList> result;
    ASSERT_EQ(resolver.GetAddrInfo("127.0.0.1", "2222", &hints, result), 0);
    ASSERT_TRUE(result);
    EXPECT_EQ(AddressOf(result->First()), 0x7F000001u);
    EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(result->First()->ai_addr)->sin_port), 2222);

    EXPECT_EQ(resolver.GetAddrInfo("not-a-number", "22", &hints, result), KZ_WSAHOST_NOT_FOUND);
    EXPECT_EQ(result, nullptr);

    int error = -1;
    const hostent* host = resolver.GetHostByName("127.0.0.1", error);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(host->h_length, 4);
}
