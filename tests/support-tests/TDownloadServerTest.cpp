/*
 * Exercises TDownloadServer, a local HTTP(S) server over a temporary folder, by fetching from it
 * with libcurl and checking the result code, status and body. The fixture writes a small version
 * file and a 100003-byte package before each test. Each test then starts its own server on that
 * folder, registers scripted answers (not found, redirect, close mid-body) and compares what Fetch
 * returns. The HTTPS test builds a test certificate authority and shows the server is trusted only
 * when curl is given that authority's CA file.
 */
#include "tests/support/devicesim/TDownloadServer.h"
#include "tests/support/devicesim/TTempFolder.h"
#include "tests/support/devicesim/TTestCertificateAuthority.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <fstream>

namespace {

// Outcome of one transfer: the libcurl code, the HTTP status read after the transfer, and every
// body byte the write callback received, including those of a broken transfer.
struct TFetch
{
    CURLcode Result = CURLE_OK;
    long Status = 0;
    std::string Body;
};

// One GET with libcurl, following redirects; caFile empty means the system's trust store.
TFetch Fetch(const std::string& url, const std::string& caFile = {})
{
    TFetch fetch;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Redirects are followed, so the "latest" and "elsewhere" cases end on the target's body, and
    // Status is the final response's code, 200, not the redirect's.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L); // "/../" reaches the server as written
    if (!caFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &fetch.Body);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* target) {
            // Returning the full chunk size tells libcurl the chunk was taken; any other value
            // would abort the transfer.
            static_cast<std::string*>(target)->append(data, size * count);
            return size * count;
        });
    fetch.Result = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &fetch.Status);
    curl_easy_cleanup(curl);
    return fetch;
}

class TDownloadServerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The served folder is laid out fresh for each test: version.txt at the top and the
        // package under release/.
        std::filesystem::create_directories(FFolder.Path() / "release");
        std::ofstream(FFolder.Path() / "version.txt") << "1.2.3\n";
        std::ofstream(FFolder.Path() / "release" / "package.tar.gz", std::ios::binary) << FPackage;
    }

    TTempFolder FFolder;
    // 100000 'p' bytes and then "end", so a cut at byte 1000 or 500 leaves only 'p' bytes and
    // never the tail.
    const std::string FPackage = std::string(100000, 'p') + "end";
};

} // namespace

TEST_F(TDownloadServerTest, ServesTheFolderAndAnswersWhatTestsAskFor)
{
    TDownloadServer server(FFolder.Path());
    server.AnswerNotFound("/version.txt.gone");
    server.AnswerRedirect("/latest", "/release/package.tar.gz");
    // An absolute redirect with an explicit 301; "/latest" above uses the default status.
    server.AnswerRedirect("/elsewhere", server.BaseUrl() + "version.txt", 301);

    struct TCase
    {
        std::string Path;
        CURLcode Result;
        long Status;
        std::string Body;
    };
    // "%2E" is an encoded dot, so the server must decode the path before looking up the file; the
    // "/../" case reaches the server only because Fetch sets CURLOPT_PATH_AS_IS, and it must get
    // 404 rather than a file outside the folder.
    for (const TCase& c :
         {TCase{"version.txt", CURLE_OK, 200, "1.2.3\n"},
          TCase{"release/package.tar.gz", CURLE_OK, 200, FPackage},
          TCase{"release/package%2Etar.gz", CURLE_OK, 200, FPackage},
          TCase{"missing.txt", CURLE_OK, 404, "Not Found\n"},
          TCase{"version.txt.gone", CURLE_OK, 404, "Not Found\n"},
          TCase{"release/../../etc/passwd", CURLE_OK, 404, "Not Found\n"},
          TCase{"latest", CURLE_OK, 200, FPackage}, TCase{"elsewhere", CURLE_OK, 200, "1.2.3\n"}}) {
        SCOPED_TRACE(c.Path);
        const TFetch fetch = Fetch(server.BaseUrl() + c.Path);
        EXPECT_EQ(fetch.Result, c.Result);
        EXPECT_EQ(fetch.Status, c.Status);
        EXPECT_EQ(fetch.Body, c.Body);
    }
    // RequestedPaths gives the paths in request order with a leading slash; the first fetch was
    // version.txt.
    const auto requests = server.RequestedPaths();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0], "/version.txt");
    EXPECT_EQ(requests[2], "/release/package.tar.gz");
}

TEST_F(TDownloadServerTest, CloseMidBodyBreaksTheTransfer)
{
    TDownloadServer server(FFolder.Path());
    // The server stops after 1000 body bytes, so libcurl gets fewer bytes than announced and
    // reports CURLE_PARTIAL_FILE, while the body holds exactly those 1000 bytes.
    server.AnswerCloseMidBody("/release/package.tar.gz", 1000);
    const TFetch fetch = Fetch(server.BaseUrl() + "release/package.tar.gz");
    EXPECT_EQ(fetch.Result, CURLE_PARTIAL_FILE);
    EXPECT_EQ(fetch.Body, FPackage.substr(0, 1000));
}

TEST_F(TDownloadServerTest, HttpsIsTrustedThroughTheTestAuthorityOnly)
{
    const TTestCertificateAuthority authority;
    TDownloadServer server(FFolder.Path(), &authority);
    // rfind at position 0 checks that BaseUrl starts with the https loopback prefix.
    ASSERT_EQ(server.BaseUrl().rfind("https://127.0.0.1:", 0), 0u);

    const TFetch trusted = Fetch(server.BaseUrl() + "version.txt", authority.CaFile().string());
    EXPECT_EQ(trusted.Result, CURLE_OK);
    EXPECT_EQ(trusted.Body, "1.2.3\n");

    // Without CAINFO curl checks against the system trust store, so the server's certificate is
    // rejected.
    const TFetch untrusted = Fetch(server.BaseUrl() + "version.txt");
    EXPECT_EQ(untrusted.Result, CURLE_PEER_FAILED_VERIFICATION);

    // Over TLS the test asks only that the cut transfer fails, not for a particular code.
    server.AnswerCloseMidBody("/release/package.tar.gz", 500);
    const TFetch broken = Fetch(server.BaseUrl() + "release/package.tar.gz", authority.CaFile().string());
    EXPECT_NE(broken.Result, CURLE_OK);
}
