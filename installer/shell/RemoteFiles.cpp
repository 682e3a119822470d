// Files on the device: existence learnt from listings, small text files written by typing lines into
// the shell. Nothing is copied; every command goes through the shell protocol's standard settings.
#include "foundation/core/BasicsPaths.h"
#include "foundation/core/KZAnsiStrings.h"
#include "installer/LinuxInstallerMain.h"

#include <algorithm>
#include <functional>

namespace {

// Paths of the system's own stand between double quotes (bare in listings), as administrators
// type them; a path holding anything a shell would act on travels as one single-quoted word, so
// that a name learnt from a device can never run a command there. A control character, which the
// terminal acts on even between quotes, is refused.
QByteArray Quoted(const TForm1& form, const QString& path)
{
    const QByteArray bytes = path.toUtf8();
    return IsPlainShellWord(bytes) ? '"' + bytes + '"' : form.Enclosed(path).toUtf8();
}

QByteArray Listed(const TForm1& form, const QString& path)
{
    const QByteArray bytes = path.toUtf8();
    return IsPlainShellWord(bytes) ? bytes : form.Enclosed(path).toUtf8();
}

// The listing shows the entry: no error message, and the name after the last "/" occurs in it. A
// path ending in "/" has no name and is never found.
bool ListingShows(const QByteArray& reply, const QString& path)
{
    const QString name = ExtractUnixFileName(path);
    const QString text = DecodeReply(reply);
    return !name.isEmpty() && !text.contains(QLatin1String("No such")) && text.contains(name);
}

// A line as printf's format: control characters, which the terminal or the shell's line editor
// would act on (a tab completes a name, ^U erases the line), travel as octal escapes, and so does a
// leading "-" that printf would take for an option.
QByteArray PrintfFormat(const QByteArray& line)
{
    QByteArray format;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line.at(i));
        if (c < 32 || c == 127 || (i == 0 && c == '-'))
            format += '\\' + QByteArray::number(c, 8).rightJustified(3, '0');
        else if (c == '\\')
            format += "\\\\";
        else if (c == '%')
            format += "%%";
        else
            format += static_cast<char>(c);
    }
    return format + "\\n";
}

// The command that writes one piece of a line, without its redirection: a whole line as echo types
// it where echo can, else printf, which writes any bytes as they stand and the line break only
// after the last piece.
QByteArray WrittenPiece(const QByteArray& piece, bool lineStart, bool lineEnd, bool cShell)
{
    if (HasControlChars(piece)) {
        QByteArray format = PrintfFormat(piece);
        if (!lineEnd)
            format.chop(2); // the "\\n"
        return "printf " + ShellQuote(format, cShell);
    }
    // echo takes a line such as "-n" or "-e" for its options.
    if (lineStart && lineEnd && !piece.startsWith('-'))
        return "echo " + ShellQuote(piece, cShell);
    return (lineEnd ? "printf '%s\\n' " : "printf '%s' ") + ShellQuote(piece, cShell);
}

// How many bytes of the line from at on go into one command whose typed length, for a piece of a
// given length, commandLength tells: as many as keep the command within what the device's line
// editor takes. Raises when not even one byte fits.
qsizetype PieceLength(const QByteArray& line, qsizetype at,
                      const std::function<qsizetype(qsizetype pieceLength)>& commandLength)
{
    const qsizetype rest = line.size() - at;
    if (commandLength(rest) <= MaxTypedLine)
        return rest;
    qsizetype fits = 0;
    qsizetype tooLong = rest;
    while (tooLong - fits > 1) {
        const qsizetype middle = fits + (tooLong - fits) / 2;
        (commandLength(middle) <= MaxTypedLine ? fits : tooLong) = middle;
    }
    if (fits == 0)
        throw Exception(QStringLiteral("A command that writes a file on the device would be longer than its "
                                       "shell takes"));
    return fits;
}

// The name mktemp made from the template: the template's stem, a dot and six letters or digits.
bool IsMadeTempName(const QString& made, const QString& stem)
{
    const QString suffix = made.mid(stem.size() + 1);
    return made.startsWith(stem + QLatin1Char('.')) && suffix.size() == 6 &&
           std::all_of(suffix.begin(), suffix.end(),
                       [](QChar c) { return c.isLetterOrNumber() && c.unicode() < 128; });
}

bool PermissionDenied(const QByteArray& reply)
{
    return DecodeReply(reply).toLower().contains(QLatin1String("permission denied"));
}

} // namespace

bool TForm1::FileExistsViaSSH(const QString& path)
{
    QByteArray reply;
    const QByteArray listing = "ls -al " + Listed(*this, path);
    ExecuteCmd(true, listing, true, true, ShellTimings.StandardMs, reply);
    if (!PermissionDenied(reply))
        return ListingShows(reply, path);
    if (txtSudo.isEmpty())
        return false;
    ExecuteCmd(true, txtSudo.toUtf8() + listing, true, true, ShellTimings.StandardMs, reply);
    return ListingShows(reply, path);
}

bool TForm1::FolderExistsViaSSH(const QString& path)
{
    QByteArray reply;
    ExecuteCmd(true, "ls -d " + Listed(*this, path), true, true, ShellTimings.StandardMs, reply);
    return !PermissionDenied(reply) && ListingShows(reply, path);
}

void TForm1::SaveTextFile(const QByteArray& text, const QString& destFile, const QString& backupFile,
                          const QString& tempFile, const QString& owner, const QString& group,
                          bool skipEmptyLines, QByteArray& reply, const QString& newFileMode)
{
    const QByteArray sudo = txtSudo.toUtf8();
    const auto send = [&](const QByteArray& cmd) {
        ExecuteCmd(true, sudo + cmd, true, true, ShellTimings.StandardMs, reply);
    };
    const bool cShell = UsesCShell();
    // Every path is checked before the first command: a refused one leaves nothing half-written.
    const QByteArray dest = Quoted(*this, destFile);
    const QByteArray backup = backupFile.isEmpty() ? QByteArray() : Quoted(*this, backupFile);
    const QByteArray mode = newFileMode.toUtf8();
    if (!IsPlainShellWord(mode))
        throw Exception(QStringLiteral("Refused to give a file on the device the mode ") + newFileMode);

    TAnsiStringList lines;
    lines.SetTextStr(text);
    if (lines.Count() == 0)
        lines.Add(QByteArray());

    // The temporary file gets a name that nobody can have prepared, made by the side that writes it,
    // and only that side can write it until it is moved into place.
    send("mktemp " + Quoted(*this, tempFile + QStringLiteral(".XXXXXX")));
    const QString made = DecodeReply(reply).trimmed();
    if (!IsMadeTempName(made, tempFile))
        throw Exception(QStringLiteral("Could not make a temporary file on the device: ") +
                        DecodeReply(reply).trimmed());
    const QByteArray temp = made.toUtf8();

    // The new file takes the destination's mode, owner and group; a new destination gets the mode
    // its caller asks for.
    const bool destExists = FileExistsViaSSH(destFile);
    send(destExists ? "cp -p " + dest + ' ' + temp : "chmod " + mode + ' ' + temp);

    // With sudo, the redirection runs in the privileged shell as well, so the file is never written
    // by the unprivileged one.
    bool first = true;
    const auto write = [&](const QByteArray& piece, bool lineStart, bool lineEnd) {
        const QByteArray redirected =
            WrittenPiece(piece, lineStart, lineEnd, cShell && sudo.isEmpty()) + (first ? " >" : " >>") + temp;
        return sudo.isEmpty() ? redirected : "sh -c " + ShellQuote(redirected, cShell);
    };
    for (int i = 0; i < lines.Count(); ++i) {
        const QByteArray line = lines.Get(i);
        if (i > 0 && line.isEmpty() && skipEmptyLines)
            continue;
        // A line longer than the device's line editor keeps is written in pieces onto the same line.
        qsizetype at = 0;
        do {
            const qsizetype length = PieceLength(line, at, [&](qsizetype pieceLength) {
                const bool lineEnd = at + pieceLength == line.size();
                return CommandLine(sudo + write(line.mid(at, pieceLength), at == 0, lineEnd)).size();
            });
            send(write(line.mid(at, length), at == 0, at + length == line.size()));
            first = false;
            at += length;
        } while (at < line.size());
    }

    if (!backupFile.isEmpty() && destExists && !FileExistsViaSSH(backupFile))
        send("cp -p " + dest + ' ' + backup); // the oldest backup stays
    send("mv " + temp + ' ' + dest);
    if (!owner.isEmpty())
        send("chown " + owner.toUtf8() + ' ' + dest);
    if (!group.isEmpty())
        send("chgrp " + group.toUtf8() + ' ' + dest);
}
