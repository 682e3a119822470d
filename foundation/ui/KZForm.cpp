/*
 * Holds the base dialog form TKZForm and the screen helpers it uses: resolution and enlargement
 * scaling, monitor geometry, colours packed as 0x00BBGGRR, and placement and text-fitting helpers.
 * Process-wide state lives in GlobalFormPercentage, ModalFormDepth and the two overrides, which
 * ScreenPixelsPerInch, MonitorRects and every form read. A form runs DoCreate once its controls
 * exist, which applies the global enlargement through SetFormPercentage; showEvent then loads the
 * stored position, runs FormShow, re-applies a changed enlargement and switches to the dark
 * palette when the desktop is dark. Integer scaling goes through CheckedMulDiv and CheckedAdd,
 * which raise EIntOverflow instead of wrapping.
 */
#include "foundation/ui/KZForm.h"

#include "foundation/core/Exception.h"
#include "foundation/core/KZCheckpoints.h"
#include "foundation/settings/KZUtilsSettings.h"
#include "foundation/ui/KZAnchors.h"
#include "foundation/ui/KZEventGuard.h"
#include "foundation/ui/KZMessageBoxAnswer.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSysInfo>
#include <QTextEdit>
#include <QTimer>
#include <cmath>
#include <limits>

// Starts at 0; the first TKZForm constructor turns it into 100, and SetFormPercentage with
// savePref stores each new value here.
std::int32_t GlobalFormPercentage = 0;
// ShowModal resets a negative value to 1 instead of counting up from it, and its guard never
// lowers the count below 0.
std::int32_t ModalFormDepth = 0;
std::int32_t ScreenPixelsPerInchOverride = 0;
QList<QRect> MonitorRectsOverride;
// Default reader: the current user's hive through the 64-bit view; DesktopIsDark treats -1 as a
// missing value.
std::function<std::int32_t(const QString& key, const QString& name)> FormReadRegistryInteger =
    [](const QString& key, const QString& name) {
        return DirectReadRegistryInteger(key, name, HKEY_CURRENT_USER, KEY_WOW64_64KEY);
    };
std::function<void(const QString& section, const QString& name, const QString& value)>
    FormWriteRegistryString = [](const QString& section, const QString& name, const QString& value) {
        // The facade takes name and value first and the section last, so the arguments are passed
        // in a different order than this function receives them.
        WriteRegistryString(name, value, false, section);
    };

namespace {

// DesktopIsDark reads AppsUseLightTheme under this key; 0 there means the desktop is dark.
const QString ThemesKey = QStringLiteral(R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Themes\Personalize)");

// All colours here use the 0x00BBGGRR packing of ColorToInt, so PureBlue has blue 0xFF and red 0.
constexpr std::int32_t DarkBackground = 0x404040;
constexpr std::int32_t LightText = 0xE0E0E0;
constexpr std::int32_t PureBlue = 0xFF0000;
constexpr std::int32_t LightBlueText = 0xF0CAA6;
constexpr std::int32_t White = 0xFFFFFF;

std::int32_t CheckedMulDiv(std::int32_t value, std::int32_t factor, std::int32_t divisor)
{
    std::int32_t product = 0;
    if (__builtin_mul_overflow(value, factor, &product))
        throw EIntOverflow(QStringLiteral("Integer overflow"));
    return product / divisor; // C++ division truncates toward zero, as the scaling expects
}

// Same guard as CheckedMulDiv for sums: an overflowing sum raises EIntOverflow instead of
// wrapping.
std::int32_t CheckedAdd(std::int32_t a, std::int32_t b)
{
    std::int32_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        throw EIntOverflow(QStringLiteral("Integer overflow"));
    return sum;
}

// One field of a stored position: characters from..from+length-1 (1-based); blanks, tabs, CR, LF
// and NUL are trimmed; a field that is no number keeps the current value.
int PositionField(const QString& s, int from, int length, int current)
{
    // from is 1-based, so mid gets from − 1. Example: from 1, length 5 on "  100  200" gives "
    // 100", trimmed to "100", so 100 is returned.
    QString field = s.mid(from - 1, length);
    const auto isPadding = [](QChar c) {
        return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == QChar(0);
    };
    while (!field.isEmpty() && isPadding(field.front()))
        field.remove(0, 1);
    while (!field.isEmpty() && isPadding(field.back()))
        field.chop(1);
    bool ok = false;
    // An all-blank field trims to empty, toInt fails, and the current value is kept.
    const int value = field.toInt(&ok);
    return ok ? value : current;
}

// The background a control shows: its own colour when it has one, else what it inherits. An editor
// shows its text on its viewport.
QColor ShownBackground(const QWidget* control)
{
    // For a scroll area the viewport's palette is used, since the viewport paints the area behind
    // the text.
    if (const auto* area = qobject_cast<const QAbstractScrollArea*>(control); area != nullptr)
        return area->viewport()->palette().color(area->viewport()->backgroundRole());
    return control->palette().color(control->backgroundRole());
}

// The role a control draws its text in: editors and lists draw the Text role whatever their
// background role, every other control its foreground role.
QPalette::ColorRole TextRole(const QWidget* control)
{
    // Line edits are matched separately because they are not scroll areas yet also draw in the
    // Text role.
    if (qobject_cast<const QAbstractScrollArea*>(control) != nullptr ||
        qobject_cast<const QLineEdit*>(control) != nullptr)
        return QPalette::Text;
    return control->foregroundRole();
}

bool HasOwnColor(const QWidget* control, QPalette::ColorRole role)
{
    // A colour counts as the control's own only when a palette was set on the control itself and
    // that role was set for the Active group; an inherited colour does not.
    return control->testAttribute(Qt::WA_SetPalette) && control->palette().isBrushSet(QPalette::Active, role);
}

void SetRoleColor(QWidget* control, QPalette::ColorRole role, const QColor& color)
{
    // setColor without a group sets the role in every colour group, and setting the palette marks
    // it as the control's own, so HasOwnColor is true afterwards.
    QPalette palette = control->palette();
    palette.setColor(role, color);
    control->setPalette(palette);
}

void ScaleFont(QWidget* control, std::int32_t perc, std::int32_t current)
{
    QFont font = control->font();
    // Pixel sizes go through CheckedMulDiv and never fall below 1: 12 px from 100 to 125 percent
    // gives 15 px. Point sizes scale in floating point; a font with neither size positive is set
    // back unchanged.
    if (font.pixelSize() > 0)
        font.setPixelSize(std::max(1, CheckedMulDiv(font.pixelSize(), perc, current)));
    else if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * perc / current);
    control->setFont(font);
}

} // namespace

std::int32_t ScreenPixelsPerInch()
{
    if (ScreenPixelsPerInchOverride != 0)
        return ScreenPixelsPerInchOverride;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return 96;
    // Rounds Qt's floating value, e.g. 120 at 125 percent desktop scaling, 144 at 150 percent.
    return static_cast<std::int32_t>(std::lround(screen->logicalDotsPerInch()));
}

QList<QRect> MonitorRects()
{
    // A non-empty override replaces every screen query, so tests get fixed geometry.
    if (!MonitorRectsOverride.isEmpty())
        return MonitorRectsOverride;
    QList<QRect> rects;
    // The primary screen goes first; the loop then skips it by pointer so it is not listed twice.
    if (const QScreen* primary = QGuiApplication::primaryScreen(); primary != nullptr)
        rects << primary->geometry();
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen != QGuiApplication::primaryScreen())
            rects << screen->geometry();
    if (rects.isEmpty())
        rects << QRect(0, 0, 1024, 768);
    return rects;
}

QRect DesktopRect()
{
    QRect desktop;
    // A default QRect is null and united with a null rectangle yields the other one, so the result
    // is the bounding box of all monitors, gaps included.
    for (const QRect& monitor : MonitorRects())
        desktop = desktop.united(monitor);
    return desktop;
}

std::int32_t ScaleForDPI(std::int32_t value)
{
    // Example: value 100 at 144 dpi gives 150, then at 125 percent 187; a percentage of 0 or 100
    // skips the second step.
    std::int32_t result = CheckedMulDiv(value, ScreenPixelsPerInch(), 96);
    if (GlobalFormPercentage != 100 && GlobalFormPercentage != 0)
        result = CheckedMulDiv(result, GlobalFormPercentage, 100);
    return result;
}

std::int32_t ScaleDesign(std::int32_t value, std::int32_t designDpi)
{
    // Unlike ScaleForDPI this leaves out GlobalFormPercentage, because SetFormPercentage enlarges
    // the whole form afterwards.
    return CheckedMulDiv(value, ScreenPixelsPerInch(), designDpi);
}

QString ScreenConfigSuffix()
{
    // MonitorRects always returns at least one rectangle, so constFirst has an element.
    const QRect primary = MonitorRects().constFirst();
    // Example: 144 dpi on a 1920×1080 primary monitor gives "_144dpi_1920x1080_" followed by the
    // host name.
    return QStringLiteral("_%1dpi_%2x%3_%4")
        .arg(ScreenPixelsPerInch())
        .arg(primary.width())
        .arg(primary.height())
        .arg(QSysInfo::machineHostName());
}

std::int32_t ColorToInt(const QColor& color)
{
    // Red goes in the low byte: QColor(255, 0, 0) packs to 0x0000FF, pure blue to 0xFF0000. Alpha
    // is dropped.
    return (color.blue() << 16) | (color.green() << 8) | color.red();
}

QColor IntToColor(std::int32_t value)
{
    // The inverse of ColorToInt; the top byte of value is ignored.
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

QColor ReadableTextOn(const QColor& background)
{
    // QColor lightness runs 0 to 255, so 128 splits the range in half.
    return background.lightness() >= 128 ? QColor(Qt::black) : IntToColor(LightText);
}

void GrowToSizeHint(QWidget* control)
{
    // expandedTo takes the larger size in each dimension: design 80×20 with hint 95×18 gives
    // 95×20, so the control never shrinks.
    control->resize(control->size().expandedTo(control->sizeHint()));
}

QWidget* ScrollWhenTaller(QLabel* label, QSize room)
{
    // Compares the label's present height, so the label must already be sized for its text.
    if (label->height() <= room.height())
        return nullptr;
    // The visibility is taken before the label moves into the area; the area then takes the
    // label's former visibility.
    const bool hidden = label->isHidden();
    auto* area = new QScrollArea(label->parentWidget());
    area->setObjectName(label->objectName() + QStringLiteral("Scroll"));
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The vertical bar's width is reserved so that the wrapped text is never covered by it.
    const int bar = area->verticalScrollBar()->sizeHint().width();
    // Example: label 300 wide, bar 17, room 250: the area is 250 wide and the label wraps to 233.
    const int width = std::min(label->width() + bar, room.width());
    // At least one line shows, however small the screen.
    const int height = std::max(std::min(label->height(), room.height()), label->fontMetrics().lineSpacing());
    area->setGeometry(label->x(), label->y(), width, height);
    label->setWordWrap(true);
    // heightForWidth gives the wrapped label's height at the narrower width, so the area scrolls
    // over all of the text.
    label->resize(width - bar, label->heightForWidth(width - bar));
    area->setWidget(label);
    // The label keeps the form's background, as it had without the area.
    label->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    area->setVisible(!hidden);
    return area;
}

QString ElideMiddle(const QString& text, const QFontMetrics& metrics, int room)
{
    // Text that fits is returned as it is; only wider text is elided.
    return metrics.horizontalAdvance(text) <= room ? text : metrics.elidedText(text, Qt::ElideMiddle, room);
}

void FitCaption(QAbstractButton* button, const QString& caption, int width)
{
    const QFontMetrics metrics = button->fontMetrics();
    // The hint's width less the current caption's advance is what the indicator, spacing and
    // margins take, so this is measured before setText replaces the caption.
    const int indicator = button->sizeHint().width() - metrics.horizontalAdvance(button->text());
    button->setText(ElideMiddle(caption, metrics, width - indicator));
}

void MoveOntoArea(QWidget& window, const QRect& area)
{
    const QRect frame = window.frameGeometry();
    // The inner min pulls the window left until its right edge fits; the outer max keeps it off
    // the left edge. Area 0–1919, frame left 1800 and width 400: min(1800, 1520) = 1520. A window
    // wider than the area ends at the area's left edge.
    const int left = std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width()));
    const int top = std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height()));
    if (left != frame.left() || top != frame.top())
        window.move(window.x() + left - frame.left(), window.y() + top - frame.top());
}

QWidget* ApplicationMainForm()
{
    // The first visible QMainWindow in Qt's list of top-level widgets wins; dialogs are skipped.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(widget) != nullptr && widget->isVisible())
            return widget;
    return nullptr;
}

TKZForm::TKZForm(QWidget* parent) : QDialog(parent)
{
    if (GlobalFormPercentage == 0)
        GlobalFormPercentage = 100;
}

TKZForm::~TKZForm()
{
    Checkpoint(QStringLiteral("KZFDes"));
    // The form's object name is recorded between the destructor's fixed checkpoints.
    Checkpoint(objectName());
    Checkpoint(QStringLiteral("KZFDes3"));
    Checkpoint(QStringLiteral("KZFDes4"));
    Checkpoint(QStringLiteral("KZFDes5"));
    Checkpoint(QStringLiteral("KZFDesX"));
}

void TKZForm::DoCreate()
{
    // Controls exist only now, so the enlargement of the constructor step is applied here.
    if (GlobalFormPercentage != 100)
        SetFormPercentage(GlobalFormPercentage, false);
    // LoadPositionFromRegistry only sets LoadedPosition, so this runs at most once per form.
    if (!LoadedPosition && AutoLoadPosition)
        LoadPositionFromRegistry(true);
}

void TKZForm::LoadPositionFromRegistry(bool /*force*/)
{
    // No position store exists in this library; PosString is filled only by descendants.
    LoadedPosition = true;
}

int TKZForm::ShowModal()
{
    // The increment can raise EIntOverflow before the guard exists, leaving the depth unchanged.
    if (ModalFormDepth < 0)
        ModalFormDepth = 1;
    else
        ModalFormDepth = CheckedAdd(ModalFormDepth, 1);
    // The guard lowers the depth when ShowModal leaves, also when exec raises.
    struct TDepthGuard
    {
        ~TDepthGuard()
        {
            if (ModalFormDepth > 0)
                --ModalFormDepth;
        }
    } depthGuard;
    // A form disabled earlier would otherwise open a modal loop that takes no input.
    setEnabled(true);
    // The timer is queued before exec, so it fires once the modal loop is processing events.
    AnswerWhenShown();
    return exec();
}

void TKZForm::AnswerWhenShown()
{
    // With this as context the call is dropped when the form is destroyed first; a form already
    // hidden again gets no hook, and GuardEvent displays any exception the hook raises.
    QTimer::singleShot(0, this, [this] {
        if (isVisible())
            GuardEvent([this] { CallDialogAnswerHook(*this); });
    });
}

void TKZForm::Show()
{
    // The application is never invisible here, so nothing waits to be restored.
    QDialog::show();
}

bool TKZForm::CanShowModal()
{
    setEnabled(true);
    // Enabling comes first, so the result depends only on the modal flag: false once the form is
    // set modal.
    return isEnabled() && !isModal();
}

void TKZForm::KZSetFocus()
{
    if (!isVisible() || !isEnabled())
        return;
    activateWindow();
    // The window takes the focus; a control inside that has it keeps it (Enter stays with it).
    if (focusWidget() == nullptr)
        setFocus();
}

void TKZForm::SetFormPercentage(std::int32_t perc, bool savePref)
{
    // Example: from 100 to 125 percent a control at (80, 40, 200, 24) moves to (100, 50, 250, 30).
    if (CurrentFormPercentage == 0)
        CurrentFormPercentage = 100;
    if (perc == CurrentFormPercentage)
        return;
    const std::int32_t current = CurrentFormPercentage;
    const auto scaleRect = [&](const QRect& r) {
        return QRect(CheckedMulDiv(r.x(), perc, current), CheckedMulDiv(r.y(), perc, current),
                     CheckedMulDiv(r.width(), perc, current), CheckedMulDiv(r.height(), perc, current));
    };
    // Compute everything first, so that an overflow leaves the form as it was.
    const QList<QWidget*> controls = findChildren<QWidget*>();
    QList<QRect> placed;
    for (const QWidget* control : controls)
        placed << scaleRect(control->geometry());
    const QSize size(CheckedMulDiv(width(), perc, current), CheckedMulDiv(height(), perc, current));
    // Controls without their own font inherit the form's scaled font, so only those with
    // WA_SetFont are scaled again.
    ScaleFont(this, perc, current);
    resize(size);
    for (qsizetype i = 0; i < controls.size(); ++i) {
        if (controls[i]->testAttribute(Qt::WA_SetFont))
            ScaleFont(controls[i], perc, current);
        controls[i]->setGeometry(placed[i]);
    }
    RefreshAnchors(this);
    // Set only after all scaling, so the next call divides by the percentage that was actually
    // applied.
    CurrentFormPercentage = perc;
    if (savePref) {
        if (FormWriteRegistryString)
            FormWriteRegistryString(QStringLiteral("**REGISTRY**"),
                                    QStringLiteral("EnlargeGUI") + ScreenConfigSuffix(),
                                    QString::number(perc));
        GlobalFormPercentage = perc;
    }
}

void TKZForm::showEvent(QShowEvent* event)
{
    // Taken before FormShow, so the position is loaded once: before showing when already enabled,
    // or after FormShow when FormShow enables it.
    const bool autoLoad = AutoLoadPosition;
    if (autoLoad)
        LoadPosition();
    QDialog::showEvent(event);
    // GuardEvent displays an exception from FormShow or the scaling instead of letting it leave
    // the event handler.
    GuardEvent([&] {
        FormShow();
        if (!autoLoad && AutoLoadPosition)
            LoadPosition();
        if (CurrentFormPercentage == 0)
            CurrentFormPercentage = 100;
        const std::int32_t wanted = GlobalFormPercentage == 0 ? 100 : GlobalFormPercentage;
        if (wanted != CurrentFormPercentage)
            SetFormPercentage(wanted, false);
        // isCurrentlyDarkMode is only ever set here, and only to true.
        if (DesktopIsDark()) {
            PrepareDarkMode();
            isCurrentlyDarkMode = true;
        }
        // Rounded window corners are the window manager's business here.
    });
}

bool TKZForm::DesktopIsDark() const
{
    // -1 both when no reader is installed and when the value is missing; any other value decides.
    const std::int32_t light = FormReadRegistryInteger
                                   ? FormReadRegistryInteger(ThemesKey, QStringLiteral("AppsUseLightTheme"))
                                   : -1;
    if (light != -1)
        return light == 0;
    // No theme setting: the desktop's palette tells, as Qt has no colour-scheme call.
    const QPalette palette = QApplication::palette();
    // A dark palette draws light text on a darker window background, so text lighter than the
    // window means dark.
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

void TKZForm::hideEvent(QHideEvent* event)
{
    ShouldFlashWhenInactive = false;
    if (AutoSavePosition)
        SavePosition();
    QDialog::hideEvent(event);
}

void TKZForm::closeEvent(QCloseEvent* event)
{
    ShouldFlashWhenInactive = false;
    // Saving only while visible means closing a form that is already hidden stores no position.
    if (isVisible() && AutoSavePosition)
        SavePosition();
    QDialog::closeEvent(event);
}

void TKZForm::keyPressEvent(QKeyEvent* event)
{
    // Only a plain Esc with an Esc button set is handled here; otherwise QDialog handles the key,
    // which rejects the dialog.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && FEscButton != nullptr) {
        // Esc is the Esc button's key: it does nothing while that button is not offered.
        if (FEscButton->isVisible() && FEscButton->isEnabled())
            FEscButton->click();
        // Accepted even when the button is not clicked, so QDialog cannot reject the dialog
        // instead.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TKZForm::LoadPosition()
{
    // The layout is left 1–5, top 6–10, width 11–15, height 16–20, window state 21–22.
    if (PosString.isEmpty())
        return;
    try {
        // Example: "  100  200  640  480 2" has " 2" at 21–22, so the form is maximized and
        // nothing else is read.
        const int state = PositionField(PosString, 21, 2, (windowState() & Qt::WindowMaximized) ? 2 : 0);
        if (state == 2) {
            setWindowState(windowState() | Qt::WindowMaximized);
            return;
        }
        const QRect desktop = DesktopRect();
        int left = PositionField(PosString, 1, 5, x());
        int top = PositionField(PosString, 6, 5, y());
        // A stored corner up to 20 pixels beyond the desktop's left or top edge is still accepted.
        if (left < desktop.width() && top < desktop.height() && left >= desktop.left() - 20 &&
            top >= desktop.top() - 20) {
            const QList<QRect> monitors = MonitorRects();
            bool placed = false;
            for (const QRect& monitor : monitors) {
                // A monitor is accepted when it covers the window's corner plus a scaled margin
                // (20 to 100 pixels at 96 dpi). Left 1900 on a monitor spanning 0–1919 fails, as
                // 1920 is not beyond 2000.
                if (monitor.left() < CheckedAdd(left, ScaleForDPI(20)) &&
                    CheckedAdd(monitor.left(), monitor.width()) > CheckedAdd(left, ScaleForDPI(100)) &&
                    monitor.top() < CheckedAdd(top, ScaleForDPI(20)) &&
                    CheckedAdd(monitor.top(), monitor.height()) > CheckedAdd(top, ScaleForDPI(100))) {
                    move(left, top);
                    placed = true;
                    break;
                }
            }
            // Without an accepting monitor the form is centred on the first, primary one.
            if (!placed) {
                const QRect first = monitors.constFirst();
                const int centreX = first.left() + first.width() / 2;
                const int centreY = first.top() + first.height() / 2;
                if (centreX > 0 && centreY > 0)
                    move(centreX - width() / 2, centreY - height() / 2);
            }
        }
        if (CanVaryWindowSize && (!DialogBorder || bsDialogCanVaryWindowSizeToo)) {
            const int newWidth = PositionField(PosString, 11, 5, width());
            int newHeight = PositionField(PosString, 16, 5, height());
            // Read after the move above, so the height check uses the form's actual top.
            top = y();
            if (CheckedAdd(top, newHeight) > desktop.height())
                top = desktop.top();
            if (CheckedAdd(top, newHeight) > desktop.height() - 20) {
                // Example: top 30, stored height 1040, desktop height 1080: 1070 exceeds 1060, so
                // the height becomes 1080 − 60 = 1020, leaving 30 pixels below as above; 50 is the
                // least.
                newHeight = desktop.height() - 2 * top;
                if (newHeight <= 50)
                    newHeight = 50;
            }
            move(x(), top);
            resize(newWidth, newHeight);
        }
    } catch (...) {
        // A stored position never stops a form from showing.
    }
}

void TKZForm::PrepareDarkMode()
{
    for (QWidget* control : findChildren<QWidget*>()) {
        // KeepColorsTag skips the control entirely, text and background alike.
        if (control->property("Tag").toInt() == KeepColorsTag)
            continue;
        const QPalette::ColorRole background = control->backgroundRole();
        if (HasOwnColor(control, background)) {
            const std::int32_t color = ColorToInt(control->palette().color(background));
            // Compares the packed 0x00BBGGRR integer, so explicit light greys and white become
            // DarkBackground.
            if (color >= 0xAAAAAA && color <= 0xFFFFFF)
                SetRoleColor(control, background, IntToColor(DarkBackground));
        }
        // Light text only where the control shows a dark background: on a light one (a system
        // colour of a light desktop palette) it could not be read.
        if (ShownBackground(control).lightness() >= 128)
            continue;
        const QPalette::ColorRole foreground = TextRole(control);
        const std::int32_t font = ColorToInt(control->palette().color(foreground));
        // Text is changed when it is inherited, dark (packed value up to 0x808080) or pure blue.
        if (!HasOwnColor(control, foreground) || font <= 0x808080 || font == PureBlue)
            SetRoleColor(control, foreground, IntToColor(LightText));
    }
}

void TKZForm::PrepareLightMode()
{
    for (QWidget* control : findChildren<QWidget*>()) {
        const QPalette::ColorRole background = control->backgroundRole();
        // Only an explicit DarkBackground, as set by PrepareDarkMode, is replaced.
        if (HasOwnColor(control, background) &&
            ColorToInt(control->palette().color(background)) == DarkBackground)
            SetRoleColor(control, background, IntToColor(LightText));
        const QPalette::ColorRole foreground = TextRole(control);
        if (!HasOwnColor(control, foreground))
            continue;
        const std::int32_t font = ColorToInt(control->palette().color(foreground));
        // Inherited text colours were skipped above; LightBlueText returns to PureBlue, and light
        // text takes the application palette's colour for this control's class.
        if (font == LightBlueText)
            SetRoleColor(control, foreground, IntToColor(PureBlue));
        else if (font == LightText || font == White)
            SetRoleColor(control, foreground, QApplication::palette(control).color(foreground));
    }
}

void TKZForm::ScaleFonts()
{
    const std::int32_t dpi = ScreenPixelsPerInch();
    // Step 2 at 144 dpi and above, 1 from 120, 0 below; nothing happens unless the form itself has
    // an explicit font.
    const int step = dpi >= 144 ? 2 : (dpi >= 120 ? 1 : 0);
    if (step == 0 || !testAttribute(Qt::WA_SetFont))
        return;
    for (QWidget* control : findChildren<QWidget*>()) {
        // The step is added each time this runs, so calling it twice enlarges fonts twice.
        QFont font = control->font();
        // Qt's sizes are positive; the size moves one step away from zero.
        if (font.pixelSize() > 0)
            font.setPixelSize(CheckedAdd(font.pixelSize(), step));
        else
            font.setPointSizeF(font.pointSizeF() + step);
        control->setFont(font);
    }
}

bool TKZForm::Modified() const
{
    // True as soon as any line edit or text document anywhere in the form reports a change.
    for (const QLineEdit* edit : findChildren<QLineEdit*>())
        if (edit->isModified())
            return true;
    for (const QPlainTextEdit* memo : findChildren<QPlainTextEdit*>())
        if (memo->document()->isModified())
            return true;
    for (const QTextEdit* memo : findChildren<QTextEdit*>())
        if (memo->document()->isModified())
            return true;
    return false;
}

bool TKZForm::IsMinimized() const
{
    return (windowState() & Qt::WindowMinimized) != 0;
}

void TKZForm::StopFlashing()
{
    // Qt stops the task-bar alert by itself once the window is activated.
    Flashing = false;
}

void TKZForm::SetWidth(int value)
{
    Checkpoint(QStringLiteral("KZFStWd"));
    resize(value, height());
    Checkpoint(QStringLiteral("KZFStWdX"));
}

void TKZForm::SetClientWidth(int value)
{
    Checkpoint(QStringLiteral("KZFStClW"));
    resize(value, height());
    Checkpoint(QStringLiteral("KZFStClWX"));
}

void TKZForm::SetClientHeight(int value)
{
    resize(width(), value);
}

QRect TKZForm::AvailableArea() const
{
    // With an override the form's frame centre picks the monitor; the full rectangle is used, as
    // overrides carry no task bars.
    if (!MonitorRectsOverride.isEmpty()) {
        const QPoint centre = frameGeometry().center();
        for (const QRect& monitor : MonitorRectsOverride)
            if (monitor.contains(centre))
                return monitor;
        return MonitorRectsOverride.constFirst();
    }
    const QScreen* shownOn = screen();
    // Falls back to the first monitor when the form has no screen.
    return shownOn != nullptr ? shownOn->availableGeometry() : MonitorRects().constFirst();
}

QSize TKZForm::LargestClientSize() const
{
    // Example: frame 816×639 around a 800×600 client means 16×39 of frame; with 1920×1040
    // available the result is 1904×1001.
    return AvailableArea().size() - (frameGeometry().size() - size());
}

void TKZForm::MoveOntoScreen()
{
    MoveOntoArea(*this, AvailableArea());
}

void TKZForm::FlashWhenInactive(bool /*forceNotificationNow*/)
{
    // No task-bar flashing in this library.
}

void TKZForm::DonotFlashWhenInactive()
{
    ShouldFlashWhenInactive = false;
}
