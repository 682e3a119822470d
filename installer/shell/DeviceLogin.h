#pragma once

#include "foundation/core/KZGlobalPasswords.h"

#include <QByteArray>
#include <QString>

// A password as it goes out to a device: UTF-8 in NFC, the texts in between wiped.
QByteArray PasswordBytesNFC(const TPasswordString& password);

// The device of one run as the user named it: taken from the fields once per run, after the address
// was cleaned, and used by the connection, the keyboard-interactive answers, the sudo and su answers
// and the log lines alike.
struct TDeviceLogin
{
    QString Address;
    int Port = 22;
    QString User;
    TPasswordString Password;

    // The password as it goes out, to the SSH login and to sudo and su alike: UTF-8 in NFC.
    QByteArray PasswordBytes() const;
};
