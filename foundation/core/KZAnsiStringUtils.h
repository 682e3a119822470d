#pragma once

#include <QString>

// A command-line parameter as it is shown in logs: quoted when it contains a blank; for
// name=value only the value is quoted.
QString QuoteParamValue(const QString& s);

// The orders of the sorted string lists; -1, 0 or 1. Both compare unit by unit and, where two
// printable units differ, let the user's locale decide; a text that is a prefix of another
// comes first.
// Case-sensitive.
int CompareStrFast(const QString& s1, const QString& s2);
// Ignoring case. Unless normalized is set, texts that differ only in their Unicode composition
// compare equal (in NFC), and differsOnlyBeforeNFC (when given) then says so.
int CompareTextFast(const QString& s1, const QString& s2, bool normalized = false,
                    bool* differsOnlyBeforeNFC = nullptr);
