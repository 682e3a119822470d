/*
 * Exercises the registry functions over the file store kept under RegistryStoreFolder(), where the
 * current user's hive lives in a file named HKEY_CURRENT_USER that begins with the line "QLIREG
 * 1". Values keep their type and exact bytes, and names match in any letter case. Subkeys
 * enumerate by name while values keep their write order, and a key that still has subkeys cannot
 * be deleted. The local-machine branch is read-only and takes one value from the file given to
 * SetMachineIdFile. A damaged, pipe-backed or too deeply nested store is refused and left byte for
 * byte as it was, and concurrent writers and save/restore are checked against the same file.
 */
#include "platform/registry/RegistryStore.h"
#include "tests/support/ConcurrentWriters.h"
#include "tests/support/ConfigFolder.h"
#include "tests/support/InChild.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads a value in two calls: the first passes no buffer to learn the byte count, the second fills
// a buffer of exactly that size, so the result keeps every stored byte including trailing NULs. A
// failed first query yields the marker "<missing>", which tests compare against to prove a value
// is absent; a failed second call is only recorded as a test failure.
QByteArray ReadValue(HKEY key, const QByteArray& name, std::uint32_t* type = nullptr)
{
    std::uint32_t size = 0;
    if (RegQueryValueExA(key, name, type, nullptr, &size) != ERROR_SUCCESS)
        return "<missing>";
    QByteArray data(size, '\0');
    EXPECT_EQ(RegQueryValueExA(key, name, type, data.data(), &size), ERROR_SUCCESS);
    return data;
}

QByteArray StoreFile()
{
    // Raw bytes of the current user's store file, or an empty array when it cannot be opened, so
    // tests can prove that a refused call left the file exactly as it was.
    QFile file(RegistryStoreFolder() + QStringLiteral("/HKEY_CURRENT_USER"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

HKEY Create(const QByteArray& path)
{
    // Creates or opens a path below the current user's root with full access; on failure the
    // expectation is recorded and the returned handle is 0.
    HKEY key = 0;
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path, KEY_ALL_ACCESS, key), ERROR_SUCCESS);
    return key;
}

} // namespace

TEST(RegistryStoreTest, KeepsTypedValuesInTheFileAndFindsNamesInAnyCase)
{
    TConfigFolder folder;
    const HKEY key = Create("Software\\Test");
    // Eight bytes given with an explicit length, so an embedded NUL does not cut the array; the
    // same array is compared after reading back.
    const QByteArray binary("\x00\x01=\n%[]\xff", 8);
    // The length passed is the stored length, and the read-back must return the same seven bytes,
    // so nothing is added or trimmed at a NUL.
    ASSERT_EQ(RegSetValueExA(key, "Text", REG_SZ, "K\xc3\xa4se\0", 7), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "Bytes with = and blanks", REG_BINARY, binary.constData(), 8),
              ERROR_SUCCESS);
    // An empty name sets the key's unnamed value, which is read back with an empty name as well.
    ASSERT_EQ(RegSetValueExA(key, "", REG_DWORD, "\x0a\0\0\0", 4), ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    HKEY again = 0;
    // Key and value names are given in other letter case to show that lookup ignores case;
    // KEY_READ makes this handle read-only for the write check below.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\test", KEY_READ, again), ERROR_SUCCESS);
    std::uint32_t type = 0;
    EXPECT_EQ(ReadValue(again, "TEXT", &type), QByteArray("K\xc3\xa4se\0", 7));
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(ReadValue(again, "bytes WITH = and blanks", &type), binary);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(ReadValue(again, ""), QByteArray("\x0a\0\0\0", 4));

    // A buffer too small is refused with the size needed; a read-only handle cannot write.
    char small[2];
    std::uint32_t size = sizeof small;
    // A 2-byte buffer for a 7-byte value fails with ERROR_MORE_DATA and rewrites size to 7, the
    // length the caller must allocate.
    EXPECT_EQ(RegQueryValueExA(again, "Text", nullptr, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(RegSetValueExA(again, "Text", REG_SZ, "x", 1), ERROR_ACCESS_DENIED);
    RegCloseKey(again);
    // By now the hive file exists and starts with the format line.
    EXPECT_TRUE(StoreFile().startsWith("QLIREG 1\n"));
}

TEST(RegistryStoreTest, EnumeratesKeysByNameAndValuesInWriteOrder)
{
    TConfigFolder folder;
    const HKEY key = Create("Order");
    // Each name serves both as a subkey and as an empty REG_SZ value of the same key, in the order
    // b, C, a.
    for (const char* name : {"b", "C", "a"}) {
        HKEY sub = 0;
        ASSERT_EQ(RegCreateKeyExA(key, name, KEY_ALL_ACCESS, sub), ERROR_SUCCESS);
        RegCloseKey(sub);
        ASSERT_EQ(RegSetValueExA(key, name, REG_SZ, "", 0), ERROR_SUCCESS);
    }
    QList<QByteArray> keys;
    QList<QByteArray> values;
    QByteArray name;
    // Index-based enumeration stops at the first index that does not return success, so each loop
    // collects every entry without knowing the count; name is overwritten on each call.
    for (std::uint32_t i = 0; RegEnumKeyExA(key, i, name) == ERROR_SUCCESS; ++i)
        keys << name;
    for (std::uint32_t i = 0; RegEnumValueA(key, i, name) == ERROR_SUCCESS; ++i)
        values << name;
    // Subkeys come back ordered by name regardless of case (a, b, C), while values keep the order
    // they were written in (b, C, a).
    EXPECT_EQ(keys, (QList<QByteArray>{"a", "b", "C"}));
    EXPECT_EQ(values, (QList<QByteArray>{"b", "C", "a"}));
    TRegKeyCounts counts;
    // The counts match the three subkeys and three values just made, and the last write time must
    // lie above a fixed lower bound.
    ASSERT_EQ(RegQueryInfoKeyA(key, counts), ERROR_SUCCESS);
    EXPECT_EQ(counts.SubKeys, 3u);
    EXPECT_EQ(counts.Values, 3u);
    EXPECT_GT(counts.LastWriteTime, 116444736000000000ULL);
    RegCloseKey(key);
}

TEST(RegistryStoreTest, DeletesOnlyANamedKeyWithoutSubkeys)
{
    TConfigFolder folder;
    // Builds a three-level chain in one call; the handle is closed at once because only the tree
    // is needed.
    RegCloseKey(Create("Top\\Middle\\Leaf"));
    const HKEY top = Create("Top");
    // Middle still has the subkey Leaf, so deleting it is refused; an empty name or a lone
    // separator names no subkey and is a parameter error.
    EXPECT_EQ(RegDeleteKeyA(top, "Middle"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(top, ""), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "\\"), ERROR_INVALID_PARAMETER);
    // A multi-level relative path deletes the leaf, and a second attempt finds nothing. Only then
    // does Middle, now without subkeys, delete.
    EXPECT_EQ(RegDeleteKeyA(top, "Middle\\Leaf"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(top, "Middle\\Leaf"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyA(top, "Middle"), ERROR_SUCCESS);
    // A handle whose key went away says so.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Top"), ERROR_SUCCESS);
    // top was opened before its key was deleted, so a write through it reports ERROR_KEY_DELETED
    // instead of bringing the key back.
    EXPECT_EQ(RegSetValueExA(top, "v", REG_SZ, "", 0), ERROR_KEY_DELETED);
    RegCloseKey(top);
}

TEST(RegistryStoreTest, MachineBranchIsReadOnlyAndCarriesTheMachineId)
{
    TConfigFolder folder;
    QTemporaryDir dir;
    const QString idFile = dir.filePath(QStringLiteral("machine-id"));
    QFile file(idFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 32 hex digits in mixed case followed by a newline.
    file.write("0123456789ABCDEF0123456789abcdef\n");
    file.close();
    SetMachineIdFile(idFile);

    HKEY key = 0;
    // Asking for write access under the local-machine root is refused, even when opening a key
    // that exists.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Cryptography", KEY_ALL_ACCESS, key),
              ERROR_ACCESS_DENIED);
    // KEY_WOW64_64KEY is accepted alongside KEY_READ.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Cryptography",
                            KEY_READ | KEY_WOW64_64KEY, key),
              ERROR_SUCCESS);
    // The id comes back lowercased and grouped 8-4-4-4-12 with hyphens: 36 characters plus a
    // terminating NUL, hence 37 bytes.
    EXPECT_EQ(ReadValue(key, "MachineGuid"), QByteArray("01234567-89ab-cdef-0123-456789abcdef\0", 37));
    EXPECT_EQ(RegSetValueExA(key, "MachineGuid", REG_SZ, "x", 1), ERROR_ACCESS_DENIED);
    RegCloseKey(key);
    // Creating a key under the local-machine root is refused too, even when only read access is
    // asked for.
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Other", KEY_READ, key), ERROR_ACCESS_DENIED);

    // Without a usable machine id there is no value, rather than a made-up one.
    SetMachineIdFile(dir.filePath(QStringLiteral("missing")));
    // The key still opens; only its MachineGuid value is absent.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Cryptography", KEY_READ, key),
              ERROR_SUCCESS);
    EXPECT_EQ(ReadValue(key, "MachineGuid"), "<missing>");
    RegCloseKey(key);
    // Clears the machine-id setting so later tests do not read this test's temporary file, which
    // is gone once dir is destroyed.
    SetMachineIdFile({});
}

TEST(RegistryStoreTest, ADamagedStoreIsReportedAndNeverOverwritten)
{
    TConfigFolder folder;
    RegCloseKey(Create("Software"));
    QFile file(RegistryStoreFolder() + QStringLiteral("/HKEY_CURRENT_USER"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A valid header followed by a value line that carries no type; the whole file must be
    // rejected.
    const QByteArray damaged = "QLIREG 1\n[] 0\nvalue-without-type\n";
    file.write(damaged);
    file.close();

    HKEY key = 0;
    // Reading and writing both report ERROR_BADDB, and the create must not rebuild the file from
    // nothing.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", KEY_READ, key), ERROR_BADDB);
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Other", KEY_ALL_ACCESS, key), ERROR_BADDB);
    // The damaged bytes are still there exactly, so the data in them is not lost to a rewrite.
    EXPECT_EQ(StoreFile(), damaged);
}

// A named pipe in the store file's place is refused at once and left as it is. The calls run in a
// child that an alarm ends, so a call that waits on the pipe fails the test.
TEST(RegistryStoreTest, ANamedPipeInPlaceOfTheStoreIsRefusedWithoutWaiting)
{
    TConfigFolder folder;
    const QByteArray fileName =
        QFile::encodeName(RegistryStoreFolder() + QStringLiteral("/HKEY_CURRENT_USER"));
    ASSERT_TRUE(QDir().mkpath(RegistryStoreFolder()));
    // Opening a FIFO for reading blocks while it has no writer, which is why the calls below run
    // in a child with a time limit.
    ASSERT_EQ(mkfifo(fileName.constData(), 0600), 0);
    // Both calls must fail with ERROR_CANTREAD, and the lambda's result is what the child reports
    // as success.
    EXPECT_TRUE(SucceedsInAChildWithin(20, [] {
        HKEY key = 0;
        return RegOpenKeyExA(HKEY_CURRENT_USER, "Software", KEY_READ, key) == ERROR_CANTREAD &&
               RegCreateKeyExA(HKEY_CURRENT_USER, "Other", KEY_ALL_ACCESS, key) == ERROR_CANTREAD;
    }));
    struct stat info
    {
    };
    // lstat rather than stat, so the check sees the path entry itself, which must still be a FIFO
    // and not a regular file written in its place.
    ASSERT_EQ(lstat(fileName.constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// Keys as deep as a registry allows (512 levels) are kept; a file nested deeper is refused whole and
// left as it is, and no key is made deeper, so no walk through a tree runs out of stack.
TEST(RegistryStoreTest, NestingDeeperThanTheRegistryAllowsIsRefused)
{
    TConfigFolder folder;
    // Relative path of depth levels, each named a: depth 3 gives a\a\a.
    const auto path = [](int depth) {
        QByteArray names("a");
        for (int i = 1; i < depth; ++i)
            names += "\\a";
        return names;
    };
    RegCloseKey(Create("Software"));
    // 512 is the deepest level accepted, 513 is one beyond it, and 20000 is far beyond it.
    for (const int depth : {512, 513, 20000}) {
        const QByteArray written = "QLIREG 1\n[" + path(depth) + "] 0\n";
        {
            QFile file(RegistryStoreFolder() + QStringLiteral("/HKEY_CURRENT_USER"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(written);
        }
        HKEY key = 0;
        // Even the unrelated create of Other fails for a too-deep file, which shows the whole file
        // is refused and not just the deep key.
        const LSTATUS expected = depth <= 512 ? ERROR_SUCCESS : ERROR_BADDB;
        EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Other", KEY_ALL_ACCESS, key), expected) << depth;
        RegCloseKey(key);
        EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path(depth), KEY_READ, key), expected) << depth;
        RegCloseKey(key);
        if (depth > 512) {
            // Only refused files must stay untouched; an accepted 512-deep file may be rewritten
            // when Other is added.
            EXPECT_EQ(StoreFile(), written) << depth;
        }
    }

    QFile::remove(RegistryStoreFolder() + QStringLiteral("/HKEY_CURRENT_USER"));
    HKEY key = 0;
    // With no file present, a new path of 513 levels is refused as a parameter error, while b plus
    // 511 levels, 512 in all, is made.
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path(513), KEY_ALL_ACCESS, key), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "b\\" + path(511), KEY_ALL_ACCESS, key), ERROR_SUCCESS);
    RegCloseKey(key);
    // A tree restored below a key must not end deeper either.
    const HKEY top = Create("b");
    // The tree saved from b reaches 511 levels below b.
    const QString saved = folder.Path() + QStringLiteral("/deep.reg");
    ASSERT_EQ(RegSaveKeyA(top, saved), ERROR_SUCCESS);
    RegCloseKey(top);
    const HKEY target = Create("c\\d");
    const QByteArray before = StoreFile();
    // A restore puts a key's children directly below the target, so below c\d the deepest key
    // would sit at 2 + 511 = 513 levels. The restore is therefore refused, and the store file is
    // unchanged.
    EXPECT_EQ(RegRestoreKeyA(target, saved, 0), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(StoreFile(), before);
    RegCloseKey(target);
}

TEST(RegistryStoreTest, ThreadsAndProcessesWritingAtOnceLoseNoValue)
{
    TConfigFolder folder;
    // Each writer makes 40 values, with create, set and close as separate calls, so the writers'
    // updates to the one store file interleave.
    constexpr int PerWriter = 40;
    const auto writeValues = [](const QByteArray& prefix) {
        for (int i = 0; i < PerWriter; ++i) {
            HKEY key = 0;
            if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Shared", KEY_ALL_ACCESS, key) != ERROR_SUCCESS)
                return false;
            const QByteArray value = prefix + QByteArray::number(i);
            // Name and data are the same text, stored without a terminator, so ReadValue must
            // return exactly the name.
            const bool ok = RegSetValueExA(key, value, REG_SZ, value.constData(),
                                           static_cast<std::uint32_t>(value.size())) == ERROR_SUCCESS;
            RegCloseKey(key);
            if (!ok)
                return false;
        }
        return true;
    };
    // All writers run together, and each must see every one of its calls succeed.
    EXPECT_TRUE(RunWritersAtOnce(writeValues));

    HKEY key = 0;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Shared", KEY_READ, key), ERROR_SUCCESS);
    // Every value of every writer must be present afterwards, so no writer's update was lost when
    // another one rewrote the file.
    for (const QByteArray& prefix : WriterPrefixes)
        for (int i = 0; i < PerWriter; ++i) {
            const QByteArray name = prefix + QByteArray::number(i);
            EXPECT_EQ(ReadValue(key, name), name);
        }
    RegCloseKey(key);
    // No temp file is left behind.
    EXPECT_EQ(QDir(RegistryStoreFolder()).entryList(QDir::Files),
              QStringList{QStringLiteral("HKEY_CURRENT_USER")});
}

TEST(RegistryStoreTest, SavesAndRestoresAKeyTree)
{
    TConfigFolder folder;
    const HKEY source = Create("Source\\Child");
    // A size of 2 stores the literal's terminator along with the text.
    ASSERT_EQ(RegSetValueExA(source, "v", REG_SZ, "1", 2), ERROR_SUCCESS);
    RegCloseKey(source);
    const HKEY top = Create("Source");
    const QString saved = folder.Path() + QStringLiteral("/saved.reg");
    // Saves the subtree rooted at Source, with Child and its value, to a separate file.
    ASSERT_EQ(RegSaveKeyA(top, saved), ERROR_SUCCESS);
    // Saving again to a file that exists is refused instead of overwriting it.
    EXPECT_EQ(RegSaveKeyA(top, saved), ERROR_ACCESS_DENIED);
    RegCloseKey(top);

    const HKEY target = Create("Target");
    // The restore puts Child directly below Target, not below a copy of Source.
    ASSERT_EQ(RegRestoreKeyA(target, saved, 0), ERROR_SUCCESS);
    HKEY child = 0;
    ASSERT_EQ(RegOpenKeyExA(target, "Child", KEY_READ, child), ERROR_SUCCESS);
    EXPECT_EQ(ReadValue(child, "v"), QByteArray("1\0", 2));
    RegCloseKey(child);
    RegCloseKey(target);

    HKEY remote = 0;
    // A registry on another machine cannot be reached; a name of that form gets ERROR_BAD_NETPATH.
    EXPECT_EQ(RegConnectRegistryA("\\\\elsewhere", HKEY_CURRENT_USER, remote), ERROR_BAD_NETPATH);
}
