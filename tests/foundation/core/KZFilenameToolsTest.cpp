/*
 * Tests the block encoding that turns groups of bytes into digits of a fixed alphabet (KZEncodeXY
 * and KZDecodeXY), the byte escaping used for INI values, and the conversions between strings and
 * INI values. Encoding is checked against golden vectors and round trips over every byte value,
 * while decoding text that is no encoding must fail and hand the text back unchanged.
 * TWarningCatcher collects warnings in a list and, on destruction, clears the hook and the
 * debugger override, so checks that run only under a debugger can be exercised.
 */
#include "foundation/core/KZFilenameTools.h"
#include "foundation/core/KZDebugger.h"
#include "foundation/core/KZPromises.h"

#include <gtest/gtest.h>

namespace {

// Builds a byte array from integer values so vectors with zeros and high bytes can be written
// inline; each value is cut to a char.
QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray a;
    for (const int v : values)
        a.append(static_cast<char>(v));
    return a;
}

// Every byte value, zero and 0xFF at the start, in the middle and at the end.
QByteArray AllByteValues(qsizetype length)
{
    QByteArray a(length, '\0');
    for (qsizetype i = 0; i < length; ++i)
        a[i] = static_cast<char>((i * 37 + 11) % 256);
    // For lengths 1 and 2 the middle index is the last one, so the final byte ends as zero rather
    // than 0xFF.
    if (length > 0) {
        a[0] = '\0';
        a[length - 1] = static_cast<char>(0xFF);
        a[length / 2] = '\0';
    }
    return a;
}

// Routes every info or warning text into the static list Texts() and reports it as shown. The list
// is a function static because the hook is a captureless lambda, and each new instance clears it.
class TWarningCatcher
{
public:
    TWarningCatcher()
    {
        Texts().clear();
        ShowInfoOrWarningHook = [](const QString& text, bool) {
            Texts().append(text);
            return true;
        };
    }
    // Also drops the debugger override so it does not outlast the test.
    ~TWarningCatcher()
    {
        ShowInfoOrWarningHook = nullptr;
        SetDebuggerAttachedOverride(std::nullopt);
    }
    TWarningCatcher(const TWarningCatcher&) = delete;
    TWarningCatcher& operator=(const TWarningCatcher&) = delete;
    static QStringList& Texts()
    {
        static QStringList texts;
        return texts;
    }
};

} // namespace

TEST(KZEncodeXY, SettingsEncodingAlphabetIsFixed)
{
    // The stored values of every user depend on these 85 characters and their order.
    EXPECT_EQ(
        SettingsEncoding.TheTable,
        QByteArray("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!#$%&'()+,-.;=@[]^_`{}~"));
    // Four bytes become five characters, and 85^5 exceeds 256^4, so every four-byte block fits;
    // the reverse table covers character codes below 128.
    EXPECT_EQ(SettingsEncoding.FromBytes, 4);
    EXPECT_EQ(SettingsEncoding.IntoBytes, 5);
    EXPECT_EQ(SettingsEncoding.RevTableSize, 128);
}

TEST(KZEncodeXY, GoldenVectors)
{
    // Computed with a separate script from the block rule: value = b1 + 256 * (c2 + 257 * (c3 + 257 *
    // c4)) with c = byte + 1 (0 when missing), written in base 85, least significant digit first.
    const struct
    {
        QByteArray Data;
        QByteArray Text;
    } cases[] = {
        {QByteArray(), QByteArray()},
        {Bytes({0}), "0"},
        {Bytes({200}), "U2"},
        {Bytes({255}), "03"},
        {"A", "%"},
        {"abcd", "Zyl,W"},
        {Bytes({0, 0, 0, 0}), "7asR"}, // a last block below 85^4 takes four characters
        {Bytes({255, 255, 255, 255}), "7y[K}"},
        {"Hello, World!", "#2'bZ$0bkS}Jj-WX"},
        {Bytes({0, 255, 0, 255, 0}), "7po]{0"},
    };
    // Worked case: byte 200 alone gives value 200 = 2·85 + 30, written low digit first as
    // table[30] 'U' then table[2] '2', hence "U2"; 255 = 3·85 + 0 gives "03". Decoding into a
    // non-empty buffer shows the result replaces its contents.
    for (const auto& c : cases) {
        bool ok = false;
        QByteArray text;
        KZEncodeXY(c.Data, SettingsEncoding, ok, text);
        EXPECT_TRUE(ok);
        EXPECT_EQ(text, c.Text) << c.Data.toHex().constData();
        QByteArray data("left over");
        KZDecodeXY(c.Text, SettingsEncoding, ok, data);
        EXPECT_TRUE(ok) << c.Text.constData();
        EXPECT_EQ(data.toHex(), c.Data.toHex());
    }
}

TEST(KZEncodeXY, RoundTripsEveryByteAtAnyLength)
{
    for (const qsizetype length : {1, 2, 3, 4, 5, 49, 50, 51, 5000}) {
        const QByteArray data = AllByteValues(length);
        bool ok = false;
        QByteArray text;
        KZEncodeXY(data, SettingsEncoding, ok, text);
        ASSERT_TRUE(ok);
        // (length + 3) / 4 * 5 is the full-block size; for example, 5 bytes take 2 blocks, at most
        // 10 characters, and a short last block may use fewer digits.
        EXPECT_LE(text.size(), (length + 3) / 4 * 5);
        for (const char c : text)
            EXPECT_TRUE(SettingsEncoding.TheTable.contains(c));
        QByteArray back;
        KZDecodeXY(text, SettingsEncoding, ok, back);
        EXPECT_TRUE(ok) << length;
        EXPECT_EQ(back, data) << length;
    }
}

TEST(KZDecodeXY, TextThatIsNoEncodingComesBackUnchanged)
{
    const QByteArray cases[] = {
        "abc*d",             // a character outside the alphabet
        "ab\"",              // the same in the last block
        "\xC3\xA4",          // a code above the reverse table
        "~~~~~",             // a block value above four bytes
        "%0000%",            // the end of the data, then more text
        "%0",                // a short last block with a leading zero digit: cut from a longer one
        "#2'bZ$0bkS}Jj-WX0", // the same after whole blocks
    };
    // Each text fails at a different point of decoding; ok must turn false and the output must be
    // the input text itself.
    for (const QByteArray& text : cases) {
        bool ok = true;
        QByteArray data;
        KZDecodeXY(text, SettingsEncoding, ok, data);
        EXPECT_FALSE(ok) << text.constData();
        EXPECT_EQ(data, text);
    }
}

TEST(KZEncodeXY, AnAlphabetTooShortForTheBlocksRaises)
{
    // Ten characters give 10^5 = 100,000 values for five digits, fewer than the 256^4 values of a
    // four-byte block, so encoding must throw and leave ok false.
    const TXYEncoding tooShort{"0123456789", {}, 4, 5, 128, false};
    bool ok = true;
    QByteArray text;
    try {
        KZEncodeXY("abcd", tooShort, ok, text);
        FAIL() << "no exception";
    } catch (const TKZEncodingException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("KZEncodeXY encoding error"));
    }
    EXPECT_FALSE(ok);
}

TEST(KZEncodeXY, UnderADebuggerTheResultIsCheckedAndAnEncodingWithoutTableIsBuilt)
{
    TWarningCatcher restore;
    SetDebuggerAttachedOverride(true);
    TXYEncoding fresh = SettingsEncoding;
    // With the reverse table emptied, the checked encode and the decode must still round-trip the
    // 51 bytes.
    fresh.TheReverseTable.clear();
    bool ok = false;
    QByteArray text;
    KZEncodeXY(AllByteValues(51), fresh, ok, text);
    EXPECT_TRUE(ok);
    QByteArray back;
    KZDecodeXY(text, fresh, ok, back);
    EXPECT_TRUE(ok);
    EXPECT_EQ(back, AllByteValues(51));
}

TEST(KZEncodeXY, ReverseModeWritesOnlyNonZeroDigits)
{
    // CompactEncoding: 3 bytes into 4 characters of 63, digit d written as the d-th character.
    bool ok = false;
    QByteArray text;
    KZEncodeXY("Qrs", CompactEncoding, ok, text);
    ASSERT_TRUE(ok);
    EXPECT_EQ(text.size(), 4);
    QByteArray back;
    KZDecodeXY(text, CompactEncoding, ok, back);
    EXPECT_TRUE(ok);
    EXPECT_EQ(back, QByteArray("Qrs"));

    // 64 = digits 0, 1: the zero digit ends the block before its value is written.
    KZEncodeXY(Bytes({64, 0, 0}), CompactEncoding, ok, text);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(text.isEmpty());
}

TEST(IniBytes, EscapingAndItsReverse)
{
    const struct
    {
        QByteArray Plain;
        QByteArray Escaped;
    } cases[] = {
        {Bytes({0x41, 0x00, 0x09, 0x20}), Bytes({0x41, 0x80, 0xA0, 0x29, 0xA0, 0x40})},
        {Bytes({0x01, 0x1F, 0x80, 0xA0}), Bytes({0xA0, 0x21, 0xA0, 0x3F, 0xA0, 0xA0, 0xA0, 0xC0})},
        {"a b", "a b"}, // only the last blank is marked
        {QByteArray(), QByteArray()},
    };
    // Each pair is checked both ways. In the first case 0x09 and the trailing blank each become
    // 0xA0 followed by the byte raised by 0x20 (0x29, 0x40), while the inner blank of "a b" stays
    // plain.
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeIniBytes(c.Plain).toHex(' '), c.Escaped.toHex(' '));
        EXPECT_EQ(UnescapeIniBytes(c.Escaped).toHex(' '), c.Plain.toHex(' '));
    }
}

TEST(IniBytes, AMarkerWithoutItsByteIsKept)
{
    // 0xA0 at the end, or before 0x05, does not form a pair with what follows, so the bytes come
    // back as they stand.
    EXPECT_EQ(UnescapeIniBytes(Bytes({0x41, 0xA0})).toHex(' '), QByteArray("41 a0"));
    EXPECT_EQ(UnescapeIniBytes(Bytes({0xA0})).toHex(' '), QByteArray("a0"));
    EXPECT_EQ(UnescapeIniBytes(Bytes({0xA0, 0x05, 0x41})).toHex(' '), QByteArray("a0 05 41"));
}

TEST(IniValueToString, TextsComeBackFromTheirIniForm)
{
    const QString cases[] = {
        QString(),
        QStringLiteral("plain"),
        QStringLiteral("tab\tand\r\nbreak"),
        QStringLiteral("trailing blank "),
        QString::fromUtf8("\xC3\xBCml\xC3\xA4ut \xE2\x82\xAC \xF0\x9F\x98\x80"),
        QStringLiteral("@@@"),
    };
    for (const QString& text : cases) {
        // Every stored byte is at least 0x20, so no control character or line break reaches the
        // INI text; reading back as UTF-8 must restore the original.
        const QByteArray stored = StringToIniValue(text);
        for (const char c : stored)
            EXPECT_GE(static_cast<unsigned char>(c), 0x20) << text.toStdString();
        QString back;
        IniValueToString(stored, true, back);
        EXPECT_EQ(back, text);
    }
    QString back;
    // A NUL character does not survive: "a", NUL, "b" comes back as "ab".
    IniValueToString(StringToIniValue(QStringLiteral("a%1b").arg(QChar(0))), true, back);
    EXPECT_EQ(back, QStringLiteral("ab"));
}

TEST(IniValueToString, OlderFormsAreRead)
{
    const QByteArray utf16 = Bytes({0x41, 0x00, 0xAC, 0x20, 0x42});
    const struct
    {
        QByteArray Stored;
        bool IsUTF8;
        QString Text;
    } cases[] = {
        {QByteArray("\x00\x01", 2) + QByteArray("\xE2\x82\xAC!"), false, QString::fromUtf8("\xE2\x82\xAC!")},
        {QByteArray("\x00\x00", 2) + utf16, false, QString::fromUtf8("A\xE2\x82\xAC")},
        {Bytes({0x00, 0x41, 0x42, 0x00}), false, QString(QChar(0x4100)) + QChar(0x42)},
        {"caf\xE9", false, QString::fromUtf8("caf\xC3\xA9")},
        // Not UTF-8 though read as such: read again as one character per byte.
        {"caf\xE9", true, QString::fromUtf8("caf\xC3\xA9")},
        {Bytes({0x00}), false, QString()},
        {Bytes({0x00}), true, QString()},
    };
    // Stored forms are escaped first because IniValueToString reads escaped INI text. A 00 01
    // prefix marks UTF-8, 00 00 marks little-endian UTF-16, 00 41 42 00 is read as the units
    // 0x4100 and 0x0042, and a lone zero byte gives an empty string.
    for (const auto& c : cases) {
        QString s(QStringLiteral("left over"));
        IniValueToString(EscapeIniBytes(c.Stored), c.IsUTF8, s);
        EXPECT_EQ(s, c.Text) << c.Stored.toHex().constData();
    }
}

TEST(StringToUTF8Limited, CutsWholeCharacters)
{
    const QString s = QString::fromUtf8("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"); // 1 + 2 + 3 + 4 bytes
    const struct
    {
        std::int32_t MaxBytes;
        qsizetype Units;
    } cases[] = {{0, 5}, {10, 5}, {1, 1}, {2, 1}, {3, 2}, {6, 3}, {9, 3}};
    // The string is 1+2+3+4 = 10 UTF-8 bytes in 5 UTF-16 units, the last character being a
    // surrogate pair. A limit of 0 means no limit, 2 keeps only "a" because é would need 3 bytes,
    // and 9 stops before the character that would need 10.
    for (const auto& c : cases) {
        QByteArray a;
        StringToUTF8Limited(s, c.MaxBytes, a);
        EXPECT_EQ(a, s.left(c.Units).toUtf8()) << c.MaxBytes;
    }
}

TEST(LooksLikeBrokenText, ReplacementCharacterOrOnlyAtSigns)
{
    // A text counts as broken if it holds U+FFFD or consists only of '@'; empty text and mixed
    // text do not.
    EXPECT_TRUE(LooksLikeBrokenText(QStringLiteral("ab") + QChar(0xFFFD)));
    EXPECT_TRUE(LooksLikeBrokenText(QStringLiteral("@@")));
    EXPECT_FALSE(LooksLikeBrokenText(QString()));
    EXPECT_FALSE(LooksLikeBrokenText(QStringLiteral("a@")));
}

TEST(StringToIniValue, UnderADebuggerATextThatDoesNotComeBackIsReported)
{
    TWarningCatcher catcher;
    SetDebuggerAttachedOverride(true);
    StringToIniValue(QStringLiteral("fine"));
    EXPECT_TRUE(TWarningCatcher::Texts().isEmpty());
    // This text loses its NUL on the way back, so under a debugger exactly one warning is raised.
    StringToIniValue(QStringLiteral("a%1b").arg(QChar(0)));
    ASSERT_EQ(TWarningCatcher::Texts().size(), 1);
    EXPECT_TRUE(TWarningCatcher::Texts()[0].startsWith(
        QStringLiteral("UnicodeString for INI conversion error for string \"a")));
}
