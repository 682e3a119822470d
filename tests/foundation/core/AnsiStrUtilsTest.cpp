/*
 * Pins down the byte-string number, search, trimming and case helpers and the hexadecimal helpers
 * by their exact outputs. The cases cover empty input, out-of-range numbers, embedded zero bytes
 * and bytes above 127.
 */
#include "foundation/core/AnsiStrUtils.h"
#include "foundation/core/Hex.h"

#include <gtest/gtest.h>
#include <limits>

TEST(AnsiStrUtils, NumbersToText)
{
    EXPECT_EQ(IntToStrA(0), "0");
    EXPECT_EQ(IntToStrA(-42), "-42");
    EXPECT_EQ(IntToStrA(std::numeric_limits<std::int32_t>::min()), "-2147483648");
    EXPECT_EQ(CardinalToStrA(static_cast<std::uint32_t>(-1)), "4294967295");
    EXPECT_EQ(IntToHexA(255, 4), "00FF");
    // A width larger than needed pads with zeros, as 255 at width 4 gives 00FF, yet a width of 40
    // gives no padding at all.
    EXPECT_EQ(IntToHexA(255, 40), "FF");
    // Width 0 gives just the digits needed: all 32 bits set take 8 digits, and zero still gives
    // one digit.
    EXPECT_EQ(IntToHexA(static_cast<std::uint32_t>(-1), 0), "FFFFFFFF");
    EXPECT_EQ(IntToHexA(0, 0), "0");
}

// Leading blanks and a sign are accepted, and $ or 0x marks hexadecimal. A hexadecimal value is
// read as 32 bits, so $FFFFFFFF is -1. A decimal value outside the int32 range, a trailing blank,
// a bare prefix or sign, any non-digit and bytes above 127 all give the default.
TEST(AnsiStrUtils, StrToIntDefAAcceptsOnlyWhole32BitNumbers)
{
    struct
    {
        QByteArray Text;
        std::int32_t Expected;
    } const cases[] = {
        {"123", 123},
        {"  -7", -7},
        {"+5", 5},
        {"$1F", 31},
        {"0x1f", 31},
        {"$FFFFFFFF", -1},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"", -99},
        {"2147483648", -99},
        {"$100000000", -99},
        {"12 ", -99},
        {"1a", -99},
        {"-", -99},
        {"0x", -99},
        {"\xEF\xBC\x91", -99},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StrToIntDefA(c.Text, -99), c.Expected) << c.Text.toStdString();
}

TEST(AnsiStrUtils, Searching)
{
    const QString s = QStringLiteral("a\\b\\c");
    EXPECT_EQ(PosFrom(QStringLiteral("\\"), s, 1), 2);
    EXPECT_EQ(PosFrom(QStringLiteral("\\"), s, 3), 4);
    EXPECT_EQ(PosFrom(QStringLiteral("\\"), s, 5), 0);
    EXPECT_EQ(PosFrom(QStringLiteral("\\"), QStringLiteral("\\\\"), 3), 0); // one past the end
    EXPECT_EQ(PosFrom(QStringLiteral("c\\"), s, 1), 0);                     // no match past the end
    EXPECT_EQ(PosFrom(QString(), s, 1), 0);

    // Positions are 1-based and 0 means not found: in xabyab the last ab starts at 5, and an empty
    // needle is never found.
    EXPECT_EQ(LastPosA("ab", "xabyab"), 5);
    EXPECT_EQ(LastPosA("abc", "ab"), 0);
    EXPECT_EQ(LastPosA("", "ab"), 0);
    EXPECT_EQ(LastDelimiterPosA("/\\", "a/b\\c"), 4);
    EXPECT_EQ(LastDelimiterPosA(QByteArray("x\0/", 3), "a/b"), 0); // delimiters end at a zero byte
    // A zero byte in the text is no delimiter here, so the slash at position 2 is the one
    // reported.
    EXPECT_EQ(LastDelimiterPosA(QByteArray("/", 1), QByteArray("a/\0", 3)), 2);
}

// An absent marker gives empty text. An empty Start means from the beginning and an empty End
// means to the end. End is looked for only after Start, so ]x[ab] gives ab.
TEST(AnsiStrUtils, TextBetweenMarkers)
{
    struct
    {
        const char* S;
        const char* Start;
        const char* End;
        const char* Expected;
    } const cases[] = {
        {"x[ab]y", "[", "]", "ab"},  {"x[]y", "[", "]", ""}, {"abc", "", "", "abc"},
        {"x[ab", "[", "]", ""},      {"xab]", "[", "]", ""}, {"x[ab]y", "", "]", "x[ab"},
        {"x[ab]y", "[", "", "ab]y"}, {"ab[", "[", "]", ""},  {"]x[ab]", "[", "]", "ab"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            TextBetween(QString::fromLatin1(c.S), QString::fromLatin1(c.Start), QString::fromLatin1(c.End)),
            QString::fromLatin1(c.Expected))
            << c.S << " " << c.Start << " " << c.End;
}

TEST(AnsiStrUtils, TrimAndUpperCase)
{
    // Bytes up to the blank, control characters included, are stripped only at the two ends; those
    // inside stay.
    EXPECT_EQ(TrimA(" \t\r\n a \x01 b\x1F  "), "a \x01 b");
    EXPECT_EQ(TrimA(" \x01 "), "");
    EXPECT_EQ(TrimA("\xE9 "), "\xE9"); // bytes above 127 are text, not blanks
    // Only a to z change; the brace just after z and every byte above 127 stay as they are.
    EXPECT_EQ(UpperCaseA("abz{\xE9\xC3\xA9"), "ABZ{\xE9\xC3\xA9");
}

TEST(Hex, DigitsAndBack)
{
    EXPECT_EQ(ByteToHex(0xAB), QStringLiteral("AB"));
    EXPECT_EQ(WordToHex(0x0A0B), QStringLiteral("0A0B"));
    EXPECT_EQ(LongWordToHex(0xDEADBEEF), QStringLiteral("DEADBEEF"));
    EXPECT_EQ(LongIntToHex(-2), QStringLiteral("FFFFFFFE"));
    EXPECT_EQ(NativeIntToHex(-1), QString(sizeof(void*) * 2, QLatin1Char('F')));
    EXPECT_EQ(PointerToHex(reinterpret_cast<const void*>(std::uintptr_t{0x1234})),
              QString(sizeof(void*) * 2 - 4, QLatin1Char('0')) + QStringLiteral("1234"));

    EXPECT_EQ(Hex8ToLongWord("DEADbeef"), 0xDEADBEEFu);
    // A non-hexadecimal character counts as digit 0, so 0000001g reads as 0x10, that is 16. Only
    // the first eight characters are read.
    EXPECT_EQ(Hex8ToLongWord("0000001g"), 16u);
    EXPECT_EQ(Hex8ToLongWord("000000FF-more"), 0xFFu);
    EXPECT_EQ(Hex8ToLongWord(QByteArrayView("FF", 2)), 0xFF000000u); // missing digits count as 0
}
