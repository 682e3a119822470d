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
