/*
 * Decides when a shell reply is complete and keeps that reply cleaned and indexed as it grows.
 * TReplyBuffer appends each chunk and strips the erase and home sequences and the locale warning
 * in place. Through Settle, it caches positions for the settled bytes: the first line feed, the
 * last line start, the last visible byte, and the last occurrence of each word and of the prompt.
 * Queries rescan only the short unsettled tail. The stop rules read these through a TReplyView,
 * FirstStopRule returns the first rule that holds, and StopRuleId turns it back into an index. The
 * free functions classify, quote, decode and log commands and replies.
 */
#include "installer/shell/ShellProtocol.h"

#include "foundation/core/KZGlobal.h"
#include <algorithm>
#include <cstring>

#include <QRegularExpression>
#include <QStringList>
#include <limits>

namespace {

// An empty word list gives true; otherwise every word must occur somewhere in the text.
bool ContainsAll(const QString& text, std::initializer_list<QLatin1String> words)
{
    for (const QLatin1String& word : words)
        if (!text.contains(word))
            return false;
    return true;
}

// Uses the bytes with any unsettled tail, so an incomplete escape sequence at the end keeps this
// false until the next chunk decides it.
bool RuleEndsWithPrompt(const TReplyView& view)
{
    return ReplyEndsWithPrompt(view.Reply.Bytes(), view.Reply.Prompt());
}

// A Kali shell redraws its prompt, so it need not stand at the end.
bool RuleKaliPromptAnywhere(const TReplyView& view)
{
    return view.IsKali && view.Reply.ContainsPrompt();
}

// FreeBSD 13 keeps its own prompt.
bool RuleFreeBSD13Prompt(const TReplyView& view)
{
    const QByteArray& reply = view.Reply.Bytes();
    // Requires "# " or "$ " as the very last bytes; a further blank or line break after it fails
    // the test.
    return view.IsFreeBSD13 && (reply.endsWith("# ") || reply.endsWith("$ "));
}

// The tests of IsRemoveQuestion, IsPasswordQuestion and the question tests below, on what the reply
// buffer keeps of the whole reply.
bool RuleRemoveQuestion(const TReplyView& view)
{
    // Same test as IsRemoveQuestion, but it uses the cached first line feed instead of searching
    // the reply on every cycle.
    if (!view.CheckRm || view.Reply.LastVisible() != '?')
        return false;
    const QByteArray& reply = view.Reply.Bytes();
    const qsizetype afterEcho = view.Reply.SecondLineStart();
    return reply.startsWith("rm:") ||
           (afterEcho >= 0 && QByteArrayView(reply).sliced(afterEcho).startsWith("rm:"));
}

bool RulePasswordQuestion(const TReplyView& view)
{
    using TWord = TReplyBuffer::TWord;
    // The words are tested against the position where the last line starts, so a password
    // mentioned on an earlier line does not count.
    return view.CheckPassword && view.Reply.InLastLine(TWord::Password) &&
           !view.Reply.InLastLine(TWord::Hidden);
}

bool RuleManjaroQuestion(const TReplyView& view)
{
    using TWord = TReplyBuffer::TWord;
    // Unlike the password rule, both words may stand anywhere in the reply, not only in the last
    // line.
    return view.IsManjaro && view.Reply.Contains(TWord::Proceed) && view.Reply.Contains(TWord::YesNo);
}

bool RuleFreeBSDPackageQuestion(const TReplyView& view)
{
    using TWord = TReplyBuffer::TWord;
    return view.IsFreeBSD && view.Reply.Contains(TWord::AllowMissing) && view.Reply.Contains(TWord::YesNo);
}

bool RuleInstallCommandOffer(const TReplyView& view)
{
    using TWord = TReplyBuffer::TWord;
    return view.Reply.Contains(TWord::CommandNotFound) && view.Reply.Contains(TWord::InstallPackage) &&
           view.Reply.Contains(TWord::NoYes);
}

bool IsBlankOrControl(char c)
{
    // Space and every byte below it count, as does DEL; the unsigned cast keeps bytes 128 and
    // above visible.
    return static_cast<unsigned char>(c) <= 32 || c == 127;
}

// What a reply is cleaned of.
constexpr std::array<QByteArrayView, 4> Removed{
    QByteArrayView("\x1b[K"), QByteArrayView("\x1b[H"), QByteArrayView("\x1b[J"),
    QByteArrayView("warning: /bin/sh: setlocale: LC_ALL: cannot change locale (en_GB.UTF-8)")};

// In the order of TReplyBuffer::TWord.
constexpr std::array<QByteArrayView, 8> Words{
    QByteArrayView("assword"),       QByteArrayView("(hidden)"),  QByteArrayView("Proceed"),
    QByteArrayView("Y/n"),           QByteArrayView("Allow mis"), QByteArrayView("command not found"),
    QByteArrayView("nstall packag"), QByteArrayView("N/y")};

// Partial means the remaining bytes are a proper prefix of a removed text, so cleaning must wait
// for more input.
enum class TMatch
{
    None,
    Partial,
    Whole
};

// Whether one of the removed texts starts at the start of the bytes, or may start there once more
// bytes come.
TMatch RemovedAt(QByteArrayView bytes, qsizetype& length)
{
    // Entries are tried in the order of Removed. For example, the two bytes ESC '[' alone are a
    // prefix of the first entry, so the result is Partial.
    for (const QByteArrayView removed : Removed) {
        if (bytes.startsWith(removed)) {
            length = removed.size();
            return TMatch::Whole;
        }
        // A tail at least as long as the text that still does not start with it yields no match
        // for that entry.
        if (bytes.size() < removed.size() && removed.startsWith(bytes))
            return TMatch::Partial;
    }
    return TMatch::None;
}

} // namespace

// The order must match TStopRuleId, because StopRuleId derives the id from the position in this
// array and FirstStopRule returns the first rule that holds.
const std::array<TStopRule, 8> StopRules{{
    {"reply ends with the prompt", RuleEndsWithPrompt},
    {"Kali prompt anywhere", RuleKaliPromptAnywhere},
    {"FreeBSD 13 prompt", RuleFreeBSD13Prompt},
    {"remove question", RuleRemoveQuestion},
    {"password question", RulePasswordQuestion},
    {"Manjaro question", RuleManjaroQuestion},
    {"FreeBSD package question", RuleFreeBSDPackageQuestion},
    {"offer to install a missing command", RuleInstallCommandOffer},
}};

const TStopRule* FirstStopRule(const TReplyView& view)
{
    for (const TStopRule& rule : StopRules)
        if (rule.Holds(view))
            return &rule;
    return nullptr;
}

bool ReplyEndsWithPrompt(const QByteArray& reply, const QByteArray& prompt)
{
    // An empty prompt would match every reply, so it is rejected first.
    if (prompt.isEmpty() || !reply.endsWith(prompt))
        return false;
    // For example, with prompt "P$": reply "PS1=P$" puts before on '=' and gives false, "x\nP$"
    // gives true, and "P$" alone makes before -1 and gives true.
    const qsizetype before = reply.size() - prompt.size() - 1;
    return before < 0 || reply.at(before) != '=';
}

bool IsRemoveQuestion(const QByteArray& reply)
{
    // While the read runs, the terminal's echo of the command still stands before the question.
    const qsizetype afterEcho = reply.indexOf('\n') + 1;
    if (!reply.startsWith("rm:") && (afterEcho == 0 || reply.mid(afterEcho, 3) != "rm:"))
        return false;
    // Trailing blanks and control bytes are skipped, so "rm: remove x? " still ends with '?'.
    qsizetype last = reply.size() - 1;
    while (last >= 0 && IsBlankOrControl(reply.at(last)))
        --last;
    return last >= 0 && reply.at(last) == '?';
}

bool IsPasswordQuestion(const QString& text)
{
    // Takes the later of the last LF and the last CR. With neither, lastBreak is -1 and the whole
    // text is the last line.
    const qsizetype lastBreak =
        std::max(text.lastIndexOf(QLatin1Char('\n')), text.lastIndexOf(QLatin1Char('\r')));
    const QString lastLine = text.mid(lastBreak + 1).trimmed();
    return lastLine.contains(QLatin1String("assword")) && !lastLine.contains(QLatin1String("(hidden)"));
}

bool IsSuRefusal(const QString& text)
{
    static const std::array<QLatin1String, 4> refusals{QLatin1String("sorry"), QLatin1String("su: sorry"),
                                                       QLatin1String("su: authentication failure"),
                                                       QLatin1String("su: incorrect password")};
    // A CR LF pair yields an empty line between its two bytes, which matches no refusal. Each line
    // must equal an entry as a whole, ignoring case, not merely contain it.
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("[\\r\\n]")));
    for (const QString& line : lines)
        for (const QLatin1String& refusal : refusals)
            if (line.trimmed().compare(refusal, Qt::CaseInsensitive) == 0)
                return true;
    return false;
}

bool IsFreeBSDPackageQuestion(const QString& text)
{
    return ContainsAll(text, {QLatin1String("Allow mis"), QLatin1String("Y/n")});
}

bool IsManjaroQuestion(const QString& text)
{
    return ContainsAll(text, {QLatin1String("Proceed"), QLatin1String("Y/n")});
}

bool IsInstallCommandOffer(const QString& text)
{
    return ContainsAll(
        text, {QLatin1String("command not found"), QLatin1String("nstall packag"), QLatin1String("N/y")});
}

TReplyBuffer::TReplyBuffer(QByteArray prompt) : FPrompt(std::move(prompt))
{
    // -1 in every slot means no settled occurrence yet; Settle only ever raises these positions.
    FLastWord.fill(-1);
}

void TReplyBuffer::Clear()
{
    *this = TReplyBuffer(std::move(FPrompt));
}

// The reply is moved out before Clear, so the caller gets every byte, including an unsettled tail,
// and the buffer restarts empty with the same prompt.
QByteArray TReplyBuffer::Take()
{
    QByteArray reply = std::move(FReply);
    Clear();
    return reply;
}

void TReplyBuffer::Append(QByteArrayView chunk)
{
    // Bytes before FSettled were cleaned by earlier calls and are not scanned again. write never
    // passes read, so copying within the same buffer is correct.
    FReply.append(chunk);
    // Cleans from the first byte not settled, in place: what is removed is only ever behind.
    char* bytes = FReply.data();
    const qsizetype size = FReply.size();
    qsizetype write = FSettled;
    qsizetype read = FSettled;
    while (read < size) {
        const char c = bytes[read];
        // Every removed text begins with ESC or 'w', so only these bytes need the prefix test.
        if (c == '\x1b' || c == 'w') {
            qsizetype length = 0;
            const TMatch match = RemovedAt(QByteArrayView(bytes + read, size - read), length);
            if (match == TMatch::Whole) {
                read += length;
                continue;
            }
            // The rest stays as received and unsettled. For example, a chunk ending in ESC '['
            // waits until a following "K" completes a sequence, which is then dropped.
            if (match == TMatch::Partial)
                break;
        }
        bytes[write++] = bytes[read++];
    }
    // The source and destination may overlap. After a full scan read equals size and nothing
    // moves.
    std::memmove(bytes + write, bytes + read, static_cast<std::size_t>(size - read));
    FReply.truncate(write + size - read);
    // Only the cleaned bytes become settled; the held-back tail is examined again on the next
    // Append.
    Settle(write);
}

void TReplyBuffer::Settle(qsizetype settled)
{
    const qsizetype before = FSettled;
    FSettled = settled;
    // Needs settled >= FSettled, which Append guarantees because write starts at FSettled.
    const QByteArrayView added = QByteArrayView(FReply).sliced(before, settled - before);
    // The first line feed is recorded once and never moved afterwards.
    if (FFirstLineFeed < 0)
        if (const qsizetype at = added.indexOf('\n'); at >= 0)
            FFirstLineFeed = before + at;
    for (qsizetype at = added.size() - 1; at >= 0; --at) {
        // Both LF and CR end a line. After "abc\r\n", the last line starts after the LF. If no
        // break appears in the new bytes, the old start stands.
        if (added[at] == '\n' || added[at] == '\r') {
            FLastLineStart = before + at + 1;
            break;
        }
    }
    for (qsizetype at = added.size() - 1; at >= 0; --at) {
        if (!IsBlankOrControl(added[at])) {
            FLastVisible = before + at;
            break;
        }
    }
    for (int word = 0; word < WordCount; ++word)
        if (const qsizetype at = LastIndexOfNew(Words[word], before); at >= 0)
            FLastWord[word] = at;
    if (!FPrompt.isEmpty())
        if (const qsizetype at = LastIndexOfNew(FPrompt, before); at >= 0)
            FLastPrompt = at;
}

qsizetype TReplyBuffer::LastIndexOfNew(QByteArrayView needle, qsizetype known) const
{
    // For example, a 7-byte needle with known 100 searches from 94, so an occurrence at 94 that
    // ends on byte 100 counts. The search never reaches past FSettled.
    const qsizetype from = std::max<qsizetype>(0, known - needle.size() + 1);
    const qsizetype at = QByteArrayView(FReply).sliced(from, FSettled - from).lastIndexOf(needle);
    return at < 0 ? -1 : from + at;
}

qsizetype TReplyBuffer::LastIndexOf(TWord word) const
{
    // An occurrence that reaches into the bytes not settled yet is looked for afresh each time.
    const QByteArrayView needle = Words[static_cast<int>(word)];
    // Searches the unsettled tail and the needle.size()-1 settled bytes before it; any hit there
    // lies after the cached one, which is the fallback.
    const qsizetype from = std::max<qsizetype>(0, FSettled - needle.size() + 1);
    if (const qsizetype at = QByteArrayView(FReply).sliced(from).lastIndexOf(needle); at >= 0)
        return from + at;
    return FLastWord[static_cast<int>(word)];
}

bool TReplyBuffer::ContainsPrompt() const
{
    if (FPrompt.isEmpty())
        return false;
    const qsizetype from = std::max<qsizetype>(0, FSettled - FPrompt.size() + 1);
    // A cached settled occurrence suffices; otherwise only the tail near FSettled is searched.
    return FLastPrompt >= 0 || QByteArrayView(FReply).sliced(from).contains(FPrompt);
}

bool TReplyBuffer::InLastLine(TWord word) const
{
    // The bytes not settled yet are the start of a removed text, which holds no line break.
    return LastIndexOf(word) >= FLastLineStart;
}

char TReplyBuffer::LastVisible() const
{
    // The unsettled tail is checked first because it lies after every settled byte.
    for (qsizetype at = FReply.size() - 1; at >= FSettled; --at)
        if (!IsBlankOrControl(FReply.at(at)))
            return FReply.at(at);
    return FLastVisible < 0 ? '\0' : FReply.at(FLastVisible);
}

bool ReplyWouldOverflow(qsizetype replySize, qsizetype added)
{
    // Written as a subtraction so the test itself cannot overflow; with replySize 2147483000,
    // adding 1000 bytes gives true.
    return added > std::numeric_limits<std::int32_t>::max() - replySize;
}

QByteArray CommandLine(const QByteArray& cmd)
{
    if (cmd.endsWith('\n') || cmd.endsWith('\r') || cmd.endsWith('\x04'))
        return cmd;
    return cmd + '\n';
}

void RemoveEcho(QByteArray& reply, const QByteArray& cmd)
{
    QByteArray echo = cmd;
    // Every trailing terminator is stripped, so the echo is compared without them.
    while (echo.endsWith('\n') || echo.endsWith('\r') || echo.endsWith('\x04'))
        echo.chop(1);
    // Only LF or CR LF after the echo is accepted; otherwise the reply is left unchanged.
    if (reply.startsWith(echo + '\n'))
        reply.remove(0, echo.size() + 1);
    else if (reply.startsWith(echo + "\r\n"))
        reply.remove(0, echo.size() + 2);
}

QString DecodeReply(const QByteArray& reply)
{
    QString text;
    DecodeUTF8OrAnsi(reply, text);
    return text;
}

QString TimeoutMessage(std::int32_t timeoutMs)
{
    // Integer division truncates: 1500 ms reads "1s" and 999 ms reads "0s".
    return QStringLiteral("SSH Timeout Exceeded (%1s)").arg(timeoutMs / 1000);
}

bool ShouldLogResult(const QString& text, bool showCmd, bool detailedLog)
{
    // A detailed log records every reply; "ot found" counts only when the command is shown.
    if (detailedLog || (showCmd && text.contains(QLatin1String("ot found"))))
        return true;
    // Matching is case-sensitive, so both spellings of "fail" are listed.
    static const std::array<QLatin1String, 10> alarming{QLatin1String("ncorrect"),   QLatin1String("nsuffic"),
                                                        QLatin1String("bort"),       QLatin1String("fail"),
                                                        QLatin1String("Fail"),       QLatin1String("compat"),
                                                        QLatin1String("App Center"), QLatin1String("ot perm"),
                                                        QLatin1String("fault"),      QLatin1String("enied")};
    for (const QLatin1String& word : alarming)
        if (text.contains(word))
            return true;
    return false;
}

bool IsPlainShellWord(const QByteArray& text)
{
    // An empty text is rejected even though all_of would accept it.
    if (text.isEmpty())
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               QByteArrayView("/._+-:@%,=").contains(c);
    });
}

bool HasControlChars(const QByteArray& text)
{
    // Tab, CR and LF are included; bytes 128 and above are not control characters here.
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; });
}

QByteArray ShellQuote(const QByteArray& bytes, bool cShell)
{
    QByteArray quoted = bytes;
    // Each quote closes the quoting, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    // Quotes are handled before '!', so the quotes that the '!' replacement adds are not escaped
    // again.
    quoted.replace('\'', "'\\''");
    if (cShell)
        quoted.replace('!', "'\\!'");
    return '\'' + quoted + '\'';
}

TStopRuleId StopRuleId(const TStopRule& rule)
{
    // Pointer difference: rule must be an element of StopRules itself, not a copy.
    return static_cast<TStopRuleId>(&rule - StopRules.data());
}

bool IsSudoMissing(const QString& text)
{
    return text.contains(QLatin1String("sudo: command not found")) ||
           text.contains(QLatin1String("sh: sudo: not found"));
}

bool IsSudoGivingUp(const QString& text)
{
    return text.contains(QLatin1String("incorrect password attempt"));
}

QString SudoRefusal(const QString& text)
{
    // Lines are split only at LF, and trimming removes a CR that remains at the end of a line.
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        const bool sorry = trimmed.startsWith(QLatin1String("Sorry, user ")) &&
                           (trimmed.contains(QLatin1String(" is not allowed to execute ")) ||
                            trimmed.contains(QLatin1String(" may not run sudo on ")));
        if (sorry || trimmed.contains(QLatin1String(" is not in the sudoers file")))
            return trimmed;
    }
    return {};
}

TUserId UserIdFromAnswer(const QString& text)
{
    TUserId answer = TUserId::Unknown;
    // Only lines made of digits alone count. A "0" returns Root at once; any other number gives
    // Other unless a later line is "0". For example, "id -u\r\n1000\r\n" yields Other.
    for (const QString& line : text.split(QRegularExpression(QStringLiteral("[\\r\\n]")))) {
        const QString word = line.trimmed();
        if (word.isEmpty() || !std::all_of(word.begin(), word.end(), [](QChar c) { return c.isDigit(); }))
            continue;
        bool isNumber = false;
        // A digit run too long for a qlonglong fails to convert and is skipped.
        const qlonglong id = word.toLongLong(&isNumber);
        if (!isNumber)
            continue;
        if (id == 0)
            return TUserId::Root;
        answer = TUserId::Other;
    }
    return answer;
}
