/*
 * Google Test cases that drive the settings routines through writes, reads and deletes, and check
 * what ends up in the INI files of the test's common folder or in the registry store. The fixture
 * gives each test a fresh common INI file and also makes it the thread's settings file. Tests that
 * call FreeSettingsObjects drop that file, so their values go to the registry instead. A fake
 * clock's tick count measures the waits of retried writes, and a message box recorder keeps every
 * warning text. Question dialogs are answered by an application-wide event filter, so the
 * user-facing paths can be checked without anyone clicking.
 */
#include "foundation/settings/KZUtilsSettings.h"
#include "foundation/core/BasicsPaths.h"
#include "foundation/settings/AnsiRegistry.h"
#include "foundation/settings/KZUtils.h"
#include "foundation/ui/Decision.h"
#include "foundation/ui/KZButton.h"
#include "tests/support/ConfigFolder.h"
#include "tests/support/FakeClock.h"
#include "tests/support/MessageBoxRecorder.h"
#include "tests/support/WithoutFileOverride.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Fixture shared by every test here. Each test starts with its own TKZIniFile named Test in the
// common config folder, and the admin check and the permission-question flag are put back
// afterwards so no test leaks them into the next one.
class SettingsFacadeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // KZUseIniWrite keeps ownership of the file object; the thread setting only borrows the
        // raw pointer from it.
        KZUseIniWrite = CreateCommonIniFile(QStringLiteral("Test"), IniClassOf<TKZIniFile>, true);
        ThreadSettingsIni() = KZUseIniWrite.get();
        // Cleared so each test can meet the once-per-process permission question afresh.
        PermissionFixAsked = false;
    }
    void TearDown() override
    {
        // Gives the owner read, write and search rights on the folder again, undoing the 0555 a
        // test may leave, before the settings objects are freed.
        chmod(QFile::encodeName(Folder()).constData(), 0700);
        FreeSettingsObjects();
        PermissionFixAsked = false;
        // Restores the admin check captured when the fixture was built, since one test swaps in a
        // lambda that always answers false.
        IsUserAnAdminProc = FSavedAdminProc;
    }

    QString Folder() const { return FConfig.Common() + QStringLiteral("/Test"); }
    // The default names the main settings file; separate sections pass their own file name.
    QString File(const QString& name = QStringLiteral("Test.ini")) const { return Folder() + '/' + name; }
    // What one entry of a file holds, as the file gives it back.
    QByteArray Entry(const QByteArray& section, const QByteArray& key,
                     const QString& name = QStringLiteral("Test.ini")) const
    {
        // A separate file object reads the path, so the check does not go through the settings
        // routines. "<missing>" marks an absent key, which an empty value cannot be mistaken for.
        TKZIniFile ini(File(name));
        return ini.ReadString(section, key, "<missing>");
    }
    void WriteRaw(const QByteArray& bytes) const
    {
        // Truncates and overwrites the main file; used to plant values in older stored forms.
        QFile file(File());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // Ticks of the fake clock since the fixture was built. Tests take the difference around one
    // call to measure the waiting it did.
    std::uint64_t Elapsed() const { return FClock.TickCount64() - FStartTick; }

    TConfigFolder FConfig;
    TFakeClock FClock;
    // Must stay declared after FClock: members are initialised in declaration order, and this one
    // reads the clock.
    std::uint64_t FStartTick = FClock.TickCount64();
    TMessageBoxRecorder FBoxes;
    // Captured at construction, before any test body replaces the global, so TearDown can restore
    // it.
    bool (*FSavedAdminProc)() = IsUserAnAdminProc;
};

// Reads one value straight from the registry key, opened read-only. It returns the same
// "<missing>" marker as Entry when the key or the value is absent, so tests can tell registry
// writes from file writes.
QByteArray RegistryValue(const QByteArray& name)
{
    TAnsiRegistry reg;
    if (!reg.OpenLocationReadOnly("Software\\Quorvanta") || !reg.ValueExists(name))
        return "<missing>";
    return reg.ReadString(name);
}

// Answers every question dialog as soon as it is shown, and keeps its title, text and count-down.
class TQuestionAnswerer : public QObject
{
public:
    // Installed on the application, so the events of every object pass through here, including
    // dialogs created later.
    TQuestionAnswerer() { qApp->installEventFilter(this); }
    ~TQuestionAnswerer() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* dialog = qobject_cast<TFDecision*>(watched);
        // Only the Show event of a decision dialog is acted on; every other event and object
        // passes untouched.
        if (dialog == nullptr || event->type() != QEvent::Show)
            return false;
        // Recorded as title|label text|count-down, for example ending in "|60" for a count-down of
        // 60.
        Questions << dialog->windowTitle() + '|' + dialog->Label1->text() + '|' +
                         QString::number(dialog->CountDown);
        auto* button = Answer ? dialog->btJa : dialog->btNein;
        // The click is queued with a zero delay instead of being made here. It then runs from the
        // event loop once the shown dialog is processing events, not inside its Show handling.
        QTimer::singleShot(0, button, [button] { button->click(); });
        // Returning false lets the Show event reach the dialog as usual.
        return false;
    }

    // False answers No and true answers Yes; a test may flip it between questions.
    bool Answer = false;
    QStringList Questions;
};

} // namespace

// Each case gives a value and the byte sizes of the entries it is stored in, in the order Long,
// Long_, Long__ and so on. A part holds at most 9998 bytes, so 25000 ASCII characters split into
// 9998 + 9998 + 5004. A cut never splits a UTF-8 sequence: 9997 'a' plus a four-byte emoji plus
// 100 'a' gives 9997 bytes, then 4 + 100 = 104.
TEST_F(SettingsFacadeTest, LongValuesAreContinuedWithoutCuttingACharacterAndReadBackWhole)
{
    const QString emoji = QStringLiteral("\U0001F600");
    // Worked blank case: 9997 'a', a blank and 1001 'b' make 10999 bytes. A cut at 9998 would end
    // the first part with the blank, and a cut at 9997 would start the next part with it, so the
    // cut falls at 9996 and leaves 1003. In the 3990-'a' case the parts sum to 12004, four more
    // than the value, because the extra bytes are the delimiters of parts kept in quotes.
    const struct
    {
        QString Value;
        // Expected size in bytes of each stored part, in key order.
        QList<int> PartBytes;
    } cases[] = {
        {QString(9998, u'a'), {9998}},
        {QString(9999, u'a'), {9998, 1}},
        {QString(25000, u'a'), {9998, 9998, 5004}},
        // No part ends or begins with a blank unless it would get shorter than 4000.
        {QString(9997, u'a') + QLatin1Char(' ') + QString(1001, u'b'), {9996, 1003}},
        // Blanks reaching down to the least part length are cut into; those parts keep them in quotes.
        {QString(3990, u'a') + QString(8000, u' ') + QString(10, u'b'), {4002, 8002}},
        {QString(4000, u'a') + QString(7000, u' ') + QLatin1Char('b'), {4000, 7003}},
        {QString(9998, u'ä'), {9998, 9998}},
        {QString(9997, u'a') + emoji + QString(100, u'a'), {9997, 104}},
        {QString(9996, u'a') + emoji, {9996, 4}},
        {QString(9997, u'a') + QStringLiteral("日本"), {9997, 6}},
        // A cut that comes down through blanks to a character of more than one byte never leaves a
        // first part below the least part length, which would end the read.
        {QStringLiteral("ä ").repeated(6000), {4001, 4002, 4001, 6000}},
        {QString(3998, u'a') + QStringLiteral("€") + QString(6000, u' ') + QString(100, u'b'), {4001, 6102}},
    };
    for (const auto& c : cases) {
        WriteRegistryString(QStringLiteral("Long"), c.Value, false, QStringLiteral("Main"));
        // Reading back must join all the parts into the exact value.
        EXPECT_EQ(ReadRegistryString(QStringLiteral("Long"), false, QStringLiteral("Main")), c.Value)
            << c.Value.size();
        QByteArray key = "Long";
        // Walks the continuation keys, each adding one underscore to the previous name. It checks
        // each part's size and that the part decodes without replacement characters, which a split
        // UTF-8 sequence would produce.
        for (const int bytes : c.PartBytes) {
            const QByteArray part = Entry("Main", key);
            EXPECT_EQ(part.size(), bytes) << c.Value.size() << " " << key.constData();
            EXPECT_FALSE(QString::fromUtf8(part).contains(QChar(0xFFFD))) << key.constData();
            key += '_';
        }
        // The key after the last expected part must be absent, so no extra continuation was
        // written.
        EXPECT_EQ(Entry("Main", key), "<missing>") << c.Value.size();
    }
}

TEST_F(SettingsFacadeTest, LongValuesCutInBlanksReadBackWholeFromTheRegistryToo)
{
    // Freeing the settings objects first sends section Main to the registry store. The cases whose
    // cuts fall into blanks are then checked there, for both the text and the byte-string
    // routines.
    FreeSettingsObjects();
    for (const QString& value :
         {QStringLiteral("ä ").repeated(6000),
          QString(3998, u'a') + QStringLiteral("€") + QString(6000, u' ') + QString(100, u'b'),
          QString(3999, u'a') + QString(7000, u' ') + QStringLiteral("b")}) {
        WriteRegistryString(QStringLiteral("Long"), value, false, QStringLiteral("Main"));
        EXPECT_EQ(ReadRegistryString(QStringLiteral("Long"), false, QStringLiteral("Main")), value)
            << value.size();
        // The byte-string routine gets the UTF-8 form of the same value and must return those
        // bytes unchanged.
        const QByteArray bytes = value.toUtf8();
        WriteRegistryStringA("LongA", bytes, false, QStringLiteral("Main"));
        EXPECT_EQ(ReadRegistryStringA(QByteArray("LongA"), false, QStringLiteral("Main")), bytes)
            << bytes.size();
    }
}

TEST_F(SettingsFacadeTest, StaleContinuationsGoOnlyWhenTheNewValueCouldHaveHadOne)
{
    const QString name = QStringLiteral("V");
    // Rewriting a 25000-character value with 5000 characters, which is at or above the 4000 least
    // part length, removes both old continuations.
    WriteRegistryString(name, QString(25000, u'x'), false, QStringLiteral("Main"));
    WriteRegistryString(name, QString(5000, u'y'), false, QStringLiteral("Main"));
    EXPECT_EQ(Entry("Main", "V_"), "<missing>");
    EXPECT_EQ(Entry("Main", "V__"), "<missing>");

    WriteRegistryString(name, QString(25000, u'x'), false, QStringLiteral("Main"));
    // 3000 characters is below the least part length, so the read ends at the first part. The
    // stale 9998-byte V_ stays in the file but is never joined onto the new value.
    WriteRegistryString(name, QString(3000, u'z'), false, QStringLiteral("Main"));
    EXPECT_EQ(Entry("Main", "V_").size(), 9998);
    EXPECT_EQ(ReadRegistryString(name, false, QStringLiteral("Main")), QString(3000, u'z'));

    // Deleting the name removes the value and all of its continuations.
    DeleteRegistryString(name, QStringLiteral("Main"));
    for (const QByteArray& key : {QByteArray("V"), QByteArray("V_"), QByteArray("V__")})
        EXPECT_EQ(Entry("Main", key), "<missing>") << key.constData();
}

// Each case pairs a value with the exact bytes in the file. A value that starts with a double
// quote or a bar is wrapped in bars, so "abc" in quotes is stored as |"abc"|. A quote only at the
// end, as in a", and plain text are stored unchanged.
TEST_F(SettingsFacadeTest, OuterQuotesSurviveThroughBars)
{
    const struct
    {
        QString Value;
        QByteArray Stored;
    } cases[] = {
        {QStringLiteral("\"abc\""), "|\"abc\"|"}, {QStringLiteral("|x|"), "||x||"},
        {QStringLiteral("\"x|"), "|\"x||"},       {QStringLiteral("\""), "|\"|"},
        {QStringLiteral("a\""), "a\""},           {QStringLiteral("plain"), "plain"},
    };
    for (const auto& c : cases) {
        WriteRegistryString(QStringLiteral("q"), c.Value, false, QStringLiteral("Main"));
        EXPECT_EQ(Entry("Main", "q"), c.Stored) << c.Value.toStdString();
        EXPECT_EQ(ReadRegistryString(QStringLiteral("q"), false, QStringLiteral("Main")), c.Value);
    }
    // Single quotes, and blanks at the ends, which the file would take off, come back as well; a
    // value that needs no bars is stored as it is.
    const QString longQuoted = QLatin1Char('\'') + QString(12000, u'x') + QLatin1Char('\'');
    for (const QString& value : {QStringLiteral("'abc'"), QStringLiteral("\"abc\" "),
                                 QStringLiteral(" \"abc\""), QStringLiteral("'"), QStringLiteral("'a\""),
                                 QStringLiteral(" padded "), QStringLiteral("'Pa$$ w#rd'"), longQuoted,
                                 QStringLiteral("'") + QString(9000, u'y') + QStringLiteral("' ") +
                                     QString(3000, u'z') + QStringLiteral(" '"),
                                 QStringLiteral("it's"), QStringLiteral("|")}) {
        // Each value goes through both the text routine in Main and the byte-string routine in
        // Devices, and must come back exactly.
        WriteRegistryString(QStringLiteral("s"), value, false, QStringLiteral("Main"));
        EXPECT_EQ(ReadRegistryString(QStringLiteral("s"), false, QStringLiteral("Main")), value)
            << value.left(20).toStdString();
        WriteRegistryStringA("p", value.toUtf8(), false, QStringLiteral("Devices"));
        EXPECT_EQ(ReadRegistryStringA(QByteArray("p"), false, QStringLiteral("Devices")), value.toUtf8())
            << value.left(20).toStdString();
    }
    // A quote inside the value needs no bars and is stored as written.
    WriteRegistryString(QStringLiteral("s"), QStringLiteral("it's"), false, QStringLiteral("Main"));
    EXPECT_EQ(Entry("Main", "s"), "it's");
    // What was stored before reads as it did.
    WriteRaw("[Main]\r\na=|x|\r\nb=||\r\nc=K\xe4se\r\nd='abc'\r\ne=\"abc\"\r\nf=| x |\r\n");
    // Older forms: outer bars and outer quotes are taken off, and blanks inside bars are kept, so
    // f reads " x ". b, two bars with nothing between them, comes back as "||".
    EXPECT_EQ(ReadRegistryString(QStringLiteral("a"), false, QStringLiteral("Main")), QStringLiteral("x"));
    EXPECT_EQ(ReadRegistryString(QStringLiteral("b"), false, QStringLiteral("Main")), QStringLiteral("||"));
    EXPECT_EQ(ReadRegistryString(QStringLiteral("d"), false, QStringLiteral("Main")), QStringLiteral("abc"));
    EXPECT_EQ(ReadRegistryString(QStringLiteral("e"), false, QStringLiteral("Main")), QStringLiteral("abc"));
    EXPECT_EQ(ReadRegistryString(QStringLiteral("f"), false, QStringLiteral("Main")), QStringLiteral(" x "));
    // Bytes that are not UTF-8 are read as the older single-byte text.
    EXPECT_EQ(ReadRegistryString(QStringLiteral("c"), false, QStringLiteral("Main")), QStringLiteral("Käse"));

    // Each CR and each LF in a name or a value becomes a blank, so CR LF turns into two blanks and
    // a lone LF into one.
    WriteRegistryString(QStringLiteral("Line\r\nName"), QStringLiteral("one\r\ntwo\nthree"), false,
                        QStringLiteral("Main"));
    EXPECT_EQ(ReadRegistryString(QStringLiteral("Line  Name"), false, QStringLiteral("Main")),
              QStringLiteral("one  two three"));
}

TEST_F(SettingsFacadeTest, SeparateSectionsLiveInFilesOfTheirOwnBeside)
{
    // Status and lastRUNtimes are separate sections. Their values go to Status.ini and
    // lastRUNtimes.ini beside Test.ini, and a read that spells the name in another case (status)
    // still finds the file.
    WriteRegistryString(QStringLiteral("k"), QStringLiteral("main"), false, QStringLiteral("Main"));
    WriteRegistryString(QStringLiteral("k"), QStringLiteral("status"), false, QStringLiteral("Status"));
    WriteRegistryString(QStringLiteral("k"), QStringLiteral("runs"), false, QStringLiteral("lastRUNtimes"));
    EXPECT_EQ(Entry("Status", "k", QStringLiteral("Status.ini")), "status");
    EXPECT_EQ(Entry("lastRUNtimes", "k", QStringLiteral("lastRUNtimes.ini")), "runs");
    EXPECT_EQ(Entry("Status", "k"), "<missing>");
    EXPECT_EQ(Entry("Main", "k"), "main");
    EXPECT_EQ(ReadRegistryString(QStringLiteral("k"), false, QStringLiteral("status")),
              QStringLiteral("status"));
    // Pins the index of two names: 16 for AVOIDTZCHECK and 0 for Main.
    EXPECT_EQ(IndexOfSeparateIniSection(QStringLiteral("AVOIDTZCHECK")), 16);
    EXPECT_EQ(IndexOfSeparateIniSection(QStringLiteral("Main")), 0);

    // The file of another section chooses the file, not the section inside it.
    WriteRegistryString(QStringLiteral("x"), QStringLiteral("1"), false, QStringLiteral("Devices"), true,
                        false, 0, false, false, QStringLiteral("Vault"));
    // The entry sits in section Devices inside Vault.ini, the file chosen by the last argument.
    EXPECT_EQ(Entry("Devices", "x", QStringLiteral("Vault.ini")), "1");
    EXPECT_EQ(ReadRegistryString(QStringLiteral("x"), false, QStringLiteral("Devices"), true, false,
                                 QStringLiteral("Vault")),
              QStringLiteral("1"));
    // Its continuations go to the same file, where the read looks for them.
    const QString longValue = QString(12000, u'v');
    WriteRegistryString(QStringLiteral("y"), longValue, false, QStringLiteral("Devices"), true, false, 0,
                        false, false, QStringLiteral("Vault"));
    // The 12000 characters split as 9998 in y and 12000 - 9998 = 2002 in y_, both inside
    // Vault.ini.
    EXPECT_EQ(Entry("Devices", "y_", QStringLiteral("Vault.ini")).size(), 2002);
    EXPECT_EQ(ReadRegistryString(QStringLiteral("y"), false, QStringLiteral("Devices"), true, false,
                                 QStringLiteral("Vault")),
              longValue);
}

TEST_F(SettingsFacadeTest, RegistryPseudoSectionAndNoRegisteredFileGoToTheRegistry)
{
    // The pseudo-section sends the value to the registry key, and no **REGISTRY** section turns up
    // in Test.ini.
    WriteRegistryString(QStringLiteral("EnlargeGUI"), QStringLiteral("125"), false, RegistrySectionName);
    EXPECT_EQ(RegistryValue("EnlargeGUI"), "125");
    EXPECT_FALSE(QFile(File()).exists() && QFile(File()).size() > 0 &&
                 Entry("**REGISTRY**", "EnlargeGUI") != "<missing>");
    EXPECT_EQ(ReadRegistryString(QStringLiteral("EnlargeGUI"), false, RegistrySectionName),
              QStringLiteral("125"));

    // With the settings objects freed, an ordinary section goes to the registry too and is split
    // the same way as in a file: 9998 in Big and 5004 in Big__ for 25000 characters.
    FreeSettingsObjects();
    const QString longValue = QString(25000, u'r');
    WriteRegistryString(QStringLiteral("Big"), longValue, false, QStringLiteral("Main"));
    EXPECT_EQ(RegistryValue("Big").size(), 9998);
    EXPECT_EQ(RegistryValue("Big__").size(), 5004);
    EXPECT_EQ(ReadRegistryString(QStringLiteral("Big"), false, QStringLiteral("Main")), longValue);
    // The byte-string read of an ASCII value equals its Latin-1 bytes.
    EXPECT_EQ(ReadRegistryStringA(QStringLiteral("Big"), QStringLiteral("Main")), longValue.toLatin1());
    DeleteRegistryString(QStringLiteral("Big"), QStringLiteral("Main"));
    // After the delete no continuation is left, and the read gives an empty string.
    EXPECT_EQ(RegistryValue("Big_"), "<missing>");
    EXPECT_EQ(ReadRegistryString(QStringLiteral("Big"), false, QStringLiteral("Main")), QString());
}

TEST_F(SettingsFacadeTest, ByteStringTwinsKeepTheBytes)
{
    // Bytes that are not all valid UTF-8, plus a control byte; the byte-string twins must store
    // and return them as they are.
    const QByteArray bytes = "K\xe4se \x01 \xc3\xa4";
    WriteRegistryStringA("dev", bytes, false, QStringLiteral("Devices"));
    EXPECT_EQ(Entry("Devices", "dev"), bytes);
    EXPECT_EQ(ReadRegistryStringA(QStringLiteral("dev"), QStringLiteral("Devices")), bytes);
    const QByteArray longBytes = QByteArray(9000, 'a') + QByteArray(2000, '\xe4');
    WriteRegistryStringA("long", longBytes, false, QStringLiteral("Devices"));
    // 9000 + 2000 = 11000 bytes, so the first part takes the full 9998.
    EXPECT_EQ(Entry("Devices", "long").size(), 9998);
    EXPECT_EQ(ReadRegistryStringA(QByteArray("long"), false, QStringLiteral("Devices")), longBytes);
    DeleteRegistryString(QByteArray("long"), QStringLiteral("Devices"));
    EXPECT_EQ(Entry("Devices", "long_"), "<missing>");
}

TEST_F(SettingsFacadeTest, DirectRoutinesAndTheCommonFolder)
{
    // The direct routines take the key path and the root themselves. A missing integer value and a
    // value stored as a string both read as -1. A write under HKEY_LOCAL_MACHINE is expected to
    // fail here.
    EXPECT_TRUE(DirectWriteRegistryString(QStringLiteral("Software\\Direct"), QStringLiteral("s"),
                                          QStringLiteral("wert ä"), HKEY_CURRENT_USER, KEY_WOW64_64KEY));
    EXPECT_EQ(DirectReadRegistryString(QStringLiteral("Software\\Direct"), QStringLiteral("s"),
                                       HKEY_CURRENT_USER, KEY_WOW64_64KEY),
              QStringLiteral("wert ä"));
    EXPECT_EQ(DirectReadRegistryInteger(QStringLiteral("Software\\Direct"), QStringLiteral("missing"),
                                        HKEY_CURRENT_USER, 0),
              -1);
    EXPECT_EQ(DirectReadRegistryInteger(QStringLiteral("Software\\Direct"), QStringLiteral("s"),
                                        HKEY_CURRENT_USER, 0),
              -1);
    EXPECT_FALSE(DirectWriteRegistryString(QStringLiteral("SOFTWARE\\Other"), QStringLiteral("s"),
                                           QStringLiteral("v"), HKEY_LOCAL_MACHINE, 0));

    QFile idFile(FConfig.Path() + QStringLiteral("/machine-id"));
    ASSERT_TRUE(idFile.open(QIODevice::WriteOnly));
    idFile.write("00112233445566778899aabbccddeeff\n");
    idFile.close();
    // With a machine-id file set, the MachineGuid read returns the file's 32 hex digits grouped
    // 8-4-4-4-12 with dashes. The file is unset afterwards so later reads are not affected.
    SetMachineIdFile(idFile.fileName());
    EXPECT_EQ(DirectReadRegistryString(QStringLiteral("SOFTWARE\\Microsoft\\Cryptography"),
                                       QStringLiteral("MachineGuid"), HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY),
              QStringLiteral("00112233-4455-6677-8899-aabbccddeeff"));
    SetMachineIdFile({});

    // The fixture's file sits at Test/Test.ini under the common folder.
    EXPECT_EQ(KZUseIniWrite->FileName(), FConfig.Common() + QStringLiteral("/Test/Test.ini"));
    // Without ALLUSERSPROFILE, the common data folder falls back to data/<program> under the
    // config path.
    qunsetenv("ALLUSERSPROFILE");
    EXPECT_EQ(GetCommonDataFolder(QStringLiteral("Prog")), FConfig.Path() + QStringLiteral("/data/Prog"));
}

// MaxRetries 0 is expected to give 49 waits of 100 ms, as between 50 attempts, and 3 gives 2
// waits, as between 3 attempts. Each case removes the folder before writing, so every attempt
// fails.
TEST_F(SettingsFacadeTest, AWriteThatKeepsFailingIsTriedAgainThenReportedOnce)
{
    const struct
    {
        QString Section;
        std::int32_t MaxRetries;
        std::uint64_t Waited;
        int Warnings;
    } cases[] = {
        {QStringLiteral("Main"), 0, 49 * 100, 1},
        {QStringLiteral("Main"), 3, 2 * 100, 1},
        // A failing separate "Reports" file is given up silently.
        {QStringLiteral("Reports"), 0, 49 * 100, 0},
    };
    for (const auto& c : cases) {
        GetSettingsIniFile(c.Section, true); // the separate file exists before its folder goes
        // With the folder gone, every attempt fails with code 2, which the warning text quotes.
        QDir(Folder()).removeRecursively();
        const std::uint64_t start = Elapsed();
        const auto boxesBefore = FBoxes.Texts().size();
        WriteRegistryString(QStringLiteral("k"), QStringLiteral("v"), false, c.Section, true, false,
                            c.MaxRetries);
        EXPECT_EQ(Elapsed() - start, c.Waited) << c.Section.toStdString() << c.MaxRetries;
        ASSERT_EQ(FBoxes.Texts().size() - boxesBefore, c.Warnings);
        if (c.Warnings > 0) {
            const QString text = FBoxes.Texts().last();
            EXPECT_TRUE(
                text.startsWith(QStringLiteral("Error writing to INI file.\r\n\r\nException message: Error 2 "
                                               "writing to INI file ")))
                << text.toStdString();
            // The warning names the section, the file path, the object type code, the option name
            // and the quoted value.
            EXPECT_TRUE(text.contains(
                QStringLiteral("Tried to write to section \"Main\"\r\nINI file name is ") + File() +
                QStringLiteral("\r\nINI object type code is I\r\n\r\nOption name : "
                               "k\r\nOption value: \"v\"")));
        }
    }
    // A missing folder is not a permission problem, so the permission question is never raised.
    EXPECT_FALSE(PermissionFixAsked);
}

// For the main file and for Vault.ini, a named pipe stands where the file should be. The read
// returns empty with one warning, the write is refused with a second warning, and the pipe is
// still a pipe afterwards.
TEST_F(SettingsFacadeTest, APipeInPlaceOfTheSettingsFileOrTheVaultIsReportedAndLeftAsItIs)
{
    for (const QString& section : {QStringLiteral("Main"), QStringLiteral("Vault")}) {
        SCOPED_TRACE(section.toStdString());
        const QString file =
            File(section == QLatin1String("Main") ? QStringLiteral("Test.ini") : QStringLiteral("Vault.ini"));
        // mkfifo fails on an existing path, so this must run before anything creates that file.
        ASSERT_EQ(mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        const auto boxesBefore = FBoxes.Texts().size();
        const std::uint64_t start = Elapsed();
        EXPECT_EQ(ReadRegistryStringA(QByteArray("pwd_x"), false, section), QByteArray());
        WriteRegistryStringA("pwd_x", "secret", false, section);
        // Refused at once: what stands there stays, so trying again would only wait.
        EXPECT_EQ(Elapsed() - start, 0u);
        const QStringList shown = FBoxes.Texts().mid(boxesBefore);
        ASSERT_EQ(shown.size(), 2) << shown.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(shown[0].startsWith(file + QStringLiteral(" is not a regular file")))
            << shown[0].toStdString();
        EXPECT_TRUE(shown[1].startsWith(QStringLiteral("Error writing to INI file.")));
        EXPECT_TRUE(shown[1].contains(file + QStringLiteral(" is not a regular file")))
            << shown[1].toStdString();
        struct stat info
        {
        };
        // lstat, not stat, so the check looks at the path itself.
        ASSERT_EQ(lstat(QFile::encodeName(file).constData(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
    }
    // A path that is not a regular file is refused without raising the permission question.
    EXPECT_FALSE(PermissionFixAsked);
}

TEST_F(SettingsFacadeTest, AccessDeniedAsksOnceAndTheFixLetsTheWriteThrough)
{
    // Pretends the user is not an admin; TearDown puts the saved check back.
    IsUserAnAdminProc = [] { return false; };
    TQuestionAnswerer answerer;
    const QStringList& questions = answerer.Questions;
    WriteRegistryString(QStringLiteral("old"), QStringLiteral("1"), false, QStringLiteral("Main"));
    // 0555 leaves the folder readable and searchable but not writable. It is set after "old" was
    // written, so Test.ini already exists.
    ASSERT_EQ(chmod(QFile::encodeName(Folder()).constData(), 0555), 0);
    const TWithoutFileOverride asUser;

    // Declined: one warning, no further attempt, no wait.
    WriteRegistryString(QStringLiteral("k"), QStringLiteral("v"), false, QStringLiteral("Main"));
    // The question's title, its text with the folder path and its count-down of 60 are all
    // checked.
    ASSERT_EQ(questions.size(), 1) << FBoxes.Texts().join("\n").toStdString();
    EXPECT_EQ(questions.first(),
              QStringLiteral("Please confirm|Quorvanta needs to adjust configuration file "
                             "permissions to be able to save status information.\r\n\r\nOK to "
                             "give Quorvanta write access to the files in ") +
                  Folder() + QStringLiteral("?|60"));
    // Declining yields exactly one warning box and no waiting.
    EXPECT_EQ(FBoxes.Texts().size(), 1);
    EXPECT_EQ(Elapsed(), 0u);
    // Later failures in the process get no question.
    WriteRegistryString(QStringLiteral("k2"), QStringLiteral("v"), false, QStringLiteral("Main"));
    EXPECT_EQ(questions.size(), 1);
    EXPECT_EQ(FBoxes.Texts().size(), 2);
    // With the error flag set, the same failure throws EKZIniFileException instead of showing a
    // box.
    EXPECT_THROW(WriteRegistryString(QStringLiteral("k3"), QStringLiteral("v"), false, QStringLiteral("Main"),
                                     true, true),
                 EKZIniFileException);

    // Accepted: the folder is made writable and the write goes through at once.
    PermissionFixAsked = false;
    answerer.Answer = true;
    // Answering Yes makes the folder writable, and the same write succeeds at once with no further
    // box; the earlier value "old" is kept.
    WriteRegistryString(QStringLiteral("k"), QStringLiteral("v"), false, QStringLiteral("Main"));
    EXPECT_EQ(questions.size(), 2);
    EXPECT_EQ(FBoxes.Texts().size(), 2);
    EXPECT_EQ(Entry("Main", "k"), "v");
    EXPECT_EQ(Entry("Main", "old"), "1");
}

TEST_F(SettingsFacadeTest, AfterTheFixAStillFailingWriteEndsSilentlyAfterTenFailures)
{
    WriteRegistryString(QStringLiteral("k"), QStringLiteral("old"), false, QStringLiteral("Main"));
    // Another user's file stays refused whatever the fix does.
    ASSERT_EQ(chown(QFile::encodeName(File()).constData(), 65534, 65534), 0);
    const std::uint64_t start = Elapsed();
    // No admin override is set here. After the permission change has been tried, giving up after
    // the tenth failure is silent, and the file keeps "old".
    WriteRegistryString(QStringLiteral("k"), QStringLiteral("new"), false, QStringLiteral("Main"));
    // The fix's own wait, then eight waits of 500 ms between the failures two to ten.
    EXPECT_EQ(Elapsed() - start, 500u + 8 * 500u);
    EXPECT_TRUE(FBoxes.Texts().isEmpty());
    // The flag shows that the question was raised, so a later failure in the same process would
    // not ask again.
    EXPECT_TRUE(PermissionFixAsked);
    EXPECT_EQ(Entry("Main", "k"), "old");
}

namespace {

// A registry store that refuses its file loses no write in silence: a caller that asks for errors
// gets one, any other caller's user is told once, with the reason; the store is left as it was.
TEST_F(SettingsFacadeTest, ARegistryStoreThatRefusesItsFileIsReportedAndLeftAsItIs)
{
    // Stored while the store is still readable, so the test can later check that deleting it
    // fails.
    WriteRegistryString(QStringLiteral("kept"), QStringLiteral("1"), false, RegistrySectionName);
    ASSERT_EQ(RegistryValue("kept"), "1");
    const QString store = RegistryStoreFolder() + QStringLiteral("/HKEY_CURRENT_USER");
    // A store file with one key nested 20000 levels deep: one "a" plus 19999 more, which the store
    // rejects as corrupt.
    QByteArray nested = "QLIREG 1\n[a";
    for (int level = 1; level < 20000; ++level)
        nested += "\\a";
    nested += "] 0\n";
    const struct
    {
        const char* Kind;
        bool Pipe;
        QString Reason;
    } stores[] = {
        {"nested too deep", false, QStringLiteral("The configuration registry database is corrupt.")},
        {"named pipe", true, QStringLiteral("The configuration registry key could not be read.")},
    };
    const struct
    {
        const char* Kind;
        // Each way of writing runs once asking for errors and once not.
        std::function<void(bool raiseErrors)> Write;
    } writes[] = {
        {"text",
         [](bool raiseErrors) {
             // The text and byte-string writes use the registry pseudo-section, so they reach the
             // store whether or not the settings objects are freed.
             WriteRegistryString(QStringLiteral("k"), QStringLiteral("v"), false, RegistrySectionName, true,
                                 raiseErrors);
         }},
        {"bytes",
         [](bool raiseErrors) {
             WriteRegistryStringA("k", "v", false, RegistrySectionName, true, raiseErrors);
         }},
        // Without a settings file every section lives in the registry.
        {"no settings file",
         [](bool raiseErrors) {
             // Called on both runs of this write, so the Main write that follows has no settings
             // file and goes to the registry.
             FreeSettingsObjects();
             WriteRegistryString(QStringLiteral("k"), QStringLiteral("v"), false, QStringLiteral("Main"),
                                 true, raiseErrors);
         }},
    };
    for (const auto& s : stores) {
        SCOPED_TRACE(s.Kind);
        // Drops whatever store the previous case left before planting the broken one.
        QFile::remove(store);
        if (s.Pipe) {
            ASSERT_EQ(mkfifo(QFile::encodeName(store).constData(), 0600), 0);
        } else {
            QFile file(store);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(nested);
        }
        for (const auto& w : writes) {
            SCOPED_TRACE(w.Kind);
            const auto boxesBefore = FBoxes.Texts().size();
            // Asking for errors throws and shows nothing. Not asking swallows the error and shows
            // exactly one box with the reason and the option name.
            EXPECT_THROW(w.Write(true), Exception);
            EXPECT_EQ(FBoxes.Texts().size(), boxesBefore);
            EXPECT_NO_THROW(w.Write(false));
            const QStringList shown = FBoxes.Texts().mid(boxesBefore);
            ASSERT_EQ(shown.size(), 1) << shown.join(QLatin1Char('|')).toStdString();
            EXPECT_TRUE(shown[0].startsWith(QStringLiteral("Reg writing problem")) &&
                        shown[0].contains(s.Reason) && shown[0].contains(QStringLiteral("Option name : k")))
                << shown[0].toStdString();
        }
        // A value that cannot be deleted stays: the user is told so, too.
        const auto boxesBefore = FBoxes.Texts().size();
        // The delete shows one box with the same reason.
        DeleteRegistryString(QStringLiteral("kept"), RegistrySectionName);
        const QStringList shown = FBoxes.Texts().mid(boxesBefore);
        ASSERT_EQ(shown.size(), 1) << shown.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(shown[0].contains(s.Reason) && shown[0].contains(QStringLiteral("Option name : kept")))
            << shown[0].toStdString();

        struct stat info
        {
        };
        ASSERT_EQ(lstat(QFile::encodeName(store).constData(), &info), 0);
        // The pipe must still be a pipe, and the corrupt file must hold exactly the bytes written,
        // so the failing calls left the store as it was.
        EXPECT_EQ(S_ISFIFO(info.st_mode), s.Pipe);
        if (!s.Pipe) {
            QFile file(store);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_TRUE(file.readAll() == nested);
        }
    }
}

} // namespace
