/*
 * Tests a credential store kept in one file, where an entry is found by target name, ignoring
 * letter case, together with a type. Each test works in its own temporary folder, and the file
 * sits two folder levels below it that do not yet exist. Separate store objects on the same file
 * must see each other's writes, which the replace, concurrent-writer and global-call tests rely
 * on. A damaged file, a named pipe or a symbolic link where the file belongs is refused and left
 * as it was. The first such failure is reported once through TakeNotice.
 */
#include "platform/credentials/CredentialStore.h"
#include "tests/support/ConcurrentWriters.h"
#include "tests/support/InChild.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class TFileCredentialStoreTest : public testing::Test
{
protected:
    // Neither folder exists when a test starts, so the first Write must create both.
    QString FileName() const { return FDir.path() + QStringLiteral("/deep/Quorvanta/credentials"); }

    // Only target, user and secret are set; every other field keeps its default.
    static TCredential Make(const QString& target, const QString& user, const QByteArray& blob)
    {
        TCredential c;
        c.TargetName = target;
        c.UserName = user;
        c.CredentialBlob = blob;
        return c;
    }

    // lstat reports a link itself rather than its target. The mask keeps the permission bits
    // together with the set-id and sticky bits, so 0600 compares exactly.
    static mode_t ModeOf(const QString& path)
    {
        struct stat info
        {
        };
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
        return info.st_mode & 07777;
    }

    // QTemporaryDir removes the folder and everything in it when the fixture ends.
    QTemporaryDir FDir;
};

} // namespace

TEST_F(TFileCredentialStoreTest, WritesReadsReplacesAndDeletes)
{
    TFileCredentialStore store(FileName());
    // The length is given as 15 so the leading zero byte is kept. The NUL, 0xFF, tab and newline
    // bytes all must survive the file format.
    const QByteArray blob("\x00\xFF secret\tline\n", 15);
    ASSERT_TRUE(
        store.Write(Make(QStringLiteral("Quorvanta_[Notify]_SMTP"), QString::fromUtf8("J\xC3\xB6rg"), blob)))
        << store.LastError().toStdString();
    ASSERT_TRUE(store.Write(Make(QStringLiteral("Other"), QStringLiteral("u2"), "two")));

    // A second store on the same file sees what the first wrote; the target ignores letter case.
    TFileCredentialStore again(FileName());
    TCredential read;
    // The read uses a target in different letter case and must still find it.
    ASSERT_TRUE(again.Read(QStringLiteral("QUORVANTA_[notify]_smtp"), CRED_TYPE_GENERIC, read));
    EXPECT_EQ(read.CredentialBlob, blob);
    EXPECT_EQ(read.UserName, QString::fromUtf8("J\xC3\xB6rg"));
    EXPECT_EQ(read.TargetName, QStringLiteral("Quorvanta_[Notify]_SMTP"));
    EXPECT_EQ(read.Persist, CRED_PERSIST_LOCAL_MACHINE);
    // The same target under type 2 is not found, so the type is part of the key.
    EXPECT_FALSE(again.Read(QStringLiteral("Quorvanta_[Notify]_SMTP"), 2, read)) << "another type";

    // Writing an existing target in other letter case replaces that entry instead of adding a
    // second one. The first store object then reads the new value, so it keeps no stale copy.
    ASSERT_TRUE(
        again.Write(Make(QStringLiteral("quorvanta_[notify]_smtp"), QStringLiteral("new"), QByteArray())));
    ASSERT_TRUE(store.Read(QStringLiteral("Quorvanta_[Notify]_SMTP"), CRED_TYPE_GENERIC, read));
    EXPECT_EQ(read.UserName, QStringLiteral("new"));
    EXPECT_TRUE(read.CredentialBlob.isEmpty());

    // A Delete succeeds once; the second Delete and the Read then fail, while "Other" is
    // untouched.
    EXPECT_TRUE(store.Delete(QStringLiteral("QUORVANTA_[NOTIFY]_SMTP"), CRED_TYPE_GENERIC));
    EXPECT_FALSE(store.Delete(QStringLiteral("Quorvanta_[Notify]_SMTP"), CRED_TYPE_GENERIC));
    EXPECT_FALSE(store.Read(QStringLiteral("Quorvanta_[Notify]_SMTP"), CRED_TYPE_GENERIC, read));
    ASSERT_TRUE(store.Read(QStringLiteral("Other"), CRED_TYPE_GENERIC, read));
    EXPECT_EQ(read.CredentialBlob, QByteArray("two"));
}

TEST_F(TFileCredentialStoreTest, FileAndFoldersAreTheUsersAlone)
{
    ::umask(022);
    TFileCredentialStore store(FileName());
    ASSERT_TRUE(store.Write(Make(QStringLiteral("t"), QStringLiteral("u"), "secret")));
    EXPECT_EQ(ModeOf(FileName()), 0600u);
    EXPECT_EQ(ModeOf(FDir.path() + QStringLiteral("/deep/Quorvanta")), 0700u);
    // The store's folder must hold no regular file besides the credential file after a Write.
    EXPECT_EQ(QDir(FDir.path() + QStringLiteral("/deep/Quorvanta")).entryList(QDir::Files),
              QStringList{QStringLiteral("credentials")});
}

TEST_F(TFileCredentialStoreTest, ASecretLongerThanTheLimitIsRefused)
{
    TFileCredentialStore store(FileName());
    // 2560 bytes is the largest secret accepted. The refused 2561-byte write sets LastError and
    // leaves the stored 2560-byte value in place.
    EXPECT_TRUE(store.Write(Make(QStringLiteral("t"), QStringLiteral("u"), QByteArray(2560, 'x'))));
    EXPECT_FALSE(store.Write(Make(QStringLiteral("t"), QStringLiteral("u"), QByteArray(2561, 'y'))));
    EXPECT_FALSE(store.LastError().isEmpty());
    TCredential read;
    ASSERT_TRUE(store.Read(QStringLiteral("t"), CRED_TYPE_GENERIC, read));
    EXPECT_EQ(read.CredentialBlob, QByteArray(2560, 'x'));
    // An empty target name is refused.
    EXPECT_FALSE(store.Write(Make(QString(), QStringLiteral("u"), "x")));
}

TEST_F(TFileCredentialStoreTest, ADamagedFileIsNeitherReadNorOverwritten)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(FileName()).path()));
    // The first line is a valid header, but the fields after it are not, which makes the whole
    // file damaged.
    const QByteArray damaged("QuorvantaCredentials 1\n1\t2\tnot base64!\t\t\n");
    {
        QFile file(FileName());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(damaged);
    }
    TFileCredentialStore store(FileName());
    TCredential read;
    EXPECT_FALSE(store.Read(QStringLiteral("t"), CRED_TYPE_GENERIC, read));
    // Write refuses rather than replacing the damaged file, and the file is byte-for-byte
    // unchanged afterwards.
    EXPECT_FALSE(store.Write(Make(QStringLiteral("t"), QStringLiteral("u"), "x")));
    EXPECT_TRUE(store.LastError().contains(QStringLiteral("damaged")));
    QFile file(FileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), damaged);
}

TEST_F(TFileCredentialStoreTest, ADamagedFileIsToldOnce)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(FileName()).path()));
    {
        QFile file(FileName());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a credential file\n");
    }
    TFileCredentialStore store(FileName());
    TCredential read;
    // Before any access there is no notice. After the failed Read and Write there is exactly one,
    // naming the file and the damage. A later failure on the same object adds none.
    EXPECT_TRUE(store.TakeNotice().isEmpty()) << "nothing read yet";
    EXPECT_FALSE(store.Read(QStringLiteral("t"), CRED_TYPE_GENERIC, read));
    EXPECT_FALSE(store.Write(Make(QStringLiteral("t"), QStringLiteral("u"), "x")));
    const QString notice = store.TakeNotice();
    EXPECT_TRUE(notice.contains(FileName()) && notice.contains(QStringLiteral("damaged")))
        << notice.toStdString();
    EXPECT_FALSE(store.Read(QStringLiteral("t"), CRED_TYPE_GENERIC, read));
    EXPECT_TRUE(store.TakeNotice().isEmpty()) << "told once";
}

// A named pipe where the file belongs: every call comes back at once with a clear error and the pipe
// stays. The calls run in a child that an alarm ends, so a call that waits fails the test.
TEST_F(TFileCredentialStoreTest, ANamedPipeInPlaceOfTheFileIsRefusedWithoutWaiting)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(FileName()).path()));
    ASSERT_EQ(::mkfifo(QFile::encodeName(FileName()).constData(), 0600), 0);
    // The child must return true before its alarm; a call that blocks opening the pipe ends the
    // child and fails the test.
    EXPECT_TRUE(SucceedsInAChildWithin(20, [this] {
        TFileCredentialStore store(FileName());
        TCredential read;
        return !store.Read(QStringLiteral("t"), CRED_TYPE_GENERIC, read) &&
               !store.Write(Make(QStringLiteral("t"), QStringLiteral("u"), "x")) &&
               !store.Delete(QStringLiteral("t"), CRED_TYPE_GENERIC) &&
               store.LastError().contains(QStringLiteral("not a regular file")) &&
               store.TakeNotice().contains(FileName());
    }));
    // Back in the test process, the pipe must still be there and still be a pipe.
    struct stat info
    {
    };
    ASSERT_EQ(::lstat(QFile::encodeName(FileName()).constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// Two processes, a thread and the caller store at once, each with its own store object: every
// credential is kept.
TEST_F(TFileCredentialStoreTest, WritersInSeveralProcessesLoseNothing)
{
    // Each writer stores 40 targets, each made of its prefix plus a number, with the target's own
    // bytes as the secret.
    constexpr int PerWriter = 40;
    const QString fileName = FileName();
    // Each writer builds its own store object. A lost update between a read and a rewrite of the
    // file lowers the final count.
    EXPECT_TRUE(RunWritersAtOnce([&fileName](const QByteArray& prefix) {
        TFileCredentialStore store(fileName);
        for (int i = 0; i < PerWriter; ++i) {
            const QString target = QString::fromLatin1(prefix) + QString::number(i);
            if (!store.Write(Make(target, QStringLiteral("u"), target.toUtf8())))
                return false;
        }
        return true;
    }));
    TFileCredentialStore store(fileName);
    int kept = 0;
    // Every target of every prefix must be read back with its own bytes as the secret.
    for (const QByteArray& prefix : WriterPrefixes)
        for (int i = 0; i < PerWriter; ++i) {
            const QString target = QString::fromLatin1(prefix) + QString::number(i);
            TCredential read;
            if (store.Read(target, CRED_TYPE_GENERIC, read) && read.CredentialBlob == target.toUtf8())
                ++kept;
        }
    EXPECT_EQ(kept, PerWriter * static_cast<int>(WriterPrefixes.size()));
}

TEST_F(TFileCredentialStoreTest, ALinkInPlaceOfTheFileIsNotFollowed)
{
    // The link points to a file holding only the header line. Write must refuse and leave that
    // file unchanged.
    const QString elsewhere = FDir.path() + QStringLiteral("/elsewhere");
    {
        QFile file(elsewhere);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("QuorvantaCredentials 1\n");
    }
    ASSERT_TRUE(QDir().mkpath(QFileInfo(FileName()).path()));
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(FileName()).constData()),
              0);
    TFileCredentialStore store(FileName());
    EXPECT_FALSE(store.Write(Make(QStringLiteral("t"), QStringLiteral("u"), "x")));
    QFile file(elsewhere);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("QuorvantaCredentials 1\n"));
}

TEST(CredentialStore, CallsGoToTheStoreInPlace)
{
    QTemporaryDir dir;
    // CredWrite, CredRead and CredDelete go to whichever store SetCredentialStore installed. The
    // read with "TARGET" shows the case rule holds through them too.
    SetCredentialStore(std::make_unique<TFileCredentialStore>(dir.path() + QStringLiteral("/c")));
    TCredential c;
    c.TargetName = QStringLiteral("target");
    c.CredentialBlob = "blob";
    EXPECT_TRUE(CredWrite(c));
    TCredential read;
    EXPECT_TRUE(CredRead(QStringLiteral("TARGET"), CRED_TYPE_GENERIC, read));
    EXPECT_EQ(read.CredentialBlob, QByteArray("blob"));
    EXPECT_TRUE(CredDelete(QStringLiteral("target"), CRED_TYPE_GENERIC));
    // With no store installed, the default file name is built from XDG_DATA_HOME. The variable is
    // cleared afterwards so later tests do not see it.
    SetCredentialStore(nullptr);
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path()));
    EXPECT_EQ(DefaultCredentialFileName(), dir.path() + QStringLiteral("/Quorvanta/credentials"));
    qunsetenv("XDG_DATA_HOME");
}
