/*
 * Declares an SFTP client whose operations all go through one library context that each object
 * owns. Its std::function handlers let the caller answer the library's requests for input,
 * host-key approval, listings, progress and messages. Static callbacks receive that context, find
 * the owning object through Of, and forward to these handlers or to the stream of the current
 * transfer. High-level methods wrap library calls in Check or Library, while the xfer_ and
 * file-handle methods pass results straight back for the caller to test.
 */
#pragma once

#include "foundation/core/Exception.h"
#include "foundation/core/KZGlobal.h"
#include "sftp/rozavezoda.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <exception>
#include <functional>

// Only referenced by reference or pointer here, so a forward declaration is enough.
class TStream;

QLI_DECLARE_EXCEPTION(KZPuttySFTPException, Exception);

// An SFTP client over the rozavezoda library: one library context per object, the library's callbacks
// answered by the object, failures raised as KZPuttySFTPException. One thread at a time uses an object.
// Exceptions of event handlers and streams never pass through the library: the callback keeps them and
// the call that led to it raises them once the library has returned.
class TKZPuttySFTP
{
public:
    using TOnMessage = std::function<void(const QByteArray& msg, bool isstderr)>;
    using TOnCheckpoint = std::function<void(const QByteArray& msg, std::uint8_t kind)>;
    using TOnProgress = std::function<bool(std::int64_t bytescopied, bool isupload)>;
    using TOnListing = std::function<bool(Pfxp_names names)>;
    using TOnGetInput = std::function<QByteArray(bool& cancel)>;
    using TOnVerifyHostKey = std::function<bool(const char* host, std::int32_t port, const char* fingerprint,
                                                std::int32_t verificationstatus, bool& storehostkey)>;

    explicit TKZPuttySFTP(bool verbose);
    ~TKZPuttySFTP();
    // Copying is refused because each object owns its library context, and the callbacks are
    // routed back to one object through that context's Tag.
    TKZPuttySFTP(const TKZPuttySFTP&) = delete;
    TKZPuttySFTP& operator=(const TKZPuttySFTP&) = delete;

    void Connect();
    void Disconnect();

    void ChangeDir(const QByteArray& ADirectory);
    void MakeDir(const QByteArray& ADirectory);
    void RemoveDir(const QByteArray& ADirectory);
    void ListDir(const QByteArray& ADirectory);
    void DeleteFile(const QByteArray& AName);
    void Move(const QByteArray& AFromName, const QByteArray& AToName);
    void MoveEx(const QByteArray& AFromName, const QByteArray& AToName, std::int32_t MoveFlags);

    void UploadFile(const QByteArray& ALocalFilename, const QByteArray& ARemoteFilename, bool anAppend);
    void DownloadFile(const QByteArray& ARemoteFilename, const QByteArray& ALocalFilename, bool anAppend);
    // The stream overloads take AStream by reference, so the stream must stay alive until the call
    // returns.
    void UploadStream(const QByteArray& ARemoteFilename, TStream& AStream, bool anAppend);
    void DownloadStream(const QByteArray& ARemoteFilename, TStream& AStream, bool anAppend);
    // Pipelined: several reads outstanding, each block written as it comes.
    void DownloadStreamP(const QByteArray& ARemoteFilename, TStream& AStream, bool anAppend);

    // Attrs is an out-parameter filled with what the server reports for AFileName.
    void GetStat(const QByteArray& AFileName, fxp_attrs& Attrs);
    void SetStat(const QByteArray& AFileName, const fxp_attrs& Attrs);
    // isUTC tells whether ATimestamp is already in UTC or still needs converting from local time.
    void SetModifiedDate(const QByteArray& AFileName, TDateTime ATimestamp, bool isUTC);
    void SetFileSize(const QByteArray& AFileName, std::int64_t ASize);
    void SetUnixMode(const QByteArray& AFileName, std::uint32_t AMode);

    // One call of the library each, with this object's context: no check, no exception.
    TKZFileHandle OpenFile(const QByteArray& apathname, std::int32_t anopenflags, Pfxp_attrs attrs);
    // Its result is the library's status code, passed back unchecked.
    std::int32_t CloseFile(TKZFileHandle& fh);
    TKZXfer xfer_upload_init(TKZFileHandle fh, std::uint64_t offset);
    TKZXfer xfer_download_init(TKZFileHandle fh, std::uint64_t offset);
    bool xfer_upload_ready(TKZXfer xfer);
    bool xfer_download_preparequeue(TKZXfer xfer);
    bool xfer_done(TKZXfer xfer);
    bool xfer_ensuredone(TKZXfer xfer);
    void xfer_upload_data(TKZXfer xfer, const void* buffer, std::int32_t len, std::uint64_t anoffset);
    bool xfer_download_data(TKZXfer xfer, void*& buffer, std::int32_t& len);
    void xfer_set_error(TKZXfer xfer);
    void xfer_cleanup(TKZXfer xfer);

    void SetBooleanConfigValue(const QString& OptionName, bool OptionValue);
    void SetIntegerConfigValue(const QString& OptionName, std::int32_t OptionValue);
    // For options that take a subkey as well as a name, OptionSubKey picks the entry inside the
    // option.
    void SetIntegerConfigValueWithSubkey(const QString& OptionName, std::int32_t OptionSubKey,
                                         std::int32_t OptionValue);
    void SetStringConfigValue(const QString& OptionName, const QByteArray& OptionValue);
    // Looks the name up among the configuration options the library describes; the option setters
    // need that index.
    std::int32_t GetPuttyConfIndex(const QString& name) const;

    // Builds error text that begins with where, for the exception that a failed call raises.
    QString MakePSFTPErrorMsg(const QString& where) const;

    // Properties.
    const QByteArray& HostName() const { return FHostName; }
    void SetHostName(const QByteArray& value) { FHostName = value; }
    const QByteArray& UserName() const { return FUserName; }
    void SetUserName(const QByteArray& value) { FUserName = value; }
    std::int32_t Port() const { return FPort; }
    void SetPort(std::int32_t value) { FPort = value; }
    const QByteArray& Password() const { return FPassword; }
    void SetPassword(const QByteArray& value) { FPassword = value; }
    const QByteArray& KeyPassword() const { return FKeyPassword; }
    void SetKeyPassword(const QByteArray& value) { FKeyPassword = value; }
    // After a failure this holds the messages the library printed during that call, which helps
    // explain the error code.
    const QByteArray& LastMessages() const { return FLastMessages; }
    void SetLastMessages(const QByteArray& value) { FLastMessages = value; }
    std::int32_t ProgressIntervalMS() const { return FProgressIntervalMS; }
    void SetProgressIntervalMS(std::int32_t value) { FProgressIntervalMS = value; }
    std::int64_t ProgressAfterBytes() const { return FProgressAfterBytes; }
    void SetProgressAfterBytes(std::int64_t value) { FProgressAfterBytes = value; }
    bool Connected() const { return FConnected; }
    void SetVerbose(bool value);
    void SetCheckpoints(bool value);
    void SetKeyfile(const QByteArray& value);
    // These copy the context's C strings at the time of the call; a null pointer in the context
    // gives a null QByteArray.
    QByteArray HomeDir() const { return QByteArray(Fcontext.homedir); }
    QByteArray WorkDir() const { return QByteArray(Fcontext.pwd); }
    QByteArray ErrorMessage() const { return QByteArray(Fcontext.fxp_error_message); }
    std::int32_t ErrorCode() const { return Fcontext.fxp_errtype; }
    std::int32_t TimeoutTicks() const { return Fcontext.timeoutticks; }
    void SetTimeoutTicks(std::int32_t value) { Fcontext.timeoutticks = value; }
    std::int32_t ConnectionTimeoutTicks() const { return Fcontext.connectiontimeoutticks; }
    void SetConnectionTimeoutTicks(std::int32_t value) { Fcontext.connectiontimeoutticks = value; }
    bool Aborted() const { return Fcontext.aborted; }
    // Writes the flag straight into the context, where the library can see it during a call
    // already under way.
    void SetAborted(bool value) { Fcontext.aborted = value; }
    TProxyTypes ProxyType() const;
    void SetProxyType(TProxyTypes value);
    QByteArray ProxyHost() const;
    void SetProxyHost(const QByteArray& value);
    std::int32_t ProxyPort() const;
    void SetProxyPort(std::int32_t value);
    QByteArray ProxyUserName() const;
    void SetProxyUserName(const QByteArray& value);
    QByteArray ProxyPassword() const;
    void SetProxyPassword(const QByteArray& value);
    QString LibVersion() const;

    TOnMessage OnMessage;
    TOnCheckpoint OnCheckpoint;
    // Called through ProgressCallback, whose bool result goes back to the library unchanged.
    TOnProgress OnProgress;
    TOnListing OnListing;
    // The handler sets cancel to refuse the request; the returned bytes are the answer otherwise.
    TOnGetInput OnGetInput;
    // storehostkey is an out-parameter, so the handler can ask for the key to be remembered as
    // well as accepted.
    TOnVerifyHostKey OnVerifyHostKey;

    std::int32_t kzputtylibbuild = 0;

private:
    // The library's callbacks; they find their object through the context's Tag.
    static TKZPuttySFTP& Of(TKZLibraryContext* ctx);
    static bool LsCallback(Pfxp_names names, TKZLibraryContext* ctx);
    // Returns a raw pointer that the library reads after the callback ends, so the answer is kept
    // in FTempPassword or FTempKeyPassword rather than in a local.
    static const char* GetPasswordCallback(const char* prompt, std::int32_t, bool* cancel,
                                           TKZLibraryContext* ctx);
    static void PrintMessageCallback(const char* message, std::uint8_t kind, TKZLibraryContext* ctx);
    static bool ProgressCallback(std::int64_t bytescopied, bool isupload, TKZLibraryContext* ctx);
    // Fills buffer with up to count bytes from the upload stream at offset and returns how many it
    // copied.
    static std::int32_t ReadFromStream(std::int64_t offset, void* buffer, std::int32_t count,
                                       TKZLibraryContext* ctx);
    static std::int32_t WriteToStream(std::int64_t offset, const void* buffer, std::int32_t count,
                                      TKZLibraryContext* ctx);
    // Copies at most maxlength bytes of the OnGetInput answer into buffer; the bool tells the
    // library whether input was given.
    static bool GetInputCallback(char* buffer, std::int32_t maxlength, TKZLibraryContext* ctx);
    static bool VerifyHostKeyCallback(const char* host, std::int32_t port, std::int32_t, std::int32_t,
                                      const char* fingerprint, std::int32_t verificationstatus,
                                      bool* storehostkey, TKZLibraryContext* ctx);
    // It has no context parameter, so unlike the other callbacks it cannot reach an object or keep
    // an exception for a later rethrow.
    static void RaiseExceptionCallback(const char* message, const char* sourcefile, std::int32_t line);

    void PrintMessage(const QByteArray& message, std::uint8_t kind);
    // A configuration value of the library by name.
    std::int32_t ConfInt(const char* name) const;
    QByteArray ConfStr(const char* name) const;
    // Runs one call of the library, then raises what a callback kept during it.
    template <typename Fn> auto Library(Fn&& call);
    void RaiseKeptException();
    void DropKeptException();
    // FLastMessages and the error code emptied, the library called, its result tested.
    template <typename Fn> void Check(const char* where, Fn&& call);
    void CheckpointP(const char* text);

    // Value-initialised, so its pointers start null and its flags start false until the library
    // sets it up.
    TKZLibraryContext Fcontext{};
    bool FVerbose = false;
    bool FCheckpoints = false;
    QByteArray FHostName;
    QByteArray FUserName;
    QByteArray FPassword;
    QByteArray FKeyPassword;
    std::int32_t FPort = 22;
    // Set only while a stream upload or download runs; ReadFromStream and WriteToStream reach the
    // stream through these fields.
    TStream* FUploadStream = nullptr;
    TStream* FDownloadStream = nullptr;
    bool FConnected = false;
    std::int32_t FAttempts = 0; // passphrase answers given during the current connect
    QByteArray FLastMessages;
    // FConfNames, FConfTypes and FConfSubTypes are parallel tables of FConfCount entries, with one
    // name, type and subtype per option.
    const char* const* FConfNames = nullptr;
    const std::int32_t* FConfTypes = nullptr;
    const std::int32_t* FConfSubTypes = nullptr;
    std::int32_t FConfCount = 0;
    // At most one progress report per interval by default, here one second.
    std::int32_t FProgressIntervalMS = 1000;
    // Zero means progress reports are not held back until some byte count is reached.
    std::int64_t FProgressAfterBytes = 0;
    // Keeps the last answer alive while the library still holds its pointer, until the next answer
    // replaces it.
    QByteArray FTempPassword;
    QByteArray FTempKeyPassword;
    // An exception caught while writing the download stream, raised again as it was.
    std::exception_ptr FStreamWriteException;
    // The first exception of any other callback during the current library call.
    std::exception_ptr FCallbackException;
    // Records whether the library has set up Fcontext, so teardown only releases a context that
    // was really initialised.
    bool FContextInitialised = false;
};
