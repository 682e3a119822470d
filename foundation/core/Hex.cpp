/*
 * Writes numbers as upper-case hexadecimal by splitting them into halves down to bytes, each byte
 * giving two HexDigits characters, and reads eight digits back through a table built at compile
 * time.
 */
#include "foundation/core/Hex.h"

#include <array>

namespace {

// Maps '0'–'9' to 0–9 and both 'A'–'F' and 'a'–'f' to 10–15; every other byte stays 0.
constexpr std::array<std::uint8_t, 256> MakeDigitTable()
{
    std::array<std::uint8_t, 256> table{};
    for (int c = '0'; c <= '9'; ++c)
        table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) {
        table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'A' + 10);
        table[static_cast<std::size_t>(c - 'A' + 'a')] = static_cast<std::uint8_t>(c - 'A' + 10);
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> DigitTable = MakeDigitTable();

QString AddressText(std::uintptr_t v)
{
    // On a 64-bit build the high half comes first, giving sixteen digits.
    if constexpr (sizeof v > 4)
        return LongWordToHex(static_cast<std::uint32_t>(v >> 32)) +
               LongWordToHex(static_cast<std::uint32_t>(v));
    return LongWordToHex(static_cast<std::uint32_t>(v));
}

} // namespace

std::uint32_t Hex8ToLongWord(QByteArrayView p)
{
    std::uint32_t value = 0;
    for (qsizetype k = 0; k < 8 && k < p.size(); ++k)
        value |= std::uint32_t{DigitTable[static_cast<std::uint8_t>(p[k])]} << (28 - 4 * k);
    return value;
}

QString ByteToHex(std::uint8_t b)
{
    // For 0xAF, b / 16 = 10 and b % 16 = 15 give "AF".
    const QChar digits[] = {QLatin1Char(HexDigits[b / 16]), QLatin1Char(HexDigits[b % 16])};
    return QString(digits, 2);
}

QString WordToHex(std::uint16_t w)
{
    return ByteToHex(static_cast<std::uint8_t>(w >> 8)) + ByteToHex(static_cast<std::uint8_t>(w));
}

QString LongWordToHex(std::uint32_t v)
{
    return WordToHex(static_cast<std::uint16_t>(v >> 16)) + WordToHex(static_cast<std::uint16_t>(v));
}

QString LongIntToHex(std::int32_t v)
{
    // The bits are kept as they are, so -1 gives "FFFFFFFF".
    return LongWordToHex(static_cast<std::uint32_t>(v));
}

QString PointerToHex(const void* p)
{
    return AddressText(reinterpret_cast<std::uintptr_t>(p));
}

QString NativeIntToHex(std::intptr_t v)
{
    return AddressText(static_cast<std::uintptr_t>(v));
}
