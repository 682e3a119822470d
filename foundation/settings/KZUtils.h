#pragma once

#include "foundation/core/Exception.h"
#include "foundation/settings/KZUtilsSettings.h"

#include <QString>
#include <cstdint>
#include <memory>

// Results of ShellOpen, in the convention its callers test: above 32 means the open succeeded.
inline constexpr std::int32_t ShellOpenSucceeded = 42;
inline constexpr std::int32_t SE_ERR_FNF = 2;          // no such file
inline constexpr std::int32_t SE_ERR_ACCESSDENIED = 5; // the program may not be run
inline constexpr std::int32_t ERROR_BAD_FORMAT = 11;   // the file is no program
inline constexpr std::int32_t SE_ERR_NOASSOC = 31;     // nothing on the desktop opens it

// Opens a document, folder or URL with the desktop's default program, or starts a program file.
// Never goes through a shell: a program gets its own path as its only argument.
std::int32_t ShellOpen(const QString& fileOrURL);

class TStream;

// The limits that keep a GET from hanging on a dead or silent server. The program uses the defaults;
// tests shorten them.
struct THttpLimits
{
    // For the TCP and TLS connection to be made.
    std::int64_t ConnectTimeoutMs = 30000;
    // No byte from the server for this long ends the GET (name lookup, connection, headers or body),
    // measured on the replaceable clock.
    std::uint64_t SilenceTimeoutMs = 60000;
    std::int32_t MaxRedirects = 10;
};
extern THttpLimits HttpLimits;

// One HTTP(S) GET: the request handle of the routines below. Certificates are always checked, against
// the system's authorities and, when QUORVANTA_CA_FILE names a file, the authorities in it as well.
// Redirects are followed to http and https addresses only.
class THttpRequest
{
public:
    // Raises "Unable to initialize Wininet" when no transfer handle can be had.
    explicit THttpRequest(const QString& url);
    ~THttpRequest();
    THttpRequest(const THttpRequest&) = delete;
    THttpRequest& operator=(const THttpRequest&) = delete;

    const QString& Url() const;

    struct TImpl;
    TImpl& Impl() { return *FImpl; }

private:
    std::unique_ptr<TImpl> FImpl;
};

// GETs the URL, always from the server. Without a stream the result is the body's bytes; with one the
// body replaces the stream's content and the result is "HTTP Result " and the status. Every status
// is returned in statusCode, 404 and 500 included; only a failed transfer raises.
QByteArray WinInetGet(const QString& url, std::int32_t& statusCode, TStream* stream = nullptr);
// The status of the server's final answer; 0 before the request has run.
std::int32_t GetHttpStatusCode(THttpRequest& request);
// Runs the request and returns the whole body.
QByteArray ReadHttpResponseBody(THttpRequest& request);
// Runs the request and writes the body into the stream, which is emptied first. A chunk size of 0 or
// less means 10240 bytes; more than 1 MiB means 1 MiB.
void ReadResponseToStream(THttpRequest& request, TStream& stream, std::int64_t chunkSize);
// The text of a transfer error code, without trailing blanks or full stop.
QString WinInetErrorText(std::int32_t errorCode);

// Failures of the system services.
QLI_DECLARE_EXCEPTION(KZUtilsException, Exception);

// The temp folder: TEMP, TMP or TMPDIR, else /tmp. With fromTempFileName, the folder of a fresh
// temp file name, which is made when it is missing.
QString GetTempFolder(bool fromTempFileName);
// A full file name with the extension in the temp folder that does not exist yet; the folder is
// made when missing. Raises KZUtilsException when no free name is found. flag has no effect.
QString MakeTempFileName(bool flag, const QString& ext);
// True when the folder exists afterwards, made with its parents when it was missing.
bool MakeSurePathExists(const QString& path);
