/*
 * Exercises TKZIniFile on files in a temporary folder. The tests cover parsing and writing, typed
 * values, UTF-8 text, line repair, backup rotation, concurrent writers, write failures,
 * TKZIniUpdate brackets and paths that are not regular files. Each test builds its file with
 * WriteFile and acts through one or more TKZIniFile objects on the same path. It then checks the
 * exact bytes with ReadFile, so line order, CRLF endings and key case all matter. Tests that
 * depend on time drive a TFakeClock, and TMessageBoxRecorder catches the messages the code shows.
 */
#include "foundation/settings/KZIniFiles.h"
#include "foundation/core/BasicsPaths.h"
#include "foundation/core/KZAnsiStrings.h"
#include "foundation/core/StringList.h"
#include "tests/support/ConcurrentWriters.h"
#include "tests/support/FakeClock.h"
#include "tests/support/MessageBoxRecorder.h"
#include "tests/support/WithoutFileOverride.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives each test its own empty folder, which QTemporaryDir removes when the test ends.
class KZIniFilesTest : public testing::Test
{
protected:
    // Every file a test touches is resolved inside FDir.
    QString Path(const QString& name = QStringLiteral("test.ini")) const { return FDir.filePath(name); }

    // Truncates first, so the file holds exactly the given bytes.
    void WriteFile(const QByteArray& bytes, const QString& name = QStringLiteral("test.ini")) const
    {
        QFile file(Path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    QByteArray ReadFile(const QString& name = QStringLiteral("test.ini")) const
    {
        QFile file(Path(name));
        // Returns the marker "<missing>" for an absent file, so a test can compare absence like
        // any other content.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Every test that rotates backups or repairs starts later than any before it, as those run at
    // most once a minute or an hour in the process.
    static std::int64_t FreshUtcMs()
    {
        // Seeded once with the real time; each call then adds a day, so the first call gives now
        // plus one day and the second now plus two.
        static std::int64_t next = QDateTime::currentMSecsSinceEpoch();
        next += std::int64_t{24} * 3600 * 1000;
        return next;
    }

    QTemporaryDir FDir;
};

// Copies the list into a QList so that gtest can compare it as a whole.
QList<QByteArray> Items(const TAnsiStrings& list)
{
    QList<QByteArray> items;
    for (int i = 0; i < list.GetCount(); ++i)
        items << list.Get(i);
    return items;
}

} // namespace

TEST_F(KZIniFilesTest, ReadsAndWritesTheOrdinaryFormat)
{
    // Has a comment, quoted values, a blank line and two sections, all with CRLF endings.
    WriteFile(
        "; a comment\r\n[Main]\r\nQuoted = \"a b\" \r\nSingle='x'\r\nOdd=\"x'\r\n\r\n[Other]\r\nk=v\r\n");
    TKZIniFile ini(Path());
    // Section and key names match regardless of letter case, and a matching pair of quotes around
    // the value is removed.
    EXPECT_EQ(ini.ReadString("MAIN", "quoted", "d"), "a b");
    EXPECT_EQ(ini.ReadString("Main", "Single", "d"), "x");
    // Quotes that do not match are kept as part of the value.
    EXPECT_EQ(ini.ReadString("Main", "Odd", "d"), "\"x'");
    EXPECT_EQ(ini.ReadString("Main", "missing", "d"), "d");
    EXPECT_EQ(ini.ReadString("Missing", "k", "d"), "d");

    // Trailing blanks are dropped when the value is written.
    ini.WriteString("Main", "New", "trailing blanks   ");
    // CR and LF each become a blank, so a value cannot start a new line: "\r\n" gives two spaces
    // and "\n" gives one.
    ini.WriteString("Main", "Injected", "one\r\n[Evil]\nx=y");
    // An unknown section is appended at the end of the file.
    ini.WriteString("Third", "k", "3");
    // The existing line is rewritten and takes the new spelling of its key.
    ini.WriteString("other", "K", "changed");
    // Names are trimmed, so this hits Third/k, which already holds 3, and adds nothing.
    ini.WriteString("Third ", " k", "3");
    // New keys go after the last entry of their section, ahead of the blank line that precedes the
    // next header.
    EXPECT_EQ(ReadFile(), "; a comment\r\n[Main]\r\nQuoted = \"a b\" \r\nSingle='x'\r\nOdd=\"x'\r\n"
                          "New=trailing blanks\r\nInjected=one  [Evil] x=y\r\n\r\n[Other]\r\nK=changed\r\n"
                          "[Third]\r\nk=3\r\n");
    TAnsiStringList sections;
    ini.ReadSections(sections);
    EXPECT_EQ(Items(sections), (QList<QByteArray>{"Main", "Other", "Third"}));
    // An empty section name raises an exception rather than returning the default.
    EXPECT_THROW(ini.ReadString("", "k", ""), Exception);
}

TEST_F(KZIniFilesTest, TypedValues)
{
    TKZIniFile ini(Path());
    const struct
    {
        QByteArray Text;
        std::int32_t Expected;
    } integers[] = {
        {"0x1F", 31},       {"$1F", 31},        {"12abc", -7},       {"-2147483648", INT32_MIN},
        {"2147483648", -7}, {"4294967296", -7}, {"0x1FFFFFFFF", -7}, {"99999999999999999999", -7},
        {"", -7},           {"0x", -7},
    };
    // Each text is written and then read back; values outside the int32 range, trailing letters,
    // an empty value or a bare "0x" all give the default -7, and "$" marks hex just as "0x" does.
    for (const auto& c : integers) {
        ini.WriteString("N", "v", c.Text);
        EXPECT_EQ(ini.ReadInteger("N", "v", -7), c.Expected) << c.Text.constData();
    }
    EXPECT_TRUE(ini.ReadBool("N", "missing", true));
    ini.WriteBool("N", "b", true);
    // A boolean is stored as "1"; the next step shows that "0" reads back as false.
    EXPECT_EQ(ini.ReadString("N", "b", ""), "1");
    ini.WriteString("N", "b", "0");
    EXPECT_FALSE(ini.ReadBool("N", "b", true));

    ini.WriteFloat("N", "f", 0.1);
    // The double survives the text round trip exactly.
    EXPECT_EQ(ini.ReadFloat("N", "f", 0), 0.1);
    ini.WriteString("N", "f", "abc");
    EXPECT_EQ(ini.ReadFloat("N", "f", 9), 9);
    ini.WriteDateTime("N", "dt", 45000.5);
    // The value is a day number with a fraction; the .5 appears as noon in the text.
    EXPECT_EQ(ini.ReadString("N", "dt", ""), "2023-03-15 12:00:00.000");
    EXPECT_DOUBLE_EQ(ini.ReadDateTime("N", "dt", 0), 45000.5);
    ini.WriteDate("N", "d", 45000.75);
    // Writing a date drops the time part: 45000.75 reads back as 45000.
    EXPECT_DOUBLE_EQ(ini.ReadDate("N", "d", 0), 45000);
    ini.WriteTime("N", "t", 0.25);
    EXPECT_DOUBLE_EQ(ini.ReadTime("N", "t", 1), 0.25);
    EXPECT_EQ(ini.ReadDate("N", "missing", 3), 3);

    // A five-byte stream that begins with two bytes to be skipped.
    TAnsiStringStream out(QByteArray("xx\x00\xff\x10", 5));
    out.SetPosition(2);
    // Writes from the current position to the end, so only the last three bytes go out, as hex.
    ini.WriteBinaryStream("N", "bin", out);
    EXPECT_EQ(ini.ReadString("N", "bin", ""), "00FF10");
    TAnsiStringStream in("ab");
    in.SetPosition(1);
    // The three decoded bytes are written at position 1, over "b", and the call returns their
    // count.
    EXPECT_EQ(ini.ReadBinaryStream("N", "bin", in), 3);
    EXPECT_EQ(in.Position(), 1);
    // The position stays at 1 after the read.
    EXPECT_EQ(in.DataString(), QByteArray("a\x00\xff\x10", 4));
}

TEST_F(KZIniFilesTest, ListsEditsAndTestsSectionsAndKeys)
{
    WriteFile("[Dev1]\na=1\nb=2\n[Dev2]\nc=3\n[Main]\nz=0\n");
    TKZIniFile ini(Path());
    TAnsiStringList list;
    // Sections are matched by prefix, regardless of letter case.
    ini.ReadSections("dev", list);
    EXPECT_EQ(Items(list), (QList<QByteArray>{"Dev1", "Dev2"}));
    ini.ReadSection("Dev1", list);
    EXPECT_EQ(Items(list), (QList<QByteArray>{"a", "b"}));
    TStringList wide;
    ini.ReadSection(QStringLiteral("Dev1"), wide);
    EXPECT_EQ(wide.Count(), 2);
    bool mustFree = false;
    // Returns "key=value" lines and sets mustFree to true.
    const auto values = ini.ReadSectionValues("Dev1", mustFree);
    EXPECT_TRUE(mustFree);
    EXPECT_EQ(Items(*values), (QList<QByteArray>{"a=1", "b=2"}));
    EXPECT_TRUE(ini.ValueExists("dev1", "B"));
    EXPECT_FALSE(ini.ValueExists("Dev1", "c"));
    EXPECT_TRUE(ini.SectionExists("Dev2"));

    // A name that stands twice, in any letter case, is listed once; an entry below the second
    // header is found.
    WriteFile("[Dup]\nk=1\nK=2\n[dup]\nk=3\nj=4\n[DUP]\n", QStringLiteral("dup.ini"));
    TKZIniFile dup(Path(QStringLiteral("dup.ini")));
    dup.ReadSection("dUP", list);
    EXPECT_EQ(Items(list), (QList<QByteArray>{"k", "j"}));
    dup.ReadSections(list);
    EXPECT_EQ(Items(list), (QList<QByteArray>{"Dup"}));
    // With duplicate keys, the first line wins: "K" finds k=1.
    EXPECT_EQ(dup.ReadString("Dup", "K", ""), "1");
    EXPECT_EQ(dup.ReadString("DUP", "j", ""), "4");
    // A new key goes into the block under the first matching header.
    dup.WriteString("dup", "new", "5");
    // Only the first matching line is removed, which leaves "K=2" to answer for "k".
    dup.DeleteKey("Dup", "k");
    // The whole file is rewritten with CRLF endings, even though the input used LF.
    EXPECT_EQ(ReadFile(QStringLiteral("dup.ini")),
              "[Dup]\r\nK=2\r\nnew=5\r\n[dup]\r\nk=3\r\nj=4\r\n[DUP]\r\n");
    EXPECT_EQ(dup.ReadString("Dup", "k", ""), "2");

    ini.DeleteKey("Dev1", "a");
    // Deleting a key that does not exist changes nothing and does not raise.
    ini.DeleteKey("Dev1", "missing");
    // Removes the header together with all its entries.
    ini.EraseSection("Dev2");
    EXPECT_EQ(ReadFile(), "[Dev1]\r\nb=2\r\n[Main]\r\nz=0\r\n");
    EXPECT_FALSE(ini.SectionExists("Dev2"));
}

TEST_F(KZIniFilesTest, Utf8ValuesAndBytesThatAreNone)
{
    TKZIniFile ini(Path());
    const QString text = QStringLiteral("Grüße \U0001F600 日本");
    // Wide names and values are stored as UTF-8, as the byte-level read below shows.
    ini.WriteStringW(QStringLiteral("Wide"), QStringLiteral("Schlüssel"), text);
    EXPECT_EQ(ini.ReadStringW(QStringLiteral("Wide"), QStringLiteral("Schlüssel"), {}), text);
    EXPECT_EQ(ini.ReadString("Wide",
                             "Schl\xc3\xbc"
                             "ssel",
                             ""),
              text.toUtf8());

    ini.WriteString("Wide", "ansi", "K\xe4se");
    // A byte that is not valid UTF-8 becomes U+FFFD in the wide read.
    EXPECT_EQ(ini.ReadStringW(QStringLiteral("Wide"), QStringLiteral("ansi"), {}),
              QStringLiteral("K\uFFFDse"));

    // A value longer than one entry holds is cut, but never inside a character.
    const QByteArray longValue = QByteArray(10019, 'a') + "\xe2\x82\xac";
    ini.WriteString("Wide", "long", longValue);
    EXPECT_EQ(ini.ReadString("Wide", "long", "").size(), 10020);
    // The wide read ends before the euro sign; no partial character is decoded.
    EXPECT_EQ(ini.ReadStringW(QStringLiteral("Wide"), QStringLiteral("long"), {}), QString(10019, u'a'));
}

TEST_F(KZIniFilesTest, AQuestionMarkInTheNameBecomesAnX)
{
    TKZIniFile ini(Path(QStringLiteral("a?b.ini")));
    // FileName reports the name after the change, not the one that was passed in.
    EXPECT_EQ(ini.FileName(), Path(QStringLiteral("axb.ini")));
    ini.WriteString("S", "k", "v");
    // Writes go to the changed name.
    EXPECT_EQ(ReadFile(QStringLiteral("axb.ini")), "[S]\r\nk=v\r\n");
}

TEST_F(KZIniFilesTest, RepairOfLinesKeepsHeadersAndEntries)
{
    TKZIniFile ini(QStringLiteral("/cfg/q.ini"));
    const struct
    {
        QList<QByteArray> Lines;
        QList<QByteArray> Expected;
        QString Report;
    } cases[] = {
        {{"a=1", "x", "[S]", "b=2"},
         {"[Main]", "a=1", "[S]", "b=2"},
         QStringLiteral(
             "Minor configuration file maintenance was done in /cfg/q.ini\r\nand 1 invalid lines have "
             "been removed.")},
        {{"xy"},
         {"[Main]"},
         QStringLiteral(
             "Minor configuration file maintenance was done in /cfg/q.ini\r\nand 1 invalid lines have "
             "been removed.")},
        {{"x"},
         {},
         QStringLiteral("Minor configuration file maintenance was done in /cfg/q.ini\r\nand 1 invalid "
                        "lines have been removed.")},
        {{"k=v"},
         {"[Main]", "k=v"},
         QStringLiteral("Minor configuration file maintenance was performed in /cfg/q.ini")},
        {{"[S]", "", "[a]b]", "[x", "[]", "k=v"},
         {"[S]", "", "k=v"},
         QStringLiteral("Minor configuration file "
                        "maintenance was done in /cfg/q.ini\r\nand 3 invalid lines have been removed.")},
        {{"[S]", "k=v"}, {"[S]", "k=v"}, QString()},
    };
    // Each case starts the report at "old" to show that the call always overwrites it; a list that
    // needs nothing gives an empty report.
    for (const auto& c : cases) {
        TAnsiStringList list;
        for (const QByteArray& line : c.Lines)
            list.Add(line);
        QString report = QStringLiteral("old");
        // Entries before the first header get "[Main]" put in front; a line with no "=" and a
        // malformed header are dropped and counted; blank lines stay. When only a header is added,
        // the report uses the "performed" wording with no count.
        ini.RepairStringList(list, report);
        EXPECT_EQ(Items(list), c.Expected) << c.Lines.join('|').constData();
        EXPECT_EQ(report, c.Report) << c.Lines.join('|').constData();
    }
}

TEST_F(KZIniFilesTest, RepairPutsTheRepairedFileInPlaceInOneStepAndKeepsABackup)
{
    TFakeClock clock(1'000'000, FreshUtcMs());
    TMessageBoxRecorder boxes;
    const QByteArray damaged = "garbage\r\n[Main]\r\nk=v\r\nbroken line\r\n";
    WriteFile(damaged);
    // A reader that has the old file open still sees it whole: the file is replaced, not rewritten.
    const int oldFd = open(QFile::encodeName(Path()).constData(), O_RDONLY);
    ASSERT_GE(oldFd, 0);

    TKZIniFile ini(Path());
    // Repairs, writes a backup and shows a message box.
    ini.Repair(true);
    // The stray first line still puts "[Main]" first; the entry below the second header stays readable.
    EXPECT_EQ(ReadFile(), "[Main]\r\n[Main]\r\nk=v\r\n");
    EXPECT_EQ(ini.ReadString("Main", "k", ""), "v");
    // The backup holds the file exactly as it was before the repair.
    EXPECT_EQ(ReadFile(QStringLiteral("test.ini.bak")), damaged);
    char buffer[100] = {};
    // Reading the old descriptor still gives the full damaged content.
    EXPECT_EQ(pread(oldFd, buffer, sizeof buffer, 0), damaged.size());
    EXPECT_EQ(QByteArray(buffer), damaged);
    close(oldFd);
    // The message reports both dropped lines.
    ASSERT_EQ(boxes.Texts().size(), 1);
    EXPECT_TRUE(boxes.Texts().first().endsWith(QStringLiteral("and 2 invalid lines have been removed.")));

    // At most once an hour.
    WriteFile("again broken\r\n");
    // Fifty-nine minutes after the last repair, nothing is done.
    clock.Advance(59 * 60 * 1000);
    ini.Repair(true);
    EXPECT_EQ(ReadFile(), "again broken\r\n");
    // Now sixty-one minutes have passed, so the next call repairs.
    clock.Advance(2 * 60 * 1000);
    // This repair shows no further box, yet it still replaces the file.
    ini.Repair(false);
    EXPECT_EQ(ReadFile(), "[Main]\r\n");
    EXPECT_EQ(boxes.Texts().size(), 1);
    // The earlier backup has moved on to .bak2.
    EXPECT_EQ(ReadFile(QStringLiteral("test.ini.bak2")), damaged);
}

TEST_F(KZIniFilesTest, BackupsRotateAtMostOnceAMinute)
{
    TFakeClock clock(1'000'000, FreshUtcMs());
    TKZIniFile ini(Path());
    WriteFile("first", QStringLiteral("test.ini.bak"));
    // The first rotation moves .bak to .bak2.
    EXPECT_TRUE(ini.ShiftBaks(false));
    EXPECT_EQ(ReadFile(QStringLiteral("test.ini.bak2")), "first");
    EXPECT_EQ(ReadFile(QStringLiteral("test.ini.bak")), "<missing>");

    WriteFile("second", QStringLiteral("test.ini.bak"));
    clock.Advance(30 * 1000);
    // Within a minute of the last rotation, the call still returns true, but .bak is only removed
    // and .bak2 keeps "first".
    EXPECT_TRUE(ini.ShiftBaks(false));
    EXPECT_EQ(ReadFile(QStringLiteral("test.ini.bak")), "<missing>");
    EXPECT_EQ(ReadFile(QStringLiteral("test.ini.bak2")), "first");

    // A much smaller newer backup gives way to the larger older one.
    clock.Advance(2 * 60 * 1000);
    WriteFile("small", QStringLiteral("test.ini.bak"));
    WriteFile(QByteArray(2000, 'x'), QStringLiteral("test.ini.bak2"));
    // The 2000-byte .bak2 survives, and the small .bak is removed rather than shifted.
    EXPECT_TRUE(ini.ShiftBaks(false));
    EXPECT_EQ(ReadFile(QStringLiteral("test.ini.bak")), "<missing>");
    EXPECT_EQ(ReadFile(QStringLiteral("test.ini.bak2")).size(), 2000);
}

TEST_F(KZIniFilesTest, ThreadsAndProcessesWritingDisjointKeysLoseNone)
{
    constexpr int PerWriter = 30;
    const QString path = Path();
    // Each writer opens its own TKZIniFile on the shared path.
    const auto writeKeys = [path](const QByteArray& prefix) {
        TKZIniFile ini(path);
        try {
            for (int i = 0; i < PerWriter; ++i)
                ini.WriteString("Shared", prefix + QByteArray::number(i), prefix);
        } catch (...) {
            // Any exception counts as a failed writer.
            return false;
        }
        return true;
    };
    // The key count below implies four writers, each writing 30 keys of its own.
    EXPECT_TRUE(RunWritersAtOnce(writeKeys));
    TKZIniFile ini(path);
    TAnsiStringList keys;
    ini.ReadSection("Shared", keys);
    // 4 × 30 = 120: no key from any writer was lost.
    EXPECT_EQ(keys.GetCount(), 4 * PerWriter);
    for (const QByteArray& prefix : WriterPrefixes)
        for (int i = 0; i < PerWriter; ++i)
            EXPECT_EQ(ini.ReadString("Shared", prefix + QByteArray::number(i), "<missing>"), prefix);
    // Leaves no temporary or lock file beside test.ini, including hidden ones.
    EXPECT_EQ(QDir(FDir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("test.ini")});
}

TEST_F(KZIniFilesTest, AFileThatCannotBeWrittenRaisesAndStaysAsItWas)
{
    TKZIniFile ini(Path());
    ini.WriteString("S", "k", "old");
    // Expects EACCES as the error code and returns the message, or a marker if nothing was raised.
    const auto writeError = [&]() -> QString {
        try {
            ini.WriteString("S", "k", "new");
        } catch (const EKZIniFileException& e) {
            // EACCES is errno 13, the number the message is expected to show.
            EXPECT_EQ(GetLastErrorCode(), EACCES);
            return e.Message();
        }
        return QStringLiteral("<nothing raised>");
    };

    // Another user's file, and a link in the file's place, are not written.
    ASSERT_EQ(chown(QFile::encodeName(Path()).constData(), 65534, 65534), 0);
    EXPECT_TRUE(writeError().startsWith(QStringLiteral("Error 13 writing to INI file ") + Path() + "\r\n"));
    // Gives the file back to the test's own user before the link case.
    ASSERT_EQ(chown(QFile::encodeName(Path()).constData(), geteuid(), getegid()), 0);
    WriteFile("[S]\r\nk=elsewhere\r\n", QStringLiteral("target.ini"));
    QFile::remove(Path());
    // test.ini becomes a symbolic link to target.ini.
    ASSERT_TRUE(QFile::link(Path(QStringLiteral("target.ini")), Path()));
    EXPECT_TRUE(writeError().startsWith(QStringLiteral("Error 13")));
    // The link's target was not written through.
    EXPECT_EQ(ReadFile(QStringLiteral("target.ini")), "[S]\r\nk=elsewhere\r\n");
    QFile::remove(Path());

    // A folder the user may not write to.
    WriteFile("[S]\r\nk=old\r\n");
    // Makes the folder read-only, so no file can be created or renamed in it.
    ASSERT_EQ(chmod(QFile::encodeName(FDir.path()).constData(), 0555), 0);
    {
        const TWithoutFileOverride asUser;
        EXPECT_TRUE(writeError().startsWith(QStringLiteral("Error 13")));
    }
    // Restores write access so that QTemporaryDir can remove the folder.
    chmod(QFile::encodeName(FDir.path()).constData(), 0700);
    EXPECT_EQ(ReadFile(), "[S]\r\nk=old\r\n");
}

TEST_F(KZIniFilesTest, AnUpdateBracketPutsItsChangesOnTheFileAsItIsThenInOneReplacement)
{
    const QByteArray before = "[S]\r\nold=1\r\n\r\n[T]\r\nt=1\r\n";
    WriteFile(before);
    TKZIniFile ini(Path());
    TKZIniFile other(Path());
    {
        // Opens a bracket on ini; other sees only what is on disk.
        TKZIniUpdate update(&ini);
        for (int i = 0; i < 100; ++i)
            ini.WriteString("S", "k" + QByteArray::number(i), QByteArray::number(i));
        ini.DeleteKey("S", "old");
        ini.WriteString("New", "n", "v");
        // Reads see the changes; the file does not, until the bracket ends.
        EXPECT_EQ(ini.ReadString("S", "k99", ""), "99");
        EXPECT_FALSE(ini.ValueExists("S", "old"));
        TAnsiStringList keys;
        ini.ReadSection("S", keys);
        EXPECT_EQ(keys.GetCount(), 100);
        // One hundred writes, a delete and a new section, and still no byte on disk has changed.
        EXPECT_EQ(ReadFile(), before);
        // Another writer meanwhile: its key stays.
        other.WriteString("S", "theirs", "2");
        // The changes are applied to the file as it stands now, which already holds the other
        // object's key.
        update.Commit();
    }
    // "theirs" comes first because it was on disk before the bracket's keys were added after it;
    // old=1 is gone.
    QByteArray expected = "[S]\r\ntheirs=2\r\n";
    for (int i = 0; i < 100; ++i)
        expected += "k" + QByteArray::number(i) + '=' + QByteArray::number(i) + "\r\n";
    expected += "\r\n[T]\r\nt=1\r\n[New]\r\nn=v\r\n";
    EXPECT_EQ(ReadFile(), expected);
    EXPECT_EQ(ini.ReadString("S", "theirs", ""), "2");

    // A bracket that changes nothing leaves the file alone; one that cannot be written raises, stays
    // open to be tried again, and leaves the file as it was when it is given up.
    struct stat info
    {
    };
    ASSERT_EQ(stat(QFile::encodeName(Path()).constData(), &info), 0);
    // The inode shows whether the file is later replaced.
    const ino_t inode = info.st_ino;
    {
        TKZIniUpdate update(&ini);
        ini.WriteString("S", "k1", "1");
        // k1 already holds "1", so this commit has nothing to write.
        update.Commit();
    }
    ASSERT_EQ(stat(QFile::encodeName(Path()).constData(), &info), 0);
    // The same inode means the file was not replaced.
    EXPECT_EQ(info.st_ino, inode);
    // Another owner makes the next commit fail with EACCES.
    ASSERT_EQ(chown(QFile::encodeName(Path()).constData(), 65534, 65534), 0);
    {
        TKZIniUpdate update(&ini);
        ini.WriteString("S", "k1", "changed");
        EXPECT_THROW(update.Commit(), EKZIniFileException);
        EXPECT_EQ(ini.ReadString("S", "k1", ""), "changed");
        // The bracket stays open after the failure, so committing again raises again.
        EXPECT_THROW(update.Commit(), EKZIniFileException);
    }
    // Leaving the bracket without a successful commit leaves the disk untouched.
    EXPECT_EQ(ReadFile(), expected);
    // The bracket's change is also dropped from what ini reads.
    EXPECT_EQ(ini.ReadString("S", "k1", ""), "1");
}

TEST_F(KZIniFilesTest, WhatIsNoRegularFileIsNeverWaitedOnAndStaysAsItIs)
{
    TMessageBoxRecorder boxes;
    // A named pipe stands where the ini file should be; opening it for reading can block.
    ASSERT_EQ(mkfifo(QFile::encodeName(Path()).constData(), 0600), 0);
    // A folder with an ini name is the second case.
    ASSERT_TRUE(QDir().mkdir(Path(QStringLiteral("folder.ini"))));
    for (const QString& name : {QStringLiteral("test.ini"), QStringLiteral("folder.ini")}) {
        SCOPED_TRACE(name.toStdString());
        TKZIniFile ini(Path(name));
        // Done on a thread of its own: an open that waits on the pipe is freed by a writer at its
        // other end, so that the test fails instead of hanging.
        auto done = std::async(std::launch::async, [&] {
            QString message;
            EXPECT_EQ(ini.ReadString("S", "k", "default"), "default");
            EXPECT_EQ(ini.ReadString("S", "k", "default"), "default");
            try {
                TKZIniUpdate update(&ini);
                ini.WriteString("S", "k", "v");
                update.Commit();
            } catch (const EKZIniFileException& e) {
                message = e.Message();
            }
            return message;
        });
        const auto ready = [&] {
            return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        };
        // Allows 20 seconds before treating the call as stuck.
        if (!QTest::qWaitFor(ready, 20000)) {
            ADD_FAILURE() << "the file was waited on";
            // Opening the pipe's write end without blocking releases a reader that is waiting on
            // it.
            close(open(QFile::encodeName(Path(name)).constData(), O_WRONLY | O_NONBLOCK));
            (void)QTest::qWaitFor(ready, 20000); // the open above lets it go
            continue;
        }
        // The commit's exception names the path and says it is not a regular file.
        EXPECT_TRUE(done.get().contains(Path(name) + QStringLiteral(" is not a regular file")));
    }
    // The pipe is still there and was not replaced by a regular file.
    EXPECT_TRUE(QFileInfo(Path()).isFile() == false && QFileInfo(Path()).exists());
    struct stat info
    {
    };
    ASSERT_EQ(lstat(QFile::encodeName(Path()).constData(), &info), 0);
    // lstat confirms that the path is still the pipe itself.
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_TRUE(QFileInfo(Path(QStringLiteral("folder.ini"))).isDir());
    // Each object tells once that it reads nothing there.
    ASSERT_EQ(boxes.Texts().size(), 2) << boxes.Texts().join(QLatin1Char('|')).toStdString();
    // The first message names the pipe path.
    EXPECT_TRUE(boxes.Texts().front().startsWith(Path() + QStringLiteral(" is not a regular file")));
}
