#include "installer/shell/ShellProtocol.h"

#include "foundation/core/KZGlobal.h"
#include <algorithm>

#include <QRegularExpression>
#include <QStringList>
#include <limits>

namespace {

bool ContainsAll(const QString& text, std::initializer_list<QLatin1String> words)
{
    for (const QLatin1String& word : words)
        if (!text.contains(word))
            return false;
    return true;
}

bool RuleEndsWithPrompt(const TReplyView& view)
{
    return ReplyEndsWithPrompt(view.Reply, view.Prompt);
}

// A Kali shell redraws its prompt, so it need not stand at the end.
bool RuleKaliPromptAnywhere(const TReplyView& view)
{
    return view.IsKali && !view.Prompt.isEmpty() && view.Reply.contains(view.Prompt);
}

// FreeBSD 13 keeps its own prompt.
bool RuleFreeBSD13Prompt(const TReplyView& view)
{
    return view.IsFreeBSD13 && (view.Reply.endsWith("# ") || view.Reply.endsWith("$ "));
}

bool RuleRemoveQuestion(const TReplyView& view)
{
    return view.CheckRm && IsRemoveQuestion(view.Reply);
}

bool RulePasswordQuestion(const TReplyView& view)
{
    return view.CheckPassword && IsPasswordQuestion(view.Text);
}

bool RuleManjaroQuestion(const TReplyView& view)
{
    return view.IsManjaro && IsManjaroQuestion(view.Text);
}

bool RuleFreeBSDPackageQuestion(const TReplyView& view)
{
    return view.IsFreeBSD && IsFreeBSDPackageQuestion(view.Text);
}

bool RuleInstallCommandOffer(const TReplyView& view)
{
    return IsInstallCommandOffer(view.Text);
}

bool IsBlankOrControl(char c)
{
    return static_cast<unsigned char>(c) <= 32 || c == 127;
}

constexpr char LocaleWarning[] = "warning: /bin/sh: setlocale: LC_ALL: cannot change locale (en_GB.UTF-8)";

} // namespace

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
    if (prompt.isEmpty() || !reply.endsWith(prompt))
        return false;
    const qsizetype before = reply.size() - prompt.size() - 1;
    return before < 0 || reply.at(before) != '=';
}

bool IsRemoveQuestion(const QByteArray& reply)
{
    // While the read runs, the terminal's echo of the command still stands before the question.
    const qsizetype afterEcho = reply.indexOf('\n') + 1;
    if (!reply.startsWith("rm:") && (afterEcho == 0 || reply.mid(afterEcho, 3) != "rm:"))
        return false;
    qsizetype last = reply.size() - 1;
    while (last >= 0 && IsBlankOrControl(reply.at(last)))
        --last;
    return last >= 0 && reply.at(last) == '?';
}

bool IsPasswordQuestion(const QString& text)
{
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

void CleanReply(QByteArray& reply)
{
    reply.replace("\x1b[K", "");
    reply.replace("\x1b[H", "");
    reply.replace("\x1b[J", "");
    reply.replace(LocaleWarning, "");
}

bool ReplyWouldOverflow(qsizetype replySize, qsizetype added)
{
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
    while (echo.endsWith('\n') || echo.endsWith('\r') || echo.endsWith('\x04'))
        echo.chop(1);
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
    return QStringLiteral("SSH Timeout Exceeded (%1s)").arg(timeoutMs / 1000);
}

bool ShouldLogResult(const QString& text, bool showCmd, bool detailedLog)
{
    if (detailedLog || (showCmd && text.contains(QLatin1String("ot found"))))
        return true;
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
    if (text.isEmpty())
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               QByteArrayView("/._+-:@%,=").contains(c);
    });
}

bool HasControlChars(const QByteArray& text)
{
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; });
}

QByteArray ShellQuote(const QByteArray& bytes, bool cShell)
{
    QByteArray quoted = bytes;
    quoted.replace('\'', "'\\''");
    if (cShell)
        quoted.replace('!', "'\\!'");
    return '\'' + quoted + '\'';
}
