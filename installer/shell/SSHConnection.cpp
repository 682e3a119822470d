// The connection of one run: the client made and opened, the device's greeting read and classified,
// and the client's events reported in the log.
#include "KZGlobal.h"
#include "LinuxInstallerMain.h"

#include <QComboBox>
#include <QLineEdit>

namespace {

// The install type of a QNAP device, known from its console menu before detection runs.
constexpr int QnapInstallType = 6;

} // namespace

void TForm1::ReadGreeting()
{
    // This is another device: what the last one's greeting said must not end this greeting early.
    isFreeBSD = false;
    isFreeBSD13 = false;
    isKALI = false;
    isManjaro = false;
    QByteArray greeting;
    ReceiveCmdReply(false, ShellTimings.GreetingMs, false, false, false, true, greeting);
    if (DetailedLog) {
        QString text;
        DecodeUTF8OrAnsi(greeting, text);
        Log(text);
    }
    ClassifyGreeting(greeting);
}

void TForm1::ClassifyGreeting(const QByteArray& greeting)
{
    QString text;
    DecodeUTF8OrAnsi(greeting, text);
    isFreeBSD = text.contains(QLatin1String("FreeBSD"));
    isFreeBSD13 = text.contains(QLatin1String("FreeBSD 13"));
    isKALI = text.contains(QLatin1String("Kali GNU/Linux"));
    const QString upper = text.toUpper();
    isManjaro = upper.contains(QLatin1String("MANJARO")) || upper.contains(QLatin1String("ARCH"));
    if (text.contains(QLatin1String("Q: Quit"))) {
        cbInstallType->setCurrentIndex(QnapInstallType);
        QByteArray reply;
        ExecuteCmd(false, "Q", false, true, ShellTimings.ConsoleMenuMs, reply);
        ExecuteCmd(false, "Y", false, true, ShellTimings.ConsoleMenuMs, reply);
    }
}
