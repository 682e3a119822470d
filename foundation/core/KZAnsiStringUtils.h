#pragma once

#include <QString>

// A command-line parameter as it is shown in logs: quoted when it contains a blank; for
// name=value only the value is quoted.
QString QuoteParamValue(const QString& s);
