/*
 * Builds and lays out the installer's main window in Qt as three tab pages, Install, Devices and
 * Options. Controls are first created at fixed designed positions, scaled for the screen, then
 * moved and grown to fit their text at the present font. The constructor creates the pages and
 * records the log memo's home. It then lays out the pages, sizes the window from what the pages
 * report in FNeededPage and binds the handlers last; showEvent sizes the window again once its
 * frame is known. One memo serves as the log and is reparented between the Install and Devices
 * pages as the tab changes. Run code reads the fields through TakeLogin and TakeChoices and
 * reports back through ShowResultLink, OfferBump and Log.
 */
#include "installer/LinuxInstallerMain.h"

#include "foundation/settings/KZUtils.h"
#include "foundation/ui/KZAnchors.h"
#include "foundation/ui/KZForm.h"
#include "installer/detect/SystemDetection.h"
#include "installer/shell/SSHClient.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>
#include <utility>

// Global pointer to the main window; it starts null.
TForm1* Form1 = nullptr;

namespace {

// The window is designed for 96 pixels per inch; every position below is scaled from that.
constexpr int DesignClientWidth = 1219;
// The designed client height; FitToScreen uses it, scaled, as the least window size.
constexpr int DesignClientHeight = 518;
// The designed page size. The right and bottom edges of the anchored controls are computed from
// it, so it has to match the page size NewPage gives.
constexpr int DesignPageWidth = 1215;
constexpr int DesignPageHeight = 490;
// The default anchoring. Place calls SetAnchors only when a control asks for something else.
constexpr TAnchors LeftTop = TAnchors(akLeft | akTop);

// Creates a control of the given kind on the parent at a designed place and names it.
template <typename T> T* Place(QWidget* parent, const char* name, QRect design, TAnchors anchors = LeftTop)
{
    // The parent takes ownership in the Qt way, so the control is deleted together with the page
    // it sits on.
    auto* control = new T(parent);
    // Unnamed controls, such as captions, are found later through their buddy rather than by name.
    if (name != nullptr)
        control->setObjectName(QLatin1String(name));
    // Each of the four design values is scaled on its own, so one design rectangle serves every
    // pixel density.
    control->setGeometry(ScaleForDPI(design.x()), ScaleForDPI(design.y()), ScaleForDPI(design.width()),
                         ScaleForDPI(design.height()));
    if (anchors != LeftTop)
        SetAnchors(control, anchors);
    return control;
}

// Creates a caption. A buddy links it to its field, which is how CaptionOf and the layout code
// find unnamed captions later.
QLabel* PlaceLabel(QWidget* parent, const char* name, const QString& text, QRect design,
                   QWidget* buddy = nullptr, TAnchors anchors = LeftTop)
{
    auto* label = Place<QLabel>(parent, name, design, anchors);
    label->setTextFormat(Qt::PlainText); // captions may be set from what the user typed
    label->setText(text);
    if (buddy != nullptr)
        label->setBuddy(buddy);
    return label;
}

template <typename T>
T* PlaceButton(QWidget* parent, const char* name, const QString& text, QRect design,
               TAnchors anchors = LeftTop)
{
    // Shared by push buttons and check boxes; both take a caption through setText.
    auto* button = Place<T>(parent, name, design, anchors);
    button->setText(text);
    return button;
}

// An edit with its caption to the left; the caption is the edit's buddy.
QLineEdit* PlaceEdit(QWidget* parent, const char* name, const QString& caption, int top, int left, int width)
{
    // Every edit is 22 design pixels tall; its width stays as designed because NeededSize gives
    // edits only a height.
    auto* edit = Place<QLineEdit>(parent, name, QRect(left, top, width, 22));
    // The caption fills the space from x 8 up to 4 pixels before the edit. With left 112 that is a
    // width of 100, ending at 108. It sits 3 pixels lower so a 16-high caption is centred on the
    // 22-high edit.
    PlaceLabel(parent, nullptr, caption, QRect(8, top + 3, left - 12, 16), edit);
    return edit;
}

void ShowPasswordAsStars(QLineEdit* edit)
{
    edit->setEchoMode(QLineEdit::Password);
    edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
}

// Memos are anchored on every side, so they stretch with their page.
QPlainTextEdit* PlaceMemo(QWidget* parent, const char* name, QRect design)
{
    auto* memo = Place<QPlainTextEdit>(parent, name, design, akAll);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    // If Courier New is missing, the TypeWriter hint and fixed pitch still ask for a monospaced
    // face, so log columns stay aligned.
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    memo->setFont(font);
    return memo;
}

QComboBox* PlaceDropDown(QWidget* parent, const char* name, const QStringList& items, QRect design)
{
    auto* combo = Place<QComboBox>(parent, name, design);
    combo->addItems(items);
    combo->setCurrentIndex(0);
    // Disabled from the start. SetInstallType and SetCPUType are the ways the selection changes
    // here.
    combo->setEnabled(false); // detection fills it; the user only reads it
    return combo;
}

// Makes a label look like a hyperlink. Clicks on it are caught by TForm1::eventFilter, not by the
// label.
void MakeLink(QLabel* label)
{
    QFont font = label->font();
    font.setUnderline(true);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Link));
    label->setPalette(palette);
    label->setCursor(Qt::PointingHandCursor);
}

// Keeps a label in its design colour where that can be read on the label's background, and in a light
// tint of it on a dark one; the desktop's palette may change while the window is open.
class TReadableOnBackground : public QObject
{
public:
    // Parented to the label, so the filter is deleted with the label and needs no owner of its
    // own. The colour is applied once at once, then again on each palette change.
    TReadableOnBackground(QLabel* label, QColor onLight, QColor onDark)
        : QObject(label), FLabel(label), FOnLight(onLight), FOnDark(onDark)
    {
        Apply();
        label->installEventFilter(this);
    }

protected:
    // Returns false so the label itself still handles every event it receives.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == FLabel && event->type() == QEvent::PaletteChange)
            Apply();
        return false;
    }

private:
    void Apply()
    {
        // A background lightness of 128 or more on Qt's 0 to 255 scale counts as light. For
        // example, a white background (255) picks onLight and a near-black one (30) picks onDark.
        const QColor wanted =
            FLabel->palette().color(FLabel->backgroundRole()).lightness() >= 128 ? FOnLight : FOnDark;
        // The early return matters. setPalette sends another PaletteChange to this filter, and
        // without the check each Apply would set the palette again and call itself without end.
        if (FLabel->palette().color(QPalette::WindowText) == wanted)
            return;
        QPalette palette = FLabel->palette();
        palette.setColor(QPalette::WindowText, wanted);
        FLabel->setPalette(palette);
    }

    QLabel* FLabel;
    QColor FOnLight;
    QColor FOnDark;
};

QWidget* NewPage(QTabWidget* pages, const char* name, const QString& caption)
{
    auto* page = new QWidget(pages);
    page->setObjectName(QLatin1String(name));
    // Children are placed and anchored against the designed page size; the tab widget then
    // resizes the page and the anchors follow.
    page->resize(ScaleForDPI(DesignPageWidth), ScaleForDPI(DesignPageHeight));
    // The tab widget takes ownership of the page and later resizes it to its own area.
    pages->addTab(page, caption);
    return page;
}

// The size a control of the design needs for its text at the present font; the design's size stays the
// least. An edit needs only its height; a push button's caption needs less than the style's least
// width for a captioned button.
QSize NeededSize(const QWidget* control)
{
    QSize need = control->sizeHint();
    if (const auto* button = qobject_cast<const QPushButton*>(control))
        need.setWidth(std::min(need.width(),
                               button->fontMetrics().horizontalAdvance(button->text()) + ScaleForDPI(16)));
    else if (qobject_cast<const QLineEdit*>(control) != nullptr ||
             qobject_cast<const QComboBox*>(control) != nullptr)
        need = QSize(0, control->minimumSizeHint().height());
    // The current size is always the floor, so Grow can only widen or heighten a control, never
    // shrink it.
    return control->size().expandedTo(need);
}

void Grow(QWidget* control)
{
    control->resize(NeededSize(control));
}

int RightOf(const QWidget* control)
{
    return control->x() + control->width();
}

int BottomOf(const QWidget* control)
{
    return control->y() + control->height();
}

// The top that centres the control on the row of another.
int CentredOn(const QWidget* control, const QWidget* row)
{
    return row->y() + (row->height() - control->height()) / 2;
}

// Searches only the field's direct siblings and returns the first label whose buddy is the field,
// or null when there is none.
QLabel* CaptionOf(const QWidget* field)
{
    for (QLabel* label : field->parentWidget()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        if (label->buddy() == field)
            return label;
    return nullptr;
}

// Fields under one another from top on, their captions in a column to the left as wide as the widest
// caption; a row is as tall as its field needs. Gives the top of the next row.
int PlaceFields(const QList<QWidget*>& fields, int top)
{
    const int left = ScaleForDPI(8);
    int captionWidth = ScaleForDPI(100);
    for (const QWidget* field : fields)
        captionWidth = std::max(captionWidth, CaptionOf(field)->sizeHint().width());
    for (QWidget* field : fields) {
        Grow(field);
        field->move(left + captionWidth + ScaleForDPI(4), top);
        QLabel* caption = CaptionOf(field);
        caption->resize(captionWidth, NeededSize(caption).height());
        caption->move(left, CentredOn(caption, field));
        // Rows advance by at least 26 scaled pixels. A field grown to 30 pixels advances the row
        // by 34 instead.
        top += std::max(ScaleForDPI(26), field->height() + ScaleForDPI(4));
    }
    return top;
}

// The order sets each task's index in cgTasks, because TCheckGroup adds one box per item in order.
const QStringList TaskItems{QStringLiteral("Install or Update Quorvanta"),
                            QStringLiteral("Install or Update Overseer"),
                            QStringLiteral("Install or Update Zoviva Dazeduv"),
                            QStringLiteral("Just Start Quorvanta"),
                            QStringLiteral("Just Start Overseer"),
                            QStringLiteral("Just Start Zoviva Dazeduv"),
                            QStringLiteral("Check Installation Status")};

// The first column has no title; it is the narrow column that CreateDevicesPage sets through
// colCheckbox.
const QStringList DeviceColumnTitles{QString(),
                                     QStringLiteral("Address"),
                                     QStringLiteral("Port"),
                                     QStringLiteral("User"),
                                     QStringLiteral("Password"),
                                     QStringLiteral("CPU"),
                                     QStringLiteral("System"),
                                     QStringLiteral("Name"),
                                     QStringLiteral("Quorvanta"),
                                     QStringLiteral("Overseer"),
                                     QStringLiteral("Remote Srv."),
                                     QStringLiteral("Last Checked"),
                                     QStringLiteral("Last Ping")};

} // namespace

// Check boxes are stacked in item order, so a box's index in FItems is its item's index. The
// closing stretch keeps them packed at the top when the group is taller than they need.
TCheckGroup::TCheckGroup(const QString& title, const QStringList& items, QWidget* parent)
    : QGroupBox(title, parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0); // a row's own height holds its text with room to spare
    for (const QString& item : items) {
        auto* box = new QCheckBox(item, this);
        layout->addWidget(box);
        FItems.push_back(box);
    }
    layout->addStretch();
}

bool TCheckGroup::Checked(int index) const
{
    return Item(index)->isChecked();
}

void TCheckGroup::SetChecked(int index, bool checked)
{
    Item(index)->setChecked(checked);
}

// The QButtonGroup is exclusive, so checking one button unchecks the others. Each button's id
// equals its index in FItems.
TRadioGroup::TRadioGroup(const QString& title, const QStringList& items, QWidget* parent)
    : QGroupBox(title, parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0); // as the check group
    auto* group = new QButtonGroup(this);
    for (const QString& item : items) {
        auto* button = new QRadioButton(item, this);
        group->addButton(button, static_cast<int>(FItems.size()));
        layout->addWidget(button);
        FItems.push_back(button);
    }
    layout->addStretch();
}

// Returns the index of the checked button, or -1 while none is checked, as after construction and
// before SetItemIndex.
int TRadioGroup::ItemIndex() const
{
    for (std::size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i]->isChecked())
            return static_cast<int>(i);
    return -1;
}

void TRadioGroup::SetItemIndex(int index)
{
    Item(index)->setChecked(true);
}

// The order matters. The pages must exist before their controls, memProgress before its home is
// recorded, and every page must be laid out before FitToScreen reads FNeededPage and places the
// Devices buttons. Handlers are bound last, so tab changes made during setup reach none of them.
TForm1::TForm1(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Quorvanta for Linux Installer v2.40"));
    QFont formFont = font();
    formFont.setFamily(QStringLiteral("Tahoma"));
    setFont(formFont);

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    setCentralWidget(PageControl1); // fills the window and follows its size
    tsRun = NewPage(PageControl1, "tsRun", QStringLiteral("Install"));
    tsDevices = NewPage(PageControl1, "tsDevices", QStringLiteral("Devices"));
    tsOptions = NewPage(PageControl1, "tsOptions", QStringLiteral("Options"));
    CreateInstallPage();
    // The log's home on the Install page; the show handler records it again once the window is shown.
    OrigMemLeft = memProgress->x();
    OrigMemTop = memProgress->y();
    CreateDevicesPage();
    CreateDeviceGrid();
    CreateOptionsPage();
    PageControl1->setCurrentWidget(tsRun);

    // The window starts at the designed size, and FitToScreen then raises it to what the laid-out
    // pages need, within the screen.
    resize(ScaleForDPI(DesignClientWidth), ScaleForDPI(DesignClientHeight));
    FitToScreen();
    // Centres the window on the primary screen's usable area; without a primary screen the window
    // keeps its default position.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    BindEvents();
}

TForm1::~TForm1() = default;

void TForm1::CreateInstallPage()
{
    QWidget* page = tsRun;
    edAddress = PlaceEdit(page, "edAddress", QStringLiteral("Address:"), 8, 112, 150);
    edPort = PlaceEdit(page, "edPort", QStringLiteral("Port:"), 34, 112, 60);
    edUser = PlaceEdit(page, "edUser", QStringLiteral("User Name:"), 60, 112, 150);
    edPassword = PlaceEdit(page, "edPassword", QStringLiteral("Password:"), 86, 112, 150);
    // The Save Password box sits beside the password edit. GiveInstallPageRoom later moves it to
    // the edit's right edge.
    ShowPasswordAsStars(edPassword);
    cbSavePassword = PlaceButton<QCheckBox>(page, "cbSavePassword", QStringLiteral("Save Password"),
                                            QRect(270, 88, 110, 20));
    edVersion = PlaceEdit(page, "edVersion", QStringLiteral("Version:"), 112, 112, 150);
    edVersion->setText(QStringLiteral("Latest"));
    cbInstallType = PlaceDropDown(page, "cbInstallType", InstallTypeNames, QRect(112, 138, 260, 22));
    // The buddy link lets PlaceFields treat the drop-down like an edit and give its caption a
    // column place.
    PlaceLabel(page, nullptr, QStringLiteral("Installation Type:"), QRect(8, 141, 100, 16), cbInstallType);
    cbCPUType = PlaceDropDown(page, "cbCPUType", CPUTypeNames, QRect(112, 164, 260, 22));
    PlaceLabel(page, nullptr, QStringLiteral("CPU Type:"), QRect(8, 167, 100, 16), cbCPUType);

    cgTasks = new TCheckGroup(QStringLiteral("Tasks"), TaskItems, page);
    cgTasks->setObjectName(QStringLiteral("cgTasks"));
    cgTasks->setGeometry(ScaleForDPI(8), ScaleForDPI(192), ScaleForDPI(372), ScaleForDPI(168));

    // The result captions and links start hidden; ShowResultLink reveals one product's pair after
    // a run.
    lblbQuorvantaLink =
        PlaceLabel(page, "lblbQuorvantaLink", QStringLiteral("Quorvanta Link:"), QRect(8, 366, 128, 16));
    lbQuorvantaLink =
        PlaceLabel(page, "lbQuorvantaLink", QStringLiteral("localhost:8999"), QRect(140, 366, 240, 16));
    lbPwd = PlaceLabel(page, "lbPwd", QStringLiteral("(initial user name: default, password: yuir)"),
                       QRect(8, 384, 372, 16));
    // Keeps the login hint in its dark red on light backgrounds and a light red on dark ones.
    new TReadableOnBackground(lbPwd, QColor(0x80, 0x00, 0x00), QColor(0xFF, 0x80, 0x80));
    lblbOverseerLink =
        PlaceLabel(page, "lblbOverseerLink", QStringLiteral("Overseer Link:"), QRect(8, 402, 128, 16));
    lbOverseerLink =
        PlaceLabel(page, "lbOverseerLink", QStringLiteral("localhost:8900"), QRect(140, 402, 240, 16));
    lblbRemServLink =
        PlaceLabel(page, "lblbRemServLink", QStringLiteral("Zoviva Dazeduv Link:"), QRect(8, 420, 128, 16));
    lbRemServLink =
        PlaceLabel(page, "lbRemServLink", QStringLiteral("localhost:8949"), QRect(140, 420, 240, 16));
    for (QLabel* link : {lbQuorvantaLink, lbOverseerLink, lbRemServLink}) {
        MakeLink(link);
        // The window filters the links' events so a click on any of them reaches eventFilter.
        link->installEventFilter(this);
    }
    for (QLabel* result : {lblbQuorvantaLink, lbQuorvantaLink, lbPwd, lblbOverseerLink, lbOverseerLink,
                           lblbRemServLink, lbRemServLink})
        result->hide();

    // The action buttons are anchored to the bottom, so they stay at the page's foot as the window
    // grows.
    const TAnchors bottomLeft = akLeft | akBottom;
    btGo = PlaceButton<QPushButton>(page, "btGo", QStringLiteral("Go"), QRect(8, 456, 84, 24), bottomLeft);
    btCancel = PlaceButton<QPushButton>(page, "btCancel", QStringLiteral("Cancel"), QRect(100, 456, 84, 24),
                                        bottomLeft);
    btCancel->setEnabled(false);
    btClose = PlaceButton<QPushButton>(page, "btClose", QStringLiteral("Close"), QRect(192, 456, 84, 24),
                                       bottomLeft);
    btBump =
        PlaceButton<QPushButton>(page, "btBump", QStringLiteral("Bump"), QRect(284, 456, 84, 24), bottomLeft);
    btBump->setEnabled(false);
    btBump->hide();

    const TAnchors topRight = akTop | akRight;
    // Both log options are anchored to the top right; their x is counted back from the designed
    // page width.
    cbDetailedLog = PlaceButton<QCheckBox>(page, "cbDetailedLog", QStringLiteral("Detailed"),
                                           QRect(DesignPageWidth - 204, 6, 90, 20), topRight);
    cbIPLogging = PlaceButton<QCheckBox>(page, "cbIPLogging", QStringLiteral("IP Logging"),
                                         QRect(DesignPageWidth - 108, 6, 104, 20), topRight);
    memProgress =
        PlaceMemo(page, "memProgress", QRect(390, 28, DesignPageWidth - 390 - 4, DesignPageHeight - 28 - 4));
    // The Log caption has no name; its buddy link to memProgress is how GiveInstallPageRoom finds
    // it.
    PlaceLabel(page, nullptr, QStringLiteral("Log"), QRect(390, 9, 100, 16), memProgress);
    GiveInstallPageRoom();
}

void TForm1::CreateDevicesPage()
{
    QWidget* page = tsDevices;
    int left = 4;
    // Each lambda places its control at the running left and then advances it. These places are
    // only first guesses, because PlaceDevicesButtons later moves every one of these controls.
    const auto button = [&](const char* name, const QString& text, int width) {
        auto* control = PlaceButton<QPushButton>(page, name, text, QRect(left, 6, width, 24));
        left += width + 6;
        return control;
    };
    const auto box = [&](const char* name, const QString& text, int width) {
        auto* control = PlaceButton<QCheckBox>(page, name, text, QRect(left, 8, width, 20));
        left += width + 4;
        return control;
    };
    btAddRow = button("btAddRow", QStringLiteral("Add Row"), 76);
    btDeleteRow = button("btDeleteRow", QStringLiteral("Delete..."), 76);
    btCheckAll = button("btCheckAll", QStringLiteral("Check All"), 80);
    btUncheckAll = button("btUncheckAll", QStringLiteral("Uncheck All"), 90);
    btImportIPAddresses = button("btImportIPAddresses", QStringLiteral("Import..."), 76);
    // Extra gaps split the row into groups. PlaceDevicesButtons repeats them as the 14 and 10 it
    // adds to an item's gap.
    left += 14;
    btMassInstall = button("btMassInstall", QStringLiteral("Install:"), 70);
    cbQuorvanta = box("cbQuorvanta", QStringLiteral("Quorvanta"), 92);
    cbOverseer = box("cbOverseer", QStringLiteral("Overseer"), 86);
    cbRemServ = box("cbRemServ", QStringLiteral("Zoviva Dazeduv"), 124);
    left += 10;
    btCheckStatus = button("btCheckStatus", QStringLiteral("Check Status"), 96);
    btPing = button("btPing", QStringLiteral("Ping"), 60);
    btCancelGrid = button("btCancelGrid", QStringLiteral("Cancel"), 70);
    btSaveData = button("btSaveData", QStringLiteral("Save Data"), 80);

    // The grid's height stays fixed at 250 design pixels. Only its left, top and right edges are
    // anchored, and PlaceDevicesButtons moves it below the buttons.
    grdDevices = Place<QTableWidget>(page, "grdDevices", QRect(4, 36, DesignPageWidth - 8, 250),
                                     akLeft | akTop | akRight);
    grdDevices->setColumnCount(DeviceColumnCount);
    grdDevices->setHorizontalHeaderLabels(DeviceColumnTitles);
    grdDevices->setShowGrid(true);
    grdDevices->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grdDevices->setSelectionBehavior(QAbstractItemView::SelectItems);
    grdDevices->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    grdDevices->horizontalHeader()->setHighlightSections(true);
    // Only the first column gets a set width; the others keep the header's default and can be
    // resized by the user.
    grdDevices->setColumnWidth(colCheckbox, ScaleForDPI(28));
}

void TForm1::CreateOptionsPage()
{
    QWidget* page = tsOptions;
    // The heading is local because only GiveOptionsPageRoom needs it, to place the fields below
    // it.
    QLabel* heading =
        PlaceLabel(page, nullptr, QStringLiteral("Defaults for Devices:"), QRect(8, 8, 200, 16));
    edDefaultPort = PlaceEdit(page, "edDefaultPort", QStringLiteral("Port:"), 30, 112, 60);
    edDefaultUser = PlaceEdit(page, "edDefaultUser", QStringLiteral("User Name:"), 56, 112, 150);
    edDefaultPassword = PlaceEdit(page, "edDefaultPassword", QStringLiteral("Password:"), 82, 112, 150);
    ShowPasswordAsStars(edDefaultPassword);
    cbSaveDefaultPassword = PlaceButton<QCheckBox>(page, "cbSaveDefaultPassword",
                                                   QStringLiteral("Save Password"), QRect(270, 84, 110, 20));

    rgDSM7 = new TRadioGroup(QStringLiteral(" Installation on Synology DSM 7"),
                             {QStringLiteral("Prompt"), QStringLiteral("Run as limited application"),
                              QStringLiteral("Run as root (like DSM 6)")},
                             page);
    rgDSM7->setObjectName(QStringLiteral("rgDSM7"));
    rgDSM7->setGeometry(ScaleForDPI(8), ScaleForDPI(114), ScaleForDPI(372), ScaleForDPI(96));
    // Sets Prompt as the starting choice, so ItemIndex does not report -1 unless something changes
    // it.
    rgDSM7->SetItemIndex(0);

    cbConfigureRemServ = PlaceButton<QCheckBox>(
        page, "cbConfigureRemServ",
        QStringLiteral("Configure Zoviva Dazeduv to Monitor These Paths for Listing or Checksum Requests:"),
        QRect(8, 218, 700, 20));
    // The memo's height leaves 36 design pixels at the bottom for the minutes row.
    memRemServPaths =
        PlaceMemo(page, "memRemServPaths", QRect(8, 242, DesignPageWidth - 12, DesignPageHeight - 242 - 36));
    const TAnchors bottomLeft = akLeft | akBottom;
    const int bottomRow = DesignPageHeight - 30;
    edDeleteOldFilesMinutes =
        Place<QLineEdit>(page, "edDeleteOldFilesMinutes", QRect(262, bottomRow, 70, 22), bottomLeft);
    // The default age for left-over listing files, in minutes; TakeChoices passes the text on
    // unchanged.
    edDeleteOldFilesMinutes->setText(QStringLiteral("28800"));
    Label12 = PlaceLabel(page, "Label12", QStringLiteral("Delete left-over listing files older than:"),
                         QRect(8, bottomRow + 3, 250, 16), edDeleteOldFilesMinutes, bottomLeft);
    Label13 = PlaceLabel(page, "Label13", QStringLiteral("Minutes"), QRect(338, bottomRow + 3, 80, 16),
                         nullptr, bottomLeft);
    GiveOptionsPageRoom(heading);
}

// Re-lays the Install page for the present font: the field column first, then the tasks group, the
// result lines, the bottom buttons and the log. It records the page size this needs in
// FNeededPage.
void TForm1::GiveInstallPageRoom()
{
    QWidget* page = tsRun;
    const int left = ScaleForDPI(8);
    int top = PlaceFields({edAddress, edPort, edUser, edPassword, edVersion, cbInstallType, cbCPUType},
                          ScaleForDPI(8));
    Grow(cbSavePassword);
    // Depends on PlaceFields having placed and grown edPassword first; the box sits 8 pixels right
    // of the edit, centred on its row.
    cbSavePassword->move(RightOf(edPassword) + ScaleForDPI(8), CentredOn(cbSavePassword, edPassword));
    GrowToSizeHint(cgTasks);
    cgTasks->move(left, top + ScaleForDPI(2));

    // The result lines: each link beside its caption, the login line under the product's link.
    top = BottomOf(cgTasks) + ScaleForDPI(6);
    int captionWidth = ScaleForDPI(128);
    // The captions are measured even while hidden, so the column is wide enough once
    // ShowResultLink reveals them.
    for (const QLabel* caption : {lblbQuorvantaLink, lblbOverseerLink, lblbRemServLink})
        captionWidth = std::max(captionWidth, caption->sizeHint().width());
    const std::pair<QLabel*, QLabel*> lines[] = {{lblbQuorvantaLink, lbQuorvantaLink},
                                                 {lbPwd, nullptr},
                                                 {lblbOverseerLink, lbOverseerLink},
                                                 {lblbRemServLink, lbRemServLink}};
    // The login line has no link. It keeps its own width and only advances the rows, by at least
    // 18 scaled pixels each.
    for (const auto& [first, link] : lines) {
        Grow(first);
        first->move(left, top);
        int height = first->height();
        if (link != nullptr) {
            first->resize(captionWidth, height);
            Grow(link);
            link->move(left + captionWidth + ScaleForDPI(4), top);
            height = std::max(height, link->height());
        }
        top += std::max(ScaleForDPI(18), height + ScaleForDPI(2));
    }

    // The buttons keep to the page's bottom, below the lines; the page is as tall as that needs.
    int buttonHeight = 0;
    for (QPushButton* button : {btGo, btCancel, btClose, btBump}) {
        Grow(button);
        buttonHeight = std::max(buttonHeight, button->height());
    }
    // Leaves 18 scaled pixels under the last result line and 10 under the buttons. The page only
    // grows, never shrinks.
    const int height = top + ScaleForDPI(18) + buttonHeight + ScaleForDPI(10);
    if (page->height() < height)
        page->resize(page->width(), height);
    int buttonLeft = left;
    for (QPushButton* button : {btGo, btCancel, btClose, btBump}) {
        // The buttons are placed from the page's bottom, so they follow any growth made just
        // above.
        button->move(buttonLeft, page->height() - ScaleForDPI(10) - button->height());
        buttonLeft = RightOf(button) + ScaleForDPI(8);
    }

    // The log fills the rest: right of the column, below its caption and the two boxes at the top right.
    QLabel* logCaption = CaptionOf(memProgress);
    int columnRight = 0;
    // findChildren also returns hidden controls, so the hidden result labels and the Bump button
    // count toward the column. The log then never overlaps them once they are shown.
    for (const QWidget* control : page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (control != memProgress && control != logCaption && control != cbDetailedLog &&
            control != cbIPLogging)
            columnRight = std::max(columnRight, RightOf(control));
    const int logLeft = columnRight + ScaleForDPI(10);
    Grow(logCaption);
    logCaption->move(logLeft, ScaleForDPI(9));
    Grow(cbIPLogging);
    cbIPLogging->move(page->width() - ScaleForDPI(4) - cbIPLogging->width(), ScaleForDPI(6));
    Grow(cbDetailedLog);
    // The Detailed box goes to the left of IP Logging, with a 6-pixel gap, both counted back from
    // the page's right edge.
    cbDetailedLog->move(cbIPLogging->x() - ScaleForDPI(6) - cbDetailedLog->width(), ScaleForDPI(6));
    // The log starts below whichever is lowest of its caption and the two boxes.
    const int logTop =
        std::max({BottomOf(logCaption) + ScaleForDPI(3), BottomOf(cbDetailedLog) + ScaleForDPI(2),
                  BottomOf(cbIPLogging) + ScaleForDPI(2)});
    memProgress->setGeometry(logLeft, logTop, page->width() - logLeft - ScaleForDPI(4),
                             page->height() - logTop - ScaleForDPI(4));
    // Children moved by hand here need their anchors refreshed so that later resizes follow the
    // new places.
    RefreshAnchors(page);
    // The width recorded is what the top row needs: the log caption followed by the two boxes and
    // their gaps. FNeededPage keeps the larger of this and any earlier page's need.
    FNeededPage = FNeededPage.expandedTo(QSize(RightOf(logCaption) + ScaleForDPI(8) + cbDetailedLog->width() +
                                                   ScaleForDPI(6) + cbIPLogging->width() + ScaleForDPI(4),
                                               height));
}

// Re-lays the Options page the same way as the Install page: the default fields below the heading,
// the DSM 7 group and the paths check box, the minutes row at the foot and the paths memo between
// them.
void TForm1::GiveOptionsPageRoom(QLabel* heading)
{
    QWidget* page = tsOptions;
    const int left = ScaleForDPI(8);
    Grow(heading);
    int top =
        PlaceFields({edDefaultPort, edDefaultUser, edDefaultPassword}, BottomOf(heading) + ScaleForDPI(6));
    Grow(cbSaveDefaultPassword);
    cbSaveDefaultPassword->move(RightOf(edDefaultPassword) + ScaleForDPI(8),
                                CentredOn(cbSaveDefaultPassword, edDefaultPassword));
    GrowToSizeHint(rgDSM7);
    rgDSM7->move(left, top + ScaleForDPI(6));
    Grow(cbConfigureRemServ);
    cbConfigureRemServ->move(left, BottomOf(rgDSM7) + ScaleForDPI(8));
    const int memoTop = BottomOf(cbConfigureRemServ) + ScaleForDPI(4);

    // The minutes at the page's bottom, the paths between; the page is as tall as that needs.
    for (QWidget* control : std::initializer_list<QWidget*>{Label12, edDeleteOldFilesMinutes, Label13})
        Grow(control);
    const int rowHeight = std::max({Label12->height(), edDeleteOldFilesMinutes->height(), Label13->height()});
    // Reserves at least 48 scaled pixels for the paths memo, plus the gaps around the minutes row.
    const int height = memoTop + ScaleForDPI(48) + ScaleForDPI(6) + rowHeight + ScaleForDPI(8);
    if (page->height() < height)
        page->resize(page->width(), height);
    // The minutes edit is placed first, because both labels centre on its row.
    edDeleteOldFilesMinutes->move(left + Label12->width() + ScaleForDPI(4),
                                  page->height() - ScaleForDPI(8) - rowHeight);
    Label12->move(left, CentredOn(Label12, edDeleteOldFilesMinutes));
    Label13->move(RightOf(edDeleteOldFilesMinutes) + ScaleForDPI(6),
                  CentredOn(Label13, edDeleteOldFilesMinutes));
    memRemServPaths->setGeometry(left, memoTop, page->width() - ScaleForDPI(12),
                                 edDeleteOldFilesMinutes->y() - ScaleForDPI(6) - memoTop);
    RefreshAnchors(page);
    int width = 0;
    // The memo is left out because it spans the page and would only echo the page's width.
    for (const QWidget* control : page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (control != memRemServPaths)
            width = std::max(width, RightOf(control) + ScaleForDPI(4));
    FNeededPage = FNeededPage.expandedTo(QSize(width, height));
}

// Places the Devices toolbar within pageWidth, wrapping to new rows as needed, and moves the grid
// below it. It returns the width the whole bar would take on one row, including both margins.
int TForm1::PlaceDevicesButtons(int pageWidth)
{
    struct TItem
    {
        QWidget* Control;
        // WithPrevious joins an item to the one before it: the Install button and its three
        // product boxes wrap as one group.
        int Gap; // to the item before
        bool WithPrevious;
    };
    const int six = ScaleForDPI(6);
    const int four = ScaleForDPI(4);
    const TItem items[] = {{btAddRow, 0, false},
                           {btDeleteRow, six, false},
                           {btCheckAll, six, false},
                           {btUncheckAll, six, false},
                           {btImportIPAddresses, six, false},
                           {btMassInstall, six + ScaleForDPI(14), false},
                           {cbQuorvanta, six, true},
                           {cbOverseer, four, true},
                           {cbRemServ, four, true},
                           {btCheckStatus, four + ScaleForDPI(10), false},
                           {btPing, six, false},
                           {btCancelGrid, six, false},
                           {btSaveData, six, false}};
    int rowHeight = 0;
    // Every item is grown first, and every row is as tall as the tallest item, so items centre on
    // a common row height.
    for (const TItem& item : items) {
        Grow(item.Control);
        rowHeight = std::max(rowHeight, item.Control->height());
    }
    // "Install:" and its boxes stay together; a group that would pass the page's right edge begins a
    // new row.
    const int left = ScaleForDPI(4);
    int x = left;
    int rowTop = six;
    int oneRow = left;
    for (std::size_t i = 0; i < std::size(items); ++i) {
        int groupWidth = items[i].Control->width();
        // The group width is the item plus every following item joined to it. For Install: it is
        // that button plus the three boxes and their gaps.
        for (std::size_t j = i + 1; j < std::size(items) && items[j].WithPrevious; ++j)
            groupWidth += items[j].Gap + items[j].Control->width();
        const int gap = i == 0 ? 0 : items[i].Gap;
        // oneRow adds every gap and width as if nothing wrapped; FitToScreen calls this with an
        // unlimited width to learn that total.
        oneRow += gap;
        // A group wraps only if it is not already at the row's start, so an item wider than the
        // page still gets a row of its own. With left 4 and page width 900, a group 300 wide after
        // a gap of 20 at x 600 ends at 920, past 896, and starts a new row.
        if (!items[i].WithPrevious && x > left && x + gap + groupWidth > pageWidth - left) {
            x = left;
            rowTop += rowHeight + six;
        } else {
            x += gap;
        }
        QWidget* control = items[i].Control;
        control->move(x, rowTop + (rowHeight - control->height()) / 2);
        x += control->width();
        oneRow += control->width();
    }
    // The grid follows the last row. The log, when it is on this page, follows the grid.
    grdDevices->move(grdDevices->x(), rowTop + rowHeight + six);
    if (memProgress->parentWidget() == tsDevices)
        PlaceLogUnderGrid();
    return oneRow + left;
}

// The log takes the grid's width and the page's height from 6 pixels under the grid down to 4
// above the page's bottom.
void TForm1::PlaceLogUnderGrid()
{
    const QRect grid = grdDevices->geometry();
    const int top = grid.top() + grid.height() + ScaleForDPI(6);
    memProgress->setGeometry(grid.left(), top, grid.width(), tsDevices->height() - top - ScaleForDPI(4));
    SetAnchors(memProgress, akLeft | akRight | akBottom);
}

// Sets the window's least size and its size from what the pages need, within the screen's usable
// area. It runs once from the constructor and again from showEvent, when the frame is known.
void TForm1::FitToScreen()
{
    const QScreen* shownOn = screen();
    if (shownOn == nullptr)
        return;
    const QRect available = shownOn->availableGeometry();
    // Before the window is shown, the frame may still be zero, so the room then counts no frame.
    const QSize frame = frameGeometry().size() - size();
    const QSize room = available.size() - frame;
    const QSize design(ScaleForDPI(DesignClientWidth), ScaleForDPI(DesignClientHeight));
    // The window around a page: the tab bar and the frames, as the design has them until the window is
    // shown and laid out.
    const QSize chrome = isVisible()
                             ? size() - PageControl1->currentWidget()->size()
                             : design - QSize(ScaleForDPI(DesignPageWidth), ScaleForDPI(DesignPageHeight));
    // The window is never asked to be smaller than the design, even if the pages need less.
    QSize needed = (FNeededPage + chrome).expandedTo(design);
    // The Devices buttons take one row where the screen is wide enough, else as many as they need.
    const int oneRow = PlaceDevicesButtons(std::numeric_limits<int>::max());
    // The Devices bar gets one row when the screen is wide enough. Otherwise the window takes the
    // full room width, and the bar wraps within it.
    needed.setWidth(std::max(needed.width(), std::min(oneRow + chrome.width(), room.width())));
    // The second call places the buttons for the width the window will really have, and so fixes
    // the grid's top.
    PlaceDevicesButtons(std::min(needed.width(), room.width()) - chrome.width());
    // The Devices page needs the grid, a 6-pixel gap, at least 48 pixels of log and a 4-pixel
    // margin.
    const int devicesHeight = grdDevices->y() + grdDevices->height() + ScaleForDPI(6) + ScaleForDPI(48) +
                              ScaleForDPI(4) + chrome.height();
    needed.setHeight(std::max(needed.height(), devicesHeight));
    // Bounding by the room keeps the window's least size within the screen, even if the pages need
    // more.
    const QSize minimum = needed.boundedTo(room);
    setMinimumSize(minimum);
    // A window already larger than the least size keeps its size, up to the room.
    resize(size().expandedTo(minimum).boundedTo(room));
    MoveOntoArea(*this, available);
}

void TForm1::BindEvents()
{
    // Every handler is reached through Bind, which also wraps it in whatever guarding Bind
    // applies.
    Bind(PageControl1, &QTabWidget::currentChanged, &TForm1::PageControl1Change);
    Bind(btGo, &QPushButton::clicked, &TForm1::btGoClick);
    Bind(btClose, &QPushButton::clicked, &TForm1::btCloseClick);
    Bind(btCancel, &QPushButton::clicked, &TForm1::btCancelClick);
    Bind(btCancelGrid, &QPushButton::clicked, &TForm1::btCancelGridClick);
    Bind(btBump, &QPushButton::clicked, &TForm1::btBumpClick);
    Bind(btAddRow, &QPushButton::clicked, &TForm1::btAddRowClick);
    Bind(btDeleteRow, &QPushButton::clicked, &TForm1::btDeleteRowClick);
    Bind(btCheckAll, &QPushButton::clicked, &TForm1::btCheckAllClick);
    Bind(btUncheckAll, &QPushButton::clicked, &TForm1::btUncheckAllClick);
    Bind(btImportIPAddresses, &QPushButton::clicked, &TForm1::btImportIPAddressesClick);
    Bind(btMassInstall, &QPushButton::clicked, &TForm1::btMassInstallClick);
    Bind(btCheckStatus, &QPushButton::clicked, &TForm1::btCheckStatusClick);
    Bind(btPing, &QPushButton::clicked, &TForm1::btPingClick);
    Bind(btSaveData, &QPushButton::clicked, &TForm1::btSaveDataClick);
    for (QCheckBox* product : {cbQuorvanta, cbOverseer, cbRemServ})
        Bind(product, &QCheckBox::toggled, &TForm1::cbQuorvantaClick);
    Bind(cbConfigureRemServ, &QCheckBox::toggled, &TForm1::cbConfigureRemServClick);
}

// A release only counts as a click when it is the left button and inside the label, so a press
// dragged off the link opens nothing. The event then goes on to the base class either way.
bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease &&
        (watched == lbQuorvantaLink || watched == lbOverseerLink || watched == lbRemServLink)) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const auto* label = static_cast<QWidget*>(watched);
        if (mouse->button() == Qt::LeftButton && label->rect().contains(mouse->position().toPoint()))
            GuardEvent([&] { lbQuorvantaLinkClick(watched); });
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Only now are the frame and the tab bar's height known.
    FitToScreen();
    // std::exchange returns the old value, so FormShow runs on the first show only, while
    // FitToScreen runs on every show.
    if (!std::exchange(FSettingsLoaded, true))
        GuardEvent([this] { FormShow(); });
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // A run still going on ends by itself; what the controls show now is what is kept.
    GuardEvent([this] { FormClose(); });
    QMainWindow::closeEvent(event);
}

void TForm1::Log(const QString& text)
{
    // The memo breaks lines at a line feed; a device's CR LF must not leave a stray CR behind.
    QString line = text;
    line.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    line.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Each call adds the text as a new paragraph, so a text ending in a line feed leaves an empty
    // line after it.
    memProgress->appendPlainText(line);
}

// Unchecks every task in cgTasks.
void TForm1::btNoneClick()
{
    for (int i = 0; i < cgTasks->Count(); ++i)
        cgTasks->SetChecked(i, false);
}

// setParent hides a widget in Qt, so each branch shows the memo again after moving it. On the
// Options tab the memo stays where it was.
void TForm1::PageControl1Change()
{
    // One memo serves as the log of both pages; it moves to the page that is shown.
    QWidget* page = PageControl1->currentWidget();
    if (page == tsDevices) {
        memProgress->setParent(tsDevices);
        PlaceLogUnderGrid();
        memProgress->show();
    } else if (page == tsRun) {
        memProgress->setParent(tsRun);
        // The memo is given back its recorded top-left corner and stretched to the Install page's
        // present size, 4 pixels short of the right and bottom edges.
        memProgress->setGeometry(OrigMemLeft, OrigMemTop, tsRun->width() - OrigMemLeft - ScaleForDPI(4),
                                 tsRun->height() - OrigMemTop - ScaleForDPI(4));
        SetAnchors(memProgress, akAll);
        memProgress->show();
    }
}

void TForm1::btCloseClick()
{
    close();
}

void TForm1::btCancelClick()
{
    // Only sets the flag; the code that reads Canceling decides when to stop.
    Canceling = true;
}

void TForm1::btCancelGridClick()
{
    // The grid's Cancel works exactly like the Install page's.
    btCancelClick();
}

void TForm1::btBumpClick()
{
    Bump = true;
}

void TForm1::lbQuorvantaLinkClick(QObject* sender)
{
    if (const auto* label = qobject_cast<const QLabel*>(sender))
        ShellOpen(QStringLiteral("http://") + label->text());
}

void TForm1::cbQuorvantaClick()
{
    // Mass install is enabled only while at least one product is chosen.
    btMassInstall->setEnabled(cbQuorvanta->isChecked() || cbOverseer->isChecked() || cbRemServ->isChecked());
}

void TForm1::cbConfigureRemServClick()
{
    const bool configure = cbConfigureRemServ->isChecked();
    // The paths memo and the whole minutes row follow the check box's state.
    for (QWidget* control :
         std::initializer_list<QWidget*>{memRemServPaths, Label12, Label13, edDeleteOldFilesMinutes})
        control->setEnabled(configure);
}

// Splits memo text into lines. Empty text gives an empty list, not one empty line, and a final
// line feed adds no empty last line. A trailing CR is stripped from each line, so "a\r\nb\n" gives
// a and b. Empty lines inside the text are kept.
QStringList MemoLines(const QString& text)
{
    if (text.isEmpty())
        return {};
    QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.back().isEmpty())
        lines.removeLast();
    for (QString& line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    return lines;
}

// The window as the run sees it: what a run takes from the fields, and where it shows what it
// found.

void TForm1::TakeLogin()
{
    // Only the address is trimmed; the user name and password are taken exactly as typed.
    FLogin.Address = edAddress->text().trimmed();
    FLogin.Port = TSSHClient::PortFromText(edPort->text());
    FLogin.User = edUser->text();
    FLogin.Password = TPasswordString(edPassword->text());
}

void TForm1::TakeChoices()
{
    // The trimmed version is written back, so the field shows the value the run uses.
    edVersion->setText(edVersion->text().trimmed());
    Choices.InstallType = cbInstallType->currentIndex();
    Choices.CPUType = cbCPUType->currentIndex();
    Choices.Version = edVersion->text();
    Choices.ConfigureRemServ = cbConfigureRemServ->isChecked();
    Choices.RemServPaths = MemoLines(memRemServPaths->toPlainText());
    Choices.DeleteOldFilesMinutes = edDeleteOldFilesMinutes->text();
    // This is -1 if no DSM 7 choice is checked, as ItemIndex reports.
    Choices.DSM7Option = rgDSM7->ItemIndex();
}

// Keeps Choices and the read-only drop-down in step, since the user cannot change the drop-down.
void TForm1::SetInstallType(int type)
{
    Choices.InstallType = type;
    cbInstallType->setCurrentIndex(type);
}

void TForm1::SetCPUType(int cpu)
{
    Choices.CPUType = cpu;
    cbCPUType->setCurrentIndex(cpu);
}

void TForm1::ShowResultLink(TQuorvantaProducts which)
{
    // The rows are indexed by which, so their order must follow the product values, just as
    // ProductLinkSuffixes is indexed.
    const std::pair<QLabel*, QLabel*> labels[] = {{lblbQuorvantaLink, lbQuorvantaLink},
                                                  {lblbOverseerLink, lbOverseerLink},
                                                  {lblbRemServLink, lbRemServLink}};
    const auto [title, link] = labels[which];
    // The link is the login's address plus the product's suffix, so it points at the device just
    // used.
    link->setText(FLogin.Address + ProductLinkSuffixes[which]);
    title->setVisible(true);
    link->setVisible(true);
    // The login hint under the first link is shown only for pQuorvanta.
    if (which == pQuorvanta)
        lbPwd->setVisible(true);
}

void TForm1::OfferBump(bool offered)
{
    // Only enables or disables Bump; its visibility is left as it is.
    btBump->setEnabled(offered);
}
