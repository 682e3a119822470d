/*
 * Rules of the device table over a TDeviceGrid it refers to but does not own: ticking rows, which
 * rows a mass run takes, and adding imported addresses without duplicates. Every read and write
 * goes through the grid interface.
 */
#include "installer/devices/DeviceTable.h"

#include <QSet>

QString RowValueOrDefault(const QString& cell, const QString& optionsDefault, const QString& current)
{
    if (!cell.isEmpty())
        return cell;
    // A default of only spaces counts as blank and falls through to current; a non-empty cell is
    // returned untrimmed.
    return optionsDefault.trimmed().isEmpty() ? current : optionsDefault;
}

bool TDeviceTable::Takes(int row) const
{
    return Checked(row) && !FGrid.Cell(row, colIP).trimmed().isEmpty();
}

void TDeviceTable::CheckAll()
{
    for (int row = 0; row < FGrid.RowCount(); ++row) {
        const bool hasAddress = !FGrid.Cell(row, colIP).trimmed().isEmpty();
        FGrid.SetCell(row, colCheckbox, hasAddress ? QStringLiteral("True") : QStringLiteral("False"));
    }
}

void TDeviceTable::UncheckAll()
{
    for (int row = 0; row < FGrid.RowCount(); ++row)
        FGrid.SetCell(row, colCheckbox, QStringLiteral("False"));
}

int TDeviceTable::Import(const QStringList& lines)
{
    // Existing trimmed addresses, blank ones included, seed the set, so an empty import line is
    // skipped when some row has a blank address.
    QSet<QString> known;
    for (int row = 0; row < FGrid.RowCount(); ++row)
        known.insert(FGrid.Cell(row, colIP).trimmed());
    int added = 0;
    for (const QString& line : lines) {
        const QString address = line.trimmed();
        if (known.contains(address))
            continue;
        known.insert(address);
        FGrid.SetCell(FGrid.AddRow(), colIP, address);
        ++added;
    }
    return added;
}
