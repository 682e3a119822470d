// Files on the device: existence learnt from listings, small text files written by typing lines into
// the shell. Nothing is copied; every command goes through the shell protocol's standard settings.
#include "foundation/core/BasicsPaths.h"
#include "foundation/core/KZAnsiStrings.h"
#include "installer/LinuxInstallerMain.h"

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
                          bool skipEmptyLines, QByteArray& reply)
{
    const QByteArray sudo = txtSudo.toUtf8();
    const auto send = [&](const QByteArray& cmd) {
        ExecuteCmd(true, sudo + cmd, true, true, ShellTimings.StandardMs, reply);
    };
    // Each line travels as one single-quoted word, so the device's shell writes it as it stands:
    // nothing in it is expanded or run.
    const bool cShell = UsesCShell();
    // Every path is checked before the first command: a refused one leaves nothing half-written.
    const QByteArray temp = Quoted(*this, tempFile);
    const QByteArray dest = Quoted(*this, destFile);
    const QByteArray backup = backupFile.isEmpty() ? QByteArray() : Quoted(*this, backupFile);

    TAnsiStringList lines;
    lines.SetTextStr(text);
    if (lines.Count() == 0)
        lines.Add(QByteArray());

    send("rm " + temp);
    // echo takes a line such as "-n" or "-e" for its options; printf writes any line as it stands.
    const auto Written = [cShell](const QByteArray& line) {
        if (HasControlChars(line))
            return "printf " + ShellQuote(PrintfFormat(line), cShell);
        return (line.startsWith('-') ? "printf '%s\\n' " : "echo ") + ShellQuote(line, cShell);
    };
    send(Written(lines.Get(0)) + " >" + temp);
    for (int i = 1; i < lines.Count(); ++i) {
        const QByteArray line = lines.Get(i);
        if (line.isEmpty() && skipEmptyLines)
            continue;
        send(Written(line) + " >>" + temp);
    }
    if (backupFile.isEmpty())
        send("rm " + dest);
    else if (FileExistsViaSSH(backupFile))
        send("rm " + dest); // the oldest backup stays
    else
        send("mv " + dest + ' ' + backup);
    send("mv " + temp + ' ' + dest);
    if (!owner.isEmpty())
        send("chown " + owner.toUtf8() + ' ' + dest);
    if (!group.isEmpty())
        send("chgrp " + group.toUtf8() + ' ' + dest);
}
