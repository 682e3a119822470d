// A program that ends while its progress dialog is visible: "exit" ends the event loop directly,
// "quit" asks the windows to close first. Either must end the program, and without a crash.
#include "foundation/ui/Progress.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool quit = argc > 1 && qstrcmp(argv[1], "quit") == 0;
    FProgress()->StartMsg(QStringLiteral("Working"), true, QString(), false);
    if (!FProgress()->IsVisibleOrEmbedded())
        return 2;
    QTimer::singleShot(0, [quit] {
        if (quit)
            QCoreApplication::quit();
        else
            QCoreApplication::exit(0);
    });
    // A loop that does not end is the fault; real time is the only clock a whole program has.
    QTimer::singleShot(5000, [] {
        std::fputs("the event loop kept running after the program was told to end\n", stderr);
        std::_Exit(3);
    });
    return QApplication::exec();
}
