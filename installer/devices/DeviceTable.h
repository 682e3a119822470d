#pragma once

#include <QString>
#include <QStringList>

// The device table of the Devices page, apart from the widget that shows it: which rows take part
// in a mass run, what an import adds, and where a row's results go.

// Columns of the device table.
enum TDeviceColumn
{
    colCheckbox = 0,
    colIP,
    LMDGridTextColumn1, // port
    colUser,
    colPassword,
    colCPU,
    colSystem,
    colName,
    colQuorvanta,
    colOverseer,
    colRemServ,
    colLastCheck,
    colLastPing,
    DeviceColumnCount
};

// The grid as the table uses it; the window implements it over its grid widget.
class TDeviceGrid
{
public:
    virtual ~TDeviceGrid() = default;

    virtual int RowCount() const = 0;
    // Rows added at the end are empty and unticked; rows beyond count are removed.
    virtual void SetRowCount(int count) = 0;
    // A cell never set reads as empty; the check column reads "True" or "False".
    virtual QString Cell(int row, int column) const = 0;
    // In the check column "True" ticks the box and any other text unticks it.
    virtual void SetCell(int row, int column, const QString& text) = 0;
    // Adds an unticked row at the end, with the table's sorting off, and gives its index.
    virtual int AddRow() = 0;
    // A number that stays with a row wherever sorting moves it; RowOfKey gives -1 for a row that
    // is gone.
    virtual int RowKey(int row) const = 0;
    virtual int RowOfKey(int key) const = 0;
};

// The port, user or password a mass run puts into the Install page: the row's cell, else the Options
// default when it is not blank, else what the Install page field holds now.
QString RowValueOrDefault(const QString& cell, const QString& optionsDefault, const QString& current);

class TDeviceTable
{
public:
    explicit TDeviceTable(TDeviceGrid& grid) : FGrid(grid) {}

    bool Checked(int row) const { return FGrid.Cell(row, colCheckbox) == QLatin1String("True"); }
    // A ticked row with an address that is not blank.
    bool Takes(int row) const;
    // Ticks every row whose address is not blank, unticks the others.
    void CheckAll();
    void UncheckAll();
    // Adds a row for each trimmed line whose text is no row's trimmed address yet (letter case
    // counts); a line repeated in the list is added once. Gives the number of rows added.
    int Import(const QStringList& lines);

private:
    TDeviceGrid& FGrid;
};
