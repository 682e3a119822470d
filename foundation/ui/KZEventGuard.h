#pragma once

#include <QApplication>
#include <exception>
#include <utility>

// Qt's event loop is not exception-safe: an exception that unwinds through it leaves Qt in an
// undefined state. Every slot runs inside GuardEvent, and TKZApplication guards every event the
// same way, so that an escaping exception ends here instead.

// Hands an exception that escaped an event handler to the exception display (the "Application
// Error" box).
// e is null for an exception that is not a std::exception.
void ShowEventException(const std::exception* e) noexcept;

template <typename Fn> void GuardEvent(Fn&& handler) noexcept
{
    try {
        std::forward<Fn>(handler)();
    } catch (const std::exception& e) {
        ShowEventException(&e);
    } catch (...) {
        ShowEventException(nullptr);
    }
}

// The program's application object: delivers every event inside GuardEvent.
class TKZApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override;
};
