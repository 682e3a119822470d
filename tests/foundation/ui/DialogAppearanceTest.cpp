// Every dialog of the library gives its controls the room their texts need, at the design's size, at
// twice the resolution and with a larger font: nothing is cut, squeezed or pushed over a neighbour.
// And on a light or a dark desktop, with either theme stored, each text can be read on its background.
#include "foundation/ui/Choice.h"
#include "foundation/ui/Decision.h"
#include "foundation/ui/GetInput.h"
#include "foundation/ui/KZButton.h"
#include "foundation/ui/Progress.h"
#include "foundation/ui/ShowStuff.h"
#include "foundation/ui/UserIO.h"
#include "tests/support/Contrast.h"
#include "tests/support/ControlRoom.h"
#include "tests/support/DialogAnswers.h"
#include "tests/support/FakeClock.h"

#include <functional>

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QScrollArea>

namespace {

// One screen setting for the layout tests; PixelsPerInch 0 means no resolution override, the value
// the destructor resets to.
struct TScale
{
    const char* Name;
    int PixelsPerInch;
    qreal PointSize; // 0 keeps the application's font
};

// At 192 pixels per inch the forms scale their designs and the fonts grow with the resolution.
void PrintTo(const TScale& scale, std::ostream* out)
{
    *out << scale.Name;
}

// 1x is the design size, 2x doubles the resolution with an 18-point font, and "11 pt" keeps the
// resolution but enlarges the font.
const TScale Scales[] = {{"1x", 0, 0}, {"2x", 192, 18}, {"11 pt", 0, 11}};

class DialogLayoutTest : public testing::TestWithParam<TScale>
{
protected:
    DialogLayoutTest()
    {
        ScreenPixelsPerInchOverride = GetParam().PixelsPerInch;
        // A small screen of the resolution in use.
        const int percent = GetParam().PixelsPerInch > 0 ? GetParam().PixelsPerInch * 100 / 96 : 100;
        // The screen is 1024x768 scaled by the resolution against 96: at 192 pixels per inch
        // percent is 192*100/96 = 200, giving 2048x1536; without an override it stays 1024x768.
        MonitorRectsOverride = {QRect(0, 0, 1024 * percent / 100, 768 * percent / 100)};
        if (GetParam().PointSize > 0) {
            QFont font = FFont;
            font.setPointSizeF(GetParam().PointSize);
            QApplication::setFont(font);
        }
    }
    // Undoes every global the constructor and the dialogs change: font, resolution, monitors, the
    // remembered choice and the skipped questions.
    ~DialogLayoutTest() override
    {
        QApplication::setFont(FFont);
        ScreenPixelsPerInchOverride = 0;
        MonitorRectsOverride.clear();
        ClearRememberedChoice();
        ClearSkippedQuestions();
    }

    // Member initializers run before the constructor body, so FFont holds the font from before
    // setFont and the destructor restores it.
    const QFont FFont = QApplication::font();
    TDialogAnswers Answers;
};

// The control kinds whose room and placement are checked; any other widget is passed over.
bool Checked(const QWidget* control)
{
    return qobject_cast<const QLabel*>(control) != nullptr ||
           qobject_cast<const QAbstractButton*>(control) != nullptr ||
           qobject_cast<const QGroupBox*>(control) != nullptr ||
           qobject_cast<const QLineEdit*>(control) != nullptr ||
           qobject_cast<const QComboBox*>(control) != nullptr ||
           qobject_cast<const QProgressBar*>(control) != nullptr ||
           qobject_cast<const QAbstractScrollArea*>(control) != nullptr;
}

// A control scrolled inside an area may reach beyond the area's view.
bool Scrolled(const QWidget* control)
{
    // A control counts as scrolled when one of its ancestors' parent is the viewport of a
    // QAbstractScrollArea, the area being that ancestor's grandparent; such content may reach
    // beyond the visible view.
    for (const QWidget* w = control; w->parentWidget() != nullptr; w = w->parentWidget())
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(w->parentWidget()->parentWidget());
            area != nullptr && area->viewport() == w->parentWidget())
            return true;
    return false;
}

// Every visible control of the form: room for its text, inside its parent, clear of its neighbours.
QStringList LayoutProblems(const QWidget& form)
{
    QStringList problems;
    // findChildren returns all descendants, so controls inside group boxes and scroll areas are
    // checked too.
    const QList<QWidget*> controls = form.findChildren<QWidget*>();
    for (const QWidget* control : controls) {
        // An empty label shows nothing; an edit inside a combo box is the box's own business.
        const auto* label = qobject_cast<const QLabel*>(control);
        if (!control->isVisibleTo(&form) || !Checked(control) ||
            (label != nullptr && label->text().isEmpty()) ||
            qobject_cast<const QComboBox*>(control->parentWidget()) != nullptr)
            continue;
        // Unnamed controls are reported by class name.
        const QString name = control->objectName().isEmpty()
                                 ? QString::fromLatin1(control->metaObject()->className())
                                 : control->objectName();
        // The report carries the size and size hint, such as "btJa 75x23 hint 80x23", to show how
        // much room was missing.
        const QString where = name + QStringLiteral(" ") + QString::number(control->width()) +
                              QLatin1Char('x') + QString::number(control->height()) +
                              QStringLiteral(" hint ") + QString::number(control->sizeHint().width()) +
                              QLatin1Char('x') + QString::number(control->sizeHint().height());
        // An empty string from RoomProblem means no problem; anything else is reported as it is.
        if (const QString problem = RoomProblem(control); !problem.isEmpty())
            problems << where + QStringLiteral(": ") + problem;
        const QWidget* parent = control->parentWidget();
        // Scrolled controls are excused, since their parent is a viewport smaller than the
        // content.
        if (!parent->rect().contains(control->geometry()) && !Scrolled(control))
            problems << where + QStringLiteral(": beyond its parent");
        // Inside a group box its layout places the items; elsewhere no two controls overlap.
        if (parent->layout() != nullptr && parent != &form)
            continue;
        // Only siblings under the same parent are compared, and skipping those at a lower address
        // checks each pair once.
        for (const QWidget* other : controls) {
            if (other == control || other->parentWidget() != parent || !other->isVisibleTo(&form) ||
                !Checked(other) || other < control)
                continue;
            if (control->geometry().intersects(other->geometry()))
                problems << where + QStringLiteral(": overlaps ") + other->objectName();
        }
    }
    return problems;
}

// Shows every dialog of the library as a real use does and collects what problemsOf finds in each
// while it is shown.
QStringList ProblemsOfEveryDialog(TDialogAnswers& answers,
                                  const std::function<QStringList(const QWidget&)>& problemsOf)
{
    // Each handler is queued with Then before the call that shows its dialog; it collects the
    // form's problems while shown and then answers, so the call returns and the next dialog can
    // follow. The fake clock keeps count-downs from answering by themselves.
    const TFakeClock clock;
    QStringList problems;
    const auto collect = [&](const QWidget& form) {
        for (const QString& problem : problemsOf(form))
            problems << form.objectName() + QStringLiteral(": ") + problem;
    };

    const auto question = [&](TFDecision& d) {
        collect(d);
        d.btNein->click();
    };
    answers.Then<TFDecision>(question);
    // Asked once with a 30-second count-down and once with skip id 3 and stStoreReply, so both the
    // count-down line and the don't-ask-again box are laid out.
    AskQuestion(QStringLiteral("Install the service on every checked device now?"), false, true, QString(),
                30, 0, stNone);
    answers.Then<TFDecision>(question);
    AskQuestion(QStringLiteral("Overwrite the existing configuration?"), false, true, QString(), 0, 3,
                stStoreReply);

    answers.Then<TFChoice>([&](TFChoice& d) {
        // The count-down line stays empty until the first tick; advancing 100 makes it appear so
        // its room is checked as well.
        clock.Advance(100);
        PumpUntil([&] { return !d.CountDownLabel->text().isEmpty(); });
        collect(d);
        d.btOK->click();
    });
    const QStringList five = {QStringLiteral("Keep the file on the device"), QStringLiteral("Replace it"),
                              QStringLiteral("Skip"), QStringLiteral("Rename the new file"),
                              QStringLiteral("Stop the transfer")};
    TFChoice::Choose(QStringLiteral("The file exists on the device. What shall be done?"), five,
                     QStringLiteral("File exists"), 3, 1, true, true);
    answers.Then<TFChoice>([&](TFChoice& d) {
        collect(d);
        d.btOK->click();
    });
    // The second Choose gets six items and no title.
    TFChoice::Choose(QStringLiteral("Which device?"), five + QStringList{QStringLiteral("All of them")},
                     QString(), 0, 1, true, false);

    const auto input = [&](TfGetInput& d) {
        d.edEdit->setEditText(QStringLiteral("nas-7"));
        collect(d);
        d.Abbrechen->click();
    };
    bool canceled = false;
    bool one = false;
    bool two = false;
    bool three = false;
    answers.Then<TfGetInput>(input);
    // Three option rows with a hint and all three flag pointers; the second call has two rows, no
    // hint, a null third pointer and a last argument of true.
    GetInputWithOptions(QStringLiteral("Name of the new device:"), 100, canceled, QString(),
                        QStringLiteral("Letters, digits and dashes only"), QStringLiteral("Install at once"),
                        QStringLiteral("Start the service afterwards"),
                        QStringLiteral("Remember the password"), &one, &two, &three);
    answers.Then<TfGetInput>(input);
    GetInputWithOptions(QStringLiteral("Which account?"), 100, canceled, QString(), QString(),
                        QStringLiteral("The administrator"), QStringLiteral("The service account"), QString(),
                        &one, &two, nullptr, true);

    // The memo dialog is made, given an extra line and made editable before ShowModal shows it;
    // the handler fills it, collects and cancels.
    std::unique_ptr<TFShowStuff> memo = ShowStuffDialog(QStringLiteral("Import"), true, true);
    memo->ExtraInfo(QStringLiteral("Enter addresses to import, one per line"), 0);
    memo->Memo1->setReadOnly(false);
    answers.Then<TFShowStuff>([&](TFShowStuff& d) {
        d.Memo1->setPlainText(QStringLiteral("10.0.0.7"));
        collect(d);
        d.btCancel->click();
    });
    memo->ShowModal();

    // The progress window is not modal, so it is collected right after Start, again after StartMsg
    // and SubTitle with other texts, and StopEntirely ends it before returning.
    TFProgress* progress = FProgress().get();
    progress->Start(10, QStringLiteral("test"), true, false, true);
    collect(*progress);
    progress->Stop(true);
    progress->StartMsg(QStringLiteral("Copying the files of the device"), true, QString(), false);
    progress->SubTitle(QStringLiteral("second step"));
    collect(*progress);
    FProgress()->StopEntirely(true);
    return problems;
}

// The same dialogs with the longest texts they meet: paths that differ only at their ends, a question
// of many lines, a long message and long option rows.
QStringList ProblemsOfDialogsWithLongTexts(TDialogAnswers& answers,
                                           const std::function<QStringList(const QWidget&)>& problemsOf)
{
    const TFakeClock clock;
    QStringList problems;
    const auto collect = [&](const QWidget& form) {
        for (const QString& problem : problemsOf(form))
            problems << form.objectName() + QStringLiteral(": ") + problem;
    };

    // folder starts at 14 characters and grows by 19 until it reaches 200: 14+19*9 = 185 is still
    // short, so ten segments give 204, and the ten paths under it differ only in their last
    // characters.
    QString folder = QStringLiteral("/share/backups");
    while (folder.size() < 200)
        folder += QStringLiteral("/department-archive");
    QStringList paths;
    for (int i = 1; i <= 10; ++i)
        paths << folder + QStringLiteral("/report-%1.pdf").arg(i);
    // The sentence repeated eight times makes a message of several lines.
    const QString message =
        QStringLiteral("The file exists on the device and differs from the one to be copied. ").repeated(8);
    const QStringList three = {QStringLiteral("Keep"), QStringLiteral("Replace"), QStringLiteral("Skip")};
    // Three Choose calls under the same long message: the first five paths, all ten, and three
    // short items.
    for (const QStringList& items : {paths.mid(0, 5), paths, three}) {
        answers.Then<TFChoice>([&](TFChoice& d) {
            clock.Advance(100);
            PumpUntil([&] { return !d.CountDownLabel->text().isEmpty(); });
            collect(d);
            d.btOK->click();
        });
        TFChoice::Choose(message, items, QStringLiteral("File exists"), 3, 1, true, true);
    }

    QStringList lines;
    for (int line = 1; line <= 60; ++line)
        lines << QStringLiteral("nas-%1 will get the new configuration").arg(line);
    answers.Then<TFDecision>([&](TFDecision& d) {
        collect(d);
        d.btNein->click();
    });
    // The sixty-line question that must scroll, here checked like every other form.
    AskQuestion(lines.join(QLatin1Char('\n')), false, true, QString(), 30, 0, stNone);

    const QStringList options = {
        QStringLiteral("Install the service at once and start it when the copy has ended"),
        QStringLiteral("Keep the configuration the device has and add the new folders to it"),
        QStringLiteral("Remember the password of the administrator for the next connection"),
        QStringLiteral("Restart the device afterwards, when no other user is logged on to it")};
    // The same long option rows are asked once with radios false and once with true.
    for (const bool radios : {false, true}) {
        answers.Then<TfGetInput>([&](TfGetInput& d) {
            collect(d);
            d.Abbrechen->click();
        });
        bool canceled = false;
        bool flags[4] = {};
        GetInputWithOptions(QStringLiteral("Name of the new device, as the network knows it:"), 100, canceled,
                            QString(),
                            QStringLiteral("Letters, digits and dashes only; the name must not be in use by "
                                           "another device of the network"),
                            options[0], options[1], options[2], &flags[0], &flags[1], &flags[2], radios,
                            options[3], &flags[3]);
    }

    TFProgress* progress = FProgress().get();
    // The title is 8 + 204 + 100 + 9 = 321 characters, and the subtitle is the last,
    // longest-ending path.
    progress->StartMsg(QStringLiteral("Copying ") + folder + folder.right(100) + QStringLiteral("/last.dat"),
                       true, QString(), true);
    progress->SubTitle(paths.constLast());
    collect(*progress);
    FProgress()->StopEntirely(true);
    return problems;
}

// The form and every control of it on the screen.
QStringList ScreenProblems(const QWidget& form)
{
    QStringList problems;
    // The screen is the first monitor the layout fixture sets, so this check needs
    // DialogLayoutTest's override.
    const QRect screen = MonitorRectsOverride.constFirst();
    const auto text = [](const QRect& r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    if (!screen.contains(form.frameGeometry()))
        problems << QStringLiteral("the window at ") + text(form.frameGeometry()) +
                        QStringLiteral(" leaves the screen ") + text(screen);
    for (const QWidget* control : form.findChildren<QWidget*>()) {
        if (!control->isVisibleTo(&form) || !Checked(control) || Scrolled(control))
            continue;
        // Each control's rectangle in global coordinates; scrolled controls were skipped above,
        // since the area hides what lies outside its view.
        const QRect global(control->mapToGlobal(QPoint(0, 0)), control->size());
        if (!screen.contains(global))
            problems << control->objectName() + QStringLiteral(" at ") + text(global) +
                            QStringLiteral(" leaves the screen");
    }
    return problems;
}

} // namespace

TEST_P(DialogLayoutTest, EveryDialogGivesItsControlsTheRoomTheirTextsNeed)
{
    const QStringList problems = ProblemsOfEveryDialog(Answers, LayoutProblems);
    EXPECT_TRUE(problems.isEmpty()) << GetParam().Name << ":\n"
                                    << problems.join(QLatin1Char('\n')).toStdString();
}

TEST_P(DialogLayoutTest, LongTextsLeaveEveryControlClearOfTheOthersAndReadable)
{
    const QStringList problems = ProblemsOfDialogsWithLongTexts(Answers, LayoutProblems);
    EXPECT_TRUE(problems.isEmpty()) << GetParam().Name << ":\n"
                                    << problems.join(QLatin1Char('\n')).toStdString();
}

// Both runs, ordinary and long texts, must fit the small screen the fixture sets for the current
// scale.
TEST_P(DialogLayoutTest, EveryDialogAndAllItsControlsLieOnASmallScreen)
{
    const QStringList problems = ProblemsOfEveryDialog(Answers, ScreenProblems) +
                                 ProblemsOfDialogsWithLongTexts(Answers, ScreenProblems);
    EXPECT_TRUE(problems.isEmpty()) << GetParam().Name << ":\n"
                                    << problems.join(QLatin1Char('\n')).toStdString();
}

// gtest accepts only letters, digits and underscores in parameter names, so "1x", "2x" and "11 pt"
// are mapped to Design, Double and Font11pt.
INSTANTIATE_TEST_SUITE_P(Scales, DialogLayoutTest, testing::ValuesIn(Scales),
                         [](const testing::TestParamInfo<TScale>& scale) {
                             return std::string(scale.param.Name) == "1x"   ? std::string("Design")
                                    : std::string(scale.param.Name) == "2x" ? std::string("Double")
                                                                            : std::string("Font11pt");
                         });

namespace {

// The colour behind a control that does not paint its own background: the first ancestor that does.
QColor BehindOf(const QWidget* control)
{
    // Climbs to the first widget that fills its own background, stopping at the window, and takes
    // that widget's background colour.
    const QWidget* painter = control;
    while (!painter->isWindow() && !painter->autoFillBackground())
        painter = painter->parentWidget();
    return painter->palette().color(painter->backgroundRole());
}

// Each control's text against the background it is drawn on, in the colours its palette draws.
QStringList ContrastProblems(const QWidget& form)
{
    QStringList problems;
    for (const QWidget* control : form.findChildren<QWidget*>()) {
        // A disabled control's text is faint by design.
        if (!control->isVisibleTo(&form) || !control->isEnabled())
            continue;
        const QPalette& palette = control->palette();
        QColor text;
        QColor background;
        // Scroll areas draw Text on their viewport's background, edits Text on Base, push buttons
        // ButtonText on Button, and labels, check boxes, radio buttons and group boxes their
        // foreground role on what lies behind them; other widgets are skipped.
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(control)) {
            text = palette.color(QPalette::Text);
            background = area->viewport()->palette().color(area->viewport()->backgroundRole());
        } else if (qobject_cast<const QLineEdit*>(control) != nullptr) {
            text = palette.color(QPalette::Text);
            background = palette.color(QPalette::Base);
        } else if (qobject_cast<const QPushButton*>(control) != nullptr) {
            text = palette.color(QPalette::ButtonText);
            background = palette.color(QPalette::Button);
        } else if (qobject_cast<const QLabel*>(control) != nullptr ||
                   qobject_cast<const QCheckBox*>(control) != nullptr ||
                   qobject_cast<const QRadioButton*>(control) != nullptr ||
                   qobject_cast<const QGroupBox*>(control) != nullptr) {
            text = palette.color(control->foregroundRole());
            background = BehindOf(control);
        } else {
            continue;
        }
        // A ratio below 3.0 is reported with both colours' names.
        if (ContrastRatio(text, background) < 3.0)
            problems << control->objectName() + QStringLiteral(" ") + text.name() + QStringLiteral(" on ") +
                            background.name();
    }
    return problems;
}

struct TTheme
{
    const char* Name;
    std::int32_t AppsUseLightTheme; // -1: no stored value
    bool DarkDesktop;
};

void PrintTo(const TTheme& theme, std::ostream* out)
{
    *out << theme.Name;
}

// The four pairings of desktop palette and stored theme, each theme also stored against the
// opposite desktop.
const TTheme Themes[] = {{"LightDesktop", -1, false},
                         {"DarkDesktop", -1, true},
                         {"DarkThemeOnALightDesktop", 0, false},
                         {"LightThemeOnADarkDesktop", 1, true}};

class DialogColoursTest : public testing::TestWithParam<TTheme>
{
protected:
    DialogColoursTest()
    {
        const std::int32_t stored = GetParam().AppsUseLightTheme;
        // The registry reader is replaced by one that returns the stored value for every key and
        // name, so the forms see the theme given here.
        FormReadRegistryInteger = [stored](const QString&, const QString&) { return stored; };
        if (GetParam().DarkDesktop)
            QApplication::setPalette(DarkDesktopPalette(FPalette));
    }
    ~DialogColoursTest() override
    {
        QApplication::setPalette(FPalette);
        FormReadRegistryInteger = FRead;
        ClearRememberedChoice();
        ClearSkippedQuestions();
    }

    const QPalette FPalette = QApplication::palette();
    // FPalette and FRead are taken by member initializers before the constructor body replaces the
    // palette and the registry reader, so the destructor puts back the originals.
    const decltype(FormReadRegistryInteger) FRead = FormReadRegistryInteger;
    TDialogAnswers Answers;
};

} // namespace

// The ordinary dialogs are checked for contrast under each desktop and stored theme.
TEST_P(DialogColoursTest, EveryDialogsTextContrastsWithItsBackground)
{
    const QStringList problems = ProblemsOfEveryDialog(Answers, ContrastProblems);
    EXPECT_TRUE(problems.isEmpty()) << GetParam().Name << ":\n"
                                    << problems.join(QLatin1Char('\n')).toStdString();
}

// Theme names are already valid gtest names and are used as they are.
INSTANTIATE_TEST_SUITE_P(Themes, DialogColoursTest, testing::ValuesIn(Themes),
                         [](const testing::TestParamInfo<TTheme>& theme) {
                             return std::string(theme.param.Name);
                         });
