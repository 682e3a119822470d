#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class TTestCertificateAuthority;

// A download server on 127.0.0.1 on a free port that serves the files under a folder (version
// information, packages) over HTTP, or over HTTPS with a certificate of a test authority. Single
// paths can be made to answer 404, to redirect, to break off in the middle of the body, to trickle or
// to never end. Runs on its
// own threads from construction until the object dies.
class TDownloadServer
{
public:
    explicit TDownloadServer(std::filesystem::path folder,
                             const TTestCertificateAuthority* authority = nullptr);
    ~TDownloadServer();
    TDownloadServer(const TDownloadServer&) = delete;
    TDownloadServer& operator=(const TDownloadServer&) = delete;

    std::uint16_t Port() const;
    // "http://127.0.0.1:<port>/" or "https://..."; ends in "/".
    std::string BaseUrl() const;
    const std::filesystem::path& Folder() const;

    // Paths are the URL's path, beginning with "/".
    void AnswerNotFound(const std::string& path);
    void AnswerRedirect(const std::string& path, const std::string& location, int status = 302);
    // Announces the whole length, sends the first bytesBeforeClose bytes of the file, then closes.
    void AnswerCloseMidBody(const std::string& path, std::size_t bytesBeforeClose);
    // Answers 200 without a length and then sends one byte every intervalMs, without end.
    void AnswerTrickle(const std::string& path, int intervalMs);
    // Answers 200 without a length and then sends bytes as fast as the client takes them, without end.
    void AnswerEndless(const std::string& path);

    // Every request's path, in order of arrival.
    std::vector<std::string> RequestedPaths() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};
