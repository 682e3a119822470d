/*
 * Checks the form layer's scaling, stored position, dark mode, modal depth and enlargement, using
 * global overrides and hooks instead of the real screen and settings. Two fixtures set these
 * globals. One sets the resolution and enlargement that ScaleForDPI reads. The other sets a single
 * 1920 x 1080 monitor and keeps copies of the settings read and write hooks, which any test may
 * replace. Results are read from the forms' own geometry, palette and window state, with small
 * helpers that convert colours through IntToColor and ColorToInt. A last group checks the
 * one-pixel frame TKZButton keeps around the rectangle it reports.
 */
#include "foundation/ui/KZForm.h"

#include "foundation/core/Exception.h"
#include "foundation/settings/KZUtilsSettings.h"
#include "foundation/ui/Decision.h"
#include "foundation/ui/KZButton.h"
#include "tests/support/ConfigFolder.h"
#include "tests/support/DialogAnswers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSysInfo>
#include <limits>
#include <optional>

namespace {

// Sets the screen resolution and enlargement for one test and restores them afterwards.
class ScaleForDPITest : public testing::Test
{
protected:
    void TearDown() override
    {
        // Zero clears both overrides, so later tests see the real screen resolution; a percentage
        // of 0 leaves values unscaled, as the 96 dpi cases show. TearDown runs even after a failed
        // expectation.
        ScreenPixelsPerInchOverride = 0;
        GlobalFormPercentage = 0;
    }
    void Screen(int pixelsPerInch, int percentage)
    {
        ScreenPixelsPerInchOverride = pixelsPerInch;
        GlobalFormPercentage = percentage;
    }
};

} // namespace

TEST_F(ScaleForDPITest, ScalesByScreenResolutionAndEnlargement)
{
    struct TCase
    {
        int Dpi, Percentage, Value, Expected;
    };
    // The expected values fit a scale by Dpi/96 and then by Percentage/100, each step truncated
    // toward zero. For example, 10 at 120 dpi is 12.5, kept as 12; -7 at 120 dpi is -8.75, kept as
    // -8, then -8 * 150 / 100 = -12; 7 at 144 dpi is 10.5, kept as 10, then enlarged to 15.
    // Percentages 0 and 100 both leave the resolution step's result unchanged.
    const TCase cases[] = {
        {96, 0, 0, 0},      {96, 0, 37, 37},   {96, 100, -5, -5},   {120, 0, 10, 12},
        {120, 0, -10, -12}, {144, 0, 7, 10},   {144, 0, 20, 30},    {96, 150, 11, 16},
        {192, 0, 0, 0},     {144, 150, 7, 15}, {120, 150, -7, -12},
    };
    for (const TCase& c : cases) {
        Screen(c.Dpi, c.Percentage);
        EXPECT_EQ(ScaleForDPI(c.Value), c.Expected) << c.Dpi << " dpi, " << c.Percentage << " %, " << c.Value;
    }
}

TEST_F(ScaleForDPITest, RaisesWhenTheProductOverflows)
{
    // At 192 dpi the product of either extreme int32 value with the resolution does not fit.
    Screen(192, 0);
    EXPECT_THROW(ScaleForDPI(std::numeric_limits<std::int32_t>::max()), EIntOverflow);
    EXPECT_THROW(ScaleForDPI(std::numeric_limits<std::int32_t>::min()), EIntOverflow);
    // The first step fits; the enlargement does not.
    Screen(96, 150);
    EXPECT_THROW(ScaleForDPI(std::numeric_limits<std::int32_t>::max() / 96), EIntOverflow);
}

TEST_F(ScaleForDPITest, AsksTheScreenWithoutOverride)
{
    // No override is set here, so the real screen answers and only a positive value can be
    // required.
    EXPECT_GT(ScreenPixelsPerInch(), 0);
    // 96 at d pixels per inch scales to 96 * d / 96 = d; both values the fixtures restore the
    // enlargement to, 0 and 100, leave that unchanged.
    EXPECT_EQ(ScaleForDPI(96), ScreenPixelsPerInch());
}

namespace {

// A plain form on a 1920 x 1080 desktop of one monitor, its settings hooks and enlargement restored
// afterwards.
class KZFormTest : public testing::Test
{
protected:
    // Each test starts with one monitor of 1920 x 1080, so placement and centring depend only on
    // this rectangle; a test may replace the list, as the enlargement test does.
    KZFormTest() { MonitorRectsOverride = {QRect(0, 0, 1920, 1080)}; }
    ~KZFormTest() override
    {
        MonitorRectsOverride.clear();
        ScreenPixelsPerInchOverride = 0;
        // The enlargement is reset to 100 here, while ScaleForDPITest resets it to 0; both leave
        // scaled values unchanged.
        GlobalFormPercentage = 100;
        FormReadRegistryInteger = FacadeRead;
        FormWriteRegistryString = FacadeWrite;
    }

    // These copies are initialised when the fixture is built, before a test body swaps the hooks,
    // so the destructor can put the settings-backed functions back.
    const decltype(FormReadRegistryInteger) FacadeRead = FormReadRegistryInteger;
    const decltype(FormWriteRegistryString) FacadeWrite = FormWriteRegistryString;
};

// Gives the new label explicit background and text colours only for the values passed; with
// neither, its palette is left untouched and it shows whatever it inherits.
QLabel* ColoredLabel(QWidget* parent, std::optional<int> background, std::optional<int> text)
{
    auto* label = new QLabel(QStringLiteral("text"), parent);
    QPalette palette = label->palette();
    if (background)
        palette.setColor(label->backgroundRole(), IntToColor(*background));
    if (text)
        palette.setColor(label->foregroundRole(), IntToColor(*text));
    if (background || text)
        label->setPalette(palette);
    return label;
}

// Returns the colour the control paints its background with, in the integer form IntToColor takes,
// so tests can compare it with the literals they set.
int Background(const QWidget* control)
{
    return ColorToInt(control->palette().color(control->backgroundRole()));
}

int Foreground(const QWidget* control)
{
    return ColorToInt(control->palette().color(control->foregroundRole()));
}

} // namespace

TEST_F(KZFormTest, AStoredPositionIsReadBackAsFarAsTheDesktopAllows)
{
    struct TCase
    {
        const char* PosString;
        bool DialogBorder;
        QRect Expected;
        bool Maximized;
    };
    // The form starts at (50, 60), 400 x 300.
    const TCase cases[] = {
        {"  100  200  640  480 0", false, QRect(100, 200, 640, 480), false},
        {"100  \t200\r 640\n 480 ", false, QRect(100, 200, 640, 480), false},
        {"  -30  200  640  480", false, QRect(50, 60, 640, 480), false},   // too far left: size only
        {"  abc  200  xyz  480", false, QRect(50, 200, 400, 480), false},  // no number keeps the value
        {" 1900  100  400  300", false, QRect(760, 390, 400, 300), false}, // on no monitor: centred
        {"  100  200  640  480", true, QRect(100, 200, 400, 300), false},  // a dialog keeps its size
        {"  100  900  640  400", false, QRect(100, 0, 640, 400), false},   // below the desktop: to its top
        {"  100  200  640  480 2", false, QRect(), true},                  // maximized, nothing else
        {"", false, QRect(50, 60, 400, 300), false},
    };
    // Each case builds a fresh form at (50, 60), 400 x 300, and reads PosString back with
    // LoadPosition. Worked centring: at x 1900 the form lies on no monitor, so it moves to ((1920
    // - 400) / 2, (1080 - 300) / 2) = (760, 390). At y 900 a 400-high form would end at 1300,
    // below 1080, so it moves to y 0. A fifth field of 2 maximizes, while 0 or no fifth field does
    // not. Tabs, CR and LF separate fields like spaces.
    for (const TCase& c : cases) {
        TKZForm form;
        form.setGeometry(50, 60, 400, 300);
        form.DialogBorder = c.DialogBorder;
        form.PosString = QString::fromLatin1(c.PosString);
        form.LoadPosition();
        // A maximized form's rectangle is not compared; only its window state is.
        if (!c.Maximized) {
            EXPECT_EQ(QRect(form.pos(), form.size()), c.Expected) << c.PosString;
        }
        EXPECT_EQ((form.windowState() & Qt::WindowMaximized) != 0, c.Maximized) << c.PosString;
    }
}

TEST_F(KZFormTest, DarkModeDarkensLightColoursAndKeepsTextReadable)
{
    // The expected colours assume a light starting palette; the ASSERT stops the test otherwise,
    // and the palette is kept so it can be restored later.
    const QPalette lightDesktop = QApplication::palette();
    ASSERT_GE(lightDesktop.color(QPalette::Window).lightness(), 128) << "the tests run on a light palette";
    struct TSeen
    {
        int ExplicitBackground, ExplicitText, KeptBackground, KeptText, SystemText, BlueText;
        bool Dark;
    };
    // Shows a fresh form with AppsUseLightTheme answered as given, while the hook checks which key
    // and value it is asked for. It records four labels: explicit white with black text, the same
    // tagged KeepColorsTag, one with inherited colours, and one with a dark background and
    // coloured text.
    const auto showWith = [](std::int32_t appsUseLightTheme) {
        FormReadRegistryInteger = [appsUseLightTheme](const QString& key, const QString& name) {
            EXPECT_TRUE(key.endsWith(QStringLiteral(R"(\Themes\Personalize)")));
            EXPECT_EQ(name, QStringLiteral("AppsUseLightTheme"));
            return appsUseLightTheme;
        };
        TKZForm form;
        QLabel* light = ColoredLabel(&form, 0xFFFFFF, 0x000000);
        QLabel* kept = ColoredLabel(&form, 0xFFFFFF, 0x000000);
        kept->setProperty("Tag", KeepColorsTag);
        QLabel* system = ColoredLabel(&form, std::nullopt, std::nullopt);
        QLabel* blue = ColoredLabel(&form, 0x202020, 0xFF0000);
        // The inherited text colour is taken before Show, so SystemText can be -1 when dark mode
        // leaves it unchanged.
        const int systemText = Foreground(system);
        form.Show();
        TSeen seen{Background(light),
                   Foreground(light),
                   Background(kept),
                   Foreground(kept),
                   Foreground(system) == systemText ? -1 : Foreground(system),
                   Foreground(blue),
                   form.isCurrentlyDarkMode};
        form.hide();
        return seen;
    };
    const TSeen dark = showWith(0);
    EXPECT_TRUE(dark.Dark);
    // In dark mode an explicit white background becomes 0x404040 and black text becomes 0xE0E0E0,
    // while the tagged label keeps its white background and black text.
    EXPECT_EQ(dark.ExplicitBackground, 0x404040);
    EXPECT_EQ(dark.ExplicitText, 0xE0E0E0);
    EXPECT_EQ(dark.KeptBackground, 0xFFFFFF);
    EXPECT_EQ(dark.KeptText, 0x000000);
    EXPECT_EQ(dark.SystemText, -1) << "dark text on the light desktop background stays dark";
    EXPECT_EQ(dark.BlueText, 0xE0E0E0);

    const TSeen light = showWith(1);
    EXPECT_FALSE(light.Dark);
    EXPECT_EQ(light.ExplicitBackground, 0xFFFFFF);

    // Without the theme setting the desktop's palette decides; on a dark one the system text turns light.
    QPalette darkDesktop = lightDesktop;
    darkDesktop.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
    darkDesktop.setColor(QPalette::WindowText, QColor(0xB0, 0xB0, 0xB0));
    // The desktop palette is restored right after the form is shown, before any expectation runs,
    // so later tests start on the light palette.
    QApplication::setPalette(darkDesktop);
    const TSeen fromPalette = showWith(-1);
    QApplication::setPalette(lightDesktop);
    EXPECT_TRUE(fromPalette.Dark);
    EXPECT_EQ(fromPalette.SystemText, 0xE0E0E0);
}

TEST_F(KZFormTest, DarkModeLightensTheTextAnEditorDraws)
{
    // An editor draws the Text role on its viewport, whatever its own foreground role is.
    FormReadRegistryInteger = [](const QString&, const QString&) { return 0; };
    // The form's palette makes ToolTipBase near-black and the editor's viewport paints that role,
    // so the test expects the black Text role to come out as 0xE0E0E0.
    QPalette darkTips = QApplication::palette();
    darkTips.setColor(QPalette::ToolTipBase, QColor(0x19, 0x19, 0x19));
    TKZForm form;
    form.setPalette(darkTips);
    auto* memo = new QPlainTextEdit(&form);
    memo->viewport()->setBackgroundRole(QPalette::ToolTipBase);
    QPalette black = memo->palette();
    black.setColor(QPalette::Text, Qt::black);
    memo->setPalette(black);
    form.Show();
    EXPECT_EQ(ColorToInt(memo->palette().color(QPalette::Text)), 0xE0E0E0);
    form.hide();
}

TEST_F(KZFormTest, ModalDepthCountsTheLoopAndNeverStaysNegative)
{
    // The queued answer runs once the form's modal loop shows it: it records the depth from inside
    // the loop and accepts, which ends the loop.
    TDialogAnswers answers;
    int depthInside = 0;
    answers.Then<TKZForm>([&](TKZForm& form) {
        depthInside = ModalFormDepth;
        form.accept();
    });
    // A negative start checks that ShowModal counts from zero: the depth is 1 inside the loop and
    // 0 after it, not -4 and -5.
    ModalFormDepth = -5;
    TKZForm form;
    EXPECT_EQ(form.ShowModal(), QDialog::Accepted);
    EXPECT_EQ(depthInside, 1);
    EXPECT_EQ(ModalFormDepth, 0);

    // Focusing a hidden or disabled form does nothing.
    form.KZSetFocus();
    // Shown but disabled, the form still must not take focus, so no widget has focus after either
    // call.
    form.show();
    form.setEnabled(false);
    form.KZSetFocus();
    EXPECT_EQ(QApplication::focusWidget(), nullptr);
}

TEST_F(KZFormTest, EnlargementScalesTheFormAndIsStoredPerScreen)
{
    // 144 dpi with 150 % on a 2560 x 1440 monitor; these values also make up the name of the
    // setting written below.
    ScreenPixelsPerInchOverride = 144;
    MonitorRectsOverride = {QRect(0, 0, 2560, 1440)};
    GlobalFormPercentage = 150;
    std::unique_ptr<TFDecision> form;
    CreateKZForm(form);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->CurrentFormPercentage, 150);
    // Designed at 96 pixels per inch: left 44 is 66 at 144, the frame's 65, enlarged by half.
    EXPECT_EQ(form->btJa->x(), 65 * 150 / 100);
    // The form keeps a pointer to the unique_ptr that owns it.
    EXPECT_EQ(form->FormVarPtr, &form);

    QStringList written;
    FormWriteRegistryString = [&](const QString& section, const QString& name, const QString& value) {
        written << section << name << value;
    };
    // Going from 150 to 200 rescales the current positions by 200/150, so 97 becomes 97 * 200 /
    // 150 = 129. The written value goes to section **REGISTRY**, under a key built from dpi,
    // monitor size and host name.
    form->SetFormPercentage(200, true);
    EXPECT_EQ(GlobalFormPercentage, 200);
    EXPECT_EQ(form->btJa->x(), 65 * 150 / 100 * 200 / 150);
    EXPECT_EQ(written,
              QStringList({QStringLiteral("**REGISTRY**"),
                           QStringLiteral("EnlargeGUI_144dpi_2560x1440_") + QSysInfo::machineHostName(),
                           QStringLiteral("200")}));
}

// SetBounds(44, 43, 57, 25) places the widget at (43, 42) with size 59 x 27, one pixel more on
// each side, while Left, Top, Width and Height report the inner rectangle.
TEST(KZButtonTest, ItsRectangleLiesInsideAOnePixelFrame)
{
    QWidget parent;
    TKZButton button(QStringLiteral("OK"), &parent);
    button.SetBounds(44, 43, 57, 25);
    EXPECT_EQ(button.geometry(), QRect(43, 42, 59, 27));
    EXPECT_EQ(QRect(button.Left(), button.Top(), button.Width(), button.Height()), QRect(44, 43, 57, 25));
    button.SetLeft(10);
    EXPECT_EQ(button.Left(), 10);
    EXPECT_EQ(button.x(), 9);
    // The frame's extra pixel overflows at the extremes: a Left of INT32_MIN would need x = min -
    // 1, and a width of INT32_MAX would need max + 2.
    EXPECT_THROW(button.SetLeft(std::numeric_limits<std::int32_t>::min()), EIntOverflow);
    EXPECT_THROW(button.SetWidth(std::numeric_limits<std::int32_t>::max()), EIntOverflow);
}

TEST_F(KZFormTest, TheThemeAndTheEnlargementGoThroughTheSettings)
{
    const TConfigFolder config;
    HKEY key = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER,
                              R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Themes\Personalize)",
                              KEY_ALL_ACCESS, key),
              0);
    // Neither hook is replaced in this test, so the form reads this stored 0, the dark theme,
    // through the settings functions and must report dark mode after Show.
    const std::uint32_t dark = 0;
    ASSERT_EQ(RegSetValueExA(key, "AppsUseLightTheme", REG_DWORD, &dark, sizeof dark), 0);
    RegCloseKey(key);

    TKZForm form;
    form.Show();
    EXPECT_TRUE(form.isCurrentlyDarkMode);
    form.hide();
    // The stored enlargement is read back under EnlargeGUI plus the screen suffix, in
    // RegistrySectionName.
    form.SetFormPercentage(150, true);
    EXPECT_EQ(
        ReadRegistryString(QStringLiteral("EnlargeGUI") + ScreenConfigSuffix(), false, RegistrySectionName),
        QStringLiteral("150"));
}
