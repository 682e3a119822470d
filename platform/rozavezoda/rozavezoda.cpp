#include "platform/rozavezoda/rozavezoda.h"
#include "platform/rozavezoda/TKzSession.h"

#include <libssh/libssh_version.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using kz::TKzSession;
using kz::TOpenFile;
using kz::TTransfer;

namespace {

// Bumped whenever an export changes what the program may rely on.
constexpr std::int32_t LibraryBuild = 12;
constexpr int ListingBlock = 100;

void ReportFailure(kz_library_context* ctx, const char* message, int line)
{
    if (ctx && ctx->raise_exception_callback)
        ctx->raise_exception_callback(message, __FILE__, line);
}

TKzSession* SessionOf(kz_library_context* ctx)
{
    return ctx ? static_cast<TKzSession*>(ctx->internal) : nullptr;
}

// Every export runs its body here, so that no exception of the library crosses into the program and a
// context that was never set up is refused instead of read.
template <typename R, typename Fn> R Run(kz_library_context* ctx, const char* name, R failure, Fn&& body)
{
    TKzSession* session = SessionOf(ctx);
    if (!session) {
        ReportFailure(ctx, "the library context is not initialised", __LINE__);
        return failure;
    }
    try {
        session->Checkpoint(name);
        return body(*session);
    } catch (const std::exception& e) {
        ReportFailure(ctx, e.what(), __LINE__);
    } catch (...) {
        ReportFailure(ctx, "unexpected failure", __LINE__);
    }
    return failure;
}

std::string Text(const char* text)
{
    return text ? text : "";
}

void ToFxpAttrs(const sftp_attributes_struct& from, kz_fxp_attrs& to)
{
    to.flags = from.flags & (KZ_ATTR_SIZE | KZ_ATTR_UIDGID | KZ_ATTR_PERMISSIONS | KZ_ATTR_ACMODTIME);
    to.size = from.size;
    to.uid = from.uid;
    to.gid = from.gid;
    to.permissions = from.permissions;
    to.atime = from.atime;
    to.mtime = from.mtime;
}

// Requests that answer with 0 on success.
template <typename Fn> std::int32_t Simple(TKzSession& s, const std::string& what, Fn&& call)
{
    if (!s.RequireConnection())
        return 0;
    if (s.Guarded(call) == 0)
        return 1;
    s.FailRequest(what);
    return 0;
}

// The kind of what the path names itself (a link is not followed); none when nothing is there.
std::optional<std::uint8_t> KindOf(TKzSession& s, const std::string& path)
{
    sftp_attributes attrs = s.Guarded([&] { return sftp_lstat(s.Sftp(), path.c_str()); });
    const std::optional<std::uint8_t> kind = attrs ? std::optional<std::uint8_t>(attrs->type) : std::nullopt;
    sftp_attributes_free(attrs);
    return kind;
}

bool ReportProgress(TKzSession& s, std::int64_t position, bool upload)
{
    kz_library_context& ctx = s.Context();
    if (ctx.progress_callback && !ctx.progress_callback(position, upload, &ctx))
        ctx.aborted = true;
    return !ctx.aborted;
}

// A transfer the program stopped says so, instead of failing without a reason.
void ReportStop(TKzSession& s, const std::string& what)
{
    if (s.Context().aborted)
        s.Print(KZ_MSG_ERROR, what + " stopped at the program's request\r\n");
}

// A local file opened for one transfer, closed on every way out.
class TLocalFile
{
public:
    TLocalFile(const char* name, int flags) : FFd(name ? open(name, flags | O_CLOEXEC, 0666) : -1) {}
    ~TLocalFile()
    {
        if (FFd >= 0)
            close(FFd);
    }
    TLocalFile(const TLocalFile&) = delete;
    TLocalFile& operator=(const TLocalFile&) = delete;
    int Fd() const { return FFd; }
    bool Close()
    {
        const int fd = FFd;
        FFd = -1;
        return fd < 0 || close(fd) == 0;
    }

private:
    int FFd;
};

// A name in the folder of `path` for a file that stands in for it a while: the last part of the path, cut
// where it must be so that with the suffix it still fits the length a file name may have, then the suffix.
// The cut never splits a character.
std::string NameBeside(const std::string& path, const std::string& suffix)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    std::size_t keep = path.size() - start;
    if (keep + suffix.size() > NAME_MAX) {
        keep = NAME_MAX - suffix.size();
        while (keep > 0 && (static_cast<unsigned char>(path[start + keep]) & 0xC0) == 0x80)
            --keep;
    }
    return path.substr(0, start + keep) + suffix;
}

// Where a download goes: a fresh file beside the target that takes the target's place only once the whole
// file came, so a failed download leaves the old file as it was. A download that continues the target, one
// into something other than a plain file (a device, a pipe), and one onto a file beside which no fresh file
// with its owner can be made (a folder this account may not write in, an owner it cannot give), write into
// the target itself.
class TLocalTarget
{
public:
    explicit TLocalTarget(const char* name) : FName(name) {}
    ~TLocalTarget() { DropFresh(); }
    TLocalTarget(const TLocalTarget&) = delete;
    TLocalTarget& operator=(const TLocalTarget&) = delete;

    // False with errno set. A link at the target is not followed: the data go to the file named, or nowhere.
    bool Open(bool append)
    {
        if (append)
            return Use(FName, O_WRONLY | O_CREAT | O_NOFOLLOW);
        struct stat old
        {
        };
        const bool exists = lstat(FName.c_str(), &old) == 0;
        if (!exists && errno != ENOENT)
            return false;
        if (exists && !S_ISREG(old.st_mode))
            return Use(FName, O_WRONLY | O_TRUNC | O_NOFOLLOW);
        // A file this account may not write stays as it is, as it would when written into.
        if (exists && faccessat(AT_FDCWD, FName.c_str(), W_OK, AT_EACCESS) != 0)
            return false;
        if (MakeFresh(exists ? &old : nullptr))
            return true;
        // Where the disk is full the old file would be lost half written; anywhere else it is written into.
        if (!exists || errno == ENOSPC || errno == EDQUOT)
            return false;
        DropFresh();
        return Use(FName, O_WRONLY | O_TRUNC | O_NOFOLLOW);
    }
    int Fd() const { return FFile ? FFile->Fd() : -1; }
    // Closes the file and puts it in the target's place; false with errno set.
    bool Commit()
    {
        if (!FFile || !FFile->Close())
            return false;
        if (!FFresh.empty() && rename(FFresh.c_str(), FName.c_str()) != 0)
            return false;
        FFresh.clear();
        return true;
    }

private:
    // The fresh file, with what the old one had; false with errno set.
    bool MakeFresh(const struct stat* old)
    {
        for (int attempt = 0;; ++attempt) {
            const std::string fresh =
                NameBeside(FName, ".~" + std::to_string(getpid()) + "-" + std::to_string(attempt));
            if (Use(fresh, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW)) {
                FFresh = fresh;
                break;
            }
            if (errno != EEXIST || attempt == 100)
                return false;
        }
        // The owner first, since a change of owner clears the set-user and set-group bits.
        return !old || (fchown(FFile->Fd(), old->st_uid, old->st_gid) == 0 &&
                        fchmod(FFile->Fd(), old->st_mode & 07777) == 0);
    }
    // Closes the file and removes the fresh one, if there is one.
    void DropFresh()
    {
        FFile.reset();
        if (!FFresh.empty())
            unlink(FFresh.c_str());
        FFresh.clear();
    }
    bool Use(const std::string& name, int flags)
    {
        FFile = std::make_unique<TLocalFile>(name.c_str(), flags);
        return FFile->Fd() >= 0;
    }

    std::string FName;
    std::string FFresh; // the fresh file while it is not in place
    std::unique_ptr<TLocalFile> FFile;
};

bool WriteAll(int fd, const char* data, std::size_t length, off_t offset)
{
    while (length > 0) {
        const ssize_t written = pwrite(fd, data, length, offset);
        if (written < 0 && errno == EINTR)
            continue;
        if (written == 0)
            errno = EIO; // no reason given: not to report one left from before
        if (written <= 0)
            return false;
        data += written;
        length -= static_cast<std::size_t>(written);
        offset += written;
    }
    return true;
}

std::int32_t PutFile(TKzSession& s, const char* localFile, const std::string& remote, bool append)
{
    kz_library_context& ctx = s.Context();
    if (!s.RequireConnection())
        return 0;
    TLocalFile local(localFile, O_RDONLY);
    if (localFile && local.Fd() < 0) {
        s.Print(KZ_MSG_ERROR,
                "Unable to open local file " + Text(localFile) + ": " + std::strerror(errno) + "\r\n");
        return 0;
    }
    if (!localFile && !ctx.read_from_stream) {
        s.Print(KZ_MSG_ERROR, "No data source for the upload\r\n");
        return 0;
    }
    const std::string path = s.Resolve(remote);
    TOpenFile* file = s.Open(path, O_WRONLY | O_CREAT | (append ? 0 : O_TRUNC), 0644);
    if (!file) {
        s.FailRequest("open " + remote);
        return 0;
    }
    std::uint64_t offset = 0;
    bool ok = true;
    if (append) { // continues an upload that stopped: source and target from the target's length on
        sftp_attributes attrs = s.Guarded([&] { return sftp_fstat(file->File); });
        ok = attrs != nullptr;
        if (attrs)
            offset = attrs->size;
        sftp_attributes_free(attrs);
        if (!ok)
            s.FailRequest("stat " + remote);
    }
    TTransfer* xfer = ok ? s.StartTransfer(*file, offset, false) : nullptr;
    std::vector<char> buffer(s.BlockSize());
    while (ok) {
        ssize_t got = 0;
        if (localFile) {
            got = pread(local.Fd(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR)
                continue;
        } else {
            got = ctx.read_from_stream(static_cast<std::int64_t>(offset), buffer.data(),
                                       static_cast<std::int32_t>(buffer.size()), &ctx);
        }
        if (got < 0) {
            s.Print(KZ_MSG_ERROR, "Error while reading the local data\r\n");
            ok = false;
        } else if (got == 0) {
            break;
        } else if (!xfer->Write(buffer.data(), static_cast<std::int32_t>(got), offset)) {
            ok = false;
        } else {
            offset += static_cast<std::uint64_t>(got);
            ok = ReportProgress(s, static_cast<std::int64_t>(offset), true);
        }
    }
    if (xfer)
        s.EndTransfer(xfer);
    // The server reports a failed write at the latest when the file is closed.
    if (!s.CloseFile(file) && ok) {
        s.FailRequest("close " + remote);
        ok = false;
    }
    if (!ok)
        ReportStop(s, "Upload of " + remote);
    return ok ? 1 : 0;
}

std::int32_t GetFile(TKzSession& s, const std::string& remote, const char* localFile, bool append)
{
    kz_library_context& ctx = s.Context();
    if (!s.RequireConnection())
        return 0;
    if (!localFile && !ctx.write_to_stream) {
        s.Print(KZ_MSG_ERROR, "No target for the download\r\n");
        return 0;
    }
    // The remote file first: a download that cannot start touches nothing here.
    TOpenFile* file = s.Open(s.Resolve(remote), O_RDONLY, 0);
    if (!file) {
        s.FailRequest("open " + remote);
        return 0;
    }
    TLocalTarget local(localFile ? localFile : "");
    if (localFile && !local.Open(append)) {
        s.Print(KZ_MSG_ERROR,
                "Unable to create local file " + Text(localFile) + ": " + std::strerror(errno) + "\r\n");
        s.CloseFile(file);
        return 0;
    }
    // Resuming needs the target's length, which only a local file tells.
    std::uint64_t offset = 0;
    if (append && localFile) {
        struct stat st
        {
        };
        if (fstat(local.Fd(), &st) == 0)
            offset = static_cast<std::uint64_t>(st.st_size);
    }
    TTransfer* xfer = s.StartTransfer(*file, offset, true);
    bool ok = true;
    while (ok && !xfer->Done()) {
        void* block = nullptr;
        std::int32_t length = 0;
        if (!xfer->Issue() || !xfer->Receive(block, length, true))
            continue;
        bool written = false;
        if (localFile) {
            written = WriteAll(local.Fd(), static_cast<const char*>(block), static_cast<std::size_t>(length),
                               static_cast<off_t>(offset));
        } else {
            written = ctx.write_to_stream(static_cast<std::int64_t>(offset), block, length, &ctx) == length;
        }
        const int reason = errno;
        std::free(block);
        if (!written) {
            s.Print(KZ_MSG_ERROR, localFile ? "Error while writing local file " + Text(localFile) + ": " +
                                                  std::strerror(reason) + "\r\n"
                                            : std::string("Error while writing local stream\r\n"));
            ok = false;
            break;
        }
        offset += static_cast<std::uint64_t>(length);
        // A stream target reports its own progress as it writes.
        ok = localFile ? ReportProgress(s, static_cast<std::int64_t>(offset), false) : !ctx.aborted;
    }
    ok = ok && xfer->Succeeded();
    xfer->SetError();
    xfer->Drain();
    s.EndTransfer(xfer);
    s.CloseFile(file);
    if (localFile && ok && !local.Commit()) {
        s.Print(KZ_MSG_ERROR,
                "Error while writing local file " + Text(localFile) + ": " + std::strerror(errno) + "\r\n");
        ok = false;
    }
    if (!ok)
        ReportStop(s, "Download of " + remote);
    return ok ? 1 : 0;
}

std::int32_t List(TKzSession& s, const std::string& path)
{
    kz_library_context& ctx = s.Context();
    if (!s.RequireConnection())
        return 0;
    sftp_dir dir = s.Guarded([&] { return sftp_opendir(s.Sftp(), s.Resolve(path).c_str()); });
    if (!dir) {
        s.FailRequest("ls " + path);
        return 0;
    }
    std::vector<sftp_attributes> entries;
    const auto deliver = [&] {
        std::vector<kz_fxp_name> names(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            names[i].filename = entries[i]->name;
            names[i].longname = entries[i]->longname ? entries[i]->longname : entries[i]->name;
            ToFxpAttrs(*entries[i], names[i].attrs);
        }
        kz_fxp_names block{static_cast<std::int32_t>(names.size()), names.data()};
        const bool more = !ctx.ls_callback || ctx.ls_callback(&block, &ctx);
        for (sftp_attributes entry : entries)
            sftp_attributes_free(entry);
        entries.clear();
        return more;
    };
    bool ok = true;
    bool more = true;
    while (more) {
        sftp_attributes entry = s.Guarded([&] { return sftp_readdir(s.Sftp(), dir); });
        if (!entry) {
            if (!sftp_dir_eof(dir)) {
                s.FailRequest("ls " + path);
                ok = false;
            }
            break;
        }
        entries.push_back(entry);
        if (entries.size() == ListingBlock)
            more = deliver();
    }
    if (ok && more && !entries.empty())
        deliver();
    for (sftp_attributes entry : entries)
        sftp_attributes_free(entry);
    s.Guarded([&] { return sftp_closedir(dir); });
    return ok ? 1 : 0;
}

std::int32_t ChangeDir(TKzSession& s, const std::string& path)
{
    if (!s.RequireConnection())
        return 0;
    char* canonical = s.Guarded([&] { return sftp_canonicalize_path(s.Sftp(), s.Resolve(path).c_str()); });
    if (!canonical) {
        s.FailRequest("cd " + path);
        return 0;
    }
    const std::string target = canonical;
    ssh_string_free_char(canonical);
    sftp_attributes attrs = s.Guarded([&] { return sftp_stat(s.Sftp(), target.c_str()); });
    if (!attrs) {
        s.FailRequest("cd " + path);
        return 0;
    }
    const bool folder = attrs->type == SSH_FILEXFER_TYPE_DIRECTORY;
    sftp_attributes_free(attrs);
    if (!folder) {
        s.FailStatus("cd " + path, SSH_FX_FAILURE, "not a directory");
        return 0;
    }
    s.SetWorkDir(target);
    return 1;
}

std::int32_t Rename(TKzSession& s, const std::string& from, const std::string& to, bool overwrite)
{
    if (!s.RequireConnection())
        return 0;
    const std::string source = s.Resolve(from);
    const std::string target = s.Resolve(to);
    const std::string what = "mv " + from + " " + to;
    const auto rename = [&](const std::string& a, const std::string& b) {
        return s.Guarded([&] { return sftp_rename(s.Sftp(), a.c_str(), b.c_str()); }) == 0;
    };
    // The plain SFTP rename never replaces a file; OpenSSH's POSIX rename does, in one step. The SSH
    // library renames through it where the server offers it from release 0.11 on, and before that has no
    // way to send it.
#if LIBSSH_VERSION_INT >= SSH_VERSION_INT(0, 11, 0)
    if (overwrite && sftp_extension_supported(s.Sftp(), "posix-rename@openssh.com", "1"))
        return Simple(s, what, [&] { return sftp_rename(s.Sftp(), source.c_str(), target.c_str()); });
#endif
    const std::optional<std::uint8_t> kind = KindOf(s, target);
    const bool exists = kind.has_value();
    if (exists && !overwrite) {
        s.FailStatus(what, SSH_FX_FILE_ALREADY_EXISTS, "file already exists");
        return 0;
    }
    if (!exists)
        return Simple(s, what, [&] { return sftp_rename(s.Sftp(), source.c_str(), target.c_str()); });
    if (source == target)
        return 1; // a file moved onto itself stays as it is
    // A folder is not replaced, as a POSIX rename of a file onto it would not.
    if (*kind == SSH_FILEXFER_TYPE_DIRECTORY) {
        s.FailStatus(what, SSH_FX_FAILURE, "is a directory");
        return 0;
    }
    // The old target steps aside until the new file stands in its place, and comes back if it does not.
    const std::string aside = NameBeside(target, ".~moving-" + std::to_string(kz::Ticks()));
    const std::string mayBeKept = "If the old " + to + " is missing, it is kept as " + aside;
    const std::string notPutBack = "The old " + to + " could not be put back; it is kept as " + aside;
    if (!rename(target, aside)) {
        s.FailRequest(what);
        // A server that fell silent may have moved it all the same.
        if (!s.Connected())
            s.FailNote(mayBeKept);
        return 0;
    }
    if (!rename(source, target)) {
        s.FailRequest(what);
        if (!s.Connected()) {
            s.FailNote(notPutBack);
        } else if (!rename(aside, target)) {
            // A put-back whose answer was lost may have been carried out all the same.
            if (s.AnswerLost()) {
                s.FailRequest("mv " + aside + " " + to);
                s.FailNote(mayBeKept);
            } else {
                s.FailNote(notPutBack);
            }
        }
        return 0;
    }
    if (s.Guarded([&] { return sftp_unlink(s.Sftp(), aside.c_str()); }) != 0)
        s.Print(KZ_MSG_ERROR, "The old " + to + " could not be removed; it is kept as " + aside + "\r\n");
    return 1;
}

} // namespace

extern "C" {

std::int32_t kzgetlibrarycontextsize()
{
    return static_cast<std::int32_t>(sizeof(kz_library_context));
}

void kzgetstructsizes(std::uint32_t* ulongsize, std::uint32_t* namesize, std::uint32_t* attrsize,
                      std::uint32_t* namessize)
{
    if (ulongsize)
        *ulongsize = sizeof(kz_ulong);
    if (namesize)
        *namesize = sizeof(kz_fxp_name);
    if (attrsize)
        *attrsize = sizeof(kz_fxp_attrs);
    if (namessize)
        *namessize = sizeof(kz_fxp_names);
}

void kzputtygetversions(double* release, std::int32_t* build)
{
    // The release is that of the SSH library underneath, major.minor.
    if (release)
        *release = LIBSSH_VERSION_MAJOR + LIBSSH_VERSION_MINOR / 100.0;
    if (build)
        *build = LibraryBuild;
}

std::int32_t kzputty_initcontext(std::uint8_t verbose, kz_library_context* ctx)
{
    if (!ctx || ctx->structsize < static_cast<std::int32_t>(sizeof(kz_library_context)))
        return 1;
    try {
        delete SessionOf(ctx);
        ctx->internal = nullptr;
        ctx->internal = new TKzSession(*ctx, verbose != 0);
        return 0;
    } catch (...) {
        return 2;
    }
}

bool kzputty_getconfigarrays(const std::int32_t** types, const std::int32_t** subtypes,
                             const char* const** names, std::int32_t* count)
{
    if (!types || !subtypes || !names || !count)
        return false;
    *types = kz::ConfTypes;
    *subtypes = kz::ConfSubTypes;
    *names = kz::ConfNames;
    *count = kz::ConfCount;
    return true;
}

void kzputty_setverbose(std::int32_t level)
{
    kz::ProcessVerbosity = level;
}

void kzputty_settickcountsource(std::uint64_t (*source)())
{
    kz::SetTickSource(source);
}

void kzputty_setkeyfile(const char* filename, kz_library_context* ctx)
{
    Run(ctx, "kzputty_setkeyfile", 0, [&](TKzSession& s) {
        s.SetConfStr(kz::ConfKeyFile, filename);
        return 0;
    });
}

void kzputtyfree(kz_library_context* ctx)
{
    if (!ctx)
        return;
    delete SessionOf(ctx);
    ctx->internal = nullptr;
    ctx->pwd = ctx->homedir = ctx->fxp_error_message = nullptr;
}

std::int32_t kzsftp_connect(const char* host, const char* user, std::int32_t port, const char* password,
                            kz_library_context* ctx)
{
    return Run(ctx, "kzsftp_connect", 1, [&](TKzSession& s) {
        std::string secret = Text(password);
        const bool ok = s.Connect(Text(host), Text(user), port, secret);
        kz::WipeText(secret);
        return ok ? 0 : 1;
    });
}

void kzsftp_close(kz_library_context* ctx)
{
    Run(ctx, "kzsftp_close", 0, [&](TKzSession& s) {
        s.Close();
        return 0;
    });
}

std::int32_t kzsftp_cd(const char* path, kz_library_context* ctx)
{
    return Run(ctx, "kzsftp_cd", 0, [&](TKzSession& s) { return ChangeDir(s, Text(path)); });
}

std::int32_t kzsftp_ls(const char* path, kz_library_context* ctx)
{
    return Run(ctx, "kzsftp_ls", 0, [&](TKzSession& s) { return List(s, Text(path)); });
}

std::int32_t kzsftp_mkdir(const char* path, kz_library_context* ctx)
{
    return Run(ctx, "kzsftp_mkdir", 0, [&](TKzSession& s) {
        return Simple(s, "mkdir " + Text(path),
                      [&] { return sftp_mkdir(s.Sftp(), s.Resolve(Text(path)).c_str(), 0777); });
    });
}

std::int32_t kzsftp_rmdir(const char* path, kz_library_context* ctx)
{
    return Run(ctx, "kzsftp_rmdir", 0, [&](TKzSession& s) {
        return Simple(s, "rmdir " + Text(path),
                      [&] { return sftp_rmdir(s.Sftp(), s.Resolve(Text(path)).c_str()); });
    });
}

std::int32_t kzsftp_rm(const char* path, kz_library_context* ctx)
{
    return Run(ctx, "kzsftp_rm", 0, [&](TKzSession& s) {
        return Simple(s, "rm " + Text(path),
                      [&] { return sftp_unlink(s.Sftp(), s.Resolve(Text(path)).c_str()); });
    });
}

std::int32_t kzsftp_mv(const char* from, const char* to, kz_library_context* ctx)
{
    return Run(ctx, "kzsftp_mv", 0, [&](TKzSession& s) { return Rename(s, Text(from), Text(to), false); });
}

std::int32_t kzsftp_mvex(const char* from, const char* to, std::int32_t flags, kz_library_context* ctx)
{
    return Run(ctx, "kzsftp_mvex", 0, [&](TKzSession& s) {
        return Rename(s, Text(from), Text(to), (flags & KZ_RENAME_OVERWRITE) != 0);
    });
}

std::int32_t kzsftp_putfile(const char* localfile, const char* remotefile, bool append,
                            kz_library_context* ctx)
{
    return Run(ctx, "kzsftp_putfile", 0,
               [&](TKzSession& s) { return PutFile(s, localfile, Text(remotefile), append); });
}

std::int32_t kzsftp_getfile(const char* remotefile, const char* localfile, bool append,
                            kz_library_context* ctx)
{
    return Run(ctx, "kzsftp_getfile", 0,
               [&](TKzSession& s) { return GetFile(s, Text(remotefile), localfile, append); });
}

bool kzsftp_getstat(const char* path, kz_fxp_attrs* attrs, kz_library_context* ctx)
{
    return Run(ctx, "kzsftp_getstat", false, [&](TKzSession& s) {
        if (!attrs || !s.RequireConnection())
            return false;
        sftp_attributes found = s.Guarded([&] { return sftp_stat(s.Sftp(), s.Resolve(Text(path)).c_str()); });
        if (!found) {
            s.FailRequest("stat " + Text(path));
            return false;
        }
        ToFxpAttrs(*found, *attrs);
        sftp_attributes_free(found);
        return true;
    });
}

bool kzsftp_setstat(const char* path, kz_fxp_attrs* attrs, kz_library_context* ctx)
{
    return Run(ctx, "kzsftp_setstat", false, [&](TKzSession& s) {
        if (!attrs)
            return false;
        sftp_attributes_struct wanted{};
        wanted.flags =
            attrs->flags & (KZ_ATTR_SIZE | KZ_ATTR_UIDGID | KZ_ATTR_PERMISSIONS | KZ_ATTR_ACMODTIME);
        wanted.size = attrs->size;
        wanted.uid = attrs->uid;
        wanted.gid = attrs->gid;
        wanted.permissions = attrs->permissions;
        wanted.atime = attrs->atime;
        wanted.mtime = attrs->mtime;
        return Simple(s, "setstat " + Text(path),
                      [&] { return sftp_setstat(s.Sftp(), s.Resolve(Text(path)).c_str(), &wanted); }) == 1;
    });
}

kz_filehandle kzputty_openfile(const char* path, std::int32_t openflags, kz_fxp_attrs* attrs,
                               kz_library_context* ctx)
{
    return Run(ctx, "kzputty_openfile", kz_filehandle(nullptr), [&](TKzSession& s) -> kz_filehandle {
        if (!s.RequireConnection())
            return nullptr;
        const bool read = openflags & KZ_OPEN_READ;
        const bool write = openflags & KZ_OPEN_WRITE;
        int access = read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
        if (openflags & KZ_OPEN_APPEND)
            access |= O_APPEND;
        if (openflags & KZ_OPEN_CREATE)
            access |= O_CREAT;
        if (openflags & KZ_OPEN_TRUNCATE)
            access |= O_TRUNC;
        if (openflags & KZ_OPEN_EXCLUSIVE)
            access |= O_EXCL;
        const std::uint32_t mode =
            attrs && (attrs->flags & KZ_ATTR_PERMISSIONS) ? attrs->permissions & 07777 : 0644;
        TOpenFile* file = s.Open(s.Resolve(Text(path)), access, mode);
        if (!file)
            s.FailRequest("open " + Text(path));
        return file;
    });
}

std::int32_t kzputty_closefile(kz_filehandle* fh, kz_library_context* ctx)
{
    return Run(ctx, "kzputty_closefile", 0, [&](TKzSession& s) {
        if (!fh || !s.OwnsFile(*fh))
            return 0;
        const bool closed = s.CloseFile(static_cast<TOpenFile*>(*fh));
        *fh = nullptr;
        if (!closed && s.Connected())
            s.FailRequest("close");
        return closed ? 1 : 0;
    });
}

kz_xfer kzputty_xfer_download_init(kz_filehandle fh, std::uint64_t offset, kz_library_context* ctx)
{
    return Run(ctx, "kzputty_xfer_download_init", kz_xfer(nullptr), [&](TKzSession& s) -> kz_xfer {
        return s.OwnsFile(fh) ? s.StartTransfer(*static_cast<TOpenFile*>(fh), offset, true) : nullptr;
    });
}

kz_xfer kzputty_xfer_upload_init(kz_filehandle fh, std::uint64_t offset, kz_library_context* ctx)
{
    return Run(ctx, "kzputty_xfer_upload_init", kz_xfer(nullptr), [&](TKzSession& s) -> kz_xfer {
        return s.OwnsFile(fh) ? s.StartTransfer(*static_cast<TOpenFile*>(fh), offset, false) : nullptr;
    });
}

bool kzputty_xfer_download_preparequeue(kz_xfer xfer, kz_library_context* ctx)
{
    return Run(ctx, "kzputty_xfer_download_preparequeue", false,
               [&](TKzSession& s) { return s.OwnsTransfer(xfer) && static_cast<TTransfer*>(xfer)->Issue(); });
}

bool kzputty_xfer_upload_ready(kz_xfer xfer, kz_library_context* ctx)
{
    // Uploads write each block before they return, so a live upload is always ready for the next.
    return Run(ctx, "kzputty_xfer_upload_ready", false, [&](TKzSession& s) {
        return s.OwnsTransfer(xfer) && !static_cast<TTransfer*>(xfer)->Failed();
    });
}

bool kzputty_xfer_done(kz_xfer xfer, kz_library_context* ctx)
{
    return Run(ctx, "kzputty_xfer_done", true,
               [&](TKzSession& s) { return !s.OwnsTransfer(xfer) || static_cast<TTransfer*>(xfer)->Done(); });
}

bool kzputty_xfer_ensuredone(kz_xfer xfer, kz_library_context* ctx)
{
    return Run(ctx, "kzputty_xfer_ensuredone", false, [&](TKzSession& s) {
        return s.OwnsTransfer(xfer) && static_cast<TTransfer*>(xfer)->Succeeded();
    });
}

bool kzputty_xfer_download_data(kz_xfer xfer, void** buffer, std::int32_t* length, kz_library_context* ctx)
{
    return Run(ctx, "kzputty_xfer_download_data", false, [&](TKzSession& s) {
        if (!buffer || !length || !s.OwnsTransfer(xfer))
            return false;
        return static_cast<TTransfer*>(xfer)->Receive(*buffer, *length, false);
    });
}

void kzputty_xfer_upload_data(kz_xfer xfer, const void* buffer, std::int32_t length, std::uint64_t offset,
                              kz_library_context* ctx)
{
    Run(ctx, "kzputty_xfer_upload_data", 0, [&](TKzSession& s) {
        if (s.OwnsTransfer(xfer))
            static_cast<TTransfer*>(xfer)->Write(buffer, length, offset);
        return 0;
    });
}

void kzputty_xfer_set_error(kz_xfer xfer, kz_library_context* ctx)
{
    Run(ctx, "kzputty_xfer_set_error", 0, [&](TKzSession& s) {
        if (s.OwnsTransfer(xfer))
            static_cast<TTransfer*>(xfer)->SetError();
        return 0;
    });
}

void kzputty_xfer_cleanup(kz_xfer xfer, kz_library_context* ctx)
{
    Run(ctx, "kzputty_xfer_cleanup", 0, [&](TKzSession& s) {
        if (s.OwnsTransfer(xfer)) {
            static_cast<TTransfer*>(xfer)->Drain();
            s.EndTransfer(static_cast<TTransfer*>(xfer));
        }
        return 0;
    });
}

void kzputty_sfree(void* buffer, kz_library_context*)
{
    std::free(buffer);
}

std::int32_t kzputty_conf_get_int(std::int32_t index, kz_library_context* ctx)
{
    return Run(ctx, "kzputty_conf_get_int", 0, [&](TKzSession& s) { return s.ConfInt(index); });
}

const char* kzputty_conf_get_str(std::int32_t index, kz_library_context* ctx)
{
    return Run(ctx, "kzputty_conf_get_str", static_cast<const char*>(""),
               [&](TKzSession& s) { return s.ConfStr(index); });
}

void kzputty_conf_set_bool(std::int32_t index, bool value, kz_library_context* ctx)
{
    Run(ctx, "kzputty_conf_set_bool", 0, [&](TKzSession& s) {
        if (index >= 0 && index < kz::ConfCount && kz::ConfTypes[index] == KZ_CONF_BOOL)
            s.SetConfInt(index, value ? 1 : 0);
        return 0;
    });
}

void kzputty_conf_set_int(std::int32_t index, std::int32_t value, kz_library_context* ctx)
{
    Run(ctx, "kzputty_conf_set_int", 0, [&](TKzSession& s) {
        s.SetConfInt(index, value);
        return 0;
    });
}

void kzputty_conf_set_int_int(std::int32_t, std::int32_t, std::int32_t, kz_library_context* ctx)
{
    // No value of this library has subkeys; the call is accepted and changes nothing.
    Run(ctx, "kzputty_conf_set_int_int", 0, [](TKzSession&) { return 0; });
}

void kzputty_conf_set_str(std::int32_t index, const char* value, kz_library_context* ctx)
{
    Run(ctx, "kzputty_conf_set_str", 0, [&](TKzSession& s) {
        s.SetConfStr(index, value);
        return 0;
    });
}

} // extern "C"
