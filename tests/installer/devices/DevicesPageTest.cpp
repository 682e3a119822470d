// The Devices page in the window: its buttons, ping runs and mass status checks against simulated
// devices, each row on a connection of its own.
#include "foundation/settings/KZUtilsSettings.h"
#include "foundation/ui/KZButton.h"
#include "foundation/ui/KZForm.h"
#include "foundation/ui/ShowStuff.h"
#include "installer/LinuxInstallerMain.h"
#include "installer/detect/SystemDetection.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/ConfigFolder.h"
#include "tests/support/Contrast.h"
#include "tests/support/DialogAnswers.h"
#include "tests/support/GridCell.h"
#include "tests/support/GridCellEditor.h"
#include "tests/support/MessageBoxRecorder.h"
#include "tests/support/devicesim/TDeviceProfiles.h"
#include "tests/support/devicesim/TDeviceRoot.h"
#include "tests/support/devicesim/TTestDevice.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Both Check Status and Ping show this text when no ticked row has an address; tests compare it
// verbatim with the last box recorded.
const QString NoRowTaken =
    QStringLiteral("Please place checkmarks in the first column to choose the devices to work with.");

// Each test builds its own window on a settings folder of its own, with message boxes recorded.
// Members are destroyed in reverse order, so Form goes before Boxes and Config.
class DevicesPageTest : public testing::Test
{
protected:
    // A saved table leaves the settings objects on its folder, which the next test does not have.
    ~DevicesPageTest() override { FreeSettingsObjects(); }

    // Adds a row through the button and fills its cells; the check column takes "True" or "False".
    int AddRow(const QStringList& cells)
    {
        // The button appends the row, so the new row is the last one. Cells past the end of the
        // given list are left as the button made them.
        QTest::mouseClick(Form.btAddRow, Qt::LeftButton);
        const int row = Form.grdDevices->rowCount() - 1;
        for (int column = 0; column < cells.size(); ++column)
            SetCell(row, column, cells[column]);
        return row;
    }
    void SetCell(int row, int column, const QString& text)
    {
        SetGridCell(*Form.grdDevices, row, column, text);
    }
    int RowOf(const QString& address) const
    {
        for (int row = 0; row < Form.grdDevices->rowCount(); ++row)
            if (Form.CellText(row, colIP) == address)
                return row;
        return -1;
    }
    // The lookup goes by address, so the answer still holds after sorting or deleting has moved
    // rows.
    QString Cell(const QString& address, int column) const { return Form.CellText(RowOf(address), column); }

    // Opens the grid header's context menu as a right click does and clicks the entry `pick` (none
    // when empty); gives the entries as they stood, each as "[x] title" when ticked, else "[ ] title".
    QStringList ChooseColumn(const QString& pick)
    {
        QHeaderView* header = Form.grdDevices->horizontalHeader();
        QStringList entries;
        bool shown = false;
        // The handler is queued before the event is sent. It then runs while the menu is up,
        // whether the menu runs its own loop inside sendEvent or waits for processEvents below.
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            shown = menu != nullptr;
            if (!shown)
                return;
            for (QAction* action : menu->actions()) {
                // Entries are recorded before any click, so the ticks show the state before the
                // pick.
                entries << (action->isChecked() ? QStringLiteral("[x] ") : QStringLiteral("[ ] ")) +
                               action->text();
                if (action->text() == pick)
                    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
            }
            // Closing here ends a menu left open when nothing was picked or the pick matched no
            // entry.
            menu->close();
        });
        const QPoint at(5, 5);
        // A mouse-reason context event at (5, 5) in the header viewport stands in for a right
        // click. The global position is mapped from the same point.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, header->viewport()->mapToGlobal(at));
        QApplication::sendEvent(header->viewport(), &event);
        QCoreApplication::processEvents();
        EXPECT_TRUE(shown) << "no menu";
        return entries;
    }
    QByteArray SavedTable()
    {
        // The table is saved first, then the settings file in the test's folder is read whole. If
        // the file cannot be opened, the result is an empty array.
        Form.SaveDevices();
        QFile file(Config.Common() + QStringLiteral("/QuorvantaLinuxInstaller/QuorvantaLinuxInstaller.ini"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QStringList Cells(int row) const
    {
        QStringList cells;
        // The loop covers all DeviceColumnCount columns, hidden ones included.
        for (int column = 0; column < DeviceColumnCount; ++column)
            cells << Form.CellText(row, column);
        return cells;
    }

    // Runs save the table: into a settings store of the test's own.
    TConfigFolder Config;
    // Boxes records the texts of message boxes shown. Tests read them with Texts and take or check
    // the last one.
    TMessageBoxRecorder Boxes;
    TForm1 Form;
};

TEST_F(DevicesPageTest, RowsAreAddedUntickedAtTheEndAndDeletedOnlyAfterYes)
{
    AddRow({"False", "b"});
    AddRow({"False", "a"});
    // Sorted by address, then a new row: it stands last, not sorted in.
    Form.grdDevices->horizontalHeader()->sectionClicked(colIP);
    EXPECT_EQ(Form.CellText(0, colIP), QStringLiteral("a"));
    const int added = AddRow({});
    // Two rows already stand, so the new row is index 2, the end, even though the table is sorted.
    EXPECT_EQ(added, 2);
    EXPECT_EQ(Form.CellText(added, colCheckbox), QStringLiteral("False"));
    EXPECT_EQ(Form.CellText(added, colIP), QString());

    // The question is answered No first (its default), then Yes.
    int answer = QMessageBox::No;
    SetMessageBoxAnswerHook([&answer](QMessageBox& box) {
        EXPECT_EQ(box.text(), QStringLiteral("Delete this row?"));
        EXPECT_EQ(box.windowTitle(), QStringLiteral("Please confirm"));
        return answer;
    });
    Form.grdDevices->setCurrentCell(0, colIP);
    QTest::mouseClick(Form.btDeleteRow, Qt::LeftButton);
    EXPECT_EQ(Form.grdDevices->rowCount(), 3);
    answer = QMessageBox::Yes;
    QTest::mouseClick(Form.btDeleteRow, Qt::LeftButton);
    ASSERT_EQ(Form.grdDevices->rowCount(), 2);
    EXPECT_EQ(Form.CellText(0, colIP), QStringLiteral("b"));
    // Clearing the hook means it answers no box after this test.
    SetMessageBoxAnswerHook({});
}

TEST_F(DevicesPageTest, PasswordsAreShownAsStarsAndNeverSorted)
{
    AddRow({"False", "x", "", "", "zz"});
    AddRow({"False", "y", "", "", "aa"});
    const QModelIndex index = Form.grdDevices->model()->index(0, colPassword);
    auto* delegate = qobject_cast<QStyledItemDelegate*>(Form.grdDevices->itemDelegateForColumn(colPassword));
    ASSERT_NE(delegate, nullptr);
    // The two-character password "zz" is drawn as "**", one star per character.
    EXPECT_EQ(delegate->displayText(index.data(), QLocale()), QStringLiteral("**"));

    // Sorting by the password column keeps the order: "x" stays first even though "aa" sorts
    // before "zz".
    Form.grdDevices->horizontalHeader()->sectionClicked(colPassword);
    EXPECT_EQ(Form.CellText(0, colIP), QStringLiteral("x"));
}

TEST_F(DevicesPageTest, CheckAllTicksRowsWithAnAddress)
{
    AddRow({"False", "10.0.0.1"});
    // This row is ticked but has only spaces as its address, so Check All leaves it at "False".
    AddRow({"True", "  "});
    QTest::mouseClick(Form.btCheckAll, Qt::LeftButton);
    EXPECT_EQ(Form.CellText(0, colCheckbox), QStringLiteral("True"));
    EXPECT_EQ(Form.CellText(1, colCheckbox), QStringLiteral("False"));
    QTest::mouseClick(Form.btUncheckAll, Qt::LeftButton);
    EXPECT_EQ(Form.CellText(0, colCheckbox), QStringLiteral("False"));
}

TEST_F(DevicesPageTest, ImportAddsTheNewAddressesOfTheMemoAfterOK)
{
    AddRow({"True", "nas1"});
    TDialogAnswers answers;
    // Handlers answer the dialogs in the order they appear: the first fills the memo and clicks
    // OK, the second clicks Cancel. Shown counts the dialogs answered.
    answers.Then<TFShowStuff>([](TFShowStuff& dialog) {
        EXPECT_EQ(dialog.objectName(), QStringLiteral("FImport"));
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Enter addresses to import, one per line"));
        EXPECT_FALSE(dialog.Memo1->isReadOnly());
        EXPECT_TRUE(dialog.Memo1->toPlainText().isEmpty());
        dialog.Memo1->setPlainText(QStringLiteral(" nas1\n10.0.0.7\n\nNAS1\n10.0.0.7 \n"));
        QTest::mouseClick(dialog.btOK, Qt::LeftButton);
    });
    // Cancel adds nothing.
    answers.Then<TFShowStuff>([](TFShowStuff& dialog) {
        dialog.Memo1->setPlainText(QStringLiteral("10.0.0.8"));
        QTest::mouseClick(dialog.btCancel, Qt::LeftButton);
    });
    QTest::mouseClick(Form.btImportIPAddresses, Qt::LeftButton);
    QTest::mouseClick(Form.btImportIPAddresses, Qt::LeftButton);
    EXPECT_EQ(answers.Shown, 2);

    QStringList addresses;
    for (int row = 0; row < Form.grdDevices->rowCount(); ++row)
        addresses << Form.CellText(row, colIP);
    // The blank line adds a row with an empty address; the final line break adds none.
    EXPECT_EQ(addresses, (QStringList{"nas1", "10.0.0.7", "", "NAS1"}));
    // Imported rows come in unticked.
    EXPECT_EQ(Form.CellText(1, colCheckbox), QStringLiteral("False"));
}

TEST_F(DevicesPageTest, TheTypedAddressesCanBeReadOnADarkDesktop)
{
    // No stored theme value and a dark desktop palette: the desktop's palette decides.
    const auto storedTheme = FormReadRegistryInteger;
    // Every registry integer read now gives -1, and the real reader is kept in storedTheme to be
    // put back after the dialog.
    FormReadRegistryInteger = [](const QString&, const QString&) { return -1; };
    const QPalette desktop = QApplication::palette();
    QApplication::setPalette(DarkDesktopPalette(desktop));
    TDialogAnswers answers;
    double contrast = 0;
    answers.Then<TFShowStuff>([&](TFShowStuff& dialog) {
        QTest::keyClicks(dialog.Memo1, QStringLiteral("10.0.0.7"));
        // The memo as drawn, without the text cursor: its background in a corner, its text somewhere in
        // the first line.
        dialog.Memo1->setCursorWidth(0);
        const QImage drawn = dialog.Memo1->viewport()->grab().toImage();
        // The background is taken two pixels in from the bottom-right corner, away from the first
        // line where the text is drawn.
        const QColor background = drawn.pixelColor(drawn.width() - 2, drawn.height() - 2);
        // The highest contrast found anywhere against that background must reach 3.0. Only drawn
        // text can lift it that far.
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                contrast = std::max(contrast, ContrastRatio(drawn.pixelColor(x, y), background));
        QTest::mouseClick(dialog.btCancel, Qt::LeftButton);
    });
    QTest::mouseClick(Form.btImportIPAddresses, Qt::LeftButton);
    // The desktop palette and the registry reader are put back right after the dialog, so later
    // tests start from them.
    QApplication::setPalette(desktop);
    FormReadRegistryInteger = storedTheme;
    EXPECT_EQ(answers.Shown, 1);
    EXPECT_GE(contrast, 3.0) << "the typed text stands out from the memo's background";
}

TEST_F(DevicesPageTest, WithoutATickedRowWithAnAddressNothingRunsAndTheUserIsTold)
{
    // Row 0 is ticked but blank, and row 1 has an address but is unticked, so no row takes part.
    AddRow({"True", "   "});
    AddRow({"False", "10.0.0.1"});
    for (QPushButton* button : {Form.btCheckStatus, Form.btPing}) {
        QTest::mouseClick(button, Qt::LeftButton);
        // takeLast both checks and removes the text, so each button's own box is checked.
        EXPECT_EQ(Boxes.Texts().takeLast(), NoRowTaken) << button->objectName().toStdString();
    }
    EXPECT_EQ(Form.CellText(1, colLastPing), QString());
    // Cancel staying disabled shows that no run started.
    EXPECT_FALSE(Form.btCancelGrid->isEnabled());
}

TEST_F(DevicesPageTest, PingWritesTheTimeOrFailedIntoTickedRowsOnly)
{
    AddRow({"True", "127.0.0.1"});
    // Names under .invalid never resolve, so this row's ping must write "failed".
    AddRow({"True", "no-such-host.invalid"});
    // This row is unticked, so its Last Ping cell stays empty even though the address would
    // answer.
    AddRow({"False", "127.0.0.1 "});
    QTest::mouseClick(Form.btPing, Qt::LeftButton);

    const QString answered = Form.CellText(0, colLastPing);
    EXPECT_FALSE(answered.isEmpty());
    EXPECT_NE(answered, QStringLiteral("failed"));
    EXPECT_EQ(Form.CellText(1, colLastPing), QStringLiteral("failed"));
    EXPECT_EQ(Form.CellText(2, colLastPing), QString());
    EXPECT_TRUE(Boxes.Texts().isEmpty());
}

TEST_F(DevicesPageTest, MassInstallTicksTheChosenProductsAndMarksOnlyTheirColumnsOnFailure)
{
    // Nothing listens on the ClosedPort port, so the run fails. The last three cells hold versions
    // 1.0, 2.0 and 3.0 in the Quorvanta, Overseer and Remote Srv. columns.
    AddRow({"True", "127.0.0.1", QString::number(ClosedPort()), "admin", "secret", "", "", "", "1.0", "2.0",
            "3.0"});
    Form.cbQuorvanta->setChecked(true);
    Form.cbOverseer->setChecked(false);
    Form.cbRemServ->setChecked(true);
    QTest::mouseClick(Form.btMassInstall, Qt::LeftButton);

    // Task items 0 and 2 follow the ticked Quorvanta and Remote Srv. boxes; item 1 and item 6 stay
    // unticked.
    EXPECT_TRUE(Form.cgTasks->Checked(0));
    EXPECT_FALSE(Form.cgTasks->Checked(1));
    EXPECT_TRUE(Form.cgTasks->Checked(2));
    EXPECT_FALSE(Form.cgTasks->Checked(6));
    EXPECT_EQ(Form.edUser->text(), QStringLiteral("admin"));
    // Failure writes "Error" only in the columns of ticked products; Overseer keeps its "2.0".
    EXPECT_EQ(Form.CellText(0, colQuorvanta), QStringLiteral("Error"));
    EXPECT_EQ(Form.CellText(0, colOverseer), QStringLiteral("2.0"));
    EXPECT_EQ(Form.CellText(0, colRemServ), QStringLiteral("Error"));
    EXPECT_TRUE(Form.memProgress->toPlainText().contains(QStringLiteral("Exception: ")));
    EXPECT_TRUE(Boxes.Texts().isEmpty());
}

TEST_F(DevicesPageTest, NoSecondRunStartsWhileOneIsActive)
{
    AddRow({"True", "127.0.0.1"});
    // Setting RunActive by hand makes the form act as if a run were going on; the ping click must
    // change no cell and show no box.
    Form.RunActive = true;
    QTest::mouseClick(Form.btPing, Qt::LeftButton);
    Form.RunActive = false;
    EXPECT_EQ(Form.CellText(0, colLastPing), QString());
    EXPECT_TRUE(Boxes.Texts().isEmpty());
}

TEST_F(DevicesPageTest, BetweenTheRowsOfAMassRunRowsCanBeAddedDeletedAndImported)
{
    // Devices that refuse the connection at once: each row's run ends with "Error".
    const QString closed = QString::number(ClosedPort());
    AddRow({"True", "127.0.0.1", closed});
    AddRow({"True", "127.0.0.2", closed});
    AddRow({"True", "127.0.0.3", closed, "", "", "", "", "cname"});
    Form.cbQuorvanta->setChecked(true);

    SetMessageBoxAnswerHook([](QMessageBox&) { return QMessageBox::Yes; });
    TDialogAnswers answers;
    answers.Then<TFShowStuff>([](TFShowStuff& dialog) {
        dialog.Memo1->setPlainText(QStringLiteral("10.0.0.9"));
        QTest::mouseClick(dialog.btOK, Qt::LeftButton);
    });
    // Once the first row is done, the user adds a row, deletes the second (not reached yet) and
    // imports an address; when the third row's values stand in the Install page, the user deletes
    // the first row, which moves the third up. While a row's run works the buttons are disabled.
    bool acted = false;
    bool deletedFirst = false;
    // This starts true and is ANDed on each tick while the grid is disabled. A single tick that
    // finds Add, Delete or Import enabled during a row's run makes it false for good.
    bool heldWhileARowRuns = true;
    const auto deleteRowOf = [this](const QString& address) {
        Form.grdDevices->setCurrentCell(RowOf(address), colIP);
        QTest::mouseClick(Form.btDeleteRow, Qt::LeftButton);
    };
    QTimer user;
    // With interval 0 the timer fires whenever the run lets the event loop spin. A disabled grid
    // marks a row's run in progress, and the user waits then.
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (!Form.grdDevices->isEnabled()) {
            heldWhileARowRuns = heldWhileARowRuns && !Form.btAddRow->isEnabled() &&
                                !Form.btDeleteRow->isEnabled() && !Form.btImportIPAddresses->isEnabled();
            return;
        }
        // The first row counts as done once its Last Checked cell is filled. acted makes the add,
        // delete and import happen once; the delete is answered Yes by the hook and the import by
        // answers.
        if (!acted && !Cell(QStringLiteral("127.0.0.1"), colLastCheck).isEmpty()) {
            acted = true;
            EXPECT_TRUE(Form.RunActive);
            QTest::mouseClick(Form.btAddRow, Qt::LeftButton);
            deleteRowOf(QStringLiteral("127.0.0.2"));
            QTest::mouseClick(Form.btImportIPAddresses, Qt::LeftButton);
        } else if (acted && !deletedFirst && Form.edAddress->text() == QLatin1String("127.0.0.3")) {
            deletedFirst = true;
            deleteRowOf(QStringLiteral("127.0.0.1"));
        }
    });
    user.start(0);
    // The click returns only after the whole run has ended, and the timer fires from within it.
    QTest::mouseClick(Form.btCheckStatus, Qt::LeftButton);
    user.stop();
    SetMessageBoxAnswerHook({});

    EXPECT_TRUE(acted);
    EXPECT_TRUE(deletedFirst);
    EXPECT_TRUE(heldWhileARowRuns);
    EXPECT_EQ(answers.Shown, 1);
    QStringList addresses;
    for (int row = 0; row < Form.grdDevices->rowCount(); ++row)
        addresses << Form.CellText(row, colIP);
    // Start with .1, .2, .3. Add an empty row and delete .2 to get .1, .3, "". Import gives .1,
    // .3, "", 10.0.0.9. Deleting .1 leaves .3, "", 10.0.0.9.
    EXPECT_EQ(addresses, (QStringList{"127.0.0.3", "", "10.0.0.9"}));
    // The row deleted before it was reached was not run; the third was, into its own cells; the new
    // rows were not.
    const QString log = Form.memProgress->toPlainText();
    // The two exceptions come from .1 and .3; .2 was deleted before its turn.
    EXPECT_EQ(log.count(QStringLiteral("Exception: ")), 2) << log.toStdString();
    EXPECT_EQ(Cell(QStringLiteral("127.0.0.3"), colQuorvanta), QStringLiteral("Error"));
    EXPECT_FALSE(Cell(QStringLiteral("127.0.0.3"), colLastCheck).isEmpty());
    // "cname" being kept shows the findings went into the moved row and replaced no cell the
    // failure had no value for.
    EXPECT_EQ(Cell(QStringLiteral("127.0.0.3"), colName), QStringLiteral("cname"));
    // Row 1 is the empty row added during the run.
    EXPECT_EQ(Form.CellText(1, colLastCheck), QString());
    EXPECT_EQ(Cell(QStringLiteral("10.0.0.9"), colLastCheck), QString());
}

TEST_F(DevicesPageTest, TheHeaderMenuHidesAndShowsColumnsAndHiddenCellsStayAndAreSaved)
{
    // Shown, the window keeps its table in the settings file.
    Form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
    // All thirteen columns are filled, so hidden cells can be compared afterwards.
    const int row = AddRow({"True", "nas1", "2222", "admin", "", "x86", "Debian", "nas", "1.0", "2.0", "3.0",
                            "monday", "tuesday"});
    AddRow({"False", "nas2"});
    QList<QStringList> cells;
    for (int each = 0; each < Form.grdDevices->rowCount(); ++each)
        cells << Cells(each);
    // This save is taken before any column is hidden, and the file must be byte-for-byte the same
    // after hiding.
    const QByteArray saved = SavedTable();
    ASSERT_TRUE(saved.contains("Debian"));

    // Before the pick all thirteen entries are ticked; clicking System hides it.
    EXPECT_EQ(ChooseColumn(QStringLiteral("System")),
              (QStringList{"[x] Checkmark", "[x] Address", "[x] Port", "[x] User", "[x] Password", "[x] CPU",
                           "[x] System", "[x] Name", "[x] Quorvanta", "[x] Overseer", "[x] Remote Srv.",
                           "[x] Last Checked", "[x] Last Ping"}));
    EXPECT_TRUE(Form.grdDevices->isColumnHidden(colSystem));
    for (const QString& title :
         {QStringLiteral("Checkmark"), QStringLiteral("Address"), QStringLiteral("Last Checked")})
        ChooseColumn(title);
    for (int column : {colCheckbox, colIP, colSystem, colLastCheck})
        EXPECT_TRUE(Form.grdDevices->isColumnHidden(column)) << column;
    // A menu opened with no pick lists the four hidden columns unticked, and the filter keeps only
    // those.
    EXPECT_EQ(ChooseColumn(QString()).filter(QStringLiteral("[ ] ")),
              (QStringList{"[ ] Checkmark", "[ ] Address", "[ ] System", "[ ] Last Checked"}));
    for (int each = 0; each < Form.grdDevices->rowCount(); ++each)
        EXPECT_EQ(Cells(each), cells[each]) << each;
    EXPECT_EQ(SavedTable(), saved);

    // Ticked again, the column is back with its cells.
    ChooseColumn(QStringLiteral("System"));
    EXPECT_FALSE(Form.grdDevices->isColumnHidden(colSystem));
    EXPECT_EQ(Form.CellText(row, colSystem), QStringLiteral("Debian"));
}

TEST_F(DevicesPageTest, TheLastShownColumnCannotBeHidden)
{
    // Every column from 1 to the last is hidden through its header title, leaving only the check
    // column shown.
    for (int column = 1; column < DeviceColumnCount; ++column)
        ChooseColumn(Form.grdDevices->horizontalHeaderItem(column)->text());
    ASSERT_FALSE(Form.grdDevices->isColumnHidden(colCheckbox));
    // Picking the only column still shown leaves it shown. Picking Address afterwards shows that
    // column again.
    ChooseColumn(QStringLiteral("Checkmark"));
    EXPECT_FALSE(Form.grdDevices->isColumnHidden(colCheckbox));
    ChooseColumn(QStringLiteral("Address"));
    EXPECT_FALSE(Form.grdDevices->isColumnHidden(colIP));
}

// The pixels of the grid's empty area, halfway down, that are not its background.
int MarkedPixelsInTheMiddle(QTableWidget* grid)
{
    QWidget* area = grid->viewport();
    const QImage image = area->grab().toImage();
    const QRgb background = grid->palette().color(QPalette::Base).rgb();
    int marked = 0;
    // The band covers 20 pixel rows around the vertical middle, across the full width. Each pixel
    // whose RGB differs from the palette's Base color is counted.
    for (int y = image.height() / 2 - 10; y < image.height() / 2 + 10; ++y)
        for (int x = 0; x < image.width(); ++x)
            marked += image.pixel(x, y) != background ? 1 : 0;
    return marked;
}

TEST_F(DevicesPageTest, AnEmptyTableShowsOneLineUntilARowExists)
{
    Form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
    SetMessageBoxAnswerHook([](QMessageBox&) { return QMessageBox::Yes; });
    // Deleting row 0 until none remain, with each deletion answered Yes, empties the table as a
    // user would.
    while (Form.grdDevices->rowCount() > 0) {
        Form.grdDevices->setCurrentCell(0, colIP);
        QTest::mouseClick(Form.btDeleteRow, Qt::LeftButton);
    }
    SetMessageBoxAnswerHook({});
    // A viewport over 100 pixels high puts the middle band well below where a single row is drawn.
    // An empty table shows more than 20 marked pixels there, and one row must leave the band bare.
    ASSERT_GT(Form.grdDevices->viewport()->height(), 100);
    EXPECT_GT(MarkedPixelsInTheMiddle(Form.grdDevices), 20);
    AddRow({});
    EXPECT_EQ(MarkedPixelsInTheMiddle(Form.grdDevices), 0);
}

// Whatever reads or saves the table takes the text still being typed into a cell, as leaving the
// cell would, and without the click having to take the focus from the editor.
TEST_F(DevicesPageTest, WhatReadsOrSavesTheTableTakesTheTextStillBeingTyped)
{
    QTableWidget& grid = *Form.grdDevices;
    // An open editor shows as an index widget on the current cell; every action below must have
    // closed it.
    const auto editorOpen = [&grid] { return grid.indexWidget(grid.currentIndex()) != nullptr; };

    AddRow({"False", "10.0.0.1"});
    TypeIntoGridCell(grid, 0, colPassword, QStringLiteral("typed secret"));
    Form.btSaveData->click();
    EXPECT_FALSE(editorOpen());
    EXPECT_EQ(Form.CellText(0, colPassword), QStringLiteral("typed secret"));
    EXPECT_TRUE(
        ReadRegistryStringA(QStringLiteral("Cell-0-4"), QStringLiteral("Devices")).startsWith("XAMG"));

    AddRow({"False"});
    TypeIntoGridCell(grid, 1, colIP, QStringLiteral("no-such-host.invalid"));
    // Check All must see the typed address. Had the cell stayed empty, row 1 would have stayed
    // unticked.
    Form.btCheckAll->click();
    EXPECT_FALSE(editorOpen());
    EXPECT_EQ(Form.CellText(1, colCheckbox), QStringLiteral("True"));
    Form.btUncheckAll->click();

    SetCell(1, colCheckbox, QStringLiteral("True"));
    SetCell(1, colIP, QString());
    // The cell is cleared first, so only the typed text can give Ping an address.
    TypeIntoGridCell(grid, 1, colIP, QStringLiteral("no-such-host.invalid"));
    Form.btPing->click();
    EXPECT_FALSE(editorOpen());
    EXPECT_EQ(Form.CellText(1, colLastPing), QStringLiteral("failed"));
    SetCell(1, colCheckbox, QStringLiteral("False"));

    // A device that refuses the connection at once.
    AddRow({"True", "", QString::number(ClosedPort())});
    // Each button runs once on row 2. edAddress is cleared so that its value must come from the
    // typed address, and Last Checked is cleared after each run so the second button's result
    // stands alone.
    for (QPushButton* button : {Form.btMassInstall, Form.btCheckStatus}) {
        SCOPED_TRACE(button->objectName().toStdString());
        SetCell(2, colIP, QString());
        Form.edAddress->clear();
        TypeIntoGridCell(grid, 2, colIP, QStringLiteral("127.0.0.1"));
        button->click();
        EXPECT_FALSE(editorOpen());
        EXPECT_EQ(Form.edAddress->text(), QStringLiteral("127.0.0.1"));
        EXPECT_FALSE(Form.CellText(2, colLastCheck).isEmpty());
        SetCell(2, colLastCheck, QString());
    }

    AddRow({});
    TypeIntoGridCell(grid, 3, colIP, QStringLiteral("10.0.0.12"));
    TDialogAnswers answers;
    answers.Then<TFShowStuff>([](TFShowStuff& dialog) {
        dialog.Memo1->setPlainText(QStringLiteral("10.0.0.12"));
        dialog.btOK->click();
    });
    Form.btImportIPAddresses->click();
    // The address being typed is known to the import: no second row for it.
    EXPECT_EQ(grid.rowCount(), 4);
    EXPECT_TRUE(Boxes.Texts().isEmpty()) << Boxes.Texts().join(QLatin1Char('|')).toStdString();
}

class MassRunTest : public DevicesPageTest
{
protected:
    void SetUp() override
    {
        // Tests that need a real shell are skipped, with the given reason, when
        // RealShellUnavailableReason returns one.
        if (const std::string reason = RealShellUnavailableReason(); !reason.empty())
            GTEST_SKIP() << reason;
    }
};

TEST_F(MassRunTest, StatusCheckWritesEachDevicesFindingsIntoItsOwnRow)
{
    TTestDevice debian(DeviceProfiles::Debian());
    const QString port = QString::number(debian.Port());
    const QString user = QString::fromStdString(debian.User());
    const QString password = QString::fromStdString(debian.Password());
    // The good device's user and password come from the Options defaults; the port from its cell.
    Form.edDefaultUser->setText(user);
    Form.edDefaultPassword->setText(password);
    // Row 0 leaves user and password empty so the Options defaults apply, and holds "old" in the
    // Overseer column. Row 1 has a wrong password, row 2 a closed port, and row 3 is unticked.
    AddRow({"True", "127.0.0.1", port, "", "", "", "", "", "", "old", "", "", ""});
    AddRow({"True", "127.0.0.2", port, user, "wrong password"});
    AddRow({"True", "127.0.0.3", QString::number(ClosedPort()), user, password});
    AddRow({"False", "127.0.0.4", port});
    Form.cbQuorvanta->setChecked(true);
    Form.cbOverseer->setChecked(false);
    Form.cbRemServ->setChecked(true);

    // While the first device is being checked, the user sorts the table so that its row moves to
    // the end.
    bool sorted = false;
    QTimer sorter;
    // The sort happens once, while the first device is under check with the grid disabled.
    // Descending order puts .4, .3, .2, .1, so .1 ends up at row 3.
    QObject::connect(&sorter, &QTimer::timeout, [&] {
        if (!sorted && Form.edAddress->text() == QLatin1String("127.0.0.1") &&
            !Form.grdDevices->isEnabled()) {
            Form.grdDevices->sortItems(colIP, Qt::DescendingOrder);
            sorted = true;
        }
    });
    sorter.start(50);
    QTest::mouseClick(Form.btCheckStatus, Qt::LeftButton);
    EXPECT_TRUE(sorted);
    EXPECT_EQ(RowOf(QStringLiteral("127.0.0.1")), 3);

    const QString log = Form.memProgress->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("FINISHED: 127.0.0.1"))) << log.toStdString();
    // The device that answered: what detection found and a check time; a version the check did not
    // find keeps the row's value.
    const QString good = QStringLiteral("127.0.0.1");
    EXPECT_EQ(Cell(good, colSystem), Form.cbInstallType->itemText(1));
    EXPECT_FALSE(Cell(good, colCPU).isEmpty());
    EXPECT_FALSE(Cell(good, colLastCheck).isEmpty());
    EXPECT_NE(Cell(good, colQuorvanta), QStringLiteral("Error"));
    // Overseer is unticked, so its "old" value is neither checked nor replaced.
    EXPECT_EQ(Cell(good, colOverseer), QStringLiteral("old"));
    // The two that failed: "Error" in the ticked products' columns only, a check time, the next row
    // followed, no box.
    for (const QString& failed : {QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3")}) {
        SCOPED_TRACE(failed.toStdString());
        EXPECT_EQ(Cell(failed, colQuorvanta), QStringLiteral("Error"));
        // Overseer is unticked, so failure leaves its column empty.
        EXPECT_EQ(Cell(failed, colOverseer), QString());
        EXPECT_EQ(Cell(failed, colRemServ), QStringLiteral("Error"));
        EXPECT_FALSE(Cell(failed, colLastCheck).isEmpty());
    }
    // The unticked row is never run, so it gets no check time.
    EXPECT_EQ(Cell(QStringLiteral("127.0.0.4"), colLastCheck), QString());
    EXPECT_EQ(log.count(QStringLiteral("Exception: ")), 2) << log.toStdString();
    EXPECT_TRUE(Boxes.Texts().isEmpty()) << Boxes.Texts().join(QLatin1Char('|')).toStdString();
    // Every control is back for the next run; Install is enabled whatever the boxes show.
    EXPECT_TRUE(Form.grdDevices->isEnabled());
    EXPECT_TRUE(Form.btMassInstall->isEnabled());
    EXPECT_FALSE(Form.btCancelGrid->isEnabled());
    EXPECT_FALSE(Form.RunActive);
}

TEST_F(MassRunTest, ACanceledRowKeepsWhatItHeld)
{
    TTestDevice debian(DeviceProfiles::Debian());
    const QString port = QString::number(debian.Port());
    const QString user = QString::fromStdString(debian.User());
    const QString password = QString::fromStdString(debian.Password());
    AddRow({"True", "127.0.0.1", port, user, password});
    // The test device listens on 127.0.0.1 only; each row names it in a way of its own.
    AddRow({"True", "localhost", port, user, password, "oldcpu", "oldsys", "oldname", "1.0", "2.0", "3.0",
            "monday", "tuesday"});
    AddRow({"True", "127.0.0.1 ", port, user, password});
    const QStringList second = Cells(1);
    const QStringList third = Cells(2);
    // A 1000 ms greeting keeps each login in progress long enough for the canceler to act during
    // it.
    Form.ShellTimings.GreetingMs = 1000;

    // Cancel while the second device's login is still being read.
    QTimer canceler;
    QObject::connect(&canceler, &QTimer::timeout, [&] {
        if (Form.memProgress->toPlainText().contains(QStringLiteral("Successful with localhost"))) {
            QTest::mouseClick(Form.btCancelGrid, Qt::LeftButton);
            canceler.stop();
        }
    });
    // The canceler polls every millisecond and stops itself after its one click, so an inactive
    // timer proves the cancel happened.
    canceler.start(1);
    QTest::mouseClick(Form.btCheckStatus, Qt::LeftButton);

    EXPECT_FALSE(canceler.isActive()) << "never canceled";
    EXPECT_EQ(Form.CellText(0, colSystem), Form.cbInstallType->itemText(itDebian));
    EXPECT_FALSE(Form.CellText(0, colLastCheck).isEmpty());
    // After the cancel, the second and third rows must be exactly as they were, every cell
    // compared.
    EXPECT_EQ(Cells(1), second);
    EXPECT_EQ(Cells(2), third);
    const QString log = Form.memProgress->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("FINISHED: 127.0.0.1"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("FINISHED: localhost"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("CANCELED: localhost"))) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("Successful with")), 2) << "the third row was run";
    EXPECT_TRUE(Boxes.Texts().isEmpty()) << Boxes.Texts().join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(Form.RunActive);
}

TEST_F(MassRunTest, AStatusCheckFillsHiddenColumns)
{
    TTestDevice debian(DeviceProfiles::Debian());
    AddRow({"True", "127.0.0.1", QString::number(debian.Port()), QString::fromStdString(debian.User()),
            QString::fromStdString(debian.Password())});
    Form.ShellTimings.GreetingMs = 1000;
    // Address, CPU, System and Last Checked are hidden through the header menu before the run
    // starts.
    for (int column : {colIP, colCPU, colSystem, colLastCheck})
        ChooseColumn(Form.grdDevices->horizontalHeaderItem(column)->text());
    QTest::mouseClick(Form.btCheckStatus, Qt::LeftButton);

    // The check fills the hidden cells without showing their columns again.
    EXPECT_TRUE(Form.grdDevices->isColumnHidden(colSystem));
    EXPECT_EQ(Form.CellText(0, colSystem), Form.cbInstallType->itemText(itDebian))
        << Form.memProgress->toPlainText().toStdString();
    EXPECT_FALSE(Form.CellText(0, colCPU).isEmpty());
    EXPECT_FALSE(Form.CellText(0, colLastCheck).isEmpty());
}

} // namespace
