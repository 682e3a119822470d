/*
 * Tests exception reporting. IsSoftException separates expected failures from others.
 * WriteExceptionReport writes one line for a soft exception and a full record for any other, moves
 * an oversized log aside, and leaves planted files alone. ReportException shows boxes, logs to the
 * main and thread logs, and hands boxes from other threads to the main thread. A guard stops
 * nested reports. FormatExceptionMessage builds the error text within its buffer. The ExceptionLog
 * fixture points TEMP to a temporary folder, holds a test clock and fixes the command line, so
 * records can be compared line by line with ExpectedRecord after MaskAddress.
 */
#include "foundation/ui/KZExceptionReport.h"

#include "foundation/core/Basics.h"
#include "foundation/core/KZAnsiStringUtils.h"
#include "foundation/core/KZCheckpoints.h"
#include "foundation/core/KZDebugger.h"
#include "foundation/core/KZGlobal.h"
#include "foundation/core/KZThreads.h"
#include "foundation/ui/KZEventGuard.h"
#include "tests/support/CheckpointCapture.h"
#include "tests/support/FakeClock.h"
#include "tests/support/MessageBoxRecorder.h"
#include "tests/support/PlantedFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

namespace {

// Exception classes declared here only for the soft-exception table below. Some derive from
// SoftException, EConvertError or EReadError.
QLI_DECLARE_EXCEPTION(EIdSocketError, Exception);
QLI_DECLARE_EXCEPTION(EIB_Error, Exception);
QLI_DECLARE_EXCEPTION(EidLowerCase, Exception);
QLI_DECLARE_EXCEPTION(ESocketTimeout, Exception);
QLI_DECLARE_EXCEPTION(EReadError, Exception);
QLI_DECLARE_EXCEPTION(ETableReadError, EReadError);
QLI_DECLARE_EXCEPTION(EThreadKilledException, Exception);
QLI_DECLARE_EXCEPTION(EDeviceGone, SoftException);
QLI_DECLARE_EXCEPTION(EBadNumber, EConvertError);

const QString ProgramName = QStringLiteral("foundation_ui_tests");

// A file that cannot be opened reads as empty, so a missing log compares as an empty byte array.
QByteArray ReadFile(const QString& name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList ReadLines(const QString& name)
{
    // A file that ends in CR LF splits into one empty last piece, which is checked and then
    // dropped. An empty file gives an empty list.
    QStringList lines = QString::fromUtf8(ReadFile(name)).split(QStringLiteral("\r\n"));
    EXPECT_TRUE(lines.last().isEmpty()) << "the last line lacks its CR LF";
    lines.removeLast();
    return lines;
}

// The report record as it is written for the exception; the address line is compared apart.
QStringList ExpectedRecord(const QString& exceptionLine, const QString& where)
{
    // The record starts and ends with an empty line. "ADDRESS" matches what MaskAddress puts in
    // the address line, and the two parameter lines are the ones the fixture's reader returns.
    return {QString(),
            QStringLiteral("Application Error At ") + QStringLiteral("ADDRESS") + QStringLiteral(" on ") +
                NowStr(),
            exceptionLine,
            QStringLiteral("Where: ") + where + QStringLiteral(", CP: "),
            QStringLiteral("Executable: ") + ProgramPath(),
            QStringLiteral("CPU: ") + CPUBitnessText(),
            QStringLiteral("Reporting Thread ID: ") + QString::number(CurrentThreadId()),
            QStringLiteral("Size: ") + QString::number(QFileInfo(ProgramPath()).size()),
            QStringLiteral("Parameter: -silent"),
            QStringLiteral("Parameter: name=a b"),
            QString(),
            QStringLiteral("Stack Trace"),
            QStringLiteral("-----------"),
            QStringLiteral("-----------"),
            QString()};
}

// Hides the one part of a record that depends on where the code was loaded.
QStringList MaskAddress(QStringList lines)
{
    // "Application Error At " is 21 characters long, so the 8 hex digits start at index 21 and are
    // replaced there.
    static const QRegularExpression address(QStringLiteral("^Application Error At [0-9A-F]{8} on "));
    for (QString& line : lines) {
        if (address.match(line).hasMatch())
            line.replace(21, 8, QStringLiteral("ADDRESS"));
    }
    return lines;
}

// The temp folder, the clock and the command line of a report are the test's own.
class ExceptionLog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        // Records whether TEMP was set, so that TearDown can unset it again instead of leaving it
        // set to an empty value.
        FHadTemp = qEnvironmentVariableIsSet("TEMP");
        FOldTemp = qgetenv("TEMP");
        qputenv("TEMP", QFile::encodeName(FDir.path()));
        FOldParams = CommandLineParamsReader;
        // Fixed parameters, which every record lists as "Parameter:" lines.
        CommandLineParamsReader = [] {
            return QStringList{QStringLiteral("-silent"), QStringLiteral("name=a b")};
        };
    }
    void TearDown() override
    {
        CommandLineParamsReader = FOldParams;
        if (FHadTemp)
            qputenv("TEMP", FOldTemp);
        else
            qunsetenv("TEMP");
        // Some tests set a debugger override, which changes the log size limit. It is cleared here
        // for the next test.
        SetDebuggerAttachedOverride(std::nullopt);
    }
    QString Path(const QString& name) const { return FDir.filePath(name); }
    QString LogName() const { return Path(ProgramName + QStringLiteral("_Exceptions.log")); }

private:
    QTemporaryDir FDir;
    // Held for the fixture's life, so the time in a written record is the NowStr() that
    // ExpectedRecord uses.
    TFakeClock FClock;
    bool FHadTemp = false;
    QByteArray FOldTemp;
    TCommandLineParamsReader FOldParams = nullptr;
};

// The main log (the IP log) for the life of the object.
class TMainLog
{
public:
    // Opens the main log under the given name. The destructor points it at a file in a folder that
    // does not exist.
    explicit TMainLog(const QString& name) { OpenLogFile(name); }
    ~TMainLog() { OpenLogFile(QStringLiteral("/nonexistent-folder/LOG.TXT")); }
    TMainLog(const TMainLog&) = delete;
    TMainLog& operator=(const TMainLog&) = delete;
};

} // namespace

TEST(KZExceptionReport, SoftExceptionsAreTheExpectedFailures)
{
    struct TCase
    {
        std::shared_ptr<std::exception> E;
        bool Soft;
    };
    // A plain Exception counts as soft only with the message "Operation Canceled" in exactly that
    // case. ETableReadError is not soft even though EReadError, its base, is.
    const TCase cases[] = {
        {std::make_shared<SoftException>(QStringLiteral("x")), true},
        {std::make_shared<EDeviceGone>(QStringLiteral("x")), true},
        {std::make_shared<EConvertError>(QStringLiteral("x")), true},
        {std::make_shared<EBadNumber>(QStringLiteral("x")), true},
        {std::make_shared<EIdSocketError>(QStringLiteral("x")), true},
        {std::make_shared<EIB_Error>(QStringLiteral("x")), true},
        {std::make_shared<ESocketTimeout>(QStringLiteral("x")), true},
        {std::make_shared<EReadError>(QStringLiteral("x")), true},
        {std::make_shared<EThreadKilledException>(QStringLiteral("x")), true},
        {std::make_shared<Exception>(QStringLiteral("Operation Canceled")), true},
        {std::make_shared<ETableReadError>(QStringLiteral("x")), false},
        {std::make_shared<EidLowerCase>(QStringLiteral("x")), false},
        {std::make_shared<Exception>(QStringLiteral("operation canceled")), false},
        {std::make_shared<ESeriousError>(QStringLiteral("x")), false},
        {std::make_shared<std::runtime_error>("Operation"), false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(IsSoftException(c.E.get()), c.Soft) << typeid(*c.E).name();
    // A null pointer is not a soft exception.
    EXPECT_FALSE(IsSoftException(nullptr));
}

TEST_F(ExceptionLog, ASoftExceptionIsOneLineAndAnyOtherTheFullRecord)
{
    const QString expectedName = Path(ProgramName + QStringLiteral("_Exceptions.log"));
    EXPECT_EQ(ExceptionLogName(), expectedName);

    WriteExceptionReport(std::make_unique<EConvertError>(QStringLiteral("'12a' is no number")).get(),
                         QStringLiteral("KZThreads.Queue"), nullptr, false);
    // A soft exception adds just its message and CR LF to the file.
    EXPECT_EQ(ReadFile(expectedName), QByteArray("'12a' is no number\r\n"));
    EXPECT_EQ(LastExceptionLogName(), expectedName);

    // A non-soft exception is appended after the earlier line as a full record. The running
    // counters are back at zero afterwards.
    WriteExceptionReport(std::make_unique<ESeriousError>(QStringLiteral("Lock broken: Müller")).get(),
                         QStringLiteral("KZThreads.Queue"), nullptr, false);
    QStringList expected{QStringLiteral("'12a' is no number")};
    expected += ExpectedRecord(QStringLiteral("Exception ESeriousError: Lock broken: Müller"),
                               QStringLiteral("KZThreads.Queue"));
    EXPECT_EQ(MaskAddress(ReadLines(expectedName)), expected);
    EXPECT_EQ(ExceptionReportsRunning(), 0);
    EXPECT_EQ(ThreadExceptionReportsRunning(), 0);
}

TEST_F(ExceptionLog, TheReportGoesToAGivenLogOrAlsoToTheThreadsOwnLog)
{
    const std::runtime_error e("bad state");
    const QString record = QStringLiteral("Exception std::runtime_error: bad state");

    TKZTextFile given;
    ASSERT_TRUE(given.Rewrite(Path(QStringLiteral("given.log"))));
    // With a given log the record goes only there, and the default exception log is not created.
    WriteExceptionReport(&e, QStringLiteral("here"), &given, true);
    given.Close();
    EXPECT_EQ(MaskAddress(ReadLines(Path(QStringLiteral("given.log")))),
              ExpectedRecord(record, QStringLiteral("here")));
    EXPECT_EQ(LastExceptionLogName(), Path(QStringLiteral("given.log")));
    EXPECT_FALSE(QFileInfo::exists(LogName()));

    ASSERT_TRUE(ThreadVerboseLog().Rewrite(Path(QStringLiteral("verbose.log"))));
    SetLogForThisThread(true);
    // With the thread's log switched on, the record goes to that log and also to the default
    // exception log, which becomes the last log name.
    WriteExceptionReport(&e, QStringLiteral("there"), nullptr, true);
    SetLogForThisThread(false);
    ThreadVerboseLog().Close();
    EXPECT_EQ(MaskAddress(ReadLines(Path(QStringLiteral("verbose.log")))),
              ExpectedRecord(record, QStringLiteral("there")));
    EXPECT_EQ(MaskAddress(ReadLines(LogName())), ExpectedRecord(record, QStringLiteral("there")));
    EXPECT_EQ(LastExceptionLogName(), LogName());
}

TEST_F(ExceptionLog, ALogBeyondItsLimitIsMovedAsideBeforeTheNextReport)
{
    struct TCase
    {
        qint64 Size;
        bool Debugger;
        bool Moved;
    };
    // The limit is 104'857'600 bytes (100 MiB) without a debugger and 1'048'576 (1 MiB) with one.
    // One byte over moves the log aside; exactly at the limit it stays.
    const TCase cases[] = {
        {104'857'601, false, true},
        {104'857'600, false, false},
        {1'048'577, true, true},
        {1'048'576, true, false},
    };
    const QString previous = Path(ProgramName + QStringLiteral("_Exceptions.prev.log"));
    const QByteArray line("No route to device\r\n");
    for (const TCase& c : cases) {
        SetDebuggerAttachedOverride(c.Debugger);
        QFile older(previous);
        ASSERT_TRUE(older.open(QIODevice::WriteOnly | QIODevice::Truncate));
        older.write("older");
        older.close();
        QFile log(LogName());
        ASSERT_TRUE(log.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_TRUE(log.resize(c.Size)); // sparse: nothing of it is written
        log.close();

        WriteExceptionReport(std::make_unique<SoftException>(QStringLiteral("No route to device")).get(),
                             QString(), nullptr, false);
        if (c.Moved) {
            // The moved log replaces the older ".prev" file whole, and the new log holds only the
            // new line.
            EXPECT_EQ(QFileInfo(previous).size(), c.Size);
            EXPECT_EQ(ReadFile(LogName()), line);
        } else {
            EXPECT_EQ(ReadFile(previous), QByteArray("older"));
            // A log that was not moved gets the line appended after its existing bytes.
            EXPECT_EQ(QFileInfo(LogName()).size(), c.Size + line.size());
        }
        QFile::remove(LogName());
        QFile::remove(previous);
    }
}

TEST_F(ExceptionLog, APlantedLinkOrAnotherUsersFileIsNeitherWrittenNorMovedAside)
{
    SetDebuggerAttachedOverride(true); // a limit of 1 MiB, so the roll-over is tried as well
    // Each kind of planted file is tried both empty and over the 1 MiB limit. The report must
    // leave the last log name unchanged, create no ".prev" log, and leave the file as it was.
    for (const TPlant plant : {TPlant::LinkToVictim, TPlant::ForeignFile}) {
        for (const qint64 size : {qint64{0}, qint64{1'048'577}}) {
            const TPlantedFile planted(LogName(), plant);
            if (!planted.OwnerChanged())
                GTEST_SKIP() << "a file of another user needs root";
            if (size > 0) {
                ASSERT_TRUE(QFile::resize(LogName(), size));
            }
            const QString before = LastExceptionLogName();
            WriteExceptionReport(std::make_unique<ESeriousError>(QStringLiteral("x")).get(), QString(),
                                 nullptr, false);
            EXPECT_EQ(LastExceptionLogName(), before) << PlantName(plant);
            EXPECT_FALSE(QFileInfo::exists(Path(ProgramName + QStringLiteral("_Exceptions.prev.log"))))
                << PlantName(plant);
            if (size == 0)
                EXPECT_TRUE(planted.Untouched()) << PlantName(plant);
            else
                EXPECT_EQ(QFileInfo(LogName()).size(), size) << PlantName(plant);
            QFile::remove(LogName());
        }
    }
}

TEST_F(ExceptionLog, AnExceptionLogThatCannotBeOpenedIsSkipped)
{
    // TEMP names a folder that does not exist, so the log cannot be opened. The last log name
    // stays as it was and the running counter returns to zero.
    qputenv("TEMP", "/nonexistent-folder");
    const QString before = LastExceptionLogName();
    WriteExceptionReport(std::make_unique<ESeriousError>(QStringLiteral("x")).get(), QString(), nullptr,
                         false);
    EXPECT_EQ(LastExceptionLogName(), before);
    EXPECT_EQ(ExceptionReportsRunning(), 0);
}

TEST(KZExceptionReport, TheBoxShowsTheMessageAndTheCallersText)
{
    struct TCase
    {
        std::shared_ptr<std::exception> E;
        QString Text;
        QString Shown;
    };
    const TCase cases[] = {
        {std::make_shared<EConvertError>(QStringLiteral("'12a' is no number")), QString(),
         QStringLiteral("'12a' is no number\r\n")},
        {std::make_shared<ESeriousError>(QStringLiteral("<b>Lock</b> broken")),
         QStringLiteral("Trying to create new form TForm1"),
         QStringLiteral("<b>Lock</b> broken\r\nTrying to create new form TForm1")},
    };
    for (const TCase& c : cases) {
        const TMessageBoxRecorder boxes;
        // The box shows the message, CR LF and then the caller's text, with any markup in it
        // passed as it is. It is critical, application modal and has no owner.
        ReportException(c.E.get(), true, false, c.Text);
        ASSERT_EQ(boxes.Boxes().size(), 1);
        const TShownBox& box = boxes.Boxes().front();
        EXPECT_EQ(box.Title, QStringLiteral("Application Error"));
        EXPECT_EQ(box.Text, c.Shown);
        EXPECT_EQ(box.Icon, QMessageBox::Critical);
        EXPECT_EQ(box.Modality, Qt::ApplicationModal);
        EXPECT_FALSE(box.HasOwner);
    }
}

TEST_F(ExceptionLog, WithTheIPLogOpenTheReportAlsoGoesThere)
{
    const QString ipLog = Path(QStringLiteral("IPLOG-QuorvantaLinuxInstaller.TXT"));
    const TMessageBoxRecorder boxes;
    {
        // The main log is open only inside this block, and its destructor switches it away before
        // the file is read.
        const TMainLog mainLog(ipLog);
        ASSERT_TRUE(MainLogOpen.load());
        ReportException(std::make_unique<EConvertError>(QStringLiteral("'12a' is no number")).get(), true,
                        false, QString());
        ReportException(std::make_unique<Exception>(QStringLiteral("Access violation")).get(), true, false,
                        QString());
    }
    QStringList lines = ReadLines(ipLog);
    ASSERT_FALSE(lines.isEmpty());
    // The first line is written when the main log is opened, so it is checked by its start and
    // removed before the comparison.
    EXPECT_TRUE(lines.takeFirst().startsWith(QStringLiteral("Log file opened for ")));
    QStringList expected{QStringLiteral("'12a' is no number")};
    // The soft exception writes one line and the other writes a full record, both into the main
    // log. Both still get a box, and the default exception log is not created.
    expected += ExpectedRecord(QStringLiteral("Exception Exception: Access violation"),
                               QStringLiteral(" (soft exception in separate thread)"));
    EXPECT_EQ(MaskAddress(lines), expected);
    EXPECT_EQ(boxes.Texts(), QStringList({QStringLiteral("'12a' is no number\r\n"),
                                          QStringLiteral("Access violation\r\n")}));
    EXPECT_FALSE(QFileInfo::exists(LogName()));
}

TEST(KZExceptionReport, OnAnotherThreadTheReportIsALineInTheThreadsOwnLogAndABoxOnTheMainThread)
{
    const QTemporaryDir dir;
    const QString verbose = dir.filePath(QStringLiteral("verbose.log"));
    const TMessageBoxRecorder boxes;
    // On the worker, with its log switched on, the report writes the message and the caller's text
    // as lines to that thread's log. The second report is made with the log switched off and
    // writes nothing.
    std::thread worker([&] {
        ThreadVerboseLog().Rewrite(verbose);
        SetLogForThisThread(true);
        ReportException(std::make_unique<ESeriousError>(QStringLiteral("Lock broken")).get(), true, false,
                        QStringLiteral("KZThreads.ThreadProc(#7/Pinger)"));
        SetLogForThisThread(false);
        ReportException(std::make_unique<ESeriousError>(QStringLiteral("not logged")).get(), true, false,
                        QString());
        ThreadVerboseLog().Close();
    });
    worker.join();
    EXPECT_EQ(ReadFile(verbose), QByteArray("Lock broken\r\nKZThreads.ThreadProc(#7/Pinger)\r\n"));
    EXPECT_TRUE(boxes.Boxes().isEmpty()) << "the worker never shows a box itself";
    // Shows the boxes the worker left for the main thread, in the order they were reported.
    EXPECT_TRUE(CheckSynchronize(0));
    EXPECT_EQ(boxes.Texts(), QStringList({QStringLiteral("Lock broken\r\nKZThreads.ThreadProc(#7/Pinger)"),
                                          QStringLiteral("not logged\r\n")}));
    ASSERT_EQ(boxes.Boxes().size(), 2);
    EXPECT_EQ(boxes.Boxes()[0].Title, QStringLiteral("Application Error"));
}

TEST(KZExceptionReport, WhileABoxIsOpenASecondReportReturnsAtOnce)
{
    const ESeriousError first(QStringLiteral("first"));
    const ESeriousError second(QStringLiteral("second"));
    int reportsWhileOpen = -1;
    {
        // The recorder's callback runs while the first box is open. There the counter reads 1, and
        // the nested report shows nothing.
        const TMessageBoxRecorder boxes([&](const TShownBox&) {
            reportsWhileOpen = ExceptionReportsRunning();
            ReportException(&second, true, false, QString());
        });
        ReportException(&first, true, false, QString());
        EXPECT_EQ(boxes.Texts(), QStringList({QStringLiteral("first\r\n")}));
    }
    EXPECT_EQ(reportsWhileOpen, 1);
    EXPECT_EQ(ExceptionReportsRunning(), 0);
    {
        const TMessageBoxRecorder boxes(
            [&](const TShownBox&) { ShowApplicationErrorBox(&second, nullptr, {}, false); });
        ShowApplicationErrorBox(&first, nullptr, QString(), false);
        ASSERT_EQ(boxes.Boxes().size(), 1);
        // The formatted error text adds a period to the message, hence "first.".
        EXPECT_TRUE(boxes.Boxes().front().Text.contains(QStringLiteral("first.")));
    }
    // An exception passing out of a box releases the guard as well.
    {
        const TMessageBoxRecorder failing([](const TShownBox&) { throw std::runtime_error("display gone"); });
        // A box that throws lets the exception pass out of ReportException. Afterwards each
        // function shows its box again, which shows the guard was released.
        EXPECT_THROW(ReportException(&first, true, false, QString()), std::runtime_error);
    }
    const TMessageBoxRecorder boxes;
    ReportException(&second, true, false, QString());
    ShowApplicationErrorBox(&second, nullptr, QString(), false);
    EXPECT_EQ(boxes.Boxes().size(), 2);
    EXPECT_EQ(ExceptionReportsRunning(), 0);
}

TEST(KZExceptionReport, TheErrorTextNamesClassModuleAndOffset)
{
    const QString further =
        QStringLiteral("Further information in ") + LastExceptionLogName() + QLatin1Char('.');
    const QString more = QStringLiteral("Please click OK to see more information.");
    // With a null address the text reads "Exception <class> in module <program> at 00000000.",
    // followed by an empty line and the message with one period ("Done." keeps its own). After
    // another empty line comes either the log hint or, when more is offered, the OK prompt. An
    // empty message leaves only the empty line.
    const QString head =
        QStringLiteral("Exception %1 in module ") + ProgramName + QStringLiteral(" at 00000000.\r\n\r\n");
    struct TCase
    {
        std::shared_ptr<std::exception> E;
        bool OfferMore;
        QString Expected;
    };
    const TCase cases[] = {
        {std::make_shared<ESeriousError>(QStringLiteral("Lock broken")), false,
         head.arg(QStringLiteral("ESeriousError")) + QStringLiteral("Lock broken.\r\n\r\n") + further},
        {std::make_shared<Exception>(QStringLiteral("Done.")), true,
         head.arg(QStringLiteral("Exception")) + QStringLiteral("Done.\r\n\r\n") + more},
        {std::make_shared<Exception>(QString()), true,
         head.arg(QStringLiteral("Exception")) + QStringLiteral("\r\n\r\n") + more},
    };
    for (const TCase& c : cases) {
        char16_t buffer[2048];
        const std::int32_t n = FormatExceptionMessage(c.E.get(), nullptr, buffer, 2048, c.OfferMore);
        EXPECT_EQ(QString::fromUtf16(buffer, n), c.Expected);
        // The character after the returned length is a terminating zero.
        EXPECT_EQ(buffer[n], u'\0');
        if (!c.OfferMore) {
            char16_t again[2048];
            EXPECT_EQ(QString::fromUtf16(again, KZExceptionErrorMessage(c.E.get(), nullptr, again, 2048)),
                      c.Expected);
        }
    }

    const Exception e(QStringLiteral("x"));
    char16_t buffer[2048];
    static const QRegularExpression own(QStringLiteral("^Exception Exception in module ") + ProgramName +
                                        QStringLiteral(" at [0-9A-F]{8}\\."));
    // An address inside this program gives 8 hex digits other than zero. An address inside Qt's
    // core library names that library as the module.
    const void* here = reinterpret_cast<const void*>(&ReadFile);
    QString text = QString::fromUtf16(buffer, FormatExceptionMessage(&e, here, buffer, 2048, false));
    EXPECT_TRUE(own.match(text).hasMatch()) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral(" at 00000000.")));
    const void* inQt = reinterpret_cast<const void*>(&qVersion);
    text = QString::fromUtf16(buffer, FormatExceptionMessage(&e, inQt, buffer, 2048, false));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Exception Exception in module libQt6Core.so.6 at ")))
        << text.toStdString();
}

TEST(KZExceptionReport, TheErrorTextNeverPassesTheBufferSize)
{
    const ESeriousError e(QStringLiteral("Lock broken"));
    char16_t full[2048];
    const QString whole = QString::fromUtf16(full, FormatExceptionMessage(&e, nullptr, full, 2048, true));
    // Size 0 writes nothing, size 1 writes only the terminator, and size 10 writes 9 characters
    // and the terminator. The buffer is filled with '#' first, so any write past the size shows
    // up.
    for (const std::int32_t size : {0, 1, 10}) {
        char16_t buffer[16];
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        const std::int32_t n = FormatExceptionMessage(&e, nullptr, buffer, size, true);
        EXPECT_EQ(n, std::max(0, size - 1));
        EXPECT_EQ(QString::fromUtf16(buffer, n), whole.left(n));
        if (size > 0) {
            EXPECT_EQ(buffer[n], u'\0');
        }
        for (int i = std::max(size, 0); i < 16; ++i)
            EXPECT_EQ(buffer[i], u'#') << "written at " << i << " with size " << size;
    }
}

TEST(KZExceptionReport, TheApplicationErrorBoxShowsTheErrorText)
{
    const ESeriousError e(QStringLiteral("Lock broken"));
    char16_t buffer[2048];
    const QString expected =
        QString::fromUtf16(buffer, FormatExceptionMessage(&e, nullptr, buffer, 2048, true));
    const TCheckpointCapture checkpoints;
    const TMessageBoxRecorder boxes;
    // The box shows the same text FormatExceptionMessage builds with more offered, and passes the
    // "WndMsgBx" checkpoint once.
    ShowApplicationErrorBox(&e, nullptr, QStringLiteral("ApplicationEventsException"), true);
    ASSERT_EQ(boxes.Boxes().size(), 1);
    EXPECT_EQ(boxes.Boxes().front().Title, QStringLiteral("Application Error"));
    EXPECT_EQ(boxes.Boxes().front().Text, expected);
    EXPECT_EQ(boxes.Boxes().front().Modality, Qt::ApplicationModal);
    EXPECT_EQ(checkpoints.Count("WndMsgBx"), 1);
}

TEST(KZExceptionReport, ASlotThrowingInTheEventLoopEndsInTheBox)
{
    const TMessageBoxRecorder boxes;
    QTimer timer;
    timer.setSingleShot(true);
    // The guarded slot throws from inside the event loop, and qWaitFor keeps the loop running
    // until the box has been recorded.
    QObject::connect(&timer, &QTimer::timeout,
                     [] { GuardEvent([] { throw ESeriousError(QStringLiteral("Lock broken")); }); });
    timer.start(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.Boxes().isEmpty(); }));
    EXPECT_EQ(boxes.Texts(), QStringList({QStringLiteral("Lock broken\r\n")}));
}

TEST_F(ExceptionLog, AnExceptionEndingTheProgramIsLoggedFirst)
{
    // With the "fast" style the statement runs in a child process that ends in std::terminate. Its
    // output has to show the formatted error head. The full record with "Where: std::terminate"
    // has to be in the log, which the parent reads afterwards.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_DEATH(std::thread([] { throw ESeriousError(QStringLiteral("Lock broken")); }).join(),
                 "Exception ESeriousError in module .* at [0-9A-F]{8}\\.");
    const QStringList lines = ReadLines(LogName());
    EXPECT_TRUE(lines.contains(QStringLiteral("Exception ESeriousError: Lock broken")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Where: std::terminate, CP: ")));
}
