// A program that ends while its progress dialog is visible: "exit" ends the event loop directly,
// "quit" asks the windows to close first, "quit-nested" runs a nested event loop while the quit is
// handled, before the windows are closed (another part of the program asking something), and
// "held" ends while a worker is stuck inside the dialog (a long transfer). Each must end the
// program, and without a crash.
#include "foundation/ui/Progress.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace {

// Handles the application's Quit with a nested event loop of 100 ms, then lets it go on.
class TAskWhileQuitting : public QObject
{
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) {
            QEventLoop loop;
            QTimer::singleShot(100, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A program that does not end is the fault; real time is the only clock a whole program has,
    // and a thread watches it because the main thread may be the one that hangs.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(10));
        std::fputs("the program kept running after it was told to end\n", stderr);
        std::_Exit(3);
    }).detach();
    QApplication app(argc, argv);
    const QByteArray how = argc > 1 ? QByteArray(argv[1]) : QByteArray("exit");
    // Installed first, so it runs after any handling of the Quit installed later.
    TAskWhileQuitting askWhileQuitting;
    if (how == "quit-nested")
        app.installEventFilter(&askWhileQuitting);
    FProgress()->StartMsg(QStringLiteral("Working"), true, QString(), false);
    if (!FProgress()->IsVisibleOrEmbedded())
        return 2;
    if (how == "held") {
        std::atomic<bool> inside = false;
        std::thread([&inside] {
            ProgressFromThreadAllowed = true;
            const TProgressRef form = FProgress();
            inside = true;
            std::promise<void>().get_future().wait(); // never comes back
        }).detach();
        while (!inside)
            std::this_thread::yield();
    }
    QTimer::singleShot(0, [how] {
        if (how == "quit" || how == "quit-nested")
            QCoreApplication::quit();
        else
            QCoreApplication::exit(0);
    });
    return QApplication::exec();
}
