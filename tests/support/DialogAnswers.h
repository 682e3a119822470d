#pragma once

#include "foundation/ui/KZMessageBoxAnswer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>
#include <deque>
#include <functional>

// Answers the library's dialog forms as a user would: each form shown gets the next action, in the
// order they were given, on the main thread inside the form's own modal loop. A form for which no
// action is left is a test failure and is closed with the cancel result.
class TDialogAnswers
{
public:
    TDialogAnswers()
    {
        SetDialogAnswerHook([this](QDialog& dialog) {
            ++Shown;
            if (FActions.empty()) {
                ADD_FAILURE() << "unexpected dialog " << dialog.objectName().toStdString();
                dialog.reject();
                return;
            }
            const auto action = FActions.front();
            FActions.pop_front();
            action(dialog);
        });
    }
    ~TDialogAnswers() { SetDialogAnswerHook({}); }
    TDialogAnswers(const TDialogAnswers&) = delete;
    TDialogAnswers& operator=(const TDialogAnswers&) = delete;

    template <typename TForm> void Then(std::function<void(TForm&)> act)
    {
        FActions.push_back([act](QDialog& dialog) {
            auto* form = qobject_cast<TForm*>(&dialog);
            ASSERT_NE(form, nullptr) << "another dialog: " << dialog.objectName().toStdString();
            act(*form);
        });
    }

    int Shown = 0;

private:
    std::deque<std::function<void(QDialog&)>> FActions;
};

// Runs the main thread's events until done() holds (at most a few seconds of real time).
inline bool PumpUntil(const std::function<bool()>& done)
{
    return QTest::qWaitFor(done, 5000);
}

// Tells the application to end, by quit or by exit ending its loops.
inline void EndApplication(bool quit)
{
    if (quit)
        QCoreApplication::quit();
    else
        QCoreApplication::exit(0);
}

// Runs the application's loop until it ends and gives its result. A dialog still up after a few
// seconds is closed and the loop ended with 7, so that a dialog nobody answers fails the test
// instead of holding it; that guard goes with the call and never touches a later loop.
inline int RunApplicationUntilItEnds()
{
    const QObject guard;
    QTimer::singleShot(5000, &guard, [] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(window); dialog != nullptr && dialog->isVisible())
                dialog->done(QDialog::Rejected);
        QCoreApplication::exit(7);
    });
    return QCoreApplication::exec();
}
