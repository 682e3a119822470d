#pragma once

// The SSH library rozavezoda, bound at the first call of one of its functions: its records, callbacks and
// functions, and the checks that refuse a library whose records do not match ours.

#include <QString>
#include <cstdint>

// The integer type of the attribute fields ("unsigned long" of the library's C records).
using kz_ulong = std::uint32_t;

struct fxp_attrs
{
    kz_ulong flags; // bits: 1 size, 4 permissions, 8 access and modification times
    std::uint64_t size;
    kz_ulong uid;
    kz_ulong gid;
    kz_ulong permissions;
    kz_ulong atime; // seconds since 1970-01-01 UTC
    kz_ulong mtime;
};
using Pfxp_attrs = fxp_attrs*;

struct fxp_name
{
    const char* filename;
    const char* longname; // the listing line
    fxp_attrs attrs;
};
using Pfxp_name = fxp_name*;

struct fxp_names
{
    std::int32_t nnames;
    Pfxp_name names;
};
using Pfxp_names = fxp_names*;

enum TProxyTypes : std::uint8_t
{
    PROXY_NONE,
    PROXY_SOCKS4,
    PROXY_SOCKS5,
    PROXY_HTTP,
    PROXY_TELNET,
    PROXY_CMD,
    PROXY_SSH_TCPIP,
    PROXY_SSH_EXEC,
    PROXY_SSH_SUBSYSTEM,
    PROXY_FUZZ
};

// Names of the kinds of configuration values and of the proxy kinds.
inline constexpr const char* ConfigValueKindNames[] = {"none", "Boolean", "Integer", "AnsiString",
                                                       "Filename"};
inline constexpr const char* ProxyTypeNames[] = {"NONE", "SOCKS4",    "SOCKS5",   "HTTP",          "TELNET",
                                                 "CMD",  "SSH-TCPIP", "SSH-EXEC", "SSH-SUBSYSTEM", "FUZZ"};

struct TKZLibraryContext;

extern "C" {
using TLsCallback = bool (*)(Pfxp_names names, TKZLibraryContext* ctx);
using TGetPasswordCallback = const char* (*)(const char* prompt, std::int32_t unused, bool* cancel,
                                             TKZLibraryContext* ctx);
using TPrintMessageCallback = void (*)(const char* message, std::uint8_t kind, TKZLibraryContext* ctx);
using TProgressCallback = bool (*)(std::int64_t bytescopied, bool isupload, TKZLibraryContext* ctx);
using TReadFromStream = std::int32_t (*)(std::int64_t offset, void* buffer, std::int32_t count,
                                         TKZLibraryContext* ctx);
using TWriteToStream = std::int32_t (*)(std::int64_t offset, const void* buffer, std::int32_t count,
                                        TKZLibraryContext* ctx);
using TGetInputCallback = bool (*)(char* buffer, std::int32_t maxlength, TKZLibraryContext* ctx);
using TVerifyHostKeyCallback = bool (*)(const char* host, std::int32_t port, std::int32_t unused1,
                                        std::int32_t unused2, const char* fingerprint,
                                        std::int32_t verificationstatus, bool* storehostkey,
                                        TKZLibraryContext* ctx);
using TRaiseExceptionCallback = void (*)(const char* message, const char* sourcefile, std::int32_t line);
using TCriticalSectionCallback = void (*)(TKZLibraryContext* ctx);
}

// The fields of the context the library knows. Pointers take the width of the build, and Tag holds a whole
// object reference, so the record serves 32-bit and 64-bit builds alike.
struct TKZLibraryContextFields
{
    std::int32_t structsize;
    alignas(8) std::uint64_t Tag; // the client object
    TLsCallback ls_callback;
    TGetPasswordCallback getpassword_callback;
    TPrintMessageCallback printmessage_callback;
    TProgressCallback progress_callback;
    TReadFromStream read_from_stream;
    TWriteToStream write_to_stream;
    TGetInputCallback get_input_callback;
    TVerifyHostKeyCallback verify_host_key_callback;
    TRaiseExceptionCallback raise_exception_callback;
    TCriticalSectionCallback entercriticalsection_callback;
    TCriticalSectionCallback leavecriticalsection_callback;
    std::int32_t mode;
    std::int32_t modeflags;
    const char* batchfile;
    const char* pwd;               // kept by the library: the current remote folder
    const char* homedir;           // kept by the library: the remote home folder
    const char* fxp_error_message; // kept by the library: text of the last SFTP error
    std::int32_t fxp_errtype;      // code of the last SFTP error; below 0: none reported
    std::int32_t timeoutticks;     // milliseconds for an answer
    std::int32_t connectiontimeoutticks;
    bool aborted;
};
inline constexpr std::int32_t KZLibraryContextSize = 704;

// One per client, handed to every call of the library; the rest of its 704 bytes is the library's.
struct TKZLibraryContext : TKZLibraryContextFields
{
    std::uint8_t reserved[KZLibraryContextSize - sizeof(TKZLibraryContextFields)];
};
static_assert(sizeof(TKZLibraryContext) == KZLibraryContextSize, "the library context is 704 bytes");

using TKZFileHandle = void*;
using TKZXfer = void*;

// The library's functions; each binds itself at its first call and raises SoftException when the library
// or the function cannot be bound.
std::int32_t kzgetlibrarycontextsize();
void kzgetstructsizes(std::uint32_t* ulongsize, std::uint32_t* namesize, std::uint32_t* attrsize,
                      std::uint32_t* namessize);
void kzputtygetversions(double* release, std::int32_t* build);
std::int32_t kzputty_initcontext(std::uint8_t verbose, TKZLibraryContext* ctx);
bool kzputty_getconfigarrays(const std::int32_t** types, const std::int32_t** subtypes,
                             const char* const** names, std::int32_t* count);
void kzputty_setverbose(std::int32_t level);
void kzputty_setkeyfile(const char* filename, TKZLibraryContext* ctx);
void kzputtyfree(TKZLibraryContext* ctx);
std::int32_t kzsftp_connect(const char* host, const char* user, std::int32_t port, const char* password,
                            TKZLibraryContext* ctx);
void kzsftp_close(TKZLibraryContext* ctx);
std::int32_t kzsftp_cd(const char* path, TKZLibraryContext* ctx);
std::int32_t kzsftp_ls(const char* path, TKZLibraryContext* ctx);
std::int32_t kzsftp_mkdir(const char* path, TKZLibraryContext* ctx);
std::int32_t kzsftp_rmdir(const char* path, TKZLibraryContext* ctx);
std::int32_t kzsftp_rm(const char* path, TKZLibraryContext* ctx);
std::int32_t kzsftp_mv(const char* from, const char* to, TKZLibraryContext* ctx);
std::int32_t kzsftp_mvex(const char* from, const char* to, std::int32_t flags, TKZLibraryContext* ctx);
std::int32_t kzsftp_putfile(const char* localfile, const char* remotefile, bool append,
                            TKZLibraryContext* ctx);
std::int32_t kzsftp_getfile(const char* remotefile, const char* localfile, bool append,
                            TKZLibraryContext* ctx);
bool kzsftp_getstat(const char* path, Pfxp_attrs attrs, TKZLibraryContext* ctx);
bool kzsftp_setstat(const char* path, Pfxp_attrs attrs, TKZLibraryContext* ctx);
TKZFileHandle kzputty_openfile(const char* path, std::int32_t openflags, Pfxp_attrs attrs,
                               TKZLibraryContext* ctx);
std::int32_t kzputty_closefile(TKZFileHandle* fh, TKZLibraryContext* ctx);
TKZXfer kzputty_xfer_download_init(TKZFileHandle fh, std::uint64_t offset, TKZLibraryContext* ctx);
TKZXfer kzputty_xfer_upload_init(TKZFileHandle fh, std::uint64_t offset, TKZLibraryContext* ctx);
bool kzputty_xfer_download_preparequeue(TKZXfer xfer, TKZLibraryContext* ctx);
bool kzputty_xfer_upload_ready(TKZXfer xfer, TKZLibraryContext* ctx);
bool kzputty_xfer_done(TKZXfer xfer, TKZLibraryContext* ctx);
bool kzputty_xfer_ensuredone(TKZXfer xfer, TKZLibraryContext* ctx);
bool kzputty_xfer_download_data(TKZXfer xfer, void** buffer, std::int32_t* length, TKZLibraryContext* ctx);
void kzputty_xfer_upload_data(TKZXfer xfer, const void* buffer, std::int32_t length, std::uint64_t offset,
                              TKZLibraryContext* ctx);
void kzputty_xfer_set_error(TKZXfer xfer, TKZLibraryContext* ctx);
void kzputty_xfer_cleanup(TKZXfer xfer, TKZLibraryContext* ctx);
void kzputty_sfree(void* buffer, TKZLibraryContext* ctx);
std::int32_t kzputty_conf_get_int(std::int32_t index, TKZLibraryContext* ctx);
const char* kzputty_conf_get_str(std::int32_t index, TKZLibraryContext* ctx);
void kzputty_conf_set_bool(std::int32_t index, bool value, TKZLibraryContext* ctx);
void kzputty_conf_set_int(std::int32_t index, std::int32_t value, TKZLibraryContext* ctx);
void kzputty_conf_set_int_int(std::int32_t index, std::int32_t subkey, std::int32_t value,
                              TKZLibraryContext* ctx);
void kzputty_conf_set_str(std::int32_t index, const char* value, TKZLibraryContext* ctx);
// Hands the library the millisecond tick source for its time-outs where it takes one (a function of ours
// beyond the required ones); false when it does not.
bool SetROZavezOdaTickSource(std::uint64_t (*source)());

// Raises Exception when the library's records differ from ours.
void CheckROZavezOdaCompatibility();
// True when the library can be bound and its records match; otherwise why not goes to the checkpoint log
// and into reason when one is given.
bool IsROZavezOdaAvailable(QString* reason = nullptr);
void SetLibraryContextDefaults(TKZLibraryContext& context);

// The library's file, looked for in the system's usual order. Binding another file starts afresh with
// it; nothing bound before is unloaded.
QString ROZavezOdaLibraryFile();
void SetROZavezOdaLibraryFile(const QString& file);
