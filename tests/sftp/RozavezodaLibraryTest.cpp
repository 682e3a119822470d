// The SFTP library through its C interface, against OpenSSH's sftp-server behind the test device.

#include "platform/rozavezoda/rozavezoda.h"
#include "tests/sftp/TSftpDevice.h"
#include "tests/sftp/TTicker.h"

#include <gtest/gtest.h>
#include <libssh/libssh.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>

namespace {

// A program's side of one library context: answers every callback from its own fields.
struct TCaller
{
    // Every library call gets this record. Its Tag carries this object's address, so each
    // callback, given only the context, finds its TCaller through Of.
    kz_library_context Ctx{};
    std::vector<std::string> Errors;
    std::vector<std::string> Prompts;
    std::deque<std::optional<std::string>> Answers; // nullopt: cancel
    // Keeps the password string alive after the callback returns, because the library receives
    // only the pointer from c_str; the next answer replaces it.
    std::string Given;
    // The status of each host-key check, in the order the library reported them.
    std::vector<std::int32_t> HostKeyStates;
    bool StoreHostKey = false;
    std::vector<std::string> Listed;
    std::function<bool(std::int64_t)> Progress;
    std::string Source;                // data of read_from_stream
    std::string Target;                // data of write_to_stream
    std::vector<std::string> Failures; // raise_exception_callback
    // raise_exception_callback gets no context, so failures reach the current caller through this
    // per-thread pointer. The last TCaller constructed on a thread receives them, and destroying
    // any TCaller clears it.
    static inline thread_local std::vector<std::string>* FailureSink = nullptr;

    TCaller()
    {
        // The library learns the record's size from structsize, so it must be set before
        // kzputty_initcontext; a value that is too short makes initialisation fail, as the last
        // test shows.
        Ctx.structsize = sizeof Ctx;
        Ctx.Tag = reinterpret_cast<std::uintptr_t>(this);
        Ctx.timeoutticks = 60000;
        Ctx.connectiontimeoutticks = 60000;
        // Collects each listed file name, "." and ".." included, and always returns true.
        Ctx.ls_callback = [](kz_fxp_names* names, kz_library_context* ctx) {
            for (int i = 0; i < names->nnames; ++i)
                Of(ctx).Listed.emplace_back(names->names[i].filename);
            return true;
        };
        // Answers come from the front of Answers. An empty queue or a nullopt front sets cancel
        // and returns null without using up anything. Otherwise the answer is popped and handed
        // out through Given. Every prompt is recorded, cancelled ones too.
        Ctx.getpassword_callback = [](const char* prompt, std::int32_t, bool* cancel,
                                      kz_library_context* ctx) -> const char* {
            TCaller& caller = Of(ctx);
            caller.Prompts.emplace_back(prompt);
            *cancel = caller.Answers.empty() || !caller.Answers.front();
            if (*cancel)
                return nullptr;
            caller.Given = *caller.Answers.front();
            caller.Answers.pop_front();
            return caller.Given.c_str();
        };
        // Only error messages are kept; every other kind is dropped.
        Ctx.printmessage_callback = [](const char* message, std::uint8_t kind, kz_library_context* ctx) {
            if (kind == KZ_MSG_ERROR)
                Of(ctx).Errors.emplace_back(message);
        };
        // Without a Progress function the transfer always goes on; with one, its answer for the
        // byte count decides.
        Ctx.progress_callback = [](std::int64_t bytes, bool, kz_library_context* ctx) {
            return !Of(ctx).Progress || Of(ctx).Progress(bytes);
        };
        // Copies up to count bytes of Source starting at offset and returns how many it copied.
        // E.g. a 10-byte Source read at offset 8 with count 5 gives 2, and any offset at or past
        // the end gives 0.
        Ctx.read_from_stream = [](std::int64_t offset, void* buffer, std::int32_t count,
                                  kz_library_context* ctx) -> std::int32_t {
            const std::string& source = Of(ctx).Source;
            const auto at = static_cast<std::size_t>(offset);
            const std::size_t n = at < source.size() ? std::min<std::size_t>(count, source.size() - at) : 0;
            std::memcpy(buffer, source.data() + at, n);
            return static_cast<std::int32_t>(n);
        };
        // Grows Target to cover offset plus count, so a write past the end leaves zero bytes in
        // the gap. E.g. 10 bytes written at offset 100 into an empty Target make it 110 bytes
        // long. Every byte offered is reported as written.
        Ctx.write_to_stream = [](std::int64_t offset, const void* buffer, std::int32_t count,
                                 kz_library_context* ctx) -> std::int32_t {
            std::string& target = Of(ctx).Target;
            target.resize(std::max<std::size_t>(target.size(), static_cast<std::size_t>(offset) + count));
            std::memcpy(target.data() + offset, buffer, static_cast<std::size_t>(count));
            return count;
        };
        // Records the status, stores the key only when StoreHostKey is set, and always accepts the
        // key.
        Ctx.verify_host_key_callback = [](const char*, std::int32_t, std::int32_t, std::int32_t, const char*,
                                          std::int32_t status, bool* store, kz_library_context* ctx) {
            Of(ctx).HostKeyStates.push_back(status);
            *store = Of(ctx).StoreHostKey;
            return true;
        };
        Ctx.raise_exception_callback = [](const char* message, const char*, std::int32_t) {
            if (FailureSink)
                FailureSink->emplace_back(message);
        };
        // The per-thread sink points at this object from here on, so any failure raised during
        // initialisation or later is collected.
        FailureSink = &Failures;
        EXPECT_EQ(kzputty_initcontext(0, &Ctx), 0);
        // Host keys are read from and stored in this caller's own known_hosts file. Members are
        // initialised before this body runs, so KnownHosts is already set here.
        kzputty_conf_set_str(Index("knownhosts_file"), KnownHosts.string().c_str(), &Ctx);
    }
    ~TCaller()
    {
        // The context is freed before the members, the temporary folder among them, are destroyed.
        // The sink is cleared so that no later failure lands in a dead object.
        kzputtyfree(&Ctx);
        FailureSink = nullptr;
    }
    // Copying is removed because Tag holds this object's address; a copy's callbacks would still
    // reach the original.
    TCaller(const TCaller&) = delete;
    TCaller& operator=(const TCaller&) = delete;

    static TCaller& Of(kz_library_context* ctx) { return *reinterpret_cast<TCaller*>(ctx->Tag); }

    // Finds the index of a configuration value by a linear search of the names the library hands
    // out; an unknown name records a test failure and gives -1.
    static std::int32_t Index(const std::string& name)
    {
        const std::int32_t* types = nullptr;
        const std::int32_t* subtypes = nullptr;
        const char* const* names = nullptr;
        std::int32_t count = 0;
        kzputty_getconfigarrays(&types, &subtypes, &names, &count);
        for (std::int32_t i = 0; i < count; ++i)
            if (name == names[i])
                return i;
        ADD_FAILURE() << "no configuration value " << name;
        return -1;
    }

    bool Connect(const TSftpDevice& device, const std::string& password)
    {
        // Success here is a return of 0, unlike the file and transfer calls below, which return 1
        // on success.
        return kzsftp_connect("127.0.0.1", device.Device.User().c_str(), device.Device.Port(),
                              password.c_str(), &Ctx) == 0;
    }
    std::string AllErrors() const
    {
        std::string all;
        for (const auto& e : Errors)
            all += e;
        return all;
    }

    // Each caller gets its own temporary folder, so the first connection meets an unknown host
    // key.
    TTempFolder Folder{"sftp-caller"};
    std::filesystem::path KnownHosts = Folder.Path() / "known_hosts";
};

class RozavezodaLibrary : public ::testing::Test
{
protected:
    // Server is declared before Caller, so Caller, and with it the library context, is destroyed
    // first.
    TSftpDevice Server;
    TCaller Caller;

    // On failure the test stops and shows every error the library printed.
    void Connect() { ASSERT_TRUE(Caller.Connect(Server, Server.Device.Password())) << Caller.AllErrors(); }
};

TEST_F(RozavezodaLibrary, ConnectsAndStartsInTheServersFolder)
{
    // The first connection meets an unknown key and stores it in the caller's known_hosts file.
    Caller.StoreHostKey = true;
    Connect();
    // The starting folder is the served folder, compared after links are resolved, and the working
    // folder starts there too.
    EXPECT_EQ(std::filesystem::path(Caller.Ctx.homedir), std::filesystem::canonical(Server.Served.Path()));
    EXPECT_STREQ(Caller.Ctx.pwd, Caller.Ctx.homedir);
    // The session is closed so the second connection starts anew and checks the host key again.
    kzsftp_close(&Caller.Ctx);
    // The stored host key is known at the next connection.
    Connect();
    EXPECT_EQ(Caller.HostKeyStates, (std::vector<std::int32_t>{KZ_HOSTKEY_UNKNOWN, KZ_HOSTKEY_KNOWN}));
}

TEST_F(RozavezodaLibrary, RefusedHostKeyEndsTheConnection)
{
    Caller.Ctx.verify_host_key_callback = [](const char*, std::int32_t, std::int32_t, std::int32_t,
                                             const char*, std::int32_t, bool*,
                                             kz_library_context*) { return false; };
    // A refused key fails the connection before any login, so the server records no attempt; the
    // later cd returns 0 because nothing is connected.
    EXPECT_FALSE(Caller.Connect(Server, Server.Device.Password()));
    EXPECT_TRUE(Server.Device.LoginAttempts().empty());
    EXPECT_EQ(kzsftp_cd("/", &Caller.Ctx), 0);
}

TEST_F(RozavezodaLibrary, WrongPasswordIsAskedForAgainUntilTheCallerGivesUp)
{
    // Trace: wrong-1 is refused, the first prompt gets wrong-2, which is also refused, and the
    // second prompt gets the right password, so exactly two prompts appear.
    Caller.Answers = {std::string("wrong-2"), Server.Device.Password()};
    ASSERT_TRUE(Caller.Connect(Server, "wrong-1")) << Caller.AllErrors();
    EXPECT_EQ(Caller.Prompts, (std::vector<std::string>(2, "admin@127.0.0.1's password: ")));
    kzsftp_close(&Caller.Ctx);

    Caller.Prompts.clear();
    // This time the second prompt is cancelled with nullopt, so the connection fails after two
    // prompts, with the server's refusal among the errors.
    Caller.Answers = {std::string("wrong-2"), std::nullopt};
    EXPECT_FALSE(Caller.Connect(Server, "wrong-1"));
    EXPECT_EQ(Caller.Prompts.size(), 2u);
    EXPECT_NE(Caller.AllErrors().find("Access denied"), std::string::npos);
}

// Transfers of every kind with sizes around the block size; every way up and down must give back
// exactly what went in.
TEST_F(RozavezodaLibrary, RoundTripsOfEverySizeThroughEveryTransfer)
{
    Connect();
    // The sizes are 0, 1, one byte below 32768, 32768 itself, one byte above it, and 1 MiB plus 3.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{32767}, std::size_t{32768},
                                   std::size_t{32769}, std::size_t{1024 * 1024 + 3}}) {
        SCOPED_TRACE(size);
        const std::string data = Pattern(size, static_cast<unsigned>(size));
        WriteFile(Server.LocalPath("up"), data);

        ASSERT_EQ(kzsftp_putfile(Server.LocalPath("up").c_str(), "file-put", false, &Caller.Ctx), 1);
        EXPECT_EQ(ReadFile(Server.Remote("file-put")), data);
        ASSERT_EQ(kzsftp_getfile("file-put", Server.LocalPath("down").c_str(), false, &Caller.Ctx), 1);
        EXPECT_EQ(ReadFile(Server.LocalPath("down")), data);

        Caller.Source = data;
        // A null local path makes the library read the upload through read_from_stream and write
        // the download through write_to_stream, so Source and Target take the local file's place.
        ASSERT_EQ(kzsftp_putfile(nullptr, "stream-put", false, &Caller.Ctx), 1);
        EXPECT_EQ(ReadFile(Server.Remote("stream-put")), data);
        // Target is emptied first, because write_to_stream only grows it and would keep bytes from
        // a longer earlier round.
        Caller.Target.clear();
        ASSERT_EQ(kzsftp_getfile("stream-put", nullptr, false, &Caller.Ctx), 1);
        EXPECT_EQ(Caller.Target, data);

        // Handle by handle: an upload in blocks, then a pipelined download.
        kz_fxp_attrs mode{KZ_ATTR_PERMISSIONS, 0, 0, 0, 0600, 0, 0};
        kz_filehandle fh =
            kzputty_openfile("xfer", KZ_OPEN_WRITE | KZ_OPEN_CREATE | KZ_OPEN_TRUNCATE, &mode, &Caller.Ctx);
        ASSERT_NE(fh, nullptr);
        kz_xfer up = kzputty_xfer_upload_init(fh, 0, &Caller.Ctx);
        // The upload goes in pieces of 50000 bytes, each sent only once the transfer reports
        // ready. E.g. 1048579 bytes go as 20 full pieces and one of 48579, and an empty file sends
        // none.
        for (std::size_t at = 0; at < size; at += 50000) {
            ASSERT_TRUE(kzputty_xfer_upload_ready(up, &Caller.Ctx));
            kzputty_xfer_upload_data(up, data.data() + at,
                                     static_cast<std::int32_t>(std::min<std::size_t>(50000, size - at)), at,
                                     &Caller.Ctx);
        }
        // ensuredone is asked before the transfer is cleaned up and the handle closed; closing
        // sets fh to null.
        EXPECT_TRUE(kzputty_xfer_ensuredone(up, &Caller.Ctx));
        kzputty_xfer_cleanup(up, &Caller.Ctx);
        EXPECT_EQ(kzputty_closefile(&fh, &Caller.Ctx), 1);
        EXPECT_EQ(fh, nullptr);
        EXPECT_EQ(std::filesystem::status(Server.Remote("xfer")).permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

        fh = kzputty_openfile("xfer", KZ_OPEN_READ, nullptr, &Caller.Ctx);
        ASSERT_NE(fh, nullptr);
        kz_xfer down = kzputty_xfer_download_init(fh, 0, &Caller.Ctx);
        std::string received;
        // Until the transfer is done, requests are queued, then every block that has arrived is
        // appended and handed back to kzputty_sfree.
        while (!kzputty_xfer_done(down, &Caller.Ctx)) {
            ASSERT_TRUE(kzputty_xfer_download_preparequeue(down, &Caller.Ctx));
            void* block = nullptr;
            std::int32_t length = 0;
            while (kzputty_xfer_download_data(down, &block, &length, &Caller.Ctx)) {
                received.append(static_cast<const char*>(block), static_cast<std::size_t>(length));
                kzputty_sfree(block, &Caller.Ctx);
            }
        }
        EXPECT_TRUE(kzputty_xfer_ensuredone(down, &Caller.Ctx));
        kzputty_xfer_cleanup(down, &Caller.Ctx);
        kzputty_closefile(&fh, &Caller.Ctx);
        EXPECT_EQ(received, data);
    }
    EXPECT_TRUE(Caller.Errors.empty()) << Caller.AllErrors();
}

TEST_F(RozavezodaLibrary, AppendResumesWhereTheTargetEnds)
{
    Connect();
    // The remote copy holds the first 70000 bytes; the upload with append must bring it to the
    // whole 200000 bytes.
    const std::string data = Pattern(200000);
    WriteFile(Server.LocalPath("whole"), data);
    WriteFile(Server.Remote("partial"), data.substr(0, 70000));
    ASSERT_EQ(kzsftp_putfile(Server.LocalPath("whole").c_str(), "partial", true, &Caller.Ctx), 1);
    EXPECT_EQ(ReadFile(Server.Remote("partial")), data);

    // The same in the other direction: a local file holding the first 12345 bytes is completed
    // from the remote one.
    WriteFile(Server.LocalPath("partial"), data.substr(0, 12345));
    ASSERT_EQ(kzsftp_getfile("partial", Server.LocalPath("partial").c_str(), true, &Caller.Ctx), 1);
    EXPECT_EQ(ReadFile(Server.LocalPath("partial")), data);
}

TEST_F(RozavezodaLibrary, FoldersListingsRenamesAndAttributes)
{
    Connect();
    ASSERT_EQ(kzsftp_mkdir("dir", &Caller.Ctx), 1);
    ASSERT_EQ(kzsftp_cd("dir", &Caller.Ctx), 1);
    EXPECT_EQ(std::filesystem::path(Caller.Ctx.pwd), std::filesystem::canonical(Server.Remote("dir")));
    for (int i = 0; i < 150; ++i) // more than one block of names
        WriteFile(Server.Remote("dir/f" + std::to_string(i)), "x");
    ASSERT_EQ(kzsftp_ls("", &Caller.Ctx), 1);
    EXPECT_EQ(Caller.Listed.size(), 152u); // with "." and ".."

    WriteFile(Server.Remote("dir/a"), "a");
    EXPECT_EQ(kzsftp_mv("a", "f1", &Caller.Ctx), 0); // a plain move leaves an existing target alone
    // The refusal is reported as status 11 in fxp_errtype, and f1 keeps its content.
    EXPECT_EQ(Caller.Ctx.fxp_errtype, 11);
    EXPECT_EQ(ReadFile(Server.Remote("dir/f1")), "x");
    // With KZ_RENAME_OVERWRITE the same move replaces f1.
    EXPECT_EQ(kzsftp_mvex("a", "f1", KZ_RENAME_OVERWRITE, &Caller.Ctx), 1);
    EXPECT_EQ(ReadFile(Server.Remote("dir/f1")), "a");
    EXPECT_EQ(kzsftp_mv("f1", "b", &Caller.Ctx), 1);
    EXPECT_TRUE(std::filesystem::exists(Server.Remote("dir/b")));

    kz_fxp_attrs attrs{};
    ASSERT_TRUE(kzsftp_getstat("b", &attrs, &Caller.Ctx));
    EXPECT_EQ(attrs.size, 1u);
    // Only the flagged attributes are sent: the permissions and the access and modification times,
    // with mtime set to 1000000000 seconds.
    attrs.flags = KZ_ATTR_PERMISSIONS | KZ_ATTR_ACMODTIME;
    attrs.permissions = 0640;
    attrs.mtime = 1'000'000'000;
    ASSERT_TRUE(kzsftp_setstat("b", &attrs, &Caller.Ctx));
    struct stat st
    {
    };
    ASSERT_EQ(stat(Server.Remote("dir/b").c_str(), &st), 0);
    // Only the permission bits, set-id and sticky bits included, are compared; the file type is
    // masked out.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtime, 1'000'000'000);

    EXPECT_EQ(kzsftp_rm("b", &Caller.Ctx), 1);
    EXPECT_EQ(kzsftp_cd("..", &Caller.Ctx), 1);
    EXPECT_EQ(kzsftp_rmdir("dir", &Caller.Ctx), 0); // not empty
    // The folder is emptied from outside and recreated, so the second rmdir meets an empty folder.
    std::filesystem::remove_all(Server.Remote("dir"));
    std::filesystem::create_directory(Server.Remote("dir"));
    EXPECT_EQ(kzsftp_rmdir("dir", &Caller.Ctx), 1);
    EXPECT_FALSE(std::filesystem::exists(Server.Remote("dir")));
}

// The names in a folder, sorted.
std::vector<std::string> Names(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Sorting makes comparisons independent of the order in which the directory is read.
    std::sort(names.begin(), names.end());
    return names;
}

// A replacing move keeps the target until the new file stands in its place: in one step where the server
// offers OpenSSH's POSIX rename, with the old target stepping aside where it does not.
TEST(RozavezodaLibraryMoves, ReplacingMoveKeepsTheTargetUntilTheNewFileStands)
{
    // Each pass starts a server of its own, with or without the SFTP extensions, and a fresh
    // caller.
    for (const bool extensions : {true, false}) {
        SCOPED_TRACE(extensions ? "server with POSIX rename" : "server without extensions");
        TTestDeviceOptions options;
        options.SftpExtensions = extensions;
        TSftpDevice server(options);
        TCaller caller;
        ASSERT_TRUE(caller.Connect(server, server.Device.Password())) << caller.AllErrors();
        WriteFile(server.Remote("a"), "a");
        WriteFile(server.Remote("b"), "b");

        EXPECT_EQ(kzsftp_mvex("missing", "b", KZ_RENAME_OVERWRITE, &caller.Ctx), 0);
        EXPECT_EQ(caller.Ctx.fxp_errtype, 2); // no such file
        EXPECT_EQ(ReadFile(server.Remote("b")), "b");
        // Moving a file onto itself succeeds and leaves it as it was.
        EXPECT_EQ(kzsftp_mvex("b", "b", KZ_RENAME_OVERWRITE, &caller.Ctx), 1);
        EXPECT_EQ(ReadFile(server.Remote("b")), "b");
        EXPECT_EQ(kzsftp_mvex("a", "b", KZ_RENAME_OVERWRITE, &caller.Ctx), 1);
        EXPECT_EQ(ReadFile(server.Remote("b")), "a");
        EXPECT_EQ(kzsftp_mvex("b", "c", KZ_RENAME_OVERWRITE, &caller.Ctx), 1); // no target to replace
        std::filesystem::create_directory(server.Remote("d"));
        EXPECT_EQ(kzsftp_mvex("c", "d", KZ_RENAME_OVERWRITE, &caller.Ctx), 0); // a folder is not replaced
        EXPECT_TRUE(std::filesystem::is_directory(server.Remote("d")));
        // After these moves only c and d remain, so no file set aside during a replacement is left
        // behind.
        EXPECT_EQ(Names(server.Served.Path()), (std::vector<std::string>{"c", "d"}));
        // A target whose name has the longest length a name may have is replaced all the same.
        const std::string longest(255, 'l');
        WriteFile(server.Remote(longest), "old");
        EXPECT_EQ(kzsftp_mvex("c", longest.c_str(), KZ_RENAME_OVERWRITE, &caller.Ctx), 1)
            << caller.AllErrors();
        EXPECT_EQ(ReadFile(server.Remote(longest)), "a");
        // The long-named target is replaced and nothing else remains beside it.
        EXPECT_EQ(Names(server.Served.Path()), (std::vector<std::string>{"d", longest}));
    }
}

// Wherever the server falls silent during a replacing move, nothing is lost: the new file is under one of
// its two names, and the old target is in its place, replaced by a move that succeeded, or where the error
// says it is kept.
TEST(RozavezodaLibraryMoves, AServerFallingSilentMidMoveLosesNoFile)
{
    TTestDeviceOptions options;
    options.SftpExtensions = false; // the server's one-step rename would leave nothing between two steps
    TSftpDevice server(options);
    // From here on the library's tick count comes from TKZClock::Instance(); the source is cleared
    // after the loop.
    TFakeClock clock;
    kzputty_settickcountsource([] { return TKZClock::Instance().TickCount64(); });
    int keptAside = 0;
    // Every answer is at least 9 bytes long: a step of 8 lets the answers out one by one.
    for (std::size_t budget = 0;; budget += 8) {
        SCOPED_TRACE("answers allowed up to byte " + std::to_string(budget));
        // Each budget starts from a fresh folder, with a holding "new" and b holding "old", and
        // from a fresh connection.
        std::filesystem::remove_all(server.Served.Path());
        std::filesystem::create_directory(server.Served.Path());
        WriteFile(server.Remote("a"), "new");
        WriteFile(server.Remote("b"), "old");
        TCaller caller;
        // A short time-out of 2000 ticks makes each stalled move end after 2000 ticks of silence.
        caller.Ctx.timeoutticks = 2000;
        ASSERT_TRUE(caller.Connect(server, server.Device.Password())) << caller.AllErrors();
        // The server answers SFTP up to budget bytes and then falls silent until ResumeSftp.
        server.Device.StallSftpAfter(budget);
        std::int32_t moved = 0;
        {
            TTicker ticker(clock);
            moved = kzsftp_mvex("a", "b", KZ_RENAME_OVERWRITE, &caller.Ctx);
        }
        server.Device.ResumeSftp();
        const auto holds = [](const std::filesystem::path& file, const std::string& data) {
            return std::filesystem::exists(file) && ReadFile(file) == data;
        };
        const std::string errors = caller.AllErrors();
        const std::size_t kept = errors.find("it is kept as ");
        // The name the old target was kept under is cut from the error text between "it is kept as
        // " (14 characters) and the next \r\n. E.g. "it is kept as x.tmp\r\n" yields x.tmp;
        // without that phrase the name is empty.
        const std::string aside = kept == std::string::npos
                                      ? std::string()
                                      : errors.substr(kept + 14, errors.find("\r\n", kept) - kept - 14);
        EXPECT_TRUE(holds(server.Remote("a"), "new") || holds(server.Remote("b"), "new")) << errors;
        const bool oldKeptAside = !aside.empty() && holds(aside, "old");
        EXPECT_TRUE(holds(server.Remote("b"), "old") || moved == 1 || oldKeptAside) << errors;
        // Counts the budgets at which the old file was left aside, which proves that some stall
        // fell between the two renames.
        keptAside += oldKeptAside ? 1 : 0;
        // The loop ends at the first budget where the move succeeds with no error; past 1000 bytes
        // it fails instead of running on.
        if (moved == 1 && errors.empty())
            break;
        ASSERT_LT(budget, 1000u) << "the move never succeeded";
    }
    kzputty_settickcountsource(nullptr);
    EXPECT_GT(keptAside, 0) << "no silence fell between the two renames";
}

// A download that fails leaves the local file as it was and nothing beside it; one that succeeds replaces
// the file whole, keeping its permissions.
TEST_F(RozavezodaLibrary, FailedDownloadLeavesTheLocalFileAsItWas)
{
    Connect();
    const std::string data = Pattern(2 * 1024 * 1024);
    WriteFile(Server.Remote("big"), data);
    const auto old = Server.LocalPath("old");
    struct TCase
    {
        const char* Name;
        const char* Remote;
        std::function<bool(std::int64_t)> Progress;
    };
    // The cases are a missing remote file, a stop once 100000 bytes are reported, and a connection
    // dropped at the first progress report.
    const TCase cases[] = {
        {"missing remote file", "missing", nullptr},
        {"stopped by the program", "big", [](std::int64_t bytes) { return bytes < 100000; }},
        {"connection lost", "big",
         [&](std::int64_t) {
             Server.Device.DropAllSessions();
             return true;
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFile(old, "old data");
        // aborted is cleared each round, because a stopped transfer leaves it set and the next
        // transfer would then fail.
        Caller.Ctx.aborted = false;
        Caller.Progress = c.Progress;
        EXPECT_EQ(kzsftp_getfile(c.Remote, old.c_str(), false, &Caller.Ctx), 0);
        EXPECT_EQ(ReadFile(old), "old data");
        // Only the old file is left, with no partial or temporary file beside it.
        EXPECT_EQ(Names(Server.Local.Path()), std::vector<std::string>{"old"});
    }

    Caller.Ctx.aborted = false;
    Caller.Progress = nullptr;
    // The dropped connection is replaced before the download that must succeed.
    Connect();
    // The file is given mode 0640 to show that the replacing download keeps it.
    std::filesystem::permissions(old, std::filesystem::perms::owner_read |
                                          std::filesystem::perms::owner_write |
                                          std::filesystem::perms::group_read);
    ASSERT_EQ(kzsftp_getfile("big", old.c_str(), false, &Caller.Ctx), 1) << Caller.AllErrors();
    EXPECT_EQ(ReadFile(old), data);
    EXPECT_EQ(Names(Server.Local.Path()), std::vector<std::string>{"old"});
    EXPECT_EQ(std::filesystem::status(old).permissions(), std::filesystem::perms::owner_read |
                                                              std::filesystem::perms::owner_write |
                                                              std::filesystem::perms::group_read);
}

// The new file that replaces a downloaded one has the old one's owner and all of its mode, the set-user and
// set-group bits included, also where its name is as long as a name may be.
TEST_F(RozavezodaLibrary, DownloadKeepsTheOwnerAndModeOfTheFileItReplaces)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file to another owner needs the superuser";
    Connect();
    WriteFile(Server.Remote("new"), "new data");
    std::string twoByteCharacters;
    for (int i = 0; i < 127; ++i)
        twoByteCharacters += "\xc3\xa9"; // 254 bytes: a cut at 255 would split a character
    // The three target names are a short one, one of 255 bytes, and one of 254 bytes made of
    // two-byte characters.
    for (const std::string& name : {std::string("old"), std::string(255, 'o'), twoByteCharacters}) {
        SCOPED_TRACE(name.size());
        const auto old = Server.LocalPath(name);
        WriteFile(old, "old data");
        // Owner 4321 and group 4322 are set apart from the test's own, and 06750 sets both set-id
        // bits.
        ASSERT_EQ(chown(old.c_str(), 4321, 4322), 0);
        ASSERT_EQ(chmod(old.c_str(), 06750), 0);
        ASSERT_EQ(kzsftp_getfile("new", old.c_str(), false, &Caller.Ctx), 1) << Caller.AllErrors();
        EXPECT_EQ(ReadFile(old), "new data");
        struct stat st
        {
        };
        // lstat checks the entry itself, so a link left in place of the file would not pass.
        ASSERT_EQ(lstat(old.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
        EXPECT_EQ(st.st_mode & 07777, 06750u);
        // Only the target name remains in the folder after each round.
        EXPECT_EQ(Names(Server.Local.Path()), std::vector<std::string>{name});
        std::filesystem::remove(old);
    }
}

// Where a new file could not have the old one's owner, the download writes into the old file, which keeps its
// owner, group and mode. The download runs with the file system identity of an account of the file's group,
// which this thread alone takes on, and with it loses the right to give files away.
TEST_F(RozavezodaLibrary, ADownloadOntoAFileWhoseOwnerItCannotKeepWritesIntoIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "taking on another account needs the superuser";
    Connect();
    WriteFile(Server.Remote("new"), "new data");
    const auto shared = Server.LocalPath("shared");
    WriteFile(shared, "old data");
    constexpr uid_t Owner = 4321;
    constexpr gid_t Group = 4322;
    constexpr uid_t Downloader = 4323;
    // The file is group-writable at 0664 and the folder is writable by all, so the download could
    // create a file beside it, but as Downloader it could not give that file to Owner.
    ASSERT_EQ(chown(shared.c_str(), Owner, Group), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0664), 0);
    ASSERT_EQ(chmod(Server.Local.Path().c_str(), 0777), 0);
    // Only this thread's file system identity changes, and it is set back to root before any
    // check, so the checks and the clean-up run with full rights.
    setfsgid(Group);
    setfsuid(Downloader);
    const std::int32_t got = kzsftp_getfile("new", shared.c_str(), false, &Caller.Ctx);
    setfsuid(0);
    setfsgid(0);
    EXPECT_EQ(got, 1) << Caller.AllErrors();
    EXPECT_EQ(ReadFile(shared), "new data");
    struct stat st
    {
    };
    ASSERT_EQ(lstat(shared.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, Owner);
    EXPECT_EQ(st.st_gid, Group);
    // Owner, group and mode are the ones set before the download.
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_EQ(Names(Server.Local.Path()), std::vector<std::string>{"shared"});
}

// A file the account may write is downloaded into where no fresh file can be made beside it, as in a folder
// of the superuser's in which the account may not create files; where it may not write the file, or there is
// no file to write into, the download is refused with the reason and changes nothing. The download runs with
// the file system identity of another account, which this thread alone takes on.
TEST_F(RozavezodaLibrary, ADownloadWhereNoFileCanBeMadeBesideTheTargetWritesIntoIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "taking on another account needs the superuser";
    Connect();
    WriteFile(Server.Remote("new"), "new data");
    constexpr uid_t Account = 4323;
    constexpr gid_t Group = 4324;
    const auto folder = Server.Local.Path();
    // At 0755 the superuser's folder gives Account no right to create a fresh file in it.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    const auto target = folder / "file";
    struct TCase
    {
        const char* Name;
        std::optional<uid_t> Owner; // none: there is no file
        // Whether the download is expected to succeed and change the file.
        bool Written;
    };
    const TCase cases[] = {
        {"the account's own file", Account, true},
        {"a file the account may not write", 0, false},
        {"no file", std::nullopt, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove(target);
        if (c.Owner) {
            WriteFile(target, "old data");
            ASSERT_EQ(chown(target.c_str(), *c.Owner, Group), 0);
            ASSERT_EQ(chmod(target.c_str(), 0640), 0);
        }
        // Errors are cleared so that each case's expected message is compared on its own.
        Caller.Errors.clear();
        setfsgid(Group);
        setfsuid(Account);
        const std::int32_t got = kzsftp_getfile("new", target.c_str(), false, &Caller.Ctx);
        setfsuid(0);
        setfsgid(0);
        EXPECT_EQ(got, c.Written ? 1 : 0) << Caller.AllErrors();
        if (!c.Written) {
            EXPECT_EQ(Caller.AllErrors(),
                      "Unable to create local file " + target.string() + ": Permission denied\r\n");
        }
        // No case leaves an extra file; without a target the folder stays empty.
        EXPECT_EQ(Names(folder), c.Owner ? std::vector<std::string>{"file"} : std::vector<std::string>{});
        if (!c.Owner)
            continue;
        EXPECT_EQ(ReadFile(target), c.Written ? "new data" : "old data");
        struct stat st
        {
        };
        ASSERT_EQ(lstat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, *c.Owner);
        EXPECT_EQ(st.st_gid, Group);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
}

// A small file system of its own, mounted for the life of the object.
class TSmallFileSystem
{
public:
    // Folder is declared before FMounted, so it exists when the mount in FMounted's initialiser
    // runs. FMounted records whether the mount worked, which fails without the superuser.
    explicit TSmallFileSystem(const std::string& options)
        : FMounted(mount("tmpfs", Folder.Path().c_str(), "tmpfs", 0, options.c_str()) == 0)
    {}
    ~TSmallFileSystem()
    {
        if (FMounted)
            umount2(Folder.Path().c_str(), MNT_DETACH);
    }
    TSmallFileSystem(const TSmallFileSystem&) = delete;
    TSmallFileSystem& operator=(const TSmallFileSystem&) = delete;
    bool Mounted() const { return FMounted; }

    TTempFolder Folder{"sftp-small"};

private:
    bool FMounted;
};

// On a full disk a download fails with the system's reason and leaves the old file whole, whether it is the
// data that find no room or the fresh file beside the old one.
TEST_F(RozavezodaLibrary, DownloadOntoAFullDiskSaysWhyAndKeepsTheOldFile)
{
    Connect();
    WriteFile(Server.Remote("big"), Pattern(1024 * 1024));
    // The first size leaves no room for a 1 MiB download; the second also allows only two inodes.
    for (const std::string options : {"size=256k", "size=256k,nr_inodes=2"}) {
        SCOPED_TRACE(options);
        TSmallFileSystem disk(options);
        if (!disk.Mounted())
            GTEST_SKIP() << "mounting a file system needs the superuser";
        const auto old = disk.Folder.Path() / "old";
        WriteFile(old, "old data");
        Caller.Errors.clear();
        // The reason must name the local file and carry the system's no-space message.
        EXPECT_EQ(kzsftp_getfile("big", old.c_str(), false, &Caller.Ctx), 0);
        EXPECT_NE(Caller.AllErrors().find(" local file " + old.string() + ": No space left on device\r\n"),
                  std::string::npos)
            << Caller.AllErrors();
        EXPECT_TRUE(ReadFile(old) == "old data") << "the old file was written into";
        EXPECT_EQ(Names(disk.Folder.Path()), std::vector<std::string>{"old"});
    }
}

TEST_F(RozavezodaLibrary, ServerErrorsCarryTheirCodeAndText)
{
    Connect();
    struct TCase
    {
        std::function<std::int32_t()> Call;
        std::int32_t Code;
        const char* Text;
    };
    WriteFile(Server.Remote("plain"), "p");
    // Each call fails on the server, and its status code and text are copied into the context.
    const TCase cases[] = {
        {[&] { return kzsftp_cd("missing", &Caller.Ctx); }, 2, "no such file or directory"},
        {[&] { return kzsftp_cd("plain", &Caller.Ctx); }, 4, "not a directory"},
        {[&] { return kzsftp_getfile("missing", Server.LocalPath("x").c_str(), false, &Caller.Ctx); }, 2,
         "no such file or directory"},
        {[&] { return kzsftp_rm("missing", &Caller.Ctx); }, 2, "no such file or directory"},
    };
    for (const TCase& c : cases) {
        // fxp_errtype is set to -1000 first, so a call that never sets it shows up.
        Caller.Ctx.fxp_errtype = -1000;
        EXPECT_EQ(c.Call(), 0);
        EXPECT_EQ(Caller.Ctx.fxp_errtype, c.Code);
        EXPECT_STREQ(Caller.Ctx.fxp_error_message, c.Text);
    }
    // Failures of the program's side are no SFTP status.
    Caller.Ctx.fxp_errtype = -1000;
    EXPECT_EQ(kzsftp_putfile(Server.LocalPath("none").c_str(), "x", false, &Caller.Ctx), 0);
    // A local open failure leaves the value set beforehand, and its reason goes only to the
    // printed errors.
    EXPECT_EQ(Caller.Ctx.fxp_errtype, -1000);
    EXPECT_NE(Caller.Errors.back().find("Unable to open local file"), std::string::npos);
}

TEST(RozavezodaLibraryKeys, KeyFilesWithAndWithoutPassphrase)
{
    TTempFolder keys{"sftp-keys"};
    // Makes an Ed25519 key with libssh and writes the private key, locked when a passphrase is
    // given, with the public key beside it under the name plus .pub.
    const auto makeKey = [&](const std::string& name, const char* passphrase) {
        ssh_key key = nullptr;
        EXPECT_EQ(ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key), SSH_OK);
        const auto file = keys.Path() / name;
        EXPECT_EQ(ssh_pki_export_privkey_file(key, passphrase, nullptr, nullptr, file.c_str()), SSH_OK);
        EXPECT_EQ(ssh_pki_export_pubkey_file(key, (file.string() + ".pub").c_str()), SSH_OK);
        ssh_key_free(key);
        return file;
    };
    const auto plain = makeKey("plain", nullptr);
    const auto locked = makeKey("locked", "key-phrase");
    const auto stranger = makeKey("stranger", nullptr);
    // The server accepts plain and locked; it does not know stranger's key.
    TSftpDevice server(TSftpDevice::WithKeys({plain.string() + ".pub", locked.string() + ".pub"}));

    struct TCase
    {
        std::filesystem::path Key;
        std::deque<std::optional<std::string>> Answers;
        bool Connects;
        long Passphrases;   // asked for
        const char* Method; // of the last login attempt
    };
    // Trace of the third case: the first passphrase answer is wrong, so the prompt comes again,
    // and the second answer unlocks the key; that makes two prompts and a login by public key.
    const TCase cases[] = {
        {plain, {}, true, 0, "publickey"},
        {locked, {std::string("key-phrase")}, true, 1, "publickey"},
        {locked, {std::string("wrong"), std::string("key-phrase")}, true, 2, "publickey"},
        // Without the passphrase the key is given up, and the password is asked for instead.
        {locked, {std::nullopt}, false, 1, nullptr},
        {stranger, {}, false, 0, "publickey"},
        // An empty answer sends no empty password.
        {stranger, {std::string()}, false, 0, "publickey"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Key.filename().string() + " with " + std::to_string(c.Answers.size()) + " answers");
        TCaller caller;
        caller.Answers = c.Answers;
        // The key file is set on the fresh context before connecting with an empty password.
        kzputty_setkeyfile(c.Key.c_str(), &caller.Ctx);
        EXPECT_EQ(caller.Connect(server, ""), c.Connects) << caller.AllErrors();
        const std::string passphrasePrompt = "Passphrase for key \"" + c.Key.string() + "\": ";
        // Passphrase prompts are counted by their exact text, so password prompts are not counted.
        EXPECT_EQ(std::count(caller.Prompts.begin(), caller.Prompts.end(), passphrasePrompt), c.Passphrases);
        // A null Method skips the check of the last login attempt.
        if (c.Method) {
            ASSERT_FALSE(server.Device.LoginAttempts().empty());
            EXPECT_EQ(server.Device.LoginAttempts().back().Method, c.Method);
        }
    }
}

TEST_F(RozavezodaLibrary, SilentServerFailsTheTransferAtTheTimeOut)
{
    Connect();
    WriteFile(Server.Remote("big"), Pattern(2 * 1024 * 1024));
    TFakeClock clock;
    // The library's tick count comes from TKZClock::Instance() during the transfer; the source is
    // cleared once it ends.
    kzputty_settickcountsource([] { return TKZClock::Instance().TickCount64(); });
    // The server stops answering after 300000 bytes of SFTP data, well inside the 2 MiB download.
    Server.Device.StallSftpAfter(300000);
    // Silence is counted from the last data, however long the data before it took on a busy machine.
    std::uint64_t lastData = clock.TickCount64();
    Caller.Progress = [&](std::int64_t) {
        lastData = clock.TickCount64();
        return true;
    };
    // end is read while the ticker still runs, at the moment the download has returned.
    std::uint64_t end = 0;
    {
        TTicker ticker(clock);
        EXPECT_EQ(kzsftp_getfile("big", Server.LocalPath("big").c_str(), false, &Caller.Ctx), 0);
        end = clock.TickCount64();
    }
    kzputty_settickcountsource(nullptr);
    // One time-out: closing the file does not wait for the silent server a second time.
    EXPECT_GE(end - lastData, 60000u);
    // 90000 ticks is less than two time-outs of 60000, so a second wait would break this bound.
    EXPECT_LT(end - lastData, 90000u);
    EXPECT_NE(Caller.AllErrors().find("no answer from the server within 60000 ms"), std::string::npos);
    // The connection is given up; the next request says so instead of waiting again.
    Caller.Errors.clear();
    EXPECT_EQ(kzsftp_cd("/", &Caller.Ctx), 0);
    EXPECT_EQ(Caller.AllErrors(), "Not connected\r\n");
}

TEST_F(RozavezodaLibrary, DroppedConnectionFailsTheTransfer)
{
    Connect();
    WriteFile(Server.LocalPath("up"), Pattern(1024 * 1024));
    // The first progress report drops every session, so the upload breaks partway.
    Caller.Progress = [&](std::int64_t) {
        Server.Device.DropAllSessions();
        return true;
    };
    EXPECT_EQ(kzsftp_putfile(Server.LocalPath("up").c_str(), "up", false, &Caller.Ctx), 0);
    EXPECT_NE(Caller.AllErrors().find("connection lost"), std::string::npos) << Caller.AllErrors();
    // A new connection works.
    Caller.Progress = nullptr;
    Connect();
    EXPECT_EQ(kzsftp_putfile(Server.LocalPath("up").c_str(), "up", false, &Caller.Ctx), 1);
}

TEST_F(RozavezodaLibrary, CanceledTransferStopsAndTheNextOneRuns)
{
    Connect();
    const std::string data = Pattern(500000);
    WriteFile(Server.LocalPath("up"), data);
    // The program stops the upload once 100000 bytes are reported.
    Caller.Progress = [](std::int64_t bytes) { return bytes < 100000; };
    EXPECT_EQ(kzsftp_putfile(Server.LocalPath("up").c_str(), "up", false, &Caller.Ctx), 0);
    EXPECT_TRUE(Caller.Ctx.aborted);
    // With aborted still set, the next download fails too, and the local copy is shorter than the
    // data.
    EXPECT_EQ(kzsftp_getfile("up", Server.LocalPath("down").c_str(), false, &Caller.Ctx), 0);
    EXPECT_LT(ReadFile(Server.LocalPath("down")).size(), data.size());

    // Clearing aborted lets the next transfers run to the end.
    Caller.Ctx.aborted = false;
    Caller.Progress = nullptr;
    ASSERT_EQ(kzsftp_putfile(Server.LocalPath("up").c_str(), "up", false, &Caller.Ctx), 1);
    ASSERT_EQ(kzsftp_getfile("up", Server.LocalPath("down").c_str(), false, &Caller.Ctx), 1);
    EXPECT_EQ(ReadFile(Server.LocalPath("down")), data);
}

TEST(RozavezodaLibraryContext, ContextThatWasNeverSetUpIsRefused)
{
    std::vector<std::string> failures;
    // No TCaller exists here, so the sink is pointed at a local list by hand and cleared at the
    // end.
    TCaller::FailureSink = &failures;
    // The zeroed context never went through kzputty_initcontext; its only setting is the failure
    // callback.
    kz_library_context ctx{};
    ctx.raise_exception_callback = [](const char* message, const char*, std::int32_t) {
        TCaller::FailureSink->emplace_back(message);
    };
    // A request on it returns 0 and raises a failure that names the missing initialisation.
    EXPECT_EQ(kzsftp_cd("/", &ctx), 0);
    EXPECT_EQ(failures, std::vector<std::string>{"the library context is not initialised"});
    kzputtyfree(&ctx);  // harmless
    ctx.structsize = 8; // shorter than the library's record
    EXPECT_NE(kzputty_initcontext(0, &ctx), 0);
    TCaller::FailureSink = nullptr;
}

} // namespace
