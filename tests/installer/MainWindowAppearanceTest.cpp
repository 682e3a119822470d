// The main window's three pages give every control the room its text needs, at the design's font and
// at 11 pt; the window and every button stay on a screen smaller than the design; and the texts the
// window colours itself can be read on light and dark desktops, with either theme stored.
#include "foundation/settings/KZUtilsSettings.h"
#include "foundation/ui/KZForm.h"
#include "installer/LinuxInstallerMain.h"
#include "tests/support/ConfigFolder.h"
#include "tests/support/Contrast.h"
#include "tests/support/ControlRoom.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

struct TScale
{
    const char* Name;
    qreal PointSize; // 0 keeps the application's font
};

void PrintTo(const TScale& scale, std::ostream* out)
{
    *out << scale.Name;
}

const TScale Scales[] = {{"Design", 0}, {"Font11pt", 11}};

// A window shown with the application's font set first, on the screen the test program runs on (the
// program runs once more on smaller and larger screens).
class MainWindowLayoutTest : public testing::TestWithParam<TScale>
{
protected:
    MainWindowLayoutTest()
    {
        if (GetParam().PointSize > 0) {
            QFont font = FFont;
            font.setPointSizeF(GetParam().PointSize);
            QApplication::setFont(font);
        }
        Form = std::make_unique<TForm1>();
    }
    ~MainWindowLayoutTest() override
    {
        Form.reset();
        FreeSettingsObjects();
        QApplication::setFont(FFont);
    }
    void SetUp() override
    {
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    }

    const QFont FFont = QApplication::font();
    TConfigFolder Config;
    std::unique_ptr<TForm1> Form;
};

// The controls of a page: what lies inside an editor, a grid or a drop-down list is theirs.
QList<QWidget*> ControlsOf(const QWidget* page)
{
    QList<QWidget*> controls;
    for (QWidget* control : page->findChildren<QWidget*>()) {
        bool inner = false;
        for (const QWidget* up = control->parentWidget(); up != page; up = up->parentWidget())
            inner = inner || qobject_cast<const QAbstractScrollArea*>(up) != nullptr ||
                    qobject_cast<const QComboBox*>(up) != nullptr;
        if (!inner)
            controls << control;
    }
    return controls;
}

QString Describe(const QWidget* control)
{
    const QString name = control->objectName().isEmpty()
                             ? QString::fromLatin1(control->metaObject()->className()) + QLatin1Char(' ') +
                                   control->property("text").toString()
                             : control->objectName();
    return name + QStringLiteral(" ") + QString::number(control->width()) + QLatin1Char('x') +
           QString::number(control->height()) + QStringLiteral(" hint ") +
           QString::number(control->sizeHint().width()) + QLatin1Char('x') +
           QString::number(control->sizeHint().height());
}

// Every control of the page, the result lines that a run shows later included: room for its text,
// inside the page, clear of its neighbours.
QStringList LayoutProblems(const QWidget* page)
{
    QStringList problems;
    const QList<QWidget*> controls = ControlsOf(page);
    for (const QWidget* control : controls) {
        if (const QString problem = RoomProblem(control); !problem.isEmpty())
            problems << Describe(control) + QStringLiteral(": ") + problem;
        const QWidget* parent = control->parentWidget();
        if (!parent->rect().contains(control->geometry()))
            problems << Describe(control) + QStringLiteral(": beyond its parent");
        // Inside a group box its layout places the items.
        if (parent != page)
            continue;
        for (const QWidget* other : controls)
            if (other > control && other->parentWidget() == page &&
                control->geometry().intersects(other->geometry()))
                problems << Describe(control) + QStringLiteral(": overlaps ") + Describe(other);
    }
    return problems;
}

} // namespace

TEST_P(MainWindowLayoutTest, EveryControlOfThePagesHasTheRoomItsTextNeeds)
{
    for (QWidget* page : {Form->tsRun, Form->tsDevices, Form->tsOptions}) {
        // The log goes with the page shown.
        Form->PageControl1->setCurrentWidget(page);
        const QStringList problems = LayoutProblems(page);
        EXPECT_TRUE(problems.isEmpty()) << page->objectName().toStdString() << ":\n"
                                        << problems.join(QLatin1Char('\n')).toStdString();
    }
}

TEST_P(MainWindowLayoutTest, TheWindowAndEveryButtonStayOnTheScreen)
{
    const QRect available = Form->screen()->availableGeometry();
    EXPECT_TRUE(available.contains(Form->frameGeometry()))
        << "the window opens within the screen's available area";
    // The design's minimum where the screen holds it, else the room the screen has.
    const QSize design(ScaleForDPI(1219), ScaleForDPI(518));
    const QSize room = available.size() - (Form->frameGeometry().size() - Form->size());
    EXPECT_LE(Form->minimumWidth(), room.width());
    EXPECT_LE(Form->minimumHeight(), room.height());
    EXPECT_GE(Form->minimumWidth(), std::min(design.width(), room.width()));
    EXPECT_GE(Form->minimumHeight(), std::min(design.height(), room.height()));
    if (GetParam().PointSize == 0) {
        EXPECT_EQ(Form->minimumWidth(), std::min(design.width(), room.width()));
    }

    for (QWidget* page : {Form->tsRun, Form->tsDevices, Form->tsOptions}) {
        Form->PageControl1->setCurrentWidget(page);
        for (const QAbstractButton* button : page->findChildren<QAbstractButton*>()) {
            if (!button->isVisible())
                continue;
            const QRect global(button->mapToGlobal(QPoint(0, 0)), button->size());
            EXPECT_TRUE(available.contains(global))
                << button->objectName().toStdString() << " " << button->text().toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, MainWindowLayoutTest, testing::ValuesIn(Scales),
                         [](const testing::TestParamInfo<TScale>& scale) {
                             return std::string(scale.param.Name);
                         });

namespace {

struct TDesktop
{
    const char* Name;
    std::int32_t AppsUseLightTheme; // -1: no stored value
    bool DarkDesktop;
    bool DarkAfterTheStart; // the desktop turns dark while the window is open
};

void PrintTo(const TDesktop& desktop, std::ostream* out)
{
    *out << desktop.Name;
}

const TDesktop Desktops[] = {{"LightDesktop", -1, false, false},
                             {"DarkDesktop", -1, true, false},
                             {"DarkThemeOnALightDesktop", 0, false, false},
                             {"LightThemeOnADarkDesktop", 1, true, false},
                             {"DesktopTurnsDark", -1, true, true}};

class MainWindowColoursTest : public testing::TestWithParam<TDesktop>
{
protected:
    MainWindowColoursTest()
    {
        const std::int32_t stored = GetParam().AppsUseLightTheme;
        FormReadRegistryInteger = [stored](const QString&, const QString&) { return stored; };
        if (GetParam().DarkDesktop && !GetParam().DarkAfterTheStart)
            QApplication::setPalette(DarkDesktopPalette(FPalette));
        Form = std::make_unique<TForm1>();
    }
    ~MainWindowColoursTest() override
    {
        Form.reset();
        FreeSettingsObjects();
        QApplication::setPalette(FPalette);
        FormReadRegistryInteger = FRead;
    }
    void SetUp() override
    {
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        if (GetParam().DarkAfterTheStart) {
            QApplication::setPalette(DarkDesktopPalette(FPalette));
            QCoreApplication::processEvents();
        }
    }

    const QPalette FPalette = QApplication::palette();
    const decltype(FormReadRegistryInteger) FRead = FormReadRegistryInteger;
    TConfigFolder Config;
    std::unique_ptr<TForm1> Form;
};

// The strongest contrast of a drawn pixel with the drawing's background, read at the given point:
// that of the text's full colour.
double DrawnContrast(const QImage& drawn, QPoint background)
{
    const QColor behind = drawn.pixelColor(background);
    double contrast = 1;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            contrast = std::max(contrast, ContrastRatio(drawn.pixelColor(x, y), behind));
    return contrast;
}

} // namespace

TEST_P(MainWindowColoursTest, TheInitialLoginLineAndTheEmptyTablesLineCanBeRead)
{
    // The login line as a run shows it, drawn as the window draws it on its page.
    Form->PageControl1->setCurrentWidget(Form->tsRun);
    Form->lbPwd->show();
    const QRect line(Form->lbPwd->mapTo(Form.get(), QPoint(0, 0)), Form->lbPwd->size());
    const QImage login = Form->grab(line).toImage();
    EXPECT_GE(DrawnContrast(login, QPoint(login.width() - 2, login.height() / 2)), 3.0)
        << "(initial user name: ...) stands out from its page";
    if (!GetParam().DarkDesktop) {
        EXPECT_EQ(Form->lbPwd->palette().color(QPalette::WindowText), QColor(0x80, 0, 0));
    }

    Form->PageControl1->setCurrentWidget(Form->tsDevices);
    Form->grdDevices->setRowCount(0);
    const QImage empty = Form->grdDevices->viewport()->grab().toImage();
    ASSERT_GT(empty.height(), 20);
    EXPECT_GE(DrawnContrast(empty, QPoint(2, 2)), 3.0) << "the empty table's line stands out from the grid";
}

INSTANTIATE_TEST_SUITE_P(Desktops, MainWindowColoursTest, testing::ValuesIn(Desktops),
                         [](const testing::TestParamInfo<TDesktop>& desktop) {
                             return std::string(desktop.param.Name);
                         });
