#pragma once

#include <QByteArray>
#include <QString>

// Passwords in the installer's settings file: UTF-8, encrypted for this machine.
QByteArray PasswordForSettings(const QString& password);
// A stored password back; a value that is not encrypted is kept as it is with keepIfNotEncrypted,
// else taken as an old scrambled value.
QString PasswordFromSettings(const QByteArray& stored, bool keepIfNotEncrypted);

// Writes the installer's settings one value after the other until one cannot be written: that
// one is reported once (after the offer to repair the folder's rights has had its chance), and
// the values after it are not tried, so a settings file that refuses writes gives one message
// instead of one per value, and keeps what it held.
class TSettingsSaver
{
public:
    void Write(const QString& section, const QString& name, const QString& value);
    void WriteA(const QString& section, const QString& name, const QByteArray& value);
    bool Failed() const { return FFailed; }

private:
    template <typename Fn> void Try(const Fn& write);
    bool FFailed = false;
};
