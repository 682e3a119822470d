#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

// Numbers to and from byte strings, and searching, trimming and upper-casing byte strings.
// Positions count from 1; 0 means "not found", as the callers test it.

QByteArray IntToStrA(std::int32_t value);
QByteArray CardinalToStrA(std::uint32_t value);
// Upper-case hexadecimal, zero-padded to `digits`; more than 32 digits count as none.
QByteArray IntToHexA(std::uint32_t value, std::int32_t digits);
// The value of a whole 32-bit number ("-12", " 7", "$1F", "0x1F"), else `defaultValue`.
std::int32_t StrToIntDefA(const QByteArray& s, std::int32_t defaultValue);

// First exact occurrence of subStr in s starting at or after `offset`.
int PosFrom(const QString& subStr, const QString& s, int offset);
int LastPosA(const QByteArray& sub, const QByteArray& s);
// The text after the first startMarker up to the next endMarker; an empty marker stands for
// the start or the end of s; empty when a marker is missing.
QString TextBetween(const QString& s, const QString& startMarker, const QString& endMarker);
// Last byte of s that is one of `delimiters` (up to a zero byte in them).
int LastDelimiterPosA(const QByteArray& delimiters, const QByteArray& s);

QByteArray UpperCaseA(const QByteArray& s);
// Without leading and trailing bytes of value 32 or less.
QByteArray TrimA(const QByteArray& s);
