// The Devices page: the grid behind the device table, its buttons, and the mass runs that repeat
// the Install page's run for every ticked row.
#include "installer/InstallerSettings.h"
#include "installer/LinuxInstallerMain.h"

#include "foundation/core/StringList.h"
#include "foundation/settings/KZUtils.h"
#include "foundation/settings/KZUtilsSettings.h"
#include "foundation/ui/KZForm.h"
#include "foundation/ui/ShowStuff.h"
#include "foundation/ui/UserIO.h"
#include "platform/icmp/IcmpEcho.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <algorithm>

namespace {

constexpr int RowKeyRole = Qt::UserRole + 1;
constexpr int CheckStatusTask = 6;
constexpr int PingMode = 2;
constexpr int StatusMode = 1;
const QString NoRowTaken =
    QStringLiteral("Please place checkmarks in the first column to choose the devices to work "
                   "with.");

bool IsReadOnlyColumn(int column)
{
    return column >= colQuorvanta;
}

// Shows a password cell as one star per character and edits it unseen.
class TPasswordCellDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QString displayText(const QVariant& value, const QLocale&) const override
    {
        return QString(value.toString().size(), QLatin1Char('*'));
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override
    {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* edit = qobject_cast<QLineEdit*>(editor))
            edit->setEchoMode(QLineEdit::Password);
        return editor;
    }
};

// The device table over the window's grid widget. Sorting happens only when a column's header is
// clicked, so rows added later stand at the end.
class TWidgetDeviceGrid : public TDeviceGrid
{
public:
    explicit TWidgetDeviceGrid(QTableWidget* grid) : FGrid(grid)
    {
        FGrid->setItemDelegateForColumn(colPassword, new TPasswordCellDelegate(FGrid));
        FGrid->setSortingEnabled(false);
        QHeaderView* header = FGrid->horizontalHeader();
        header->setSectionsClickable(true);
        QObject::connect(header, &QHeaderView::sectionClicked, FGrid, [this](int column) { SortBy(column); });
    }

    int RowCount() const override { return FGrid->rowCount(); }

    void SetRowCount(int count) override
    {
        while (FGrid->rowCount() < count)
            AddRow();
        FGrid->setRowCount(count);
    }

    QString Cell(int row, int column) const override
    {
        const QTableWidgetItem* item = FGrid->item(row, column);
        if (item == nullptr)
            return QString();
        if (column == colCheckbox)
            return item->checkState() == Qt::Checked ? QStringLiteral("True") : QStringLiteral("False");
        return item->text();
    }

    void SetCell(int row, int column, const QString& text) override
    {
        QTableWidgetItem* item = FGrid->item(row, column);
        if (item == nullptr)
            return;
        if (column == colCheckbox)
            item->setCheckState(text == QLatin1String("True") ? Qt::Checked : Qt::Unchecked);
        else
            item->setText(text);
    }

    int AddRow() override
    {
        FGrid->horizontalHeader()->setSortIndicatorShown(false);
        const int row = FGrid->rowCount();
        FGrid->insertRow(row);
        for (int column = 0; column < DeviceColumnCount; ++column) {
            auto* item = new QTableWidgetItem();
            if (column == colCheckbox) {
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
                item->setCheckState(Qt::Unchecked);
                item->setData(RowKeyRole, ++FLastKey);
            } else if (IsReadOnlyColumn(column)) {
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
                if (column <= colRemServ)
                    item->setTextAlignment(Qt::AlignCenter);
            }
            FGrid->setItem(row, column, item);
        }
        return row;
    }

    int RowKey(int row) const override
    {
        const QTableWidgetItem* item = FGrid->item(row, colCheckbox);
        return item != nullptr ? item->data(RowKeyRole).toInt() : -1;
    }

    int RowOfKey(int key) const override
    {
        for (int row = 0; row < FGrid->rowCount(); ++row)
            if (RowKey(row) == key)
                return row;
        return -1;
    }

private:
    void SortBy(int column)
    {
        QHeaderView* header = FGrid->horizontalHeader();
        // Passwords are never put in order: the order would tell something about them.
        if (column == colPassword) {
            header->setSortIndicatorShown(false);
            return;
        }
        const bool again = header->isSortIndicatorShown() && header->sortIndicatorSection() == column;
        const Qt::SortOrder order = again && header->sortIndicatorOrder() == Qt::AscendingOrder
                                        ? Qt::DescendingOrder
                                        : Qt::AscendingOrder;
        header->setSortIndicator(column, order);
        header->setSortIndicatorShown(true);
        FGrid->sortItems(column, order);
    }

    QTableWidget* FGrid;
    int FLastKey = 0;
};

// The header's context menu lists the columns, each ticked while it is shown. Hiding a column only
// hides it: its cells stay, are saved, and runs write into them.
void AddColumnChooser(QTableWidget* grid)
{
    QHeaderView* header = grid->horizontalHeader();
    header->setContextMenuPolicy(Qt::ActionsContextMenu);
    for (int column = 0; column < grid->columnCount(); ++column) {
        const QString title =
            column == colCheckbox ? QStringLiteral("Checkmark") : grid->horizontalHeaderItem(column)->text();
        auto* action = new QAction(title, header);
        action->setCheckable(true);
        action->setChecked(!grid->isColumnHidden(column));
        QObject::connect(action, &QAction::toggled, grid, [grid, header, column](bool shown) {
            grid->setColumnHidden(column, !shown);
            // The last shown column stays: without one the header, and with it this menu, is gone.
            const QList<QAction*> actions = header->actions();
            const auto ticked = std::count_if(actions.begin(), actions.end(),
                                              [](const QAction* each) { return each->isChecked(); });
            for (QAction* each : actions)
                each->setEnabled(ticked > 1 || !each->isChecked());
        });
        header->addAction(action);
    }
}

// One centred line in the grid's empty area while the table has no rows.
class TEmptyTableBanner : public QObject
{
public:
    explicit TEmptyTableBanner(QTableWidget* grid) : QObject(grid), FGrid(grid)
    {
        grid->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // An empty table paints nothing over its background, so the line may be painted first.
        if (event->type() == QEvent::Paint && watched == FGrid->viewport() && FGrid->rowCount() == 0) {
            QPainter painter(FGrid->viewport());
            // The placeholder's dimmed look, made from the grid's own text colour: a dark palette need
            // not set a placeholder colour of its own.
            QColor line = FGrid->palette().color(QPalette::Text);
            line.setAlpha(128);
            painter.setPen(line);
            painter.drawText(FGrid->viewport()->rect(), Qt::AlignCenter,
                             QStringLiteral("No devices. Use Add Row or Import... to add some."));
        }
        return false;
    }

private:
    QTableWidget* FGrid;
};

const QString DevicesSection = QStringLiteral("Devices");

QString CellKey(int row, int column)
{
    return QStringLiteral("Cell-%1-%2").arg(row).arg(column);
}

// The row numbers below rowCount that the section holds a cell of, in order. A key counts only in
// the form the table writes it, so a stray or damaged key adds no row and no number overflows.
QList<int> RowsInSection(int rowCount)
{
    TKZCustomINIFile* file = GetSettingsIniFile(DevicesSection, false);
    if (file == nullptr)
        return {};
    TStringList keys;
    file->ReadSection(DevicesSection, keys);
    QSet<int> rows;
    for (int i = 0; i < keys.GetCount(); ++i) {
        const QStringList parts = keys.Get(i).split(QLatin1Char('-'));
        if (parts.size() != 3 || parts[0].compare(QLatin1String("Cell"), Qt::CaseInsensitive) != 0)
            continue;
        bool isRow = false;
        bool isColumn = false;
        const int row = parts[1].toInt(&isRow);
        const int column = parts[2].toInt(&isColumn);
        if (isRow && isColumn && row >= 0 && row < rowCount && column >= 0 && column < DeviceColumnCount &&
            CellKey(row, column).compare(keys.Get(i), Qt::CaseInsensitive) == 0)
            rows.insert(row);
    }
    QList<int> ordered(rows.begin(), rows.end());
    std::sort(ordered.begin(), ordered.end());
    return ordered;
}

// Hands the text of a cell's open editor to the cell and closes the editor, as leaving the cell
// does: a save or a run that reads the table must not miss what is still being typed, and a click
// that ends the edit by taking the focus is not the only way to start one (the window's close is
// another).
void EndCellEdit(QTableWidget* grid)
{
    const QModelIndex index = grid->currentIndex();
    QWidget* editor = grid->indexWidget(index);
    if (editor == nullptr)
        return;
    QAbstractItemDelegate* delegate = grid->itemDelegateForIndex(index);
    Q_EMIT delegate->commitData(editor);
    Q_EMIT delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
}

// The local date and time now, in the user's short format.
QString LocalDateTimeText()
{
    // Days since 1899-12-30, the fraction being the time of day; shown as the wall clock reads.
    const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
    return QLocale().toString(epoch.addMSecs(qRound64(NowLocalTime() * 86400000.0)), QLocale::ShortFormat);
}

} // namespace

void TForm1::CreateDeviceGrid()
{
    FDeviceGrid = std::make_unique<TWidgetDeviceGrid>(grdDevices);
    AddColumnChooser(grdDevices);
    new TEmptyTableBanner(grdDevices);
    grdDevices->verticalHeader()->setDefaultSectionSize(ScaleForDPI(18));
}

void TForm1::LoadDevices()
{
    // One reading of the file for the whole table.
    TKZIniUpdate snapshot(GetSettingsIniFile(DevicesSection, false));
    bool isNumber = false;
    int rowCount = ReadRegistryString(QStringLiteral("RowCount"), false, DevicesSection).toInt(&isNumber);
    if (!isNumber)
        rowCount = 1;
    // The rows the file holds, each from its own keys: a count beyond them, or a gap, would only make
    // empty rows, and a huge count would hold the window for ever. With none, one empty row.
    QList<int> stored = RowsInSection(rowCount);
    if (stored.isEmpty() && rowCount > 0)
        stored.append(0);
    const int rows = static_cast<int>(stored.size());
    FDeviceGrid->SetRowCount(rows);
    FStoredPasswords.clear();
    for (int row = 0; row < rows; ++row) {
        FDeviceGrid->SetCell(row, colCheckbox, QStringLiteral("False"));
        for (int column = 0; column < DeviceColumnCount; ++column) {
            const QString key = CellKey(stored[row], column);
            QString value;
            if (column == colPassword) {
                const QByteArray password = ReadRegistryStringA(key, DevicesSection);
                value = PasswordFromSettings(password, false);
                if (!password.isEmpty())
                    FStoredPasswords.insert(FDeviceGrid->RowKey(row),
                                            {password, value.isEmpty() && UnreadableHere(password)});
            } else {
                value = ReadRegistryString(key, false, DevicesSection);
            }
            if (!value.isEmpty())
                FDeviceGrid->SetCell(row, column, value);
        }
    }
    // Nothing is written unless reading a password stored a value of its own meanwhile.
    TSettingsSaver saver;
    saver.Commit(snapshot);
}

void TForm1::SaveDevices()
{
    EndCellEdit(grdDevices);
    TSettingsSaver saver;
    // The whole table is changed in memory and put in the file in one step.
    TKZIniUpdate update(GetSettingsIniFile(DevicesSection, true));
    const int rows = FDeviceGrid->RowCount();
    saver.Write(DevicesSection, QStringLiteral("RowCount"), QString::number(rows));
    QHash<int, TStoredPassword> storedNow;
    for (int row = 0; row < rows && !saver.Failed(); ++row)
        for (int column = 0; column < DeviceColumnCount; ++column) {
            const QString text = FDeviceGrid->Cell(row, column);
            if (column != colPassword) {
                saver.Write(DevicesSection, CellKey(row, column), text);
                continue;
            }
            // What the file holds under the row's number may be another device's since rows were
            // sorted or deleted, or a row's of an earlier, longer table.
            const int key = FDeviceGrid->RowKey(row);
            const TStoredPassword stored = FStoredPasswords.value(key);
            TStoredPassword now;
            if (text.isEmpty()) {
                // An empty cell keeps only what could not be read here, and needs no key for it.
                if (stored.Unreadable)
                    now = stored;
                saver.WriteA(DevicesSection, CellKey(row, column), now.Value);
            } else {
                const QString address = FDeviceGrid->Cell(row, colIP).trimmed();
                now.Value = saver.WriteDevicePassword(
                    DevicesSection, CellKey(row, column), text, stored.Value,
                    address.isEmpty() ? QStringLiteral("in row %1").arg(row + 1) : address);
            }
            if (!now.Value.isEmpty())
                storedNow.insert(key, now);
        }
    saver.Commit(update);
    if (!saver.Failed())
        FStoredPasswords = storedNow;
}

QString TForm1::CellText(int row, int column) const
{
    return FDeviceGrid->Cell(row, column);
}

void TForm1::EnableDevicesButtons(bool enable)
{
    for (QWidget* control : std::initializer_list<QWidget*>{
             btAddRow, btDeleteRow, btCheckAll, btUncheckAll, btImportIPAddresses, btMassInstall, cbQuorvanta,
             cbOverseer, cbRemServ, btCheckStatus, btPing, btSaveData})
        control->setEnabled(enable);
    QCoreApplication::processEvents();
}

bool TForm1::RowsMayChange()
{
    // Between the rows of a mass run rows may come and go: each row's results follow its key, and a
    // deleted row is skipped. While a row's run works the buttons are disabled, so this refuses only
    // a call that did not come through them.
    if (!RowRunWorking)
        return true;
    QApplication::beep();
    return false;
}

void TForm1::btAddRowClick()
{
    if (!RowsMayChange())
        return;
    FDeviceGrid->AddRow();
}

void TForm1::btDeleteRowClick()
{
    const int row = grdDevices->currentRow();
    if (row < 0 || !RowsMayChange())
        return;
    if (!GetDecisionEx(QStringLiteral("Delete this row?"), QStringLiteral("Please confirm"), false, false, 0,
                       true))
        return;
    // The question gave the window time: the row may have moved.
    if (!RowsMayChange() || grdDevices->currentRow() != row)
        return;
    grdDevices->removeRow(row);
}

void TForm1::btCheckAllClick()
{
    EndCellEdit(grdDevices);
    TDeviceTable(*FDeviceGrid).CheckAll();
}

void TForm1::btUncheckAllClick()
{
    TDeviceTable(*FDeviceGrid).UncheckAll();
}

void TForm1::btImportIPAddressesClick()
{
    if (!RowsMayChange())
        return;
    EndCellEdit(grdDevices);
    std::unique_ptr<TFShowStuff> dialog =
        ShowStuffDialog(QStringLiteral("Enter addresses to import, one per line"), true, true);
    if (!dialog)
        return;
    dialog->setObjectName(QStringLiteral("FImport"));
    dialog->Memo1->setReadOnly(false);
    dialog->Memo1->clear();
    if (dialog->ShowModal() != QDialog::Accepted)
        return;
    // The dialog gave the window time: a run may have started meanwhile.
    if (!RowsMayChange())
        return;
    TDeviceTable(*FDeviceGrid).Import(MemoLines(dialog->Memo1->toPlainText()));
}

void TForm1::btSaveDataClick()
{
    SaveDevices();
}

void TForm1::btMassInstallClick()
{
    RunOnCheckedDevices(0);
}

void TForm1::btCheckStatusClick()
{
    RunOnCheckedDevices(StatusMode);
}

void TForm1::btPingClick()
{
    RunOnCheckedDevices(PingMode);
}

bool TForm1::PingAddress(const QString& address)
{
    return IcmpEcho(address.trimmed().toStdString()) == TIcmpEchoStatus::Replied;
}

void TForm1::RecordDeviceDetails()
{
    const int row = grdDevices->currentRow();
    if (row < 0)
        return;
    FDeviceGrid->SetCell(row, colCPU, LastCPU);
    FDeviceGrid->SetCell(row, colSystem, LastInstallType);
    FDeviceGrid->SetCell(row, colName, LastSystemName);
    FDeviceGrid->SetCell(row, colLastCheck, LocalDateTimeText());
}

void TForm1::RunOnCheckedDevices(int Mode)
{
    if (RunActive) {
        QApplication::beep();
        return;
    }
    RunActive = true;
    const auto endRun = qScopeGuard([this] {
        RunActive = false;
        MassRowRunStarting = false;
        grdDevices->setSelectionBehavior(QAbstractItemView::SelectItems);
        btCancelGrid->setEnabled(false);
    });

    Canceling = false;
    SaveDevices();
    grdDevices->setSelectionBehavior(QAbstractItemView::SelectRows);
    btCancelGrid->setEnabled(true);

    const TDeviceTable table(*FDeviceGrid);
    const std::array<QCheckBox*, 3> products{cbQuorvanta, cbOverseer, cbRemServ};
    const std::array<int, 3> versionColumns{colQuorvanta, colOverseer, colRemServ};
    // The rows in the order they stand now; sorting the table between rows moves none of them
    // into a second turn or out of its first.
    std::vector<int> keys;
    for (int row = 0; row < FDeviceGrid->RowCount(); ++row)
        keys.push_back(FDeviceGrid->RowKey(row));

    int taken = 0;
    for (const int key : keys) {
        QCoreApplication::processEvents();
        if (Canceling)
            break;
        int row = FDeviceGrid->RowOfKey(key);
        if (row < 0 || !table.Takes(row))
            continue;
        grdDevices->setCurrentCell(row, colIP);
        const QString address = FDeviceGrid->Cell(row, colIP);

        if (Mode == PingMode) {
            ++taken;
            FDeviceGrid->SetCell(row, colLastPing,
                                 PingAddress(address) ? LocalDateTimeText() : QStringLiteral("failed"));
            continue;
        }

        edAddress->setText(address);
        edPort->setText(RowValueOrDefault(FDeviceGrid->Cell(row, LMDGridTextColumn1), edDefaultPort->text(),
                                          edPort->text()));
        edUser->setText(
            RowValueOrDefault(FDeviceGrid->Cell(row, colUser), edDefaultUser->text(), edUser->text()));
        edPassword->setText(RowValueOrDefault(FDeviceGrid->Cell(row, colPassword), edDefaultPassword->text(),
                                              edPassword->text()));
        btNoneClick();
        if (Mode == StatusMode)
            cgTasks->SetChecked(CheckStatusTask, true);
        else
            for (int task = 0; task < 3; ++task)
                cgTasks->SetChecked(task, products[static_cast<std::size_t>(task)]->isChecked());

        ++taken;
        QCoreApplication::processEvents();
        if (Canceling)
            break;
        // The user may have sorted the table meanwhile, or deleted the row: then its device is no
        // longer asked for.
        row = FDeviceGrid->RowOfKey(key);
        if (row < 0)
            continue;

        LastCPU = FDeviceGrid->Cell(row, colCPU);
        LastInstallType = FDeviceGrid->Cell(row, colSystem);
        LastSystemName = FDeviceGrid->Cell(row, colName);
        LastQuorvantaVersion = FDeviceGrid->Cell(row, colQuorvanta);
        LastOverseerVersion = FDeviceGrid->Cell(row, colOverseer);
        LastRemServVersion = FDeviceGrid->Cell(row, colRemServ);

        bool failed = false;
        bool canceled = false;
        EnableDevicesButtons(false);
        grdDevices->setEnabled(false);
        RowRunWorking = true;
        {
            const auto enableAgain = qScopeGuard([this] {
                RowRunWorking = false;
                grdDevices->setEnabled(true);
                EnableDevicesButtons(true);
            });
            try {
                MassRowRunStarting = true;
                btGoClick();
            } catch (const Exception&) {
                // btGoClick has logged it; the row shows it and the next row follows.
                failed = true;
            }
            // Taken before the buttons pump messages again: a Cancel pressed after the row's run
            // ended stops only the rows after it.
            canceled = Canceling;
        }
        // A canceled row keeps what it held.
        if (canceled)
            break;

        // The results belong to this device's row, wherever sorting has moved it meanwhile.
        row = FDeviceGrid->RowOfKey(key);
        if (row < 0)
            continue;
        grdDevices->setCurrentCell(row, colIP);
        RecordDeviceDetails();
        const std::array<QString, 3> versions{LastQuorvantaVersion, LastOverseerVersion, LastRemServVersion};
        for (std::size_t product = 0; product < products.size(); ++product) {
            const bool ticked = products[product]->isChecked();
            if (failed) {
                if (ticked)
                    FDeviceGrid->SetCell(row, versionColumns[product], QStringLiteral("Error"));
            } else if (ticked || Mode == StatusMode) {
                FDeviceGrid->SetCell(row, versionColumns[product], versions[product]);
            }
        }
    }

    if (taken == 0)
        ShowInfoOrWarning(NoRowTaken, false);
}
