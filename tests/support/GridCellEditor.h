#pragma once

#include <QLineEdit>
#include <QString>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

// Opens the cell's editor as a double click does and types text into it; the editor stays open, as
// it does until the user leaves the cell or presses Enter.
inline void TypeIntoGridCell(QTableWidget& grid, int row, int column, const QString& text)
{
    grid.setCurrentCell(row, column);
    grid.editItem(grid.item(row, column));
    auto* editor = qobject_cast<QLineEdit*>(grid.indexWidget(grid.model()->index(row, column)));
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, text);
}
