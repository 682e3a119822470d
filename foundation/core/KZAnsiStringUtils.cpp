#include "KZAnsiStringUtils.h"

#include "KZWideStrings.h"

#include <algorithm>

QString QuoteParamValue(const QString& s)
{
    if (!s.contains(QLatin1Char(' ')))
        return s;
    const qsizetype eq = s.indexOf(QLatin1Char('='));
    if (eq >= 0)
        return s.left(eq + 1) + QLatin1Char('"') + s.mid(eq + 1) + QLatin1Char('"');
    return QLatin1Char('"') + s + QLatin1Char('"');
}

namespace {

int CompareLengths(qsizetype l1, qsizetype l2)
{
    return (l1 > l2) - (l1 < l2);
}

int CompareUnits(char16_t c1, char16_t c2)
{
    return (c1 > c2) - (c1 < c2);
}

bool IsBlankDigitOrAsciiLetter(char16_t c)
{
    return c == u' ' || (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

char16_t AsciiUpper(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
}

} // namespace

int CompareStrFast(const QString& s1, const QString& s2)
{
    const qsizetype shorter = std::min(s1.size(), s2.size());
    for (qsizetype i = 0; i < shorter; ++i) {
        const char16_t c1 = s1.at(i).unicode();
        const char16_t c2 = s2.at(i).unicode();
        if (c1 == c2)
            continue;
        if (c1 < 32 || c2 < 32)
            return CompareUnits(c1, c2);
        const int result = CompareCharLocale(QChar(c1), QChar(c2));
        if (result != 0)
            return result;
    }
    return CompareLengths(s1.size(), s2.size());
}

int CompareTextFast(const QString& s1, const QString& s2, bool normalized, bool* differsOnlyBeforeNFC)
{
    if (differsOnlyBeforeNFC)
        *differsOnlyBeforeNFC = false;
    const qsizetype shorter = std::min(s1.size(), s2.size());
    for (qsizetype i = 0; i < shorter; ++i) {
        const char16_t c1 = s1.at(i).unicode();
        const char16_t c2 = s2.at(i).unicode();
        if (c1 == c2)
            continue;
        int result;
        if (c1 >= 32 && c2 >= 32 && c1 <= 122 && c2 <= 122 && IsBlankDigitOrAsciiLetter(c1) &&
            IsBlankDigitOrAsciiLetter(c2)) {
            result = CompareUnits(AsciiUpper(c1), AsciiUpper(c2));
        } else if (c1 >= 32 && c2 >= 32) {
            const char16_t t1[2] = {c1, 0};
            const char16_t t2[2] = {c2, 0};
            result = CompareTextPW(t1, t2);
        } else {
            result = CompareUnits(c1, c2);
        }
        if (result == 0)
            continue;
        if (!normalized && (c1 > 128 || c2 > 128)) {
            result = CompareTextFast(NormalizeToNFC(s1), NormalizeToNFC(s2), true, nullptr);
            if (result == 0 && differsOnlyBeforeNFC)
                *differsOnlyBeforeNFC = true;
        }
        return result;
    }
    return CompareLengths(s1.size(), s2.size());
}
