#pragma once

#include "foundation/core/KZGlobal.h"
#include "foundation/ui/KZExceptionReport.h"

#include <QDialog>
#include <QList>
#include <QRect>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class QAbstractButton;
class QFontMetrics;
class QLabel;

// GUI enlargement in percent for every form; 0 and 100 both mean none. The first form turns 0
// into 100. Main thread only.
extern std::int32_t GlobalFormPercentage;
// Modal loops of TKZForms currently running. Main thread only.
extern std::int32_t ModalFormDepth;

// Pixels per inch that ScreenPixelsPerInch reports instead of the screen's; 0 asks the screen.
// Lets tests measure the scaling at any resolution.
extern std::int32_t ScreenPixelsPerInchOverride;
// Monitor rectangles that MonitorRects reports instead of the screens' (the first is the primary
// one); empty asks the screens.
extern QList<QRect> MonitorRectsOverride;

// The primary screen's logical pixels per inch (96 when there is no screen).
std::int32_t ScreenPixelsPerInch();
// Every monitor's rectangle, the primary one first, and the desktop that spans them all.
QList<QRect> MonitorRects();
QRect DesktopRect();

// A pixel value designed for 96 pixels per inch, in the current screen's pixels and enlarged by
// GlobalFormPercentage. Raises EIntOverflow when the product does not fit.
std::int32_t ScaleForDPI(std::int32_t value);
// A value of a form's design made at designDpi pixels per inch, in the current screen's pixels (the
// enlargement is applied to the whole form afterwards).
std::int32_t ScaleDesign(std::int32_t value, std::int32_t designDpi);
// Names the screen configuration for settings that depend on it:
// "_<dpi>dpi_<width>x<height>_<computer name>".
QString ScreenConfigSuffix();

// The settings the forms read and write, through the settings facade; tests replace them. Without
// them nothing is stored and a missing value (-1) is read.
// Reads an integer from the user's registry store (64-bit view): key, value name; -1 when missing.
extern std::function<std::int32_t(const QString& key, const QString& name)> FormReadRegistryInteger;
// Writes a string through the settings facade: section, name, value.
extern std::function<void(const QString& section, const QString& name, const QString& value)>
    FormWriteRegistryString;

// A control with this value in its "Tag" property keeps its colours in dark mode.
inline constexpr int KeepColorsTag = 4097;

// Colours as the form designs give them: 0x00BBGGRR for an explicit colour.
std::int32_t ColorToInt(const QColor& color);
QColor IntToColor(std::int32_t value);

// The base of every dialog form of the library: the process-wide enlargement, a dark palette when
// the desktop is dark, an optional stored position, the count of modal loops and focus handling
// that never raises.
class TKZForm : public QDialog
{
    Q_OBJECT

public:
    explicit TKZForm(QWidget* parent = nullptr);
    ~TKZForm() override;
    TKZForm(const TKZForm&) = delete;
    TKZForm& operator=(const TKZForm&) = delete;

    bool Flashing = false;
    bool FInAdjustToMainFormResize = false;
    bool FForceNotificationNow = false;
    QString FSaveMainFormCaption;
    // The variable that holds this form, set by CreateKZForm.
    const void* FormVarPtr = nullptr;
    bool isCurrentlyDarkMode = false;
    bool RestoreBeforeShowing = false;
    bool AutoLoadPosition = true;
    bool AutoSavePosition = true;
    bool CanVaryWindowSize = true;
    bool bsDialogCanVaryWindowSizeToo = false;
    QString PosName;
    // Left, top, width, height in five characters each, then the window state in two (2 = maximized).
    QString PosString;
    bool LoadedPosition = false;
    std::int32_t AutoResolveWidth = 0;
    std::int32_t AutoResolveHeight = 0;
    bool ShouldFlashWhenInactive = false;
    bool InWaitUntilAppRestored = false;
    std::int32_t CurrentFormPercentage = 100;
    // A dialog or tool-window border: a stored position does not size it (see LoadPosition).
    bool DialogBorder = true;

    // The end of construction, run by CreateKZForm once the descendant has made its controls.
    void DoCreate();
    // Counts in ModalFormDepth while the modal loop runs; returns the dialog's result.
    int ShowModal();
    // Hands the form to the dialog answer hook once the event loop finds it shown (ShowModal does
    // this itself; a form shown without a modal loop calls it).
    void AnswerWhenShown();
    void Show();
    bool CanShowModal();
    // Focuses the form only when it is visible and enabled.
    void KZSetFocus();
    virtual void SetFormPercentage(std::int32_t perc, bool savePref);
    virtual void DarkModeChanged() {}
    void LoadPosition();
    void PrepareDarkMode();
    void PrepareLightMode();
    void ScaleFonts();
    bool Modified() const;
    bool IsMinimized() const;
    void StopFlashing();
    void SetWidth(int value);
    void SetClientWidth(int value);
    void SetClientHeight(int value);
    // The part of the screen the form is on that windows may take (the task bars left out); with
    // MonitorRectsOverride set, the monitor there that holds the form's centre, else the first.
    QRect AvailableArea() const;
    // The largest client area the form may have: the available area less the window's frame.
    QSize LargestClientSize() const;
    // Moves the form left and up as far as it must (and right and down, when it lies beyond the left
    // or top edge) to lie on the available area.
    void MoveOntoScreen();

    // Hooks for descendants; nothing to do in this library.
    void FlashWhenInactive(bool forceNotificationNow);
    void DonotFlashWhenInactive();
    void MakeImagesTransparent() {}
    void AutoResolveCollisions(QWidget* /*parentControl*/) {}
    void LoadPositionFromRegistry(bool /*force*/);
    void SavePosition() {}

    // The button that Esc presses while it is visible and enabled; while it is hidden Esc does
    // nothing. Without one, Esc closes with the cancel result.
    void SetEscButton(QAbstractButton* button) { FEscButton = button; }
    QAbstractButton* EscButton() const { return FEscButton; }

protected:
    // The descendant's show handler, run inside the show steps of the base.
    virtual void FormShow() {}

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool DesktopIsDark() const;

    QAbstractButton* FEscButton = nullptr;
};

// Creates a dialog form into reference, the one way the library makes its forms. A failure is
// reported ("Trying to create new form " and the class name) and not passed on; reference is
// then empty, and the caller must not use it.
template <typename TFormClass> void CreateKZForm(std::unique_ptr<TFormClass>& reference)
{
    reference.reset();
    try {
        auto form = std::make_unique<TFormClass>();
        form->FormVarPtr = &reference;
        form->DoCreate();
        reference = std::move(form);
    } catch (const std::exception& e) {
        ReportException(&e, true, true,
                        QStringLiteral("Trying to create new form ") +
                            QString::fromLatin1(TFormClass::staticMetaObject.className()));
    }
}

// Black on a light background, the light text of dark mode on a dark one.
QColor ReadableTextOn(const QColor& background);

// A control of a form design grows to the size its text needs at the present font and resolution;
// the design's size stays the least.
void GrowToSizeHint(QWidget* control);

// A label taller than room shows in a frameless scroll area of room's height at the label's place,
// at most room's width; the label wraps to that width. Returns the area, or none when the label fits.
QWidget* ScrollWhenTaller(QLabel* label, QSize room);

// The text as wide as room at most, shortened in its middle so that its start and its end stay.
QString ElideMiddle(const QString& text, const QFontMetrics& metrics, int room);

// A tick box or radio button shows caption, shortened in its middle so that the control with its
// indicator is no wider than width.
void FitCaption(QAbstractButton* button, const QString& caption, int width);

// Moves a window left and up as far as it must (and right and down, when it lies beyond the left or
// top edge) to lie, frame and all, on the area.
void MoveOntoArea(QWidget& window, const QRect& area);

// The application's main window (the first visible main window), or none.
QWidget* ApplicationMainForm();
