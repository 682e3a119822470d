#pragma once

// The C interface of the SFTP library: records passed by address, callbacks into the program, and the
// exported functions. Pointer fields take the width of the build, so a 64-bit program and library agree
// on every record; the program checks the sizes through kzgetstructsizes before it relies on them.

#include <cstdint>

extern "C" {

#define KZ_EXPORT __attribute__((visibility("default")))

// SFTP attribute bits of kz_fxp_attrs.flags.
enum : std::uint32_t
{
    KZ_ATTR_SIZE = 1,
    KZ_ATTR_UIDGID = 2,
    KZ_ATTR_PERMISSIONS = 4,
    KZ_ATTR_ACMODTIME = 8
};

// Open flags of kzputty_openfile (the SFTP protocol's own).
enum : std::int32_t
{
    KZ_OPEN_READ = 1,
    KZ_OPEN_WRITE = 2,
    KZ_OPEN_APPEND = 4,
    KZ_OPEN_CREATE = 8,
    KZ_OPEN_TRUNCATE = 16,
    KZ_OPEN_EXCLUSIVE = 32
};

// Flags of kzsftp_mvex: an existing target is replaced.
enum : std::int32_t
{
    KZ_RENAME_OVERWRITE = 1
};

// Message kinds of the print-message callback.
enum : std::uint8_t
{
    KZ_MSG_OUTPUT = 0,
    KZ_MSG_ERROR = 1,
    KZ_MSG_CHECKPOINT = 2
};

// Host key states handed to the verification callback.
enum : std::int32_t
{
    KZ_HOSTKEY_ERROR = -1,
    KZ_HOSTKEY_UNKNOWN = 0,
    KZ_HOSTKEY_KNOWN = 1,
    KZ_HOSTKEY_CHANGED = 2,
    KZ_HOSTKEY_OTHER_TYPE = 3
};

// Kinds of configuration values.
enum : std::int32_t
{
    KZ_CONF_NONE = 0,
    KZ_CONF_BOOL = 1,
    KZ_CONF_INT = 2,
    KZ_CONF_STR = 3,
    KZ_CONF_FILENAME = 4
};

typedef std::uint32_t kz_ulong;

struct kz_fxp_attrs
{
    kz_ulong flags;
    std::uint64_t size;
    kz_ulong uid;
    kz_ulong gid;
    kz_ulong permissions;
    kz_ulong atime;
    kz_ulong mtime;
};

struct kz_fxp_name
{
    char* filename;
    char* longname;
    kz_fxp_attrs attrs;
};

struct kz_fxp_names
{
    std::int32_t nnames;
    kz_fxp_name* names;
};

struct kz_library_context;

typedef bool (*kz_ls_callback)(kz_fxp_names* names, kz_library_context* ctx);
typedef const char* (*kz_getpassword_callback)(const char* prompt, std::int32_t unused, bool* cancel,
                                               kz_library_context* ctx);
typedef void (*kz_printmessage_callback)(const char* message, std::uint8_t kind, kz_library_context* ctx);
typedef bool (*kz_progress_callback)(std::int64_t bytescopied, bool isupload, kz_library_context* ctx);
// Bytes read; 0 at the end of the data, below 0 on failure.
typedef std::int32_t (*kz_read_from_stream)(std::int64_t offset, void* buffer, std::int32_t count,
                                            kz_library_context* ctx);
// Bytes written; 0 on failure.
typedef std::int32_t (*kz_write_to_stream)(std::int64_t offset, const void* buffer, std::int32_t count,
                                           kz_library_context* ctx);
typedef bool (*kz_get_input_callback)(char* buffer, std::int32_t maxlength, kz_library_context* ctx);
typedef bool (*kz_verify_host_key_callback)(const char* host, std::int32_t port, std::int32_t unused1,
                                            std::int32_t unused2, const char* fingerprint,
                                            std::int32_t verificationstatus, bool* storehostkey,
                                            kz_library_context* ctx);
// Reports a failure inside the library; the program may raise from it only where its language lets the
// raise stay on its own side of the call (the library goes on and fails the call when it returns).
typedef void (*kz_raise_exception_callback)(const char* message, const char* sourcefile, std::int32_t line);
typedef void (*kz_critical_section_callback)(kz_library_context* ctx);

// The part of the program's context the library knows. The program's record may be longer (it reserves
// room); kzgetlibrarycontextsize tells how much of it the library uses.
struct kz_library_context
{
    std::int32_t structsize;
    std::uint64_t Tag;
    kz_ls_callback ls_callback;
    kz_getpassword_callback getpassword_callback;
    kz_printmessage_callback printmessage_callback;
    kz_progress_callback progress_callback;
    kz_read_from_stream read_from_stream;
    kz_write_to_stream write_to_stream;
    kz_get_input_callback get_input_callback;
    kz_verify_host_key_callback verify_host_key_callback;
    kz_raise_exception_callback raise_exception_callback;
    kz_critical_section_callback entercriticalsection_callback;
    kz_critical_section_callback leavecriticalsection_callback;
    std::int32_t mode;
    std::int32_t modeflags;
    const char* batchfile;
    const char* pwd;
    const char* homedir;
    const char* fxp_error_message;
    std::int32_t fxp_errtype;
    std::int32_t timeoutticks;
    std::int32_t connectiontimeoutticks;
    bool aborted;
    // The library's own state of this context; zero until kzputty_initcontext.
    void* internal;
};

typedef void* kz_filehandle;
typedef void* kz_xfer;

KZ_EXPORT std::int32_t kzgetlibrarycontextsize();
KZ_EXPORT void kzgetstructsizes(std::uint32_t* ulongsize, std::uint32_t* namesize, std::uint32_t* attrsize,
                                std::uint32_t* namessize);
KZ_EXPORT void kzputtygetversions(double* release, std::int32_t* build);
KZ_EXPORT std::int32_t kzputty_initcontext(std::uint8_t verbose, kz_library_context* ctx);
KZ_EXPORT bool kzputty_getconfigarrays(const std::int32_t** types, const std::int32_t** subtypes,
                                       const char* const** names, std::int32_t* count);
KZ_EXPORT void kzputty_setverbose(std::int32_t level);
KZ_EXPORT void kzputty_setkeyfile(const char* filename, kz_library_context* ctx);
KZ_EXPORT void kzputtyfree(kz_library_context* ctx);
// Every wait of the library reads this millisecond tick source (monotonic clock by default), so a
// program with a clock of its own keeps all its time-outs on that one clock.
KZ_EXPORT void kzputty_settickcountsource(std::uint64_t (*source)());

KZ_EXPORT std::int32_t kzsftp_connect(const char* host, const char* user, std::int32_t port,
                                      const char* password, kz_library_context* ctx);
KZ_EXPORT void kzsftp_close(kz_library_context* ctx);
KZ_EXPORT std::int32_t kzsftp_cd(const char* path, kz_library_context* ctx);
KZ_EXPORT std::int32_t kzsftp_ls(const char* path, kz_library_context* ctx);
KZ_EXPORT std::int32_t kzsftp_mkdir(const char* path, kz_library_context* ctx);
KZ_EXPORT std::int32_t kzsftp_rmdir(const char* path, kz_library_context* ctx);
KZ_EXPORT std::int32_t kzsftp_rm(const char* path, kz_library_context* ctx);
KZ_EXPORT std::int32_t kzsftp_mv(const char* from, const char* to, kz_library_context* ctx);
KZ_EXPORT std::int32_t kzsftp_mvex(const char* from, const char* to, std::int32_t flags,
                                   kz_library_context* ctx);
KZ_EXPORT std::int32_t kzsftp_putfile(const char* localfile, const char* remotefile, bool append,
                                      kz_library_context* ctx);
KZ_EXPORT std::int32_t kzsftp_getfile(const char* remotefile, const char* localfile, bool append,
                                      kz_library_context* ctx);
KZ_EXPORT bool kzsftp_getstat(const char* path, kz_fxp_attrs* attrs, kz_library_context* ctx);
KZ_EXPORT bool kzsftp_setstat(const char* path, kz_fxp_attrs* attrs, kz_library_context* ctx);

KZ_EXPORT kz_filehandle kzputty_openfile(const char* path, std::int32_t openflags, kz_fxp_attrs* attrs,
                                         kz_library_context* ctx);
KZ_EXPORT std::int32_t kzputty_closefile(kz_filehandle* fh, kz_library_context* ctx);
KZ_EXPORT kz_xfer kzputty_xfer_download_init(kz_filehandle fh, std::uint64_t offset, kz_library_context* ctx);
KZ_EXPORT kz_xfer kzputty_xfer_upload_init(kz_filehandle fh, std::uint64_t offset, kz_library_context* ctx);
KZ_EXPORT bool kzputty_xfer_download_preparequeue(kz_xfer xfer, kz_library_context* ctx);
KZ_EXPORT bool kzputty_xfer_upload_ready(kz_xfer xfer, kz_library_context* ctx);
KZ_EXPORT bool kzputty_xfer_done(kz_xfer xfer, kz_library_context* ctx);
KZ_EXPORT bool kzputty_xfer_ensuredone(kz_xfer xfer, kz_library_context* ctx);
KZ_EXPORT bool kzputty_xfer_download_data(kz_xfer xfer, void** buffer, std::int32_t* length,
                                          kz_library_context* ctx);
KZ_EXPORT void kzputty_xfer_upload_data(kz_xfer xfer, const void* buffer, std::int32_t length,
                                        std::uint64_t offset, kz_library_context* ctx);
KZ_EXPORT void kzputty_xfer_set_error(kz_xfer xfer, kz_library_context* ctx);
KZ_EXPORT void kzputty_xfer_cleanup(kz_xfer xfer, kz_library_context* ctx);
KZ_EXPORT void kzputty_sfree(void* buffer, kz_library_context* ctx);

KZ_EXPORT std::int32_t kzputty_conf_get_int(std::int32_t index, kz_library_context* ctx);
KZ_EXPORT const char* kzputty_conf_get_str(std::int32_t index, kz_library_context* ctx);
KZ_EXPORT void kzputty_conf_set_bool(std::int32_t index, bool value, kz_library_context* ctx);
KZ_EXPORT void kzputty_conf_set_int(std::int32_t index, std::int32_t value, kz_library_context* ctx);
KZ_EXPORT void kzputty_conf_set_int_int(std::int32_t index, std::int32_t subkey, std::int32_t value,
                                        kz_library_context* ctx);
KZ_EXPORT void kzputty_conf_set_str(std::int32_t index, const char* value, kz_library_context* ctx);

} // extern "C"
