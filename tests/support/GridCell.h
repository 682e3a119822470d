#pragma once

#include "installer/devices/DeviceTable.h"

#include <QString>
#include <QTableWidget>

// Sets a cell of the device grid as the user does: the check box column by its tick ("True" ticks
// it), every other column by its text.
inline void SetGridCell(QTableWidget& grid, int row, int column, const QString& text)
{
    QTableWidgetItem* item = grid.item(row, column);
    if (column == colCheckbox)
        item->setCheckState(text == QLatin1String("True") ? Qt::Checked : Qt::Unchecked);
    else
        item->setText(text);
}
