/*
 * Tests the log file writer: a line of local time stamp, colon and text, completing a bare name in
 * a folder, a file name passed with the text, staying silent when disabled or unwritable,
 * forwarding to a second log, and concurrent writers. The fixture fixes the UTC offset at zero,
 * fills the offset cache and sets a German default locale, so NowStr yields a known day-month
 * form; TearDown puts the override back to -1 and the locale back to the system one. The fixture's
 * fake clock stands still apart from what the writer's retry waits add to it, which the unwritable
 * case measures.
 */
#include "foundation/core/KZGlobal.h"
#include "foundation/core/KZNiftyClasses.h"
#include "tests/support/FakeClock.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// Reads raw bytes split on LF and drops the empty piece after the final newline, so n lines give n
// entries and each line keeps the CR of its CRLF. A missing file gives one <missing> entry, which
// fails any expected list.
QList<QByteArray> LinesOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QByteArray("<missing>")};
    QList<QByteArray> lines = file.readAll().split('\n');
    lines.removeLast();
    return lines;
}

// Local time equals UTC and the clock stands still, so a line's time stamp is known.
class KZLogFileTest : public testing::Test
{
protected:
    // Its wall time, with the offset at zero, gives the 14:07:09 stamp checked below.
    TFakeClock Clock{10'000'000, 1'709'647'629'000}; // 2024-03-05 14:07:09 UTC
    QTemporaryDir Dir;

    void SetUp() override
    {
        UTCOffsetOverride = 0;
        UTCOffsetCache = 0; // the override path expects its hook to have filled the cache
        UTCOffsetCacheStamp = 0;
        // The German format gives the dd.MM. date prefix that the first test expects.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    void TearDown() override
    {
        UTCOffsetOverride = -1;
        UTCOffsetCacheStamp = 0;
        QLocale::setDefault(QLocale::system());
    }
    QString InDir(const QString& name) const { return Dir.filePath(name); }
};

} // namespace

TEST_F(KZLogFileTest, EachLineIsTheLocalTimeAColonAndTheText)
{
    TKZLogFile log(InDir(QStringLiteral("app.log")));
    // A QString, valid UTF-8 bytes and a byte that is not valid UTF-8; all three come out as the
    // UTF-8 bytes expected below.
    log.Log(QStringLiteral("Gr\u00fc\u00dfe"));
    log.Log(QByteArray("valid \xc3\xa4"));
    log.Log(QByteArray("single \xe4"));
    // Taken after logging; with the clock standing still it equals the stamp each line got.
    const QByteArray stamp = NowStr().toUtf8();
    EXPECT_TRUE(stamp.startsWith("05.03.")) << stamp.constData();
    EXPECT_TRUE(stamp.endsWith(" 14:07:09")) << stamp.constData();
    // Each line ends in CR before the LF, and ": " separates stamp and text.
    EXPECT_EQ(LinesOf(InDir(QStringLiteral("app.log"))),
              (QList<QByteArray>{stamp + ": Gr\xc3\xbc\xc3\x9f"
                                         "e\r",
                                 stamp + ": valid \xc3\xa4\r", stamp + ": single \xc3\xa4\r"}));
}

// A name with no extension gets .log; one that has an extension keeps it. Logging twice checks
// that the name is completed once and the second line goes to the same file.
TEST_F(KZLogFileTest, ABareNameIsCompletedInTheFolderOnce)
{
    struct TCase
    {
        QString fileName;
        QString written;
    } cases[] = {
        {QStringLiteral("Sync"), QStringLiteral("Sync.log")},
        {QStringLiteral("Sync.log.old"), QStringLiteral("Sync.log.old")},
    };
    for (const TCase& c : cases) {
        TKZLogFile log(c.fileName);
        log.SetFolderName(Dir.path());
        log.Log(QStringLiteral("one"));
        log.Log(QStringLiteral("two"));
        EXPECT_EQ(log.FileName(), InDir(c.written));
        EXPECT_EQ(LinesOf(InDir(c.written)).size(), 2);
    }
}

TEST_F(KZLogFileTest, AFileNameGivenWithTheTextBecomesAValidBareName)
{
    // With no folder, a relative name goes to the current directory, so that is switched to the
    // temporary one for this log and then restored.
    const QString saved = QDir::currentPath();
    QDir::setCurrent(Dir.path());
    TKZLogFile plain(QStringLiteral("first"));
    plain.Log(QStringLiteral("x"), QStringLiteral("a\\b:c"));
    QDir::setCurrent(saved);
    // The backslash becomes '-' and ':' becomes '.', and without a folder no .log is added.
    EXPECT_EQ(plain.FileName(), QStringLiteral("a-b.c"));
    EXPECT_EQ(LinesOf(InDir(QStringLiteral("a-b.c"))).size(), 1);

    TKZLogFile inFolder(QStringLiteral("first"));
    inFolder.SetFolderName(Dir.path());
    inFolder.Log(QStringLiteral("x"), QStringLiteral("a/b:c"));
    // In a folder '/' also becomes '-', and the sanitised name a-b.c gets .log appended.
    EXPECT_EQ(LinesOf(InDir(QStringLiteral("a-b.c.log"))).size(), 1);
}

TEST_F(KZLogFileTest, NothingIsWrittenWhenDisabledOrUnwritable)
{
    // An empty name leaves the log disabled; a file name passed with the text does not enable it.
    TKZLogFile unnamed{QString()};
    EXPECT_TRUE(unnamed.Disabled());
    unnamed.Log(QStringLiteral("x"), InDir(QStringLiteral("late.log")));
    EXPECT_TRUE(QDir(Dir.path()).isEmpty());

    // A file that cannot be opened is tried ten times, 100 ms apart, then skipped silently.
    TKZLogFile unwritable(InDir(QStringLiteral("missing/app.log")));
    const auto start = Clock.TickCount64();
    // An arbitrary errno is set before and checked after, so the failed opens must leave the
    // caller's errno as it was.
    errno = 4711;
    EXPECT_NO_THROW(unwritable.Log(QStringLiteral("x")));
    EXPECT_EQ(errno, 4711);
    // Ten tries 100 ms apart move the fake clock by exactly 1000.
    EXPECT_EQ(Clock.TickCount64() - start, 1000u);
}

TEST_F(KZLogFileTest, AlsoLogToReceivesEveryTextFirst)
{
    TKZLogFile second(InDir(QStringLiteral("second.log")));
    TKZLogFile first(QStringLiteral("first"));
    first.SetFolderName(Dir.path());
    // Each text reaches second as well; the new name applies to first only, so second keeps
    // second.log.
    first.SetAlsoLogTo(&second);
    first.Log(QStringLiteral("both"), QStringLiteral("renamed")); // the new name is the first log's only
    EXPECT_EQ(LinesOf(InDir(QStringLiteral("renamed.log"))).size(), 1);
    EXPECT_EQ(LinesOf(InDir(QStringLiteral("second.log"))).size(), 1);
    EXPECT_EQ(second.FileName(), InDir(QStringLiteral("second.log")));
}

// On the system clock: writers that wait for each other would race a fake clock to the hang
// time-out, since each of their 1 ms sleeps moves it on without taking any time.
TEST(KZLogFile, ThreadsWritingAtOnceLoseNoLine)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("busy.log"));
    // Four threads write 50 lines each into one log; afterwards every text must appear exactly
    // once among the 200 lines.
    TKZLogFile log(path);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&log, t] {
            for (int i = 0; i < 50; ++i)
                log.Log(QStringLiteral("thread %1 line %2").arg(t).arg(i));
        });
    }
    for (auto& w : writers)
        w.join();
    QList<QByteArray> texts;
    // indexOf finds the colon and blank after the stamp, since the time's own colons have no blank
    // after them.
    for (const QByteArray& line : LinesOf(path))
        texts << line.mid(line.indexOf(": ") + 2);
    ASSERT_EQ(texts.size(), 200);
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 50; ++i)
            EXPECT_EQ(texts.count(QStringLiteral("thread %1 line %2\r").arg(t).arg(i).toUtf8()), 1);
    }
}
