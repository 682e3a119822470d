#pragma once

#include <QByteArray>

// The legacy scramble of stored values (no key), also the step that turns secret material into
// key texts: the value and its length in four digits, filled up in front to a square and read
// column by column, each byte through a fixed self-inverse substitution.

// Filler from the random generator, or computed from its position. Empty gives empty.
QByteArray ScrambleString(const QByteArray& value, bool randomFiller);
// The reverse for any value up to 9999 bytes. A length that is no square (no scramble has it)
// gives the value unchanged; empty gives empty.
QByteArray UnscrambleString(const QByteArray& value);
// True only for what ScrambleString makes: a square whose unscramble ends in the value's length as
// four digits, with small letters as filler in front of the value.
bool IsScrambledString(const QByteArray& value);
// 0 to range - 1, evenly, from the system's random source; range from 1 to 256.
int RandomBelow(int range);
// Capital and small letters each rotated by 13, blank to "@" mirrored; every other byte stays.
unsigned char ScrambleSubstitution(unsigned char b);
