#pragma once

#include "foundation/core/BasicsThreadSafeStrings.h"
#include "foundation/core/Exception.h"
#include "foundation/core/KZGlobal.h"
#include "foundation/core/TnTClasses.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <exception>
#include <functional>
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
    // The whole GET, however steadily the server trickles, measured on the replaceable clock.
    std::uint64_t TotalTimeoutMs = 120000;
    // The most body bytes a GET takes: a version file is a few lines; the packages are downloaded
    // by the device, never here.
    std::int64_t MaxBodyBytes = 1048576;
    std::int32_t MaxRedirects = 10;
    // The longest a GET waits for the server before it calls the thread's wait (THttpWaitScope).
    std::int32_t WaitSliceMs = 50;
};
extern THttpLimits HttpLimits;

// What a GET does between its waits for the server, on the thread that set it: the window's area
// processes the window's messages there. True ends the GET with "Operation Canceled".
using THttpWait = std::function<bool()>;

// Sets the wait of this thread's GETs while it lives, and puts the one before it back after.
class THttpWaitScope
{
public:
    explicit THttpWaitScope(THttpWait wait);
    ~THttpWaitScope();
    THttpWaitScope(const THttpWaitScope&) = delete;
    THttpWaitScope& operator=(const THttpWaitScope&) = delete;

private:
    THttpWait FBefore;
};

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
// is returned in statusCode, 404 and 500 included; only a failed transfer raises, and so does a GET
// beyond the limits of HttpLimits or one that the thread's wait ends.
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
// A full file name with the extension in the temp folder, "KZTEMP", a random number, the thread id
// and a counter; the folder is made when missing. The file is made at once, empty, of mode 0600
// and for this user alone (never through a planted link), so the name is the caller's. Raises
// KZUtilsException when no free name is found. flag has no effect.
QString MakeTempFileName(bool flag, const QString& ext);
// True when the folder exists afterwards, made with its parents when it was missing. A remote URL
// gives false with the thread's last error ENODEV; a name taken by a file gives false, and so
// does a path longer than the system takes (ENAMETOOLONG).
bool MakeSurePathExists(const QString& path);

// ---------------------------------------------------------------------------------------------
// System services.

// The computer's NetBIOS-style name, its fully qualified name (else the short one) and the user
// (USERNAME, else the process user as GetSamUserName gives it), recorded at start-up.
extern TThreadSafeUnicodeString ComputerName;
extern TThreadSafeUnicodeString ComputerFQDN;
extern TThreadSafeUnicodeString CurrentUserName;

// The local date and time.
TDateTime NowLocalTime();

// A started process; 0 means none.
using TProcessHandle = std::int64_t;
// Starts the program with the arguments as they stand - no shell reads them - after expanding
// %NAME% environment references in each. runAs starts it through pkexec. With wait, waits up to
// about ten seconds (51 looks, 200 ms apart) for its end. With closeHandle nobody keeps the
// process: it is reaped when it ends; otherwise the caller hands the handle to CloseProcessHandle.
// hidden and the sixth flag have no effect: no program gets a window of its own here.
TProcessHandle KZExecute(const QString& fileName, const QStringList& params, bool closeHandle, bool runAs,
                         bool hidden, bool unused, bool wait);
// Starts the program in its own folder with the arguments as they stand.
TProcessHandle ExecuteProcess(const QString& fileName, const QStringList& params, bool closeHandle,
                              bool hidden);
// Gives up a process handle: the process is reaped when it ends.
void CloseProcessHandle(TProcessHandle handle);

// "computer\user" for the process user; "(unknown)" when it cannot be told.
QString GetSamUserName();
// The host name up to its first dot; else the COMPUTERNAME variable.
QString GetComputerNameStr();
// The host's canonical DNS name; empty when unknown.
QString GetComputerFQDN();

// A path without doubled separators and ".." segments, the separator chosen ("/" for URLs and
// POSIX paths) or given; a blank separator means "choose".
QString CleanPath(const QString& path);
QString CleanPath(const QString& path, QChar separator);
// Removes "x/.." pairs; never a ".." made of dots only, nothing above the root, and of a remote
// URL never the scheme or host unless allowAboveHost.
QString RemoveDotDotSegments(const QString& path, QChar separator, bool allowAboveHost);

// The file's size, -1 when it is missing, -2 for a folder; the optional outputs get the entry's
// last-write time, name, search record and attributes.
std::int64_t GetFileSizeAndTime(const QString& fileName, TFileTime* lastWrite = nullptr,
                                QString* name = nullptr, TSearchRecW* searchRec = nullptr,
                                std::uint32_t* attributes = nullptr);
// Always false: the layer's fallback for a file whose attributes cannot be read.
bool FileExistsDespiteAccessDenied(const QString& fileName);
// Free bytes for the caller on the volume holding the path; 0 when the call fails.
std::int64_t GetDiskFreeBytes(const QString& path);
// "/", a drive ("C:", "C:\"), a server name or a server and one share; never a remote URL and
// never a relative or deeper name, however short.
bool IsRootPath(const QString& path);

// While both "." and "," occur the first of them goes; then the first left is the decimal point.
QString NormalizeDecimalSeparator(const QString& text);
double StrToFloatAnySeparator(const QString& text, double defaultValue);

// Waits; on the main thread the queue of calls for it and the window's events are served in
// slices of at most 100 ms. precise spins out the rest on another thread.
void SleepProcessingMessages(std::uint32_t milliseconds, bool precise);

// Shows the exception's message as a warning notice.
void ShowExceptionMessage(const std::exception* e, const void* address, const QString& where);
