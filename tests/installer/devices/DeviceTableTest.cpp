// The device table's rules over a grid held in memory.
#include "installer/devices/DeviceTable.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

// TMemoryGrid implements TDeviceGrid over a vector of rows, each holding one text per device
// column and a key. Keys come from FLastKey by pre-increment, so the first row gets 1 and no key
// is handed out twice, even after rows are dropped. The check column is coerced on every write.
class TMemoryGrid : public TDeviceGrid
{
public:
    int RowCount() const override { return static_cast<int>(FRows.size()); }
    void SetRowCount(int count) override
    {
        // Growth goes through AddRow so that each new row gets "False" in its check column and a
        // fresh key. Shrinking drops rows from the end.
        while (RowCount() < count)
            AddRow();
        FRows.resize(static_cast<std::size_t>(count));
    }
    QString Cell(int row, int column) const override { return At(row)[static_cast<std::size_t>(column)]; }
    void SetCell(int row, int column, const QString& text) override
    {
        // Only the exact text "True" is kept in the check column; any other text, "true" or ""
        // included, is stored as "False".
        At(row)[static_cast<std::size_t>(column)] =
            column == colCheckbox ? (text == QLatin1String("True") ? text : QStringLiteral("False")) : text;
    }
    int AddRow() override
    {
        TRow row;
        row.Cells[colCheckbox] = QStringLiteral("False");
        row.Key = ++FLastKey;
        FRows.push_back(row);
        return RowCount() - 1;
    }
    int RowKey(int row) const override { return FRows[static_cast<std::size_t>(row)].Key; }
    // This is a linear search by key; when no row holds the key it returns -1.
    int RowOfKey(int key) const override
    {
        for (int row = 0; row < RowCount(); ++row)
            if (RowKey(row) == key)
                return row;
        return -1;
    }

    // The IP column is read in row order, so a test can compare the whole table with an expected
    // list in one check.
    QStringList Addresses() const
    {
        QStringList addresses;
        for (int row = 0; row < RowCount(); ++row)
            addresses << Cell(row, colIP);
        return addresses;
    }

private:
    struct TRow
    {
        std::array<QString, DeviceColumnCount> Cells;
        int Key = 0;
    };
    std::array<QString, DeviceColumnCount>& At(int row)
    {
        // vector::at throws std::out_of_range for a row outside the grid instead of reading past
        // the end.
        return FRows.at(static_cast<std::size_t>(row)).Cells;
    }
    const std::array<QString, DeviceColumnCount>& At(int row) const
    {
        return FRows.at(static_cast<std::size_t>(row)).Cells;
    }
    std::vector<TRow> FRows;
    int FLastKey = 0;
};

// Each address gets a row of its own, in list order, unticked.
TMemoryGrid GridWith(const QStringList& addresses)
{
    TMemoryGrid grid;
    for (const QString& address : addresses)
        grid.SetCell(grid.AddRow(), colIP, address);
    return grid;
}

TEST(DeviceTableTest, ImportAddsEachNewAddressOnce)
{
    struct Case
    {
        const char* name;
        QStringList table;
        QStringList lines;
        QStringList after;
    };
    // Each case gives the starting addresses, the lines given to Import, and the addresses
    // expected after it. In the second case, "nas1" and "  nas1\t" both trim to the existing "
    // nas1 ", so nothing is added and the stored cell keeps its spaces.
    const Case cases[] = {
        {"the same address twice", {}, {"10.0.0.1", "10.0.0.1"}, {"10.0.0.1"}},
        {"already in the table, trimmed on both sides", {" nas1 "}, {"nas1", "  nas1\t"}, {" nas1 "}},
        {"letter case counts", {"NAS1"}, {"nas1"}, {"NAS1", "nas1"}},
        {"a blank line adds one empty row", {"a"}, {"", "   ", "b"}, {"a", "", "b"}},
        {"a blank line is not added beside a blank row", {"a", "  "}, {""}, {"a", "  "}},
        {"order of the list kept", {}, {"c", "a", "b", "a"}, {"c", "a", "b"}},
    };
    for (const Case& c : cases) {
        TMemoryGrid grid = GridWith(c.table);
        const int added = TDeviceTable(grid).Import(c.lines);
        EXPECT_EQ(grid.Addresses(), c.after) << c.name;
        // Import's result is counted as rows added. For "a blank line adds one empty row", 3 after
        // minus 1 before gives 2: "" and "   " together add one empty row, and "b" adds another.
        EXPECT_EQ(added, c.after.size() - c.table.size()) << c.name;
        // Imported rows must come in unticked.
        for (int row = 0; row < grid.RowCount(); ++row)
            EXPECT_EQ(grid.Cell(row, colCheckbox), QStringLiteral("False")) << c.name;
    }
}

TEST(DeviceTableTest, OnlyTickedRowsWithAnAddressTakePart)
{
    // Row 1 has an empty address and row 2 only spaces; neither counts as having an address.
    TMemoryGrid grid = GridWith({"10.0.0.1", "", "  ", "nas"});
    TDeviceTable table(grid);

    table.CheckAll();
    EXPECT_EQ(grid.Cell(0, colCheckbox), QStringLiteral("True"));
    EXPECT_EQ(grid.Cell(1, colCheckbox), QStringLiteral("False"));
    EXPECT_EQ(grid.Cell(2, colCheckbox), QStringLiteral("False"));
    EXPECT_EQ(grid.Cell(3, colCheckbox), QStringLiteral("True"));

    // A blank row ticked by hand still does not take part.
    grid.SetCell(2, colCheckbox, QStringLiteral("True"));
    // Takes needs both a tick and a non-blank address, so row 2, ticked by hand above, still gives
    // false.
    const std::vector<bool> takes{table.Takes(0), table.Takes(1), table.Takes(2), table.Takes(3)};
    EXPECT_EQ(takes, (std::vector<bool>{true, false, false, true}));

    table.UncheckAll();
    for (int row = 0; row < grid.RowCount(); ++row)
        EXPECT_FALSE(table.Takes(row));
}

TEST(DeviceTableTest, EmptyCellsTakeTheDefaultOnlyWhenItIsNotBlank)
{
    struct Case
    {
        const char* cell;
        const char* optionsDefault;
        const char* current;
        const char* expected;
    };
    // Each case reads as cell, Options default, current value, expected. A non-empty cell wins,
    // even " ". An empty cell takes "22". A default that is empty or only spaces leaves the
    // current "23", and all-empty gives "".
    const Case cases[] = {
        {"2222", "22", "23", "2222"}, {"", "22", "23", "22"}, {"", "", "23", "23"},
        {"", "  ", "23", "23"},       {"", "", "", ""},       {" ", "22", "23", " "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RowValueOrDefault(QString::fromUtf8(c.cell), QString::fromUtf8(c.optionsDefault),
                                    QString::fromUtf8(c.current)),
                  QString::fromUtf8(c.expected))
            << '"' << c.cell << "\" \"" << c.optionsDefault << "\" \"" << c.current << '"';
}

} // namespace
