/*
 * Gives the program its UTF-16 text helpers: NFC normalisation, locale-aware comparison, length of
 * zero-terminated texts, per-character case mapping and normalisation into a caller's buffer. The
 * comparisons share per-thread QCollator instances from LocaleCollator and fold the result through
 * Sign. The case functions map ASCII letters by bit arithmetic and hand everything above 127 to
 * Qt's simple mappings, so one unit always maps to one unit.
 */
#include "foundation/core/KZWideStrings.h"

#include <QCollator>

#include <algorithm>

namespace {

// Folds any comparison result to -1, 0 or 1, e.g. -37 becomes -1.
int Sign(int value)
{
    return (value > 0) - (value < 0);
}

// One collator per thread and case rule: making one is far dearer than a comparison, and a
// collator may not be shared between threads.
const QCollator& LocaleCollator(bool caseSensitive)
{
    thread_local const QCollator sensitive = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseSensitive);
        return c;
    }();
    thread_local const QCollator insensitive = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return caseSensitive ? sensitive : insensitive;
}

// An empty text counts as ASCII, so the loop answers true without running.
bool IsPureASCII(const QString& s)
{
    for (const QChar c : s) {
        if (c.unicode() > 127)
            return false;
    }
    return true;
}

} // namespace

QString NormalizeToNFC(const QString& s)
{
    // ASCII text is already in NFC, so it skips the normaliser and the allocation it costs.
    if (s.isEmpty() || IsPureASCII(s))
        return s;
    QString composed = s.normalized(QString::NormalizationForm_C);
    // The result has room for as many units as the text; what needs more stays as it was.
    if (composed.isEmpty() || composed.size() > s.size())
        return s;
    return composed;
}

int CompareCharLocale(QChar c1, QChar c2)
{
    // Each character is compared as a one-unit text with the case-sensitive collator.
    return Sign(LocaleCollator(true).compare(&c1, 1, &c2, 1));
}

int CompareTextPW(const char16_t* p1, const char16_t* p2)
{
    const QChar* q1 = reinterpret_cast<const QChar*>(p1);
    const QChar* q2 = reinterpret_cast<const QChar*>(p2);
    // Lengths come from WStrLen, so a null pointer is passed with length 0.
    return Sign(LocaleCollator(false).compare(q1, WStrLen(p1), q2, WStrLen(p2)));
}

int WStrLen(const char16_t* p)
{
    if (!p)
        return 0;
    int n = 0;
    while (p[n] != 0)
        ++n;
    return n;
}

QChar UpCaseChar(QChar c)
{
    const char16_t u = c.unicode();
    // ASCII fast path: 'a' is 0x61, and 0x61 & ~0x20 is 0x41, 'A'.
    if (u >= u'a' && u <= u'z')
        return QChar(static_cast<char16_t>(u & ~0x20));
    // QChar::toUpper gives a single unit, so no text grows.
    if (u > 127)
        return c.toUpper();
    return c;
}

QChar LowCaseChar(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'A' && u <= u'Z')
        return QChar(static_cast<char16_t>(u | 0x20));
    if (u > 127)
        return c.toLower();
    return c;
}

QString UpperCaseU(const QString& s)
{
    QString result = s;
    QChar* p = result.data();
    for (qsizetype i = 0; i < result.size(); ++i) {
        // A high surrogate counts as a pair only if a low surrogate follows it; a lone half goes
        // through UpCaseChar like any unit.
        const bool pair = p[i].isHighSurrogate() && i + 1 < result.size() && p[i + 1].isLowSurrogate();
        if (!pair) {
            p[i] = UpCaseChar(p[i]);
            continue;
        }
        const char32_t upper = QChar::toUpper(QChar::surrogateToUcs4(p[i], p[i + 1]));
        // The mapped value is written back only when it still needs two units, so a supplementary
        // character whose upper case lies in the BMP keeps its pair unchanged and the length
        // holds.
        if (QChar::requiresSurrogates(upper)) {
            p[i] = QChar(QChar::highSurrogate(upper));
            p[i + 1] = QChar(QChar::lowSurrogate(upper));
        }
        // Steps over the low half already handled.
        ++i;
    }
    return result;
}

int NormalizeStringProc(int form, const char16_t* src, int srcLen, char16_t* dst, int dstLen)
{
    // An unknown form answers 0 before either buffer is touched.
    QString::NormalizationForm qtForm{};
    switch (form) {
    case NormalizationC:
        qtForm = QString::NormalizationForm_C;
        break;
    case NormalizationD:
        qtForm = QString::NormalizationForm_D;
        break;
    case NormalizationKC:
        qtForm = QString::NormalizationForm_KC;
        break;
    case NormalizationKD:
        qtForm = QString::NormalizationForm_KD;
        break;
    default:
        return 0;
    }
    if (src == nullptr || srcLen < 0 || dstLen < 0)
        return 0;
    const QString normalized = QString::fromUtf16(src, srcLen).normalized(qtForm);
    const auto needed = static_cast<int>(normalized.size());
    // Size query: for a text of 'e' plus a combining acute accent, form C answers 1 and form D
    // answers 2; the caller then repeats the call with a buffer that large.
    if (dstLen == 0)
        return needed;
    if (dst == nullptr || needed > dstLen)
        return 0;
    // Only the normalised units are copied; no terminating zero is written.
    std::copy_n(reinterpret_cast<const char16_t*>(normalized.utf16()), needed, dst);
    return needed;
}
