/*
 * Checks WinInetGet, the HTTP(S) GET, against a local TDownloadServer. The server serves files
 * that SetUp writes into a temporary folder, and the tests configure redirects, truncation,
 * trickling or endless bodies on it. Each test leaves the shared HttpLimits as it found them: the
 * fixture copies the limits on construction and TearDown writes them back. FailureOf turns the
 * exception a GET raises into its message. The tests check the return value and status for each
 * answer, the trust rules for HTTPS, the texts of transfer failures, the silence, whole-GET and
 * size limits, cancellation through a per-thread wait, and the protocol log.
 */
#include "foundation/core/KZAnsiStrings.h"
#include "foundation/core/KZCheckpoints.h"
#include "foundation/settings/KZUtils.h"
#include "tests/support/FakeClock.h"
#include "tests/support/devicesim/TDownloadServer.h"
#include "tests/support/devicesim/TLoopbackListener.h"
#include "tests/support/devicesim/TTempFolder.h"
#include "tests/support/devicesim/TTestCertificateAuthority.h"

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Sets an environment variable for one test and takes it away again.
class TEnvVar
{
public:
    // The value is overwritten if already set. FName keeps the caller's pointer, so the name must
    // outlive the object; every caller passes a literal.
    TEnvVar(const char* name, const std::string& value) : FName(name) { setenv(name, value.c_str(), 1); }
    ~TEnvVar() { unsetenv(FName); }
    TEnvVar(const TEnvVar&) = delete;
    TEnvVar& operator=(const TEnvVar&) = delete;

private:
    const char* FName;
};

// The path is appended directly to BaseUrl, so callers pass it without a leading slash.
QString Url(const TDownloadServer& server, const char* path)
{
    return QString::fromStdString(server.BaseUrl()) + QLatin1String(path);
}

// The message of the exception that the GET raises; empty when it raises none.
QString FailureOf(const QString& url)
{
    try {
        std::int32_t status = 0;
        // The status is discarded; only whether the GET raises matters here.
        WinInetGet(url, status);
    } catch (const Exception& e) {
        return e.Message();
    }
    return {};
}

class TWinInetGetTest : public testing::Test
{
protected:
    void SetUp() override
    {
        std::ofstream(FServed.Path() / "linver_amd64.deb.txt") << FVersionFile;
        std::ofstream(FServed.Path() / "empty.txt");
        std::ofstream(FServed.Path() / "package.deb", std::ios::binary) << FPackage;
        // Clearing the authority file variable means a value inherited from the environment cannot
        // make the untrusted case trusted.
        unsetenv("QUORVANTA_CA_FILE");
    }
    void TearDown() override { HttpLimits = FLimits; }

    // This copy is taken before any test body changes HttpLimits, so TearDown can restore the
    // defaults.
    const THttpLimits FLimits = HttpLimits;
    TTempFolder FServed;
    const std::string FVersionFile = "1234\n\nhttps://example.invalid/pkg-2.1.deb\n\n2.1\n\n";
    // A 50 003-byte body, large enough for the server to close it after 1000 bytes.
    const std::string FPackage = std::string(50000, 'q') + "end";
};

} // namespace

// A 404 returns its body like any other status. Redirects are followed, both relative and
// absolute, including a 301.
TEST_F(TWinInetGetTest, ReturnsEveryStatusWithItsBody)
{
    TDownloadServer server(FServed.Path());
    server.AnswerNotFound("/gone.txt");
    server.AnswerRedirect("/latest.txt", "/linver_amd64.deb.txt");
    server.AnswerRedirect("/moved.txt", server.BaseUrl() + "linver_amd64.deb.txt", 301);
    struct
    {
        const char* Path;
        std::int32_t Status;
        QByteArray Body;
    } const cases[] = {
        {"linver_amd64.deb.txt", 200, QByteArray::fromStdString(FVersionFile)},
        {"package.deb", 200, QByteArray::fromStdString(FPackage)},
        {"empty.txt", 200, ""},
        {"gone.txt", 404, "Not Found\n"},
        {"missing.txt", 404, "Not Found\n"},
        {"latest.txt", 200, QByteArray::fromStdString(FVersionFile)},
        {"moved.txt", 200, QByteArray::fromStdString(FVersionFile)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        std::int32_t status = -1;
        EXPECT_EQ(WinInetGet(Url(server, c.Path), status), c.Body);
        EXPECT_EQ(status, c.Status);
    }
}

TEST_F(TWinInetGetTest, WithAStreamTheStreamHoldsExactlyTheBody)
{
    TDownloadServer server(FServed.Path());
    // The stream starts with 100 000 bytes and its position at 500. Afterwards it holds exactly
    // the body, so the GET replaces the stream's content instead of writing at that position. The
    // return value becomes "HTTP Result <status>".
    TAnsiStringStream stream(QByteArray(100000, 'x'));
    stream.SetPosition(500);
    std::int32_t status = 0;
    EXPECT_EQ(WinInetGet(Url(server, "linver_amd64.deb.txt"), status, &stream), "HTTP Result 200");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(stream.DataString(), QByteArray::fromStdString(FVersionFile));

    EXPECT_EQ(WinInetGet(Url(server, "missing.txt"), status, &stream), "HTTP Result 404");
    EXPECT_EQ(status, 404);
    EXPECT_EQ(stream.DataString(), "Not Found\n");
}

TEST_F(TWinInetGetTest, HttpsTrustsTheSystemAndTheConfiguredAuthorities)
{
    const TTestCertificateAuthority authority;
    TDownloadServer server(FServed.Path(), &authority);
    const QString url = Url(server, "linver_amd64.deb.txt");

    // Without the authority's file, the server's certificate is refused and the message names the
    // certificate and the URL.
    const QString untrusted = FailureOf(url);
    EXPECT_TRUE(untrusted.startsWith(QLatin1String("Error "))) << untrusted.toStdString();
    EXPECT_TRUE(untrusted.endsWith(QLatin1String(" opening URL ") + url)) << untrusted.toStdString();
    EXPECT_TRUE(untrusted.contains(QLatin1String("certificate"))) << untrusted.toStdString();

    {
        const TEnvVar caFile("QUORVANTA_CA_FILE", authority.CaFile().string());
        std::int32_t status = 0;
        EXPECT_EQ(WinInetGet(url, status), QByteArray::fromStdString(FVersionFile));
        EXPECT_EQ(status, 200);
    }
    {
        // Another authority's file does not make this server trusted.
        const TTestCertificateAuthority other;
        const TEnvVar caFile("QUORVANTA_CA_FILE", other.CaFile().string());
        EXPECT_TRUE(FailureOf(url).endsWith(QLatin1String(" opening URL ") + url));
    }
    {
        // A missing authority file is named in the failure rather than ignored.
        const TEnvVar caFile("QUORVANTA_CA_FILE", (FServed.Path() / "no-such.pem").string());
        const QString failure = FailureOf(url);
        EXPECT_TRUE(failure.contains(QLatin1String("no-such.pem"))) << failure.toStdString();
        EXPECT_TRUE(failure.endsWith(QLatin1String(" opening URL ") + url)) << failure.toStdString();
    }
}

TEST_F(TWinInetGetTest, TransferFailuresRaiseWithTheirTexts)
{
    TDownloadServer server(FServed.Path());
    server.AnswerCloseMidBody("/package.deb", 1000);
    server.AnswerRedirect("/to-file", "file:///etc/passwd");
    server.AnswerRedirect("/loop", "/loop");

    // A connection closed after 1000 of the 50 003 bytes raises the read error with the code as
    // given here. Every other failure below ends with " opening URL <url>": a host that cannot be
    // resolved, a redirect to a file URL, a redirect loop and an ftp URL.
    EXPECT_EQ(FailureOf(Url(server, "package.deb")), QStringLiteral("Error Reading from HTTP: 18"));
    for (const QString& url :
         {QStringLiteral("https://nothing.invalid/linver_amd64.deb.txt"), Url(server, "to-file"),
          Url(server, "loop"), QStringLiteral("ftp://127.0.0.1/x")}) {
        SCOPED_TRACE(url.toStdString());
        const QString failure = FailureOf(url);
        EXPECT_TRUE(failure.startsWith(QLatin1String("Error "))) << failure.toStdString();
        EXPECT_TRUE(failure.endsWith(QLatin1String(" opening URL ") + url)) << failure.toStdString();
    }
}

TEST_F(TWinInetGetTest, ASilentServerEndsTheGetInsteadOfHangingForever)
{
    TLoopbackListener silent; // takes the connection, never answers
    const TFakeClock clock;
    std::atomic<bool> done{false};
    // Time passes on the fake clock only; the GET notices within its next progress call.
    std::thread timePasses([&] {
        while (!done) {
            clock.Advance(10000);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const QString url = QStringLiteral("http://127.0.0.1:%1/linver_amd64.deb.txt").arg(silent.Port());
    const QString failure = FailureOf(url);
    done = true;
    timePasses.join();
    EXPECT_EQ(failure, QStringLiteral("Error no answer from the server for 60 seconds opening URL ") + url);
}

TEST_F(TWinInetGetTest, TheProtocolLogGetsTheAddressAndTheAnswer)
{
    TDownloadServer server(FServed.Path());
    QTemporaryDir logDir;
    const QString logPath = logDir.filePath(QStringLiteral("IPLOG.TXT"));
    OpenLogFile(logPath);
    std::int32_t status = 0;
    WinInetGet(Url(server, "missing.txt"), status);
    // Opening a log in a folder that does not exist closes the current log, which makes the file
    // complete before it is read.
    OpenLogFile(logDir.filePath(QStringLiteral("missing/IPLOG.TXT"))); // closes it

    QFile file(logPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray log = file.readAll();
    EXPECT_TRUE(log.contains(" SynHttpsGet: " + Url(server, "missing.txt").toUtf8())) << log.constData();
    EXPECT_TRUE(log.contains("RESPONSE BODY:\r\nNot Found\n")) << log.constData();
    EXPECT_TRUE(log.contains(" HTTP ERROR 404: Not Found\n")) << log.constData();
}

TEST_F(TWinInetGetTest, ATricklingServerIsEndedByTheTimeLimitWhileTheWaitRuns)
{
    // A byte every 10 ms never lets the server fall silent; only the limit on the whole GET ends it.
    TDownloadServer server(FServed.Path());
    server.AnswerTrickle("/linver_amd64.deb.txt", 10);
    // An hour of allowed silence leaves the 120-second limit on the whole GET as the only one that
    // can end it.
    HttpLimits.SilenceTimeoutMs = 3600000;
    const TFakeClock clock;
    int waits = 0;
    // Each wait call moves the fake clock by one second and never cancels. More than 120 calls are
    // therefore needed, and the time spent lands between 120 and 122 seconds.
    const THttpWaitScope wait([&] {
        ++waits;
        clock.Advance(1000);
        return false;
    });
    const std::uint64_t start = clock.TickCount64();
    EXPECT_EQ(
        FailureOf(Url(server, "linver_amd64.deb.txt")),
        QStringLiteral("Error Reading from HTTP: no complete answer from the server within 120 seconds"));
    EXPECT_GT(clock.TickCount64() - start, 120000u);
    EXPECT_LE(clock.TickCount64() - start, 122000u);
    EXPECT_GT(waits, 120);
}

TEST_F(TWinInetGetTest, ABodyBeyondTheSizeLimitEndsTheGet)
{
    TDownloadServer server(FServed.Path());
    server.AnswerEndless("/endless.txt");
    // The default limit of 1048576 bytes ends an endless body.
    const QString tooLarge = QStringLiteral("the answer is larger than 1048576 bytes");
    EXPECT_EQ(FailureOf(Url(server, "endless.txt")), QStringLiteral("Error Reading from HTTP: ") + tooLarge);

    // The limit itself is allowed; one byte more is not, whether announced or only sent.
    HttpLimits.MaxBodyBytes = static_cast<std::int64_t>(FVersionFile.size());
    std::int32_t status = 0;
    EXPECT_EQ(WinInetGet(Url(server, "linver_amd64.deb.txt"), status),
              QByteArray::fromStdString(FVersionFile));
    HttpLimits.MaxBodyBytes -= 1;
    const QString failure = FailureOf(Url(server, "linver_amd64.deb.txt"));
    EXPECT_TRUE(
        failure.contains(QStringLiteral("the answer is larger than %1 bytes").arg(HttpLimits.MaxBodyBytes)))
        << failure.toStdString();
}

TEST_F(TWinInetGetTest, TheWaitEndsTheGetWithTheCancelMessage)
{
    TDownloadServer server(FServed.Path());
    server.AnswerTrickle("/linver_amd64.deb.txt", 10);
    int waits = 0;
    // The wait returns true on its fifth call, which ends the GET with "Operation Canceled".
    const THttpWaitScope wait([&] { return ++waits == 5; });
    EXPECT_EQ(FailureOf(Url(server, "linver_amd64.deb.txt")), QStringLiteral("Operation Canceled"));
    EXPECT_EQ(waits, 5);

    // The wait belongs to the thread that set it: another thread's GET goes on without it.
    waits = 0;
    // This GET runs on another thread, where this scope's wait is not installed, so waits stays 0.
    std::thread other([&] {
        std::int32_t status = 0;
        WinInetGet(Url(server, "empty.txt"), status);
    });
    other.join();
    EXPECT_EQ(waits, 0);
}
