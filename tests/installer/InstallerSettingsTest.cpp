// The window's settings: loaded when it is first shown, written when it closes, with the device
// table, through the settings file under the all-users folder.
#include "installer/InstallerSettings.h"
#include "foundation/core/Exception.h"
#include "foundation/settings/KZScrambler.h"
#include "foundation/settings/KZUtilsSettings.h"
#include "foundation/settings/RaduDevaradSharedClass.h"
#include "installer/LinuxInstallerMain.h"
#include "tests/support/ConfigFolder.h"
#include "tests/support/GridCell.h"
#include "tests/support/GridCellEditor.h"
#include "tests/support/MessageBoxRecorder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Fixture for settings. Config supplies the all-users folder returned by Common(), under which the
// settings file lives, and Boxes records each message box. The destructor frees the settings
// objects, so nothing loaded by one test is carried into the next.
class InstallerSettingsTest : public testing::Test
{
protected:
    // Runs even when a test ends early on a failed ASSERT.
    ~InstallerSettingsTest() override { FreeSettingsObjects(); }

    // A window as the program makes it: shown, so that it loads the settings.
    std::unique_ptr<TForm1> Start()
    {
        auto form = std::make_unique<TForm1>();
        form->show();
        // Waiting for exposure makes sure the first-show load has happened before the test reads
        // any field.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        return form;
    }
    // Closing comes first so that the window writes the file; the settings objects are freed after
    // the window is destroyed, so the next Start reads the file afresh.
    void Stop(std::unique_ptr<TForm1> form)
    {
        form->close();
        form.reset();
        FreeSettingsObjects();
    }

    QString IniFile() const
    {
        return Config.Common() + QStringLiteral("/QuorvantaLinuxInstaller/QuorvantaLinuxInstaller.ini");
    }
    QByteArray IniText() const
    {
        QFile file(IniFile());
        // Empty when the file is missing or cannot be read.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void WriteIni(const QByteArray& text) const
    {
        // Creates the program's folder, which does not exist on a first start.
        QDir().mkpath(Config.Common() + QStringLiteral("/QuorvantaLinuxInstaller"));
        QFile file(IniFile());
        // A fatal assertion here returns only from this helper; the calling test goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file is closed when it goes out of scope, before the window reads it.
        file.write(text);
    }
    static void SetCell(TForm1& form, int row, int column, const QString& text)
    {
        SetGridCell(*form.grdDevices, row, column, text);
    }

    TConfigFolder Config;
    TMessageBoxRecorder Boxes;
};

TEST_F(InstallerSettingsTest, TheFirstStartShowsTheDefaults)
{
    const auto form = Start();
    EXPECT_EQ(form->edPort->text(), QStringLiteral("22"));
    EXPECT_EQ(form->edDefaultPort->text(), QStringLiteral("22"));
    EXPECT_EQ(form->edDeleteOldFilesMinutes->text(), QString());
    // The first item of the DSM7 group is its default.
    EXPECT_EQ(form->rgDSM7->ItemIndex(), 0);
    EXPECT_FALSE(form->cbConfigureRemServ->isChecked());
    // The paths box is usable only while the configure box is ticked.
    EXPECT_FALSE(form->memRemServPaths->isEnabled());
    EXPECT_TRUE(form->cgTasks->Checked(0));
    EXPECT_TRUE(form->cgTasks->Checked(1));
    EXPECT_FALSE(form->cgTasks->Checked(2));
    EXPECT_FALSE(form->cbSavePassword->isChecked());
    // A new table shows one empty row.
    EXPECT_EQ(form->grdDevices->rowCount(), 1);
    EXPECT_EQ(form->CellText(0, colIP), QString());
    EXPECT_FALSE(form->btCancelGrid->isEnabled());
    EXPECT_EQ(form->PageControl1->currentWidget(), form->tsRun);
}

TEST_F(InstallerSettingsTest, WhatTheUserTypedComesBackAndNoPasswordIsStoredInPlainText)
{
    // Non-ASCII letters, '$', quotes and spaces test how the value is escaped and encoded; the row
    // password holds a character outside the Basic Multilingual Plane.
    const QString password = QStringLiteral("pä$s wörd \"1\"");
    const QString rowPassword = QStringLiteral("r0w-🔑");
    // The folders hold a space, a comma and quotes, all of which must survive being joined and
    // split again.
    const QStringList folders{QStringLiteral("/volume1/my docs"), QStringLiteral("/v/a,b"),
                              QStringLiteral("/v/\"q\""), QStringLiteral("/plain")};
    {
        auto form = Start();
        form->edAddress->setText(QStringLiteral("nas.example"));
        form->edPort->setText(QStringLiteral("2222"));
        form->edUser->setText(QStringLiteral("admin"));
        form->edPassword->setText(password);
        form->cbSavePassword->setChecked(true);
        form->edDefaultUser->setText(QStringLiteral("root"));
        form->edDefaultPassword->setText(QStringLiteral("not kept"));
        form->cbSaveDefaultPassword->setChecked(false);
        form->rgDSM7->SetItemIndex(2);
        form->cbConfigureRemServ->setChecked(true);
        form->memRemServPaths->setPlainText(folders.join(QLatin1Char('\n')));
        form->edDeleteOldFilesMinutes->setText(QStringLiteral("600"));
        SetCell(*form, 0, colCheckbox, QStringLiteral("True"));
        SetCell(*form, 0, colIP, QStringLiteral("10.0.0.1"));
        SetCell(*form, 0, colPassword, rowPassword);
        SetCell(*form, 0, colQuorvanta, QStringLiteral("2.9"));
        QTest::mouseClick(form->btAddRow, Qt::LeftButton);
        SetCell(*form, 1, colIP, QStringLiteral("nas2"));
        SetCell(*form, 1, colUser, QStringLiteral("me"));
        // Stop closes the first window inside this block, so the file is written before it is
        // read.
        Stop(std::move(form));
    }

    const QByteArray text = IniText();
    for (const QString& secret : {password, rowPassword, QStringLiteral("not kept")}) {
        // Each secret is looked for in both UTF-8 and Latin-1 bytes, so neither encoding leaks it.
        EXPECT_FALSE(text.contains(secret.toUtf8())) << secret.toStdString();
        EXPECT_FALSE(text.contains(secret.toLatin1())) << secret.toStdString();
    }
    // The saved main password begins with the prefix "XAMG" rather than holding its text.
    EXPECT_TRUE(text.contains("QuorvantaLinuxPassword=XAMG")) << text.toStdString();
    // With its save box unticked, no key is written for the default password at all.
    EXPECT_FALSE(text.contains("QuorvantaLinuxPasswordDefault")) << text.toStdString();

    const auto form = Start();
    EXPECT_EQ(form->edAddress->text(), QStringLiteral("nas.example"));
    EXPECT_EQ(form->edPort->text(), QStringLiteral("2222"));
    EXPECT_EQ(form->edUser->text(), QStringLiteral("admin"));
    EXPECT_EQ(form->edPassword->text(), password);
    EXPECT_TRUE(form->cbSavePassword->isChecked());
    EXPECT_EQ(form->edDefaultUser->text(), QStringLiteral("root"));
    // A default password that was not saved comes back empty.
    EXPECT_EQ(form->edDefaultPassword->text(), QString());
    EXPECT_FALSE(form->cbSaveDefaultPassword->isChecked());
    EXPECT_EQ(form->rgDSM7->ItemIndex(), 2);
    EXPECT_TRUE(form->cbConfigureRemServ->isChecked());
    EXPECT_TRUE(form->memRemServPaths->isEnabled());
    EXPECT_EQ(form->memRemServPaths->toPlainText(), folders.join(QLatin1Char('\n')));
    EXPECT_EQ(form->edDeleteOldFilesMinutes->text(), QStringLiteral("600"));
    ASSERT_EQ(form->grdDevices->rowCount(), 2);
    EXPECT_EQ(form->CellText(0, colCheckbox), QStringLiteral("True"));
    EXPECT_EQ(form->CellText(0, colIP), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(form->CellText(0, colPassword), rowPassword);
    EXPECT_EQ(form->CellText(0, colQuorvanta), QStringLiteral("2.9"));
    // Row 1's checkbox was never set, and it loads as "False".
    EXPECT_EQ(form->CellText(1, colCheckbox), QStringLiteral("False"));
    EXPECT_EQ(form->CellText(1, colUser), QStringLiteral("me"));
    EXPECT_TRUE(Boxes.Texts().isEmpty()) << Boxes.Texts().join(QLatin1Char('|')).toStdString();
}

TEST_F(InstallerSettingsTest, StoredValuesThatAreNoNumbersTakeTheirDefaults)
{
    // The file holds keys of the form Cell-<row>-<column>; the tests use column 0 for the
    // checkbox, 1 for the address and 4 for the password.
    WriteIni("[Main]\nQuorvantaLinuxPort=0\nQuorvantaLinuxPortDefault=abc\nDSM7InstallMode=x\n"
             "QuorvantaLinuxPassword=plain old\nConfigureRemServ=yes\n"
             "[Devices]\nRowCount=2000000000\nCell-0-1=a\nCell-1-0=True\nCell-1-1=b\n");
    const auto form = Start();
    // A port of 0 and a port of "abc" both fall back to 22, and the unreadable DSM7 index falls
    // back to 0.
    EXPECT_EQ(form->edPort->text(), QStringLiteral("22"));
    EXPECT_EQ(form->edDefaultPort->text(), QStringLiteral("22"));
    EXPECT_EQ(form->rgDSM7->ItemIndex(), 0);
    // "yes" ticks the configure box.
    EXPECT_TRUE(form->cbConfigureRemServ->isChecked());
    // A password kept in plain text by hand still loads.
    EXPECT_EQ(form->edPassword->text(), QStringLiteral("plain old"));
    EXPECT_TRUE(form->cbSavePassword->isChecked());
    // A row count far beyond the rows the file holds gives the rows it holds.
    ASSERT_EQ(form->grdDevices->rowCount(), 2);
    EXPECT_EQ(form->CellText(1, colCheckbox), QStringLiteral("True"));
    EXPECT_EQ(form->CellText(1, colIP), QStringLiteral("b"));
}

TEST_F(InstallerSettingsTest, AnOldScrambledRowPasswordLoadsAndIsStoredEncryptedNextTime)
{
    // The old scrambling format, made with false as its second argument.
    const QByteArray scrambled = ScrambleString("old secret", false);
    WriteIni("[Devices]\nRowCount=1\nCell-0-1=nas\nCell-0-4=" + scrambled + "\n");
    auto form = Start();
    EXPECT_EQ(form->CellText(0, colPassword), QStringLiteral("old secret"));
    Stop(std::move(form));
    const QByteArray text = IniText();
    // The same cell is rewritten with the new prefix, and the old bytes are gone.
    EXPECT_TRUE(text.contains("Cell-0-4=XAMG")) << text.toStdString();
    EXPECT_FALSE(text.contains(scrambled)) << text.toStdString();
}

TEST_F(InstallerSettingsTest, ASettingsFileThatCannotBeWrittenIsReportedAndKeptAsItWas)
{
    const QByteArray before = "[Main]\nQuorvantaLinuxAddress=kept\n";
    WriteIni(before);
    // Another user's file is never written.
    if (chown(QFile::encodeName(IniFile()).constData(), 4321, 4321) != 0)
        GTEST_SKIP() << "giving the file to another user needs root";
    auto form = Start();
    form->edAddress->setText(QStringLiteral("changed"));
    Stop(std::move(form));
    // The file keeps its bytes, and one box names the path that could not be written.
    EXPECT_EQ(IniText(), before);
    ASSERT_EQ(Boxes.Texts().size(), 1) << Boxes.Texts().join(QStringLiteral("\n----\n")).toStdString();
    EXPECT_TRUE(
        Boxes.Texts().front().startsWith(QStringLiteral("The settings could not be saved in ") + IniFile()))
        << Boxes.Texts().front().toStdString();
}

TEST_F(InstallerSettingsTest, TheSettingsAreLoadedOnceNotAgainWhenTheWindowIsRestored)
{
    WriteIni("[Main]\nQuorvantaLinuxAddress=stored\n");
    const auto form = Start();
    EXPECT_EQ(form->edAddress->text(), QStringLiteral("stored"));
    form->edAddress->setText(QStringLiteral("typed"));
    // Minimising and restoring shows the window again; the typed address must survive it, so the
    // settings are not loaded a second time.
    form->showMinimized();
    QCoreApplication::processEvents();
    form->showNormal();
    QCoreApplication::processEvents();
    EXPECT_EQ(form->edAddress->text(), QStringLiteral("typed"));
}

} // namespace

namespace {

TEST_F(InstallerSettingsTest, AnUnchangedTableAndPasswordsLeaveTheFileAsItWas)
{
    {
        auto form = Start();
        form->edPassword->setText(QStringLiteral("main secret"));
        form->cbSavePassword->setChecked(true);
        SetCell(*form, 0, colIP, QStringLiteral("10.0.0.1"));
        SetCell(*form, 0, colPassword, QStringLiteral("row secret"));
        QTest::mouseClick(form->btAddRow, Qt::LeftButton);
        SetCell(*form, 1, colIP, QStringLiteral("10.0.0.2"));
        SetCell(*form, 1, colPassword, QStringLiteral("other secret"));
        Stop(std::move(form));
    }
    // The bytes and the inode after the first save.
    const QByteArray saved = IniText();
    struct stat before
    {
    };
    ASSERT_EQ(stat(QFile::encodeName(IniFile()).constData(), &before), 0);
    {
        auto form = Start();
        // A save with nothing changed, followed by the save at closing.
        QTest::mouseClick(form->btSaveData, Qt::LeftButton);
        Stop(std::move(form));
    }
    struct stat after
    {
    };
    ASSERT_EQ(stat(QFile::encodeName(IniFile()).constData(), &after), 0);
    EXPECT_EQ(IniText(), saved);
    // The same inode means the file was not replaced by a new one.
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";

    // A changed password is encrypted afresh; the other keeps its stored value.
    {
        auto form = Start();
        // Only row 1's password changes.
        SetCell(*form, 1, colPassword, QStringLiteral("new secret"));
        Stop(std::move(form));
    }
    const QByteArray text = IniText();
    const auto value = [](const QByteArray& all, const QByteArray& key) {
        // Finds "\nkey=", then skips the '\n', the key and the '='. Example: for
        // "\nCell-1-4=XAMGabc\r\n" the value starts at the found index plus 10, and it ends at
        // '\r', since the file ends its lines with CRLF.
        const qsizetype at = all.indexOf('\n' + key + '=') + key.size() + 2;
        return all.mid(at, all.indexOf('\r', at) - at);
    };
    // The unchanged password keeps its stored bytes, and the changed one gets a new value with the
    // prefix.
    EXPECT_EQ(value(text, "Cell-0-4"), value(saved, "Cell-0-4"));
    EXPECT_NE(value(text, "Cell-1-4"), value(saved, "Cell-1-4"));
    EXPECT_TRUE(value(text, "Cell-1-4").startsWith("XAMG"));
    const auto form = Start();
    EXPECT_EQ(form->CellText(1, colPassword), QStringLiteral("new secret"));
}

// Without a machine id, and with a replacement GUID that cannot be kept, no stored password can be
// read: the fields show empty, and closing the window must cost no password, nor give one device's
// password to another when a row was deleted meanwhile.
TEST_F(InstallerSettingsTest, PasswordsThatCannotBeReadHereStayWithTheirDevices)
{
    {
        auto form = Start();
        form->edPassword->setText(QStringLiteral("main secret"));
        form->cbSavePassword->setChecked(true);
        SetCell(*form, 0, colIP, QStringLiteral("10.0.0.1"));
        SetCell(*form, 0, colPassword, QStringLiteral("first secret"));
        // Rows 1 and 2 are added; only rows 0 and 1 get passwords.
        for (const char* address : {"10.0.0.2", "10.0.0.3"}) {
            QTest::mouseClick(form->btAddRow, Qt::LeftButton);
            SetCell(*form, form->grdDevices->rowCount() - 1, colIP, QLatin1String(address));
        }
        SetCell(*form, 1, colPassword, QStringLiteral("second secret"));
        Stop(std::move(form));
    }
    const QByteArray saved = IniText();

    // The caches are dropped first, so that the replaced key source is the one consulted.
    ReleaseSettingsKeyCaches();
    // A reader that returns no key and a writer that always fails.
    KeySourceRegistry() = {[](bool, const QString&, const QString&) { return QString(); },
                           [](const QString&, const QString&, const QString&) { return false; }};
    {
        auto form = Start();
        EXPECT_EQ(form->edPassword->text(), QString());
        // A password that cannot be read also unticks its save box.
        EXPECT_FALSE(form->cbSavePassword->isChecked());
        EXPECT_EQ(form->CellText(0, colPassword), QString());
        QTest::mouseClick(form->btSaveData, Qt::LeftButton);
        // Saving without a key leaves the file byte for byte as it was.
        EXPECT_EQ(IniText().toStdString(), saved.toStdString());
        form->grdDevices->removeRow(0);
        Stop(std::move(form));
    }
    RestoreKeySourceRegistry();
    ReleaseSettingsKeyCaches();
    // One box, naming the machine GUID, is shown while the window loads.
    ASSERT_EQ(Boxes.Texts().size(), 1) << Boxes.Texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(Boxes.Texts().front().contains(QStringLiteral("machine GUID")));

    const auto form = Start();
    EXPECT_EQ(form->edPassword->text(), QStringLiteral("main secret"));
    ASSERT_EQ(form->grdDevices->rowCount(), 2);
    EXPECT_EQ(form->CellText(0, colIP), QStringLiteral("10.0.0.2"));
    EXPECT_EQ(form->CellText(0, colPassword), QStringLiteral("second secret"));
    EXPECT_EQ(form->CellText(1, colIP), QStringLiteral("10.0.0.3"));
    EXPECT_EQ(form->CellText(1, colPassword), QString());
}

TEST_F(InstallerSettingsTest, StrayAndHugeRowNumbersLoadOnlyTheRowsTheFileHolds)
{
    const struct
    {
        QByteArray Devices;
        QStringList Addresses;
    } cases[] = {
        {"RowCount=20000\nCell-19999-1=stray\n", {"stray"}},
        {"RowCount=2147483647\nCell-2147483647-1=x\nCell-5-1=f\nCell-0-1=a\nCell-7-99=bad\nCell-+6-1=sign\n"
         "Cell-08-1=zero\nCell--1-1=minus\n",
         {"a", "f"}},
        {"RowCount=3\nCell-0-1=a\nCell-1-1=b\nCell-2-1=c\nCell-3-1=beyond\n", {"a", "b", "c"}},
        {"RowCount=0\nCell-0-1=a\n", {}},
        {"Cell-1-1=b\n", {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Devices.constData());
        WriteIni("[Devices]\n" + c.Devices);
        const auto form = Start();
        QStringList addresses;
        for (int row = 0; row < form->grdDevices->rowCount(); ++row)
            addresses << form->CellText(row, colIP);
        // A window without rows shows one empty row.
        EXPECT_EQ(addresses, c.Addresses.isEmpty() ? QStringList{QString()} : c.Addresses);
        FreeSettingsObjects();
    }
}

TEST_F(InstallerSettingsTest, AFailingEncryptionIsReportedOnceAndTheTableIsStillSaved)
{
    {
        auto form = Start();
        form->edPassword->setText(QStringLiteral("kept"));
        form->cbSavePassword->setChecked(true);
        Stop(std::move(form));
    }
    const QByteArray storedBefore = IniText();
    auto form = Start();
    form->edPassword->setText(QStringLiteral("changed"));
    form->edDefaultPassword->setText(QStringLiteral("default"));
    form->cbSaveDefaultPassword->setChecked(true);
    SetCell(*form, 0, colIP, QStringLiteral("10.0.0.9"));
    SetCell(*form, 0, colPassword, QStringLiteral("row"));
    // The machine's key cannot be had.
    ReleaseSettingsKeyCaches();
    // Reading the key throws instead of returning one.
    KeySourceRegistry().Read = [](bool, const QString&, const QString&) -> QString {
        throw Exception(QStringLiteral("no machine key"));
    };
    // The failure must not escape the window's close handler.
    EXPECT_NO_THROW(form->FormClose());
    RestoreKeySourceRegistry();
    ReleaseSettingsKeyCaches();

    ASSERT_EQ(Boxes.Texts().size(), 1) << Boxes.Texts().join(QLatin1Char('|')).toStdString();
    // A single box, starting with the notice and carrying the exception's text, even though three
    // passwords were to be encrypted.
    EXPECT_TRUE(Boxes.Texts().front().startsWith(QStringLiteral("A password could not be encrypted")));
    EXPECT_TRUE(Boxes.Texts().front().contains(QStringLiteral("no machine key")));
    const QByteArray text = IniText();
    EXPECT_TRUE(text.contains("Cell-0-1=10.0.0.9")) << text.toStdString();
    // The default password is not stored, and the main password keeps the value saved before.
    EXPECT_FALSE(text.contains("QuorvantaLinuxPasswordDefault")) << text.toStdString();
    // Takes the whole "QuorvantaLinuxPassword=" line from the earlier file, up to its '\r'.
    const qsizetype at = storedBefore.indexOf("QuorvantaLinuxPassword=");
    EXPECT_TRUE(text.contains(storedBefore.mid(at, storedBefore.indexOf('\r', at) - at)));
    form->cbSavePassword->setChecked(false);
    form->cbSaveDefaultPassword->setChecked(false);
}

} // namespace

namespace {

// The addresses and passwords of the table's rows, in their order.
std::string RowsOf(const TForm1& form)
{
    QStringList rows;
    for (int row = 0; row < form.grdDevices->rowCount(); ++row)
        rows << form.CellText(row, colIP) + QLatin1Char('=') + form.CellText(row, colPassword);
    return rows.join(QLatin1Char(' ')).toStdString();
}

// While no password can be encrypted, a stored password stays with its own device whatever sorting,
// deleting and adding did to the row numbers: a row whose typed password cannot be stored keeps none,
// never the value that another device, or a row of an earlier and longer table, left under its number.
TEST_F(InstallerSettingsTest, APasswordThatCannotBeEncryptedTakesNoOtherDevicesPassword)
{
    {
        auto form = Start();
        for (int device = 1; device <= 7; ++device) {
            if (device > 1)
                QTest::mouseClick(form->btAddRow, Qt::LeftButton);
            SetCell(*form, device - 1, colIP, QStringLiteral("10.9.0.%1").arg(device));
            SetCell(*form, device - 1, colPassword, QStringLiteral("pw-%1").arg(device));
        }
        // This save stores all seven rows, including Cell-6-4.
        QTest::mouseClick(form->btSaveData, Qt::LeftButton);
        // A shorter table leaves the keys of its last row behind.
        form->grdDevices->removeRow(6);
        Stop(std::move(form));
    }
    ASSERT_TRUE(IniText().contains("Cell-6-4=XAMG"));

    ReleaseSettingsKeyCaches();
    KeySourceRegistry() = {[](bool, const QString&, const QString&) { return QString(); },
                           [](const QString&, const QString&, const QString&) { return false; }};
    {
        auto form = Start();
        ASSERT_EQ(form->grdDevices->rowCount(), 6);
        // By address, descending.
        form->grdDevices->horizontalHeader()->sectionClicked(colIP);
        form->grdDevices->horizontalHeader()->sectionClicked(colIP);
        ASSERT_EQ(form->CellText(0, colIP), QStringLiteral("10.9.0.6"));
        form->grdDevices->removeRow(3); // 10.9.0.3
        SetCell(*form, 2, colPassword, QStringLiteral("typed-4"));
        // The added rows fill rows 5 and 6; row 6 must not take the pw-7 left under Cell-6-4.
        for (const char* address : {"10.9.0.99", "10.9.0.98"}) {
            QTest::mouseClick(form->btAddRow, Qt::LeftButton);
            SetCell(*form, form->grdDevices->rowCount() - 1, colIP, QLatin1String(address));
            SetCell(*form, form->grdDevices->rowCount() - 1, colPassword, QStringLiteral("typed-new"));
        }
        Stop(std::move(form));
    }
    RestoreKeySourceRegistry();
    ReleaseSettingsKeyCaches();
    // The machine's notice at loading, then the first password that could not be stored.
    ASSERT_EQ(Boxes.Texts().size(), 2) << Boxes.Texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(Boxes.Texts().front().contains(QStringLiteral("machine GUID")));
    const QString told = Boxes.Texts().back();
    // The second box names the device by its address, not by its Cell- key.
    EXPECT_TRUE(told.contains(QStringLiteral("10.9.0.4")) && !told.contains(QStringLiteral("Cell-")) &&
                told.contains(QStringLiteral("machine GUID")))
        << told.toStdString();

    auto form = Start();
    // The rows load in the order they were saved; every typed password that could not be stored is
    // empty.
    EXPECT_EQ(RowsOf(*form), "10.9.0.6=pw-6 10.9.0.5=pw-5 10.9.0.4= 10.9.0.2=pw-2 10.9.0.1=pw-1 10.9.0.99= "
                             "10.9.0.98=");

    // With the key back, a password typed after a sort is stored for its own device.
    form->grdDevices->horizontalHeader()->sectionClicked(colIP);
    SetCell(*form, 0, colPassword, QStringLiteral("pw-1b"));
    Stop(std::move(form));
    form = Start();
    EXPECT_EQ(RowsOf(*form), "10.9.0.1=pw-1b 10.9.0.2=pw-2 10.9.0.4= 10.9.0.5=pw-5 10.9.0.6=pw-6 10.9.0.98= "
                             "10.9.0.99=");
}

} // namespace

namespace {

// Text still being typed into a cell when the window closes is saved with the table.
TEST_F(InstallerSettingsTest, TextBeingTypedIntoACellWhenTheWindowClosesIsKept)
{
    // One round for the address column and one for the password column, each in a new window.
    for (const int column : {int(colIP), int(colPassword)}) {
        SCOPED_TRACE(column);
        auto form = Start();
        // Leaves the text typed into the cell, not yet committed, when the window closes.
        TypeIntoGridCell(*form->grdDevices, 0, column, QStringLiteral("typed 1"));
        Stop(std::move(form));
        form = Start();
        EXPECT_EQ(form->CellText(0, column), QStringLiteral("typed 1"));
        Stop(std::move(form));
    }
    // After the password round, the stored cell holds the prefixed value, and no box was raised.
    EXPECT_TRUE(IniText().contains("Cell-0-4=XAMG")) << IniText().toStdString();
    EXPECT_TRUE(Boxes.Texts().isEmpty()) << Boxes.Texts().join(QLatin1Char('|')).toStdString();
}

} // namespace
