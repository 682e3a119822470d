#pragma once

#include "foundation/settings/KZIniFiles.h"

#include <QByteArray>
#include <QString>

// Passwords in the installer's settings file: UTF-8, encrypted for this machine. A stored value that
// already decrypts to the password is given back as it is, so that saving an unchanged password
// changes nothing; so is one that cannot be decrypted here when the password is empty.
QByteArray PasswordForSettings(const QString& password, const QByteArray& stored = {});
// An encrypted password that cannot be read here: its key cannot be had now, or it was stored on
// another machine. It shows as an empty field, and an empty field must not cost it.
bool UnreadableHere(const QByteArray& stored);
// A stored password back; a value that is not encrypted is kept as it is with keepIfNotEncrypted,
// else taken as an old scrambled value.
QString PasswordFromSettings(const QByteArray& stored, bool keepIfNotEncrypted);

// Writes the installer's settings one value after the other until one cannot be written: that
// one is reported once (after the offer to repair the folder's rights has had its chance), and
// the values after it are not tried, so a settings file that refuses writes gives one message
// instead of one per value, and keeps what it held.
//
// A password is encrypted inside the same guard. A failed encryption is no failed write: it is
// reported once (also for a saver made while another is at work, as the table's save is inside
// the window's close), and the other values are still written.
class TSettingsSaver
{
public:
    TSettingsSaver();
    ~TSettingsSaver();
    TSettingsSaver(const TSettingsSaver&) = delete;
    TSettingsSaver& operator=(const TSettingsSaver&) = delete;

    void Write(const QString& section, const QString& name, const QString& value);
    void WriteA(const QString& section, const QString& name, const QByteArray& value);
    // Stored as text; one that cannot be encrypted keeps the value stored under its name.
    void WritePassword(const QString& section, const QString& name, const QString& password);
    // A device's password, not empty, stored as bytes (WriteA) under its row's key. Its stored value
    // goes with the device, not with the key, which sorting and deleting give to other devices:
    // stored is what the file holds for this device. One that cannot be encrypted is not stored at
    // all, and the message names the device. Gives the value written.
    QByteArray WriteDevicePassword(const QString& section, const QString& name, const QString& password,
                                   const QByteArray& stored, const QString& device);
    // Ends an update bracket with its changes written, as one more value.
    void Commit(TKZIniUpdate& update);
    bool Failed() const { return FFailed; }

private:
    template <typename Fn> void Try(const Fn& write);
    void ReportEncryptionFailure(const QString& what, const Exception& e);
    bool FFailed = false;
    bool FEncryptionReported = false;
    TSettingsSaver* FOuter = nullptr;
};
