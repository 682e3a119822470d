#include "KZAnsiStringUtils.h"

QString QuoteParamValue(const QString& s)
{
    if (!s.contains(QLatin1Char(' ')))
        return s;
    const qsizetype eq = s.indexOf(QLatin1Char('='));
    if (eq >= 0)
        return s.left(eq + 1) + QLatin1Char('"') + s.mid(eq + 1) + QLatin1Char('"');
    return QLatin1Char('"') + s + QLatin1Char('"');
}
