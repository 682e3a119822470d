// The SFTP client class against our library and OpenSSH's sftp-server, and against stand-in libraries for
// what a real server cannot show on demand.

#include "sftp/kzputtysftp.h"
#include "foundation/core/KZAnsiStrings.h"
#include "tests/sftp/TLibraryChoice.h"
#include "tests/sftp/TSftpDevice.h"
#include "tests/sftp/TTicker.h"

#include <gtest/gtest.h>
#include <libssh/libssh.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <linux/fs.h>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <type_traits>
#include <unistd.h>

namespace {

// Copies exactly s.size() bytes, so embedded NULs in data and paths survive the conversion to the
// client's byte-array arguments.
QByteArray Bytes(const std::string& s)
{
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

// The reverse of Bytes, also length-based, so downloads compare byte for byte with std::string
// patterns.
std::string Text(const QByteArray& a)
{
    return std::string(a.constData(), static_cast<std::size_t>(a.size()));
}

// Raises what a failing message names, so an expectation can compare class and text.
template <typename E = KZPuttySFTPException, typename Fn> QString MessageOf(Fn&& call)
{
    try {
        call();
    } catch (const E& e) {
        // Message() serves the code's own exception classes, and what() read as UTF-8 serves
        // standard ones such as std::runtime_error. An exception of a type other than E is not
        // caught here and fails the test by itself.
        if constexpr (std::is_base_of_v<Exception, E>)
            return e.Message();
        else
            return QString::fromUtf8(e.what());
    }
    // Reached only when call returned normally; the empty result then also fails the caller's
    // comparison.
    ADD_FAILURE() << "nothing raised";
    return {};
}

// A stream whose writes fail as a full disk would.
class TFailingStream : public TAnsiStringStream
{
public:
    // Every write throws EWriteError, so a download into this stream fails at its first block.
    std::int32_t Write(const void*, std::int32_t) override
    {
        throw EWriteError(QStringLiteral("Stream write error"));
    }
};

class KZPuttySFTPClient : public ::testing::Test
{
protected:
    // Each test of the fixture runs against the library chosen by OurLibrary() and gets its own
    // folder for key files and known hosts.
    TLibraryChoice Library{OurLibrary()};
    TTempFolder Keys{"sftp-client"};

    // A client for the device, which accepts every host key and keeps its known hosts beside the test.
    std::unique_ptr<TKZPuttySFTP> Client(const TSftpDevice& device)
    {
        // Builds a fresh client for the device's address, user, port and password; tests then
        // change single settings on the result.
        auto client = std::make_unique<TKZPuttySFTP>(false);
        client->SetHostName("127.0.0.1");
        client->SetUserName(Bytes(device.Device.User()));
        client->SetPort(device.Device.Port());
        client->SetPassword(Bytes(device.Device.Password()));
        client->SetStringConfigValue(QStringLiteral("knownhosts_file"),
                                     Bytes((Keys.Path() / "known").string()));
        // Accepts any host key without looking at it; the host-key test sets this handler to
        // nullptr to show that, without one, every server is refused.
        client->OnVerifyHostKey = [](const char*, std::int32_t, const char*, std::int32_t, bool&) {
            return true;
        };
        return client;
    }
};

TEST_F(KZPuttySFTPClient, FoldersRenamesAndTheirErrors)
{
    TSftpDevice server;
    auto client = Client(server);
    client->Connect();
    EXPECT_TRUE(client->Connected());
    // Compared with the canonical form of the served folder, because the server reports the
    // resolved path.
    EXPECT_EQ(Text(client->HomeDir()), std::filesystem::canonical(server.Served.Path()).string());

    client->MakeDir("dir");
    client->ChangeDir("dir");
    EXPECT_EQ(Text(client->WorkDir()), std::filesystem::canonical(server.Remote("dir")).string());
    WriteFile(server.Remote("dir/a"), "a");
    WriteFile(server.Remote("dir/b"), "b");
    QStringList listed;
    // Collects the name of every entry in each batch the library hands over.
    client->OnListing = [&](Pfxp_names names) {
        for (int i = 0; i < names->nnames; ++i)
            listed << QString::fromUtf8(names->names[i].filename);
        return true;
    };
    client->ListDir("");
    // Sorted because the order of the server's listing is not fixed; "." and ".." come back like
    // any other entry.
    listed.sort();
    EXPECT_EQ(listed, (QStringList{".", "..", "a", "b"}));

    // A plain move onto an existing name fails with error 11. The raised text joins the operation
    // name, the error number and its message, and ErrorCode and ErrorMessage keep the last two
    // afterwards.
    EXPECT_EQ(MessageOf([&] { client->Move("a", "b"); }), "kzsftp_mv: Error 11, file already exists");
    EXPECT_EQ(client->ErrorCode(), 11);
    EXPECT_EQ(client->ErrorMessage(), "file already exists");
    // MoveEx with 1 replaces the target, so b now holds the content of a.
    client->MoveEx("a", "b", 1);
    EXPECT_EQ(ReadFile(server.Remote("dir/b")), "a");
    client->DeleteFile("b");
    // A missing folder raises error 2 with its message.
    EXPECT_EQ(MessageOf([&] { client->ChangeDir("missing"); }),
              "kzsftp_cd: Error 2, no such file or directory");
    // A failure on our side carries the library's messages.
    EXPECT_EQ(
        MessageOf([&] { client->UploadFile(Bytes(server.LocalPath("none").string()), "x", false); }),
        QStringLiteral("kzsftp_putfile: Unknown Error.\r\nUnable to open local file %1: No such file or "
                       "directory\r\n")
            .arg(QString::fromStdString(server.LocalPath("none").string())));
    // The working folder must be left before it can be removed.
    client->ChangeDir("..");
    client->RemoveDir("dir");
    EXPECT_FALSE(std::filesystem::exists(server.Remote("dir")));
    client->Disconnect();
    EXPECT_FALSE(client->Connected());
}

// Sets or clears a folder's immutable flag, which denies changes in it to every account, the superuser's too.
bool SetImmutable(const std::filesystem::path& folder, bool immutable)
{
    // Opened read-only as a directory; the flag ioctls only need an open descriptor of the folder.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    // done turns false at the first failed step, and the following ioctl is then skipped by &&, so
    // a failed open or flag read never leads to a flag write.
    bool done = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    // The descriptor is closed whether or not the flags were changed.
    if (fd >= 0)
        close(fd);
    return done;
}

// A replacing move that fails once the old target has stepped aside raises an error that says where the old
// target is kept whenever it may not be back in its place, and does not say that it could not be put back
// where the put-back was carried out and only its answer was lost.
TEST_F(KZPuttySFTPClient, FailedReplacingMoveSaysWhereTheOldTargetIsKept)
{
    TTestDeviceOptions options;
    options.SftpExtensions = false; // the server's one-step rename sets nothing aside
    TSftpDevice server(options);
    const auto locked = server.Remote("locked");
    std::filesystem::create_directory(locked);
    // Setting the flag once proves the test can run here; it is cleared at once so the folder can
    // be filled below.
    if (!SetImmutable(locked, true))
        GTEST_SKIP() << "a folder no account may change needs the superuser and a file system that has them";
    SetImmutable(locked, false);
    TFakeClock clock;
    // Only the lost-answer case starts a ticker on clock, and it is reset after each move.
    std::optional<TTicker> ticker;
    struct TCase
    {
        const char* Name;
        const char* Source;
        // Runs from the message handler after the move's own failure is reported and before the
        // old target is put back.
        std::function<void()> BeforePutBack;
        const char* Error;
        bool PutBack; // the old target is in its place afterwards
        const char* Says;
    };
    // The first two cases cut every session, so the put-back never runs and the old b stays aside.
    // The third stalls the server's SFTP answers, so the put-back is carried out but its answer
    // never arrives. The fourth makes the served folder immutable, so the put-back itself is
    // refused.
    const TCase cases[] = {
        {"missing source, connection cut before the put-back", "missing",
         [&] { server.Device.DropAllSessions(); }, "kzsftp_mvex: Error 2, no such file or directory", false,
         "If the old b is missing, it is kept as "},
        {"source in a folder no one may change, connection cut before the put-back", "locked/a",
         [&] { server.Device.DropAllSessions(); }, "kzsftp_mvex: Error 3, permission denied", false,
         "If the old b is missing, it is kept as "},
        {"answer of the put-back lost", "missing",
         [&] {
             server.Device.StallSftpAfter(0);
             ticker.emplace(clock);
         },
         "kzsftp_mvex: Error 2, no such file or directory", true, "If the old b is missing, it is kept as "},
        {"put-back refused", "missing", [&] { SetImmutable(server.Served.Path(), true); },
         "kzsftp_mvex: Error 2, no such file or directory", false,
         "The old b could not be put back; it is kept as "},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Empties the served folder but keeps the folder locked, of which only a is removed;
        // locked was made changeable again at the end of the previous case.
        for (const auto& entry : std::filesystem::directory_iterator(server.Served.Path()))
            std::filesystem::remove(entry.path() == locked ? entry.path() / "a" : entry.path());
        WriteFile(server.Remote("b"), "old");
        WriteFile(locked / "a", "new");
        // locked/a cannot be moved out of the immutable folder, which produces the
        // permission-denied case; the missing-source cases never touch it.
        SetImmutable(locked, true);
        auto client = Client(server);
        // Bounds the wait for the put-back answer that the lost-answer case never delivers.
        client->SetTimeoutTicks(2000);
        client->Connect();
        QString messages;
        bool cut = false;
        // Gathers every message for the check below. On the first message starting with "mv " it
        // runs the case's step, and cut keeps later mv messages from repeating it.
        client->OnMessage = [&](const QByteArray& msg, bool) {
            messages += QString::fromUtf8(msg);
            // The move's own failure is reported before the old target is put back.
            if (!cut && msg.startsWith("mv ")) {
                cut = true;
                c.BeforePutBack();
            }
        };
        const QString error = MessageOf([&] { client->MoveEx(c.Source, "b", 1); });
        // Cleanup comes before any expectation, so even a failing case leaves no ticker, an
        // answering server and changeable folders for the next case.
        ticker.reset();
        server.Device.ResumeSftp();
        SetImmutable(server.Served.Path(), false);
        SetImmutable(locked, false);

        EXPECT_TRUE(error.startsWith(c.Error)) << error.toStdString();
        // Finds the case's phrase; without it there is no path to check, so the case is reported
        // and skipped.
        const qsizetype says = error.indexOf(c.Says);
        if (says < 0) {
            ADD_FAILURE() << "the error does not say where the old target is kept: " << error.toStdString();
            continue;
        }
        // The kept path is the rest of the error after the phrase, up to the first CRLF.
        const QString aside =
            error.mid(says + qsizetype(std::strlen(c.Says))).section(QStringLiteral("\r\n"), 0, 0);
        const std::filesystem::path keeps = aside.toStdString();
        // The old target is set aside in the served folder itself, beside its own place.
        EXPECT_EQ(keeps.parent_path(), std::filesystem::canonical(server.Served.Path()));
        // When the put-back succeeded, b has its old text, the aside name is gone and no message
        // claims a failed put-back; otherwise b is absent and the aside file holds the old text.
        if (c.PutBack) {
            EXPECT_EQ(ReadFile(server.Remote("b")), "old");
            EXPECT_FALSE(std::filesystem::exists(keeps));
            EXPECT_FALSE(messages.contains("could not be put back")) << messages.toStdString();
        } else {
            EXPECT_FALSE(std::filesystem::exists(server.Remote("b")));
            EXPECT_EQ(ReadFile(keeps), "old");
        }
        // In every case the source keeps its content.
        EXPECT_EQ(ReadFile(locked / "a"), "new");
        // Ends this case's session before the next case drops or stalls sessions on the same
        // server.
        client.reset();
    }
}

// Every way up and down with sizes around the library's block, through one client.
TEST_F(KZPuttySFTPClient, RoundTripsThroughEveryTransfer)
{
    TSftpDevice server;
    auto client = Client(server);
    client->Connect();
    const auto local = [&](const char* name) { return Bytes(server.LocalPath(name).string()); };
    // 0 and 1 cover the empty and single-byte files, 32769 is one byte past a 32768-byte block,
    // and 1 MiB + 3 spans many blocks with a short last one.
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{32769}, std::size_t{1024 * 1024 + 3}}) {
        SCOPED_TRACE(size);
        // The second argument differs per size, so a file left over from the previous size cannot
        // pass for this one.
        const std::string data = Pattern(size, static_cast<unsigned>(size) + 7);
        WriteFile(server.LocalPath("up"), data);
        client->UploadFile(local("up"), "file", false);
        client->DownloadFile("file", local("down"), false);
        EXPECT_EQ(ReadFile(server.LocalPath("down")), data);

        // The same remote file is read back through both the plain and the pipelined stream
        // download.
        TAnsiStringStream source(Bytes(data));
        client->UploadStream("stream", source, false);
        EXPECT_EQ(ReadFile(server.Remote("stream")), data);
        TAnsiStringStream plain;
        client->DownloadStream("stream", plain, false);
        EXPECT_EQ(plain.DataString(), Bytes(data));
        TAnsiStringStream pipelined;
        client->DownloadStreamP("stream", pipelined, false);
        EXPECT_EQ(pipelined.DataString(), Bytes(data));
    }
}

TEST_F(KZPuttySFTPClient, AppendingResumesUploadsAndPipelinedDownloads)
{
    TSftpDevice server;
    auto client = Client(server);
    client->Connect();
    const std::string data = Pattern(300000);
    // The remote file holds the first 100000 bytes. An appending upload sends the source only from
    // that offset on, so together they make all 300000.
    WriteFile(server.Remote("file"), data.substr(0, 100000));
    TAnsiStringStream source(Bytes(data));
    client->UploadStream("file", source, true);
    EXPECT_EQ(ReadFile(server.Remote("file")), data);

    // The local stream already holds 77777 bytes, so the appending pipelined download fetches from
    // byte 77777 onward and the stream ends with the whole 300000.
    TAnsiStringStream target(Bytes(data.substr(0, 77777)));
    client->DownloadStreamP("file", target, true);
    EXPECT_EQ(target.DataString(), Bytes(data));
}

TEST_F(KZPuttySFTPClient, AttributesChangeOneFieldEach)
{
    TSftpDevice server;
    auto client = Client(server);
    client->Connect();
    WriteFile(server.Remote("f"), "0123456789");
    // Each call changes one attribute, and all three are checked together, so a later call must
    // not undo an earlier one.
    client->SetUnixMode("f", 0604);
    client->SetFileSize("f", 4);
    client->SetModifiedDate("f", 25569 + 1.5, true); // 1970-01-02 12:00 UTC
    fxp_attrs attrs{};
    client->GetStat("f", attrs);
    // Masked with 07777 because the permissions field also carries the file-type bits.
    EXPECT_EQ(attrs.permissions & 07777, 0604u);
    EXPECT_EQ(attrs.size, 4u);
    // 1.5 days past day 25569 is 1.5 × 86400 = 129600 seconds.
    EXPECT_EQ(attrs.mtime, 129600u);
    EXPECT_EQ(ReadFile(server.Remote("f")), "0123");
    // Day 100 lies before day 25569, and such a time is stored as 0.
    client->SetModifiedDate("f", 100, true); // before 1970
    client->GetStat("f", attrs);
    EXPECT_EQ(attrs.mtime, 0u);
}

// The process's time zone for the lifetime of the object.
class TTimeZone
{
public:
    explicit TTimeZone(const char* zone)
    {
        // FOld stays empty when TZ was unset, so the destructor unsets it instead of setting an
        // empty zone.
        if (const char* old = std::getenv("TZ"))
            FOld = old;
        setenv("TZ", zone, 1);
        // tzset makes the C library's local-time conversions use the new TZ right away.
        tzset();
    }
    ~TTimeZone()
    {
        if (FOld)
            setenv("TZ", FOld->c_str(), 1);
        else
            unsetenv("TZ");
        // tzset again, so conversions after this object is gone use the restored zone.
        tzset();
    }
    // Copying is deleted so the saved zone is restored exactly once.
    TTimeZone(const TTimeZone&) = delete;
    TTimeZone& operator=(const TTimeZone&) = delete;

private:
    std::optional<std::string> FOld;
};

// A local time is stored with the offset from UTC at its own date, whatever the offset is today.
TEST_F(KZPuttySFTPClient, LocalModifiedDateTakesTheOffsetOfItsDate)
{
    TSftpDevice server;
    auto client = Client(server);
    client->Connect();
    WriteFile(server.Remote("f"), "f");
    TTimeZone berlin("Europe/Berlin");
    struct TCase
    {
        TDateTime Local;
        kz_ulong Utc;
    };
    // Subtracting 25569 gives days since the epoch: 17999.25 days is 1555135200 s, less 7200 for
    // summer time gives 1555128000; 17909.25 days is 1547359200 s, less 3600 gives 1547355600.
    const TCase cases[] = {
        {43568.25, 1555128000}, // 2019-04-13 06:00 summer time is 04:00 UTC
        {43478.25, 1547355600}, // 2019-01-13 06:00 winter time is 05:00 UTC
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Utc);
        // false makes the client read the date as local time in the zone set above.
        client->SetModifiedDate("f", c.Local, false);
        fxp_attrs attrs{};
        client->GetStat("f", attrs);
        EXPECT_EQ(attrs.mtime, c.Utc);
    }
}

// Each way of logging in is tried once with what was given: a refused password is not sent again, and
// without a password none is sent at all; the refused prompt is reported.
TEST_F(KZPuttySFTPClient, EachWayOfLoggingInIsTriedOnceWithWhatWasGiven)
{
    // Generates a fresh ED25519 key and writes the private key, without a passphrase, to name in
    // the key folder, with the public key beside it as name.pub.
    const auto makeKey = [&](const std::string& name) {
        ssh_key key = nullptr;
        EXPECT_EQ(ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key), SSH_OK);
        const std::string file = (Keys.Path() / name).string();
        EXPECT_EQ(ssh_pki_export_privkey_file(key, nullptr, nullptr, nullptr, file.c_str()), SSH_OK);
        EXPECT_EQ(ssh_pki_export_pubkey_file(key, (file + ".pub").c_str()), SSH_OK);
        ssh_key_free(key);
        return file;
    };
    const std::string known = makeKey("known");
    const std::string stranger = makeKey("stranger");
    // The server accepts only the known key, so a client offering stranger is refused by key.
    TSftpDevice server(TSftpDevice::WithKeys({known + ".pub"}));
    struct TCase
    {
        const char* Name;
        QByteArray Password;
        bool Key;
        std::vector<std::vector<std::string>> PasswordsSent;
    };
    // PasswordsSent lists the answers the server got for each password attempt: a wrong password
    // is sent once and never again, and an empty one is never sent.
    const TCase cases[] = {
        {"wrong password", "wrong", false, {{"wrong"}}},
        {"refused key and no password", "", true, {}},
        {"refused key and a wrong password", "wrong", true, {{"wrong"}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto client = Client(server);
        client->SetPassword(c.Password);
        if (c.Key)
            client->SetKeyfile(Bytes(stranger));
        QByteArray reported;
        client->OnMessage = [&](const QByteArray& msg, bool isstderr) {
            if (isstderr && msg.startsWith("Password was rejected"))
                reported += msg;
        };
        // LoginAttempts keeps every attempt since the server started, so only entries after this
        // index belong to this case.
        const std::size_t before = server.Device.LoginAttempts().size();
        const QString error = MessageOf([&] { client->Connect(); });
        EXPECT_TRUE(error.startsWith("kzsftp_connect: Unknown Error.\r\n")) << error.toStdString();
        EXPECT_FALSE(client->Connected());
        // The rejected prompt is reported on the error stream even when no password was given.
        EXPECT_EQ(reported,
                  "Password was rejected, or no password given for admin@127.0.0.1's password: .\r\n");
        std::vector<std::vector<std::string>> passwordsSent;
        long keys = 0;
        const auto attempts = server.Device.LoginAttempts();
        for (std::size_t i = before; i < attempts.size(); ++i) {
            if (attempts[i].Method == "password")
                passwordsSent.push_back(attempts[i].Answers);
            // Adds 1 for each public-key attempt; a key that is set must be offered exactly once,
            // and none otherwise.
            keys += attempts[i].Method == "publickey";
        }
        EXPECT_EQ(passwordsSent, c.PasswordsSent);
        EXPECT_EQ(keys, c.Key ? 1 : 0);
    }
}

TEST_F(KZPuttySFTPClient, KeyPassphraseAndPasswordAnswerTheirOwnPrompts)
{
    ssh_key key = nullptr;
    ASSERT_EQ(ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key), SSH_OK);
    const std::string keyFile = (Keys.Path() / "id").string();
    ASSERT_EQ(ssh_pki_export_privkey_file(key, "phrase", nullptr, nullptr, keyFile.c_str()), SSH_OK);
    ASSERT_EQ(ssh_pki_export_pubkey_file(key, (keyFile + ".pub").c_str()), SSH_OK);
    ssh_key_free(key);
    TSftpDevice server(TSftpDevice::WithKeys({keyFile + ".pub"}));

    auto client = Client(server);
    client->SetKeyfile(Bytes(keyFile));
    client->SetKeyPassword("phrase");
    client->SetPassword("not-the-password");
    client->Connect();
    // With the right passphrase the key alone logs in, and the password, though set, is never
    // tried.
    ASSERT_EQ(server.Device.LoginAttempts().size(), 1u);
    EXPECT_EQ(server.Device.LoginAttempts()[0].Method, "publickey");
    client->Disconnect();

    // A wrong passphrase: the key is given up, and the password answers the password prompt.
    client->SetKeyPassword("wrong");
    // With a wrong passphrase the key cannot be used, so the last attempt is by password, with the
    // device's password as its single answer.
    client->SetPassword(Bytes(server.Device.Password()));
    client->Connect();
    EXPECT_EQ(server.Device.LoginAttempts().back().Method, "password");
    EXPECT_EQ(server.Device.LoginAttempts().back().Answers,
              std::vector<std::string>{server.Device.Password()});
}

// A prompt shown as typed is answered by the input handler, or without one from the standard input.
TEST_F(KZPuttySFTPClient, TypedAnswersComeFromTheInputHandlerOrTheConsole)
{
    struct TCase
    {
        const char* Name;
        std::optional<QByteArray> Handler; // none: no handler; empty: the handler cancels
        std::string Console;
        QString Error; // empty: connects
    };
    // A handler that answers, a handler that cancels with an empty answer, a console that gives
    // the code, and a console already at its end, which leaves no way to answer.
    const TCase cases[] = {
        {"handler", QByteArray("1234"), "", {}},
        {"handler cancels", QByteArray(), "", "kzsftp_connect: Unknown Error."},
        {"console", std::nullopt, "1234\n", {}},
        {"console at its end", std::nullopt, "", "No input method available"},
    };
    TTestDeviceOptions options;
    options.AllowPassword = false;
    // Password login is off, so login goes through the two keyboard prompts, and a successful
    // login must answer them with 1234 and Secret-pw1.
    options.KeyboardPrompts = {{"Code: ", true, "1234"}, {"Password: ", false, "Secret-pw1"}};
    TSftpDevice server(options);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto client = Client(server);
        if (c.Handler)
            client->OnGetInput = [answer = *c.Handler](bool& cancel) {
                // An empty answer sets cancel, which ends the connect with an error.
                cancel = answer.isEmpty();
                return answer;
            };
        std::istringstream console(c.Console);
        std::ostringstream shown;
        // std::cin and std::cout are pointed at string streams for the call, so the console path
        // reads c.Console and its prompt can be checked.
        std::streambuf* in = std::cin.rdbuf(console.rdbuf());
        std::streambuf* out = std::cout.rdbuf(shown.rdbuf());
        QString error;
        try {
            client->Connect();
        } catch (const KZPuttySFTPException& e) {
            error = e.Message();
        }
        // The original buffers are restored before any expectation can fail, so later output is
        // not swallowed.
        std::cin.rdbuf(in);
        std::cout.rdbuf(out);
        EXPECT_TRUE(c.Error.isEmpty() ? error.isEmpty() : error.startsWith(c.Error)) << error.toStdString();
        // Only the console path writes the "Your Input: " prompt; with a handler, nothing appears
        // on standard output.
        EXPECT_EQ(shown.str(), c.Handler ? "" : "Your Input: ");
        if (error.isEmpty()) {
            EXPECT_EQ(server.Device.LoginAttempts().back().Answers,
                      (std::vector<std::string>{"1234", "Secret-pw1"}));
        }
    }
}

TEST_F(KZPuttySFTPClient, WithoutHostKeyHandlerEveryServerIsRefused)
{
    TSftpDevice server;
    auto client = Client(server);
    // Without a handler, nothing accepts the host key.
    client->OnVerifyHostKey = nullptr;
    EXPECT_TRUE(MessageOf([&] { client->Connect(); }).contains("Host key rejected"));
    // The refusal comes before authentication, so the server saw no login attempt.
    EXPECT_TRUE(server.Device.LoginAttempts().empty());
}

// A stop asked for by the handler ends the transfer; the next transfer on the same object runs whole.
TEST_F(KZPuttySFTPClient, CanceledTransferDoesNotPoisonTheNext)
{
    TSftpDevice server;
    auto client = Client(server);
    client->Connect();
    const std::string data = Pattern(2 * 1024 * 1024);
    WriteFile(server.Remote("big"), data);
    WriteFile(server.LocalPath("big"), data);
    // An interval of 0 runs the progress handler at every report, so the stop comes as soon as
    // 100000 bytes have passed.
    client->SetProgressIntervalMS(0);
    client->OnProgress = [](std::int64_t bytes, bool) { return bytes < 100000; };

    TAnsiStringStream stopped;
    // The handler's false ends the pipelined download with the cancel text and a "Canceling ..."
    // line in the collected messages; the partial data stays in stopped.
    EXPECT_EQ(MessageOf([&] { client->DownloadStreamP("big", stopped, false); }),
              "DOWNLOAD OPERATION CANCELED");
    EXPECT_TRUE(client->LastMessages().contains("Canceling ...\r\n"));
    EXPECT_LT(stopped.DataString().size(), static_cast<qsizetype>(data.size()));
    // A stopped transfer says so.
    EXPECT_EQ(MessageOf([&] { client->UploadFile(Bytes(server.LocalPath("big").string()), "copy", false); }),
              "kzsftp_putfile: Unknown Error.\r\nUpload of copy stopped at the program's request\r\n");
    EXPECT_TRUE(client->Aborted()); // the library says it stopped
    // The handler is still set, so the file download stops the same way, with its own text.
    EXPECT_EQ(
        MessageOf([&] { client->DownloadFile("big", Bytes(server.LocalPath("down").string()), false); }),
        "kzsftp_getfile: Unknown Error.\r\nDownload of big stopped at the program's request\r\n");

    // With the handler removed, the upload and the pipelined download must both run whole, so the
    // earlier stops left nothing behind in the object.
    client->OnProgress = nullptr;
    client->UploadFile(Bytes(server.LocalPath("big").string()), "copy", false);
    EXPECT_EQ(ReadFile(server.Remote("copy")), data);
    TAnsiStringStream whole;
    client->DownloadStreamP("big", whole, false);
    EXPECT_EQ(whole.DataString(), Bytes(data));
}

// The pipelined download counts silence on the program's clock: a server that stops answering ends it at
// the time-out set, once, and the connection is given up; closing the file waits for nothing more.
TEST_F(KZPuttySFTPClient, SilentServerEndsThePipelinedDownloadAtTheTimeOut)
{
    TSftpDevice server;
    auto client = Client(server);
    client->Connect();
    const std::string data = Pattern(4 * 1024 * 1024);
    WriteFile(server.Remote("big"), data);
    // The time-out is counted on clock, which the ticker below moves forward while the download
    // runs.
    TFakeClock clock;
    client->SetTimeoutTicks(5000);
    // The server stops answering partway through the 4 MiB file, leaving the client waiting.
    server.Device.StallSftpAfter(200000);
    // Silence is counted from the last data, however long the data before it took on a busy machine.
    class TTimedTarget : public TAnsiStringStream
    {
    public:
        explicit TTimedTarget(const TFakeClock& clock) : FClock(clock) {}
        // Notes the clock at each write, so the silence is measured from the last block that
        // actually arrived.
        std::int32_t Write(const void* buffer, std::int32_t count) override
        {
            LastData = FClock.TickCount64();
            return TAnsiStringStream::Write(buffer, count);
        }
        std::uint64_t LastData = 0;

    private:
        const TFakeClock& FClock;
    } target(clock);
    QString error;
    std::uint64_t end = 0;
    {
        // The ticker lives only for the download, and end is read before it stops.
        TTicker ticker(clock, 20);
        error = MessageOf([&] { client->DownloadStreamP("big", target, false); });
        end = clock.TickCount64();
    }
    EXPECT_EQ(error, "DownloadStreamP: Unknown Error.\r\nread: no answer from the server within 5000 ms\r\n");
    // At least the 5000-tick time-out passed since the last data, but less than 9000, so the
    // download ended at its first time-out.
    EXPECT_GE(end - target.LastData, 5000u);
    EXPECT_LT(end - target.LastData, 9000u);
    EXPECT_LT(target.DataString().size(), static_cast<qsizetype>(data.size()));

    server.Device.ResumeSftp();
    // After the time-out the connection is given up, so even with the server answering again a
    // command fails until a new Connect.
    EXPECT_TRUE(MessageOf([&] { client->ChangeDir("/"); }).contains("Not connected"));
    client->Disconnect();
    // A fresh connection on the same object downloads the whole file.
    client->Connect();
    TAnsiStringStream again;
    client->DownloadStreamP("big", again, false);
    EXPECT_EQ(again.DataString(), Bytes(data));
}

// A read answered with fewer bytes than asked before the end of the file is data: at the largest block
// size OpenSSH's server answers every read short, and the pipelined download runs through without waiting.
TEST_F(KZPuttySFTPClient, ShortAnswersBeforeTheEndAreData)
{
    TSftpDevice server;
    auto client = Client(server);
    client->Connect();
    // The time-out set next turns any wait for bytes that never come into a failure instead of a
    // hang.
    client->SetIntegerConfigValue(QStringLiteral("sftp_blocksize"), 256 * 1024);
    client->SetTimeoutTicks(3000);
    // 3 MiB is twelve 256 KiB blocks, so the last block is a 5-byte remainder.
    const std::string data = Pattern(3 * 1024 * 1024 + 5);
    WriteFile(server.Remote("big"), data);
    TAnsiStringStream target;
    client->DownloadStreamP("big", target, false);
    EXPECT_EQ(target.DataString(), Bytes(data));

    // A file that grows while it is read comes whole up to where the reads found its end.
    const std::string grown = Pattern(8 * 1024 * 1024, 3);
    WriteFile(server.Remote("growing"), grown.substr(0, 1024 * 1024));
    std::atomic<bool> stop{false};
    // Appends 4096-byte pieces about every millisecond until the 8 MiB pattern is written or stop
    // is set, so each download meets a file that is still growing.
    std::thread writer([&] {
        std::ofstream out(server.Remote("growing"), std::ios::binary | std::ios::app);
        for (std::size_t at = 1024 * 1024; at < grown.size() && !stop; at += 4096) {
            out.write(grown.data() + at, 4096);
            out.flush();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Back to 32768-byte blocks for the growing file.
    client->SetIntegerConfigValue(QStringLiteral("sftp_blocksize"), 32768);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        TAnsiStringStream part;
        client->DownloadStreamP("growing", part, false);
        // Each download has at least the 1 MiB that was there before the thread started. Whatever
        // it got must match the pattern at the same offsets, so nothing was skipped or repeated.
        EXPECT_GE(part.DataString().size(), 1024 * 1024);
        EXPECT_EQ(part.DataString(),
                  Bytes(grown.substr(0, static_cast<std::size_t>(part.DataString().size()))));
    }
    // Stops the writer if it has not finished and waits for it before the server is torn down.
    stop = true;
    writer.join();
}

TEST_F(KZPuttySFTPClient, DroppedConnectionRaisesAndAReconnectWorks)
{
    TSftpDevice server;
    auto client = Client(server);
    client->Connect();
    const std::string data = Pattern(2 * 1024 * 1024);
    WriteFile(server.Remote("big"), data);
    // Drops the connection at the first progress report, partway through the transfer.
    client->OnProgress = [&](std::int64_t, bool) {
        server.Device.DropAllSessions();
        return true;
    };
    TAnsiStringStream target;
    const QString error = MessageOf([&] { client->DownloadStream("big", target, false); });
    // The raised error names the file download and says the connection was lost.
    EXPECT_TRUE(error.startsWith("kzsftp_getfile: Unknown Error.\r\n")) << error.toStdString();
    EXPECT_TRUE(error.contains("connection lost")) << error.toStdString();

    client->OnProgress = nullptr;
    // A disconnect and a fresh connect make the same client usable again.
    client->Disconnect();
    client->Connect();
    TAnsiStringStream whole;
    client->DownloadStream("big", whole, false);
    EXPECT_EQ(whole.DataString(), Bytes(data));
}

// A handler that raises reaches the caller as it was raised, without passing through the library, and
// the object goes on working.
TEST_F(KZPuttySFTPClient, HandlerExceptionsReachTheCallerAndTheObjectGoesOn)
{
    TSftpDevice server;
    auto client = Client(server);
    client->Connect();
    WriteFile(server.Remote("f"), Pattern(100000));
    // A handler's own exception types pass through unchanged: a std::runtime_error from the
    // listing handler, and a SoftException from the progress handler in both stream downloads.
    client->OnListing = [](Pfxp_names) -> bool { throw std::runtime_error("listing handler"); };
    EXPECT_EQ(MessageOf<std::runtime_error>([&] { client->ListDir(""); }), "listing handler");
    client->OnProgress = [](std::int64_t, bool) -> bool {
        throw SoftException(QStringLiteral("progress handler"));
    };
    TAnsiStringStream target;
    EXPECT_EQ(MessageOf<SoftException>([&] { client->DownloadStream("f", target, false); }),
              "progress handler");
    EXPECT_EQ(MessageOf<SoftException>([&] { client->DownloadStreamP("f", target, false); }),
              "progress handler");

    // With the handlers removed, the same client lists the folder and downloads all 100000 bytes.
    client->OnListing = nullptr;
    client->OnProgress = nullptr;
    client->ListDir("");
    TAnsiStringStream whole;
    client->DownloadStreamP("f", whole, false);
    EXPECT_EQ(whole.DataString().size(), 100000);
}

// Against a stand-in that counts what it hands out: whatever raises in the pipelined download, every
// handle, transfer and block goes back.
TEST(KZPuttySFTPStandIn, RaisingHandlerOrStreamReleasesEverything)
{
    // FakeLiveObjects(fake) counts what this library handed out and has not got back; 0 after each
    // raise means everything was released on the exception path.
    const QString fake = FakeLibrary("fake_ok");
    TLibraryChoice choice(fake);
    TKZPuttySFTP client(false);
    TAnsiStringStream target;
    client.OnProgress = [](std::int64_t, bool) -> bool { throw SoftException(QStringLiteral("handler")); };
    EXPECT_EQ(MessageOf<SoftException>([&] { client.DownloadStreamP("f", target, false); }), "handler");
    EXPECT_EQ(FakeLiveObjects(fake), 0);

    client.OnProgress = nullptr;
    // A stream whose first write throws gives the second raising path.
    TFailingStream failing;
    EXPECT_EQ(MessageOf<EWriteError>([&] { client.DownloadStreamP("f", failing, false); }),
              "Stream write error");
    EXPECT_EQ(FakeLiveObjects(fake), 0);

    TAnsiStringStream whole;
    client.DownloadStreamP("f", whole, false);
    // Without a raise the library delivers 5000 bytes of 'd', and again nothing is left held.
    EXPECT_EQ(whole.DataString(), QByteArray(5000, 'd'));
    EXPECT_EQ(FakeLiveObjects(fake), 0);
}

TEST(KZPuttySFTPStandIn, FailureInsideTheLibraryRaisesAtTheCall)
{
    TLibraryChoice choice(FakeLibrary("fake_ok"));
    TKZPuttySFTP client(false);
    // The library's failure report, with its text, line and file, is raised at the call.
    EXPECT_EQ(MessageOf([&] { client.ChangeDir("/"); }),
              "TKZPuttySFTP exception fake failure at line 42 in fake.c");
}

// A library that cannot be loaded is refused with the loader's own reason.
TEST(KZPuttySFTPStandIn, UnavailableLibrarySaysWhy)
{
    TTempFolder folder{"sftp-library"};
    const auto damaged = folder.Path() / "damaged.so";
    const auto empty = folder.Path() / "empty.so";
    // 4096 bytes of pattern make a file that is not a shared object, and empty.so has no bytes at
    // all.
    WriteFile(damaged, Pattern(4096));
    WriteFile(empty, "");
    const std::pair<std::filesystem::path, const char*> cases[] = {
        {folder.Path() / "missing.so", "cannot open shared object file: No such file or directory"},
        {damaged, "invalid ELF header"},
        {empty, "file too short"},
    };
    for (const auto& [file, reason] : cases) {
        SCOPED_TRACE(file.string());
        TLibraryChoice choice(QString::fromStdString(file.string()));
        // Constructing the client is enough to raise, with the file path and the loader's reason
        // in the text.
        EXPECT_EQ(MessageOf([] { TKZPuttySFTP client(false); }),
                  QStringLiteral("ROZavezOda is not available: RsELibraryNotFound: %1: %2")
                      .arg(QString::fromStdString(file.string()), QString::fromLatin1(reason)));
    }
}

TEST(KZPuttySFTPStandIn, LibraryBuildsAndConfigurationKeys)
{
    {
        // A build below 8 is refused at construction, naming the build found and the minimum
        // needed.
        TLibraryChoice choice(FakeLibrary("fake_build7"));
        EXPECT_EQ(MessageOf([] { TKZPuttySFTP client(false); }),
                  "rozavezoda is too old, its build number is 7, but we need a minimum of 8");
    }
    {
        // Build 11 has no pipelined download: the plain one serves.
        TLibraryChoice choice(FakeLibrary("fake_build11"));
        // Build 11 still constructs and only notes that it has more config strings than expected.
        TKZPuttySFTP client(false);
        EXPECT_EQ(
            client.LastMessages(),
            "Possible kzputtylib version mismatch, it has 1001 config strings, but we expected max. 1000");
        TAnsiStringStream target;
        // The pipelined call falls back to the plain download here and still delivers 5000 bytes
        // of 'b'.
        client.DownloadStreamP("f", target, false);
        EXPECT_EQ(target.DataString(), QByteArray(5000, 'b'));
    }
    TLibraryChoice choice(FakeLibrary("fake_ok"));
    TKZPuttySFTP client(false);
    // Configuration names map to indexes, and an unknown name raises instead of returning one.
    EXPECT_EQ(client.GetPuttyConfIndex(QStringLiteral("PROXY_HOST")), 1);
    EXPECT_EQ(MessageOf([&] { client.GetPuttyConfIndex(QStringLiteral("no_such_key")); }),
              "Putty Conf Name Not Found: no_such_key");
    // Proxy host and port read back as they were set.
    client.SetProxyHost("proxy.example");
    client.SetProxyPort(3128);
    EXPECT_EQ(client.ProxyHost(), "proxy.example");
    EXPECT_EQ(client.ProxyPort(), 3128);
    // The version text reports the loaded library's build.
    EXPECT_EQ(client.LibVersion(), "rozavezoda build 12 based on PuTTY Release 0.50");
}

} // namespace
