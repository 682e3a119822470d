#include "installer/shell/DeviceLogin.h"

#include "foundation/core/KZWideStrings.h"

QByteArray TDeviceLogin::PasswordBytes() const
{
    QString text = Password.GetUnicodeString();
    QString normal = NormalizeToNFC(text);
    QByteArray bytes = normal.toUtf8();
    WipeString(normal);
    WipeString(text);
    return bytes;
}
