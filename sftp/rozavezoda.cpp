/*
 * Binds the SSH library's exported functions by name on first use and forwards each declared
 * wrapper to them. Every wrapper goes through Call, which asks Proc for the address. Proc looks in
 * BoundProcs and, only on a miss, asks LoadProc for the function from the file named by
 * LibraryFile, caching any non-null address. BindLock guards both the cache and the file name, and
 * changing the file empties the cache so later calls bind from the new file.
 * CheckROZavezOdaCompatibility compares the library's record sizes with this build's, and
 * IsROZavezOdaAvailable turns its Exception into false plus a reason.
 */
#include "sftp/rozavezoda.h"

#include "foundation/core/KZCheckpoints.h"
#include "foundation/core/KZGlobal.h"

#include <dlfcn.h>
#include <map>
#include <mutex>
#include <string>

namespace {

// Held while BoundProcs or the file name is read or written. std::mutex is not recursive, so code
// already holding it must use LibraryFile directly, as Proc does, and never ROZavezOdaLibraryFile,
// which would lock it a second time.
std::mutex BindLock;
// Addresses are keyed by exported name only, not by file, so they hold only until
// SetROZavezOdaLibraryFile clears them. A lookup that yields null is never stored, so it is tried
// again on each later call.
std::map<std::string, void*> BoundProcs;

// A function-local static, so the default name is built on first use whatever the order of static
// initialisation. It returns a reference so SetROZavezOdaLibraryFile can assign through it.
// Callers must hold BindLock.
QString& LibraryFile()
{
    static QString file = QStringLiteral("librozavezoda.so");
    return file;
}

// Returns the cached address of name, or binds it, all under BindLock. If two threads make a first
// call at once, only one binds and the other then finds the cache entry. raiseOnError is passed on
// to LoadProc unchanged.
void* Proc(const char* name, bool raiseOnError)
{
    std::lock_guard lock(BindLock);
    if (const auto found = BoundProcs.find(name); found != BoundProcs.end())
        return found->second;
    void* proc = nullptr;
    try {
        LoadProc(proc, LibraryFile(), QString::fromLatin1(name), raiseOnError);
    } catch (const SoftException& e) {
        // The loader's own reason (a missing, damaged or empty file, a function it lacks) is what a reader
        // of the message needs.
        const char* reason = dlerror();
        // dlerror returns null when the dynamic loader has no pending error. In that case a
        // failure LoadProc raised for another reason is rethrown as it was. Otherwise the new
        // message is the old one, then ": ", then the loader's text.
        if (!reason)
            throw;
        throw SoftException(e.Message() + QStringLiteral(": ") + QString::fromLocal8Bit(reason));
    }
    // Only a non-null address is cached, so with raiseOnError false a missing function is looked
    // up again on every call.
    if (proc)
        BoundProcs.emplace(name, proc);
    return proc;
}

// Fn is the library function's exact type. The arguments are converted to Fn's parameter types at
// the call, so Fn, not the deduced Args, decides what the library receives, and the result type is
// Fn's. The reinterpret_cast means the compiler cannot catch an Fn that differs from the export.
template <typename Fn, typename... Args> auto Call(const char* name, Args... args)
{
    return reinterpret_cast<Fn*>(Proc(name, true))(args...);
}

} // namespace

// Read under BindLock, so it never sees a name half-written by SetROZavezOdaLibraryFile.
QString ROZavezOdaLibraryFile()
{
    std::lock_guard lock(BindLock);
    return LibraryFile();
}

// Clearing BoundProcs in the same locked step as the assignment makes every later wrapper call
// bind from the new file rather than reuse an address found in the old one.
void SetROZavezOdaLibraryFile(const QString& file)
{
    std::lock_guard lock(BindLock);
    LibraryFile() = file;
    BoundProcs.clear();
}

// Each wrapper from here to kzputty_conf_set_str passes its own name as the export's name and
// states the export's signature in Call. A change to an export's parameters must be mirrored both
// in this file and in the header.
std::int32_t kzgetlibrarycontextsize()
{
    return Call<std::int32_t()>("kzgetlibrarycontextsize");
}

void kzgetstructsizes(std::uint32_t* ulongsize, std::uint32_t* namesize, std::uint32_t* attrsize,
                      std::uint32_t* namessize)
{
    Call<void(std::uint32_t*, std::uint32_t*, std::uint32_t*, std::uint32_t*)>("kzgetstructsizes", ulongsize,
                                                                               namesize, attrsize, namessize);
}

void kzputtygetversions(double* release, std::int32_t* build)
{
    Call<void(double*, std::int32_t*)>("kzputtygetversions", release, build);
}

std::int32_t kzputty_initcontext(std::uint8_t verbose, TKZLibraryContext* ctx)
{
    return Call<std::int32_t(std::uint8_t, TKZLibraryContext*)>("kzputty_initcontext", verbose, ctx);
}

bool kzputty_getconfigarrays(const std::int32_t** types, const std::int32_t** subtypes,
                             const char* const** names, std::int32_t* count)
{
    return Call<bool(const std::int32_t**, const std::int32_t**, const char* const**, std::int32_t*)>(
        "kzputty_getconfigarrays", types, subtypes, names, count);
}

void kzputty_setverbose(std::int32_t level)
{
    Call<void(std::int32_t)>("kzputty_setverbose", level);
}

void kzputty_setkeyfile(const char* filename, TKZLibraryContext* ctx)
{
    Call<void(const char*, TKZLibraryContext*)>("kzputty_setkeyfile", filename, ctx);
}

void kzputtyfree(TKZLibraryContext* ctx)
{
    Call<void(TKZLibraryContext*)>("kzputtyfree", ctx);
}

std::int32_t kzsftp_connect(const char* host, const char* user, std::int32_t port, const char* password,
                            TKZLibraryContext* ctx)
{
    return Call<std::int32_t(const char*, const char*, std::int32_t, const char*, TKZLibraryContext*)>(
        "kzsftp_connect", host, user, port, password, ctx);
}

void kzsftp_close(TKZLibraryContext* ctx)
{
    Call<void(TKZLibraryContext*)>("kzsftp_close", ctx);
}

std::int32_t kzsftp_cd(const char* path, TKZLibraryContext* ctx)
{
    return Call<std::int32_t(const char*, TKZLibraryContext*)>("kzsftp_cd", path, ctx);
}

std::int32_t kzsftp_ls(const char* path, TKZLibraryContext* ctx)
{
    return Call<std::int32_t(const char*, TKZLibraryContext*)>("kzsftp_ls", path, ctx);
}

std::int32_t kzsftp_mkdir(const char* path, TKZLibraryContext* ctx)
{
    return Call<std::int32_t(const char*, TKZLibraryContext*)>("kzsftp_mkdir", path, ctx);
}

std::int32_t kzsftp_rmdir(const char* path, TKZLibraryContext* ctx)
{
    return Call<std::int32_t(const char*, TKZLibraryContext*)>("kzsftp_rmdir", path, ctx);
}

std::int32_t kzsftp_rm(const char* path, TKZLibraryContext* ctx)
{
    return Call<std::int32_t(const char*, TKZLibraryContext*)>("kzsftp_rm", path, ctx);
}

std::int32_t kzsftp_mv(const char* from, const char* to, TKZLibraryContext* ctx)
{
    return Call<std::int32_t(const char*, const char*, TKZLibraryContext*)>("kzsftp_mv", from, to, ctx);
}

std::int32_t kzsftp_mvex(const char* from, const char* to, std::int32_t flags, TKZLibraryContext* ctx)
{
    return Call<std::int32_t(const char*, const char*, std::int32_t, TKZLibraryContext*)>("kzsftp_mvex", from,
                                                                                          to, flags, ctx);
}

std::int32_t kzsftp_putfile(const char* localfile, const char* remotefile, bool append,
                            TKZLibraryContext* ctx)
{
    return Call<std::int32_t(const char*, const char*, bool, TKZLibraryContext*)>("kzsftp_putfile", localfile,
                                                                                  remotefile, append, ctx);
}

std::int32_t kzsftp_getfile(const char* remotefile, const char* localfile, bool append,
                            TKZLibraryContext* ctx)
{
    return Call<std::int32_t(const char*, const char*, bool, TKZLibraryContext*)>(
        "kzsftp_getfile", remotefile, localfile, append, ctx);
}

bool kzsftp_getstat(const char* path, Pfxp_attrs attrs, TKZLibraryContext* ctx)
{
    return Call<bool(const char*, Pfxp_attrs, TKZLibraryContext*)>("kzsftp_getstat", path, attrs, ctx);
}

bool kzsftp_setstat(const char* path, Pfxp_attrs attrs, TKZLibraryContext* ctx)
{
    return Call<bool(const char*, Pfxp_attrs, TKZLibraryContext*)>("kzsftp_setstat", path, attrs, ctx);
}

TKZFileHandle kzputty_openfile(const char* path, std::int32_t openflags, Pfxp_attrs attrs,
                               TKZLibraryContext* ctx)
{
    return Call<TKZFileHandle(const char*, std::int32_t, Pfxp_attrs, TKZLibraryContext*)>(
        "kzputty_openfile", path, openflags, attrs, ctx);
}

std::int32_t kzputty_closefile(TKZFileHandle* fh, TKZLibraryContext* ctx)
{
    return Call<std::int32_t(TKZFileHandle*, TKZLibraryContext*)>("kzputty_closefile", fh, ctx);
}

TKZXfer kzputty_xfer_download_init(TKZFileHandle fh, std::uint64_t offset, TKZLibraryContext* ctx)
{
    return Call<TKZXfer(TKZFileHandle, std::uint64_t, TKZLibraryContext*)>("kzputty_xfer_download_init", fh,
                                                                           offset, ctx);
}

TKZXfer kzputty_xfer_upload_init(TKZFileHandle fh, std::uint64_t offset, TKZLibraryContext* ctx)
{
    return Call<TKZXfer(TKZFileHandle, std::uint64_t, TKZLibraryContext*)>("kzputty_xfer_upload_init", fh,
                                                                           offset, ctx);
}

bool kzputty_xfer_download_preparequeue(TKZXfer xfer, TKZLibraryContext* ctx)
{
    return Call<bool(TKZXfer, TKZLibraryContext*)>("kzputty_xfer_download_preparequeue", xfer, ctx);
}

bool kzputty_xfer_upload_ready(TKZXfer xfer, TKZLibraryContext* ctx)
{
    return Call<bool(TKZXfer, TKZLibraryContext*)>("kzputty_xfer_upload_ready", xfer, ctx);
}

bool kzputty_xfer_done(TKZXfer xfer, TKZLibraryContext* ctx)
{
    return Call<bool(TKZXfer, TKZLibraryContext*)>("kzputty_xfer_done", xfer, ctx);
}

bool kzputty_xfer_ensuredone(TKZXfer xfer, TKZLibraryContext* ctx)
{
    return Call<bool(TKZXfer, TKZLibraryContext*)>("kzputty_xfer_ensuredone", xfer, ctx);
}

bool kzputty_xfer_download_data(TKZXfer xfer, void** buffer, std::int32_t* length, TKZLibraryContext* ctx)
{
    return Call<bool(TKZXfer, void**, std::int32_t*, TKZLibraryContext*)>("kzputty_xfer_download_data", xfer,
                                                                          buffer, length, ctx);
}

void kzputty_xfer_upload_data(TKZXfer xfer, const void* buffer, std::int32_t length, std::uint64_t offset,
                              TKZLibraryContext* ctx)
{
    Call<void(TKZXfer, const void*, std::int32_t, std::uint64_t, TKZLibraryContext*)>(
        "kzputty_xfer_upload_data", xfer, buffer, length, offset, ctx);
}

void kzputty_xfer_set_error(TKZXfer xfer, TKZLibraryContext* ctx)
{
    Call<void(TKZXfer, TKZLibraryContext*)>("kzputty_xfer_set_error", xfer, ctx);
}

void kzputty_xfer_cleanup(TKZXfer xfer, TKZLibraryContext* ctx)
{
    Call<void(TKZXfer, TKZLibraryContext*)>("kzputty_xfer_cleanup", xfer, ctx);
}

void kzputty_sfree(void* buffer, TKZLibraryContext* ctx)
{
    Call<void(void*, TKZLibraryContext*)>("kzputty_sfree", buffer, ctx);
}

std::int32_t kzputty_conf_get_int(std::int32_t index, TKZLibraryContext* ctx)
{
    return Call<std::int32_t(std::int32_t, TKZLibraryContext*)>("kzputty_conf_get_int", index, ctx);
}

const char* kzputty_conf_get_str(std::int32_t index, TKZLibraryContext* ctx)
{
    return Call<const char*(std::int32_t, TKZLibraryContext*)>("kzputty_conf_get_str", index, ctx);
}

void kzputty_conf_set_bool(std::int32_t index, bool value, TKZLibraryContext* ctx)
{
    Call<void(std::int32_t, bool, TKZLibraryContext*)>("kzputty_conf_set_bool", index, value, ctx);
}

void kzputty_conf_set_int(std::int32_t index, std::int32_t value, TKZLibraryContext* ctx)
{
    Call<void(std::int32_t, std::int32_t, TKZLibraryContext*)>("kzputty_conf_set_int", index, value, ctx);
}

void kzputty_conf_set_int_int(std::int32_t index, std::int32_t subkey, std::int32_t value,
                              TKZLibraryContext* ctx)
{
    Call<void(std::int32_t, std::int32_t, std::int32_t, TKZLibraryContext*)>("kzputty_conf_set_int_int",
                                                                             index, subkey, value, ctx);
}

void kzputty_conf_set_str(std::int32_t index, const char* value, TKZLibraryContext* ctx)
{
    Call<void(std::int32_t, const char*, TKZLibraryContext*)>("kzputty_conf_set_str", index, value, ctx);
}

// Unlike the wrappers, this binds with raiseOnError false and reports whether an address was
// found. A null result skips the call and gives false.
bool SetROZavezOdaTickSource(std::uint64_t (*source)())
{
    auto* set = reinterpret_cast<void (*)(std::uint64_t(*)())>(Proc("kzputty_settickcountsource", false));
    if (set)
        set(source);
    return set != nullptr;
}

// The context size is checked first. The library may use fewer bytes than KZLibraryContextSize,
// because our record has room for them, but a larger size is refused. The four struct sizes must
// then equal ours exactly.
void CheckROZavezOdaCompatibility()
{
    CP(QStringLiteral("kzcss1"));
    if (kzgetlibrarycontextsize() > KZLibraryContextSize)
        throw Exception(
            QStringLiteral("Invalid rozavezoda.dll: uses incorrect TKZLibraryContext record size"));
    CP(QStringLiteral("kzcss2"));
    // Starting at zero means an export that leaves an output unset always fails the comparison,
    // since no sizeof is zero.
    std::uint32_t ulongSize = 0;
    std::uint32_t nameSize = 0;
    std::uint32_t attrSize = 0;
    std::uint32_t namesSize = 0;
    // Like kzgetlibrarycontextsize, this binds on first use, so a library or export that cannot be
    // bound raises SoftException here before any comparison.
    kzgetstructsizes(&ulongSize, &nameSize, &attrSize, &namesSize);
    CP(QStringLiteral("kzcss3"));
    // What this build lays out: 4, 48, 40, 8 with 32-bit pointers, 4, 56, 40, 16 with 64-bit ones.
    if (ulongSize != sizeof(kz_ulong) || nameSize != sizeof(fxp_name) || attrSize != sizeof(fxp_attrs) ||
        namesSize != sizeof(fxp_names)) {
        CP(QStringLiteral("kzcss4"));
        // Each pair prints the library's size before ours. With the figures in the comment above,
        // a 32-bit library against a 64-bit build reads namesize=48/56 and namessize=8/16.
        throw Exception(QStringLiteral("Invalid rozavezoda.dll: uses different struct sizes: ulongsize=%1/%2,"
                                       "namesize=%3/%4,attrsize=%5/%6,namessize=%7/%8")
                            .arg(ulongSize)
                            .arg(sizeof(kz_ulong))
                            .arg(nameSize)
                            .arg(sizeof(fxp_name))
                            .arg(attrSize)
                            .arg(sizeof(fxp_attrs))
                            .arg(namesSize)
                            .arg(sizeof(fxp_names)));
    }
    CP(QStringLiteral("kzcssx"));
}

// Any Exception from the check yields false. reason is written only when a pointer is given; the
// message is passed to CPLong either way.
bool IsROZavezOdaAvailable(QString* reason)
{
    CP(QStringLiteral("kzpla"));
    bool result = true;
    CP(QStringLiteral("kzpla1"));
    try {
        CheckROZavezOdaCompatibility();
        CP(QStringLiteral("kzpla2"));
    } catch (const Exception& e) {
        result = false;
        CPLong(e.Message());
        if (reason)
            *reason = e.Message();
    }
    CP(QStringLiteral("kzplax"));
    return result;
}

// Sets only the two time-outs, to 60000 each, one minute in these millisecond fields. Every other
// field keeps the value the caller gave it.
void SetLibraryContextDefaults(TKZLibraryContext& context)
{
    context.timeoutticks = 60000;
    context.connectiontimeoutticks = 60000;
}
