// The installer's settings: the Install and Options values in the section "Main" of its settings
// file, loaded when the window is first shown and written when it closes.
#include "installer/InstallerSettings.h"
#include "installer/LinuxInstallerMain.h"

#include "foundation/core/KZAnsiStringUtils.h"
#include "foundation/core/KZAnsiStrings.h"
#include "foundation/core/KZGlobal.h"
#include "foundation/settings/KZUtilsSettings.h"
#include "foundation/settings/RaduDevaradSharedClass.h"
#include "foundation/ui/UserIO.h"
#include "installer/install/RemoteServiceConfig.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

// The section that holds every value of the Install and Options pages, for reading and writing
// alike.
const QString MainSection = QStringLiteral("Main");

QString ReadMain(const char* name)
{
    return ReadRegistryString(QLatin1String(name), false, MainSection);
}

// A port field's text when it is a whole number other than 0, else "22".
QString PortOrDefault(const QString& stored)
{
    // The stored text is given back as it stands, not the parsed number: "2222" stays "2222",
    // while "", "abc" and "0" all give "22".
    bool isNumber = false;
    const int port = stored.toInt(&isNumber);
    return isNumber && port != 0 ? stored : QStringLiteral("22");
}

// The memo's lines from a comma text, read as a list's comma text reads it.
QStringList LinesOfCommaText(const QString& text)
{
    // The text goes to UTF-8 and back because the list's comma-text parser works on byte strings,
    // so each item is turned back into a QString on its own.
    QByteArray utf8;
    StringToUTF8Safe(text, utf8);
    TAnsiStringList list;
    list.SetCommaText(utf8);
    QStringList lines;
    for (int i = 0; i < list.Count(); ++i) {
        QString line;
        UTF8ToStringSafe(list.Get(i), line);
        lines << line;
    }
    return lines;
}

} // namespace

bool UnreadableHere(const QByteArray& stored)
{
    // True only for a value that is recognised as encrypted but decrypts to nothing here; a plain
    // or unrecognised value gives false.
    bool recognised = false;
    QByteArray plain = DecryptSettingStringCore(stored, recognised);
    const bool unreadable = recognised && plain.isEmpty();
    // The decrypted copy is wiped before returning, whatever the check found.
    WipeAnsiString(plain);
    return unreadable;
}

QByteArray PasswordForSettings(const QString& password, const QByteArray& stored)
{
    QByteArray utf8;
    // The comparison below is on UTF-8 bytes, so the password is converted once, up front.
    StringToUTF8Safe(password, utf8);
    // An empty password needs no key, which a machine without one could not give.
    if (utf8.isEmpty())
        return UnreadableHere(stored) ? stored : QByteArray();
    // Every encryption takes a new salt: without this an unchanged table would rewrite every row.
    QByteArray prefix;
    TPasswordString key;
    // Only the prefix is used: it marks values encrypted with this machine's key type, and a
    // stored value without it is encrypted anew without an attempt to decrypt it.
    GetEncryptionKeyForType(ewsMachineGUID, prefix, key);
    if (stored.startsWith(prefix)) {
        bool recognised = false;
        QByteArray plain = DecryptSettingStringCore(stored, recognised);
        // Example: stored decrypts to "abc" and the field holds "abc", so the stored bytes come
        // back unchanged and nothing in the file changes.
        const bool same = recognised && plain == utf8;
        WipeAnsiString(plain);
        if (same)
            return stored;
    }
    return EncryptSettingString(utf8, ewsMachineGUID);
}

QString PasswordFromSettings(const QByteArray& stored, bool keepIfNotEncrypted)
{
    QString password;
    UTF8ToStringSafe(DecryptSettingString(stored, keepIfNotEncrypted, false), password);
    return password;
}

namespace {

TSettingsSaver*& OutermostSaver()
{
    // Per thread, the first saver still alive on that thread, or null when none is.
    thread_local TSettingsSaver* saver = nullptr;
    return saver;
}

} // namespace

// FOuter is the saver that was outermost when this one was made; null means this one is the
// outermost and registers itself.
TSettingsSaver::TSettingsSaver() : FOuter(OutermostSaver())
{
    if (FOuter == nullptr)
        OutermostSaver() = this;
}

TSettingsSaver::~TSettingsSaver()
{
    // A nested saver leaves the registration alone, so the outer one stays found until it ends.
    if (OutermostSaver() == this)
        OutermostSaver() = nullptr;
}

template <typename Fn> void TSettingsSaver::Try(const Fn& write)
{
    // After one failure nothing more is tried, so the file keeps its remaining values.
    if (FFailed)
        return;
    try {
        write();
    } catch (const Exception& first) {
        // The file named in the message and given to the repair is the open ini file when there is
        // one, else the settings key name.
        const QString file = KZUseIniWrite ? KZUseIniWrite->FileName() : SettingsKeyName();
        // The write is retried only once, and only when the rights could be repaired; a second
        // failure is reported with the first exception's message.
        if (FixConfigFilePermissions(file, false, false)) {
            try {
                write();
                return;
            } catch (const Exception&) {
                // reported below with the first message
            }
        }
        FFailed = true;
        ShowInfoOrWarning(QStringLiteral("The settings could not be saved in ") + file +
                              QStringLiteral(".\r\n\r\n") + first.Message(),
                          false);
    }
}

void TSettingsSaver::Write(const QString& section, const QString& name, const QString& value)
{
    Try([&] { WriteRegistryString(name, value, false, section, true, true); });
}

void TSettingsSaver::WriteA(const QString& section, const QString& name, const QByteArray& value)
{
    Try([&] { WriteRegistryStringA(name.toLatin1(), value, false, section, true, true); });
}

void TSettingsSaver::ReportEncryptionFailure(const QString& what, const Exception& e)
{
    // A nested saver keeps its flag in the outer saver, so the two together report an encryption
    // failure at most once.
    bool& reported = (FOuter != nullptr ? FOuter : this)->FEncryptionReported;
    if (!reported)
        ShowInfoOrWarning(what + QStringLiteral("\r\n\r\n") + e.Message(), false);
    reported = true;
}

void TSettingsSaver::WritePassword(const QString& section, const QString& name, const QString& password)
{
    Try([&] {
        QByteArray stored;
        // The current stored value is read inside the guard so that an unchanged password can be
        // given back byte for byte.
        StringToUTF8Safe(ReadRegistryString(name, false, section), stored);
        QByteArray value;
        try {
            value = PasswordForSettings(password, stored);
        } catch (const Exception& e) {
            ReportEncryptionFailure(
                QStringLiteral("A password could not be encrypted and keeps its stored value (") + name +
                    QStringLiteral(")."),
                e);
            // Leaving the lambda without writing keeps the stored value, and since nothing was
            // thrown FFailed stays false and later values are still written.
            return;
        }
        // Latin-1 maps each byte of the encrypted value to one character, so the bytes are written
        // unchanged as text.
        WriteRegistryString(name, QString::fromLatin1(value), false, section, true, true);
    });
}

QByteArray TSettingsSaver::WriteDevicePassword(const QString& section, const QString& name,
                                               const QString& password, const QByteArray& stored,
                                               const QString& device)
{
    // After a failed write nothing is written and an empty value comes back.
    if (FFailed)
        return {};
    QByteArray value;
    try {
        value = PasswordForSettings(password, stored);
    } catch (const Exception& e) {
        ReportEncryptionFailure(QStringLiteral("The password for the device ") + device +
                                    QStringLiteral(" could not be encrypted and is not stored."),
                                e);
    }
    // On an encryption failure value is still empty, so an empty value replaces whatever the key
    // held.
    WriteA(section, name, value);
    return value;
}

void TSettingsSaver::Commit(TKZIniUpdate& update)
{
    Try([&] { update.Commit(); });
}

void TForm1::FormShow()
{
    OrigMemLeft = memProgress->x();
    OrigMemTop = memProgress->y();
    cgTasks->SetChecked(0, true);
    cgTasks->SetChecked(1, true);
    cgTasks->SetChecked(2, false);
    PageControl1->setCurrentWidget(tsRun);
    btCancelGrid->setEnabled(false);

    // The settings file is opened before any value is read, and the thread's settings ini is
    // pointed at it.
    KZUseIniWrite =
        CreateCommonIniFile(QStringLiteral("QuorvantaLinuxInstaller"), IniClassOf<TKZIniFile>, true);
    ThreadSettingsIni() = KZUseIniWrite.get();

    edAddress->setText(ReadMain("QuorvantaLinuxAddress"));
    edPort->setText(PortOrDefault(ReadMain("QuorvantaLinuxPort")));
    edUser->setText(ReadMain("QuorvantaLinuxUser"));
    // A password stored as plain text still loads.
    QByteArray stored;
    StringToUTF8Safe(ReadMain("QuorvantaLinuxPassword"), stored);
    edPassword->setText(PasswordFromSettings(stored, true));
    // The save box is ticked exactly when a password was loaded, so closing writes it back again.
    cbSavePassword->setChecked(!edPassword->text().isEmpty());
    edDefaultPort->setText(PortOrDefault(ReadMain("QuorvantaLinuxPortDefault")));
    edDefaultUser->setText(ReadMain("QuorvantaLinuxUserDefault"));
    StringToUTF8Safe(ReadMain("QuorvantaLinuxPasswordDefault"), stored);
    edDefaultPassword->setText(PasswordFromSettings(stored, true));
    cbSaveDefaultPassword->setChecked(!edDefaultPassword->text().isEmpty());
    cbConfigureRemServ->setChecked(IsYesString(ReadMain("ConfigureRemServ")));
    memRemServPaths->setPlainText(LinesOfCommaText(ReadMain("RemServPaths")).join(QLatin1Char('\n')));
    bool isNumber = false;
    const int mode = ReadMain("DSM7InstallMode").toInt(&isNumber);
    // A number outside the group's range falls back to the first item: "5" with three items
    // selects 0, as does a missing or non-numeric value.
    rgDSM7->SetItemIndex(isNumber && mode >= 0 && mode < rgDSM7->Count() ? mode : 0);
    edDeleteOldFilesMinutes->setText(ReadMain("DeleteOldFilesMinutes"));

    cbInstallType->setCurrentIndex(0);
    cbCPUType->setCurrentIndex(0);
    LoadDevices();
    // An empty device table is given one row to type into.
    if (FDeviceGrid->RowCount() == 0)
        FDeviceGrid->AddRow();
    // These run after every value is loaded, so the controls they govern follow the loaded values.
    cbConfigureRemServClick();
    cbQuorvantaClick();
}

void TForm1::FormClose()
{
    TSettingsSaver saver;
    const auto write = [&saver](const char* name, const QString& value) {
        saver.Write(MainSection, QLatin1String(name), value);
    };
    write("QuorvantaLinuxAddress", edAddress->text());
    write("QuorvantaLinuxPort", edPort->text());
    write("QuorvantaLinuxUser", edUser->text());
    write("QuorvantaLinuxPortDefault", edDefaultPort->text());
    write("QuorvantaLinuxUserDefault", edDefaultUser->text());
    const std::pair<const char*, std::pair<QCheckBox*, QLineEdit*>> passwords[] = {
        {"QuorvantaLinuxPassword", {cbSavePassword, edPassword}},
        {"QuorvantaLinuxPasswordDefault", {cbSaveDefaultPassword, edDefaultPassword}}};
    // Each pair names the stored key, the box that asks for saving and the field holding the
    // password.
    for (const auto& [name, controls] : passwords) {
        if (controls.first->isChecked()) {
            saver.WritePassword(MainSection, QLatin1String(name), controls.second->text());
            continue;
        }
        QByteArray stored;
        StringToUTF8Safe(ReadMain(name), stored);
        // With saving unticked the stored password is removed, except after a failed write, or
        // when the field is empty and the stored value is unreadable here, since that empty field
        // shows a password that is still wanted elsewhere.
        if (!saver.Failed() && !(controls.second->text().isEmpty() && UnreadableHere(stored)))
            DeleteRegistryString(QLatin1String(name), MainSection);
    }
    write("DSM7InstallMode", QString::number(rgDSM7->ItemIndex()));
    write("ConfigureRemServ", BoolToYN(cbConfigureRemServ->isChecked()));
    write("RemServPaths", CommaText(MemoLines(memRemServPaths->toPlainText())));
    write("DeleteOldFilesMinutes", edDeleteOldFilesMinutes->text());
    // The user has been told already; the table would only fail the same way.
    if (!saver.Failed())
        SaveDevices();
}
