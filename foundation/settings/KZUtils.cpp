#include "foundation/settings/KZUtils.h"

#include "foundation/core/BasicsPaths.h"
#include "foundation/core/Exception.h"
#include "foundation/core/KZAnsiStringUtils.h"
#include "foundation/core/KZAnsiStrings.h"
#include "foundation/core/KZCheckpoints.h"
#include "foundation/core/KZGlobal.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>
#include <QUrl>
#include <cerrno>
#include <curl/curl.h>
#include <exception>
#include <limits>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace {

std::int32_t StartProgram(const QString& path)
{
    QByteArray file = QFile::encodeName(path);
    char* argv[] = {file.data(), nullptr};
    pid_t pid = 0;
    const int error = posix_spawn(&pid, file.constData(), nullptr, nullptr, argv, environ);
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
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return ShellOpenSucceeded;
}

std::int32_t OpenWithDesktop(const QUrl& url)
{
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
    if (info.isFile() && info.isExecutable())
        return StartProgram(info.absoluteFilePath());
    return OpenWithDesktop(QUrl::fromLocalFile(info.absoluteFilePath()));
}

// ---------------------------------------------------------------------------------------------
// HTTP(S) GET over libcurl.

THttpLimits HttpLimits;

namespace {

constexpr std::int64_t DefaultChunkSize = 10240;
constexpr std::int64_t MaxChunkSize = 1048576;
constexpr char UserAgent[] = "Quorvanta";

QByteArray ReadWholeFile(const QString& path, bool& ok)
{
    QFile file(path);
    ok = file.open(QIODevice::ReadOnly);
    return ok ? file.readAll() : QByteArray();
}

} // namespace

struct THttpRequest::TImpl
{
    QString Url;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> Curl{nullptr, curl_easy_cleanup};
    char ErrorBuffer[CURL_ERROR_SIZE] = {};
    TStream* Sink = nullptr;
    std::exception_ptr SinkError;
    // The headers of the answer that carries the body (not a redirect) have arrived: a failure from
    // here on is a failed read, before it a failed opening.
    bool FinalHeaders = false;
    bool LocationSeen = false;
    bool Performed = false;
    bool Silent = false;
    std::uint64_t LastActivity = 0;
    curl_off_t LastDownloaded = 0;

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

    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self)
    {
        auto* impl = static_cast<TImpl*>(self);
        const std::size_t bytes = size * count;
        impl->LastActivity = GetTickCount64Ex();
        try {
            if (bytes > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
                return 0;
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

    // Ends the transfer when the server has sent nothing for too long.
    static int OnProgress(void* self, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t)
    {
        auto* impl = static_cast<TImpl*>(self);
        if (downloaded != impl->LastDownloaded) {
            impl->LastDownloaded = downloaded;
            impl->LastActivity = GetTickCount64Ex();
        }
        if (MillisecondsSince(impl->LastActivity) > HttpLimits.SilenceTimeoutMs) {
            impl->Silent = true;
            return 1;
        }
        return 0;
    }

    QString OpeningError(const QString& text) const
    {
        return QStringLiteral("Error ") + text + QStringLiteral(" opening URL ") + Url;
    }

    // The system's authorities and those of QUORVANTA_CA_FILE, as one bundle for the transfer.
    void AddExtraAuthorities()
    {
        const QString extraFile = GetEnv(QStringLiteral("QUORVANTA_CA_FILE"));
        if (extraFile.isEmpty())
            return;
        bool ok = false;
        const QByteArray extra = ReadWholeFile(extraFile, ok);
        if (!ok || extra.isEmpty())
            throw Exception(
                OpeningError(QStringLiteral("reading the certificate authorities of ") + extraFile));
        QByteArray bundle;
        const char* systemBundle = nullptr;
        if (curl_easy_getinfo(Curl.get(), CURLINFO_CAINFO, &systemBundle) == CURLE_OK && systemBundle) {
            bundle = ReadWholeFile(QFile::decodeName(systemBundle), ok);
            bundle.append('\n');
        }
        bundle.append(extra);
        curl_blob blob{bundle.data(), static_cast<std::size_t>(bundle.size()), CURL_BLOB_COPY};
        curl_easy_setopt(Curl.get(), CURLOPT_CAINFO_BLOB, &blob);
    }

    void Perform(TStream& sink, std::int64_t chunkSize)
    {
        CURL* curl = Curl.get();
        const QByteArray url = Url.toUtf8();
        curl_easy_setopt(curl, CURLOPT_URL, url.constData());
        curl_easy_setopt(curl, CURLOPT_USERAGENT, UserAgent);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, ErrorBuffer);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(HttpLimits.MaxRedirects));
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(HttpLimits.ConnectTimeoutMs));
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(chunkSize));
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &TImpl::OnHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &TImpl::OnBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &TImpl::OnProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
        AddExtraAuthorities();

        Sink = &sink;
        LastActivity = GetTickCount64Ex();
        const CURLcode result = curl_easy_perform(curl);
        Sink = nullptr;
        Performed = true;
        if (SinkError)
            std::rethrow_exception(SinkError);
        if (result == CURLE_OK)
            return;
        if (FinalHeaders)
            throw Exception(QStringLiteral("Error Reading from HTTP: ") + QString::number(result));
        QString text;
        if (Silent)
            text = QStringLiteral("no answer from the server for %1 seconds")
                       .arg(HttpLimits.SilenceTimeoutMs / 1000);
        else if (ErrorBuffer[0] != '\0')
            text = QString::fromUtf8(ErrorBuffer).trimmed();
        else
            text = WinInetErrorText(result);
        throw Exception(OpeningError(text));
    }
};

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

QString WinInetErrorText(std::int32_t errorCode)
{
    QString text = QString::fromUtf8(curl_easy_strerror(static_cast<CURLcode>(errorCode)));
    while (!text.isEmpty() && (text.back().unicode() <= 32 || text.back() == QLatin1Char('.')))
        text.chop(1);
    return text;
}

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

QByteArray ReadHttpResponseBody(THttpRequest& request)
{
    TAnsiStringStream body;
    ReadResponseToStream(request, body, DefaultChunkSize);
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
    if (fromTempFileName)
        return ExtractFolder(MakeTempFileName(false, QStringLiteral(".$$$")));
    QString folder;
    for (const char* name : {"TEMP", "TMP", "TMPDIR"}) {
        folder = GetEnv(QLatin1String(name));
        if (!folder.isEmpty())
            break;
    }
    return folder.isEmpty() ? QStringLiteral("/tmp") : folder;
}

QString MakeTempFileName(bool /*flag*/, const QString& ext)
{
    Checkpoint(QStringLiteral("MkTmpFN"));
    const QString folder = GetTempFolder(false);
    if (MakeSurePathExists(folder)) {
        const QString thread = QString::number(reinterpret_cast<quintptr>(QThread::currentThreadId()));
        for (int i = 1; i <= 1000; ++i) {
            const QString name =
                QDir::cleanPath(folder + QStringLiteral("/KZTEMP") +
                                QString::number(QRandomGenerator::global()->bounded(100000)) +
                                QLatin1Char('-') + thread + QLatin1Char('-') + QString::number(i) + ext);
            if (!QFileInfo::exists(name)) {
                Checkpoint(QStringLiteral("MkTmpFNOK"));
                return name;
            }
        }
    }
    throw KZUtilsException(QStringLiteral("No temp file name can be generated in the temp folder ") + folder);
}

bool MakeSurePathExists(const QString& path)
{
    Checkpoint(QStringLiteral("MSPE"));
    if (path.isEmpty())
        return true;
    return QDir().mkpath(path);
}
