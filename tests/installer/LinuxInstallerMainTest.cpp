/*
 * Tests the installer's main window with Qt Test and GoogleTest. A fixture shows a fresh TForm1
 * whose settings live in a folder owned by the test, finds controls by object name, and drives
 * them with simulated mouse clicks so the window's own handlers run. The tests check the class,
 * caption, page, enabled state and hidden state of each listed control, along with label buddies,
 * list contents and page order. They also check behaviour: the progress log moving between pages,
 * buttons enabled by checkboxes, links opening URLs, the cancel and bump flags, log text and grid
 * cell reading. One fixture-free test checks that the product and package lookup tables hold their
 * end values and reject out-of-range indices.
 */
#include "installer/LinuxInstallerMain.h"
#include "foundation/settings/KZUtilsSettings.h"
#include "foundation/ui/KZForm.h"
#include "tests/support/ConfigFolder.h"
#include "tests/support/UrlCatcher.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Each test gets a new fixture, so every test starts from a freshly constructed and shown window
// with no stored settings.
class TForm1Test : public testing::Test
{
protected:
    // FreeSettingsObjects runs in the destructor body, before any member is destroyed. Members
    // then go in reverse declaration order, so Form is destroyed while the Config folder still
    // exists.
    ~TForm1Test() override { FreeSettingsObjects(); }
    void SetUp() override
    {
        // Showing the window is what makes it load its settings. Every default checked below
        // depends on this call happening in SetUp.
        Form.show();
        // qWaitForWindowExposed returns false on timeout, and an ASSERT failing in SetUp stops the
        // test before its body runs.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
    }

    // findChild searches all descendants by object name and returns nullptr when none matches.
    // Callers that dereference the result rely on the name existing.
    QWidget* Control(const char* name) const { return Form.findChild<QWidget*>(QLatin1String(name)); }

    // The text property is chosen by the control's kind. QCheckBox, QPushButton and QRadioButton
    // all pass the QAbstractButton cast. A control of none of these kinds, such as the table,
    // yields an empty string, which is why its expected caption is "".
    static QString Caption(const QWidget* control)
    {
        if (const auto* edit = qobject_cast<const QLineEdit*>(control))
            return edit->text();
        if (const auto* button = qobject_cast<const QAbstractButton*>(control))
            return button->text();
        if (const auto* label = qobject_cast<const QLabel*>(control))
            return label->text();
        if (const auto* group = qobject_cast<const QGroupBox*>(control))
            return group->title();
        if (const auto* combo = qobject_cast<const QComboBox*>(control))
            return combo->currentText();
        if (const auto* memo = qobject_cast<const QPlainTextEdit*>(control))
            return memo->toPlainText();
        return QString();
    }

    // Collects the combo box's entries in index order, so comparisons check both the order and the
    // count.
    static QStringList Items(const QComboBox* combo)
    {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items.append(combo->itemText(i));
        return items;
    }

    // Clicks the centre of the page's tab, so the tab widget's change handling runs as it would
    // for a user instead of being bypassed by setCurrentWidget.
    void ShowPage(QWidget* page)
    {
        QTabBar* tabs = Form.PageControl1->tabBar();
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(Form.PageControl1->indexOf(page)).center());
        // A failing ASSERT in a helper only returns from the helper, so the calling test goes on
        // after reporting it.
        ASSERT_EQ(Form.PageControl1->currentWidget(), page);
    }

    static void SetChecked(QCheckBox* box, bool checked)
    {
        // A click toggles the box, so it is clicked only when its state differs; clicking
        // unconditionally would flip a box that already has the wanted state.
        if (box->isChecked() != checked)
            QTest::mouseClick(box, Qt::LeftButton);
        ASSERT_EQ(box->isChecked(), checked);
    }

    // Shown, the window loads its settings, and closed it saves them: into a folder of the test's own.
    TConfigFolder Config;
    // Declared after Config, so the window is built only once its settings folder is in place.
    TForm1 Form;
};

} // namespace

// As a first start shows them: the settings loaded (none stored yet) have set the ports, emptied the
// minutes and set the enabled states from the boxes.
TEST_F(TForm1Test, EveryControlHasItsKindCaptionAndState)
{
    // One row per control: its object name, the object name of the page that must contain it, its
    // exact class name, its expected caption, and its expected enabled and shown states.
    struct TCase
    {
        const char* Name;
        const char* Page;
        const char* Kind;
        const char* Caption;
        bool Enabled;
        bool Shown;
    };
    const TCase cases[] = {
        {"edAddress", "tsRun", "QLineEdit", "", true, true},
        {"edPort", "tsRun", "QLineEdit", "22", true, true},
        {"edUser", "tsRun", "QLineEdit", "", true, true},
        {"edPassword", "tsRun", "QLineEdit", "", true, true},
        {"cbSavePassword", "tsRun", "QCheckBox", "Save Password", true, true},
        {"edVersion", "tsRun", "QLineEdit", "Latest", true, true},
        {"cbInstallType", "tsRun", "QComboBox", "Auto Detect", false, true},
        {"cbCPUType", "tsRun", "QComboBox", "Auto Detect", false, true},
        {"cgTasks", "tsRun", "TCheckGroup", "Tasks", true, true},
        {"memProgress", "tsRun", "QPlainTextEdit", "", true, true},
        {"cbDetailedLog", "tsRun", "QCheckBox", "Detailed", true, true},
        {"cbIPLogging", "tsRun", "QCheckBox", "IP Logging", true, true},
        {"btGo", "tsRun", "QPushButton", "Go", true, true},
        {"btClose", "tsRun", "QPushButton", "Close", true, true},
        {"btCancel", "tsRun", "QPushButton", "Cancel", false, true},
        {"btBump", "tsRun", "QPushButton", "Bump", false, false},
        {"lblbQuorvantaLink", "tsRun", "QLabel", "Quorvanta Link:", true, false},
        {"lbQuorvantaLink", "tsRun", "QLabel", "localhost:8999", true, false},
        {"lbPwd", "tsRun", "QLabel", "(initial user name: default, password: yuir)", true, false},
        {"lblbOverseerLink", "tsRun", "QLabel", "Overseer Link:", true, false},
        {"lbOverseerLink", "tsRun", "QLabel", "localhost:8900", true, false},
        {"lblbRemServLink", "tsRun", "QLabel", "Zoviva Dazeduv Link:", true, false},
        {"lbRemServLink", "tsRun", "QLabel", "localhost:8949", true, false},
        {"grdDevices", "tsDevices", "QTableWidget", "", true, true},
        {"btAddRow", "tsDevices", "QPushButton", "Add Row", true, true},
        {"btDeleteRow", "tsDevices", "QPushButton", "Delete...", true, true},
        {"btCheckAll", "tsDevices", "QPushButton", "Check All", true, true},
        {"btUncheckAll", "tsDevices", "QPushButton", "Uncheck All", true, true},
        {"btImportIPAddresses", "tsDevices", "QPushButton", "Import...", true, true},
        {"btMassInstall", "tsDevices", "QPushButton", "Install:", false, true},
        {"cbQuorvanta", "tsDevices", "QCheckBox", "Quorvanta", true, true},
        {"cbOverseer", "tsDevices", "QCheckBox", "Overseer", true, true},
        {"cbRemServ", "tsDevices", "QCheckBox", "Zoviva Dazeduv", true, true},
        {"btCheckStatus", "tsDevices", "QPushButton", "Check Status", true, true},
        {"btPing", "tsDevices", "QPushButton", "Ping", true, true},
        {"btCancelGrid", "tsDevices", "QPushButton", "Cancel", false, true},
        {"btSaveData", "tsDevices", "QPushButton", "Save Data", true, true},
        {"edDefaultPort", "tsOptions", "QLineEdit", "22", true, true},
        {"edDefaultUser", "tsOptions", "QLineEdit", "", true, true},
        {"edDefaultPassword", "tsOptions", "QLineEdit", "", true, true},
        {"cbSaveDefaultPassword", "tsOptions", "QCheckBox", "Save Password", true, true},
        {"rgDSM7", "tsOptions", "TRadioGroup", " Installation on Synology DSM 7", true, true},
        {"cbConfigureRemServ", "tsOptions", "QCheckBox",
         "Configure Zoviva Dazeduv to Monitor These Paths for Listing or Checksum Requests:", true, true},
        {"memRemServPaths", "tsOptions", "QPlainTextEdit", "", false, true},
        {"Label12", "tsOptions", "QLabel", "Delete left-over listing files older than:", false, true},
        {"edDeleteOldFilesMinutes", "tsOptions", "QLineEdit", "", false, true},
        {"Label13", "tsOptions", "QLabel", "Minutes", false, true},
    };
    // SCOPED_TRACE tags every failure inside this iteration with the control's name.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QWidget* control = Control(c.Name);
        ASSERT_NE(control, nullptr);
        EXPECT_TRUE(Control(c.Page)->isAncestorOf(control));
        // className gives the most derived class, so a subclass of the expected kind fails this
        // check.
        EXPECT_STREQ(control->metaObject()->className(), c.Kind);
        EXPECT_EQ(Caption(control), QString::fromUtf8(c.Caption));
        EXPECT_EQ(control->isEnabled(), c.Enabled);
        // isHidden reads the widget's own hidden flag, not isVisible, so controls on pages that
        // are not current still count as shown.
        EXPECT_EQ(!control->isHidden(), c.Shown);
        // Walks up the parent chain to make sure no ancestor carries the same object name, which
        // could make a lookup by name ambiguous.
        for (const QObject* other = control->parent(); other != nullptr; other = other->parent())
            EXPECT_NE(other->objectName(), QString::fromUtf8(c.Name)) << "name given twice";
    }
}

TEST_F(TForm1Test, EachEditHasItsLabelAsBuddy)
{
    const std::pair<const char*, const char*> cases[] = {
        {"edAddress", "Address:"},
        {"edPort", "Port:"},
        {"edUser", "User Name:"},
        {"edPassword", "Password:"},
        {"edVersion", "Version:"},
        {"cbInstallType", "Installation Type:"},
        {"cbCPUType", "CPU Type:"},
        {"memProgress", "Log"},
        {"edDefaultPort", "Port:"},
        {"edDefaultUser", "User Name:"},
        {"edDefaultPassword", "Password:"},
        {"edDeleteOldFilesMinutes", "Delete left-over listing files older than:"},
    };
    // Every label in the window is scanned, so a buddy set on any page is found.
    const QList<QLabel*> labels = Form.findChildren<QLabel*>();
    for (const auto& [name, caption] : cases) {
        QStringList buddies;
        // Gathers every label whose buddy is the control. Comparing against a one-element list
        // requires exactly one such label with that text; none, or two, fails.
        for (const QLabel* label : labels)
            if (label->buddy() == Control(name))
                buddies.append(label->text());
        EXPECT_EQ(buddies, QStringList{QString::fromUtf8(caption)}) << name;
    }
}

TEST_F(TForm1Test, WindowPagesAndLists)
{
    EXPECT_EQ(Form.windowTitle(), QStringLiteral("Quorvanta for Linux Installer v2.40"));
    // The design's size as far as the screen's available area holds it; taller where the texts need it.
    const QSize room =
        Form.screen()->availableGeometry().size() - (Form.frameGeometry().size() - Form.size());
    EXPECT_EQ(Form.width(), std::min(ScaleForDPI(1219), room.width()));
    EXPECT_GE(Form.height(), std::min(ScaleForDPI(518), room.height()));
    // A minimum size equal to the current size means the window cannot be shrunk below its initial
    // size.
    EXPECT_EQ(Form.minimumSize(), Form.size());
    EXPECT_EQ(Form.font().family(), QStringLiteral("Tahoma"));
    // ASSERT stops the test here if the count is wrong, because the loop below indexes exactly
    // three pages.
    ASSERT_EQ(Form.PageControl1->count(), 3);
    const std::pair<QWidget*, const char*> pages[] = {
        {Form.tsRun, "Install"}, {Form.tsDevices, "Devices"}, {Form.tsOptions, "Options"}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Form.PageControl1->widget(i), pages[i].first);
        EXPECT_EQ(Form.PageControl1->tabText(i), QString::fromUtf8(pages[i].second));
    }
    EXPECT_EQ(Form.PageControl1->currentWidget(), Form.tsRun);

    EXPECT_EQ(Items(Form.cbInstallType),
              (QStringList{"Auto Detect", "Debian Package", "RPM Package", "Linux tar.gz (Update Only)",
                           "ASUSTOR NAS", "Netgear ReadyNAS", "QNAP", "Seagate NAS", "Synology DSM 5/6",
                           "Synology DSM 7", "Thecus NAS", "WD NAS", "Zyxel NAS", "FreeBSD 11", "FreeBSD 12",
                           "FreeBSD 13"}));
    EXPECT_EQ(Items(Form.cbCPUType),
              (QStringList{"Auto Detect", "Intel/AMD 32 Bit", "Intel/AMD 64 Bit", "ARM 32 Bit", "ARM 64 Bit",
                           "PowerPC 32 Bit", "PowerPC 64 Bit (BE ABI V1)", "PowerPC 64 Bit (BE ABI V2)",
                           "PowerPC 64 Bit (LE)"}));
    // Both combo boxes start on their first entry.
    EXPECT_EQ(Form.cbInstallType->currentIndex(), 0);
    EXPECT_EQ(Form.cbCPUType->currentIndex(), 0);

    const QStringList tasks{
        "Install or Update Quorvanta", "Install or Update Overseer", "Install or Update Zoviva Dazeduv",
        "Just Start Quorvanta",        "Just Start Overseer",        "Just Start Zoviva Dazeduv",
        "Check Installation Status"};
    // Asserting the count first keeps tasks[i] in range inside the loop.
    ASSERT_EQ(Form.cgTasks->Count(), tasks.size());
    for (int i = 0; i < Form.cgTasks->Count(); ++i) {
        EXPECT_EQ(Form.cgTasks->Item(i)->text(), tasks[i]);
        // Shown, the window ticks the first two tasks.
        EXPECT_EQ(Form.cgTasks->Checked(i), i < 2) << i;
    }

    // The ASSERT guards the Item(0) to Item(2) calls that follow.
    ASSERT_EQ(Form.rgDSM7->Count(), 3);
    EXPECT_EQ(Form.rgDSM7->Item(0)->text(), QStringLiteral("Prompt"));
    EXPECT_EQ(Form.rgDSM7->Item(1)->text(), QStringLiteral("Run as limited application"));
    EXPECT_EQ(Form.rgDSM7->Item(2)->text(), QStringLiteral("Run as root (like DSM 6)"));
    EXPECT_EQ(Form.rgDSM7->ItemIndex(), 0);
    // A click on a group item, not a direct call, must move ItemIndex, which shows the group
    // tracks its buttons.
    QTest::mouseClick(Form.rgDSM7->Item(2), Qt::LeftButton);
    EXPECT_EQ(Form.rgDSM7->ItemIndex(), 2);

    const QStringList titles{"",         "Address", "Port",      "User",     "Password",    "CPU",
                             "System",   "Name",    "Quorvanta", "Overseer", "Remote Srv.", "Last Checked",
                             "Last Ping"};
    // The header count is asserted before each header item is read by index.
    ASSERT_EQ(Form.grdDevices->columnCount(), titles.size());
    for (int column = 0; column < titles.size(); ++column)
        EXPECT_EQ(Form.grdDevices->horizontalHeaderItem(column)->text(), titles[column]);
    // With no table stored, one empty row.
    EXPECT_EQ(Form.grdDevices->rowCount(), 1);
}

TEST_F(TForm1Test, LookOfPasswordsLogAndLinks)
{
    for (QLineEdit* password : {Form.edPassword, Form.edDefaultPassword}) {
        EXPECT_EQ(password->echoMode(), QLineEdit::Password);
        // The style hint comes back as a character code and is compared with '*'.
        EXPECT_EQ(password->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, password),
                  '*');
    }
    for (QPlainTextEdit* memo : {Form.memProgress, Form.memRemServPaths}) {
        EXPECT_EQ(memo->font().family(), QStringLiteral("Courier New"));
        // Both scroll bars are always on for both memos.
        EXPECT_EQ(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    }
    for (QLabel* link : {Form.lbQuorvantaLink, Form.lbOverseerLink, Form.lbRemServLink}) {
        EXPECT_TRUE(link->font().underline());
        EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
        // Each link draws its text in the palette's link colour.
        EXPECT_EQ(link->palette().color(QPalette::WindowText), link->palette().color(QPalette::Link));
    }
    // The colour is explicit RGB 0x80,0,0, a dark red.
    EXPECT_EQ(Form.lbPwd->palette().color(QPalette::WindowText), QColor(0x80, 0, 0));
}

TEST_F(TForm1Test, TheLogMovesWithThePageAndFollowsTheWindowSize)
{
    // The scaled 4-pixel margin that the log keeps from the page edges.
    const int four = ScaleForDPI(4);
    // What the window's show handler records.
    Form.OrigMemLeft = Form.memProgress->x();
    Form.OrigMemTop = Form.memProgress->y();
    // Text written before the moves lets the test confirm that reparenting keeps the log's
    // contents.
    Form.Log(QStringLiteral("kept across pages"));

    ShowPage(Form.tsDevices);
    const QRect grid = Form.grdDevices->geometry();
    // bottom() is inclusive, so +1 gives the first row below the grid, plus a 6-pixel scaled gap.
    // For example, a grid at y 10 with height 200 has bottom 209, giving top 216 at 100% scale.
    const int top = grid.bottom() + 1 + ScaleForDPI(6);
    EXPECT_EQ(Form.memProgress->parentWidget(), Form.tsDevices);
    EXPECT_TRUE(Form.memProgress->isVisible());
    EXPECT_EQ(Form.memProgress->geometry(),
              QRect(grid.left(), top, grid.width(), Form.tsDevices->height() - top - four));

    const QRect onDevices = Form.memProgress->geometry();
    ShowPage(Form.tsOptions);
    // The Options page leaves the log where it was: still a child of Devices, with unchanged
    // geometry.
    EXPECT_EQ(Form.memProgress->parentWidget(), Form.tsDevices);
    EXPECT_EQ(Form.memProgress->geometry(), onDevices);

    // Back on Install the memo returns to the recorded place and reaches 4 scaled pixels short of
    // the page's right and bottom edges.
    Form.OrigMemLeft = ScaleForDPI(400);
    Form.OrigMemTop = ScaleForDPI(40);
    ShowPage(Form.tsRun);
    EXPECT_EQ(Form.memProgress->parentWidget(), Form.tsRun);
    EXPECT_TRUE(Form.memProgress->isVisible());
    EXPECT_EQ(Form.memProgress->geometry(),
              QRect(Form.OrigMemLeft, Form.OrigMemTop, Form.tsRun->width() - Form.OrigMemLeft - four,
                    Form.tsRun->height() - Form.OrigMemTop - four));
    EXPECT_EQ(Form.memProgress->toPlainText(), QStringLiteral("kept across pages"));

    // Anchored on all four sides on Install, to left, right and bottom on Devices.
    Form.resize(Form.width() + 100, Form.height() + 60);
    // Lets the pending resize and layout events reach the pages before the geometry is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(Form.memProgress->geometry(),
              QRect(Form.OrigMemLeft, Form.OrigMemTop, Form.tsRun->width() - Form.OrigMemLeft - four,
                    Form.tsRun->height() - Form.OrigMemTop - four));
    // The Devices page was hidden while the window grew; the log still fills it below the grid.
    ShowPage(Form.tsDevices);
    // The tab widget gives every page the same size, so Devices grew too although it was hidden.
    EXPECT_EQ(Form.tsDevices->size(), Form.tsRun->size());
    // bottom() is y + height - 1, so this puts the log's last pixel row exactly four scaled pixels
    // above the page's bottom edge.
    EXPECT_EQ(Form.memProgress->geometry().bottom(), Form.tsDevices->height() - four - 1);
    EXPECT_EQ(Form.memProgress->width(), Form.grdDevices->width());
    const int height = Form.memProgress->height();
    Form.resize(Form.width() + 50, Form.height() + 40);
    QCoreApplication::processEvents();
    // On Devices the log keeps its height and moves down with the bottom edge, so its height stays
    // the same after the window grows.
    EXPECT_EQ(Form.memProgress->height(), height);
    EXPECT_EQ(Form.memProgress->geometry().bottom(), Form.tsDevices->height() - four - 1);
    EXPECT_EQ(Form.memProgress->width(), Form.grdDevices->width());
}

TEST_F(TForm1Test, InstallIsEnabledWhileAnyProductIsTicked)
{
    ShowPage(Form.tsDevices);
    // The rows alternate between some boxes ticked and none, so the button is seen going from
    // enabled to disabled and back several times.
    const bool cases[][4] = {
        // Quorvanta, Overseer, Zoviva Dazeduv, Install: enabled
        {true, false, false, true},   {false, false, false, false}, {false, true, false, true},
        {false, false, false, false}, {false, false, true, true},   {true, true, true, true},
        {false, true, true, true},    {false, false, false, false},
    };
    // The three boxes are set one after another and the button is read only after the last, so
    // intermediate states are not checked.
    for (const auto& c : cases) {
        SetChecked(Form.cbQuorvanta, c[0]);
        SetChecked(Form.cbOverseer, c[1]);
        SetChecked(Form.cbRemServ, c[2]);
        EXPECT_EQ(Form.btMassInstall->isEnabled(), c[3]) << c[0] << c[1] << c[2];
    }
}

TEST_F(TForm1Test, ListingServiceOptionsFollowTheirBox)
{
    ShowPage(Form.tsOptions);
    const QWidget* dependents[] = {Form.memRemServPaths, Form.Label12, Form.Label13,
                                   Form.edDeleteOldFilesMinutes};
    // The sequence true, false, true exercises both directions of the change.
    for (bool configure : {true, false, true}) {
        SetChecked(Form.cbConfigureRemServ, configure);
        for (const QWidget* control : dependents)
            EXPECT_EQ(control->isEnabled(), configure) << control->objectName().toStdString();
    }
}

TEST_F(TForm1Test, ClickingAResultLinkOpensItsAddressInTheBrowser)
{
    // The test relies on browser.Urls collecting, in order, the http URLs the window opens.
    TUrlCatcher browser(QStringLiteral("http"));
    const std::pair<QLabel*, const char*> links[] = {
        {Form.lbQuorvantaLink, "192.168.7.20:8999"},
        {Form.lbOverseerLink, "nas.local:8900"},
        {Form.lbRemServLink, "10.0.0.5:8949"},
    };
    for (const auto& [link, caption] : links) {
        link->setText(QString::fromUtf8(caption));
        link->show();
        QTest::mouseClick(link, Qt::LeftButton);
    }
    EXPECT_EQ(browser.Urls, (QList<QUrl>{QUrl(QStringLiteral("http://192.168.7.20:8999")),
                                         QUrl(QStringLiteral("http://nas.local:8900")),
                                         QUrl(QStringLiteral("http://10.0.0.5:8949"))}));

    // The caption beside a link, and a click with another button, open nothing.
    Form.lblbRemServLink->show();
    QTest::mouseClick(Form.lblbRemServLink, Qt::LeftButton);
    QTest::mouseClick(Form.lbRemServLink, Qt::RightButton);
    // The count stays at three, meaning neither the caption label nor the right click added a URL.
    EXPECT_EQ(browser.Urls.size(), 3);
}

TEST_F(TForm1Test, SmallHandlersSetTheirFlags)
{
    // Clicks on a disabled widget do nothing in Qt, so the cancel buttons must be enabled first.
    Form.btCancel->setEnabled(true); // as a run does
    QTest::mouseClick(Form.btCancel, Qt::LeftButton);
    EXPECT_TRUE(Form.Canceling);

    // Cleared so that the second check proves the grid's cancel button sets the flag by itself.
    Form.Canceling = false;
    ShowPage(Form.tsDevices);
    Form.btCancelGrid->setEnabled(true); // as a mass run does
    QTest::mouseClick(Form.btCancelGrid, Qt::LeftButton);
    EXPECT_TRUE(Form.Canceling);

    // The bump button starts hidden and disabled, so it is both enabled and shown before the
    // click.
    Form.btBump->setEnabled(true);
    Form.btBump->show();
    QTest::mouseClick(Form.btBump, Qt::LeftButton);
    EXPECT_TRUE(Form.Bump);

    // Ticking every even task leaves several tasks checked for the handler to clear.
    for (int i = 0; i < Form.cgTasks->Count(); ++i)
        Form.cgTasks->SetChecked(i, i % 2 == 0);
    // The handler is called directly rather than through a click.
    Form.btNoneClick();
    for (int i = 0; i < Form.cgTasks->Count(); ++i)
        EXPECT_FALSE(Form.cgTasks->Checked(i)) << i;

    ShowPage(Form.tsRun);
    QTest::mouseClick(Form.btClose, Qt::LeftButton);
    // Clicking Close hides the window.
    EXPECT_FALSE(Form.isVisible());
}

TEST_F(TForm1Test, LogAppendsLinesAndGridCellsReadAsText)
{
    Form.Log(QStringLiteral("first"));
    Form.Log(QStringLiteral("second\r\nthird"));
    Form.Log(QString());
    // The CRLF text becomes two lines with no carriage return left. The empty call appends an
    // empty last line, which is why the text ends in a newline.
    EXPECT_EQ(Form.memProgress->toPlainText(), QStringLiteral("first\nsecond\nthird\n"));

    // Row 1 gets no items at all, so reads from it hit missing cells.
    Form.grdDevices->setRowCount(2);
    auto* check = new QTableWidgetItem;
    check->setFlags(check->flags() | Qt::ItemIsUserCheckable);
    check->setCheckState(Qt::Checked);
    Form.grdDevices->setItem(0, TForm1::colCheckbox, check);
    Form.grdDevices->setItem(0, TForm1::colIP, new QTableWidgetItem(QStringLiteral("10.0.0.9")));
    // The checkbox column reads as "True" or "False" from the item's check state, not from its
    // text.
    EXPECT_EQ(Form.CellText(0, TForm1::colCheckbox), QStringLiteral("True"));
    EXPECT_EQ(Form.CellText(0, TForm1::colIP), QStringLiteral("10.0.0.9"));
    // A cell with no item reads as an empty string instead of failing.
    EXPECT_EQ(Form.CellText(0, TForm1::colUser), QString()); // never set
    EXPECT_EQ(Form.CellText(1, TForm1::colCheckbox), QString());
    check->setCheckState(Qt::Unchecked);
    EXPECT_EQ(Form.CellText(0, TForm1::colCheckbox), QStringLiteral("False"));
    // A row index past rowCount also gives an empty string, without throwing.
    EXPECT_EQ(Form.CellText(5, TForm1::colIP), QString()); // no such row
}

// Checks the lookup tables on their own; no window is created.
TEST(LinuxInstallerMain, ProductAndPackageTables)
{
    EXPECT_EQ(QString(ProductBinaries[pQuorvanta]), QStringLiteral("QuorvantaCL"));
    EXPECT_EQ(QString(ProductBinaries[pOverseer]), QStringLiteral("QuorvantaOverseer"));
    EXPECT_EQ(QString(ProductBinaries[pRemoteService]), QStringLiteral("QuorvantaRS"));
    // The privilege command entry for this product is empty.
    EXPECT_TRUE(QString(DSM7PrivilegeCmds[pOverseer]).isEmpty());

    // Rows run from processor 1; a processor a table has no row for raises before any download.
    struct TCase
    {
        // The highest valid processor index for the table; the row at this index must equal Last.
        int High;
        QString Last;
        // Each lookup is wrapped in a lambda so the indexing runs inside EXPECT_THROW, where a
        // raised ERangeError is caught and checked.
        std::function<QString(int)> Row;
    };
    const TCase cases[] = {
        {8, "linver_ppc64le-Web.tar.gz.txt", [](int cpu) { return WebTarGzVersionFiles[cpu]; }},
        {8, "linver_ppc64el.deb.txt", [](int cpu) { return DebVersionFiles[cpu]; }},
        {8, "linver_ppc64le.rpm.txt", [](int cpu) { return RpmVersionFiles[cpu]; }},
        {4, "linver_arm_64.qpkg.txt", [](int cpu) { return QpkgVersionFiles[cpu]; }},
        {5, "linver_ppc.spk.txt", [](int cpu) { return SpkVersionFiles[cpu]; }},
        {4, "linver_aarch64-DSM7.spk.txt", [](int cpu) { return DSM7SpkVersionFiles[cpu]; }},
        {8, "ppc64le", [](int cpu) { return GenericArchNames[cpu]; }},
        {8, "ppc64el", [](int cpu) { return DebArchNames[cpu]; }},
        {8, "ppc64le", [](int cpu) { return RpmArchNames[cpu]; }},
        {4, "arm_64", [](int cpu) { return QnapArchNames[cpu]; }},
        {5, "ppc", [](int cpu) { return SpkArchNames[cpu]; }},
        {8, "9.34", [](int cpu) { return RemServVersions[cpu]; }},
    };
    // For every table, the last row must hold the expected value, row 1 must not be empty, and
    // indices 0 and High + 1 must both raise ERangeError.
    for (const TCase& c : cases) {
        EXPECT_EQ(c.Row(c.High), c.Last);
        EXPECT_FALSE(c.Row(1).isEmpty());
        EXPECT_THROW(c.Row(0), ERangeError) << c.Last.toStdString();
        EXPECT_THROW(c.Row(c.High + 1), ERangeError) << c.Last.toStdString();
    }
    // Spot checks of middle rows, beyond the ends tested above.
    EXPECT_EQ(QnapArchNames[3], QStringLiteral("arm-x41"));
    EXPECT_EQ(RemServVersions[4], QStringLiteral("11.9.1"));
}

TEST_F(TForm1Test, TheLogReturnsToItsPlaceOnTheInstallPage)
{
    // Before the show handler has run, the log must not land on the page's corner over the fields.
    const QPoint home = Form.memProgress->pos();
    ShowPage(Form.tsDevices);
    ShowPage(Form.tsRun);
    EXPECT_EQ(Form.memProgress->pos(), home);
    // The saved place is not the origin, so the check above cannot pass merely because the log was
    // dropped at the page's corner.
    EXPECT_NE(home, QPoint(0, 0));
}
