#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <array>
#include <cstdint>

// Time limits and pauses of the shell protocol. The program uses these values; tests may shorten
// them, but the read loop takes every one of them from here.
struct TShellTimings
{
    // One wait for data; the transport wakes earlier when data arrives.
    std::uint32_t WaitForDataMs = 500;
    // Silence after which the Bump button is offered.
    std::uint64_t BumpAfterMs = 5000;
    // Silence after which a read looks for a prompt that the shell redrew away from the end.
    std::uint64_t RedrawnPromptAfterMs = 2000;
    // Pauses between cycles after long runs of empty cycles, while the client throttles.
    int ShortPauseAfterEmptyCycles = 20;
    std::uint32_t ShortPauseMs = 50;
    int LongPauseAfterEmptyCycles = 120;
    std::uint32_t LongPauseMs = 500;
    // Limits counted from the last byte received.
    std::int32_t StandardMs = 600000;   // a command's own reply, as nearly every caller gives it
    std::int32_t RaisingFromMs = 10000; // a command's own limit of this or more raises
    std::int32_t LineFeedMs = 60000;    // after a bare line feed before or after a command
    std::int32_t AnswerMs = 60000;      // after an answer to a question of the device
    std::int32_t SuPasswordMs = 2000;   // after the password answer to su
    std::int32_t SuMs = 10000;          // the command su itself
    // A read that reached a password question waits this long for more: output that merely ends
    // with a line mentioning a password goes on (the prompt follows), a waiting device stays silent.
    std::uint32_t PasswordQuestionQuietMs = 300;
    std::int32_t GreetingMs = 4000;    // the device's greeting
    std::int32_t ConsoleMenuMs = 1000; // each key that leaves the console menu
};

// The reply of one read as it arrives. Each chunk is cleaned of the terminal sequences that erase and
// home the screen and of the shell's locale warning when it comes; a sequence split between chunks
// waits at the end of the reply, as received, until its last byte decides. What the stop rules ask of
// the whole reply is kept up to date from the new bytes only, so a read costs time in proportion to its
// reply, however many chunks bring it.
class TReplyBuffer
{
public:
    // The words the stop rules look for, beside the prompt.
    enum class TWord
    {
        Password,
        Hidden,
        Proceed,
        YesNo,
        AllowMissing,
        CommandNotFound,
        InstallPackage,
        NoYes
    };

    explicit TReplyBuffer(QByteArray prompt = {});

    void Append(QByteArrayView chunk);
    void Clear();

    // The reply so far: cleaned, except for a possible sequence at its end that is not complete yet.
    const QByteArray& Bytes() const { return FReply; }
    const QByteArray& Prompt() const { return FPrompt; }
    // Hands the reply over and starts afresh.
    QByteArray Take();
    bool Contains(TWord word) const { return LastIndexOf(word) >= 0; }
    bool ContainsPrompt() const;
    // The word stands in the last line (after the last line feed or carriage return).
    bool InLastLine(TWord word) const;
    // The last byte other than blanks and control characters, or 0 when there is none.
    char LastVisible() const;
    // Where the line after the first line feed begins, or -1 without a line feed.
    qsizetype SecondLineStart() const { return FFirstLineFeed < 0 ? -1 : FFirstLineFeed + 1; }

private:
    static constexpr int WordCount = 8;
    qsizetype LastIndexOf(TWord word) const;
    // The last occurrence of the needle that ends in the bytes not searched before.
    qsizetype LastIndexOfNew(QByteArrayView needle, qsizetype known) const;
    void Settle(qsizetype settled);

    QByteArray FPrompt;
    QByteArray FReply;
    // Bytes before this are cleaned for good; the rest may still be the start of a sequence.
    qsizetype FSettled = 0;
    // What the settled bytes hold: the last occurrence of each word and of the prompt (-1: none).
    std::array<qsizetype, WordCount> FLastWord;
    qsizetype FLastPrompt = -1;
    qsizetype FFirstLineFeed = -1;
    qsizetype FLastLineStart = 0;
    qsizetype FLastVisible = -1;
};

// What the stop rules of a read look at: the reply and the shell flags.
struct TReplyView
{
    const TReplyBuffer& Reply;
    bool CheckRm = false;
    bool CheckPassword = false;
    bool IsKali = false;
    bool IsFreeBSD = false;
    bool IsFreeBSD13 = false;
    bool IsManjaro = false;
};

// One stop rule: a read ends when it holds. The rules are tested in the order of StopRules.
struct TStopRule
{
    const char* Name;
    bool (*Holds)(const TReplyView& view);
};

extern const std::array<TStopRule, 8> StopRules;

// The first rule that holds, or nullptr.
const TStopRule* FirstStopRule(const TReplyView& view);
// The stop rules by name, in the order of StopRules.
enum class TStopRuleId
{
    Prompt,
    KaliPrompt,
    FreeBSD13Prompt,
    RemoveQuestion,
    PasswordQuestion,
    ManjaroQuestion,
    FreeBSDPackageQuestion,
    InstallCommandOffer,
};
TStopRuleId StopRuleId(const TStopRule& rule);

// The reply ends with the prompt, and it is the prompt alone or the prompt is not preceded by "="
// (the echo of "PS1=" and the prompt is not the prompt). An empty prompt never matches.
bool ReplyEndsWithPrompt(const QByteArray& reply, const QByteArray& prompt);
// A remove question: the reply, or its part after the echo's line break, begins with "rm:" and its
// last character other than blanks and control characters is "?".
bool IsRemoveQuestion(const QByteArray& reply);
// The device waits for a password: the last line of the reply (after its final line break, blanks
// trimmed) asks for one. A password merely mentioned in earlier output is no question.
bool IsPasswordQuestion(const QString& text);
// su refused the password: the reply is "sorry", or one of its lines is what su says on refusing
// (FreeBSD's "su: Sorry", Linux's "su: Authentication failure", busybox's "su: incorrect password").
bool IsSuRefusal(const QString& text);
// The device has no sudo: bash says "sudo: command not found", busybox ash "-sh: sudo: not found".
bool IsSudoMissing(const QString& text);
// sudo gave up after wrong passwords ("sudo: 3 incorrect password attempts").
bool IsSudoGivingUp(const QString& text);
// The line in which sudo refuses the account ("<user> is not in the sudoers file.", "Sorry, user
// <user> is not allowed to execute '<command>' as root on <host>.", "Sorry, user <user> may not run
// sudo on <host>."), trimmed; empty when there is none.
QString SudoRefusal(const QString& text);
// What the answer of "id -u" says: root, another user, or nothing (no line is a user id: the device
// has no id).
enum class TUserId
{
    Root,
    Other,
    Unknown,
};
TUserId UserIdFromAnswer(const QString& text);
bool IsFreeBSDPackageQuestion(const QString& text);
bool IsManjaroQuestion(const QString& text);
bool IsInstallCommandOffer(const QString& text);

// True when appending added bytes would take the reply beyond the largest size a reply may have.
bool ReplyWouldOverflow(qsizetype replySize, qsizetype added);

// The longest line typed into the device's shell, its line feed included: busybox's line editor
// keeps 1022 bytes of a line and drops the rest, which would cut a command anywhere.
inline constexpr qsizetype MaxTypedLine = 999;

// The command as sent: one line feed appended unless it already ends with a line feed, a carriage
// return or byte 4.
QByteArray CommandLine(const QByteArray& cmd);
// Removes the shell's echo of the command (followed by LF, else by CR LF) from the start of the reply.
void RemoveEcho(QByteArray& reply, const QByteArray& cmd);

// A reply as text for word tests and the log: UTF-8 when it is valid UTF-8, else Windows-1252.
QString DecodeReply(const QByteArray& reply);

// "SSH Timeout Exceeded (" and the whole seconds of the limit and "s)".
QString TimeoutMessage(std::int32_t timeoutMs);
// Whether a reply is worth a "SSH Result: " line in the log.
bool ShouldLogResult(const QString& text, bool showCmd, bool detailedLog);

// The bytes as one single-quoted word of the device's shell, every byte kept as it stands. A C shell
// expands "!" even between single quotes, so there it is put outside them with a backslash.
QByteArray ShellQuote(const QByteArray& bytes, bool cShell);
// True when the text is made only of characters that no shell treats specially, so that it may
// stand bare or between double quotes in a device command.
bool IsPlainShellWord(const QByteArray& text);
// True when the text holds a control character, which the device's terminal or line editor acts on
// even between quotes (a line feed ends the command, a tab completes a name, ^U erases the line).
bool HasControlChars(const QByteArray& text);
