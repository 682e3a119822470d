/*
 * Converts bytes to text over fixed alphabets with a block code and back, and converts texts to
 * and from the byte form kept in INI files. KZEncodeXY and KZDecodeXY dispatch on ReverseMode to
 * one encoder and one decoder each. Decoding needs the encoding's reverse table; MakeEncoding
 * fills it for the globals during static initialisation, and other encodings may leave it empty.
 * StringToIniValue goes through UTF-8 and then EscapeIniBytes. IniValueToString goes through
 * UnescapeIniBytes and then decoding, falling back when the text looks broken. Temporary buffers
 * are passed to WipeAnsiString.
 */
#include "foundation/core/KZFilenameTools.h"

#include "foundation/core/KZDebugger.h"
#include "foundation/core/KZGlobal.h"
#include "foundation/core/KZGlobalPasswords.h"
#include "foundation/core/KZPromises.h"

#include <limits>

namespace {

// Printable ASCII without the nine characters that file names may not hold (" * / : < > ? \ |).
constexpr char SettingsAlphabet[] =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!#$%&'()+,-.;=@[]^_`{}~";
constexpr char FileNameAlphabet[] =
    "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-_.~!#$%&'()+,;=@[]^`{}";
// Without the characters some shells and URLs treat specially (% & ').
constexpr char ShortFileNameAlphabet[] =
    "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-_.~!#$()+,;=@[]^`{}";
constexpr char CompactAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_";

TXYEncoding MakeEncoding(const char* table, std::int32_t fromBytes, std::int32_t intoBytes,
                         std::int32_t revTableSize, bool reverseMode)
{
    TXYEncoding enc{QByteArray(table), {}, fromBytes, intoBytes, revTableSize, reverseMode};
    // Built before main(), so that no two threads ever fill the table of a shared encoding.
    BuildReverseTable(enc);
    return enc;
}

std::uint8_t ByteAt(const QByteArray& a, qsizetype i)
{
    return static_cast<std::uint8_t>(a[i]);
}

// Rounds up: 9 bytes in blocks of 4 make 3 blocks.
qsizetype BlockCount(qsizetype length, std::int32_t blockSize)
{
    return (length + blockSize - 1) / blockSize;
}

// The table of the encoding, or one built for this call when the caller's is still empty.
const TRevtableArray& ReverseTableOf(const TXYEncoding& enc, TRevtableArray& local)
{
    // Builds on a copy because enc is const. The result lives in the caller's local, so the
    // returned reference is valid only while local lives.
    if (!enc.TheReverseTable.empty())
        return enc.TheReverseTable;
    TXYEncoding copy = enc;
    BuildReverseTable(copy);
    local = std::move(copy.TheReverseTable);
    return local;
}

// The 1-based alphabet index of c, 0 when c is not in the alphabet.
std::uint32_t ReverseEntry(const TRevtableArray& table, std::uint8_t c)
{
    // Bytes at or above RevTableSize count as absent.
    return c < table.size() ? table[c] : 0;
}

// Reads a block's first byte in base 256 and each later byte as byte plus 1 in base 257, with 0
// for a byte past the end of the data. The value is then written as base-N digits, least
// significant first. Example with 85 characters: the single byte 0x41 gives v = 65, so table[65]
// is written, v becomes 0 and the last block stops after one character.
void EncodeNormal(const QByteArray& data, const TXYEncoding& enc, QByteArray& text)
{
    const auto n = static_cast<std::uint64_t>(enc.TheTable.size());
    // Sized for full blocks; the truncate at the end drops what a short last block left unused.
    text.resize(BlockCount(data.size(), enc.FromBytes) * enc.IntoBytes);
    qsizetype out = 0;
    for (qsizetype pos = 0; pos < data.size(); pos += enc.FromBytes) {
        // Up to 4,345,495,807 for four bytes: more than 32 bits hold.
        std::uint64_t v = ByteAt(data, pos);
        std::uint64_t weight = 256;
        for (std::int32_t k = 1; k < enc.FromBytes; ++k) {
            const std::uint64_t c = pos + k < data.size() ? ByteAt(data, pos + k) + 1u : 0u;
            v += weight * c;
            weight *= 257;
        }
        const bool last = pos + enc.FromBytes >= data.size();
        for (std::int32_t j = 0; j < enc.IntoBytes; ++j) {
            text[out++] = enc.TheTable[static_cast<qsizetype>(v % n)];
            v /= n;
            if (v == 0 && last)
                break;
        }
        // A value needing more than IntoBytes digits cannot be written. With 85 characters, 85^5 =
        // 4,437,053,125 exceeds any four-byte value, so there it cannot fire.
        if (v > 0)
            throw TKZEncodingException(QStringLiteral("KZEncodeXY encoding error"));
    }
    text.truncate(out);
}

// Digits 1 to N - 1 only: a zero digit ends the block, so every block but the last must be
// written in full, or the reader would lose the block boundaries.
bool EncodeReverse(const QByteArray& data, const TXYEncoding& enc, QByteArray& text)
{
    const auto n = static_cast<std::uint64_t>(enc.TheTable.size()) + 1;
    text.clear();
    for (qsizetype pos = 0; pos < data.size(); pos += enc.FromBytes) {
        std::uint64_t v = 0;
        // The block's bytes form a little-endian number; bytes past the end of the data count as
        // zero.
        for (std::int32_t k = enc.FromBytes - 1; k >= 0; --k)
            v = v * 256 + (pos + k < data.size() ? ByteAt(data, pos + k) : 0u);
        std::int32_t written = 0;
        while (written < enc.IntoBytes) {
            const std::uint64_t d = v % n;
            v /= n;
            // A zero digit cannot be written, so it stops the block, and anything left above it
            // fails the call. With CompactEncoding (n = 64), the block 40 00 00 is v = 64: its
            // lowest digit is 0, v = 1 remains, and the result is an empty text with false.
            if (d == 0)
                break;
            text.append(enc.TheTable[static_cast<qsizetype>(d - 1)]);
            ++written;
        }
        const bool last = pos + enc.FromBytes >= data.size();
        if (v > 0 || (!last && written < enc.IntoBytes)) {
            text.clear();
            return false;
        }
    }
    return true;
}

// Accepts exactly what EncodeNormal writes: the end of the data (a missing byte) only in the
// last block and never followed by a byte, and no leading zero digit in a short last block. A
// text cut short therefore does not pass as a shorter value.
bool DecodeNormal(const QByteArray& text, const TXYEncoding& enc, const TRevtableArray& table,
                  QByteArray& data)
{
    const auto n = static_cast<std::uint64_t>(enc.TheTable.size());
    data.resize(BlockCount(text.size(), enc.IntoBytes) * enc.FromBytes);
    qsizetype out = 0;
    for (qsizetype pos = 0; pos < text.size();) {
        const qsizetype blockLength = std::min<qsizetype>(enc.IntoBytes, text.size() - pos);
        std::uint64_t v = 0;
        std::uint64_t weight = 1;
        std::uint32_t topDigit = 0;
        for (qsizetype j = 0; j < blockLength; ++j) {
            const std::uint32_t entry = ReverseEntry(table, ByteAt(text, pos + j));
            // entry is the 1-based alphabet index, so the digit is entry - 1. A character outside
            // the alphabet rejects the whole text.
            if (entry == 0 || entry > n)
                return false;
            topDigit = entry - 1;
            v += weight * topDigit;
            weight *= n;
        }
        pos += blockLength;
        const bool last = pos >= text.size();
        // After the loop topDigit is the block's most significant digit. EncodeNormal stops at the
        // highest nonzero digit, so a last block ending in 0 is foreign. A one-character block may
        // be 0, as for a single zero byte.
        if (last && blockLength > 1 && topDigit == 0)
            return false;
        // The first byte always exists. Each later base-257 digit is a byte plus one, or 0 where
        // the data ended.
        data[out++] = static_cast<char>(v % 256);
        v /= 256;
        bool ended = false;
        for (std::int32_t k = 1; k < enc.FromBytes; ++k) {
            const std::uint64_t c = v % 257;
            v /= 257;
            if (c == 0)
                ended = true;
            else if (ended)
                return false;
            else
                data[out++] = static_cast<char>(c - 1);
        }
        // A leftover value means more than FromBytes bytes were encoded. An end marker in a block
        // before the last would lose the data after it.
        if (v > 0 || (ended && !last))
            return false;
    }
    data.truncate(out);
    return true;
}

bool DecodeReverse(const QByteArray& text, const TXYEncoding& enc, const TRevtableArray& table,
                   QByteArray& data)
{
    const auto n = static_cast<std::uint64_t>(enc.TheTable.size()) + 1;
    // The first value that does not fit FromBytes bytes; for three bytes, 16,777,216.
    const std::uint64_t limit = std::uint64_t{1} << (8 * enc.FromBytes);
    data.clear();
    for (qsizetype pos = 0; pos < text.size();) {
        const qsizetype blockLength = std::min<qsizetype>(enc.IntoBytes, text.size() - pos);
        std::uint64_t v = 0;
        std::uint64_t weight = 1;
        for (qsizetype j = 0; j < blockLength; ++j) {
            const std::uint32_t digit = ReverseEntry(table, ByteAt(text, pos + j));
            // In reverse mode digits run from 1 to N - 1, and the 1-based entry is already the
            // digit.
            if (digit == 0 || digit >= n)
                return false;
            v += weight * digit;
            weight *= n;
        }
        pos += blockLength;
        if (v >= limit)
            return false;
        QByteArray block;
        for (std::int32_t k = 0; k < enc.FromBytes; ++k) {
            block.append(static_cast<char>(v % 256));
            v /= 256;
        }
        // The zero bytes that filled up the last block are no data.
        if (pos >= text.size())
            while (!block.isEmpty() && block.back() == '\0')
                block.chop(1);
        data.append(block);
    }
    return true;
}

void AppendEscaped(QByteArray& out, std::uint8_t b)
{
    // Adding 32 puts every escaped byte at 0x20 or above, which is what UnescapeIniBytes expects
    // after the marker. So 0x0A becomes A0 2A, 0x80 becomes A0 A0 and 0xA0 becomes A0 C0.
    out.append(static_cast<char>(0xA0));
    out.append(static_cast<char>(b + 32));
}

// UTF-16LE from byte offset `from`; an odd last byte is ignored.
QString Utf16LEFrom(const QByteArray& a, qsizetype from)
{
    QString s;
    s.reserve((a.size() - from) / 2);
    for (qsizetype i = from; i + 1 < a.size(); i += 2)
        s.append(QChar(static_cast<char16_t>(ByteAt(a, i) | (ByteAt(a, i + 1) << 8))));
    return s;
}

bool IsHighSurrogate(QChar c)
{
    return c.isHighSurrogate();
}

} // namespace

// The globals are built during static initialisation. FileNameEncodingWide differs from
// FileNameEncoding only in the size of its reverse table. In the two reverse encodings the digit
// base is the alphabet size plus one.
const TXYEncoding SettingsEncoding = MakeEncoding(SettingsAlphabet, 4, 5, 128, false);
const TXYEncoding FileNameEncoding = MakeEncoding(FileNameAlphabet, 4, 5, 128, false);
const TXYEncoding FileNameEncodingWide = MakeEncoding(FileNameAlphabet, 4, 5, 256, false);
const TXYEncoding ShortFileNameEncoding = MakeEncoding(ShortFileNameAlphabet, 4, 5, 128, true);
const TXYEncoding CompactEncoding = MakeEncoding(CompactAlphabet, 3, 4, 128, true);

void BuildReverseTable(TXYEncoding& enc)
{
    // Each character's slot gets its 1-based index, so 0 can mean absent, and a repeated character
    // keeps its later index. A character code at or above RevTableSize, or an alphabet of more
    // than 255 characters, raises ERangeError.
    enc.TheReverseTable.assign(static_cast<std::size_t>(std::max(enc.RevTableSize, 0)), 0);
    for (qsizetype i = 0; i < enc.TheTable.size(); ++i) {
        const std::uint8_t c = ByteAt(enc.TheTable, i);
        if (c >= enc.TheReverseTable.size() || i + 1 > std::numeric_limits<std::uint8_t>::max())
            throw ERangeError(QStringLiteral("Range check error"));
        enc.TheReverseTable[c] = static_cast<std::uint8_t>(i + 1);
    }
}

void KZEncodeXY(const QByteArray& data, const TXYEncoding& enc, bool& ok, QByteArray& text)
{
    // ok is set false first, so it stays false when EncodeNormal throws.
    ok = false;
    if (enc.ReverseMode) {
        ok = EncodeReverse(data, enc, text);
        return;
    }
    EncodeNormal(data, enc, text);
    ok = true;
    // Under a debugger the normal-mode result is decoded again and must give back the data
    // exactly, or the call throws. Reverse mode has no such check.
    if (DebuggerAttached()) {
        bool decoded = false;
        QByteArray back;
        KZDecodeXY(text, enc, decoded, back);
        if (!decoded || back != data)
            throw TKZEncodingException(QStringLiteral("KZEncodeXY encoding error (check)"));
    }
}

void KZDecodeXY(const QByteArray& text, const TXYEncoding& enc, bool& ok, QByteArray& data)
{
    ok = false;
    // When enc's own table is empty, local holds a table built for this call. table may refer to
    // it, so local must outlive the decode.
    TRevtableArray local;
    const TRevtableArray& table = ReverseTableOf(enc, local);
    QByteArray decoded;
    ok = enc.ReverseMode ? DecodeReverse(text, enc, table, decoded) : DecodeNormal(text, enc, table, decoded);
    if (ok)
        data = std::move(decoded);
    else
        data = text;
    // decoded is wiped whether or not decoding succeeded, since a failed decode can leave partial
    // bytes in it.
    WipeAnsiString(decoded);
}

QByteArray EscapeIniBytes(const QByteArray& a)
{
    QByteArray out;
    out.reserve(a.size());
    for (qsizetype i = 0; i < a.size(); ++i) {
        const std::uint8_t b = ByteAt(a, i);
        // A literal 0x80 must be escaped because 0x80 alone stands for a zero byte. Example: 41 0A
        // 20 becomes 41 A0 2A A0 40, the blank being escaped only because it is last.
        if (b == 0)
            out.append(static_cast<char>(0x80));
        else if (b < 0x20 || b == 0x80 || b == 0xA0 || (b == 0x20 && i == a.size() - 1))
            AppendEscaped(out, b);
        else
            out.append(static_cast<char>(b));
    }
    return out;
}

QByteArray UnescapeIniBytes(const QByteArray& a)
{
    QByteArray out;
    out.reserve(a.size());
    for (qsizetype i = 0; i < a.size(); ++i) {
        const std::uint8_t b = ByteAt(a, i);
        if (b == 0x80) {
            out.append('\0');
        } else if (b == 0xA0 && i + 1 < a.size() && ByteAt(a, i + 1) >= 32) {
            out.append(static_cast<char>(ByteAt(a, i + 1) - 32));
            ++i;
        } else {
            // Also a marker at the very end or before a byte no writer puts there: kept as it
            // stands, so a damaged value loses nothing.
            out.append(static_cast<char>(b));
        }
    }
    return out;
}

QString LatinBytesToString(const QByteArray& a)
{
    QString s;
    AnsiBytesToString(a, s);
    return s;
}

QString DecodeMarkedBytes(const QByteArray& a)
{
    // A lone zero byte carries no mark: it is read as the one character it is.
    if (a.size() < 2 || a[0] != '\0')
        return LatinBytesToString(a);
    if (a[1] == '\0')
        return Utf16LEFrom(a, 2);
    if (a[1] == '\1')
        return QString::fromUtf8(a.constData() + 2, a.size() - 2);
    // A leading zero byte before any byte other than 00 or 01 is read as UTF-16LE from the start,
    // the zero being the low byte of the first character.
    return Utf16LEFrom(a, 0);
}

QString DecodeIniBytes(const QByteArray& a, bool isUTF8)
{
    return isUTF8 ? QString::fromUtf8(a) : DecodeMarkedBytes(a);
}

void IniValueToString(const QByteArray& data, bool isUTF8, QString& s)
{
    QByteArray a = UnescapeIniBytes(data);
    s = DecodeIniBytes(a, isUTF8);
    // A text that looks broken is decoded the other way. UTF-8 input that does not re-encode to
    // the same bytes falls back to the marked forms, and any other input is retried as UTF-8.
    if (LooksLikeBrokenText(s)) {
        if (isUTF8) {
            QByteArray utf8;
            StringToUTF8Safe(s, utf8);
            if (utf8 != a)
                s = DecodeMarkedBytes(a);
            WipeAnsiString(utf8);
        } else {
            s = QString::fromUtf8(a);
        }
    }
    s.remove(QChar(0));
    WipeAnsiString(a);
}

void StringToUTF8Limited(const QString& s, std::int32_t maxBytes, QByteArray& a)
{
    StringToUTF8Safe(s, a);
    if (maxBytes <= 0 || a.size() <= maxBytes)
        return;
    // The longest prefix of whole characters whose UTF-8 fits; a surrogate pair is one character.
    qsizetype bytes = 0;
    qsizetype units = 0;
    while (units < s.size()) {
        const bool pair = IsHighSurrogate(s[units]) && units + 1 < s.size() && s[units + 1].isLowSurrogate();
        const char32_t code = pair ? QChar::surrogateToUcs4(s[units], s[units + 1]) : s[units].unicode();
        // Counts the bytes StringToUTF8Safe writes per character; a lone surrogate counts 3, like
        // the U+FFFD it becomes. Example: maxBytes 4 and "aé€" give 1 + 2, then € needs 3 more, so
        // the cut falls after é at 3 bytes.
        const qsizetype need = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        if (bytes + need > maxBytes)
            break;
        bytes += need;
        units += pair ? 2 : 1;
    }
    // The full conversion is moved aside and wiped once the shorter one has replaced it in a.
    QByteArray whole = std::move(a);
    StringToUTF8Safe(s.left(units), a);
    WipeAnsiString(whole);
}

QByteArray StringToIniValue(const QString& s)
{
    QByteArray utf8;
    StringToUTF8Limited(s, 0, utf8);
    QByteArray result = EscapeIniBytes(utf8);
    WipeAnsiString(utf8);
    // Under a debugger the value is read back as UTF-8. A mismatch is only reported through the
    // hook, never raised.
    if (DebuggerAttached()) {
        QString back;
        IniValueToString(result, true, back);
        if (back != s && ShowInfoOrWarningHook != nullptr)
            ShowInfoOrWarningHook(QStringLiteral("UnicodeString for INI conversion error for string \"") + s +
                                      QStringLiteral("\""),
                                  false);
    }
    return result;
}

bool LooksLikeBrokenText(const QString& s)
{
    if (s.contains(QChar(0xFFFD)))
        return true;
    if (s.isEmpty())
        return false;
    for (const QChar c : s)
        if (c != QLatin1Char('@'))
            return false;
    return true;
}
