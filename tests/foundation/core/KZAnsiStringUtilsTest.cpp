/*
 * Checks the string helpers: one-based searches that remember the last position per thread,
 * replacement that keeps case, masking, number formatting, flag parsing and the GetEnv lookup.
 * GetEnv is tested through TEnvironmentFixture. It installs a reader that returns FakeParams as
 * the command line. After each test it restores the reader, TempEnvValue and HomeOverride and
 * unsets the variables it set. The tests expect a set TempEnvValue to answer for TEMP over the
 * environment, a command-line name=value to win over the environment, and HOME and APPWORKDIR to
 * be derived by their own rules.
 */
#include "foundation/core/KZAnsiStringUtils.h"
#include "tests/support/CheckpointCapture.h"

#include <QLocale>
#include <gtest/gtest.h>
#include <thread>

namespace {

// The command line, the recorded TEMP value and environment variables as a test wants them,
// all put back afterwards.
QStringList FakeParams;

// Installed as CommandLineParamsReader, so GetEnv sees FakeParams as the command line.
QStringList ReadFakeParams()
{
    return FakeParams;
}

class TEnvironmentFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        // The saved reader and TEMP value are put back in TearDown, so one test's fake command
        // line cannot reach the next.
        FSavedReader = CommandLineParamsReader;
        CommandLineParamsReader = ReadFakeParams;
        FakeParams.clear();
        FSavedTemp = TempEnvValue.GetString();
    }
    void TearDown() override
    {
        CommandLineParamsReader = FSavedReader;
        TempEnvValue.SetString(FSavedTemp);
        // HomeOverride is reset to empty, not to a saved value, so tests must start with it empty.
        HomeOverride.SetString(QString());
        for (const QByteArray& name : FSetNames)
            qunsetenv(name.constData());
    }
    // Remembers each name so that TearDown can unset it.
    void SetEnv(const QByteArray& name, const QByteArray& value)
    {
        qputenv(name.constData(), value);
        FSetNames << name;
    }

private:
    TCommandLineParamsReader FSavedReader = nullptr;
    QString FSavedTemp;
    QList<QByteArray> FSetNames;
};

} // namespace

TEST(KZAnsiStringUtils, FindPosIsOneBasedAndRemembersPerThread)
{
    // "lo" starts at the fourth character of "hello", so 4; a miss gives 0.
    EXPECT_EQ(FindPos(QStringLiteral("lo"), QStringLiteral("hello")), 4);
    EXPECT_EQ(LastFoundPos(), 4);
    EXPECT_EQ(FindPos(QStringLiteral("x"), QStringLiteral("hello")), 0);
    // An empty needle matches at position 1.
    EXPECT_EQ(FindPos(QString(), QStringLiteral("hello")), 1);
    EXPECT_EQ(FindPosA(QByteArray("b"), QByteArray("abc")), 2);
    EXPECT_EQ(LastFoundPos(), 2);
    // A new thread sees 0, so the last position is kept per thread and one thread's search never
    // changes another's.
    std::thread([] { EXPECT_EQ(LastFoundPos(), 0); }).join();
    EXPECT_EQ(LastFoundPos(), 2);
}

TEST(KZAnsiStringUtils, ReplaceAll)
{
    // In the double-blank case, starting again from the beginning turns "a  b   c" into "a b   c",
    // then "a b  c", then "a b c".
    struct
    {
        const char *S, *Old, *New, *Result;
        bool Replaced;
    } const cases[] = {
        {"aaa", "a", "b", "bbb", true},
        {"aa", "a", "ab", "aba", true}, // the new text holds the old one: first occurrence only
        {"abc", "", "x", "abc", false},
        {"abc", "x", "y", "abc", false},
        {"a  b   c", "  ", " ", "a b c", true}, // each search starts again from the beginning
        {"xyz", "y", "", "xz", true},
    };
    // ReplaceAll and ReplaceAllA must agree on every case; the bool tells whether anything
    // changed, and an empty old text changes nothing.
    for (const auto& c : cases) {
        QString s = QString::fromLatin1(c.S);
        EXPECT_EQ(ReplaceAll(s, QString::fromLatin1(c.Old), QString::fromLatin1(c.New)), c.Replaced) << c.S;
        EXPECT_EQ(s, QString::fromLatin1(c.Result)) << c.S << " " << c.Old;
        QByteArray a(c.S);
        EXPECT_EQ(ReplaceAllA(a, c.Old, c.New), c.Replaced) << c.S;
        EXPECT_EQ(a, QByteArray(c.Result)) << c.S << " " << c.Old;
    }
}

TEST(KZAnsiStringUtils, ReplaceTextKeepCase)
{
    // Matching ignores case, and each replacement takes the case of its match's first letter:
    // "World" with "earth" gives "Earth", and "world" with "Earth" gives "earth".
    struct
    {
        QString S, Old, New;
        // With WholeWord a match followed by a letter is skipped, as in "worlds", but one followed
        // by a digit, as in "world1", is replaced.
        bool WholeWord, OnlyFirst;
        QString Result;
        bool Replaced;
    } const cases[] = {
        {QStringLiteral("Hello world"), QStringLiteral("WORLD"), QStringLiteral("earth"), false, false,
         QStringLiteral("Hello earth"), true},
        {QStringLiteral("World"), QStringLiteral("WORLD"), QStringLiteral("earth"), false, false,
         QStringLiteral("Earth"), true},
        {QStringLiteral("world World"), QStringLiteral("world"), QStringLiteral("Earth"), false, false,
         QStringLiteral("earth Earth"), true},
        {QStringLiteral("world World"), QStringLiteral("world"), QStringLiteral("earth"), false, true,
         QStringLiteral("earth World"), true},
        // Only an ASCII first letter passes its case on; any other takes the new text as given.
        {QStringLiteral("\u00DCBER"), QStringLiteral("\u00FCber"), QStringLiteral("unter"), false, false,
         QStringLiteral("unter"), true},
        {QStringLiteral("worlds"), QStringLiteral("world"), QStringLiteral("earth"), true, false,
         QStringLiteral("worlds"), false},
        {QStringLiteral("worlds world1"), QStringLiteral("world"), QStringLiteral("earth"), true, false,
         QStringLiteral("worlds earth1"), true},
        {QStringLiteral("banana"), QStringLiteral("a"), QStringLiteral("aa"), false, false,
         QStringLiteral("baanana"), true},
        {QStringLiteral("a-b-c"), QStringLiteral("-"), QString(), false, false, QStringLiteral("abc"), true},
        {QStringLiteral("abc"), QString(), QStringLiteral("x"), false, false, QStringLiteral("abc"), false},
        // The search goes on after the inserted text, never into it.
        {QStringLiteral("aaa"), QStringLiteral("aa"), QStringLiteral("ba"), false, false,
         QStringLiteral("baa"), true},
        {QStringLiteral("abb"), QStringLiteral("ab"), QStringLiteral("xya"), false, false,
         QStringLiteral("xyab"), true},
        {QStringLiteral("ab"), QStringLiteral("abc"), QStringLiteral("x"), false, false, QStringLiteral("ab"),
         false},
    };
    // The banana case expects only the first "a" replaced, the same rule ReplaceAll keeps when the
    // new text holds the old one.
    for (const auto& c : cases) {
        QString s = c.S;
        EXPECT_EQ(ReplaceTextKeepCase(s, c.Old, c.New, c.WholeWord, c.OnlyFirst), c.Replaced)
            << qPrintable(c.S) << " " << qPrintable(c.Old);
        EXPECT_EQ(s, c.Result) << qPrintable(c.S) << " " << qPrintable(c.Old);
    }
    // The copy form returns the changed text, and each match of "ONE" keeps its own first-letter
    // case.
    EXPECT_EQ(
        ReplaceTextKeepCaseCopy(QStringLiteral("One one"), QStringLiteral("ONE"), QStringLiteral("two")),
        QStringLiteral("Two two"));
    // The TS form edits a TThreadSafeUnicodeString, and the capital P of "Pass" makes "Key".
    TThreadSafeUnicodeString ts(QStringLiteral("Pass=x"));
    EXPECT_TRUE(ReplaceTextKeepCaseTS(ts, QStringLiteral("pass"), QStringLiteral("key"), false, false));
    EXPECT_EQ(ts.GetString(), QStringLiteral("Key=x"));
}

TEST(KZAnsiStringUtils, SmallByteStringRoutines)
{
    EXPECT_EQ(EscapeDoubleQuotesA("say \"hi\""), QByteArray("say \\\"hi\\\""));
    // Every blank becomes '0', so " 7 1" reads "0701".
    EXPECT_EQ(BlanksToZeros(" 7 1"), QByteArray("0701"));
    EXPECT_EQ(CopyAnsiString("secret"), QByteArray("secret"));
    // Padding goes on the left; a number wider than the width, such as -42 in 2, is kept whole.
    EXPECT_EQ(IntToStrWidthA(42, 5), QByteArray("   42"));
    EXPECT_EQ(IntToStrWidthA(-42, 2), QByteArray("-42"));
    EXPECT_EQ(IntToStrWidthA(0, 0), QByteArray("0"));
    QString s;
    // Width 8 with 2 decimals rounds 3.14159 to "3.14" and pads it with four blanks to eight
    // characters; the decimal point follows the current QLocale.
    FloatToStrWidth(8, 2, s, 3.14159);
    const QString point = QLocale().decimalPoint();
    EXPECT_EQ(s, QStringLiteral("    3") + point + QStringLiteral("14"));
    FloatToStrWidth(1, 0, s, -12.0);
    EXPECT_EQ(s, QStringLiteral("-12"));
    // The default locale is restored before the check, so a failed expectation does not leave
    // German behind for later tests.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    FloatToStrWidth(0, 1, s, 1234.5);
    QLocale::setDefault(saved);
    EXPECT_EQ(s, QStringLiteral("1234,5")); // no group separators
}

TEST(KZAnsiStringUtils, Masking)
{
    // The short masks keep one character at each end once there are three. The long mask keeps one
    // in front and two behind at length 8, and two in front and three behind at length 12.
    struct
    {
        const char *In, *Short, *Long;
    } const cases[] = {
        {"", "", ""},
        {"a", "a", "a"},
        {"ab", "ab", "ab"},
        {"abc", "axc", "axc"},
        {"secret", "sxxxxt", "sxxxxt"},
        {"1234567", "1xxxxx7", "1xxxxx7"},
        {"12345678", "1xxxxxx8", "1xxxxx78"},             // positions 2 to 6
        {"abcdefghijkl", "axxxxxxxxxxl", "abxxxxxxxjkl"}, // positions 3 to 9
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MaskString(QString::fromLatin1(c.In)), QString::fromLatin1(c.Short)) << c.In;
        EXPECT_EQ(MaskAnsiString(c.In), QByteArray(c.Short)) << c.In;
        EXPECT_EQ(MaskLongString(QString::fromLatin1(c.In)), QString::fromLatin1(c.Long)) << c.In;
    }
}

TEST(KZAnsiStringUtils, CharactersAndFlags)
{
    // "Yes", "ja" and "1" forms pass; a leading blank, "N", "0" and "true" do not.
    for (const char* yes : {"y", "Yes", "J", "ja", "1"})
        EXPECT_TRUE(IsYesString(QString::fromLatin1(yes))) << yes;
    for (const char* no : {"", " y", "N", "0", "true"})
        EXPECT_FALSE(IsYesString(QString::fromLatin1(no))) << no;
    // An empty string gives a blank instead of failing.
    EXPECT_EQ(FirstCharOrBlank(QString()), QLatin1Char(' '));
    EXPECT_EQ(BoolToYN(true), QStringLiteral("Y"));
    EXPECT_EQ(BoolToYN(false), QStringLiteral("N"));
    // IsASCII accepts everything up to U+007F, the DEL control character included, and rejects
    // U+0080.
    EXPECT_TRUE(IsASCII(QStringLiteral("abc~\u007F")));
    EXPECT_FALSE(IsASCII(QStringLiteral("\u0080")));
    EXPECT_TRUE(IsASCIILetter('z'));
    EXPECT_FALSE(IsASCIILetter('['));
    // Only a-z and A-Z count; '[' comes right after 'Z' and is rejected, as is a letter outside
    // ASCII.
    EXPECT_FALSE(IsASCIILetter(QChar(u'\u00E4')));

    // An empty prefix matches, a prefix longer than the string does not, and the comparison is
    // case-sensitive.
    EXPECT_TRUE(StartsWith(QStringLiteral("abc"), QString()));
    EXPECT_TRUE(StartsWith(QStringLiteral("abc"), QStringLiteral("ab")));
    EXPECT_FALSE(StartsWith(QStringLiteral("abc"), QStringLiteral("AB")));
    EXPECT_FALSE(StartsWith(QStringLiteral("a"), QStringLiteral("ab")));
    EXPECT_TRUE(EndsWith(QStringLiteral("abc"), QStringLiteral("bc")));
    EXPECT_TRUE(EndsWith(QString(), QString()));
    EXPECT_FALSE(EndsWith(QStringLiteral("c"), QStringLiteral("bc")));
    EXPECT_TRUE(StartsWithA("abc", "a"));
    EXPECT_FALSE(StartsWithA("abc", "b"));
}

TEST(KZAnsiStringUtils, QuoteParamValueAndTruncateAtNul)
{
    // A value holding a blank is quoted; in name=value form only the part after = is quoted, and a
    // value without blanks stays as it is.
    EXPECT_EQ(QuoteParamValue(QStringLiteral("a b")), QStringLiteral("\"a b\""));
    EXPECT_EQ(QuoteParamValue(QStringLiteral("x=a b")), QStringLiteral("x=\"a b\""));
    EXPECT_EQ(QuoteParamValue(QStringLiteral("x=ab")), QStringLiteral("x=ab"));
    QString s = QStringLiteral("ab") + QChar(0) + QStringLiteral("cd");
    // Cuts at the first NUL, dropping it and everything after it.
    TruncateAtNul(s);
    EXPECT_EQ(s, QStringLiteral("ab"));
}

TEST_F(TEnvironmentFixture, TempNamesAnswerTheRecordedValue)
{
    // While TempEnvValue is set, it answers for TEMP, TMP, tmp and temp, even over a TMP in the
    // environment.
    TempEnvValue.SetString(QStringLiteral("/recorded"));
    SetEnv("TMP", "/elsewhere");
    for (const char* name : {"TEMP", "TMP", "tmp", "temp"})
        EXPECT_EQ(GetEnv(QString::fromLatin1(name)), QStringLiteral("/recorded")) << name;
    EXPECT_EQ(GetEnv(QStringLiteral("Temp")), QString()); // only the four spellings
    // Once TempEnvValue is cleared, the environment is read again.
    TempEnvValue.SetString(QString());
    EXPECT_EQ(GetEnv(QStringLiteral("TMP")), QStringLiteral("/elsewhere"));
}

TEST_F(TEnvironmentFixture, CommandLineOverridesTheEnvironment)
{
    SetEnv("QLI_TEST_VALUE", "from-env");
    EXPECT_EQ(GetEnv(QStringLiteral("QLI_TEST_VALUE")), QStringLiteral("from-env"));
    // The first matching parameter wins and names compare without case, so "first" beats "second".
    FakeParams = {QStringLiteral("-v"), QStringLiteral("qli_Test_value=first"),
                  QStringLiteral("QLI_TEST_VALUE=second"),
                  QStringLiteral("long=") + QString(300, QLatin1Char('L'))};
    // TCheckpointCapture counts the checkpoints GetEnv reports while it lives: one naming the
    // variable asked for and one giving the value found.
    TCheckpointCapture cps;
    EXPECT_EQ(GetEnv(QStringLiteral("QLI_TEST_VALUE")), QStringLiteral("first"));
    EXPECT_EQ(cps.Count("GetEnv:QLI_TEST_VALUE"), 1);
    EXPECT_EQ(cps.Count("GetEnv=first"), 1);
    // The 300-character value comes back as its first 255 characters.
    EXPECT_EQ(GetEnv(QStringLiteral("LONG")), QString(255, QLatin1Char('L')));
    EXPECT_EQ(GetEnv(QStringLiteral("QLI_TEST_VALU")), QString()); // the "=" must follow the name
    EXPECT_EQ(GetEnv(QStringLiteral("QLI_NOT_SET")), QString());

    // A TEMP parameter is used once the recorded TEMP value is empty.
    FakeParams = {QStringLiteral("TEMP=/from-args")};
    TempEnvValue.SetString(QString());
    EXPECT_EQ(GetEnv(QStringLiteral("TEMP")), QStringLiteral("/from-args"));
}

TEST_F(TEnvironmentFixture, HomeAndWorkFolder)
{
    SetEnv("HOME", "/home/env");
    // An empty product home variable counts as unset, so HOME comes from the environment, and the
    // work folder is HOME plus a fixed folder name.
    SetEnv("QUORVANTA_HOME", "");
    EXPECT_EQ(GetEnv(QStringLiteral("HOME")), QStringLiteral("/home/env"));
    EXPECT_EQ(GetEnv(QStringLiteral("APPWORKDIR")), QStringLiteral("/home/env/.Quorvanta"));
    // Once set, the product home variable replaces HOME as given, trailing slash included, and the
    // folder name is joined with no second slash.
    SetEnv("QUORVANTA_HOME", "/home/product/");
    EXPECT_EQ(GetEnv(QStringLiteral("HOME")), QStringLiteral("/home/product/"));
    EXPECT_EQ(GetEnv(QStringLiteral("APPWORKDIR")), QStringLiteral("/home/product/.Quorvanta"));
    // A home parameter on the command line wins over both variables; later HomeOverride wins over
    // the environment.
    FakeParams = {QStringLiteral("home=/X")};
    EXPECT_EQ(GetEnv(QStringLiteral("HOME")), QStringLiteral("/X"));
    FakeParams.clear();
    HomeOverride.SetString(QStringLiteral("/override"));
    EXPECT_EQ(GetEnv(QStringLiteral("HOME")), QStringLiteral("/override"));
    // An APPWORKDIR parameter is taken as given instead of being derived from HOME.
    FakeParams = {QStringLiteral("APPWORKDIR=/work")};
    EXPECT_EQ(GetEnv(QStringLiteral("APPWORKDIR")), QStringLiteral("/work"));
}

TEST_F(TEnvironmentFixture, GetEnvironmentVariableEx)
{
    SetEnv("QLI_TEST_INNER", "in");
    SetEnv("QLI_TEST_OUTER", "x-%QLI_TEST_INNER%-%QLI_NOT_SET%");
    QString value = QStringLiteral("old");
    // With false the value comes back unexpanded.
    EXPECT_TRUE(GetEnvironmentVariableEx(QStringLiteral("QLI_TEST_OUTER"), value, false));
    EXPECT_EQ(value, QStringLiteral("x-%QLI_TEST_INNER%-%QLI_NOT_SET%"));
    // With true, %NAME% parts are filled from the environment, and a reference to an unset
    // variable stays as written.
    EXPECT_TRUE(GetEnvironmentVariableEx(QStringLiteral("QLI_TEST_OUTER"), value, true));
    EXPECT_EQ(value, QStringLiteral("x-in-%QLI_NOT_SET%"));
    // An unset name returns false and empties the out value.
    EXPECT_FALSE(GetEnvironmentVariableEx(QStringLiteral("QLI_NOT_SET"), value, false));
    EXPECT_TRUE(value.isEmpty());
    // An empty name also returns false.
    EXPECT_FALSE(GetEnvironmentVariableEx(QString(), value, false));
}
