#pragma once

#include "platform/rozavezoda/rozavezoda.h"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kz {

// Milliseconds from the tick source in use.
std::uint64_t Ticks();
void SetTickSource(std::uint64_t (*source)());
// Verbosity set for the whole process: bit 0 verbose output, bit 1 checkpoints.
extern std::atomic<std::int32_t> ProcessVerbosity;

// Index of each configuration value; the tables in TKzSession.cpp follow this order.
enum TConfKey : std::int32_t
{
    ConfProxyType,
    ConfProxyHost,
    ConfProxyPort,
    ConfProxyUserName,
    ConfProxyPassword,
    ConfCompression,
    ConfTcpNoDelay,
    ConfKnownHostsFile,
    ConfKeyFile,
    ConfBlockSize,
    ConfQueueDepth,
    ConfCount
};
extern const std::int32_t ConfTypes[ConfCount];
extern const std::int32_t ConfSubTypes[ConfCount];
extern const char* const ConfNames[ConfCount];

// Cuts the connection when the server has not answered by the deadline. Blocking calls of the SSH
// library have no time-out of their own, so a silent server would otherwise hold them for ever.
class TWatchdog
{
public:
    explicit TWatchdog(int fd);
    ~TWatchdog();
    TWatchdog(const TWatchdog&) = delete;
    TWatchdog& operator=(const TWatchdog&) = delete;

    void Arm(std::int32_t milliseconds);
    void Disarm();
    bool Fired() const { return FFired; }

private:
    void Run();

    int FFd;
    std::mutex FLock;
    std::condition_variable FWake;
    bool FStop = false;
    std::uint64_t FDeadline = 0; // 0: not armed
    std::atomic<bool> FFired{false};
    std::thread FThread;
};

class TKzSession;

// One open remote file.
struct TOpenFile
{
    sftp_file File = nullptr;
};

// A download keeps several read requests outstanding and hands the blocks out in file order; an upload
// writes each block as it comes.
class TTransfer
{
public:
    TTransfer(TKzSession& session, TOpenFile& file, std::uint64_t offset, bool download);

    // Sends read requests until the queue is full; false once the transfer has failed.
    bool Issue();
    // One block in file order into buffer (malloc'ed, the caller frees it). Without wait, waits at most a
    // short slice for the server; with wait, until the answer comes. A server silent for the answer
    // time-out fails the transfer either way and gives the connection up.
    bool Receive(void*& buffer, std::int32_t& length, bool wait);
    bool Write(const void* buffer, std::int32_t length, std::uint64_t offset);
    bool Done() const;
    bool Succeeded() const;
    bool Failed() const { return FError; }
    void SetError() { FError = true; }
    // Consumes the answers that have already arrived, without waiting for the rest.
    void Drain();
    TOpenFile& File() { return FFile; }

private:
    using TBlock = std::unique_ptr<void, void (*)(void*)>;
    // One read request, in the order sent; its answer is kept until the blocks before it are handed out.
    struct TRequest
    {
        std::uint32_t Id;
        std::uint64_t Offset;
        std::uint32_t Length;
        bool Answered = false;
        bool Eof = false; // answered: no data from here on
        TBlock Data{nullptr, std::free};
        std::uint32_t Got = 0;
    };
    bool Request(std::uint64_t offset, std::uint32_t length);
    bool AnswerQueued(std::uint32_t id) const;
    // Reads the answer of the oldest request still unanswered; SSH_AGAIN while it has not come.
    int ReadAnswer(TRequest& request, bool mayBlock);
    // The answer at the place reached in the file, once it is there.
    bool TakeNext(void*& buffer, std::int32_t& length);

    TKzSession& FSession;
    TOpenFile& FFile;
    bool FDownload;
    std::uint64_t FNextOffset;   // of the next fresh request
    std::uint64_t FHandedOffset; // of the next block handed out
    std::deque<TRequest> FQueue; // in the order sent
    bool FEofAnswered = false;   // some answer said the file ends: no fresh requests
    bool FEof = false;           // the blocks handed out reached the end
    bool FError = false;
    std::uint64_t FSilentSince = 0; // since when the server owes an answer; 0: it does not
};

// The library's state of one context: its configuration, the connection, open files and transfers,
// and the texts the context points to.
class TKzSession
{
public:
    explicit TKzSession(kz_library_context& ctx, bool verbose);
    ~TKzSession();
    TKzSession(const TKzSession&) = delete;
    TKzSession& operator=(const TKzSession&) = delete;

    kz_library_context& Context() { return FCtx; }

    // Configuration.
    std::int32_t ConfInt(std::int32_t index) const;
    const char* ConfStr(std::int32_t index) const;
    void SetConfInt(std::int32_t index, std::int32_t value);
    void SetConfStr(std::int32_t index, const char* value);

    // Messages through the program's callback.
    void Print(std::uint8_t kind, const std::string& text);
    void Verbose(const std::string& text);
    void Checkpoint(const std::string& text);

    bool Connect(const std::string& host, const std::string& user, std::int32_t port,
                 const std::string& password);
    void Close();
    // Open and still usable: after a time-out or a lost connection every request fails at once.
    bool Connected() const { return FSftp != nullptr && !FDead; }
    // Prints "Not connected" when there is no connection.
    bool RequireConnection();

    // A path against the current remote folder.
    std::string Resolve(const std::string& path) const;
    void SetWorkDir(const std::string& path);

    // Reports a failed SFTP request: the server's status code and text into the context, or a lost
    // connection or time-out (after which the connection is closed).
    void FailRequest(const std::string& what);
    void FailTimeout(const std::string& what);
    // Reports a failure found by the library itself as an SFTP status.
    void FailStatus(const std::string& what, int code, const std::string& text);
    // Reports what a failure left behind; the text of the SFTP error recorded carries it too, so that it
    // reaches whoever reads only that.
    void FailNote(const std::string& text);
    // The last request got no answer: the connection was lost or the server fell silent.
    bool AnswerLost() const;
    // Runs a blocking call of the SSH library under the answer time-out.
    template <typename Fn> auto Guarded(Fn&& fn)
    {
        Arm(AnswerTimeout());
        struct TDisarm
        {
            TKzSession& Session;
            ~TDisarm() { Session.Disarm(); }
        } disarm{*this};
        return fn();
    }
    void Arm(std::int32_t milliseconds);
    void Disarm();
    std::int32_t AnswerTimeout() const;
    bool TimedOut() const { return FWatchdog && FWatchdog->Fired(); }

    sftp_session Sftp() const { return FSftp; }
    ssh_session Ssh() const { return FSsh; }
    std::uint32_t BlockSize() const;
    std::size_t QueueDepth() const;

    TOpenFile* Open(const std::string& path, int accessType, std::uint32_t mode);
    bool CloseFile(TOpenFile* file);
    bool OwnsFile(const void* file) const;
    TTransfer* StartTransfer(TOpenFile& file, std::uint64_t offset, bool download);
    bool OwnsTransfer(const void* xfer) const;
    void EndTransfer(TTransfer* xfer);

    // Waits up to milliseconds for data from the server.
    void WaitReadable(int milliseconds) const;

private:
    bool VerifyHostKey(const std::string& host, std::int32_t port);
    bool Authenticate(const std::string& host, const std::string& user, const std::string& password);
    bool AuthenticateWithKey();
    bool AskPassword(const std::string& prompt, std::string& answer);
    bool AskInput(std::string& answer);
    void PublishTexts();

    kz_library_context& FCtx;
    bool FVerbose;
    std::vector<std::int32_t> FConfInts;
    std::vector<std::string> FConfStrs;

    ssh_session FSsh = nullptr;
    sftp_session FSftp = nullptr;
    std::unique_ptr<TWatchdog> FWatchdog;
    bool FPasswordUsed = false;
    bool FDead = false;

    std::string FWorkDir;
    std::string FHomeDir;
    std::string FErrorMessage;

    // Transfers before files: a transfer refers to its file.
    std::vector<std::unique_ptr<TOpenFile>> FFiles;
    std::vector<std::unique_ptr<TTransfer>> FTransfers;
};

// Overwrites a secret before its memory is released.
void WipeText(std::string& text);

} // namespace kz
