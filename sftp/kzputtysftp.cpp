/*
 * Wraps the SFTP library's C interface in TKZPuttySFTP. The constructor checks the library's build
 * and record size, fills the shared context with static callbacks whose Tag points back at the
 * object, and builds a process-wide, case-insensitive map from config names to indexes. Operations
 * run through Library or Check, which clear kept exceptions before the call and rethrow afterwards
 * whatever a callback or the library's raise callback kept, because callbacks never let an
 * exception run through the library's frames. Transfers share state with the callbacks through
 * FUploadStream, FDownloadStream, FStreamWriteException and Fcontext.aborted: each transfer sets
 * them before it calls the library and resets them afterwards. DownloadStreamP runs a pipelined
 * download itself, writing each block the library hands back.
 */
#include "sftp/kzputtysftp.h"

#include "foundation/core/KZAnsiStrings.h"
#include "foundation/core/KZCheckpoints.h"
#include "foundation/core/KZClock.h"
#include "foundation/core/KZGlobalPasswords.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <string>

namespace {

// The constructor refuses a library whose reported build is below this.
constexpr std::int32_t MinimumLibraryBuild = 8;
// Builds up to this one have no pipelined download.
constexpr std::int32_t LastBuildWithoutPipelining = 11;
// Cap on the number of config names read from the library; a larger count is reported and cut to
// this.
constexpr std::int32_t MaxConfigKeys = 1000;
// A negative sentinel put into fxp_errtype before a call. If the library leaves it unchanged,
// MakePSFTPErrorMsg takes its "Unknown Error" path and appends the collected messages instead of
// an SFTP error code.
constexpr std::int32_t NoSftpError = -1000;
// Same value as KZ_OPEN_READ in the library header.
constexpr std::int32_t OpenForReading = 1;

// Ordering for ConfNameList, so that "Proxy_Host" and "proxy_host" find the same entry.
struct TCaseInsensitiveLess
{
    bool operator()(const QString& a, const QString& b) const
    {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    }
};

// The library's configuration key names with their indexes, built by the first client for the process.
std::mutex ConfNamesLock;
// Created at most once, under ConfNamesLock, by the first constructor to get that far; it is never
// freed or changed afterwards.
std::map<QString, std::int32_t, TCaseInsensitiveLess>* ConfNameList = nullptr;

// Where the library reports a failure without a context; the call that led to it raises it.
thread_local std::exception_ptr RaisedInLibrary;

// Tick source handed to the library, so its waits use the program's clock.
std::uint64_t ClockTicks()
{
    return TKZClock::Instance().TickCount64();
}

// A copy that owns its bytes, so that wiping it never touches the text it was made from.
QByteArray OwnCopy(const QByteArray& a)
{
    // Built from the raw bytes rather than copied by assignment, so WipeAnsiString on the result
    // cannot clear the source's shared buffer.
    return QByteArray(a.constData(), a.size());
}

// A stream position from a 64-bit offset; the streams here count in 32 bits.
std::int32_t StreamPosition(std::int64_t offset)
{
    // Offsets past 2^31-1 (for example 3 GiB) or below zero raise ERangeError rather than being
    // truncated into a wrong position.
    if (offset < 0 || offset > std::numeric_limits<std::int32_t>::max())
        throw ERangeError(QStringLiteral("Stream position %1 is out of range").arg(offset));
    return static_cast<std::int32_t>(offset);
}

// Seconds since 1970 counted in local time, as UTC: with the offset from UTC at that date, which differs
// from today's across a change to or from summer time. An offset the user fixed holds for every date.
double LocalSecondsToUTC(double seconds)
{
    // today is a day fraction, as TDateTime values are elsewhere in this file, so multiplying by
    // 86400 gives seconds.
    const TDateTime today = UTCOffset();
    // An offset fixed by the user (override not -1) is applied uniformly, with no look-up of the
    // zone rules.
    if (UTCOffsetOverride.load() != -1)
        return seconds - today * 86400.0;
    // Only the whole seconds go through the calendar conversion; the fraction is added back at the
    // end.
    const double whole = std::floor(seconds);
    const auto asUTC = static_cast<time_t>(whole);
    tm fields{};
    // gmtime_r splits the value into fields that read the same as the local wall clock. mktime
    // then treats those fields as local time and returns the matching UTC count, with the
    // summer-time rules of that date.
    if (!gmtime_r(&asUTC, &fields))
        return seconds - today * 86400.0;
    fields.tm_isdst = -1; // the time zone rules decide
    // If gmtime_r fails, the code falls back to today's offset, as in the override case.
    return static_cast<double>(mktime(&fields)) + (seconds - whole);
}

// Runs the clean-up on every way out unless dismissed.
template <typename Fn> class TScopeExit
{
public:
    // Dismiss lets a caller replace the automatic clean-up with an explicit call whose exceptions
    // do propagate; DownloadStreamP does this.
    explicit TScopeExit(Fn fn) : FFn(std::move(fn)) {}
    ~TScopeExit()
    {
        if (FActive)
            FFn();
    }
    TScopeExit(const TScopeExit&) = delete;
    TScopeExit& operator=(const TScopeExit&) = delete;
    void Dismiss() { FActive = false; }

private:
    Fn FFn;
    bool FActive = true;
};

} // namespace

// Any failure after kzputty_initcontext frees the context before rethrowing, and a library-binding
// failure (Exception) is rethrown as KZPuttySFTPException, so callers only ever catch one type.
TKZPuttySFTP::TKZPuttySFTP(bool verbose)
{
    if (QString reason; !IsROZavezOdaAvailable(&reason))
        throw KZPuttySFTPException(QStringLiteral("ROZavezOda is not available: ") + reason);
    try {
        double release = 0;
        kzputtygetversions(&release, &kzputtylibbuild);
        if (kzputtylibbuild < MinimumLibraryBuild)
            throw KZPuttySFTPException(
                QStringLiteral("rozavezoda is too old, its build number is %1, but we need a minimum of %2")
                    .arg(kzputtylibbuild)
                    .arg(MinimumLibraryBuild));
        SetLibraryContextDefaults(Fcontext);
        FVerbose = verbose;
        FProgressIntervalMS = 1000;
        // The program's record may be larger than the library's, but never smaller.
        // kzgetlibrarycontextsize gives what the library uses, and a shorter record would let it
        // write past the end.
        Fcontext.structsize = KZLibraryContextSize;
        if (KZLibraryContextSize < kzgetlibrarycontextsize())
            throw KZPuttySFTPException(QStringLiteral("Incorrect TKZLibraryContext record size"));
        // Every callback recovers this object from Tag through Of, so the object must not move
        // while the context is in use.
        Fcontext.Tag = reinterpret_cast<std::uintptr_t>(this);
        Fcontext.ls_callback = &LsCallback;
        Fcontext.getpassword_callback = &GetPasswordCallback;
        Fcontext.printmessage_callback = &PrintMessageCallback;
        Fcontext.progress_callback = &ProgressCallback;
        Fcontext.read_from_stream = &ReadFromStream;
        Fcontext.write_to_stream = &WriteToStream;
        Fcontext.get_input_callback = &GetInputCallback;
        Fcontext.verify_host_key_callback = &VerifyHostKeyCallback;
        Fcontext.raise_exception_callback = &RaiseExceptionCallback;
        if (kzputty_initcontext(verbose ? 1 : 0, &Fcontext) != 0)
            throw KZPuttySFTPException(
                QStringLiteral("kzputty_initcontext failed - incorrect kzputtylib version?"));
        // Tells the catch blocks whether kzputtyfree is needed. Failures before this point leave
        // nothing to free.
        FContextInitialised = true;
        // A library that can read the program's clock keeps its time-outs on it too.
        SetROZavezOdaTickSource(&ClockTicks);
        if (!kzputty_getconfigarrays(&FConfTypes, &FConfSubTypes, &FConfNames, &FConfCount))
            throw KZPuttySFTPException(
                QStringLiteral("kzputty_getconfigarrays failed - incorrect kzputtylib version?"));
        // Example: a library reporting 1200 names prints a warning, and only indexes 0 to 999
        // become usable by name.
        if (FConfCount > MaxConfigKeys) {
            PrintMessage(
                QStringLiteral("Possible kzputtylib version mismatch, it has %1 config strings, but we "
                               "expected max. %2")
                    .arg(FConfCount)
                    .arg(MaxConfigKeys)
                    .toUtf8(),
                0);
            FConfCount = MaxConfigKeys;
        }
        // The lock covers only the one-time build of the shared map. Later clients find it set and
        // skip the loop.
        std::lock_guard lock(ConfNamesLock);
        if (!ConfNameList) {
            auto list = std::make_unique<std::map<QString, std::int32_t, TCaseInsensitiveLess>>();
            for (std::int32_t i = 0; i < FConfCount; ++i)
                list->emplace(QString::fromUtf8(FConfNames[i]), i);
            ConfNameList = list.release(); // kept for the life of the process
        }
    } catch (const KZPuttySFTPException&) {
        if (FContextInitialised)
            kzputtyfree(&Fcontext);
        throw;
    } catch (const Exception& e) {
        // A function of the library that cannot be bound: still a failure of this class.
        if (FContextInitialised)
            kzputtyfree(&Fcontext);
        throw KZPuttySFTPException(e.Message());
    }
}

// Each step is wrapped separately, so a failing Disconnect still lets kzputtyfree run. Both
// swallow errors because a destructor must not raise.
TKZPuttySFTP::~TKZPuttySFTP()
{
    try {
        Disconnect();
    } catch (...) { // NOLINT(bugprone-empty-catch): a destructor raises nothing
    }
    try {
        kzputtyfree(&Fcontext);
    } catch (...) { // NOLINT(bugprone-empty-catch)
    }
}

// ---------------------------------------------------------------------------------------------

template <typename Fn> auto TKZPuttySFTP::Library(Fn&& call)
{
    // A leftover exception from an earlier call is dropped first, so that only what this call
    // causes is raised afterwards.
    DropKeptException();
    if constexpr (std::is_void_v<decltype(call())>) {
        call();
        RaiseKeptException();
    } else {
        auto result = call();
        RaiseKeptException();
        return result;
    }
}

void TKZPuttySFTP::RaiseKeptException()
{
    // When both are set, the exception kept by a callback takes precedence over a failure the
    // library reported through RaiseExceptionCallback; both slots are cleared either way.
    std::exception_ptr kept = FCallbackException ? FCallbackException : RaisedInLibrary;
    FCallbackException = nullptr;
    RaisedInLibrary = nullptr;
    if (kept)
        std::rethrow_exception(kept);
}

void TKZPuttySFTP::DropKeptException()
{
    FCallbackException = nullptr;
    RaisedInLibrary = nullptr;
}

// The call's bool result decides success. A kept exception from Library is raised before that
// test, so a handler's own exception wins over the generic library error.
template <typename Fn> void TKZPuttySFTP::Check(const char* where, Fn&& call)
{
    FLastMessages.clear();
    Fcontext.fxp_errtype = NoSftpError;
    if (!Library(call))
        throw KZPuttySFTPException(MakePSFTPErrorMsg(QString::fromLatin1(where)));
}

// Example: fxp_errtype 2 with message "No such file" gives "kzsftp_cd: Error 2, No such file". An
// untouched NoSftpError gives "kzsftp_cd: Unknown Error." followed by FLastMessages.
QString TKZPuttySFTP::MakePSFTPErrorMsg(const QString& where) const
{
    if (Fcontext.fxp_errtype < 0)
        return where + QStringLiteral(": Unknown Error.\r\n") + QString::fromUtf8(FLastMessages);
    return where + QStringLiteral(": Error %1, ").arg(Fcontext.fxp_errtype) +
           QString::fromUtf8(Fcontext.fxp_error_message ? Fcontext.fxp_error_message : "");
}

// Kind 2 goes only to OnCheckpoint and is not collected. Kind 1 reaches OnMessage flagged as an
// error. Kinds 0 and 1 are appended to FLastMessages for MakePSFTPErrorMsg.
void TKZPuttySFTP::PrintMessage(const QByteArray& message, std::uint8_t kind)
{
    if (kind == 2) {
        if (OnCheckpoint)
            OnCheckpoint(message, 2);
        return;
    }
    if (OnMessage)
        OnMessage(message, kind == 1);
    FLastMessages += message;
}

// Marks a step in DownloadStreamP, both through CPA and the OnCheckpoint handler, in the same form
// as library checkpoints.
void TKZPuttySFTP::CheckpointP(const char* text)
{
    const QByteArray checkpoint(text);
    CPA(checkpoint);
    if (OnCheckpoint)
        OnCheckpoint(checkpoint, 2);
}

// ---------------------------------------------------------------------------------------------

void TKZPuttySFTP::Connect()
{
    // Resetting FAttempts lets GetPasswordCallback offer the key passphrase once again for this
    // connection.
    FAttempts = 0;
    FLastMessages.clear();
    Fcontext.fxp_errtype = NoSftpError;
    WipeAnsiString(FTempPassword);
    // The library receives a pointer into FTempPassword, an own copy of the password. That copy is
    // wiped on the next Connect and on Disconnect, never FPassword itself.
    FTempPassword = OwnCopy(FPassword);
    DropKeptException();
    // Called directly rather than through Library, so FConnected records the result before a kept
    // exception is raised. A later Disconnect then still closes a session that was opened.
    const std::int32_t result = kzsftp_connect(FHostName.constData(), FUserName.constData(), FPort,
                                               FTempPassword.constData(), &Fcontext);
    FConnected = result == 0;
    RaiseKeptException();
    if (!FConnected)
        throw KZPuttySFTPException(MakePSFTPErrorMsg(QStringLiteral("kzsftp_connect")));
}

void TKZPuttySFTP::Disconnect()
{
    WipeAnsiString(FTempPassword);
    WipeAnsiString(FTempKeyPassword);
    if (FConnected) {
        // Cleared before the close, so a close that raises does not leave the object marked
        // connected and cause a second close.
        FConnected = false;
        Library([&] { kzsftp_close(&Fcontext); });
    }
}

void TKZPuttySFTP::ChangeDir(const QByteArray& ADirectory)
{
    // This and the wrappers below treat only a library result of 1 as success; any other value
    // raises with MakePSFTPErrorMsg under the function's name.
    Check("kzsftp_cd", [&] { return kzsftp_cd(ADirectory.constData(), &Fcontext) == 1; });
}

void TKZPuttySFTP::MakeDir(const QByteArray& ADirectory)
{
    Check("kzsftp_mkdir", [&] { return kzsftp_mkdir(ADirectory.constData(), &Fcontext) == 1; });
}

void TKZPuttySFTP::RemoveDir(const QByteArray& ADirectory)
{
    Check("kzsftp_rmdir", [&] { return kzsftp_rmdir(ADirectory.constData(), &Fcontext) == 1; });
}

void TKZPuttySFTP::ListDir(const QByteArray& ADirectory)
{
    Check("kzsftp_ls", [&] { return kzsftp_ls(ADirectory.constData(), &Fcontext) == 1; });
}

void TKZPuttySFTP::DeleteFile(const QByteArray& AName)
{
    Check("kzsftp_rm", [&] { return kzsftp_rm(AName.constData(), &Fcontext) == 1; });
}

void TKZPuttySFTP::Move(const QByteArray& AFromName, const QByteArray& AToName)
{
    Check("kzsftp_mv", [&] { return kzsftp_mv(AFromName.constData(), AToName.constData(), &Fcontext) == 1; });
}

void TKZPuttySFTP::MoveEx(const QByteArray& AFromName, const QByteArray& AToName, std::int32_t MoveFlags)
{
    Check("kzsftp_mvex",
          [&] { return kzsftp_mvex(AFromName.constData(), AToName.constData(), MoveFlags, &Fcontext) == 1; });
}

void TKZPuttySFTP::UploadFile(const QByteArray& ALocalFilename, const QByteArray& ARemoteFilename,
                              bool anAppend)
{
    // A stop asked for during an earlier transfer does not stop this one.
    Fcontext.aborted = false;
    Check("kzsftp_putfile", [&] {
        return kzsftp_putfile(ALocalFilename.constData(), ARemoteFilename.constData(), anAppend, &Fcontext) ==
               1;
    });
}

void TKZPuttySFTP::DownloadFile(const QByteArray& ARemoteFilename, const QByteArray& ALocalFilename,
                                bool anAppend)
{
    Fcontext.aborted = false;
    Check("kzsftp_getfile", [&] {
        return kzsftp_getfile(ARemoteFilename.constData(), ALocalFilename.constData(), anAppend, &Fcontext) ==
               1;
    });
}

// While FUploadStream is set, ReadFromStream serves the library's reads from AStream. The guard
// clears it on every exit, so a later callback finds no stale stream.
void TKZPuttySFTP::UploadStream(const QByteArray& ARemoteFilename, TStream& AStream, bool anAppend)
{
    FLastMessages.clear();
    Fcontext.aborted = false;
    FUploadStream = &AStream;
    TScopeExit release([&] { FUploadStream = nullptr; });
    // The local file name is null here, unlike UploadFile.
    Check("kzsftp_putfile",
          [&] { return kzsftp_putfile(nullptr, ARemoteFilename.constData(), anAppend, &Fcontext) == 1; });
}

// Not run through Check, because the stream's own write error and a cancellation each take
// precedence over the library's result.
void TKZPuttySFTP::DownloadStream(const QByteArray& ARemoteFilename, TStream& AStream, bool anAppend)
{
    FLastMessages.clear();
    Fcontext.fxp_errtype = NoSftpError;
    Fcontext.aborted = false;
    FStreamWriteException = nullptr;
    FDownloadStream = &AStream;
    TScopeExit release([&] { FDownloadStream = nullptr; });
    const std::int32_t result =
        Library([&] { return kzsftp_getfile(ARemoteFilename.constData(), nullptr, anAppend, &Fcontext); });
    // An exception raised by the stream in WriteToStream is rethrown as it is, in preference to
    // the generic library failure it caused.
    if (FStreamWriteException)
        std::rethrow_exception(std::exchange(FStreamWriteException, nullptr));
    if (Fcontext.aborted)
        throw KZPuttySFTPException(QStringLiteral("DOWNLOAD OPERATION CANCELED"));
    if (result != 1)
        throw KZPuttySFTPException(MakePSFTPErrorMsg(QStringLiteral("kzsftp_getfile")));
}

// Pipelined download driven from here. The library queues read requests and hands back blocks, and
// this loop writes them to AStream at consecutive offsets until the transfer is done, canceled,
// fails or times out.
void TKZPuttySFTP::DownloadStreamP(const QByteArray& ARemoteFilename, TStream& AStream, bool anAppend)
{
    // Library builds up to 11 lack the pipelined calls, so the one-shot callback-based download is
    // used instead.
    if (kzputtylibbuild <= LastBuildWithoutPipelining) {
        DownloadStream(ARemoteFilename, AStream, anAppend);
        return;
    }
    CheckpointP("psftp_getf");
    QString errorText;
    FLastMessages.clear();
    Fcontext.fxp_errtype = NoSftpError;
    Fcontext.aborted = false;
    FStreamWriteException = nullptr;

    // A null handle means the remote file could not be opened for reading; the error comes from
    // the context.
    TKZFileHandle fh = Library(
        [&] { return kzputty_openfile(ARemoteFilename.constData(), OpenForReading, nullptr, &Fcontext); });
    if (!fh)
        throw KZPuttySFTPException(MakePSFTPErrorMsg(QStringLiteral("DownloadStreamP")));
    // Whatever raises from here on (a handler, the stream), the handle, the transfer and the block in hand
    // go back to the library.
    TScopeExit closeFile([&] { kzputty_closefile(&fh, &Fcontext); });
    CheckpointP("psgetf30");

    // With append, writing starts at the stream's end, otherwise at its current position. The
    // remote read starts at the same offset, so remote byte N lands at local position offset+N.
    std::int64_t offset = anAppend ? AStream.Seek(0, TStream::soFromEnd) : AStream.Position();
    // Timeouts under one second are treated as unset. For example, 500 becomes 60000 ms, the
    // no-data limit used below.
    if (Fcontext.timeoutticks < 1000)
        Fcontext.timeoutticks = 60000;
    const std::uint64_t start = GetTickCount64Ex();
    std::int64_t received = 0;

    CheckpointP("psgetf60");
    TKZXfer xfer = Library(
        [&] { return kzputty_xfer_download_init(fh, static_cast<std::uint64_t>(offset), &Fcontext); });
    TScopeExit cleanup([&] { kzputty_xfer_cleanup(xfer, &Fcontext); });
    CheckpointP("psgetf61");

    bool running = true;
    bool canceled = false;
    bool emptyCycle = false;
    std::uint64_t emptySince = 0;
    std::uint64_t lastReportTime = start;
    std::int64_t lastReportBytes = 0;
    // stop ends the outer loop and marks the transfer as failed in the library, so
    // kzputty_xfer_ensuredone does not report it as complete.
    const auto stop = [&] {
        running = false;
        Library([&] { kzputty_xfer_set_error(xfer, &Fcontext); });
    };
    while (running) {
        // Checked at the top of each round, so a cancel from OnProgress or from Fcontext.aborted
        // ends the loop before more requests are queued.
        if (Library([&] { return kzputty_xfer_done(xfer, &Fcontext); }) || canceled || Fcontext.aborted)
            break;
        CheckpointP("psgetf62");
        CheckpointP("psgetf63");
        const std::int64_t before = received;
        // Queues the next read requests; false ends the loop once this round's blocks are drained.
        running = Library([&] { return kzputty_xfer_download_preparequeue(xfer, &Fcontext); });
        CheckpointP("psgetf70");
        void* buffer = nullptr;
        std::int32_t length = 0;
        // Drains every block that has arrived. Each block is owned by the library and goes back to
        // it through kzputty_sfree when the unique_ptr leaves scope, including on an exception.
        while (running &&
               Library([&] { return kzputty_xfer_download_data(xfer, &buffer, &length, &Fcontext); })) {
            const auto freeBlock = [&](void* block) { kzputty_sfree(block, &Fcontext); };
            std::unique_ptr<void, decltype(freeBlock)> block(buffer, freeBlock);
            CheckpointP("psgetf71");
            std::int32_t written = 0;
            // A stream may accept fewer bytes than offered, so the loop writes again from where it
            // stopped until the whole block is in.
            while (written < length) {
                CheckpointP("psgetf74");
                std::int32_t count = 0;
                try {
                    const std::int32_t position = StreamPosition(offset + written);
                    // The position is set only when it differs, so a stream that is already in the
                    // right place is not repositioned for every block.
                    if (AStream.Position() != position)
                        AStream.SetPosition(position);
                    count = AStream.Write(static_cast<const char*>(buffer) + written, length - written);
                } catch (const Exception&) {
                    FStreamWriteException = std::current_exception();
                    count = 0;
                }
                CheckpointP("psgetf75");
                if (count <= 0) {
                    CheckpointP("psgetf76");
                    if (errorText.isEmpty())
                        errorText = QStringLiteral("error while writing local stream");
                    stop();
                    break;
                }
                written += count;
            }
            // A block that was not written completely stops the transfer, unless stop already ran
            // inside the write loop.
            if (written < length) {
                if (errorText.isEmpty())
                    errorText = QStringLiteral("error while writing local stream (B)");
                CheckpointP("psgetf77");
                if (running)
                    stop();
            } else {
                received += length;
                offset += length;
                CheckpointP("psgetf80");
                if (OnProgress) {
                    const std::uint64_t now = GetTickCount64Ex();
                    // Reports when more than FProgressAfterBytes have arrived since the last
                    // report or the interval has passed. A negative interval counts as 0, so every
                    // block is reported.
                    if (received - lastReportBytes > FProgressAfterBytes ||
                        now - lastReportTime >=
                            static_cast<std::uint64_t>(std::max(FProgressIntervalMS, 0))) {
                        CheckpointP("psgetf81");
                        // A false answer from OnProgress cancels the download. The transfer is not
                        // marked as failed here, but the cancel flag makes the result a
                        // cancellation.
                        if (!OnProgress(received, false)) {
                            CheckpointP("psgetf82");
                            canceled = true;
                            running = false;
                            PrintMessage("Canceling ...\r\n", 0);
                        }
                        lastReportTime = now;
                        lastReportBytes = received;
                    }
                }
            }
            CheckpointP("psgetf83");
        }
        CheckpointP("psgetf90");
        const std::uint64_t now = GetTickCount64Ex();
        // The no-data time-out: the first round without new bytes records the time, and later
        // empty rounds compare against it. Example: data stops at 10 s and the limit is 60000, so
        // the download stops at about 70 s.
        if (received != before) {
            emptyCycle = false;
        } else if (!emptyCycle) {
            emptyCycle = true;
            emptySince = now;
        } else if (running && now - emptySince > static_cast<std::uint64_t>(Fcontext.timeoutticks)) {
            CheckpointP("psgetf95");
            PrintMessage("Timeout error, no more data received.\r\n", 0);
            stop();
        }
    }
    CheckpointP("psgetf96");
    // At least 1 ms, so the rate below never divides by zero.
    const std::uint64_t elapsed = std::max<std::uint64_t>(GetTickCount64Ex() - start, 1);
    CheckpointP("psgetf97");
    // The rate is bytes/1024 per millisecond. For example, 10485760 bytes in 2000 ms gives
    // 10240/2000 = 5.12.
    if (OnMessage)
        OnMessage(QStringLiteral("Downloaded %1 Bytes in %2 milliseconds, rate = %3 MB/sec.\r\n")
                      .arg(received)
                      .arg(elapsed)
                      .arg(QString::number(
                          static_cast<double>(received) / 1024 / static_cast<double>(elapsed), 'g', 15))
                      .toUtf8(),
                  false);
    // Success is the library's word that the whole file came, not merely the end of the loop: a transfer
    // that timed out or that the server failed is no success.
    const bool complete = Library([&] { return kzputty_xfer_ensuredone(xfer, &Fcontext); });
    CheckpointP("psgetf98");
    // The guards are dismissed and the calls are made through Library, so that exceptions from
    // clean-up surface. A raise in the transfer clean-up still leaves closeFile armed to close the
    // handle.
    cleanup.Dismiss();
    Library([&] { kzputty_xfer_cleanup(xfer, &Fcontext); });
    CheckpointP("psgetf100");
    closeFile.Dismiss();
    Library([&] { kzputty_closefile(&fh, &Fcontext); });

    // Error order: a stream exception first, then this loop's own error text, then the library's
    // error, and cancellation last.
    const bool failed =
        canceled || Fcontext.aborted || !complete || !errorText.isEmpty() || FStreamWriteException;
    if (!failed) {
        CheckpointP("psgetf103");
        return;
    }
    if (FStreamWriteException)
        std::rethrow_exception(std::exchange(FStreamWriteException, nullptr));
    if (!errorText.isEmpty())
        throw KZPuttySFTPException(errorText);
    if (!canceled && !Fcontext.aborted)
        throw KZPuttySFTPException(MakePSFTPErrorMsg(QStringLiteral("DownloadStreamP")));
    throw KZPuttySFTPException(QStringLiteral("DOWNLOAD OPERATION CANCELED"));
}

void TKZPuttySFTP::GetStat(const QByteArray& AFileName, fxp_attrs& Attrs)
{
    Check("kzsftp_getstat", [&] { return kzsftp_getstat(AFileName.constData(), &Attrs, &Fcontext); });
}

// Copied because the library takes a non-const pointer.
void TKZPuttySFTP::SetStat(const QByteArray& AFileName, const fxp_attrs& Attrs)
{
    fxp_attrs attrs = Attrs;
    Check("kzsftp_setstat", [&] { return kzsftp_setstat(AFileName.constData(), &attrs, &Fcontext); });
}

// ATimestamp counts days from 1899-12-30, so subtracting 25569 and multiplying by 86400 gives Unix
// seconds. For example, 25570.5 gives 129600.
void TKZPuttySFTP::SetModifiedDate(const QByteArray& AFileName, TDateTime ATimestamp, bool isUTC)
{
    constexpr double UnixEpochDays = 25569; // 1970-01-01 as a date-time
    fxp_attrs attrs{};
    // Reads the current attributes first, so that atime, which is sent along under flag 8, keeps
    // the server's value.
    GetStat(AFileName, attrs);
    // Only the ACMODTIME bit is set, so the size, ids and permissions read by GetStat are not
    // written back.
    attrs.flags = 8;
    double seconds = (ATimestamp - UnixEpochDays) * 86400.0;
    if (!isUTC)
        seconds = LocalSecondsToUTC(seconds);
    // Rounded to the nearest second and clamped to the 32-bit field: dates before 1970 become 0,
    // and those past 4294967295 seconds are capped there.
    attrs.mtime = seconds < 0 ? 0 : static_cast<kz_ulong>(std::min(seconds + 0.5, 4294967295.0));
    SetStat(AFileName, attrs);
}

void TKZPuttySFTP::SetFileSize(const QByteArray& AFileName, std::int64_t ASize)
{
    fxp_attrs attrs{};
    GetStat(AFileName, attrs);
    // Only the SIZE bit is set. A negative ASize wraps to a huge unsigned value.
    attrs.flags = 1;
    attrs.size = static_cast<std::uint64_t>(ASize);
    SetStat(AFileName, attrs);
}

void TKZPuttySFTP::SetUnixMode(const QByteArray& AFileName, std::uint32_t AMode)
{
    fxp_attrs attrs{};
    GetStat(AFileName, attrs);
    // Only the PERMISSIONS bit is set, so just the mode changes.
    attrs.flags = 4;
    attrs.permissions = AMode;
    SetStat(AFileName, attrs);
}

// ---------------------------------------------------------------------------------------------

TKZFileHandle TKZPuttySFTP::OpenFile(const QByteArray& apathname, std::int32_t anopenflags, Pfxp_attrs attrs)
{
    // This and the transfer wrappers below pass straight to the library without Library, so
    // exceptions kept by callbacks during them are not raised here.
    return kzputty_openfile(apathname.constData(), anopenflags, attrs, &Fcontext);
}

std::int32_t TKZPuttySFTP::CloseFile(TKZFileHandle& fh)
{
    return kzputty_closefile(&fh, &Fcontext);
}

TKZXfer TKZPuttySFTP::xfer_upload_init(TKZFileHandle fh, std::uint64_t offset)
{
    return kzputty_xfer_upload_init(fh, offset, &Fcontext);
}

TKZXfer TKZPuttySFTP::xfer_download_init(TKZFileHandle fh, std::uint64_t offset)
{
    return kzputty_xfer_download_init(fh, offset, &Fcontext);
}

bool TKZPuttySFTP::xfer_upload_ready(TKZXfer xfer)
{
    return kzputty_xfer_upload_ready(xfer, &Fcontext);
}

bool TKZPuttySFTP::xfer_download_preparequeue(TKZXfer xfer)
{
    return kzputty_xfer_download_preparequeue(xfer, &Fcontext);
}

bool TKZPuttySFTP::xfer_done(TKZXfer xfer)
{
    return kzputty_xfer_done(xfer, &Fcontext);
}

bool TKZPuttySFTP::xfer_ensuredone(TKZXfer xfer)
{
    return kzputty_xfer_ensuredone(xfer, &Fcontext);
}

void TKZPuttySFTP::xfer_upload_data(TKZXfer xfer, const void* buffer, std::int32_t len,
                                    std::uint64_t anoffset)
{
    kzputty_xfer_upload_data(xfer, buffer, len, anoffset, &Fcontext);
}

bool TKZPuttySFTP::xfer_download_data(TKZXfer xfer, void*& buffer, std::int32_t& len)
{
    return kzputty_xfer_download_data(xfer, &buffer, &len, &Fcontext);
}

void TKZPuttySFTP::xfer_set_error(TKZXfer xfer)
{
    kzputty_xfer_set_error(xfer, &Fcontext);
}

void TKZPuttySFTP::xfer_cleanup(TKZXfer xfer)
{
    kzputty_xfer_cleanup(xfer, &Fcontext);
}

// ---------------------------------------------------------------------------------------------

std::int32_t TKZPuttySFTP::GetPuttyConfIndex(const QString& name) const
{
    // The list never changes once built, so it is read without the lock.
    if (ConfNameList)
        if (const auto found = ConfNameList->find(name); found != ConfNameList->end())
            return found->second;
    // Raised both for unknown names and when no client has built the map yet.
    throw KZPuttySFTPException(QStringLiteral("Putty Conf Name Not Found: ") + name);
}

void TKZPuttySFTP::SetBooleanConfigValue(const QString& OptionName, bool OptionValue)
{
    kzputty_conf_set_bool(GetPuttyConfIndex(OptionName), OptionValue, &Fcontext);
}

void TKZPuttySFTP::SetIntegerConfigValue(const QString& OptionName, std::int32_t OptionValue)
{
    kzputty_conf_set_int(GetPuttyConfIndex(OptionName), OptionValue, &Fcontext);
}

void TKZPuttySFTP::SetIntegerConfigValueWithSubkey(const QString& OptionName, std::int32_t OptionSubKey,
                                                   std::int32_t OptionValue)
{
    kzputty_conf_set_int_int(GetPuttyConfIndex(OptionName), OptionSubKey, OptionValue, &Fcontext);
}

void TKZPuttySFTP::SetStringConfigValue(const QString& OptionName, const QByteArray& OptionValue)
{
    kzputty_conf_set_str(GetPuttyConfIndex(OptionName), OptionValue.constData(), &Fcontext);
}

void TKZPuttySFTP::SetVerbose(bool value)
{
    FVerbose = value;
    // The level packs two bits: 1 for verbose and 2 for checkpoints. For example, both on gives 3
    // and checkpoints alone gives 2.
    kzputty_setverbose((FVerbose ? 1 : 0) + 2 * (FCheckpoints ? 1 : 0));
}

void TKZPuttySFTP::SetCheckpoints(bool value)
{
    FCheckpoints = value;
    kzputty_setverbose((FVerbose ? 1 : 0) + 2 * (FCheckpoints ? 1 : 0));
}

void TKZPuttySFTP::SetKeyfile(const QByteArray& value)
{
    kzputty_setkeyfile(value.constData(), const_cast<TKZLibraryContext*>(&Fcontext));
}

std::int32_t TKZPuttySFTP::ConfInt(const char* name) const
{
    // const_cast is needed because the library takes a non-const context even for reads.
    return kzputty_conf_get_int(GetPuttyConfIndex(QString::fromLatin1(name)),
                                const_cast<TKZLibraryContext*>(&Fcontext));
}

QByteArray TKZPuttySFTP::ConfStr(const char* name) const
{
    return QByteArray(kzputty_conf_get_str(GetPuttyConfIndex(QString::fromLatin1(name)),
                                           const_cast<TKZLibraryContext*>(&Fcontext)));
}

TProxyTypes TKZPuttySFTP::ProxyType() const
{
    // The library's integer is cast straight into TProxyTypes without any range check.
    return static_cast<TProxyTypes>(ConfInt("proxy_type"));
}

void TKZPuttySFTP::SetProxyType(TProxyTypes value)
{
    SetIntegerConfigValue(QStringLiteral("proxy_type"), value);
}

QByteArray TKZPuttySFTP::ProxyHost() const
{
    return ConfStr("proxy_host");
}

void TKZPuttySFTP::SetProxyHost(const QByteArray& value)
{
    SetStringConfigValue(QStringLiteral("proxy_host"), value);
}

std::int32_t TKZPuttySFTP::ProxyPort() const
{
    return ConfInt("proxy_port");
}

void TKZPuttySFTP::SetProxyPort(std::int32_t value)
{
    SetIntegerConfigValue(QStringLiteral("proxy_port"), value);
}

QByteArray TKZPuttySFTP::ProxyUserName() const
{
    return ConfStr("proxy_username");
}

void TKZPuttySFTP::SetProxyUserName(const QByteArray& value)
{
    SetStringConfigValue(QStringLiteral("proxy_username"), value);
}

QByteArray TKZPuttySFTP::ProxyPassword() const
{
    return ConfStr("proxy_password");
}

void TKZPuttySFTP::SetProxyPassword(const QByteArray& value)
{
    SetStringConfigValue(QStringLiteral("proxy_password"), value);
}

QString TKZPuttySFTP::LibVersion() const
{
    double release = 0;
    std::int32_t build = 0;
    kzputtygetversions(&release, &build);
    // For example, build 12 with release 0.81 gives "rozavezoda build 12 based on PuTTY Release
    // 0.81".
    return QStringLiteral("rozavezoda build %1 based on PuTTY Release %2").arg(build).arg(release, 0, 'f', 2);
}

// ---------------------------------------------------------------------------------------------
// Callbacks. Each keeps what raises in it and answers the library as a refusal would, so that no
// exception runs through the library's frames.

namespace {

// Only the first exception of a call is kept; later ones are dropped, so the root cause is what
// Library rethrows. The refusal is what the library sees instead.
template <typename R, typename Fn> R Guarded(std::exception_ptr& kept, R refusal, Fn&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        if (!kept)
            kept = std::current_exception();
        return refusal;
    }
}

} // namespace

TKZPuttySFTP& TKZPuttySFTP::Of(TKZLibraryContext* ctx)
{
    // Reverses the cast made in the constructor. ctx must be this object's own Fcontext.
    return *reinterpret_cast<TKZPuttySFTP*>(static_cast<std::uintptr_t>(ctx->Tag));
}

bool TKZPuttySFTP::LsCallback(Pfxp_names names, TKZLibraryContext* ctx)
{
    TKZPuttySFTP& self = Of(ctx);
    // With no OnListing handler the listing is accepted. A raising handler answers false.
    return Guarded(self.FCallbackException, false, [&] { return !self.OnListing || self.OnListing(names); });
}

const char* TKZPuttySFTP::GetPasswordCallback(const char* prompt, std::int32_t, bool* cancel,
                                              TKZLibraryContext* ctx)
{
    TKZPuttySFTP& self = Of(ctx);
    *cancel = true;
    return Guarded(self.FCallbackException, static_cast<const char*>(nullptr), [&]() -> const char* {
        // Each way of logging in is tried once with what was given. The key's passphrase answers its first
        // prompt. The password went with the connection, so a password prompt means that it was refused or
        // that none was given: sending it again, or an empty one, only adds failed logins.
        if (std::strstr(prompt, "Passphrase for key") && !self.FKeyPassword.isEmpty() &&
            self.FAttempts == 0) {
            ++self.FAttempts;
            *cancel = false;
            WipeAnsiString(self.FTempKeyPassword);
            self.FTempKeyPassword = OwnCopy(self.FKeyPassword);
            // The pointer stays valid until the next wipe of FTempKeyPassword, in a later prompt
            // or in Disconnect.
            return self.FTempKeyPassword.constData();
        }
        if (self.OnMessage)
            self.OnMessage(QByteArray("Password was rejected, or no password given for ") + prompt + ".\r\n",
                           true);
        return nullptr;
    });
}

void TKZPuttySFTP::PrintMessageCallback(const char* message, std::uint8_t kind, TKZLibraryContext* ctx)
{
    TKZPuttySFTP& self = Of(ctx);
    // Guarded needs a return value, so the body returns a dummy 0 that is discarded.
    Guarded(self.FCallbackException, 0, [&] {
        self.PrintMessage(QByteArray(message), kind);
        return 0;
    });
}

bool TKZPuttySFTP::ProgressCallback(std::int64_t bytescopied, bool isupload, TKZLibraryContext* ctx)
{
    TKZPuttySFTP& self = Of(ctx);
    // No OnProgress handler means continue. A raising handler answers false, which the library
    // takes as a request to stop.
    return Guarded(self.FCallbackException, false,
                   [&] { return !self.OnProgress || self.OnProgress(bytescopied, isupload); });
}

std::int32_t TKZPuttySFTP::ReadFromStream(std::int64_t offset, void* buffer, std::int32_t count,
                                          TKZLibraryContext* ctx)
{
    TKZPuttySFTP& self = Of(ctx);
    // The refusal of -1 is the header's failure value for reads. Without an upload stream, 0
    // reports the end of the data.
    return Guarded(self.FCallbackException, -1, [&] {
        if (!self.FUploadStream)
            return 0;
        self.FUploadStream->SetPosition(StreamPosition(offset));
        return self.FUploadStream->Read(buffer, count);
    });
}

std::int32_t TKZPuttySFTP::WriteToStream(std::int64_t offset, const void* buffer, std::int32_t count,
                                         TKZLibraryContext* ctx)
{
    TKZPuttySFTP& self = Of(ctx);
    // A raise in this callback answers 0, the header's failure value for writes.
    return Guarded(self.FCallbackException, 0, [&] {
        if (!self.FDownloadStream)
            return 0;
        // Cleared at the start of each write, so it holds only the latest write's error, which
        // DownloadStream rethrows.
        self.FStreamWriteException = nullptr;
        try {
            self.FDownloadStream->SetPosition(StreamPosition(offset));
            // Partial writes are retried until count bytes are in; a write of zero or less fails
            // the whole call.
            for (std::int32_t written = 0; written < count;) {
                const std::int32_t n =
                    self.FDownloadStream->Write(static_cast<const char*>(buffer) + written, count - written);
                if (n <= 0)
                    return 0;
                written += n;
            }
        } catch (const Exception&) {
            self.FStreamWriteException = std::current_exception();
            return 0;
        }
        // Progress is the end of the block just written. For example, offset 65536 with count
        // 32768 reports 98304.
        if (self.OnProgress)
            self.OnProgress(offset + count, false);
        return count;
    });
}

bool TKZPuttySFTP::GetInputCallback(char* buffer, std::int32_t maxlength, TKZLibraryContext* ctx)
{
    TKZPuttySFTP& self = Of(ctx);
    // Uses OnGetInput when set, otherwise reads one line from standard input. End of input raises,
    // which the guard turns into false.
    return Guarded(self.FCallbackException, false, [&] {
        QByteArray answer;
        bool result = false;
        if (self.OnGetInput) {
            bool cancel = false;
            answer = self.OnGetInput(cancel);
            result = !cancel;
        } else {
            std::string line;
            std::cout << "Your Input: " << std::flush;
            if (!std::getline(std::cin, line))
                throw KZPuttySFTPException(QStringLiteral("No input method available"));
            answer = QByteArray::fromStdString(line);
            result = true;
        }
        if (result) {
            // The answer is cut to maxlength bytes and then terminated.
            const auto length = static_cast<std::size_t>(std::clamp<qsizetype>(answer.size(), 0, maxlength));
            std::memcpy(buffer, answer.constData(), length);
            buffer[length] = '\0';
        }
        // Wiped on success and on cancel alike, so the typed text does not stay in memory.
        WipeAnsiString(answer);
        return result;
    });
}

bool TKZPuttySFTP::VerifyHostKeyCallback(const char* host, std::int32_t port, std::int32_t, std::int32_t,
                                         const char* fingerprint, std::int32_t verificationstatus,
                                         bool* storehostkey, TKZLibraryContext* ctx)
{
    TKZPuttySFTP& self = Of(ctx);
    // With no OnVerifyHostKey handler every host key is refused. The handler may set *storehostkey
    // through its reference parameter.
    return Guarded(self.FCallbackException, false, [&] {
        return self.OnVerifyHostKey &&
               self.OnVerifyHostKey(host, port, fingerprint, verificationstatus, *storehostkey);
    });
}

// No context arrives here, so the failure goes to the thread-local slot, and Library raises it
// once the library call returns. Guarded keeps only the first such failure per call.
void TKZPuttySFTP::RaiseExceptionCallback(const char* message, const char* sourcefile, std::int32_t line)
{
    Guarded(RaisedInLibrary, 0, [&] {
        throw KZPuttySFTPException(QStringLiteral("TKZPuttySFTP exception %1 at line %2 in %3")
                                       .arg(QString::fromUtf8(message))
                                       .arg(line)
                                       .arg(QString::fromUtf8(sourcefile)));
        return 0;
    });
}
