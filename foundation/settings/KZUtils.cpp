/*
 * Gathers platform services behind one set of calls: opening files and URLs, HTTP(S) GETs over
 * libcurl, temp file names and folder creation, starting and reaping processes, path cleanup, and
 * host, disk and number helpers. A GET runs from WinInetGet through THttpRequest into
 * TImpl::Perform, which sets up the easy handle; Transfer then drives a multi handle while the
 * callbacks stream the body into a TStream and track activity, limits and which headers are final.
 * Started processes share ProcessMutex and ReapedProcesses, so a handle whose end ProcessEnded
 * already collected is not waited on again by CloseProcessHandle. At load, a static initialiser
 * installs hooks and fills the computer and user names.
 */
#include "foundation/settings/KZUtils.h"

#include "foundation/core/BasicsPaths.h"
#include "foundation/core/Exception.h"
#include "foundation/core/KZAnsiStringUtils.h"
#include "foundation/core/KZAnsiStrings.h"
#include "foundation/core/KZCheckpoints.h"
#include "foundation/core/KZClock.h"
#include "foundation/core/KZGlobal.h"
#include "foundation/core/KZPromises.h"
#include "foundation/core/KZThreads.h"
#include "foundation/core/WinFile64.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <curl/curl.h>
#include <exception>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <netdb.h>
#include <pwd.h>
#include <set>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// The process environment, passed unchanged to each child that StartProgram or Spawn starts.
extern char** environ;

namespace {

// What the child does before the program runs: it keeps only standard input, output and error,
// so that no descriptor of ours (an open secret file) reaches the program; and it changes into
// the working folder when there is one.
class TChildActions
{
public:
    // The actions are recorded in order: first close every descriptor above standard error, then
    // change folder. FError keeps the first failure, and the change of folder is not recorded once
    // a failure has occurred. An empty workingFolder leaves the child in the parent's folder.
    explicit TChildActions(const QByteArray& workingFolder = QByteArray())
    {
        posix_spawn_file_actions_init(&FActions);
        FError = posix_spawn_file_actions_addclosefrom_np(&FActions, STDERR_FILENO + 1);
        if (FError == 0 && !workingFolder.isEmpty())
            FError = posix_spawn_file_actions_addchdir_np(&FActions, workingFolder.constData());
    }
    ~TChildActions() { posix_spawn_file_actions_destroy(&FActions); }
    // Copying is deleted, so the recorded actions are destroyed exactly once, by the one owner.
    TChildActions(const TChildActions&) = delete;
    TChildActions& operator=(const TChildActions&) = delete;
    const posix_spawn_file_actions_t* Get() const { return &FActions; }
    // Not 0 when an action could not be recorded: a child started without it would inherit our
    // descriptors or run in the wrong folder, so nothing is started.
    int Error() const { return FError; }

private:
    posix_spawn_file_actions_t FActions;
    int FError = 0;
};

// Starts the executable at path directly, with its own path as the only argument. Errors from
// posix_spawn become shell codes: ENOENT gives SE_ERR_FNF, EACCES or EPERM gives
// SE_ERR_ACCESSDENIED, and any other error gives ERROR_BAD_FORMAT.
std::int32_t StartProgram(const QString& path)
{
    QByteArray file = QFile::encodeName(path);
    // argv points into file, so file must outlive the posix_spawn call below.
    char* argv[] = {file.data(), nullptr};
    pid_t pid = 0;
    const TChildActions actions;
    // Out of memory or resources, ShellExecute's 0.
    if (actions.Error() != 0)
        return 0;
    const int error = posix_spawn(&pid, file.constData(), actions.Get(), nullptr, argv, environ);
    if (error != 0) {
        if (error == ENOENT)
            return SE_ERR_FNF;
        if (error == EACCES || error == EPERM)
            return SE_ERR_ACCESSDENIED;
        return ERROR_BAD_FORMAT;
    }
    // The caller does not wait for the program; reap it when it ends so that it leaves no zombie.
    std::thread([pid] {
        int status = 0;
        // EINTR only means a signal cut the wait short, so the wait is repeated; any other failure
        // ends the thread.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return ShellOpenSucceeded;
}

// Hands url to the desktop's default handler. The result is SE_ERR_NOASSOC when Qt reports that
// the URL could not be opened.
std::int32_t OpenWithDesktop(const QUrl& url)
{
    // The desktop starts its opener without closing anything, unlike our own starts: so every
    // descriptor of ours is closed on exec first, and stays so, since no program is to get any.
    // Without that, nothing is opened (ShellExecute's 0).
    if (close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
        return 0;
    return QDesktopServices::openUrl(url) ? ShellOpenSucceeded : SE_ERR_NOASSOC;
}

} // namespace

std::int32_t ShellOpen(const QString& fileOrURL)
{
    if (fileOrURL.trimmed().isEmpty())
        return SE_ERR_FNF;
    const QFileInfo info(fileOrURL);
    if (!info.exists()) {
        // A scheme of one letter would be a drive letter, which is no URL.
        const QUrl url(fileOrURL, QUrl::StrictMode);
        if (url.isValid() && url.scheme().size() > 1)
            return OpenWithDesktop(url);
        return SE_ERR_FNF;
    }
    // A folder with its execute bit set is not a file, so it is opened rather than started.
    if (info.isFile() && info.isExecutable())
        return StartProgram(info.absoluteFilePath());
    return OpenWithDesktop(QUrl::fromLocalFile(info.absoluteFilePath()));
}

// ---------------------------------------------------------------------------------------------
// HTTP(S) GET over libcurl.

THttpLimits HttpLimits;

namespace {

// The bounds that ReadResponseToStream clamps chunk sizes to: a size of 0 or below becomes 10240,
// and a size above 1048576 becomes 1048576.
constexpr std::int64_t DefaultChunkSize = 10240;
constexpr std::int64_t MaxChunkSize = 1048576;
constexpr char UserAgent[] = "Quorvanta";

// ok only says whether the file could be opened. An empty file that opens gives ok with empty
// bytes, which callers must check for themselves.
QByteArray ReadWholeFile(const QString& path, bool& ok)
{
    QFile file(path);
    ok = file.open(QIODevice::ReadOnly);
    return ok ? file.readAll() : QByteArray();
}

} // namespace

namespace {
// The wait of this thread's GETs (THttpWaitScope).
thread_local THttpWait ThreadWait;
} // namespace

// Installs wait as this thread's wait for the life of the scope and keeps the previous wait, which
// the destructor restores. Scopes on one thread therefore nest, and must end in the reverse order
// of their creation.
THttpWaitScope::THttpWaitScope(THttpWait wait) : FBefore(std::exchange(ThreadWait, std::move(wait))) {}

THttpWaitScope::~THttpWaitScope()
{
    ThreadWait = std::move(FBefore);
}

// Holds the state of one GET: the easy handle, the sink, and the flags the callbacks set while the
// transfer runs. Perform reads these flags afterwards to choose the error text.
struct THttpRequest::TImpl
{
    // Why this code cut the GET short rather than the library ending it. Silent and TooLong come
    // from the clocks in LimitReached; TooLarge comes from the body limit.
    enum class TStop
    {
        None,
        Silent,
        TooLong,
        TooLarge
    };

    QString Url;
    // The easy handle, owned by the request; the multi handle in Transfer only borrows it, and
    // GetHttpStatusCode queries it after the transfer.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> Curl{nullptr, curl_easy_cleanup};
    // libcurl writes its message for the last failure here. Perform prefers this message over the
    // generic text of the code whenever it is not empty.
    char ErrorBuffer[CURL_ERROR_SIZE] = {};
    TStream* Sink = nullptr;
    // An exception thrown by the sink inside OnBody, kept here until the transfer has returned.
    std::exception_ptr SinkError;
    // The headers of the answer that carries the body (not a redirect) have arrived: a failure from
    // here on is a failed read, before it a failed opening.
    bool FinalHeaders = false;
    // Set by a Location header in the current response. Each status line resets it, so only a
    // Location in the last response counts.
    bool LocationSeen = false;
    // Set once Perform has run, whatever the outcome; before that, GetHttpStatusCode answers 0.
    bool Performed = false;
    TStop Stop = TStop::None;
    // Body bytes accepted so far, which OnBody compares against MaxBodyBytes.
    std::int64_t BodyBytes = 0;
    // Tick counts from GetTickCount64Ex: when the transfer began, and when a header, body or
    // progress change was last seen. LastDownloaded is the byte count last reported to OnProgress,
    // so a repeated count does not refresh LastActivity.
    std::uint64_t Started = 0;
    std::uint64_t LastActivity = 0;
    curl_off_t LastDownloaded = 0;

    // libcurl calls this for each header line, including the status line and the blank line that
    // ends each response. On the blank line, a code of 200 or above that is not a 3xx with a
    // Location marks the final answer: 301 with a Location leaves FinalHeaders false, while 200 or
    // 404 sets it, and 100 does not. Returning the full size lets the transfer go on.
    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self)
    {
        auto* impl = static_cast<TImpl*>(self);
        const QByteArray line(data, static_cast<qsizetype>(size * count));
        impl->LastActivity = GetTickCount64Ex();
        if (line.startsWith("HTTP/")) {
            impl->LocationSeen = false;
        } else if (line.toLower().startsWith("location:")) {
            impl->LocationSeen = true;
        } else if (line.trimmed().isEmpty()) {
            long code = 0;
            curl_easy_getinfo(impl->Curl.get(), CURLINFO_RESPONSE_CODE, &code);
            const bool redirected = code / 100 == 3 && impl->LocationSeen;
            if (code >= 200 && !redirected)
                impl->FinalHeaders = true;
        }
        return size * count;
    }

    // The byte budget is checked before anything is written. With MaxBodyBytes at 1000 and 900
    // bytes taken, a chunk of 200 exceeds the remaining 100, so Stop becomes TooLarge and
    // returning 0 makes libcurl end with a write error. A short write by the sink also returns 0,
    // but leaves Stop at None.
    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self)
    {
        auto* impl = static_cast<TImpl*>(self);
        const std::size_t bytes = size * count;
        impl->LastActivity = GetTickCount64Ex();
        try {
            if (bytes > static_cast<std::size_t>(HttpLimits.MaxBodyBytes - impl->BodyBytes)) {
                impl->Stop = TStop::TooLarge;
                return 0;
            }
            impl->BodyBytes += static_cast<std::int64_t>(bytes);
            const auto n = static_cast<std::int32_t>(bytes);
            if (impl->Sink->Write(data, n) != n)
                return 0;
        } catch (...) {
            // No exception may cross the transfer library; it is raised again once the transfer ends.
            impl->SinkError = std::current_exception();
            return 0;
        }
        return bytes;
    }

    // Every byte of the body counts as a sign of life.
    static int OnProgress(void* self, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t)
    {
        auto* impl = static_cast<TImpl*>(self);
        if (downloaded != impl->LastDownloaded) {
            impl->LastDownloaded = downloaded;
            impl->LastActivity = GetTickCount64Ex();
        }
        // Returning 0 lets the transfer go on; the time limits are enforced in Transfer instead.
        return 0;
    }

    // Why the GET ends before the transfer does, if it does.
    TStop LimitReached() const
    {
        // Silence is checked first, so a GET that is both silent and past its total time reports
        // silence.
        if (MillisecondsSince(LastActivity) > HttpLimits.SilenceTimeoutMs)
            return TStop::Silent;
        if (MillisecondsSince(Started) > HttpLimits.TotalTimeoutMs)
            return TStop::TooLong;
        return TStop::None;
    }

    // The limits are given in whole seconds because the division truncates: a SilenceTimeoutMs of
    // 30500 reads as 30 seconds. None gives an empty text.
    QString StopText() const
    {
        switch (Stop) {
        case TStop::Silent:
            return QStringLiteral("no answer from the server for %1 seconds")
                .arg(HttpLimits.SilenceTimeoutMs / 1000);
        case TStop::TooLong:
            return QStringLiteral("no complete answer from the server within %1 seconds")
                .arg(HttpLimits.TotalTimeoutMs / 1000);
        case TStop::TooLarge:
            return QStringLiteral("the answer is larger than %1 bytes").arg(HttpLimits.MaxBodyBytes);
        case TStop::None:
            break;
        }
        return {};
    }

    // Runs the transfer, and between its waits for the server the thread's wait, so that the window
    // goes on working and Cancel ends the GET. The limits are looked at after every wait.
    CURLcode Transfer()
    {
        // A multi handle is used so that the loop regains control at least every WaitSliceMs, to
        // run the thread's wait and check the limits.
        const std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(),
                                                                          curl_multi_cleanup);
        // A failed setup throws an Exception instead of returning a CURLcode, so none of Perform's
        // error texts apply to it.
        if (!multi || curl_multi_add_handle(multi.get(), Curl.get()) != CURLM_OK)
            throw Exception(QStringLiteral("Unable to initialize Wininet"));
        // Declared after multi, so this guard runs first and takes the easy handle out before the
        // multi handle is cleaned up. The easy handle itself stays open for later queries.
        const auto detach = qScopeGuard([&] { curl_multi_remove_handle(multi.get(), Curl.get()); });
        for (;;) {
            int running = 0;
            // A multi error is returned as CURLE_OUT_OF_MEMORY, and Perform turns it into an
            // opening or read error like any other code.
            if (curl_multi_perform(multi.get(), &running) != CURLM_OK)
                return CURLE_OUT_OF_MEMORY;
            if (running == 0)
                break;
            // A wait that returns true cancels the GET. The exception passes through Perform,
            // whose guard still clears the sink and marks the request performed.
            if (ThreadWait && ThreadWait())
                throw Exception(QStringLiteral("Operation Canceled"));
            // A stop already set by a callback, such as TooLarge, is kept; the clocks are read
            // only when no stop is set.
            if (Stop == TStop::None)
                Stop = LimitReached();
            if (Stop != TStop::None)
                return CURLE_ABORTED_BY_CALLBACK;
            // Sleeps until there is socket activity or WaitSliceMs has passed. The result is
            // ignored because the next curl_multi_perform finds out what happened.
            curl_multi_poll(multi.get(), nullptr, 0, HttpLimits.WaitSliceMs, nullptr);
        }
        int left = 0;
        // The finished transfer's result is read from the multi handle's messages. If there is no
        // message for this handle, the GET counts as a receive error.
        while (const CURLMsg* message = curl_multi_info_read(multi.get(), &left))
            if (message->msg == CURLMSG_DONE && message->easy_handle == Curl.get())
                return message->data.result;
        return CURLE_RECV_ERROR;
    }

    // Builds "Error <text> opening URL <url>", the form used for every failure that happens before
    // the final headers.
    QString OpeningError(const QString& text) const
    {
        return QStringLiteral("Error ") + text + QStringLiteral(" opening URL ") + Url;
    }

    // The system's authorities and those of QUORVANTA_CA_FILE, as one bundle for the transfer.
    void AddExtraAuthorities()
    {
        // When the variable is unset or empty, libcurl's own authority settings are left
        // untouched.
        const QString extraFile = GetEnv(QStringLiteral("QUORVANTA_CA_FILE"));
        if (extraFile.isEmpty())
            return;
        bool ok = false;
        const QByteArray extra = ReadWholeFile(extraFile, ok);
        // A file that cannot be read, or that is empty, fails the GET before any connection is
        // made.
        if (!ok || extra.isEmpty())
            throw Exception(
                OpeningError(QStringLiteral("reading the certificate authorities of ") + extraFile));
        QByteArray bundle;
        const char* systemBundle = nullptr;
        // The default bundle path libcurl reports, if any. Its contents go first because the blob
        // set below replaces that file. If the default bundle cannot be read, the bundle holds
        // only a newline and the extra authorities.
        if (curl_easy_getinfo(Curl.get(), CURLINFO_CAINFO, &systemBundle) == CURLE_OK && systemBundle) {
            bundle = ReadWholeFile(QFile::decodeName(systemBundle), ok);
            bundle.append('\n');
        }
        bundle.append(extra);
        // CURL_BLOB_COPY makes libcurl keep its own copy, so bundle may be destroyed when this
        // method returns.
        curl_blob blob{bundle.data(), static_cast<std::size_t>(bundle.size()), CURL_BLOB_COPY};
        curl_easy_setopt(Curl.get(), CURLOPT_CAINFO_BLOB, &blob);
    }

    // Sets the options, runs Transfer and turns the outcome into exceptions. A sink error is
    // rethrown as it is, and success returns. Any other failure is a read error once FinalHeaders
    // is set, and an opening error before that. Its text is the stop reason, then libcurl's
    // message, then the code's text, in that order of preference.
    void Perform(TStream& sink, std::int64_t chunkSize)
    {
        CURL* curl = Curl.get();
        const QByteArray url = Url.toUtf8();
        curl_easy_setopt(curl, CURLOPT_URL, url.constData());
        curl_easy_setopt(curl, CURLOPT_USERAGENT, UserAgent);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, ErrorBuffer);
        // Only http and https are allowed, both for the first URL and, through the redirect
        // protocols below, for each redirect, up to MaxRedirects.
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(HttpLimits.MaxRedirects));
        // The peer's certificate is verified, and its name must match the host.
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(HttpLimits.ConnectTimeoutMs));
        // NOSIGNAL stops libcurl from using signals for its timeouts, since a GET may run on any
        // thread.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        // The receive buffer takes the chunk size that ReadResponseToStream has already clamped.
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(chunkSize));
        // A server that announces a larger length is refused before the body arrives, with
        // CURLE_FILESIZE_EXCEEDED. OnBody applies the same limit to bodies whose length is not
        // announced.
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(HttpLimits.MaxBodyBytes));
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &TImpl::OnHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &TImpl::OnBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
        // Progress reporting must be on, or OnProgress is never called and only headers and body
        // chunks would refresh LastActivity.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &TImpl::OnProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
        AddExtraAuthorities();

        Sink = &sink;
        // Both clocks start after all options and the authority file are set, so setup time does
        // not count against the limits.
        Started = LastActivity = GetTickCount64Ex();
        // Runs on every way out of Perform, including a cancel or a sink exception.
        const auto done = qScopeGuard([this] {
            Sink = nullptr;
            Performed = true;
        });
        const CURLcode result = Transfer();
        // The sink's own exception takes precedence over any transfer code, because the transfer
        // failed only when OnBody returned 0.
        if (SinkError)
            std::rethrow_exception(SinkError);
        if (result == CURLE_OK)
            return;
        // A length announced beyond the limit ends the GET before any of the body.
        if (result == CURLE_FILESIZE_EXCEEDED)
            Stop = TStop::TooLarge;
        // Example: a 200 answer whose body then goes silent throws "Error Reading from HTTP: no
        // answer from the server for N seconds", while a failed connection throws an opening error
        // with libcurl's message.
        if (FinalHeaders && Stop != TStop::None)
            throw Exception(QStringLiteral("Error Reading from HTTP: ") + StopText());
        if (FinalHeaders)
            throw Exception(QStringLiteral("Error Reading from HTTP: ") + QString::number(result));
        QString text;
        if (Stop != TStop::None)
            text = StopText();
        else if (ErrorBuffer[0] != '\0')
            text = QString::fromUtf8(ErrorBuffer).trimmed();
        else
            text = WinInetErrorText(result);
        throw Exception(OpeningError(text));
    }
};

// libcurl's global setup runs once per process, before the first easy handle is made, on whichever
// thread gets here first.
THttpRequest::THttpRequest(const QString& url) : FImpl(std::make_unique<TImpl>())
{
    static std::once_flag globalInit;
    std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    FImpl->Url = url;
    FImpl->Curl.reset(curl_easy_init());
    if (!FImpl->Curl)
        throw Exception(QStringLiteral("Unable to initialize Wininet"));
}

THttpRequest::~THttpRequest() = default;

const QString& THttpRequest::Url() const
{
    return FImpl->Url;
}

// libcurl's text for the code, with trailing spaces, control characters and dots removed: "text. "
// becomes "text".
QString WinInetErrorText(std::int32_t errorCode)
{
    QString text = QString::fromUtf8(curl_easy_strerror(static_cast<CURLcode>(errorCode)));
    while (!text.isEmpty() && (text.back().unicode() <= 32 || text.back() == QLatin1Char('.')))
        text.chop(1);
    return text;
}

// The code of the last response libcurl received, which after followed redirects is the final
// response. It is 0 before Perform and when no response arrived, and a failed query throws.
std::int32_t GetHttpStatusCode(THttpRequest& request)
{
    THttpRequest::TImpl& impl = request.Impl();
    if (!impl.Performed)
        return 0;
    long code = 0;
    const CURLcode result = curl_easy_getinfo(impl.Curl.get(), CURLINFO_RESPONSE_CODE, &code);
    if (result != CURLE_OK)
        throw Exception(QStringLiteral("HttpQueryInfo Error %1 Description %2")
                            .arg(static_cast<int>(result))
                            .arg(WinInetErrorText(result)));
    return static_cast<std::int32_t>(code);
}

// The stream is emptied first, so after a failure it holds only what arrived during this GET.
// Chunk sizes are clamped: -1 becomes 10240 and 5000000 becomes 1048576.
void ReadResponseToStream(THttpRequest& request, TStream& stream, std::int64_t chunkSize)
{
    stream.SetPosition(0);
    stream.SetSize(0);
    if (chunkSize <= 0)
        chunkSize = DefaultChunkSize;
    else if (chunkSize > MaxChunkSize)
        chunkSize = MaxChunkSize;
    request.Impl().Perform(stream, chunkSize);
}

// Reads the body into memory. When the thread's protocol log is open, the body is logged as well:
// 9999 bytes are logged whole, while 10000 or more get the note followed by the first 10000 bytes.
QByteArray ReadHttpResponseBody(THttpRequest& request)
{
    TAnsiStringStream body;
    ReadResponseToStream(request, body, DefaultChunkSize);
    // A reference into body, which lives until the return copies it.
    const QByteArray& bytes = body.DataString();
    if (OpenThreadProtocolLog(false)) {
        WriteProtocolLogLine(QStringLiteral("RESPONSE BODY:"));
        if (bytes.size() > 9999) {
            WriteProtocolLogLine(QStringLiteral("(first 10000 characters)"));
            WriteProtocolLogLine(QString::fromUtf8(bytes.left(10000)));
        } else {
            WriteProtocolLogLine(QString::fromUtf8(bytes));
        }
    }
    return bytes;
}

// Runs one GET. With a stream, the body goes into the stream and the result is only "HTTP Result
// <code>"; without one, the body itself is returned. statusCode is set only after the transfer
// succeeds, so an exception leaves it at 0.
QByteArray WinInetGet(const QString& url, std::int32_t& statusCode, TStream* stream)
{
    Checkpoint(QStringLiteral("WinGet"));
    statusCode = 0;
    const bool logging = OpenThreadProtocolLog(false);
    if (logging)
        WriteProtocolLogLine(NowStr() + QStringLiteral(" SynHttpsGet: ") + url);
    Checkpoint(QStringLiteral("WinGetIO"));
    THttpRequest request(url);
    Checkpoint(QStringLiteral("WinGet2"));
    QByteArray result;
    if (stream) {
        ReadResponseToStream(request, *stream, -1);
        statusCode = GetHttpStatusCode(request);
        result = "HTTP Result " + QByteArray::number(statusCode);
    } else {
        result = ReadHttpResponseBody(request);
        statusCode = GetHttpStatusCode(request);
    }
    Checkpoint(QStringLiteral("WinGet7"));
    if (logging)
        WriteProtocolLogLine(NowStr() + QStringLiteral(" HTTP ERROR ") + QString::number(statusCode) +
                             QStringLiteral(": ") + QString::fromUtf8(result));
    Checkpoint(QStringLiteral("WinGetX"));
    return result;
}

// ---------------------------------------------------------------------------------------------
// Temp folder and temp file names

QString GetTempFolder(bool fromTempFileName)
{
    // With fromTempFileName, the folder is found the way MakeTempFileName finds it, by making and
    // then deleting a file there, so this throws when no file can be made. Otherwise the folder is
    // the first non-empty value of TEMP, TMP and TMPDIR, or /tmp if none is set.
    if (fromTempFileName) {
        // The probe file has done its work once its folder is known.
        const QString probe = MakeTempFileName(false, QStringLiteral(".$$$"));
        DeleteFileWithRetry(probe);
        return ExtractFolder(probe);
    }
    QString folder;
    for (const char* name : {"TEMP", "TMP", "TMPDIR"}) {
        folder = GetEnv(QLatin1String(name));
        if (!folder.isEmpty())
            break;
    }
    return folder.isEmpty() ? QStringLiteral("/tmp") : folder;
}

// Creates an empty file in the temp folder, readable and writable only by its owner, and returns
// its name; the caller must delete the file. If the folder cannot be made while TempEnvValue is
// set, that value is cleared and the lookup is done once more. A name joins a random number below
// 100000, the thread id and the try number, for example KZTEMP4711-12-1.tmp; after 1000 tries it
// throws.
QString MakeTempFileName(bool /*flag*/, const QString& ext)
{
    Checkpoint(QStringLiteral("MkTmpFN"));
    QString folder = GetTempFolder(false);
    bool exists = MakeSurePathExists(folder);
    if (!exists && !TempEnvValue.GetString().isEmpty()) {
        TempEnvValue.SetString(QString());
        folder = GetTempFolder(false);
        exists = MakeSurePathExists(folder);
    }
    if (exists) {
        const QString thread = QString::number(CurrentThreadId());
        for (int i = 1; i <= 1000; ++i) {
            const QString name =
                CleanPath(folder + QStringLiteral("/KZTEMP") +
                          QString::number(QRandomGenerator::global()->bounded(100000)) + QLatin1Char('-') +
                          thread + QLatin1Char('-') + QString::number(i) + ext);
            // An existing name is skipped without a try; O_EXCL below still refuses a name that
            // appears in between.
            if (FileExistsLongPath(name))
                continue;
            // Made here and now, so that nobody can put a file or a link under the name meanwhile.
            const int fd = ::open(QFile::encodeName(name).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            // Any failure to create the file moves on to the next try, so a folder that cannot be
            // written uses up all 1000 tries before the throw.
            if (fd < 0)
                continue;
            ::close(fd);
            Checkpoint(QStringLiteral("MkTmpFNOK"));
            return name;
        }
    }
    throw KZUtilsException(QStringLiteral("No temp file name can be generated in the temp folder ") + folder);
}

namespace {

// A folder name as the walk takes it: one trailing "/" is dropped, as from the caller's path.
QString WithoutTrailingSlash(QString folder)
{
    // A lone "/" is kept, because it is the root.
    if (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

} // namespace

// Makes path and every missing parent folder, and returns true when all of them exist at the end;
// an empty path counts as existing. On false, errno and the thread's last error say why: ENODEV
// for a remote URL, ENAMETOOLONG for a name that is too long, or the error of the creation that
// failed.
bool MakeSurePathExists(const QString& path)
{
    Checkpoint(QStringLiteral("MSPE"));
    SetThreadLastError(0);
    if (path.isEmpty())
        return true;
    if (IsRemoteURL(path)) {
        Checkpoint(QStringLiteral("MSPE1"));
        errno = ENODEV;
        SetThreadLastError(ENODEV);
        return false;
    }
    // No system call takes a longer name, so none of its folders could be reached; refused before
    // any is made.
    if (QFile::encodeName(path).size() >= PATH_MAX) {
        Checkpoint(QStringLiteral("MSPE11"));
        errno = ENAMETOOLONG;
        SetThreadLastError(ENAMETOOLONG);
        return false;
    }
    // Up the path to the first folder that exists; a path of many thousand folders is walked, not
    // recursed into. The walk ends at "/", the one root: what names a drive or a server elsewhere
    // ("c:", "\\nas\share") is a plain name here, made like any other.
    QStringList missing;
    QString folder = WithoutTrailingSlash(path);
    Checkpoint(QStringLiteral("MSPE2"));
    // The walk stops at the first folder that exists, at "/", or when no "/" is left. For "a/b/c"
    // where only "a" exists, missing becomes ["a/b/c", "a/b"].
    while (!folder.isEmpty() && !DirectoryExistsLongPath(folder, true) && folder != QStringLiteral("/")) {
        Checkpoint(QStringLiteral("MSPE3"));
        missing.append(folder);
        const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
        // A slash at index 0 leaves "/". Going up drops a doubled slash: "a//b" becomes "a".
        folder = slash < 0    ? QString()
                 : slash == 0 ? QStringLiteral("/")
                              : WithoutTrailingSlash(folder.left(slash));
    }
    // Down again, making each missing folder.
    for (qsizetype i = missing.size() - 1; i >= 0; --i) {
        Checkpoint(QStringLiteral("MSPE4"));
        if (CreateDirectory64(missing[i])) {
            SetThreadLastError(0);
            continue;
        }
        SetThreadLastError(errno);
        // Made meanwhile by someone else counts; a file of that name does not.
        if (DirectoryExistsLongPath(missing[i], false)) {
            SetThreadLastError(0);
            errno = 0;
            continue;
        }
        Checkpoint(QStringLiteral("MSPE11"));
        return false;
    }
    Checkpoint(QStringLiteral("MSPEX"));
    return true;
}

// ---------------------------------------------------------------------------------------------
// System services.

TThreadSafeUnicodeString ComputerName;
// The start-up block below fills these once.
TThreadSafeUnicodeString ComputerFQDN;
TThreadSafeUnicodeString CurrentUserName;

namespace {

// KZExecute's wait: up to 51 looks, 200 ms apart, or about ten seconds, after which it returns
// even if the process is still running.
constexpr std::uint32_t WaitLooks = 51;
constexpr std::uint32_t WaitStepMs = 200;

// Guards ReapedProcesses, which ProcessEnded adds to and CloseProcessHandle removes from.
std::mutex ProcessMutex;
// Processes whose end was already collected by a wait: their handle only tells the start.
std::set<TProcessHandle> ReapedProcesses;

// Reaps the process when it ends, so that it leaves no zombie behind.
void ReapInBackground(pid_t pid)
{
    // A detached thread blocks in waitpid, so the pid must not be waited on anywhere else after
    // this.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// Turns names and arguments into the local file name encoding that system calls take.
QByteArray Encoded(const QString& s)
{
    return QFile::encodeName(s);
}

QString Expanded(QString s)
{
    ExpandEnvironmentVarsHook(s);
    return s;
}

// posix_spawn of program (looked up in PATH when it has no "/") with the argument vector; 0 when
// the program cannot be started.
TProcessHandle Spawn(const QString& program, const QStringList& argv, const QString& workingFolder)
{
    std::vector<QByteArray> bytes;
    bytes.reserve(static_cast<std::size_t>(argv.size()));
    for (const QString& arg : argv)
        bytes.push_back(Encoded(arg));
    // args is built only after bytes is complete, so no later push_back can move the data it
    // points to.
    std::vector<char*> args;
    for (QByteArray& arg : bytes)
        args.push_back(arg.data());
    args.push_back(nullptr);
    // An empty working folder leaves the child in the parent's folder.
    const TChildActions actions(Encoded(workingFolder));
    if (actions.Error() != 0)
        return 0;
    pid_t pid = 0;
    const int error =
        posix_spawnp(&pid, Encoded(program).constData(), actions.Get(), nullptr, args.data(), environ);
    // The pid serves as the handle, and 0 stands for failure.
    return error == 0 ? static_cast<TProcessHandle>(pid) : 0;
}

// True when the process has ended (and is then reaped).
bool ProcessEnded(TProcessHandle handle)
{
    int status = 0;
    pid_t result = 0;
    do {
        // WNOHANG only looks, and a result of 0 means the process is still running. A wait that
        // fails for any reason other than EINTR, for example when there is no such child, also
        // counts as ended.
        result = waitpid(static_cast<pid_t>(handle), &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == 0)
        return false;
    const std::lock_guard<std::mutex> lock(ProcessMutex);
    // Recorded so that CloseProcessHandle does not wait for this process again.
    ReapedProcesses.insert(handle);
    return true;
}

bool IsLocalSep(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

// Where the scheme and host of a remote URL end: the first "/" after "://".
qsizetype HostEnd(const QString& s)
{
    const qsizetype scheme = s.indexOf(QStringLiteral("://"));
    if (scheme < 0)
        return -1;
    const qsizetype slash = s.indexOf(QLatin1Char('/'), scheme + 3);
    return slash < 0 ? s.size() : slash;
}

} // namespace

TDateTime NowLocalTime()
{
    return NowLocal();
}

// Starts fileName with params. The program is looked up in PATH when it has no "/", and is run
// through pkexec when runAs is set, giving 0 if pkexec is not found. With wait, it polls for about
// ten seconds at most. With closeHandle, the handle is released at once but is still returned.
TProcessHandle KZExecute(const QString& fileName, const QStringList& params, bool closeHandle, bool runAs,
                         bool /*hidden*/, bool /*unused*/, bool wait)
{
    QStringList argv;
    if (runAs) {
        const QString elevate = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
        if (elevate.isEmpty())
            return 0;
        argv << elevate;
    }
    // Only the file has its %NAME% references expanded; the arguments reach the program as given.
    argv << Expanded(fileName) << params;
    // argv[0] is the program itself, or pkexec with the program as its first argument.
    const TProcessHandle handle = Spawn(argv.first(), argv, QString());
    if (handle == 0)
        return 0;
    if (wait) {
        // A process that ends during the wait is recorded in ReapedProcesses, so closing its
        // handle later only forgets it.
        for (std::uint32_t look = 0; look < WaitLooks && !ProcessEnded(handle); ++look)
            TKZClock::Instance().Sleep(WaitStepMs);
    }
    if (closeHandle)
        CloseProcessHandle(handle);
    return handle;
}

TProcessHandle ExecuteProcess(const QString& fileName, const QStringList& params, bool closeHandle,
                              bool /*hidden*/)
{
    // The program's folder without its trailing separator, unless it is the root.
    QString folder = ExtractFolder(fileName);
    if (folder.size() > 1 && IsLocalSep(folder.back()))
        folder.chop(1);
    // The child changes into the program's folder first: a relative program path must not depend
    // on the folder it is started from.
    const QString program = fileName.contains(QLatin1Char('/')) && !fileName.startsWith(QLatin1Char('/'))
                                ? QDir::currentPath() + QLatin1Char('/') + fileName
                                : fileName;
    const TProcessHandle handle = Spawn(program, QStringList{fileName} + params, folder);
    if (handle != 0 && closeHandle)
        CloseProcessHandle(handle);
    return handle;
}

// Handles of 0 or below are ignored. A handle that ProcessEnded already reaped is only forgotten;
// any other handle gets a background reaper, so closing does not block.
void CloseProcessHandle(TProcessHandle handle)
{
    if (handle <= 0)
        return;
    {
        const std::lock_guard<std::mutex> lock(ProcessMutex);
        if (ReapedProcesses.erase(handle) > 0)
            return;
    }
    ReapInBackground(static_cast<pid_t>(handle));
}

// Builds "<computer>\<user>" from the password entry of the effective user, or gives "(unknown)"
// when no entry is found.
QString GetSamUserName()
{
    const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed size, and 16384 bytes are used then.
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return QStringLiteral("(unknown)");
    return GetComputerNameStr() + QLatin1Char('\\') + QString::fromLocal8Bit(found->pw_name);
}

// The host name up to its first dot, so "a.b.c" gives "a"; when that is empty, the COMPUTERNAME
// variable is used.
QString GetComputerNameStr()
{
    char name[256] = {};
    QString result;
    // One byte is held back so that the zeroed buffer keeps a terminator even when the name is cut
    // off.
    if (gethostname(name, sizeof(name) - 1) == 0)
        result = QString::fromLocal8Bit(name).section(QLatin1Char('.'), 0, 0);
    if (result.isEmpty())
        result = GetEnv(QStringLiteral("COMPUTERNAME"));
    return result;
}

// The canonical name the resolver gives for the host name, taken from the first result only. It is
// empty when the host name or the lookup fails.
QString GetComputerFQDN()
{
    char name[256] = {};
    if (gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0')
        return {};
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_UNSPEC;
    addrinfo* info = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &info) != 0 || info == nullptr)
        return {};
    const QString result =
        info->ai_canonname != nullptr ? QString::fromLocal8Bit(info->ai_canonname) : QString();
    freeaddrinfo(info);
    return result;
}

// Drops a trailing "<sep>." first, then removes each "name<sep>.." together with the separator
// after it, searching again from the front after each removal. For a path that is no remote URL,
// "a/b/../c" becomes "a/c". A ".." at the start, after another separator, after a segment of dots
// only, or inside a remote URL's scheme and host (unless allowAboveHost is set) is left as it
// stands.
QString RemoveDotDotSegments(const QString& path, QChar separator, bool allowAboveHost)
{
    QString s = path;
    const QString dot = QString(separator) + QLatin1Char('.');
    if (s.endsWith(dot))
        s.chop(2);
    const QString dotDot = QString(separator) + QStringLiteral("..");
    const qsizetype hostEnd = IsRemoteURL(s) && !allowAboveHost ? HostEnd(s) : -1;
    qsizetype from = 0;
    for (;;) {
        const qsizetype i = s.indexOf(dotDot, from);
        if (i < 0)
            break;
        from = i + 1;
        const qsizetype after = i + 3;
        if (after < s.size() && s[after] != separator)
            continue; // "/..x" is a name
        // A ".." with nothing, or an empty segment, before it has no name to remove.
        if (i == 0 || s[i - 1] == separator)
            continue;
        if (hostEnd >= 0 && i <= hostEnd)
            continue;
        const qsizetype segmentStart = s.lastIndexOf(separator, i - 1) + 1;
        const QString segment = s.mid(segmentStart, i - segmentStart);
        // A segment of dots only is not a name to drop, so "../../b" stays as it is.
        if (segment.count(QLatin1Char('.')) == segment.size())
            continue;
        qsizetype end = after;
        if (end < s.size())
            ++end; // the separator behind ".."
        s.remove(segmentStart, end - segmentStart);
        from = 0;
    }
    return s;
}

QString CleanPath(const QString& path)
{
    // A space as the separator means the separator is chosen from the path.
    return CleanPath(path, QLatin1Char(' '));
}

// Keeps a head untouched (a scheme with its "//", a drive, or a credentials part), removes doubled
// separators in the rest, switches to one separator and removes ".." segments. With ' ', the
// separator is "/" for a known scheme or for a path whose first separator is "/" and that is not a
// drive or "\\" path; otherwise it is "\". Examples for paths that are no remote URL: "x/a//b\c"
// becomes "x/a/b/c", and "c:\a\..\b" becomes "c:\b".
QString CleanPath(const QString& path, QChar separator)
{
    const bool choose = separator == QLatin1Char(' ');
    QChar sep = choose ? QLatin1Char('\\') : separator;
    QString s = path;
    static const struct
    {
        const char* Scheme;
        int PrefixAfter;
    } schemes[] = {{"ftp:", 5},   {"http:", 6}, {"https:", 7}, {"ext:", 7},
                   {"rsync:", 7}, {"s3:", 4},   {"gl:", 4},    {"az:", 4}};
    qsizetype prefix = -1;
    for (const auto& scheme : schemes) {
        const QString lower = QLatin1String(scheme.Scheme);
        qsizetype at = s.indexOf(lower);
        if (at < 0)
            at = s.indexOf(lower.toUpper());
        if (at >= 0) {
            prefix = at + 1 + scheme.PrefixAfter;
            if (choose)
                sep = QLatin1Char('/');
            break;
        }
    }
    if (prefix < 0) {
        const qsizetype colon = s.indexOf(QLatin1Char(':'));
        // Without a scheme, the head runs to two past the first colon, "c:\" for "c:\x"; with no
        // colon, it is the first two characters.
        prefix = colon >= 0 ? colon + 2 : 2;
        if (choose && s.size() > 2 && s[1] != QLatin1Char(':') && !s.startsWith(QLatin1String("\\\\"))) {
            const qsizetype slash = s.indexOf(QLatin1Char('/'));
            const qsizetype backslash = s.indexOf(QLatin1Char('\\'));
            if (backslash < 0 || (slash >= 0 && slash < backslash))
                sep = QLatin1Char('/');
        }
    }
    if (IsRemoteURL(s)) {
        const QString marker = QStringLiteral("{.:CRED:.}");
        const qsizetype at = s.indexOf(marker);
        // For a remote URL, the head is at least as long as the marker, and reaches one character
        // past the marker when the marker is present.
        prefix = std::max(prefix, (at < 0 ? 0 : at + 1) + marker.size());
    }
    prefix = std::min(prefix, s.size());
    QString head = s.left(prefix);
    QString tail = s.mid(prefix);
    // Each pass removes one character of the first doubled pair it finds, then starts over until
    // none is left: "a///b" becomes "a//b", then "a/b".
    for (bool changed = true; changed;) {
        changed = false;
        for (const char* doubled : {"\\\\", "//", "\\/", "/\\"}) {
            const qsizetype at = tail.indexOf(QLatin1String(doubled));
            if (at >= 0) {
                tail.remove(at, 1);
                changed = true;
                break;
            }
        }
    }
    if (sep == QLatin1Char('\\')) {
        s = head + tail;
        s.replace(QLatin1Char('/'), QLatin1Char('\\'));
    } else {
        tail.replace(QLatin1Char('\\'), QLatin1Char('/'));
        s = head + tail;
    }
    s = RemoveDotDotSegments(s, sep, false);
    // A bare drive such as "c:" gets its separator back, giving "c:\".
    if (s.size() == 2 && s[1] == QLatin1Char(':') && sep == QLatin1Char('\\'))
        s += QLatin1Char('\\');
    return s;
}

// Looks the name up with the search functions. The result is -1 when nothing is found, -2 for a
// folder, and otherwise the size; the optional outputs are filled only when something is found.
// The search is closed before returning, so the copied record carries no open handle.
std::int64_t GetFileSizeAndTime(const QString& fileName, TFileTime* lastWrite, QString* name,
                                TSearchRecW* searchRec, std::uint32_t* attributes)
{
    TSearchRecW f;
    if (FindFirstLongPath(fileName, faDirectory | faHidden | faSysFile, f) != 0)
        return -1;
    const TSearchRecW found = f;
    FindCloseLongPath(f);
    if (lastWrite != nullptr)
        *lastWrite = found.FindData.LastWriteTime;
    if (name != nullptr)
        *name = found.Name;
    if (searchRec != nullptr) {
        *searchRec = found;
        searchRec->FindHandle = INVALID_HANDLE_VALUE;
    }
    if (attributes != nullptr)
        *attributes = found.Attr;
    return (found.Attr & faDirectory) != 0 ? -2 : found.Size;
}

bool FileExistsDespiteAccessDenied(const QString& /*fileName*/)
{
    // Answers false for any name.
    return false;
}

// The bytes free to an unprivileged user on the file system that holds path: available blocks
// times the fragment size. It is 0 when statvfs fails, and the largest int64 when the product
// overflows.
std::int64_t GetDiskFreeBytes(const QString& path)
{
    struct statvfs info
    {
    };
    if (statvfs(Encoded(path).constData(), &info) != 0)
        return 0;
    std::int64_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<std::int64_t>(info.f_bavail),
                               static_cast<std::int64_t>(info.f_frsize), &bytes))
        return std::numeric_limits<std::int64_t>::max();
    return bytes;
}

// True for "/"; a drive such as "c:", "c:\" or "c:/"; a name that IsUNCServerName accepts; or
// "\\server\share" with or without a trailing "\". Any remote URL is false, and "\\s\d\x" has
// three parts and is no root.
bool IsRootPath(const QString& path)
{
    if (IsRemoteURL(path))
        return false;
    if (path == QStringLiteral("/"))
        return true;
    // A drive, with or without its separator.
    if ((path.size() == 2 || (path.size() == 3 && IsLocalSep(path[2]))) && path[0].isLetter() &&
        path[1] == QLatin1Char(':'))
        return true;
    if (IsUNCServerName(path))
        return true;
    if (!path.startsWith(QLatin1String("\\\\")))
        return false;
    QString rest = path.mid(2);
    if (rest.endsWith(QLatin1Char('\\')))
        rest.chop(1);
    const QStringList parts = rest.split(QLatin1Char('\\'));
    return parts.size() == 2 && !parts[0].isEmpty() && !parts[1].isEmpty();
}

// While both "." and "," occur, the first of them is dropped as a group separator, then the first
// "," left becomes ".". So "1.234,5" and "1,234.5" both give "1234.5", and "1.2.3,4" gives
// "123.4".
QString NormalizeDecimalSeparator(const QString& text)
{
    QString s = text;
    for (;;) {
        const qsizetype dot = s.indexOf(QLatin1Char('.'));
        const qsizetype comma = s.indexOf(QLatin1Char(','));
        if (dot < 0 || comma < 0)
            break;
        s.remove(std::min(dot, comma), 1);
    }
    const qsizetype comma = s.indexOf(QLatin1Char(','));
    if (comma >= 0)
        s[comma] = QLatin1Char('.');
    return s;
}

double StrToFloatAnySeparator(const QString& text, double defaultValue)
{
    bool ok = false;
    // Parsing with the C locale makes the result independent of the user's locale; text that is no
    // number gives defaultValue.
    const double value = QLocale::c().toDouble(NormalizeDecimalSeparator(text).trimmed(), &ok);
    return ok ? value : defaultValue;
}

void SleepProcessingMessages(std::uint32_t milliseconds, bool precise)
{
    const TKZClock& clock = TKZClock::Instance();
    // On the main thread, it waits in slices of at most 100 ms, running synchronised calls and Qt
    // events between slices so that the window keeps working.
    if (IsMainThread()) {
        const std::int64_t start = PerformanceCounterMs();
        for (;;) {
            const std::int64_t passed = PerformanceCounterMs() - start;
            if (passed >= static_cast<std::int64_t>(milliseconds))
                break;
            const auto slice = static_cast<std::uint32_t>(std::min<std::int64_t>(100, milliseconds - passed));
            // A signalled event is reset so that the next slice waits again.
            if (SyncEvent().WaitFor(slice))
                SyncEvent().Reset();
            CheckSynchronize(0);
            QCoreApplication::processEvents();
        }
        return;
    }
    if (!precise) {
        clock.Sleep(milliseconds);
        return;
    }
    const std::int64_t start = PerformanceCounterMs();
    // Sleeps in whole hundreds of milliseconds, then spins for the rest: a request for 250 ms
    // sleeps 200 and spins about 50.
    clock.Sleep(milliseconds / 100 * 100);
    while (PerformanceCounterMs() - start < static_cast<std::int64_t>(milliseconds)) {
    }
}

// Reports the text of e through ShowInfoOrWarningHook when one is installed, otherwise to standard
// error prefixed by where. A null e gives "Unknown exception".
void ShowExceptionMessage(const std::exception* e, const void* /*address*/, const QString& where)
{
    const QString message = e == nullptr ? QStringLiteral("Unknown exception") : QString::fromUtf8(e->what());
    if (ShowInfoOrWarningHook != nullptr)
        ShowInfoOrWarningHook(message, false);
    else
        std::fprintf(stderr, "%s: %s\n", qPrintable(where), qPrintable(message));
}

// ---------------------------------------------------------------------------------------------

namespace {

// The unit's start-up: the slots of the core, a check of 64-bit number texts, the names. The
// settings routines fill the slots that read settings (KZUtilsSettings.cpp).
const bool KZUtilsInitialised = [] {
    // Runs during static initialisation, before main; the language fixes no order between this and
    // other units' initialisers. An exception is reported and start-up goes on, so some names may
    // stay empty.
    CP(QStringLiteral("KZUtIni"));
    try {
        // The core calls these hooks for the temp folder and for the free bytes on a disk.
        TempFolderHook = [] { return GetTempFolder(false); };
        DiskFreeBytesHook = GetDiskFreeBytes;
        CP(QStringLiteral("KZUtIni20"));
        // A build whose 64-bit numbers do not print as expected ends the process at once with exit
        // code 201.
        if (QString::number(Q_INT64_C(1234567890123456)) != QStringLiteral("1234567890123456")) {
            std::fprintf(stderr, "Runtime error 201\n");
            std::_Exit(201);
        }
        CP(QStringLiteral("KZUtIni50"));
        ComputerName.SetString(GetComputerNameStr());
        const QString fqdn = GetComputerFQDN();
        // When no canonical name is found, ComputerFQDN takes the short computer name.
        ComputerFQDN.SetString(fqdn.isEmpty() ? ComputerName.GetString() : fqdn);
        // The environment itself: the command-line overrides are not read before the program runs.
        const QString user = qEnvironmentVariable("USERNAME");
        CurrentUserName.SetString(user.isEmpty() ? GetSamUserName() : user);
        CP(QStringLiteral("KZUtIniX"));
    } catch (const std::exception& e) {
        CP(QStringLiteral("KZUtIniEXC"));
        ShowExceptionMessage(&e, nullptr, QStringLiteral("KZUtIni"));
    }
    return true;
}();

} // namespace
