#pragma once

#include <QString>

// Texts in NFC (Unicode normalisation form C). A pure ASCII or empty text is returned as it is;
// so is a text whose composed form would be longer than the text itself.
QString NormalizeToNFC(const QString& s);

// The user's locale decides the order of two characters (case-sensitive); -1, 0 or 1.
int CompareCharLocale(QChar c1, QChar c2);
// The user's locale decides the order of two zero-terminated texts, ignoring case; -1, 0 or 1.
int CompareTextPW(const char16_t* p1, const char16_t* p2);
// Units before the first zero unit; 0 for null.
int WStrLen(const char16_t* p);

// "a" to "z" by clearing bit 0x20, characters above 127 by their simple upper-case mapping,
// everything else unchanged.
QChar UpCaseChar(QChar c);
// "A" to "Z" by setting bit 0x20, characters above 127 by their simple lower-case mapping.
QChar LowCaseChar(QChar c);
// One character through UpCaseChar; longer texts character by character, so the length never
// changes (a full mapping would turn one "ß" into "SS" and shift every position after it).
QString UpperCaseU(const QString& s);

// Normalisation forms as the platform numbers them.
constexpr int NormalizationC = 1;
constexpr int NormalizationD = 2;
constexpr int NormalizationKC = 5;
constexpr int NormalizationKD = 6;
// Writes src in the form given into dst and answers the units written; with dstLen 0 it answers
// the units needed; 0 when dst is too small or the form is unknown.
int NormalizeStringProc(int form, const char16_t* src, int srcLen, char16_t* dst, int dstLen);
