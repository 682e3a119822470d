// The window's settings: loaded when it is first shown, written when it closes, with the device
// table, through the settings file under the all-users folder.
#include "installer/InstallerSettings.h"
#include "foundation/settings/KZScrambler.h"
#include "foundation/settings/KZUtilsSettings.h"
#include "installer/LinuxInstallerMain.h"
#include "tests/support/ConfigFolder.h"
#include "tests/support/MessageBoxRecorder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace {

class InstallerSettingsTest : public testing::Test
{
protected:
    ~InstallerSettingsTest() override { FreeSettingsObjects(); }

    // A window as the program makes it: shown, so that it loads the settings.
    std::unique_ptr<TForm1> Start()
    {
        auto form = std::make_unique<TForm1>();
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        return form;
    }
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
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void WriteIni(const QByteArray& text) const
    {
        QDir().mkpath(Config.Common() + QStringLiteral("/QuorvantaLinuxInstaller"));
        QFile file(IniFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    static void SetCell(TForm1& form, int row, int column, const QString& text)
    {
        QTableWidgetItem* item = form.grdDevices->item(row, column);
        if (column == colCheckbox)
            item->setCheckState(text == QLatin1String("True") ? Qt::Checked : Qt::Unchecked);
        else
            item->setText(text);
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
    EXPECT_EQ(form->rgDSM7->ItemIndex(), 0);
    EXPECT_FALSE(form->cbConfigureRemServ->isChecked());
    EXPECT_FALSE(form->memRemServPaths->isEnabled());
    EXPECT_TRUE(form->cgTasks->Checked(0));
    EXPECT_TRUE(form->cgTasks->Checked(1));
    EXPECT_FALSE(form->cgTasks->Checked(2));
    EXPECT_FALSE(form->cbSavePassword->isChecked());
    EXPECT_EQ(form->grdDevices->rowCount(), 1);
    EXPECT_EQ(form->CellText(0, colIP), QString());
    EXPECT_FALSE(form->btCancelGrid->isEnabled());
    EXPECT_EQ(form->PageControl1->currentWidget(), form->tsRun);
}

TEST_F(InstallerSettingsTest, WhatTheUserTypedComesBackAndNoPasswordIsStoredInPlainText)
{
    const QString password = QStringLiteral("pä$s wörd \"1\"");
    const QString rowPassword = QStringLiteral("r0w-🔑");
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
        Stop(std::move(form));
    }

    const QByteArray text = IniText();
    for (const QString& secret : {password, rowPassword, QStringLiteral("not kept")}) {
        EXPECT_FALSE(text.contains(secret.toUtf8())) << secret.toStdString();
        EXPECT_FALSE(text.contains(secret.toLatin1())) << secret.toStdString();
    }
    EXPECT_TRUE(text.contains("QuorvantaLinuxPassword=XAMG")) << text.toStdString();
    EXPECT_FALSE(text.contains("QuorvantaLinuxPasswordDefault")) << text.toStdString();

    const auto form = Start();
    EXPECT_EQ(form->edAddress->text(), QStringLiteral("nas.example"));
    EXPECT_EQ(form->edPort->text(), QStringLiteral("2222"));
    EXPECT_EQ(form->edUser->text(), QStringLiteral("admin"));
    EXPECT_EQ(form->edPassword->text(), password);
    EXPECT_TRUE(form->cbSavePassword->isChecked());
    EXPECT_EQ(form->edDefaultUser->text(), QStringLiteral("root"));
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
    EXPECT_EQ(form->CellText(1, colCheckbox), QStringLiteral("False"));
    EXPECT_EQ(form->CellText(1, colUser), QStringLiteral("me"));
    EXPECT_TRUE(Boxes.Texts().isEmpty()) << Boxes.Texts().join(QLatin1Char('|')).toStdString();
}

TEST_F(InstallerSettingsTest, StoredValuesThatAreNoNumbersTakeTheirDefaults)
{
    WriteIni("[Main]\nQuorvantaLinuxPort=0\nQuorvantaLinuxPortDefault=abc\nDSM7InstallMode=x\n"
             "QuorvantaLinuxPassword=plain old\nConfigureRemServ=yes\n"
             "[Devices]\nRowCount=2000000000\nCell-0-1=a\nCell-1-0=True\nCell-1-1=b\n");
    const auto form = Start();
    EXPECT_EQ(form->edPort->text(), QStringLiteral("22"));
    EXPECT_EQ(form->edDefaultPort->text(), QStringLiteral("22"));
    EXPECT_EQ(form->rgDSM7->ItemIndex(), 0);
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
    const QByteArray scrambled = ScrambleString("old secret", false);
    WriteIni("[Devices]\nRowCount=1\nCell-0-1=nas\nCell-0-4=" + scrambled + "\n");
    auto form = Start();
    EXPECT_EQ(form->CellText(0, colPassword), QStringLiteral("old secret"));
    Stop(std::move(form));
    const QByteArray text = IniText();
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
    form->showMinimized();
    QCoreApplication::processEvents();
    form->showNormal();
    QCoreApplication::processEvents();
    EXPECT_EQ(form->edAddress->text(), QStringLiteral("typed"));
}

} // namespace
