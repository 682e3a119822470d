#include "foundation/core/TnTClasses.h"

void AddLongPathPrefix(const QString& name, QString& result)
{
    if (name.size() < 3) {
        result = name;
        return;
    }
    if (name[1] == QLatin1Char(':'))
        result = QStringLiteral("\\\\?\\") + name;
    else if (name.startsWith(QLatin1String("\\\\")) && name[2] != QLatin1Char('?'))
        result = QStringLiteral("\\\\?\\UNC\\") + name.mid(2, 10000);
    else {
        result = name;
        return;
    }
    result.replace(QLatin1Char('/'), QLatin1Char('\\'));
}
