#include "foundation/core/IEDproc.h"

QByteArray Base64EncodeA(const QByteArray& s)
{
    // Qt's encoder uses the standard alphabet with padding and never breaks lines.
    return s.toBase64(QByteArray::Base64Encoding);
}
