/*
 * Tests the checkpoint and logging facilities: how checkpoint texts are cut and converted, the
 * switches that silence them, the main log and the numbered per-thread protocol logs beside it,
 * per-thread KZCP files, saved activity reports, and the refusal to write through planted links or
 * into another user's file. The main log is global state: TMainLog opens it in a temporary folder
 * and closes it by opening a path that cannot exist. OnWorker runs code on a fresh thread, so
 * per-thread logs and thread ids start anew each time.
 */
#include "foundation/core/KZCheckpoints.h"
#include "foundation/core/Basics.h"
#include "foundation/core/KZGlobal.h"
#include "foundation/core/KZNiftyClasses.h"
#include "tests/support/CheckpointCapture.h"
#include "tests/support/FakeClock.h"
#include "tests/support/PlantedFile.h"
#include "tests/support/ReportFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <thread>

namespace {

// Returns the file's bytes, or "<missing>" when it cannot be opened, so a missing file fails a
// comparison with a readable value.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Opens the main log for one test and closes it again (by opening one that cannot exist).
class TMainLog
{
public:
    TMainLog() { OpenLogFile(Path()); }
    // The destructor body points the main log at a subfolder that does not exist, which leaves it
    // closed, as the missing-folder test shows; only after that is FDir destroyed with its folder.
    ~TMainLog() { OpenLogFile(FDir.filePath(QStringLiteral("missing/LOG.TXT"))); }
    TMainLog(const TMainLog&) = delete;
    TMainLog& operator=(const TMainLog&) = delete;
    QString Path() const { return FDir.filePath(QStringLiteral("LOG.TXT")); }
    QString Dir() const { return FDir.path(); }

private:
    QTemporaryDir FDir;
};

// Runs fn on a worker thread and hands back its thread id.
template <typename Fn> TThreadID OnWorker(Fn fn)
{
    TThreadID id = 0;
    // The lambda captures by reference; join returns only after the worker has stored id and
    // finished fn, so reading id afterwards is ordered after the write.
    std::thread([&] {
        id = CurrentThreadId();
        fn();
    }).join();
    return id;
}

} // namespace

TEST(KZCheckpoints, CheckpointTextsAreCutToShortStrings)
{
    TCheckpointCapture cps;
    // 300 characters are cut to 255 bytes. CPLong splits 120 characters into lines of 50, 50 and
    // 20, and an empty CPLong adds no line at all.
    CP(QString(300, QLatin1Char('x')));
    CPLong(QString(50, QLatin1Char('a')) + QString(50, QLatin1Char('b')) + QString(20, QLatin1Char('c')));
    CPLong(QString());
    // CP stores "café" as one byte per character, while CPA keeps the UTF-8 bytes it was given.
    CP(QStringLiteral("caf\u00e9"));
    CPA(QByteArray("caf\xc3\xa9"));
    Checkpoint(QStringLiteral("\u20ac")); // beyond one byte: only its low byte stays
    CheckpointA(QByteArray("\x80"));      // not UTF-8: read as Windows-1252, stored as UTF-8
    EXPECT_EQ(cps.Lines(),
              (QList<QByteArray>{QByteArray(255, 'x'), QByteArray(50, 'a'), QByteArray(50, 'b'),
                                 QByteArray(20, 'c'), "caf\xe9", "caf\xc3\xa9", "\xac", "\xe2\x82\xac"}));
}

TEST(KZCheckpoints, SwitchesAndSuppressionSilenceCheckpoints)
{
    TCheckpointCapture cps;
    // Both the suppression count and the CPOff switch drop checkpoints; only the one written after
    // both are lifted reaches the capture.
    IncCheckpointSuppression();
    CP(QStringLiteral("suppressed"));
    DecCheckpointSuppression();
    CPOff = true;
    CP(QStringLiteral("off"));
    CPOff = false;
    CP(QStringLiteral("written"));
    EXPECT_EQ(cps.Lines(), QList<QByteArray>{"written"});
    EXPECT_EQ(GetLastCP(), QString()); // nothing stores a last checkpoint
}

TEST(KZCheckpoints, MainLogStartsWithTheCommandLine)
{
    TMainLog log;
    EXPECT_TRUE(MainLogOpen.load());
    EXPECT_TRUE(OpenThreadProtocolLog(false)); // on the main thread: whether the main log is open
    // The command line as the kernel reports it (the test's arguments hold no blanks to quote).
    QByteArray commandLine = ReadAll(QStringLiteral("/proc/self/cmdline"));
    // The kernel file separates arguments with NUL and ends with one, so dropping the last byte
    // and turning the remaining NULs into blanks gives the command line as the header prints it.
    commandLine.chop(1);
    commandLine.replace('\0', ' ');
    EXPECT_EQ(ReadAll(log.Path()), "Log file opened for " + commandLine + "\r\n");
}

TEST(KZCheckpoints, AMainLogInAMissingFolderStaysClosed)
{
    QTemporaryDir dir;
    // errno is set to a marker value to show that the failed open leaves it untouched.
    errno = 4711;
    OpenLogFile(dir.filePath(QStringLiteral("missing/LOG.TXT")));
    EXPECT_EQ(errno, 4711);
    EXPECT_FALSE(MainLogOpen.load());
    // Neither the main thread nor a worker gets a log while the main log is closed.
    EXPECT_FALSE(OpenThreadProtocolLog(false));
    bool workerOpened = true;
    OnWorker([&] { workerOpened = OpenThreadProtocolLog(false); });
    EXPECT_FALSE(workerOpened);
}

TEST(KZCheckpoints, WorkerThreadsGetNumberedProtocolLogsBesideTheMainLog)
{
    TMainLog log;
    // The counter is global and other tests advance it, so the expected names are built relative
    // to its value before the loop.
    const std::int32_t before = ProtocolLogCounter.load();
    QStringList names;
    for (int i = 0; i < 2; ++i) {
        const TThreadID id = OnWorker([&] {
            EXPECT_TRUE(OpenThreadProtocolLog(false));
            EXPECT_TRUE(OpenThreadProtocolLog(false)); // already open: no second file
            // CPToProtocolLog sends checkpoints to this thread's protocol log, so the file holds
            // its header line and then "step".
            CPToProtocolLog = true;
            CP(QStringLiteral("step"));
            CPToProtocolLog = false;
        });
        // For example, with before = 7 and main log path P, the first worker's file is
        // P.thread8#<its id>.log and the second's is P.thread9#<its id>.log.
        names << QStringLiteral("%1.thread%2#%3.log").arg(log.Path()).arg(before + 1 + i).arg(id);
    }
    // Two workers made two files; each worker's second open call added nothing to the counter.
    EXPECT_EQ(ProtocolLogCounter.load(), before + 2);
    for (const QString& name : names)
        EXPECT_EQ(ReadAll(name),
                  QByteArray("\xEF\xBB\xBFInternet Protocol Log for separate thread for \r\nstep\r\n"));
}

TEST(KZCheckpoints, AFailedProtocolLogIsTriedAgainOnlyWhenForced)
{
    auto log = std::make_unique<TMainLog>();
    const QString dir = log->Dir();
    // The main log stays open, but its folder is gone, so no thread log can be made beside it.
    QDir(dir).removeRecursively();
    OnWorker([&] {
        const std::int32_t before = ProtocolLogCounter.load();
        // Thread logging plus a verbose log make the failed attempt leave a trace: the verbose
        // file must start with the name that was tried.
        SetLogForThisThread(true);
        QTemporaryDir verboseDir;
        ThreadVerboseLog().Rewrite(verboseDir.filePath(QStringLiteral("v.log")));
        // The first attempt fails and uses up one counter number; the second call without force
        // neither tries again nor counts.
        EXPECT_FALSE(OpenThreadProtocolLog(false));
        EXPECT_FALSE(OpenThreadProtocolLog(false));
        EXPECT_EQ(ProtocolLogCounter.load(), before + 1);
        // A forced retry takes a new number, before + 2, and fails again because the folder is
        // still gone.
        EXPECT_FALSE(OpenThreadProtocolLog(true));
        EXPECT_EQ(ProtocolLogCounter.load(), before + 2);
        ThreadVerboseLog().Close();
        EXPECT_TRUE(
            ReadAll(verboseDir.filePath(QStringLiteral("v.log")))
                .startsWith(
                    QStringLiteral("IndyLogging to %1/LOG.TXT.thread%2#").arg(dir).arg(before + 1).toUtf8()));
    });
}

TEST(KZCheckpoints, KZCPFileHasItsHeaderAndTimeStampedLinesAndKeepsErrno)
{
    TReportFolder temp;
    // With an empty folder setting, the KZCP folder falls back to the report folder, as the check
    // after the worker confirms.
    SetKZCPFolder(QString());
    TThreadID id = 0;
    OnWorker([&] {
        id = CurrentThreadId();
        // The KZCP writes must leave the caller's errno as it was.
        errno = 4711;
        WriteKZCPLine("first");
        WriteKZCPLine("zweite \xc3\xa4");
        EXPECT_EQ(errno, 4711);
    });
    EXPECT_EQ(KZCPFolder(), temp.Path());
    SetKZCPFolder(QString()); // back to the program's state: hang reports go to TEMP
    const QString name = QStringLiteral("KZCP-%1-%2.log").arg(QFileInfo(ProgramPath()).fileName()).arg(id);
    const QList<QByteArray> lines = ReadAll(temp.Path() + QLatin1Char('/') + name).split('\n');
    // Seven CRLF lines plus the empty piece after the last line feed make eight parts: a
    // three-line banner, the program path line, a separator, then the two entries, each with its
    // text after a time stamp.
    ASSERT_EQ(lines.size(), 8);
    EXPECT_EQ(lines.at(0), "-------------\r");
    EXPECT_EQ(lines.at(1), "NEW KZCP FILE\r");
    EXPECT_EQ(lines.at(2), "-------------\r");
    EXPECT_TRUE(lines.at(3).startsWith(("exe: " + ProgramPath()).toUtf8())) << lines.at(3).constData();
    EXPECT_EQ(lines.at(4), "-------------\r");
    EXPECT_TRUE(lines.at(5).endsWith(" first\r"));
    EXPECT_TRUE(lines.at(6).endsWith(" zweite \xc3\xa4\r"));
    EXPECT_EQ(lines.at(7), "");
}

TEST(KZCheckpoints, SaveReportNeedsTheFreeSpaceAndDoesNotNest)
{
    {
        // The folder reports 10 × 1,048,576 bytes free. Asking for 0 succeeds, while asking for 10
        // fails, so the requested amount counts in units of 1,048,576 bytes and must stay below
        // the free space.
        TReportFolder temp(std::int64_t{10} * 1048576);
        EXPECT_TRUE(SaveReport(temp.Path(), QStringLiteral("Title: a/b"), 0));
        const QStringList files = temp.Files();
        ASSERT_EQ(files.size(), 1);
        // The title goes into the file name with ':' turned into '.' and '/' into '-', after the
        // program name and process id.
        EXPECT_TRUE(files.at(0).startsWith(QStringLiteral("%1-PID%2.Title. a-b.activityreport-")
                                               .arg(QFileInfo(ProgramPath()).fileName())
                                               .arg(QCoreApplication::applicationPid())));
        EXPECT_TRUE(files.at(0).endsWith(QStringLiteral(".txt")));
        // With nothing else to add, the report holds only its three leading bytes.
        EXPECT_EQ(ReadAll(temp.Path() + QLatin1Char('/') + files.at(0)), QByteArray("\xEF\xBB\xBF"));

        EXPECT_FALSE(SaveReport(temp.Path(), QString(), 10)); // exactly the free space is not enough
        EXPECT_EQ(temp.Files().size(), 1);
    }
    {
        // A report asked for while one is being written (here: from the free-space query).
        TReportFolder temp;
        // It is static so the captureless hook can set it, and it starts true so only a refused
        // inner call makes it false.
        static bool nested = true;
        DiskFreeBytesHook = [](const QString&) {
            // The hook runs while the outer report is being saved, so this nested call must be
            // refused; the large free size it returns lets the outer call succeed.
            nested = SaveReport(QString(), QString(), 0);
            return std::int64_t{1} << 40;
        };
        EXPECT_TRUE(SaveReport(temp.Path(), QString(), 0));
        EXPECT_FALSE(nested);
    }
}

TEST(KZCheckpoints, SaveReportExpandsTheFolderAndRemembersIt)
{
    TReportFolder temp;
    QTemporaryDir target;
    // The %NAME% form is expanded from the environment, so the report lands in target; an empty
    // folder in the next call reuses that last named folder.
    qputenv("QLI_REPORT_TEST", QFile::encodeName(target.path()));
    EXPECT_TRUE(SaveReport(QStringLiteral("%QLI_REPORT_TEST%"), QString(), 0));
    EXPECT_TRUE(SaveReport(QString(), QStringLiteral("again"), 0)); // the last folder named
    EXPECT_EQ(QDir(target.path()).entryList(QDir::Files).size(), 2);
    EXPECT_TRUE(temp.Files().isEmpty());
    EXPECT_TRUE(SaveReport(target.filePath(QStringLiteral("missing")), QString(), 0)); // falls back to TEMP
    EXPECT_EQ(temp.Files().size(), 1);
    qunsetenv("QLI_REPORT_TEST");

    QString text = QStringLiteral("kept");
    // With these arguments GetThreadReport leaves the passed text unchanged.
    GetThreadReport(true, 0, text);
    EXPECT_EQ(text, QStringLiteral("kept"));
}

TEST(KZCheckpoints, LogsNeverWriteThroughAPlantedLinkOrIntoAnotherUsersFile)
{
    TFakeClock clock; // the log class retries its open for a second
    // Each writer opens the name its own way and returns whether it reports success. The log class
    // gives no result, so only the untouched plant shows that it held back.
    const struct
    {
        const char* Writer;
        std::function<bool(const QString&)> Write; // true when it reports the file as opened
    } writers[] = {
        {"Rewrite", [](const QString& name) { return TKZTextFile().Rewrite(name); }},
        {"Append", [](const QString& name) { return TKZTextFile().Append(name, true); }},
        {"main log",
         [](const QString& name) {
             int error = 0;
             const bool opened = OpenLogFile(name, &error);
             // The main log may refuse with EPERM or ELOOP; any other error code is printed with
             // the failure.
             EXPECT_TRUE(opened || error == EPERM || error == ELOOP) << error;
             return opened;
         }},
        {"log class",
         [](const QString& name) {
             TKZLogFile(name).Log(QStringLiteral("line"));
             return false;
         }},
    };
    for (const auto& writer : writers) {
        for (const TPlant plant : {TPlant::LinkToVictim, TPlant::ForeignFile}) {
            QTemporaryDir dir;
            const QString name = dir.filePath(QStringLiteral("IPLOG-QuorvantaLinuxInstaller.TXT"));
            // TPlantedFile puts either a link to another file or a file owned by another user at
            // the name. Changing the owner works only as root; otherwise the test is skipped.
            const TPlantedFile planted(name, plant);
            if (!planted.OwnerChanged())
                GTEST_SKIP() << "a file of another user needs root";
            // Every writer must refuse the planted name and leave the plant exactly as it was.
            EXPECT_FALSE(writer.Write(name)) << writer.Writer << ", " << PlantName(plant);
            EXPECT_TRUE(planted.Untouched()) << writer.Writer << ", " << PlantName(plant);
        }
        // A fresh file is made for this user alone, whatever the umask allows.
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("fresh.log"));
        // With umask 0 nothing hides group or other bits, so the mode checked below is what the
        // writer itself asked for; the old mask is restored right after.
        const mode_t oldMask = ::umask(0);
        writer.Write(name);
        ::umask(oldMask);
        // 0x7777 keeps every owner, user, group and other flag of QFileDevice, and only read and
        // write may remain set.
        EXPECT_EQ(QFileInfo(name).permissions() & 0x7777, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                              QFileDevice::ReadUser | QFileDevice::WriteUser)
            << writer.Writer;
    }
    OpenLogFile(QStringLiteral("/nonexistent-folder/LOG.TXT")); // the main log closed again
}

TEST(KZCheckpoints, AKZCPFileNeverWritesThroughAPlantedLink)
{
    TReportFolder temp;
    SetKZCPFolder(QString());
    for (const TPlant plant : {TPlant::LinkToVictim, TPlant::ForeignFile}) {
        std::unique_ptr<TPlantedFile> planted;
        // The name includes the writing thread's id, so it is built and planted on the worker
        // before WriteKZCPLine opens the file.
        OnWorker([&] {
            const QString name = temp.Path() + QStringLiteral("/KZCP-%1-%2.log")
                                                   .arg(QFileInfo(ProgramPath()).fileName())
                                                   .arg(CurrentThreadId());
            planted = std::make_unique<TPlantedFile>(name, plant);
            WriteKZCPLine("line");
        });
        if (!planted->OwnerChanged())
            GTEST_SKIP() << "a file of another user needs root";
        EXPECT_TRUE(planted->Untouched()) << PlantName(plant);
        // The folder is emptied so the next plant starts from an empty folder.
        for (const QString& file : temp.Files())
            QFile::remove(temp.Path() + QLatin1Char('/') + file);
    }
    // Resets the folder setting so later code does not keep this test's folder.
    SetKZCPFolder(QString());
}
