#include "KZWideStrings.h"

#include <QCollator>

namespace {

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
    return Sign(LocaleCollator(true).compare(&c1, 1, &c2, 1));
}

int CompareTextPW(const char16_t* p1, const char16_t* p2)
{
    const QChar* q1 = reinterpret_cast<const QChar*>(p1);
    const QChar* q2 = reinterpret_cast<const QChar*>(p2);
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
