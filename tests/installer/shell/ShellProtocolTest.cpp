// The pure pieces of the shell protocol: the stop rules in their order, the question tests, the
// cleaning of replies and the command line as sent.
#include "installer/shell/ShellProtocol.h"

#include <gtest/gtest.h>

namespace {

// One row per reply: the text received, the prompt the buffer is built with, six flags that switch
// rules on, and the expected rule, compared by text against the rule's Name.
struct TRuleCase
{
    const char* Reply;
    const char* Prompt;
    bool CheckRm;
    bool CheckPassword;
    bool Kali;
    bool FreeBSD;
    bool FreeBSD13;
    bool Manjaro;
    const char* Expected; // name of the first rule that holds, nullptr for none
};

} // namespace

TEST(ShellStopRules, FirstRuleThatHoldsEndsTheRead)
{
    // Rows built with this prompt test the prompt and the Kali rules. Rows with an empty prompt
    // test the case where no prompt is known.
    const char* const prompt = "EwuSxszwq210$";
    // Most rules appear twice, once with their flag set and once without. The flag-less twin
    // expects nullptr, so those rules fire only when asked for. The prompt rule and the install
    // offer need no flag. The FreeBSD 13 rule needs both FreeBSD flags. The Kali rule also needs a
    // known prompt.
    const TRuleCase cases[] = {
        {"ls\r\nfile\r\nEwuSxszwq210$", prompt, false, false, false, false, false, false,
         "reply ends with the prompt"},
        {"EwuSxszwq210$", prompt, false, false, false, false, false, false, "reply ends with the prompt"},
        // The echo of PS1= and the prompt is not the prompt coming back.
        {"PS1=EwuSxszwq210$", prompt, false, false, false, false, false, false, nullptr},
        {"PS1=EwuSxszwq210$\r\nEwuSxszwq210$", prompt, false, false, false, false, false, false,
         "reply ends with the prompt"},
        // No prompt known: nothing matches it, not even an empty reply.
        {"", "", false, false, false, false, false, false, nullptr},
        {"anything $ ", "", false, false, true, false, false, false, nullptr},
        {"x\r\nEwuSxszwq210$ \x1b[7m\r\n", prompt, false, false, true, false, false, false,
         "Kali prompt anywhere"},
        {"x\r\nEwuSxszwq210$ \x1b[7m\r\n", prompt, false, false, false, false, false, false, nullptr},
        {"uname\r\nFreeBSD\r\n$ ", "", false, false, false, true, true, false, "FreeBSD 13 prompt"},
        {"su\r\nroot@bsd:~ # ", "", false, false, false, true, true, false, "FreeBSD 13 prompt"},
        {"uname\r\nFreeBSD\r\n$ ", "", false, false, false, true, false, false, nullptr},
        {"rm: remove regular file 'a'? ", prompt, true, false, false, false, false, false, "remove question"},
        {"rm: remove regular file 'a'? \x1b", prompt, true, false, false, false, false, false,
         "remove question"},
        {"rm a\r\nrm: remove regular file 'a'? ", prompt, true, false, false, false, false, false,
         "remove question"},
        {"rm: remove regular file 'a'? ", prompt, false, false, false, false, false, false, nullptr},
        {"ls\r\nfile\r\nrm: remove? ", prompt, true, false, false, false, false, false, nullptr},
        {"rm: cannot remove 'a': No such file", prompt, true, false, false, false, false, false, nullptr},
        {"[sudo] password for admin: ", prompt, false, true, false, false, false, false, "password question"},
        {"[sudo] password for admin: ", prompt, false, false, false, false, false, false, nullptr},
        {"Proceed with installation? [Y/n] ", prompt, false, false, false, false, false, true,
         "Manjaro question"},
        {"Proceed with installation? [Y/n] ", prompt, false, false, false, false, false, false, nullptr},
        {"Allow missing depends? [Y/n]: ", prompt, false, false, false, true, false, false,
         "FreeBSD package question"},
        {"bash: x: command not found\r\nInstall package 'x'? (N/y)", prompt, false, false, false, false,
         false, false, "offer to install a missing command"},
        // Order: the prompt at the end wins over a question in the same reply.
        {"[sudo] password for admin: \r\nEwuSxszwq210$", prompt, false, true, false, false, false, false,
         "reply ends with the prompt"},
    };
    // Each row is fed in two ways. In the byte-at-a-time feed, an escape sequence or a word split
    // across Append calls must give the same buffer as one Append.
    for (const TRuleCase& c : cases) {
        // Whole, and a byte at a time: the rules must see the same reply either way.
        TReplyBuffer whole{QByteArray(c.Prompt)};
        whole.Append(c.Reply);
        TReplyBuffer pieces{QByteArray(c.Prompt)};
        for (const char byte : QByteArrayView(c.Reply))
            pieces.Append(QByteArrayView(&byte, 1));
        // The same flags go with both buffers, so any difference in the chosen rule comes from how
        // the bytes arrived.
        for (const TReplyBuffer* reply : {&whole, &pieces}) {
            const TReplyView view{*reply,    c.CheckRm,   c.CheckPassword, c.Kali,
                                  c.FreeBSD, c.FreeBSD13, c.Manjaro};
            // The result is a pointer into the StopRules table, or nullptr when no rule holds. The
            // table is tried in order, so the last row's prompt beats its password question.
            const TStopRule* rule = FirstStopRule(view);
            // gtest builds the streamed message only when the expectation fails, and then rule is
            // non-null, so rule->Name is reached only for a real rule.
            if (c.Expected == nullptr)
                EXPECT_EQ(rule, nullptr) << c.Reply << " stopped by " << rule->Name;
            else
                EXPECT_TRUE(rule != nullptr && QByteArray(rule->Name) == c.Expected) << c.Reply;
        }
    }
}

// Each true row has a last line ending in "password:", in either case, followed only by spaces or
// tabs. A trailing line break moves the question off the last line, as in "Password: \r\n". Other
// wording before the colon, as in "(hidden): ", does not count.
TEST(ShellStopRules, APasswordIsAskedForOnlyOnTheLastLine)
{
    const std::pair<const char*, bool> cases[] = {
        {"[sudo] password for admin: ", true},
        {"su\r\nPassword:", true},
        {"Password: \t", true},
        {"Enter password (hidden): ", false},
        // Output that mentions a password is no question.
        {"cat /etc/motd\r\nChange your password regularly.\r\n", false},
        {"Password changed.\r\nok", false},
        {"Password: \r\n", false},
        {"", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(IsPasswordQuestion(QString::fromLatin1(text)), expected) << text;
}

// The refusals are "Sorry" as the whole text, or a line beginning "su: " with a known failure
// phrase. A line that merely starts with "Sorry," followed by more words is not a refusal.
TEST(ShellStopRules, SuRefusals)
{
    const std::pair<const char*, bool> cases[] = {
        {"Sorry", true},
        {"\r\nsu: Sorry\r\n$ ", true},
        {"\r\nsu: Authentication failure\r\nnas$ ", true},
        {"\r\nsu: incorrect password\r\n", true},
        {"\r\nnas:~# ", false},
        {"\r\nSorry, try again later? no\r\n# ", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(IsSuRefusal(QString::fromLatin1(text)), expected) << text;
}

// The first loop checks id to table entry. The second checks entry to id, by asking StopRuleId for
// each rule and comparing addresses with the slot at that index. Reordering StopRules without
// TStopRuleId breaks one of the two.
TEST(ShellStopRules, EachRuleIsKnownByItsPlaceInTheTable)
{
    const std::pair<TStopRuleId, const char*> names[] = {
        {TStopRuleId::Prompt, "reply ends with the prompt"},
        {TStopRuleId::PasswordQuestion, "password question"},
        {TStopRuleId::InstallCommandOffer, "offer to install a missing command"},
    };
    for (const auto& [id, name] : names)
        EXPECT_STREQ(StopRules[static_cast<std::size_t>(id)].Name, name);
    for (const TStopRule& rule : StopRules)
        EXPECT_EQ(&StopRules[static_cast<std::size_t>(StopRuleId(rule))], &rule);
}

// IsSudoMissing needs "sudo" as the whole command word after the shell's name: a path ending in
// /sudo or a longer name such as sudoedit gives false.
TEST(ShellStopRules, AMissingSudoAndTheUserIdInEveryShellsWords)
{
    const std::pair<const char*, bool> missing[] = {
        {"-bash: sudo: command not found\r\n", true},
        {"-sh: sudo: not found\r\n", true},
        {"sh: sudo: not found\r\n", true},
        {"ls: /tmp/sudo: not found\r\n", false},
        {"sh: sudoedit: not found\r\n", false},
    };
    for (const auto& [text, expected] : missing)
        EXPECT_EQ(IsSudoMissing(QString::fromLatin1(text)), expected) << text;

    // SudoRefusal returns the refusal line without its line breaks. Wrong-password messages are
    // not refusals and give an empty string.
    const std::pair<const char*, const char*> refusals[] = {
        {"\r\nadmin is not in the sudoers file.\r\n", "admin is not in the sudoers file."},
        {"admin is not in the sudoers file.  This incident will be reported.\r\n",
         "admin is not in the sudoers file.  This incident will be reported."},
        {"Sorry, user admin is not allowed to execute '/usr/bin/dpkg -i x.deb' as root on nas.\r\n",
         "Sorry, user admin is not allowed to execute '/usr/bin/dpkg -i x.deb' as root on nas."},
        {"Sorry, user admin may not run sudo on nas.\r\n", "Sorry, user admin may not run sudo on nas."},
        {"Sorry, try again.\r\n[sudo] password for admin: ", ""},
        {"sudo: 3 incorrect password attempts\r\n", ""},
    };
    for (const auto& [text, refusal] : refusals)
        EXPECT_EQ(SudoRefusal(QString::fromLatin1(text)), QLatin1String(refusal)) << text;

    // A line of digits decides the id, even after a failed su line. 0 is Root and any other number
    // is Other. A number too long to hold, an error message, or empty text gives Unknown.
    const std::pair<const char*, TUserId> ids[] = {
        {"0\r\n", TUserId::Root},
        {"\r\n1000\r\n", TUserId::Other},
        {"su: incorrect password\r\n1026\r\n", TUserId::Other},
        {"-sh: id: not found\r\n", TUserId::Unknown},
        {"99999999999999999999999\r\n", TUserId::Unknown},
        {"", TUserId::Unknown},
    };
    for (const auto& [text, expected] : ids)
        EXPECT_EQ(UserIdFromAnswer(QString::fromLatin1(text)), expected) << text;
}

// The erase and cursor sequences [K, [H and [J are dropped, but [7m stays. The locale warning's
// text goes while its own line break stays, so "d\r\n" is followed by an empty line.
TEST(ShellReplies, CleaningRemovesScreenSequencesAndTheLocaleWarning)
{
    TReplyBuffer reply;
    reply.Append("\x1b[Ka\x1b[Hb\x1b[Jc\x1b[7md\r\n"
                 "warning: /bin/sh: setlocale: LC_ALL: cannot change locale (en_GB.UTF-8)\r\n");
    EXPECT_EQ(reply.Bytes(), QByteArray("abc\x1b[7md\r\n\r\n"));
    // The start of a sequence stays until the bytes after it decide.
    reply.Append("e\x1b[");
    EXPECT_EQ(reply.Bytes(), QByteArray("abc\x1b[7md\r\n\r\ne\x1b["));
    // The K completes the held "\x1b[" into an erase sequence, so all three bytes vanish. " warn"
    // is shown at once even though it could begin the warning.
    reply.Append("Kf warn");
    EXPECT_EQ(reply.Bytes(), QByteArray("abc\x1b[7md\r\n\r\nef warn"));
    // "warned" is not the locale warning, so nothing is taken back.
    reply.Append("ed");
    EXPECT_EQ(reply.Bytes(), QByteArray("abc\x1b[7md\r\n\r\nef warned"));
}

TEST(ShellReplies, AReplyCleansAlikeInOneChunkAndInAnyPieces)
{
    // Sequences, the warning and a UTF-8 character ("ü" and "€") in the middle of words, lines and
    // questions, so that some cut falls inside each of them.
    const QByteArray received = "ls\r\nGr\xc3\xbc\x1b[Kn\r\n\x1b[H\x1b[J"
                                "warning: /bin/sh: setlocale: LC_ALL: cannot change locale (en_GB.UTF-8)\r\n"
                                "5 \xe2\x82\xac \x1b[1m\x1b\x1b[Kwarning: partial\r\n"
                                "[sudo] pass\x1b[Kword for admin: ";
    // "\x1b\x1b[K" leaves one lone escape, because the second escape opens the erase sequence.
    // "warning: partial" is not the locale warning and stays. Removing [K inside "pass…word"
    // rejoins the word, so the password question is found.
    const QByteArray cleaned = "ls\r\nGr\xc3\xbcn\r\n\r\n5 \xe2\x82\xac \x1b[1m\x1bwarning: partial\r\n"
                               "[sudo] password for admin: ";

    // LastVisible gives ':' although the reply ends in a space, so trailing blanks are not
    // visible. DecodeReply must turn the cleaned bytes into the same text as a UTF-8 decode.
    auto check = [&](const TReplyBuffer& reply, const std::string& how) {
        EXPECT_EQ(reply.Bytes(), cleaned) << how;
        EXPECT_EQ(DecodeReply(reply.Bytes()), QString::fromUtf8(cleaned)) << how;
        EXPECT_TRUE(reply.InLastLine(TReplyBuffer::TWord::Password)) << how;
        EXPECT_EQ(reply.LastVisible(), ':') << how;
    };
    TReplyBuffer whole;
    whole.Append(received);
    check(whole, "in one chunk");
    TReplyBuffer bytes;
    for (const char byte : received)
        bytes.Append(QByteArrayView(&byte, 1));
    check(bytes, "byte by byte");
    // Every two-piece split from 1 to size-1 is tried. Some split therefore lands inside each
    // sequence, inside the warning and between the bytes of each UTF-8 character.
    for (qsizetype cut = 1; cut < received.size(); ++cut) {
        TReplyBuffer two;
        two.Append(received.first(cut));
        two.Append(received.sliced(cut));
        check(two, "cut at " + std::to_string(cut));
    }
}

// CommandLine adds "\n" only when the command does not already end in \n, \r or the byte 0x04.
TEST(ShellReplies, CommandLineAndEcho)
{
    EXPECT_EQ(CommandLine("ls"), QByteArray("ls\n"));
    EXPECT_EQ(CommandLine("ls\n"), QByteArray("ls\n"));
    EXPECT_EQ(CommandLine("ls\r"), QByteArray("ls\r"));
    EXPECT_EQ(CommandLine("ls\x04"), QByteArray("ls\x04"));

    // RemoveEcho drops the first line only when it is exactly the command, with its "\n" received
    // as "\r\n". A longer command line, or an echo that is not first, is left in place.
    const std::tuple<const char*, const char*, const char*> echoes[] = {
        {"ls\n", "ls\n", ""},
        {"ls\n", "ls\r\nfile\r\n", "file\r\n"},
        {"ls\n", "ls -al\r\n", "ls -al\r\n"},
        {"ls\n", "file\r\nls\r\n", "file\r\nls\r\n"},
    };
    for (const auto& [cmd, received, left] : echoes) {
        QByteArray reply(received);
        RemoveEcho(reply, cmd);
        EXPECT_EQ(reply, QByteArray(left)) << received;
    }
}

// Milliseconds are truncated to whole seconds, so 9999 gives 9s. The size limit is 2147483647
// bytes in all: 2147483000 + 647 reaches it exactly and still fits, while + 648 is one byte over.
TEST(ShellReplies, TimeoutTextAndSizeLimit)
{
    EXPECT_EQ(TimeoutMessage(600000), QStringLiteral("SSH Timeout Exceeded (600s)"));
    EXPECT_EQ(TimeoutMessage(10000), QStringLiteral("SSH Timeout Exceeded (10s)"));
    EXPECT_EQ(TimeoutMessage(9999), QStringLiteral("SSH Timeout Exceeded (9s)"));
    EXPECT_FALSE(ReplyWouldOverflow(2147483000, 647));
    EXPECT_TRUE(ReplyWouldOverflow(2147483000, 648));
    EXPECT_TRUE(ReplyWouldOverflow(0, qsizetype(1) << 40));
}

// Text alone is logged when it holds "Permission denied" or "Segmentation fault". A "not found"
// text is logged only when the second argument is true. Any text is logged when the third argument
// is true, and "all good" with only the second argument set is not logged.
TEST(ShellReplies, ResultsWorthALogLine)
{
    EXPECT_TRUE(ShouldLogResult(QStringLiteral("x"), false, true));
    EXPECT_TRUE(ShouldLogResult(QStringLiteral("sh: x: not found"), true, false));
    EXPECT_FALSE(ShouldLogResult(QStringLiteral("sh: x: not found"), false, false));
    EXPECT_TRUE(ShouldLogResult(QStringLiteral("Permission denied"), false, false));
    EXPECT_TRUE(ShouldLogResult(QStringLiteral("Segmentation fault"), false, false));
    EXPECT_FALSE(ShouldLogResult(QStringLiteral("all good"), true, false));
}

// Everything goes inside single quotes, so $, backquotes and backslashes reach the shell as
// written. An embedded quote becomes '\'' and empty input becomes ''. With the second argument
// true, each '!' is placed outside the quotes as \!.
TEST(ShellReplies, QuotingKeepsEveryByte)
{
    EXPECT_EQ(ShellQuote("a $HOME `id` \\n \"q\"", false), QByteArray("'a $HOME `id` \\n \"q\"'"));
    EXPECT_EQ(ShellQuote("it's", false), QByteArray("'it'\\''s'"));
    EXPECT_EQ(ShellQuote("", false), QByteArray("''"));
    EXPECT_EQ(ShellQuote("#!/bin/sh", true), QByteArray("'#'\\!'/bin/sh'"));
    EXPECT_EQ(ShellQuote("#!/bin/sh", false), QByteArray("'#!/bin/sh'"));
}
