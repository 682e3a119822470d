/*
 * Serves files from a folder over HTTP or, when a test authority is given, over HTTPS, on loopback
 * and with one request per connection. The acceptor thread takes each client from
 * TLoopbackListener and starts a thread for it. That thread wraps the socket in TStream, reads the
 * request head, records the path, and answers either from a per-path rule or from the file under
 * Folder. Rules and the request log are shared between the test thread and the connection threads
 * under Lock; an Answer call affects only requests that arrive after it. The destructor stops
 * accepting before it wakes and joins the connection threads.
 */
#include "tests/support/devicesim/TDownloadServer.h"

#include "tests/support/devicesim/TLoopbackListener.h"
#include "tests/support/devicesim/TTestCertificateAuthority.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// A request whose head grows past this many bytes without a blank line is dropped without an
// answer.
constexpr std::size_t MaxRequestHead = 64 * 1024;
// How long ReadHead waits for each further piece of the head before it gives up on the client.
constexpr int ReadTimeoutMs = 10000;

struct TSslContextDeleter
{
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct TSslDeleter
{
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// Turns each %XX with two hex digits into its byte and copies everything else unchanged, so
// "%2Fa%zz" becomes "/a%zz"; a '%' too close to the end or not followed by hex stays as it is.
std::string PercentDecoded(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// One client connection, plain or TLS.
class TStream
{
public:
    // With a context the TLS handshake runs here and blocks; any failure leaves Broken() true, and
    // Serve then answers nothing. Without a context the stream reads and writes the bare socket.
    TStream(int fd, SSL_CTX* context) : FFd(fd)
    {
        if (context) {
            FSsl.reset(SSL_new(context));
            if (!FSsl || SSL_set_fd(FSsl.get(), fd) != 1 || SSL_accept(FSsl.get()) != 1)
                FBroken = true;
        }
    }

    bool Broken() const { return FBroken; }

    // Reads up to the blank line that ends the request head.
    bool ReadHead(std::string& head)
    {
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < MaxRequestHead) {
            // Bytes already decrypted inside the TLS object do not make the socket readable, so
            // poll could wait for data that is already there; poll only when nothing is pending.
            if (!(FSsl && SSL_pending(FSsl.get()) > 0)) {
                pollfd fd{FFd, POLLIN, 0};
                if (poll(&fd, 1, ReadTimeoutMs) <= 0)
                    return false;
            }
            const int count = FSsl ? SSL_read(FSsl.get(), buffer, sizeof buffer)
                                   : static_cast<int>(recv(FFd, buffer, sizeof buffer, 0));
            // Zero means the client closed and negative means an error; either way there is no
            // complete head.
            if (count <= 0)
                return false;
            head.append(buffer, static_cast<std::size_t>(count));
        }
        // Also false when the size limit was reached without a blank line. Bytes after the blank
        // line stay in head and are ignored.
        return head.find("\r\n\r\n") != std::string::npos;
    }

    bool Write(const std::string& data)
    {
        // Loops because send and SSL_write may take only part of the data. MSG_NOSIGNAL keeps a
        // closed plain socket from raising SIGPIPE, and the connection thread has SIGPIPE blocked
        // for writes made without it.
        for (std::size_t done = 0; done < data.size();) {
            const int count =
                FSsl ? SSL_write(FSsl.get(), data.data() + done, static_cast<int>(data.size() - done))
                     : static_cast<int>(send(FFd, data.data() + done, data.size() - done, MSG_NOSIGNAL));
            if (count <= 0)
                return false;
            done += static_cast<std::size_t>(count);
        }
        return true;
    }

    // Sends the TLS close notification only after a handshake that succeeded; the socket itself is
    // closed by the connection's thread after Serve returns.
    void Finish()
    {
        if (FSsl && !FBroken)
            SSL_shutdown(FSsl.get());
    }

private:
    int FFd;
    std::unique_ptr<SSL, TSslDeleter> FSsl;
    bool FBroken = false;
};

} // namespace

struct TDownloadServer::TImpl
{
    // Location is used only by Redirect. Status holds the redirect's status or, for Trickle, the
    // interval between bytes in milliseconds. Bytes is how much of the file CloseMidBody sends.
    struct TRule
    {
        enum class TKind
        {
            NotFound,
            Redirect,
            CloseMidBody,
            Trickle,
            Endless
        } Kind;
        std::string Location;
        int Status = 302;
        std::size_t Bytes = 0;
    };
    // Done turns true under Lock once the thread has closed Fd. That tells StartConnection to join
    // and forget the connection, and tells the destructor not to shut down a descriptor number
    // that may already be reused.
    struct TConnection
    {
        std::thread Thread;
        int Fd = -1;
        std::atomic<bool> Done{false};
    };

    std::filesystem::path Folder;
    std::unique_ptr<SSL_CTX, TSslContextDeleter> Context;
    TLoopbackListener Listener;
    std::thread Acceptor;

    mutable std::mutex Lock;
    std::map<std::string, TRule> Rules;
    std::vector<std::string> Requests;
    std::list<std::shared_ptr<TConnection>> Connections;

    // Listener is bound before this body runs, and the acceptor thread starts last, so a
    // certificate that fails to load throws before any thread exists.
    TImpl(std::filesystem::path folder, const TTestCertificateAuthority* authority)
        : Folder(std::move(folder))
    {
        if (authority) {
            Context.reset(SSL_CTX_new(TLS_server_method()));
            if (!Context ||
                SSL_CTX_use_certificate_file(Context.get(), authority->CertificateFile().c_str(),
                                             SSL_FILETYPE_PEM) != 1 ||
                SSL_CTX_use_PrivateKey_file(Context.get(), authority->KeyFile().c_str(), SSL_FILETYPE_PEM) !=
                    1)
                throw std::runtime_error("download server: cannot load the test certificate");
            // busybox's TLS client (the device's downloads) names no signature algorithms, which leaves
            // TLS 1.2 with SHA-1 handshake signatures; OpenSSL allows those only at security level 0.
            SSL_CTX_set_cipher_list(Context.get(), "DEFAULT:@SECLEVEL=0");
        }
        Acceptor = std::thread([this] { Accept(); });
    }

    // Stop comes first so Accept returns -1, then the acceptor is joined so no connection can be
    // added afterwards.
    ~TImpl()
    {
        Listener.Stop();
        Acceptor.join();
        // The list is taken out under Lock and the live sockets are shut down to wake threads
        // blocked in poll, read or write. The joins happen outside the lock because each thread
        // takes Lock before it closes its socket.
        std::list<std::shared_ptr<TConnection>> connections;
        {
            std::lock_guard lock(Lock);
            connections.swap(Connections);
            for (auto& connection : connections)
                if (!connection->Done)
                    shutdown(connection->Fd, SHUT_RDWR);
        }
        for (auto& connection : connections)
            connection->Thread.join();
    }

    void Accept()
    {
        // Lock is held while the connection starts, so the new thread's first use of Lock, when it
        // records its request, waits until the connection is in the list.
        for (int fd; (fd = Listener.Accept()) >= 0;) {
            auto connection = std::make_shared<TConnection>();
            connection->Fd = fd;
            std::lock_guard lock(Lock);
            StartConnection(Connections, connection, [this](TConnection& started) {
                Serve(started.Fd);
                std::lock_guard connectionLock(Lock);
                close(started.Fd);
                started.Done = true;
            });
        }
    }

    // Handles the single request of a connection: parse it, record it, then answer by rule or by
    // file; returning ends the connection.
    void Serve(int fd)
    {
        TStream stream(fd, Context.get());
        std::string head;
        if (stream.Broken() || !stream.ReadHead(head))
            return;
        // "GET /path HTTP/1.1"
        const std::size_t methodEnd = head.find(' ');
        // For "GET /a%20b?x=1 HTTP/1.1" this yields the method "GET" and the path "/a b".
        const std::size_t targetEnd = head.find(' ', methodEnd + 1);
        if (methodEnd == std::string::npos || targetEnd == std::string::npos)
            return;
        const std::string method = head.substr(0, methodEnd);
        std::string path = PercentDecoded(head.substr(methodEnd + 1, targetEnd - methodEnd - 1));
        if (const std::size_t query = path.find('?'); query != std::string::npos)
            path.erase(query);

        // The rule is copied under the lock so the answer can be written without holding it.
        std::optional<TRule> rule;
        {
            std::lock_guard lock(Lock);
            // Every path is recorded, including those answered 404 or redirected, with the query
            // removed and percent-decoding applied.
            Requests.push_back(path);
            if (const auto found = Rules.find(path); found != Rules.end())
                rule = found->second;
        }
        // For the 404 and file answers, HEAD gets the same status line and headers but no body.
        const bool withBody = method != "HEAD";
        if (rule && rule->Kind == TRule::TKind::Redirect) {
            stream.Write("HTTP/1.1 " + std::to_string(rule->Status) + " Redirect\r\nLocation: " +
                         rule->Location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            stream.Finish();
            return;
        }
        if (rule && (rule->Kind == TRule::TKind::Trickle || rule->Kind == TRule::TKind::Endless)) {
            // Trickle passes its stored interval, which is at least 1; Endless passes 0, the
            // send-as-fast-as-possible mode.
            SendWithoutEnd(stream, fd, rule->Kind == TRule::TKind::Trickle ? rule->Status : 0);
            return;
        }
        std::string body;
        // The file is read only when no NotFound rule applies; a file that cannot be served gets
        // the same 404 answer.
        if (!(rule && rule->Kind == TRule::TKind::NotFound) && !ReadServedFile(path, body)) {
            rule = TRule{TRule::TKind::NotFound, {}, 0, 0};
        }
        if (rule && rule->Kind == TRule::TKind::NotFound) {
            const std::string text = "Not Found\n";
            stream.Write("HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: " +
                         std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" +
                         (withBody ? text : ""));
            stream.Finish();
            return;
        }
        const std::string headers =
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
        // Content-Length announces the whole file: a 1000-byte file with Bytes 300 gets
        // "Content-Length: 1000" and 300 bytes, and then the socket is closed without Finish.
        if (rule && rule->Kind == TRule::TKind::CloseMidBody) {
            // No orderly TLS close either: the connection just breaks.
            stream.Write(headers + body.substr(0, std::min(rule->Bytes, body.size())));
            return;
        }
        // Finish runs only after every byte has gone out.
        if (stream.Write(headers + (withBody ? body : "")))
            stream.Finish();
    }

    // A body without a length that goes on until the client leaves or the server stops: a byte every
    // intervalMs, or as fast as the client reads when intervalMs is 0.
    static void SendWithoutEnd(TStream& stream, int fd, int intervalMs)
    {
        if (!stream.Write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n"))
            return;
        // Sends one byte per interval, or 16 KiB per write so that the client's reading speed sets
        // the pace.
        const std::string piece = intervalMs > 0 ? std::string("x") : std::string(16384, 'x');
        for (;;) {
            if (intervalMs > 0) {
                // Wakes early when the client closes or the server shuts the connection down.
                pollfd wait{fd, POLLIN, 0};
                // A timeout (0) sends the next byte; client input, a hangup or a poll error (-1)
                // ends the body.
                if (poll(&wait, 1, intervalMs) != 0)
                    return;
            }
            if (!stream.Write(piece))
                return;
        }
    }

    // Rejects paths that do not start with "/", or that contain a NUL byte or a "/../" segment, or
    // that end in "/..", then reads the file under Folder. Only regular files count, so a folder
    // or a missing file gives false.
    bool ReadServedFile(const std::string& path, std::string& body) const
    {
        if (path.empty() || path[0] != '/' || path.find("/../") != std::string::npos ||
            path.ends_with("/..") || path.find('\0') != std::string::npos)
            return false;
        // The leading "/" is dropped, because appending an absolute path would replace Folder.
        const std::filesystem::path file = Folder / path.substr(1);
        std::error_code error;
        if (!std::filesystem::is_regular_file(file, error))
            return false;
        std::ifstream in(file, std::ios::binary);
        body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return true;
    }
};

TDownloadServer::TDownloadServer(std::filesystem::path folder, const TTestCertificateAuthority* authority)
    : FImpl(std::make_unique<TImpl>(std::move(folder), authority))
{}

TDownloadServer::~TDownloadServer() = default;

std::uint16_t TDownloadServer::Port() const
{
    return FImpl->Listener.Port();
}

std::string TDownloadServer::BaseUrl() const
{
    // The scheme follows whether a TLS context exists, which is whether an authority was given.
    return std::string(FImpl->Context ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(FImpl->Listener.Port()) + "/";
}

const std::filesystem::path& TDownloadServer::Folder() const
{
    return FImpl->Folder;
}

void TDownloadServer::AnswerNotFound(const std::string& path)
{
    std::lock_guard lock(FImpl->Lock);
    // Each Answer call replaces any earlier rule for the same exact path, compared as Serve sees
    // it: decoded and without a query.
    FImpl->Rules[path] = {TImpl::TRule::TKind::NotFound, {}, 0, 0};
}

void TDownloadServer::AnswerRedirect(const std::string& path, const std::string& location, int status)
{
    std::lock_guard lock(FImpl->Lock);
    FImpl->Rules[path] = {TImpl::TRule::TKind::Redirect, location, status, 0};
}

void TDownloadServer::AnswerCloseMidBody(const std::string& path, std::size_t bytesBeforeClose)
{
    std::lock_guard lock(FImpl->Lock);
    FImpl->Rules[path] = {TImpl::TRule::TKind::CloseMidBody, {}, 0, bytesBeforeClose};
}

void TDownloadServer::AnswerTrickle(const std::string& path, int intervalMs)
{
    std::lock_guard lock(FImpl->Lock);
    // The interval is raised to at least 1 ms, because Serve treats 0 as Endless's
    // send-as-fast-as-possible mode.
    FImpl->Rules[path] = {TImpl::TRule::TKind::Trickle, {}, std::max(intervalMs, 1), 0};
}

void TDownloadServer::AnswerEndless(const std::string& path)
{
    std::lock_guard lock(FImpl->Lock);
    FImpl->Rules[path] = {TImpl::TRule::TKind::Endless, {}, 0, 0};
}

std::vector<std::string> TDownloadServer::RequestedPaths() const
{
    std::lock_guard lock(FImpl->Lock);
    // Returns a copy taken under the lock, so the caller can read it while connections keep adding
    // to the log.
    return FImpl->Requests;
}
