/*
 * Converts between 32-bit numbers and byte strings, and searches and trims strings using positions
 * that count from 1, with 0 meaning not found. Every number-to-text function goes through
 * UnsignedToText, which writes digits backwards into a buffer and pads with zeros. StrToIntDefA
 * parses an optional sign, a hexadecimal prefix and digits. It returns the default on any stray
 * byte or on overflow.
 */
#include "foundation/core/AnsiStrUtils.h"

#include <algorithm>
#include <limits>

namespace {

char DigitChar(std::uint32_t digit)
{
    // Digits above 9 become upper-case letters, so 11 gives 'B'.
    return static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
}

QByteArray UnsignedToText(std::uint32_t value, std::uint32_t base, std::int32_t minDigits)
{
    // Digits are written from the end of the buffer backwards, so no reversal is needed; 32 bytes
    // hold even a base-2 32-bit value.
    char buffer[32];
    int start = static_cast<int>(sizeof buffer);
    // The do-while writes one digit even for 0, giving "0".
    do {
        buffer[--start] = DigitChar(value % base);
        value /= base;
    } while (value != 0);
    QByteArray text(buffer + start, static_cast<qsizetype>(sizeof buffer) - start);
    // For example, 0x1F with minDigits 4 becomes "1F" and then "001F".
    if (text.size() < minDigits)
        text.prepend(minDigits - text.size(), '0');
    return text;
}

bool IsBlankOrControl(char c)
{
    // The unsigned cast keeps bytes from 128 up out of the blank set, while space, tab, CR, LF and
    // other control bytes are in it.
    return static_cast<unsigned char>(c) <= 32;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

QByteArray IntToStrA(std::int32_t value)
{
    // The magnitude as unsigned, so the most negative value has its digits too.
    const std::uint32_t magnitude =
        value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    QByteArray text = UnsignedToText(magnitude, 10, 0);
    if (value < 0)
        text.prepend('-');
    return text;
}

QByteArray CardinalToStrA(std::uint32_t value)
{
    return UnsignedToText(value, 10, 0);
}

QByteArray IntToHexA(std::uint32_t value, std::int32_t digits)
{
    // A negative digit count also pads nothing, since the text always has at least one digit.
    return UnsignedToText(value, 16, digits > 32 ? 0 : digits);
}

std::int32_t StrToIntDefA(const QByteArray& s, std::int32_t defaultValue)
{
    qsizetype i = 0;
    // Only spaces are skipped; a leading tab makes the value invalid.
    while (i < s.size() && s[i] == ' ')
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        negative = s[i++] == '-';
    const bool hex =
        i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X' ||
                         (s[i] == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')));
    if (hex)
        i += s[i] == '0' ? 2 : 1;
    // An empty string, a lone sign or a bare prefix gives the default.
    if (i >= s.size())
        return defaultValue;

    std::uint64_t magnitude = 0;
    for (; i < s.size(); ++i) {
        const int digit = hex ? HexValue(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
        if (digit < 0)
            return defaultValue;
        magnitude = magnitude * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
        // Checking after each digit keeps the 64-bit accumulator far from overflow: at most
        // 0xFFFFFFFF * 16 + 15.
        if (magnitude > 0xFFFF'FFFFu)
            return defaultValue;
    }
    if (hex) {
        // Eight hexadecimal digits are a bit pattern: $FFFFFFFF is -1.
        const auto bits = static_cast<std::int32_t>(static_cast<std::uint32_t>(magnitude));
        // "-$1" gives -1, and "-$FFFFFFFF" negates -1 to 1.
        return negative ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(bits)) : bits;
    }
    const std::int64_t signedValue =
        negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    // "2147483648" returns the default, while "-2147483648" gives the minimum.
    if (signedValue < std::numeric_limits<std::int32_t>::min() ||
        signedValue > std::numeric_limits<std::int32_t>::max())
        return defaultValue;
    return static_cast<std::int32_t>(signedValue);
}

int PosFrom(const QString& subStr, const QString& s, int offset)
{
    // An offset past the end gives 0; otherwise indexOf's -1 for not found becomes 0 after adding
    // 1.
    if (subStr.isEmpty() || offset < 1 || offset > s.size())
        return 0;
    return static_cast<int>(s.indexOf(subStr, offset - 1, Qt::CaseSensitive)) + 1;
}

int LastPosA(const QByteArray& sub, const QByteArray& s)
{
    if (sub.isEmpty() || sub.size() > s.size())
        return 0;
    return static_cast<int>(s.lastIndexOf(sub)) + 1;
}

QString TextBetween(const QString& s, const QString& startMarker, const QString& endMarker)
{
    // For s "a[b]c" with "[" and "]": start 2, textStart 3, end 4, and mid(2, 1) gives "b".
    const int start = startMarker.isEmpty() ? 1 : PosFrom(startMarker, s, 1);
    if (start == 0)
        return {};
    const int textStart = start + static_cast<int>(startMarker.size());
    // An empty end marker puts end one past the last character, so the rest of s is taken.
    const int end = endMarker.isEmpty() ? static_cast<int>(s.size()) + 1 : PosFrom(endMarker, s, textStart);
    if (end == 0)
        return {};
    return s.mid(textStart - 1, end - textStart);
}

int LastDelimiterPosA(const QByteArray& delimiters, const QByteArray& s)
{
    // The delimiter set stops at the first zero byte, and zero bytes in s never match.
    const qsizetype zero = delimiters.indexOf('\0');
    const QByteArray set = zero < 0 ? delimiters : delimiters.left(zero);
    for (qsizetype i = s.size() - 1; i >= 0; --i)
        if (s[i] != '\0' && set.contains(s[i]))
            return static_cast<int>(i) + 1;
    return 0;
}

QByteArray UpperCaseA(const QByteArray& s)
{
    // Only the ASCII letters change, and those bytes mean the same in every code page the
    // system reads, so no conversion is needed.
    QByteArray result = s;
    for (char& c : result)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return result;
}

QByteArray TrimA(const QByteArray& s)
{
    const auto first = std::find_if_not(s.begin(), s.end(), IsBlankOrControl);
    if (first == s.end())
        return {};
    // The reverse iterator's base points just past the last non-blank byte.
    const auto last = std::find_if_not(s.rbegin(), s.rend(), IsBlankOrControl).base();
    return QByteArray(first, last - first);
}
