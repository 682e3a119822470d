// The device's greeting: how long it is read, what it says about the shell, and the QNAP console menu.
#include "installer/detect/SystemDetection.h"
#include "tests/support/FormOnFakeShell.h"

#include <QComboBox>
#include <gtest/gtest.h>

namespace {

using TChunks = QList<TFakeShellTransport::TChunk>;

using SSHGreetingTest = TFormOnFakeTransportTest;

} // namespace

// The cases share one Form and run in order, so each greeting must also clear flags left by the
// case before. For example, the 12.4 greeting follows the 13.2 one and must turn isFreeBSD13 back
// to false.
TEST_F(SSHGreetingTest, TheGreetingTellsTheKindOfShell)
{
    struct TCase
    {
        const char* Greeting;
        bool FreeBSD, FreeBSD13, Kali, Manjaro;
    };
    // The fifth greeting never names Manjaro and the Debian one carries a second line, yet each
    // must give exactly the flags listed.
    const TCase cases[] = {
        {"FreeBSD 13.2-RELEASE (GENERIC) releng/13.2\r\n", true, true, false, false},
        {"FreeBSD 12.4-RELEASE\r\n", true, false, false, false},
        {"The programs included with the Kali GNU/Linux system are free software\r\n", false, false, true,
         false},
        {"Welcome to Manjaro\r\n", false, false, false, true},
        {"Use the search function of the web page\r\n", false, false, false, true},
        {"Linux debian 6.1.0-18-amd64\r\nWelcome\r\n", false, false, false, false},
        {"", false, false, false, false},
    };
    for (const TCase& c : cases) {
        // An empty greeting queues no chunk at all, so ReadGreeting meets only silence and must
        // leave all four flags false.
        if (*c.Greeting != 0)
            Transport.Queue({{c.Greeting}});
        Form.ReadGreeting();
        EXPECT_EQ(Form.isFreeBSD, c.FreeBSD) << c.Greeting;
        EXPECT_EQ(Form.isFreeBSD13, c.FreeBSD13) << c.Greeting;
        EXPECT_EQ(Form.isKALI, c.Kali) << c.Greeting;
        EXPECT_EQ(Form.isManjaro, c.Manjaro) << c.Greeting;
    }
    // None of these greetings is the QNAP menu, so reading them must send nothing to the device.
    EXPECT_TRUE(Transport.Sent.isEmpty());
}

TEST_F(SSHGreetingTest, TheGreetingIsReadUntilFourSecondsOfSilence)
{
    // The last device was FreeBSD 13; this one's greeting ends a line with "$ " and goes on.
    Form.isFreeBSD13 = true;
    Form.isFreeBSD = true;
    Form.DetailedLog = true;
    // The second chunk arrives 1500 ms after the first, so a read that stopped at the first "$ "
    // would miss the Manjaro line.
    Transport.Queue({{"Last login: today\r\nTip: use $ "}, {"\r\nWelcome to Manjaro\r\n$ ", {}, 1500}});
    const std::uint64_t start = Clock.TickCount64();
    Form.ReadGreeting();
    EXPECT_TRUE(Form.isManjaro);
    // A new greeting must clear the FreeBSD 13 flag left by the earlier device.
    EXPECT_FALSE(Form.isFreeBSD13);
    const std::uint64_t spent = Clock.TickCount64() - start;
    EXPECT_GE(spent, 1500u + 4000u);
    // The read ends 4000 ms after the last chunk; the extra 1000 ms is the slack allowed for the
    // end to be noticed.
    EXPECT_LE(spent, 1500u + 4000u + 1000u);
    EXPECT_TRUE(LogText().contains(QStringLiteral("Welcome to Manjaro")));
}

TEST_F(SSHGreetingTest, TheQnapConsoleMenuIsLeftWithQAndY)
{
    Transport.Queue({{"  Q: Quit (return to normal shell environment)\r\n  Please choose: "}});
    // Only the two exact lines get output; anything else sent meets silence.
    Transport.SetResponder([](const QByteArray& sent) -> TChunks {
        if (sent == "Q\n")
            return {{"Q\r\nQuit? (Y/N) "}};
        if (sent == "Y\n")
            return {{"Y\r\n[admin@NAS ~]# "}};
        return {};
    });
    Form.ReadGreeting();
    EXPECT_EQ(Form.Choices.InstallType, itQNAP);
    // Both the stored choice and the visible combo box must move to the QNAP entry.
    EXPECT_EQ(Form.cbInstallType->currentIndex(), itQNAP);
    EXPECT_EQ(Transport.Sent, QList<QByteArray>({"Q\n", "Y\n"}));
}
