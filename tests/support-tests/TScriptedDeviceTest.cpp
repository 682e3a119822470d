/*
 * Tests the scripted test device and the shell output filter. A TTestDevice plays a TDeviceScript
 * of steps (send text, wait for keys, pause, trickle, drop, close, or hand over to a real shell)
 * to an SSH client. Each device test logs in with TSshTestClient, reads until some text appears
 * and checks Output and what the device received. The last two tests feed TShellOutputFilter text
 * in pieces and check what it drops, holds back or counts.
 */
#include "tests/support/devicesim/TDeviceProfiles.h"
#include "tests/support/devicesim/TDeviceRoot.h"
#include "tests/support/devicesim/TShellOutputFilter.h"
#include "tests/support/devicesim/TSshTestClient.h"
#include "tests/support/devicesim/TTestDevice.h"

#include <gtest/gtest.h>

namespace {

// A failing ASSERT_TRUE in a helper returns only from the helper, so the calling test keeps
// running after a failed login.
void Login(TSshTestClient& client, const TTestDevice& device)
{
    ASSERT_TRUE(client.OpenShell(device.Port(), device.User(), device.Password())) << client.Error();
}

} // namespace

TEST(TScriptedDeviceTest, QnapConsoleMenuWaitsForItsKeys)
{
    // Each Expect holds the script until the client sends that key, so the (Y/N) question can only
    // come after "Q".
    TTestDevice device(TDeviceScript{Step::Send(DeviceProfiles::QnapConsoleMenu), Step::Expect("Q"),
                                     Step::Send("Q\r\n  Leave the console menu? (Y/N): "), Step::Expect("Y"),
                                     Step::Send("Y\r\n[admin@NAS ~]# ")});
    TSshTestClient client;
    Login(client, device);
    ASSERT_TRUE(client.ReadUntil("Q: Quit"));
    // The 200 ms read gives a script that did not wait time to send its next step, so no "(Y/N)"
    // in Output means the Expect held it.
    client.ReadFor(200);
    EXPECT_EQ(client.Output().find("(Y/N)"), std::string::npos) << "the menu waits for Q";
    client.Write("Q");
    ASSERT_TRUE(client.ReadUntil("(Y/N): "));
    client.Write("Y");
    ASSERT_TRUE(client.ReadUntil("[admin@NAS ~]# "));
    // Received holds exactly the keys the client wrote, in order.
    EXPECT_EQ(device.Received(), "QY");
}

TEST(TScriptedDeviceTest, GreetingsOfOtherSystems)
{
    // A fresh device and client for each banner; each script only sends the greeting.
    for (const char* greeting : {DeviceProfiles::FreeBSD13Banner, DeviceProfiles::KaliBanner}) {
        TTestDevice device(TDeviceScript{Step::Send(greeting)});
        TSshTestClient client;
        Login(client, device);
        EXPECT_TRUE(client.ReadUntil(greeting)) << client.Output();
    }
    // The banner constants themselves must name their systems.
    EXPECT_NE(std::string(DeviceProfiles::FreeBSD13Banner).find("FreeBSD 13"), std::string::npos);
    EXPECT_NE(std::string(DeviceProfiles::KaliBanner).find("Kali GNU/Linux"), std::string::npos);
}

TEST(TScriptedDeviceTest, SilenceTrickleAndASplitSequence)
{
    // Silence for 400 ms, then a slow trickle, then an escape sequence split across two sends 300
    // ms apart.
    TTestDevice device(TDeviceScript{Step::Pause(400), Step::Trickle("slow", 60), Step::Send("abc\x1b["),
                                     Step::Pause(300), Step::Send("Kdef")});
    TSshTestClient client;
    Login(client, device);
    // 150 ms falls inside the 400 ms pause, so nothing has arrived yet.
    client.ReadFor(150);
    EXPECT_EQ(client.Output(), "") << "the device is silent first";
    ASSERT_TRUE(client.ReadUntil("s"));
    // Stopping at the first "s" before all of "slow" is in Output shows the trickle sends it in
    // pieces.
    EXPECT_NE(client.Output(), "slow") << "the text trickles in";
    ASSERT_TRUE(client.ReadUntil("slowabc\x1b["));
    // The 300 ms pause keeps "Kdef" out of Output when the read stops after the sequence's first
    // half.
    EXPECT_EQ(client.Output(), "slowabc\x1b[") << "the sequence's second half comes later";
    ASSERT_TRUE(client.ReadUntil("Kdef"));
    EXPECT_EQ(client.Output(), "slowabc\x1b[Kdef");
}

TEST(TScriptedDeviceTest, DropAndCloseEndTheConnection)
{
    // Both ending steps must end the channel after the text before them has been delivered.
    for (const TScriptStep& end : {Step::Drop(), Step::Close()}) {
        TTestDevice device(TDeviceScript{Step::Send("bye\r\n"), end});
        TSshTestClient client;
        Login(client, device);
        // A read for text that never comes, limited to 3000 ms, gives the connection time to end;
        // its result is ignored.
        client.ReadUntil("never", 3000);
        EXPECT_EQ(client.Output(), "bye\r\n");
        EXPECT_FALSE(client.ChannelOpen());
    }
}

TEST(TScriptedDeviceTest, AnUnmetExpectationEndsTheSession)
{
    TTestDevice device(TDeviceScript{Step::Expect("Q", 200), Step::Send("after")});
    TSshTestClient client;
    Login(client, device);
    // "x" is not the expected "Q", so the Expect is never met, "after" is never sent, and the
    // session ends instead.
    client.Write("x");
    EXPECT_FALSE(client.ReadUntil("after", 3000));
    EXPECT_FALSE(client.ChannelOpen());
}

TEST(TScriptedDeviceTest, MenuThenTheRealShell)
{
    // The test runs only where a real shell can start; otherwise the reason becomes the skip
    // message.
    if (const std::string reason = RealShellUnavailableReason(); !reason.empty())
        GTEST_SKIP() << reason;
    TTestDeviceOptions options;
    options.Profile = DeviceProfiles::ReadyNas();
    // Step::Shell hands the session from the script to a real shell of the ReadyNas profile, whose
    // prompt and uname answer are checked below.
    options.Script = {Step::Send(DeviceProfiles::QnapConsoleMenu), Step::Expect("Q"), Step::Shell()};
    TTestDevice device(options);
    TSshTestClient client;
    Login(client, device);
    ASSERT_TRUE(client.ReadUntil("Q: Quit"));
    client.Write("Q");
    ASSERT_TRUE(client.ReadUntil("admin@nas:~$ ")) << client.Output();
    EXPECT_EQ(client.Run("uname -m"), "armv7l\r\n");
}

TEST(TShellOutputFilterTest, RemovesBannerAndCursorQuestionAcrossChunks)
{
    const std::string banner = "\r\n\r\nBusyBox v1.35.0 (Debian) built-in shell (ash)\r\n"
                               "Enter 'help' for a list of built-in commands.\r\n\r\n";
    // The text holds two cursor-position questions (ESC [6n) and a BusyBox banner between the
    // prompts; the expected output has all three removed.
    const std::string shown = "hello\r\n$ \x1b[6n" + banner + "# \x1b[6nls\r\n";
    // Every pair of cut points, stepped by 3 and 7, splits the text into three feeds; e.g. cut1 =
    // 12 ends the first feed at "\x1b[6" and leaves the "n" to the second.
    for (std::size_t cut1 = 0; cut1 <= shown.size(); cut1 += 3) {
        for (std::size_t cut2 = cut1; cut2 <= shown.size(); cut2 += 7) {
            TShellOutputFilter filter;
            std::string out = filter.Feed(shown.substr(0, cut1));
            out += filter.Feed(shown.substr(cut1, cut2 - cut1));
            out += filter.Feed(shown.substr(cut2));
            // Release returns text still held back as a possible start of something filtered.
            out += filter.Release();
            ASSERT_EQ(out, "hello\r\n$ # ls\r\n") << cut1 << " " << cut2;
            // Each question is answered once, however it was cut.
            ASSERT_EQ(filter.TakeCursorQuestions(), 2) << cut1 << " " << cut2;
            // TakeCursorQuestions resets the count, so a second call gives 0.
            ASSERT_EQ(filter.TakeCursorQuestions(), 0);
        }
    }
}

TEST(TShellOutputFilterTest, HoldsOnlyWhatMayBeginAFilteredText)
{
    TShellOutputFilter filter;
    // The trailing "\r\n" is held because it may begin a banner; the next feed shows it was not
    // one and emits it first.
    EXPECT_EQ(filter.Feed("line\r\n"), "line");
    EXPECT_TRUE(filter.Holding());
    EXPECT_EQ(filter.Feed("next\x1b"), "\r\nnext");
    // The held ESC turns out to start a bold sequence, not a cursor question, so it passes through
    // whole and nothing stays held.
    EXPECT_EQ(filter.Feed("[1m"), "\x1b[1m");
    EXPECT_FALSE(filter.Holding());
    // Text that begins like the banner is held while it might still be one; Release gives it back
    // unchanged.
    EXPECT_EQ(filter.Feed("\r\n\r\nBusyBox v9 is mentioned, but no banner follows"), "");
    EXPECT_EQ(filter.Release(), "\r\n\r\nBusyBox v9 is mentioned, but no banner follows");
}
