// Time to save and load the device table through the window's own routines, in a settings folder
// of its own: a new table, the same table unchanged, a table with one new cell per row, loading it,
// and opening a window on it. Then the time to list the 40 000 keys of one section and 40 000
// sections of a settings file.
//
//   bench_devices [rows ...]     (default 1000 2000)
#include "foundation/core/KZAnsiStrings.h"
#include "foundation/settings/KZUtilsSettings.h"
#include "installer/LinuxInstallerMain.h"
#include "tests/support/ConfigFolder.h"
#include "tests/support/GridCell.h"

#include <QApplication>
#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

template <typename Fn> double SecondsOf(const Fn& step)
{
    const TClock::time_point start = TClock::now();
    step();
    return std::chrono::duration<double>(TClock::now() - start).count();
}

void SetCell(TForm1& form, int row, int column, const QString& text)
{
    SetGridCell(*form.grdDevices, row, column, text);
}

// A row as a table that has been used for a while holds it.
void FillRow(TForm1& form, int row)
{
    const QString n = QString::number(row);
    const QStringList cells{
        row % 3 == 0 ? QStringLiteral("True") : QStringLiteral("False"),
        QStringLiteral("10.%1.%2.%3").arg(row / 65536).arg(row / 256 % 256).arg(row % 256),
        QStringLiteral("22"),
        QStringLiteral("admin"),
        QStringLiteral("secret-") + n,
        QStringLiteral("x86_64 (64 bit)"),
        QStringLiteral("Debian/Ubuntu"),
        QStringLiteral("nas-") + n,
        QStringLiteral("5.2.1"),
        QStringLiteral("5.2.1"),
        QString(),
        QStringLiteral("01.02.2026 10:11"),
        QString()};
    for (int column = 0; column < cells.size(); ++column)
        SetCell(form, row, column, cells[column]);
}

void Measure(int rows)
{
    const TConfigFolder config;
    double saveNew = 0;
    double saveUnchanged = 0;
    double saveChanged = 0;
    double load = 0;
    double open = 0;
    {
        TForm1 form;
        form.FormShow();
        for (int row = form.grdDevices->rowCount(); row < rows; ++row)
            form.btAddRowClick();
        for (int row = 0; row < rows; ++row)
            FillRow(form, row);
        saveNew = SecondsOf([&] { form.SaveDevices(); });
        saveUnchanged = SecondsOf([&] { form.SaveDevices(); });
        // As after a ping run: every row has a new time.
        for (int row = 0; row < rows; ++row)
            SetCell(form, row, colLastPing, QStringLiteral("02.02.2026 08:%1").arg(row % 60));
        saveChanged = SecondsOf([&] { form.SaveDevices(); });
        load = SecondsOf([&] { form.LoadDevices(); });
        if (form.grdDevices->rowCount() != rows ||
            form.CellText(rows - 1, colPassword) != QStringLiteral("secret-") + QString::number(rows - 1))
            std::fprintf(stderr, "bench_devices: the table did not load back as saved\n");
    }
    FreeSettingsObjects();
    {
        TForm1 form;
        open = SecondsOf([&] { form.FormShow(); });
    }
    FreeSettingsObjects();
    std::printf(
        "%5d rows: save new %8.3f s, unchanged %8.3f s, changed %8.3f s, load %8.3f s, open %8.3f s\n", rows,
        saveNew, saveUnchanged, saveChanged, load, open);
    std::fflush(stdout);
}

void MeasureListing(int names)
{
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("big.ini"));
    QByteArray text = "[Big]\r\n";
    for (int i = 0; i < names; ++i)
        text += "Key" + QByteArray::number(i) + "=value\r\n";
    for (int i = 0; i < names; ++i)
        text += "[Section" + QByteArray::number(i) + "]\r\nk=v\r\n";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return;
    file.close();
    TKZIniFile ini(path);
    TAnsiStringList keys;
    TAnsiStringList sections;
    const double section = SecondsOf([&] { ini.ReadSection("Big", keys); });
    const double all = SecondsOf([&] { ini.ReadSections(sections); });
    std::printf("%5d names: ReadSection %8.3f s (%d keys), ReadSections %8.3f s (%d sections)\n", names,
                section, keys.GetCount(), all, sections.GetCount());
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::max(1, std::atoi(argv[i])));
    if (counts.empty())
        counts = {1000, 2000};
    for (const int rows : counts)
        Measure(rows);
    MeasureListing(40000);
    return 0;
}
