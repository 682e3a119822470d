/*
 * Tests KZGlobal's text helpers. These cover UTF-16 and UTF-8 conversion into caller-sized
 * buffers, whole-string conversions that put U+FFFD for bad input, the UTF-8-or-Windows-1252
 * decoder, single-byte conversions, StrLenMax, the global text replacement, LoadProc and the
 * bitness text. Each buffer converter gets a heap block of exactly the stated room pre-filled with
 * 0x55, shown as 'U' among char16_t units. The expected buffer therefore shows which units were
 * written, and AddressSanitizer catches any write past the room. The replacement test sets and
 * then clears the globals ReplacementSearchText and ReplacementText.
 */
#include "foundation/core/KZGlobal.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

const QString Euro = QString(QChar(0x20AC));
const QString Grin = QString::fromUtf16(u"\U0001F600");

// Buffers of exactly the room handed over, so that AddressSanitizer sees every stray access.
template <typename Unit> std::unique_ptr<Unit[]> Exact(std::size_t room)
{
    auto buffer = std::make_unique<Unit[]>(room);
    std::fill(buffer.get(), buffer.get() + room, Unit(0x55));
    return buffer;
}

// Returns the whole buffer, written or not, and passes the converter's count back through result.
QByteArray ToUtf8Buf(const QString& s, std::uint32_t room, std::uint32_t& result)
{
    auto dest = Exact<char>(room);
    result = UnicodeToUTF8Buf(dest.get(), room, reinterpret_cast<const char16_t*>(s.utf16()),
                              static_cast<std::uint32_t>(s.size()));
    return QByteArray(dest.get(), static_cast<qsizetype>(room));
}

} // namespace

// The result counts bytes written, terminator included. When the terminator has no room after the
// last character, it lands on that character's first byte. "ab€" in 5 bytes puts E2 82 AC at bytes
// 2 to 4, then 0 at byte 2, leaving 82 AC behind and a result of 3.
TEST(KZGlobalText, UnicodeToUTF8BufStaysInsideItsBuffer)
{
    struct
    {
        QString Text;
        std::uint32_t Room;
        std::uint32_t Result;
        QByteArray Buffer;
    } const cases[] = {
        {QStringLiteral("abc"), 5, 4, QByteArray("abc\0\x55", 5)},
        {QStringLiteral("abc"), 3, 3, QByteArray("ab\0", 3)},   // exact fill drops the last character
        {"ab" + Euro, 5, 3, QByteArray("ab\0\x82\xAC", 5)},     // ... all of a three-byte one
        {"ab" + Euro, 4, 0, QByteArray("\x55\x55\x55\x55", 4)}, // no room at all: nothing written
        {"a" + Grin, 5, 2, QByteArray("a\0\x9F\x98\x80", 5)},   // four bytes from a surrogate pair
        {QString(QChar(0xD800)) + "b", 5, 5,
         QByteArray("\xEF\xBF\xBD"
                    "b\0",
                    5)}, // lone surrogate
    };
    for (const auto& c : cases) {
        std::uint32_t result = 0;
        EXPECT_EQ(ToUtf8Buf(c.Text, c.Room, result), c.Buffer) << c.Text.toStdString();
        EXPECT_EQ(result, c.Result) << c.Text.toStdString();
    }
    const QString text = "ab" + Euro;
    const auto* source = reinterpret_cast<const char16_t*>(text.utf16());
    // With a null buffer and no room it returns the bytes needed without terminator, 2 for "ab"
    // plus 3 for the euro; a null source gives 0.
    EXPECT_EQ(UnicodeToUTF8Buf(nullptr, 0, source, 3), 5u);
    EXPECT_EQ(UnicodeToUTF8Buf(nullptr, 0, nullptr, 3), 0u);
}

// The same rule in UTF-16 units: the emoji's pair D83D DE00 fills units 1 and 2, then the
// terminator replaces D83D, so the pair goes whole and the result is 2. A cut sequence gives one
// U+FFFD, while an overlong form or an encoded surrogate gives one per byte.
TEST(KZGlobalText, UTF8ToUnicodeBufStaysInsideItsBuffer)
{
    struct
    {
        QByteArray Utf8;
        std::uint32_t Room;
        std::uint32_t Result;
        std::u16string Buffer;
    } const cases[] = {
        {"ab", 3, 3, std::u16string(u"ab\0", 3)},
        {"abc", 3, 3, std::u16string(u"ab\0", 3)},
        {"a\xF0\x9F\x98\x80", 3, 2, std::u16string(u"a\0\xDE00", 3)}, // both units of the pair go
        {"a\xF0\x9F\x98\x80", 2, 0, std::u16string(u"UU", 2)},
        {"\xE2\x82x", 3, 3, std::u16string(u"\xFFFDx\0", 3)},               // cut sequence: one U+FFFD
        {"\xC0\xAF", 3, 3, std::u16string(u"\xFFFD\xFFFD\0", 3)},           // overlong form
        {"\xED\xA0\x80", 4, 4, std::u16string(u"\xFFFD\xFFFD\xFFFD\0", 4)}, // encoded surrogate
    };
    for (const auto& c : cases) {
        auto dest = Exact<char16_t>(c.Room);
        EXPECT_EQ(UTF8ToUnicodeBuf(dest.get(), c.Room, c.Utf8.constData(),
                                   static_cast<std::uint32_t>(c.Utf8.size())),
                  c.Result)
            << c.Utf8.toHex().toStdString();
        EXPECT_EQ(std::u16string(dest.get(), c.Room), c.Buffer) << c.Utf8.toHex().toStdString();
    }
    // With a null buffer: 'a' plus the two units of the pair, no terminator.
    EXPECT_EQ(UTF8ToUnicodeBuf(nullptr, 0, "a\xF0\x9F\x98\x80", 5), 3u);
}

TEST(KZGlobalText, SafeConversionsRoundTrip)
{
    const QString texts[] = {QStringLiteral("plain ascii"), Euro + Euro + Euro,
                             "Gr" + QString(QChar(0xFC)) + "sse " + Grin};
    for (const auto& text : texts) {
        QByteArray utf8;
        StringToUTF8Safe(text, utf8);
        EXPECT_EQ(utf8, text.toUtf8());
        QString back;
        UTF8ToStringSafe(utf8, back);
        EXPECT_EQ(back, text);
    }
    QByteArray a("x");
    StringToUTF8Safe(QString(), a);
    EXPECT_TRUE(a.isEmpty());
    QString s = QStringLiteral("x");
    UTF8ToStringSafe(QByteArray(), s);
    EXPECT_TRUE(s.isEmpty());
    UTF8ToStringSafe("a\xFF"
                     "b",
                     s);
    EXPECT_EQ(s, QString::fromUtf16(u"a\xFFFD"
                                    "b"));
}

// Bytes are decoded as UTF-8 only if they are valid UTF-8 throughout. Otherwise every byte is
// mapped by Windows-1252, where 0x80 is the euro and 0x9F is U+0178, and the unassigned 0x81
// passes through as U+0081. Empty input gives a null QString.
TEST(KZGlobalText, DecodeUTF8OrAnsiFallsBackToWindows1252)
{
    struct
    {
        QByteArray Bytes;
        QString Text;
    } const cases[] = {
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         QString::fromUtf16(u"Gr\x00FC\x00DF"
                            "e")},
        {"caf\xE9", QString::fromUtf16(u"caf\x00E9")},
        {"\x80 \x81 \x9F", QString::fromUtf16(u"\x20AC \x0081 \x0178")},
        {"\xC0\x80", QString::fromUtf16(u"\x00C0\x20AC")}, // overlong zero is not UTF-8
        {"\xEF\xBF\xBD", QString(QChar(0xFFFD))},          // a real replacement character stays
        {"", QString()},
    };
    for (const auto& c : cases) {
        QString s = QStringLiteral("old");
        DecodeUTF8OrAnsi(c.Bytes, s);
        EXPECT_EQ(s, c.Text) << c.Bytes.toHex().toStdString();
    }
}

// StringToAnsiBytes writes '?' for a character that does not fit one byte. AnsiBytesToString maps
// each byte to the code point of the same value, so 0x80 becomes U+0080 here, not the euro.
TEST(KZGlobalText, SingleByteConversions)
{
    QByteArray a;
    StringToAnsiBytes(QString::fromUtf16(u"\x00E9\x20AC"
                                         "a"),
                      a);
    EXPECT_EQ(a, QByteArray("\xE9?a"));
    QString s;
    AnsiBytesToString("\xE9\x80", s);
    EXPECT_EQ(s, QString::fromUtf16(u"\x00E9\x0080"));

    ShortString ss;
    // 300 characters are cut to 255, and each keeps only its low byte, so U+0141 becomes 0x41.
    StringToShortString(QString(300, QLatin1Char('x')).replace(0, 1, QChar(0x0141)), ss);
    EXPECT_EQ(ss.Length(), 255);
    EXPECT_EQ(ss.Bytes(), "\x41" + QByteArray(254, 'x')); // the low byte of U+0141
    AnsiToShortString("abc", ss);
    EXPECT_EQ(ss.Bytes(), "abc");
}

TEST(KZGlobalText, StrLenMaxReadsNoFurtherThanMax)
{
    auto unterminated = Exact<char16_t>(4);
    EXPECT_EQ(StrLenMax(unterminated.get(), 4), 4);
    unterminated[2] = 0;
    EXPECT_EQ(StrLenMax(unterminated.get(), 4), 2);
    EXPECT_EQ(StrLenMax(unterminated.get(), 0), 0);
    EXPECT_EQ(StrLenMax(nullptr, 4), 0);
}

TEST(KZGlobalText, ConcatenationAndReplacement)
{
    EXPECT_EQ(ConcatA("ab", "c"), "abc");
    EXPECT_EQ(Concat3(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")), QStringLiteral("abc"));

    QString s = QStringLiteral("Quit Quit");
    ApplyTextReplacement(s); // nothing to replace in this program
    EXPECT_EQ(s, QStringLiteral("Quit Quit"));
    ReplacementSearchText = QStringLiteral("Quit");
    ReplacementText = QStringLiteral("Exit");
    // Only the first occurrence is replaced.
    ApplyTextReplacement(s);
    EXPECT_EQ(s, QStringLiteral("Exit Quit"));
    // The text stays as it is although a "Quit" remains.
    ApplyTextReplacement(s); // the replacement is already there
    EXPECT_EQ(s, QStringLiteral("Exit Quit"));
    ReplacementSearchText.clear();
    ReplacementText.clear();
}

// The last argument decides whether a miss raises. False leaves the slot null quietly. True raises
// SoftException with RsELibraryNotFound for a missing library and RsEFunctionNotFound for a
// missing symbol.
TEST(KZGlobalText, LoadProcBindsOrReportsWhatIsMissing)
{
    using TStrLen = std::size_t (*)(const char*);
    TStrLen strLen = nullptr;
    LoadProc(strLen, QStringLiteral("libc.so.6"), QStringLiteral("strlen"), true);
    ASSERT_NE(strLen, nullptr);
    EXPECT_EQ(strLen("four"), 4u);

    void* proc = nullptr;
    LoadProc(proc, QStringLiteral("libqli-missing.so"), QStringLiteral("f"), false);
    EXPECT_EQ(proc, nullptr);
    try {
        LoadProc(proc, QStringLiteral("libqli-missing.so"), QStringLiteral("f"), true);
        ADD_FAILURE() << "no exception";
    } catch (const SoftException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("RsELibraryNotFound"));
    }
    try {
        LoadProc(proc, QStringLiteral("libc.so.6"), QStringLiteral("qli_no_such_function"), true);
        ADD_FAILURE() << "no exception";
    } catch (const SoftException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("RsEFunctionNotFound"));
    }
    proc = &proc; // already bound: left as it is, the library is not even looked for
    LoadProc(proc, QStringLiteral("libqli-missing.so"), QStringLiteral("f"), true);
    EXPECT_EQ(proc, &proc);
}

TEST(KZGlobalText, BitnessOfThisBuild)
{
    // Expected text follows the pointer size of this build.
    EXPECT_EQ(CPUBitnessText(), sizeof(void*) == 8 ? QStringLiteral("64-bit") : QStringLiteral("32-bit"));
}
