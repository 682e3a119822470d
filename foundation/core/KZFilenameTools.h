#pragma once

#include "foundation/core/Exception.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

// Bytes as text made only of the characters of a fixed alphabet, and back, so that cipher text can
// stand in settings files and file names; and the byte form in which texts are kept in INI files.

QLI_DECLARE_EXCEPTION(TKZEncodingException, Exception);

using TRevtableArray = std::vector<std::uint8_t>;

// A block code: FromBytes bytes become IntoBytes characters of TheTable.
struct TXYEncoding
{
    // Digit d is the character at index d (normal mode) or d - 1 (reverse mode).
    QByteArray TheTable;
    // For each character code below RevTableSize its 1-based index in TheTable, 0 when absent.
    TRevtableArray TheReverseTable;
    std::int32_t FromBytes = 4;
    std::int32_t IntoBytes = 5;
    std::int32_t RevTableSize = 128;
    bool ReverseMode = false;
};

// The encoding of stored secrets. Its 85 characters and their order are fixed for all time:
// every stored value depends on them.
extern const TXYEncoding SettingsEncoding;
// Further encodings of the unit that nothing in this program uses.
extern const TXYEncoding FileNameEncoding;
extern const TXYEncoding FileNameEncodingWide;
extern const TXYEncoding ShortFileNameEncoding;
extern const TXYEncoding CompactEncoding;

void BuildReverseTable(TXYEncoding& enc);

// ok is true on success. A block whose value does not fit IntoBytes characters raises
// TKZEncodingException (in reverse mode: ok false and text empty).
void KZEncodeXY(const QByteArray& data, const TXYEncoding& enc, bool& ok, QByteArray& text);
// Never raises: a text that is not a complete encoding comes back unchanged in data with ok false,
// so that a caller can tell an encoded value from a plain one.
void KZDecodeXY(const QByteArray& text, const TXYEncoding& enc, bool& ok, QByteArray& data);

// The INI byte form: UTF-8, with control characters, 0x80, 0xA0 and a final blank written as the
// marker 0xA0 and the byte plus 32, and a zero byte as 0x80.
QByteArray EscapeIniBytes(const QByteArray& a);
QByteArray UnescapeIniBytes(const QByteArray& a);
QByteArray StringToIniValue(const QString& s);
// Reads the INI byte form, also older values of one byte per character or marked as UTF-16LE or
// UTF-8; U+0000 characters are removed.
void IniValueToString(const QByteArray& data, bool isUTF8, QString& s);
// 00 00: UTF-16LE from the third byte; 00 01: UTF-8 from the third byte; 00 and any other byte:
// all UTF-16LE; otherwise one character per byte.
QString DecodeMarkedBytes(const QByteArray& a);
QString DecodeIniBytes(const QByteArray& a, bool isUTF8);
QString LatinBytesToString(const QByteArray& a);
// The UTF-8 of s, cut at the end by whole characters until it fits maxBytes (0: no limit).
void StringToUTF8Limited(const QString& s, std::int32_t maxBytes, QByteArray& a);
// Contains U+FFFD, or is nothing but "@" characters.
bool LooksLikeBrokenText(const QString& s);
