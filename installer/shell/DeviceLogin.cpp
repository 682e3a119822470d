#include "installer/shell/DeviceLogin.h"

#include "foundation/core/KZWideStrings.h"

QByteArray PasswordBytesNFC(const TPasswordString& password)
{
    QString text = password.GetUnicodeString();
    QString normal = NormalizeToNFC(text);
    QByteArray bytes = normal.toUtf8();
    WipeString(normal);
    WipeString(text);
    return bytes;
}

QByteArray TDeviceLogin::PasswordBytes() const
{
    return PasswordBytesNFC(Password);
}
