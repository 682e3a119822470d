#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>

// Upper-case hexadecimal text of bytes, words, 32-bit values and addresses, and back.

// The digit string; the hexadecimal routines use its first sixteen.
inline constexpr char HexDigits[] = "0123456789ABCDEFGHIJ";

// Eight hexadecimal digits, most significant first; a byte that is no digit counts as 0, and
// so does every missing byte of a shorter text (nothing beyond the text is read).
std::uint32_t Hex8ToLongWord(QByteArrayView p);

QString ByteToHex(std::uint8_t b);
QString WordToHex(std::uint16_t w);
QString LongWordToHex(std::uint32_t v);
QString LongIntToHex(std::int32_t v);
// An address in full: eight digits in a 32-bit build, sixteen in a 64-bit one.
QString PointerToHex(const void* p);
QString NativeIntToHex(std::intptr_t v);
