/*
 * Tests how package and version-info addresses are built from the download base, how texts are
 * quoted or refused before they reach a device shell, and how the version-info file is fetched and
 * read. The base comes from the QUORVANTA_DOWNLOAD_URL environment variable, so each fixture
 * points it at a local TDownloadServer that serves files from a temporary folder. TypeVersion sets
 * the version field and calls TakeChoices, which DownloadVersionInfo and ReplaceVersion need
 * before they run. Failures are read back through RaisedBy as message text and compared with the
 * lines the form wrote to memProgress.
 */
#include "installer/install/PackageDownload.h"
#include "installer/LinuxInstallerMain.h"
#include "tests/installer/install/RaisedBy.h"
#include "tests/support/devicesim/TDownloadServer.h"
#include "tests/support/devicesim/TTempFolder.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

namespace {

// Points the download base at a server (or any address) for one test.
class TDownloadBaseOverride
{
public:
    // Sets the variable with overwrite on, so it replaces any base that is already set.
    explicit TDownloadBaseOverride(const std::string& base)
    {
        setenv("QUORVANTA_DOWNLOAD_URL", base.c_str(), 1);
    }
    // Unsets the variable rather than restoring an earlier value; afterwards DownloadBase falls
    // back to DefaultDownloadBase, as the first test shows.
    ~TDownloadBaseOverride() { unsetenv("QUORVANTA_DOWNLOAD_URL"); }
    TDownloadBaseOverride(const TDownloadBaseOverride&) = delete;
    TDownloadBaseOverride& operator=(const TDownloadBaseOverride&) = delete;
};

// Members are built in declaration order: the folder, then the server that serves it, then the
// override pointing the download base at that server, and only then the form.
class TVersionInfoTest : public testing::Test
{
protected:
    void WriteServed(const std::string& name, const std::string& content)
    {
        std::ofstream(FServed.Path() / name, std::ios::binary) << content;
    }
    // Splits the progress log into lines so tests can compare the whole log, or its first or last
    // line.
    QStringList LogLines() const { return Form.memProgress->toPlainText().split(QLatin1Char('\n')); }
    QString Base() const { return QString::fromStdString(FServer.BaseUrl()); }
    // The version typed into its field, as a run takes it when it starts.
    void TypeVersion(const QString& version)
    {
        Form.edVersion->setText(version);
        Form.TakeChoices();
    }

    // Must stay declared before FServer, which takes its path at construction.
    TTempFolder FServed;
    TDownloadServer FServer{FServed.Path()};
    TDownloadBaseOverride FBase{FServer.BaseUrl()};
    TForm1 Form;
};

// The third line holds the package address and the fifth the latest version, as the test reading
// them shows; a file with only five lines is refused.
const std::string SixLines = "4711\nbuild\nhttps://dl.example.invalid/2.1.5/QuorvantaCL-2.1.5-amd64.deb\n"
                             "\n2.1.5\nend\n";

} // namespace

// Covers both sources of the base and the slash that DownloadBase adds when the setting lacks one.
TEST(DownloadBase, ComesFromTheSettingOrTheDefaultAndEndsInASlash)
{
    // Clears any base left by another test so the default applies.
    unsetenv("QUORVANTA_DOWNLOAD_URL");
    EXPECT_EQ(DownloadBase(), QLatin1String(DefaultDownloadBase));
    EXPECT_EQ(ReleasePackageURL(pOverseer, TPackageKind::Debian, 2),
              QLatin1String(DefaultDownloadBase) + QLatin1String("release/QuorvantaOverseer-amd64.deb"));
    {
        // No trailing slash here; DownloadBase adds it, giving ".../files/" and
        // ".../files/release/...".
        const TDownloadBaseOverride base("http://127.0.0.1:8080/files");
        EXPECT_EQ(DownloadBase(), QStringLiteral("http://127.0.0.1:8080/files/"));
        EXPECT_EQ(FreeBSDPackageURL(pQuorvanta, 2),
                  QStringLiteral("http://127.0.0.1:8080/files/release/QuorvantaCL-9.33f-FREEBSD12.txz"));
    }
}

// Each row maps product, kind and processor index to one address, and an empty URL means the table
// has no package for that pair.
TEST(PackageTables, NameEveryPackageByKindAndProcessor)
{
    const TDownloadBaseOverride base("https://mirror.invalid/");
    struct
    {
        TQuorvantaProducts Product;
        TPackageKind Kind;
        int CPU;
        const char* URL;
    } const cases[] = {
        {pOverseer, TPackageKind::TarGz, 1, "https://mirror.invalid/release/QuorvantaOverseer-x86.tar.gz"},
        {pOverseer, TPackageKind::RPM, 8, "https://mirror.invalid/release/QuorvantaOverseer-ppc64le.rpm"},
        {pOverseer, TPackageKind::Spk, 5, "https://mirror.invalid/release/QuorvantaOverseer-ppc.spk"},
        {pOverseer, TPackageKind::Qpkg, 2, ""},
        {pOverseer, TPackageKind::DSM7Spk, 2, ""},
        {pRemoteService, TPackageKind::TarGz, 4,
         "https://mirror.invalid/release/QuorvantaRS-11.9.1-aarch64.tar.gz"},
        {pRemoteService, TPackageKind::Debian, 8,
         "https://mirror.invalid/release/QuorvantaRS-9.34-ppc64el.deb"},
        {pRemoteService, TPackageKind::RPM, 2, "https://mirror.invalid/release/QuorvantaRS-11.9.1-amd64.rpm"},
        {pRemoteService, TPackageKind::Qpkg, 3,
         "https://mirror.invalid/release/QuorvantaRS_11.9.1_arm-x41.qpkg"},
        {pRemoteService, TPackageKind::Spk, 5, "https://mirror.invalid/release/QuorvantaRS-9.34-ppc.spk"},
        {pRemoteService, TPackageKind::DSM7Spk, 4,
         "https://mirror.invalid/release/QuorvantaRS-11.9.1-aarch64-DSM7.spk"},
    };
    // Comparing against QLatin1String("") accepts an empty QString, so the Qpkg and DSM7Spk rows
    // for pOverseer expect no address.
    for (const auto& c : cases)
        EXPECT_EQ(ReleasePackageURL(c.Product, c.Kind, c.CPU), QLatin1String(c.URL));

    // Version-info file names hold no base, only the kind and the processor row's name.
    EXPECT_EQ(VersionInfoFile(TPackageKind::Debian, 8), QStringLiteral("linver_ppc64el.deb.txt"));
    EXPECT_EQ(VersionInfoFile(TPackageKind::Qpkg, 4), QStringLiteral("linver_arm_64.qpkg.txt"));
    EXPECT_EQ(FreeBSDPackageURL(pRemoteService, 0),
              QStringLiteral("https://mirror.invalid/release/QuorvantaRS-9.03.txz"));
    // pOverseer has no FreeBSD package for processor 1, so the address is empty rather than an
    // error.
    EXPECT_EQ(FreeBSDPackageURL(pOverseer, 1), QString());

    // A processor without a row raises before any address is made.
    EXPECT_THROW(VersionInfoFile(TPackageKind::Qpkg, 5), ERangeError);
    // Index 0 is valid for FreeBSD packages but not for TarGz version files, so each table has its
    // own range.
    EXPECT_THROW(VersionInfoFile(TPackageKind::TarGz, 0), ERangeError);
    EXPECT_THROW(ReleasePackageURL(pRemoteService, TPackageKind::Qpkg, 5), ERangeError);
    EXPECT_THROW(ReleasePackageURL(pOverseer, TPackageKind::Debian, 9), ERangeError);
    EXPECT_THROW(FreeBSDPackageURL(pQuorvanta, 3), ERangeError);
}

// Checks the quoting used for every device command and the two gate checks DownloadPackage applies
// before typing anything.
TEST(DeviceWords, OnlySafeTextsReachTheDeviceShell)
{
    TForm1 form;
    const QString odd = QStringLiteral(R"(https://h/a b$(id)`x`\";'!.deb)");
    // The text is wrapped in single quotes and each embedded single quote becomes '\'' (close,
    // escaped quote, reopen), so $( ), backticks, backslash and double quotes stay literal.
    EXPECT_EQ(form.Enclosed(odd), QStringLiteral(R"('https://h/a b$(id)`x`\";'\''!.deb')"));
    form.isFreeBSD = true; // a C shell before FreeBSD 13 expands "!" even between single quotes
    // Before FreeBSD 13 each "!" is also moved outside the quotes as \!, here giving '\'''
    // followed by \! and a reopened quote.
    EXPECT_EQ(form.Enclosed(odd), QStringLiteral(R"('https://h/a b$(id)`x`\";'\'''\!'.deb')"));
    form.isFreeBSD13 = true;
    // With isFreeBSD13 set the plain POSIX form applies again even though isFreeBSD is still true.
    EXPECT_EQ(form.Enclosed(odd), QStringLiteral(R"('https://h/a b$(id)`x`\";'\''!.deb')"));
    // An empty text still yields a quoted empty word, so the command keeps its argument.
    EXPECT_EQ(form.Enclosed(QString()), QStringLiteral("''"));
    // Line breaks and tabs cannot be quoted safely on one command line, so Enclosed throws instead
    // of returning.
    for (const QString& text : {QStringLiteral("a\nb"), QStringLiteral("a\rb"), QStringLiteral("a\tb")})
        EXPECT_THROW(form.Enclosed(text), Exception) << text.toStdString();

    EXPECT_TRUE(IsSafeDownloadURL(QStringLiteral("https://h.example/release/p-1.0.deb")));
    // Quotes, ampersands and a query are allowed in an address, since Enclosed makes them literal.
    EXPECT_TRUE(IsSafeDownloadURL(QStringLiteral("http://127.0.0.1:80/p?x=1&y='2'")));
    // Refused: empty text, a leading option, a scheme other than http or https, and an embedded
    // line break.
    for (const QString& url : {QStringLiteral(""), QStringLiteral("-O/etc/passwd http://h/p"),
                               QStringLiteral("ftp://h/p"), QStringLiteral("https://h/p\nreboot")})
        EXPECT_FALSE(IsSafeDownloadURL(url)) << url.toStdString();

    // Letters, digits and . _ + % ~ - pass; an empty name passes too, which the FreeBSD watchdog
    // case relies on.
    EXPECT_TRUE(IsPlainFileName(QStringLiteral("QuorvantaCL-2.1.5_x86+1%20~a.deb")));
    EXPECT_TRUE(IsPlainFileName(QString()));
    // Refused: a leading dash, a space, shell syntax, a separator, a path slash and a quote.
    for (const QString& name : {QStringLiteral("-o"), QStringLiteral("a b.deb"), QStringLiteral("$(id).deb"),
                                QStringLiteral("a;b"), QStringLiteral("a/b"), QStringLiteral("a'b")})
        EXPECT_FALSE(IsPlainFileName(name)) << name.toStdString();
}

// ReplaceVersion puts the trimmed field in place of the first occurrence of Latest in the address;
// a blank field or one reading "latest" in any case leaves the address as it is.
TEST_F(TVersionInfoTest, ReplaceVersionPutsTheRequestedVersionInPlaceOfTheFirstLatest)
{
    const QString url = QStringLiteral("https://h/2.1.5/QuorvantaCL-2.1.5.deb");
    struct
    {
        const char* Field;
        const char* Latest;
        const char* Result;
        const char* FieldAfter;
    } const cases[] = {
        {"Latest", "2.1.5", "https://h/2.1.5/QuorvantaCL-2.1.5.deb", "Latest"},
        {"  lAtEsT ", "2.1.5", "https://h/2.1.5/QuorvantaCL-2.1.5.deb", "lAtEsT"},
        {"", "2.1.5", "https://h/2.1.5/QuorvantaCL-2.1.5.deb", ""},
        {"   ", "2.1.5", "https://h/2.1.5/QuorvantaCL-2.1.5.deb", ""},
        {" 2.0.9 ", "2.1.5", "https://h/2.0.9/QuorvantaCL-2.1.5.deb", "2.0.9"},
        {"2.0.9", "3.0", "https://h/2.1.5/QuorvantaCL-2.1.5.deb", "2.0.9"},
        {"2.0.9", "", "https://h/2.1.5/QuorvantaCL-2.1.5.deb", "2.0.9"},
        {"2.0.9", "2.1.5/Q", "https://h/2.0.9uorvantaCL-2.1.5.deb", "2.0.9"},
        {"10.0_beta+2-rc", "2.1.5", "https://h/10.0_beta+2-rc/QuorvantaCL-2.1.5.deb", "10.0_beta+2-rc"},
    };
    // One form serves every row, so each row's TypeVersion must fully replace the previous choice.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Field);
        TypeVersion(QLatin1String(c.Field));
        // For Latest "2.1.5/Q" the first match starts in the directory part, so "2.1.5/Q" becomes
        // "2.0.9" and the slash and Q vanish; when Latest is empty or absent, nothing changes.
        EXPECT_EQ(Form.ReplaceVersion(url, QLatin1String(c.Latest)), QLatin1String(c.Result));
        // TakeChoices trims the field in place, so "  lAtEsT " reads back as "lAtEsT" and a blank
        // field reads back as empty.
        EXPECT_EQ(Form.edVersion->text(), QLatin1String(c.FieldAfter));
    }
}

TEST_F(TVersionInfoTest, AVersionThatIsNoVersionIsRefusedBeforeAnythingIsFetched)
{
    WriteServed("linver_amd64.deb.txt", SixLines);
    // Each entry has shell syntax, a space, a quote, a tab or bytes outside ASCII.
    for (const char* version :
         {"2.0; reboot", "$(reboot)", "`reboot`", "2.0 beta", "2.0'", "v\xc3\xa4", "2.0\treboot"}) {
        SCOPED_TRACE(version);
        TypeVersion(QString::fromUtf8(version));
        // Starts the outputs as "old" to show that a refusal empties the address.
        QString packageFileName = QStringLiteral("old");
        QString url = QStringLiteral("old");
        const QString message =
            RaisedBy([&] { Form.DownloadVersionInfo("linver_amd64.deb.txt", packageFileName, url); });
        EXPECT_TRUE(message.startsWith(QLatin1String("The version \""))) << message.toStdString();
        EXPECT_TRUE(
            message.endsWith(QLatin1String("may only contain letters, digits and the characters . _ + -")));
        EXPECT_TRUE(url.isEmpty());
        // ReplaceVersion checks the choice too, so an invalid version cannot reach an address by
        // that path either.
        EXPECT_THROW(Form.ReplaceVersion(QStringLiteral("https://h/2.1/p.deb"), QStringLiteral("2.1")),
                     Exception);
    }
    // The check runs before any request, so the server saw nothing for any of the entries.
    EXPECT_TRUE(FServer.RequestedPaths().empty());
}

TEST_F(TVersionInfoTest, ReadsTheAddressAndTheLatestVersionFromTheConfiguredServer)
{
    WriteServed("linver_amd64.deb.txt", SixLines + "more lines\nare ignored\n");
    QString packageFileName;
    QString url;
    // Entry 2 of DebVersionFiles names linver_amd64.deb.txt, the only file served here.
    Form.DownloadVersionInfo(DebVersionFiles[2], packageFileName, url);
    EXPECT_EQ(url, QStringLiteral("https://dl.example.invalid/2.1.5/QuorvantaCL-2.1.5-amd64.deb"));
    // The package file name is the last path segment of the address.
    EXPECT_EQ(packageFileName, QStringLiteral("QuorvantaCL-2.1.5-amd64.deb"));
    EXPECT_EQ(Form.LastQuorvantaVersion, QStringLiteral("2.1.5"));
    EXPECT_EQ(LogLines().first(),
              QStringLiteral("Downloading version info file: ") + Base() + "linver_amd64.deb.txt");
    EXPECT_EQ(FServer.RequestedPaths(), std::vector<std::string>{"/linver_amd64.deb.txt"});

    // A requested version changes the address, not what is known as the latest version.
    TypeVersion(QStringLiteral(" 2.0.3"));
    // " 2.0.3" is trimmed and replaces only the first "2.1.5", the one in the directory, so the
    // file name keeps 2.1.5.
    Form.DownloadVersionInfo(DebVersionFiles[2], packageFileName, url);
    EXPECT_EQ(url, QStringLiteral("https://dl.example.invalid/2.0.3/QuorvantaCL-2.1.5-amd64.deb"));
    EXPECT_EQ(packageFileName, QStringLiteral("QuorvantaCL-2.1.5-amd64.deb"));
    EXPECT_EQ(Form.LastQuorvantaVersion, QStringLiteral("2.1.5"));
}

// A file with too few lines fails like an HTTP error, reporting the status it came with: 200 for
// the five-line file, 404 for the missing one.
TEST_F(TVersionInfoTest, ShortFilesAndHttpErrorsFailWithTheirStatus)
{
    WriteServed("linver_i386.deb.txt", "4711\nbuild\nhttps://h/1.0/p.deb\n\n1.0\n"); // five lines
    FServer.AnswerNotFound("/linver_arm.deb.txt");
    struct
    {
        const char* File;
        const char* Status;
    } const cases[] = {{"linver_i386.deb.txt", "200"}, {"linver_arm.deb.txt", "404"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        Form.memProgress->clear();
        // Shows that a failed read leaves the known latest version as it was.
        Form.LastQuorvantaVersion = QStringLiteral("unchanged");
        QString packageFileName;
        QString url;
        const QString expected = QStringLiteral("Could not download ") + Base() + QLatin1String(c.File) +
                                 QStringLiteral(", HTTP ERROR ") + QLatin1String(c.Status);
        EXPECT_EQ(RaisedBy([&] { Form.DownloadVersionInfo(QLatin1String(c.File), packageFileName, url); }),
                  expected);
        // Each failure logs four lines: the attempt, the error, the exception line, and the error
        // again.
        EXPECT_EQ(
            LogLines(),
            (QStringList{QStringLiteral("Downloading version info file: ") + Base() + QLatin1String(c.File),
                         expected,
                         QStringLiteral("Exception: could not download ") + Base() + QLatin1String(c.File),
                         expected}));
        EXPECT_TRUE(url.isEmpty());
        EXPECT_EQ(Form.LastQuorvantaVersion, QStringLiteral("unchanged"));
    }
}

// A transfer error with no HTTP status is reported with the library's own text and the address.
TEST_F(TVersionInfoTest, TransferFailuresAreLoggedAndLongMessagesCut)
{
    {
        // Overrides the fixture's base for this block only.
        const TDownloadBaseOverride base("http://nothing.invalid/");
        QString packageFileName;
        QString url;
        const QString message =
            RaisedBy([&] { Form.DownloadVersionInfo("linver_arm.deb.txt", packageFileName, url); });
        EXPECT_EQ(message, QStringLiteral("Error Could not resolve host: nothing.invalid opening URL "
                                          "http://nothing.invalid/linver_arm.deb.txt"));
        EXPECT_EQ(
            LogLines(),
            (QStringList{
                QStringLiteral("Downloading version info file: http://nothing.invalid/linver_arm.deb.txt"),
                QStringLiteral("Could not download http://nothing.invalid/linver_arm.deb.txt"), message,
                QStringLiteral("Exception: could not download http://nothing.invalid/linver_arm.deb.txt"),
                message}));
    }
    {
        // A 150-character host makes the message long enough to be cut.
        const std::string host = std::string(150, 'h') + ".invalid";
        const TDownloadBaseOverride base("http://" + host + "/");
        Form.memProgress->clear();
        QString packageFileName;
        QString url;
        const QString message =
            RaisedBy([&] { Form.DownloadVersionInfo("linver_arm.deb.txt", packageFileName, url); });
        // Only the first 99 characters remain, so the address after the host is lost.
        EXPECT_EQ(message,
                  (QStringLiteral("Error Could not resolve host: ") + QString::fromStdString(host)).left(99));
        EXPECT_EQ(LogLines().last(), message);
    }
}

// The server sends the file slowly, so the download runs long enough for timer events to be
// handled while it waits.
TEST_F(TVersionInfoTest, WhileTheServerTricklesTheWindowWorksAndCancelEndsTheDownload)
{
    FServer.AnswerTrickle("/linver_arm.deb.txt", 20);
    // Cancel only acts when enabled, as it is while a run is going on.
    Form.btCancel->setEnabled(true); // as during a run
    int ticks = 0;
    QTimer timer;
    // The third tick, about 30 ms in, clicks Cancel; earlier ticks show the event loop keeps
    // running during the download.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (++ticks == 3)
            QTest::mouseClick(Form.btCancel, Qt::LeftButton);
    });
    timer.start(10);
    QString packageFileName;
    QString url;
    EXPECT_EQ(RaisedBy([&] { Form.DownloadVersionInfo("linver_arm.deb.txt", packageFileName, url); }),
              QStringLiteral("Operation Canceled"));
    // No tick comes after the click, since the download ends on cancel and the timer's events stop
    // being handled.
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(LogLines(), (QStringList{QStringLiteral("Downloading version info file: ") + Base() +
                                           QStringLiteral("linver_arm.deb.txt"),
                                       QStringLiteral("Operation Canceled")}));
    EXPECT_TRUE(url.isEmpty());
}
