/*
 * Keeps settings in an INI-style text file by reading it into a document of lines grouped by
 * section and changing that document. TKZIniFile caches the parsed document and parses the file
 * again when its device, inode, modification time or size differ from the stamp kept from the last
 * read. Each change is a function run on the file as it is on disk, under a folder lock that other
 * processes also take; the result goes to a temporary file that is renamed over the old one.
 * Between BeginUpdate and EndUpdate, changes go to the cache and are recorded, then replayed on
 * the current file by the outermost EndUpdate. TKZCustomINIFile builds typed values, backup
 * rotation and a repair pass on top of string reads and writes; process-wide timestamps limit how
 * often rotation and repair run.
 */
#include "foundation/settings/KZIniFiles.h"

#include "foundation/core/AnsiStrUtils.h"
#include "foundation/core/BasicsPaths.h"
#include "foundation/core/KZAnsiStrings.h"
#include "foundation/core/KZCheckpoints.h"
#include "foundation/core/KZGlobal.h"
#include "foundation/core/KZPromises.h"
#include "foundation/core/StringList.h"
#include "foundation/core/TnTClasses.h"
#include "platform/files/FolderLock.h"
#include "platform/files/RegularFile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The longest value a read returns, in bytes; a longer stored value or default is cut to this
// size.
constexpr qsizetype ReadBufferBytes = 10020;
// EnterCS waits at most one minute for the object's lock, then throws.
constexpr std::uint64_t LockTimeOutMs = 60000;

// ---- The file format

QList<QByteArray> SplitLines(const QByteArray& bytes)
{
    // A trailing newline would leave one empty last piece, which is dropped: "a\r\nb\r\n" gives
    // "a" and "b", not three lines. Removing '\r' lets CRLF and LF files parse alike.
    QList<QByteArray> lines = bytes.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    return lines;
}

// Every line, the last included, ends in CRLF, so a CRLF file read by SplitLines comes back byte
// for byte.
QByteArray JoinLines(const QList<QByteArray>& lines)
{
    QByteArray bytes;
    for (const QByteArray& line : lines)
        bytes += line + "\r\n";
    return bytes;
}

// A name as the file compares it: without blanks around it and without regard to the case of
// ASCII letters.
QByteArray NameKey(const QByteArray& name)
{
    return name.trimmed().toLower();
}

// Names stand in the file without blanks around them, so a caller's blanks do not count either.
bool SameName(const QByteArray& a, const QByteArray& b)
{
    return NameKey(a) == NameKey(b);
}

// A header is any line whose trimmed text starts with '['; the name runs to the first ']', or to
// the end when there is none. "  [ Main ] ; x" gives "Main".
bool SectionOf(const QByteArray& line, QByteArray& name)
{
    const QByteArray text = line.trimmed();
    if (!text.startsWith('['))
        return false;
    const qsizetype close = text.indexOf(']');
    name = (close < 0 ? text.mid(1) : text.mid(1, close - 1)).trimmed();
    return true;
}

// Headers, lines starting with ';' and lines without '=' are not entries. The split is at the
// first '=', so "a = b=c" gives key "a" and value "b=c".
bool KeyOf(const QByteArray& line, QByteArray& key, QByteArray& value)
{
    const QByteArray text = line.trimmed();
    const qsizetype equal = text.indexOf('=');
    if (text.isEmpty() || text[0] == ';' || text[0] == '[' || equal < 0)
        return false;
    key = text.left(equal).trimmed();
    value = text.mid(equal + 1).trimmed();
    return true;
}

// Removes one pair of matching double or single quotes: "'x'" gives x, while a single quote
// character or mismatched quotes stay as they are.
QByteArray WithoutOuterQuotes(const QByteArray& value)
{
    if (value.size() >= 2 && value.front() == value.back() && (value.front() == '"' || value.front() == '\''))
        return value.mid(1, value.size() - 2);
    return value;
}

// A value as one line: trailing blanks go (as the format loses them anyway), a line break would
// start a line of its own and becomes a blank, a zero byte ends the value.
QByteArray StorableValue(const QByteArray& value)
{
    QByteArray v = value;
    const qsizetype zero = v.indexOf('\0');
    if (zero >= 0)
        v.truncate(zero);
    v.replace('\r', ' ').replace('\n', ' ');
    // The unsigned cast keeps UTF-8 bytes above 0x7F from counting as blanks; tabs and other
    // control bytes do count.
    while (!v.isEmpty() && static_cast<unsigned char>(v.back()) <= ' ')
        v.chop(1);
    return v;
}

} // namespace

// The file's lines grouped by section, each section's entries found through a hash table, so that
// a read or a change costs the same in a file of ten lines as in one of a hundred thousand. A name
// may stand twice (a repair puts "[Main]" first when an entry came before any section), and an
// entry below its second header is found as well.
class TKZIniDocument
{
public:
    TKZIniDocument() = default;
    // Each header starts a block and records its position under the name key; lines before any
    // header go into the block FBlocks starts with. ["x=1","[A]","a=1","[a]","b=2"] gives blocks
    // ["x=1"], ["[A]","a=1"], ["[a]","b=2"], and "a" maps to positions 1 and 2.
    explicit TKZIniDocument(const QList<QByteArray>& lines)
    {
        QByteArray name;
        for (const QByteArray& line : lines) {
            if (SectionOf(line, name)) {
                FSections[NameKey(name)].append(FBlocks.size());
                FBlocks.append(TBlock{});
            }
            FBlocks.back().Lines.append(line);
        }
    }

    // Blocks are concatenated in order, and every block after the first begins with its header, so
    // the result is the file's lines.
    QList<QByteArray> Lines() const
    {
        QList<QByteArray> lines;
        for (const TBlock& block : FBlocks)
            lines += block.Lines;
        return lines;
    }

    QByteArray Bytes() const
    {
        QByteArray bytes;
        for (const TBlock& block : FBlocks)
            bytes += JoinLines(block.Lines);
        return bytes;
    }

    // The value of the first entry of that name in a section of that name.
    bool Find(const QByteArray& section, const QByteArray& ident, QByteArray& value) const
    {
        QByteArray key;
        // Blocks of that name are tried in file order, so an entry below the first header of a
        // name wins over one of the same name below a later header.
        for (const qsizetype b : FSections.value(NameKey(section))) {
            const qsizetype line = KeyIndex(b).value(NameKey(ident), -1);
            if (line >= 0)
                return KeyOf(FBlocks[b].Lines[line], key, value);
        }
        return false;
    }

    // The entry names of a section, in file order, each name once.
    QList<QByteArray> Keys(const QByteArray& section) const
    {
        QList<QByteArray> keys;
        QSet<QByteArray> seen;
        QByteArray key;
        QByteArray value;
        // Every block listed under a name starts with its header, which sliced(1) skips. Each key
        // keeps the spelling of its first occurrence.
        for (const qsizetype b : FSections.value(NameKey(section)))
            for (const QByteArray& line : FBlocks[b].Lines.sliced(1))
                if (KeyOf(line, key, value) && Add(seen, NameKey(key)))
                    keys.append(key);
        return keys;
    }

    // The section names, in file order, each name once.
    QList<QByteArray> Sections() const
    {
        QList<QByteArray> names;
        QSet<QByteArray> seen;
        QByteArray name;
        // Block 0 holds the lines before any header, so the search starts at 1.
        for (qsizetype b = 1; b < FBlocks.size(); ++b)
            if (SectionOf(FBlocks[b].Lines.front(), name) && Add(seen, NameKey(name)))
                names.append(name);
        return names;
    }

    // Puts line in place of the entry, or after the section's last entry, or in a new section at
    // the end; false when the entry is that line already.
    bool Set(const QByteArray& section, const QByteArray& ident, const QByteArray& line)
    {
        // A copy, since the map may gain a key below and the loop must not walk a list that
        // changes.
        const QList<qsizetype> blocks = FSections.value(NameKey(section));
        if (blocks.isEmpty()) {
            FSections[NameKey(section)].append(FBlocks.size());
            // The header is built from the section name made storable; the new block is not
            // indexed yet, so KeyIndex builds its index on the first lookup.
            FBlocks.append(TBlock{{'[' + StorableValue(section).trimmed() + ']', line}, {}, false});
            return true;
        }
        for (const qsizetype b : blocks) {
            const qsizetype index = KeyIndex(b).value(NameKey(ident), -1);
            if (index < 0)
                continue;
            // False here makes ChangeFile skip writing, so writing an unchanged value leaves the
            // file and its timestamp alone.
            if (FBlocks[b].Lines[index] == line)
                return false;
            FBlocks[b].Lines[index] = line;
            return true;
        }
        // After the section's last entry, so blank lines before the next section stay where they
        // are; only blank lines move, so the entries keep their places.
        TBlock& first = FBlocks[blocks.front()];
        // Walks back over trailing blank lines but never past the header: for ["[A]","a=1","",""]
        // it stops at 2, and the blanks follow the new entry.
        qsizetype at = first.Lines.size();
        while (at > 1 && first.Lines[at - 1].trimmed().isEmpty())
            --at;
        first.Lines.insert(at, line);
        // Only blank lines come after the insertion point, so no indexed entry moves and the index
        // needs just the new name.
        if (first.Indexed)
            first.Keys.insert(NameKey(ident), at);
        return true;
    }

    bool Delete(const QByteArray& section, const QByteArray& ident)
    {
        for (const qsizetype b : FSections.value(NameKey(section))) {
            const qsizetype index = KeyIndex(b).value(NameKey(ident), -1);
            if (index < 0)
                continue;
            // Only the first entry of that name goes; a later duplicate becomes visible to Find.
            // Removal shifts the lines below, so the block's index is dropped and rebuilt on the
            // next lookup.
            FBlocks[b].Lines.removeAt(index);
            FBlocks[b].Indexed = false;
            FBlocks[b].Keys.clear();
            return true;
        }
        return false;
    }

    bool Erase(const QByteArray& section)
    {
        // Every block of that name goes, header included, removed from the back so earlier
        // positions stay valid.
        const QList<qsizetype> blocks = FSections.take(NameKey(section));
        for (qsizetype i = blocks.size() - 1; i >= 0; --i)
            FBlocks.removeAt(blocks[i]);
        if (!blocks.isEmpty())
            *this = TKZIniDocument(Lines());
        return !blocks.isEmpty();
    }

private:
    // The lines from one header (the first line) to the next; the first block holds the lines
    // before any header.
    struct TBlock
    {
        QList<QByteArray> Lines;
        // The line of each entry name's first entry; built when first needed.
        mutable QHash<QByteArray, qsizetype> Keys;
        mutable bool Indexed = false;
    };

    // True only when key was not in the set yet, found by comparing sizes before and after
    // inserting.
    static bool Add(QSet<QByteArray>& seen, const QByteArray& key)
    {
        const qsizetype before = seen.size();
        seen.insert(key);
        return seen.size() != before;
    }

    const QHash<QByteArray, qsizetype>& KeyIndex(qsizetype b) const
    {
        const TBlock& block = FBlocks[b];
        if (!block.Indexed) {
            QByteArray key;
            QByteArray value;
            for (qsizetype i = 1; i < block.Lines.size(); ++i)
                if (KeyOf(block.Lines[i], key, value) && !block.Keys.contains(NameKey(key)))
                    block.Keys.insert(NameKey(key), i);
            block.Indexed = true;
        }
        return block.Keys;
    }

    // The one block for lines before any header exists even for an empty file, so the
    // constructor's back() always has a block.
    QList<TBlock> FBlocks{TBlock{}};
    // Name key to the positions of that name's blocks, in file order.
    QHash<QByteArray, QList<qsizetype>> FSections;
};

namespace {

// ---- The file on disk

QString NotRegularFileText(const QString& fileName)
{
    return fileName + QStringLiteral(" is not a regular file (a named pipe, a device or a folder stands in "
                                     "its place). It is left as it is; move it away to keep settings there.");
}

// Puts bytes in the place of name in the folder: a new file, created exclusively with mode 0600 and
// without following a link, written and synced, then renamed over the old one. Returns 0 or errno.
int ReplaceFileIn(int folderFd, const QByteArray& name, const QByteArray& bytes)
{
    struct stat info
    {
    };
    // Looks at the name itself, not at what a link points to. A link or a file owned by another
    // user is refused with EACCES; a pipe, device or folder gives NotRegularFileError; a missing
    // file passes.
    if (fstatat(folderFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(info.st_mode) || info.st_uid != geteuid())
            return EACCES;
        if (!S_ISREG(info.st_mode))
            return NotRegularFileError;
    }
    // A hidden name with a random suffix, so a temporary file left behind earlier does not make
    // the exclusive create below fail.
    const QByteArray temp = '.' + name + ".tmp" + QByteArray::number(QRandomGenerator::global()->generate());
    const int fd =
        openat(folderFd, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    int error = 0;
    qsizetype done = 0;
    // Partial writes continue from where they stopped, and a write cut short by a signal (EINTR)
    // is retried.
    while (error == 0 && done < bytes.size()) {
        const ssize_t n = write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        if (n < 0 && errno != EINTR)
            error = errno;
        else if (n > 0)
            done += n;
    }
    // The data reaches the disk before the rename, so the new name never shows a file whose
    // contents were not written yet.
    if (error == 0 && fsync(fd) != 0)
        error = errno;
    close(fd);
    // The rename replaces the old file in one step, so readers see either the whole old file or
    // the whole new one.
    if (error == 0 && renameat(folderFd, temp.constData(), folderFd, name.constData()) != 0)
        error = errno;
    if (error != 0) {
        // On any failure the temporary file is removed and the old file stays unchanged.
        unlinkat(folderFd, temp.constData(), 0);
        return error;
    }
    // Syncing the folder makes the rename itself durable; its result is not checked.
    fsync(folderFd);
    return 0;
}

// Runs change on the file as it is now, under the folder's lock, which other processes take as
// well, and puts the changed file in its place when change says it changed it. Returns 0 or errno.
int ChangeFile(const QString& fileName,
               const std::function<bool(TKZIniDocument& document, int folderFd)>& change)
{
    const QFileInfo info(fileName);
    // The folder lock spans reading, changing and writing, so two processes cannot both read the
    // old content and each write over the other's change.
    const TFolderLock folderLock(info.path());
    if (!folderLock.Locked())
        return folderLock.Error();
    const int folderFd = folderLock.Fd();
    QByteArray bytes;
    int error = ReadRegularFile(fileName, bytes);
    // A missing file counts as empty; it is created only when change reports a change.
    if (error == ENOENT)
        error = 0;
    // A link in the file's place is never written through.
    if (error == ELOOP)
        error = EACCES;
    if (error == 0) {
        TKZIniDocument document(SplitLines(bytes));
        // Written only when change returns true.
        if (change(document, folderFd))
            error = ReplaceFileIn(folderFd, QFile::encodeName(info.fileName()), document.Bytes());
    }
    return error;
}

// Sets the last error code and throws with the error number, the file name and the system's text
// or the not-regular-file text.
[[noreturn]] void RaiseWriteError(int error, const QString& fileName)
{
    QString text;
    if (error == NotRegularFileError)
        text = NotRegularFileText(fileName);
    else
        ErrorText(true, text, error);
    SetLastErrorCode(error);
    throw EKZIniFileException(QStringLiteral("Error ") + QString::number(error) +
                              QStringLiteral(" writing to INI file ") + fileName + QStringLiteral("\r\n") +
                              text);
}

// Cuts at most maxBytes of UTF-8 without splitting a character.
QByteArray CutUTF8(const QByteArray& bytes, qsizetype maxBytes)
{
    // The byte at cut is the first one dropped; if it continues a character, the cut moves back to
    // that character's start. "aé" (61 C3 A9) with maxBytes 2 gives "a".
    if (bytes.size() <= maxBytes)
        return bytes;
    qsizetype cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80)
        --cut;
    return bytes.left(cut);
}

// ---- Process-wide times of the backup rotation and the repair

std::mutex& TimesLock()
{
    // A function-local static, so the mutex exists before its first use whatever the order of
    // static initialisation.
    static std::mutex lock;
    return lock;
}
// In days, as NowUTC gives them; shared by every object in the process and guarded by TimesLock.
double LastRotationUTC = 0;
double LastRepairUTC = 0;

// ---- Typed values

const QString DateFormat = QStringLiteral("yyyy-MM-dd");
const QString TimeFormat = QStringLiteral("HH:mm:ss.zzz");
// Day 0 of the day count: 1.5 is 1899-12-31 12:00 UTC.
const QDateTime DayZero(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);

QString FormatDateTime(double value, const QString& format)
{
    // Days to milliseconds, rounded: 1.5 gives 129600000 ms, that is 1899-12-31 12:00:00.000.
    const auto ms = static_cast<qint64>(std::llround(value * 86400000.0));
    return DayZero.addMSecs(ms).toString(format);
}

// Tries date with milliseconds, then with seconds, then date only; if none fits, a time alone is
// put on day zero and becomes a fraction of a day: "06:00:00" gives 0.25.
bool ParseDateTime(const QString& text, double& value)
{
    QDateTime parsed;
    for (const QString& format :
         {DateFormat + QLatin1Char(' ') + TimeFormat, DateFormat + QStringLiteral(" HH:mm:ss"), DateFormat}) {
        parsed = QDateTime::fromString(text, format);
        if (parsed.isValid())
            break;
    }
    for (const QString& format : {TimeFormat, QStringLiteral("HH:mm:ss")}) {
        const QTime time = QTime::fromString(text, format);
        if (!parsed.isValid() && time.isValid())
            parsed = QDateTime(QDate(1899, 12, 30), time);
    }
    if (!parsed.isValid())
        return false;
    // The parsed fields are taken as UTC, like DayZero, so the local time zone does not shift the
    // result.
    parsed.setTimeSpec(Qt::UTC);
    value = static_cast<double>(DayZero.msecsTo(parsed)) / 86400000.0;
    return true;
}

// A notice through the dialog area, when it has started.
void Notify(const QString& text, bool info)
{
    // Does nothing while no hook is set.
    if (ShowInfoOrWarningHook)
        ShowInfoOrWarningHook(text, info);
}

// Holds the object's lock for a scope.
class TIniLock
{
public:
    // If EnterCS throws, the object is never built and its destructor does not release a lock it
    // never took.
    explicit TIniLock(TKZCustomINIFile& ini) : FIni(ini) { FIni.EnterCS(); }
    ~TIniLock() { FIni.LeaveCS(); }
    TIniLock(const TIniLock&) = delete;
    TIniLock& operator=(const TIniLock&) = delete;

private:
    TKZCustomINIFile& FIni;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// TKZCustomINIFile

TKZCustomINIFile::TKZCustomINIFile(const QString& fileName)
{
    // The lock's name is built from the file name as given; the stored file name has each '?'
    // replaced by 'x'.
    QByteArray lockName;
    StringToAnsiBytes(fileName, lockName);
    FCS = std::make_unique<TKZCriticalSection>("kzini:" + lockName);
    QString stored = fileName;
    stored.replace(QLatin1Char('?'), QLatin1Char('x'));
    FFileName.SetString(stored);
}

TKZCustomINIFile::TKZCustomINIFile(const QString& fileName, bool /*writeableMemIniFile*/,
                                   bool /*repairCanReport*/)
    : TKZCustomINIFile(fileName)
{}

TKZCustomINIFile::~TKZCustomINIFile() = default;

void TKZCustomINIFile::EnterCS()
{
    // Throws when there is no lock or it is not gained within LockTimeOutMs.
    if (!FCS || !FCS->TryEnter(LockTimeOutMs))
        throw Exception(QStringLiteral("Cannot lock INI access for thread"));
}

void TKZCustomINIFile::LeaveCS()
{
    if (FCS)
        FCS->Release();
}

void TKZCustomINIFile::WriteStringS(const QString& section, const QString& ident, const QString& value)
{
    WriteStringW(section, ident, value);
}

std::int32_t TKZCustomINIFile::ReadInteger(const QByteArray& section, const QByteArray& ident,
                                           std::int32_t def)
{
    // "0x1F" becomes "$1F" before parsing; a bare "0x" is too short and stays as it is.
    QByteArray text = ReadString(section, ident, {});
    if (text.size() > 2 && (text.startsWith("0x") || text.startsWith("0X")))
        text = '$' + text.mid(2);
    return StrToIntDefA(text, def);
}

void TKZCustomINIFile::WriteInteger(const QByteArray& section, const QByteArray& ident, std::int32_t value)
{
    WriteString(section, ident, QByteArray::number(value));
}

bool TKZCustomINIFile::ReadBool(const QByteArray& section, const QByteArray& ident, bool def)
{
    // Any nonzero integer is true; the default goes in as 1 or 0.
    return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

void TKZCustomINIFile::WriteBool(const QByteArray& section, const QByteArray& ident, bool value)
{
    WriteString(section, ident, value ? "1" : "0");
}

std::int32_t TKZCustomINIFile::ReadBinaryStream(const QByteArray& section, const QByteArray& name,
                                                TStream& value)
{
    // fromHex decodes the text; the bytes are written at the stream's position, and the position
    // is set back so the caller reads them next.
    const QByteArray text = ReadString(section, name, {});
    if (text.isEmpty())
        return 0;
    const QByteArray bytes = QByteArray::fromHex(text);
    const std::int32_t start = value.Position();
    value.Write(bytes.constData(), static_cast<std::int32_t>(bytes.size()));
    value.SetPosition(start);
    // The count runs from the starting position to the stream's end, which includes any bytes
    // already beyond the written ones.
    return value.Size() - start;
}

void TKZCustomINIFile::WriteBinaryStream(const QByteArray& section, const QByteArray& name, TStream& value)
{
    const std::int32_t start = value.Position();
    QByteArray bytes(value.Size() - start, '\0');
    // Reads from the position to the end, keeping only what Read delivered; the position is
    // restored afterwards.
    bytes.truncate(value.Read(bytes.data(), static_cast<std::int32_t>(bytes.size())));
    value.SetPosition(start);
    // Two uppercase hex digits per byte: 0x0A 0xFF gives "0AFF".
    WriteString(section, name, bytes.toHex().toUpper());
}

double TKZCustomINIFile::ReadFloat(const QByteArray& section, const QByteArray& name, double def)
{
    const QByteArray text = ReadString(section, name, {});
    if (text.isEmpty())
        return def;
    QString wide;
    DecodeUTF8OrAnsi(text, wide);
    bool ok = false;
    // Parsed with the default locale, as WriteFloat formats it, so the decimal separator follows
    // the locale and a text written under another locale may fail and give def.
    const double value = QLocale().toDouble(wide, &ok);
    return ok ? value : def;
}

void TKZCustomINIFile::WriteFloat(const QByteArray& section, const QByteArray& name, double value)
{
    QByteArray bytes;
    StringToUTF8Safe(QLocale().toString(value, 'g', QLocale::FloatingPointShortest), bytes);
    WriteString(section, name, bytes);
}

double TKZCustomINIFile::ReadDateTime(const QByteArray& section, const QByteArray& name, double def)
{
    const QByteArray text = ReadString(section, name, {});
    double value = 0;
    // An empty or unparsable value gives def.
    return !text.isEmpty() && ParseDateTime(QString::fromLatin1(text), value) ? value : def;
}

double TKZCustomINIFile::ReadDate(const QByteArray& section, const QByteArray& name, double def)
{
    // The same parser as ReadDateTime, so any of its formats is accepted here.
    return ReadDateTime(section, name, def);
}

double TKZCustomINIFile::ReadTime(const QByteArray& section, const QByteArray& name, double def)
{
    return ReadDateTime(section, name, def);
}

void TKZCustomINIFile::WriteDateTime(const QByteArray& section, const QByteArray& name, double value)
{
    WriteString(section, name, FormatDateTime(value, DateFormat + QLatin1Char(' ') + TimeFormat).toLatin1());
}

void TKZCustomINIFile::WriteDate(const QByteArray& section, const QByteArray& name, double value)
{
    // Only the date is written, so the fraction of the day is lost.
    WriteString(section, name, FormatDateTime(value, DateFormat).toLatin1());
}

void TKZCustomINIFile::WriteTime(const QByteArray& section, const QByteArray& name, double value)
{
    // Only the time is written; reading it back puts it on day zero, so 2.25 comes back as 0.25.
    WriteString(section, name, FormatDateTime(value, TimeFormat).toLatin1());
}

void TKZCustomINIFile::ReadSections(const QByteArray& section, TAnsiStrings& strings)
{
    TAnsiStringList all;
    {
        // The lock is held only while the names are collected.
        const TIniLock lock(*this);
        ReadSections(all);
    }
    TAnsiStringsUpdate update(strings);
    strings.Clear();
    for (int i = 0; i < all.GetCount(); ++i)
        if (SameName(all.Get(i).left(section.size()), section))
            strings.Add(all.Get(i));
}

bool TKZCustomINIFile::ValueExists(const QByteArray& section, const QByteArray& ident)
{
    TAnsiStringList keys;
    ReadSection(section, keys);
    for (int i = 0; i < keys.GetCount(); ++i)
        if (SameName(keys.Get(i), ident))
            return true;
    return false;
}

bool TKZCustomINIFile::SectionExists(const QByteArray& section)
{
    TAnsiStringList keys;
    ReadSection(section, keys);
    // A header without entries counts as missing.
    return keys.GetCount() > 0;
}

bool TKZCustomINIFile::ShiftBaks(bool withWAL)
{
    const QString bak = FileName() + QStringLiteral(".bak");
    const QString bak2 = bak + QLatin1Char('2');
    // With withWAL the backup's "-wal" and "-shm" companions rotate along with it.
    const QStringList companions =
        withWAL ? QStringList{QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}
                : QStringList{QString()};
    // A file that could not be deleted but no longer exists counts as gone.
    const auto gone = [](const QString& name) {
        return DeleteFileWithRetry(name) || !QFileInfo::exists(name);
    };
    std::lock_guard lock(TimesLock());
    const double now = NowUTC();
    // Within one minute (1/1440 day) of the last rotation nothing rotates: only .bak (and its
    // -wal) is deleted, so .bak2 stays; the result then reflects that deletion alone.
    if (now - LastRotationUTC < 1.0 / 1440) {
        const bool result = gone(bak);
        if (withWAL)
            gone(bak + QStringLiteral("-wal"));
        return result;
    }
    bool result = true;
    if (QFileInfo::exists(bak)) {
        // .bak2 stays when it is more than 1000 bytes larger than .bak: .bak 5000 and .bak2 7000
        // gives 6000 < 7000, so .bak is deleted. Otherwise .bak2 is deleted and .bak renamed to
        // it.
        const bool keepOlder =
            QFileInfo::exists(bak2) && QFileInfo(bak).size() + 1000 < QFileInfo(bak2).size();
        for (const QString& suffix : companions) {
            if (keepOlder) {
                gone(bak + suffix);
            } else {
                gone(bak2 + suffix);
                if (QFileInfo::exists(bak + suffix))
                    result = RenameFileLongPath(bak + suffix, bak2 + suffix) && result;
            }
        }
    }
    // Set even when there was no .bak to rotate.
    LastRotationUTC = now;
    return result;
}

void TKZCustomINIFile::RepairStringList(TAnsiStrings& strings, QString& report)
{
    int removed = 0;
    bool inserted = false;
    bool inSection = false;
    int i = 0;
    // Empty lines stay; one-character lines go; a header stays only as "[name]" with no further
    // brackets; any other line must contain '='. Before the first entry outside a valid section,
    // "[Main]" is put on top, once.
    while (i < strings.GetCount()) {
        const QByteArray line = strings.Get(i);
        bool keep = true;
        if (line.isEmpty()) {
            keep = true;
        } else if (line.size() == 1) {
            keep = false;
        } else if (line[0] == '[') {
            const QByteArray inner = line.mid(1, line.size() - 2);
            keep = line.size() >= 3 && line.back() == ']' && !inner.contains('[') && !inner.contains(']');
            inSection = inSection || keep;
        } else {
            if (!inSection) {
                strings.Insert(0, "[Main]");
                inSection = true;
                inserted = true;
                // Skips the inserted line: ["a=1","[S]","junk","b=2"] becomes
                // ["[Main]","a=1","[S]","b=2"] with one line removed.
                ++i;
            }
            keep = line.contains('=');
        }
        if (keep) {
            ++i;
        } else {
            strings.Delete(i);
            ++removed;
        }
    }
    // No report text when nothing was removed or inserted.
    if (removed > 0)
        report = QStringLiteral("Minor configuration file maintenance was done in ") + FileName() +
                 QStringLiteral("\r\nand ") + QString::number(removed) +
                 QStringLiteral(" invalid lines have been removed.");
    else if (inserted)
        report = QStringLiteral("Minor configuration file maintenance was performed in ") + FileName();
    else
        report.clear();
}

void TKZCustomINIFile::Repair(bool canReport)
{
    {
        std::lock_guard lock(TimesLock());
        const double now = NowUTC();
        // At most one repair per process per hour (1/24 day); the first call always runs. The time
        // is taken before the repair, so a failed repair also counts.
        if (LastRepairUTC != 0 && now - LastRepairUTC < 1.0 / 24)
            return;
        // This scope ends before ChangeFile, so ShiftBaks below can take the same mutex.
        LastRepairUTC = now;
    }
    // Notices go out only from the main thread, and only when the caller allows them.
    const bool report = canReport && IsMainThread();
    QString text;
    try {
        int error = 0;
        {
            const TIniLock lock(*this);
            error = ChangeFile(FileName(), [&](TKZIniDocument& document, int folderFd) {
                TAnsiStringList list;
                for (const QByteArray& line : document.Lines())
                    list.Add(line);
                // The content before repair is saved as ".bak" after the old backups rotate; when
                // rotation fails no backup is written. A backup failure is only noticed, and the
                // repair goes on.
                if (ShiftBaks(false)) {
                    const int bakError =
                        ReplaceFileIn(folderFd, QFile::encodeName(QFileInfo(FileName()).fileName()) + ".bak",
                                      document.Bytes());
                    if (bakError != 0) {
                        QString why;
                        ErrorText(true, why, bakError);
                        Notify(QStringLiteral("Unable to save backup INI file before repair: ") + why, false);
                    }
                }
                RepairStringList(list, text);
                QList<QByteArray> lines;
                for (int i = 0; i < list.GetCount(); ++i)
                    lines.append(list.Get(i));
                // Returning true rewrites the file even when the repair changed nothing.
                document = TKZIniDocument(lines);
                return true;
            });
        }
        if (error != 0) {
            QString why;
            ErrorText(true, why, error);
            // An I/O failure turns into an exception carrying the system's error text.
            throw EKZIniFileException(why);
        }
        if (report && !text.isEmpty()) {
            Notify(text, true);
        }
    } catch (const Exception& e) {
        // Failures here, including a lock that was not gained in time, are reported only when
        // report is set and otherwise dropped.
        if (report) {
            Notify(QStringLiteral("Could not perform Ini maintenance: ") + e.Message(), false);
        }
    }
}

void TKZCustomINIFile::ThreadSafeFreeAndNil(std::unique_ptr<TKZCustomINIFile>& iniFile)
{
    TKZCustomINIFile* alias = nullptr;
    ThreadSafeFreeAndNil(iniFile, alias);
}

void TKZCustomINIFile::ThreadSafeFreeAndNil(std::unique_ptr<TKZCustomINIFile>& iniFile,
                                            TKZCustomINIFile*& alias)
{
    if (!iniFile)
        return;
    try {
        // The variables are cleared while the object's lock is held, so a thread that waited for it
        // finds nothing instead of a freed object.
        iniFile->EnterCS();
        // The variable is empty before the lock is released, and the object is destroyed at the
        // end of this block, after LeaveCS.
        std::unique_ptr<TKZCustomINIFile> object = std::move(iniFile);
        alias = nullptr;
        object->LeaveCS();
    } catch (...) {
        CP(QStringLiteral("ThrSfFrIniEX"));
    }
}

// ---------------------------------------------------------------------------------------------
// TKZIniFile

TKZIniFile::TKZIniFile(const QString& fileName) : TKZCustomINIFile(fileName) {}

TKZIniFile::TKZIniFile(const QString& fileName, bool /*writeableMemIniFile*/, bool /*repairCanReport*/)
    : TKZCustomINIFile(fileName)
{}

TKZIniFile::~TKZIniFile()
{
    // Exceptions are swallowed so that destruction never throws.
    try {
        UpdateFile();
    } catch (...) {
    }
}

const TKZIniDocument& TKZIniFile::Document()
{
    // Created on first use.
    if (!FDocument)
        FDocument = std::make_unique<TKZIniDocument>();
    // During an update the cache holds changes not yet written, so it is not reloaded from disk.
    if (FUpdateDepth > 0)
        return *FDocument;
    const QByteArray name = QFile::encodeName(FileName());
    struct stat info
    {
    };
    // A missing file or a link in its place reads as an empty document, and the stamp is cleared
    // so the next call looks again.
    if (lstat(name.constData(), &info) != 0 || S_ISLNK(info.st_mode)) {
        ForgetDocument();
        return *FDocument;
    }
    // A replacement by rename gives a new inode, so a file written by another process is noticed
    // even with the same time and size.
    const std::int64_t stamp[4] = {
        static_cast<std::int64_t>(info.st_dev), static_cast<std::int64_t>(info.st_ino),
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
        static_cast<std::int64_t>(info.st_size)};
    if (std::equal(std::begin(stamp), std::end(stamp), std::begin(FStamp)))
        return *FDocument;
    QByteArray bytes;
    const int error = ReadRegularFile(FileName(), bytes);
    // Reported once per object.
    if (error == NotRegularFileError && !FNotRegularReported) {
        FNotRegularReported = true;
        Notify(NotRegularFileText(FileName()), false);
    }
    *FDocument = TKZIniDocument(SplitLines(bytes));
    std::copy(std::begin(stamp), std::end(stamp), std::begin(FStamp));
    // After a failed read the stamp cannot match, so the next call reads the file again.
    if (error != 0)
        FStamp[0] = -1;
    return *FDocument;
}

void TKZIniFile::ForgetDocument()
{
    *FDocument = TKZIniDocument();
    std::fill(std::begin(FStamp), std::end(FStamp), -1);
}

QByteArray TKZIniFile::RawValue(const QByteArray& section, const QByteArray& ident, bool& found)
{
    QByteArray value;
    found = Document().Find(section, ident, value);
    // Quotes are stripped only from found values, not from defaults.
    return found ? WithoutOuterQuotes(value) : QByteArray();
}

int TKZIniFile::Change(const std::function<bool(TKZIniDocument& document)>& change)
{
    const TIniLock lock(*this);
    // During an update the change applies to the cache and is kept for replay only when it changed
    // something; the file is not touched.
    if (FUpdateDepth > 0) {
        Document();
        if (change(*FDocument))
            FPending.append(change);
        return 0;
    }
    // Otherwise it runs on the current file at once; the next read sees the new stamp and reloads.
    return ChangeFile(FileName(), [&](TKZIniDocument& document, int) { return change(document); });
}

void TKZIniFile::BeginUpdate()
{
    // The lock is held across the whole update and released by the matching EndUpdate or
    // CancelUpdate. Only the outermost call loads the document afresh and clears the pending
    // changes.
    EnterCS();
    if (FUpdateDepth == 0) {
        Document();
        FPending.clear();
    }
    ++FUpdateDepth;
}

void TKZIniFile::EndUpdate()
{
    // Without a matching BeginUpdate this does nothing and releases no lock.
    if (FUpdateDepth == 0)
        return;
    if (FUpdateDepth == 1 && !FPending.isEmpty()) {
        // The changes go onto the file as it is now, so that a key another process wrote meanwhile
        // stays.
        const int error = ChangeFile(FileName(), [this](TKZIniDocument& document, int) {
            bool changed = false;
            for (const auto& change : std::as_const(FPending))
                changed = change(document) || changed;
            return changed;
        });
        // The throw comes before the depth drops and the lock is released, and the pending changes
        // stay; CancelUpdate then drops them and releases the lock.
        if (error != 0)
            RaiseWriteError(error, FileName());
        FPending.clear();
        // Drops the cache so the next read takes the file as written, including keys other
        // processes wrote.
        ForgetDocument();
    }
    --FUpdateDepth;
    LeaveCS();
}

void TKZIniFile::CancelUpdate()
{
    if (FUpdateDepth == 0)
        return;
    // Only the outermost cancel drops pending changes; an inner cancel just lowers the depth, and
    // its changes are still written by the outer EndUpdate.
    if (--FUpdateDepth == 0 && !FPending.isEmpty()) {
        FPending.clear();
        ForgetDocument();
    }
    LeaveCS();
}

QByteArray TKZIniFile::ReadString(const QByteArray& section, const QByteArray& ident, const QByteArray& def)
{
    if (!FCS)
        throw Exception(QStringLiteral("INI file not assigned"));
    if (section.isEmpty())
        throw Exception(QStringLiteral("TKZIniFile.ReadString: no section specified"));
    bool found = false;
    QByteArray value;
    {
        const TIniLock lock(*this);
        value = RawValue(section, ident, found);
    }
    // The default is cut as well, by byte count.
    return (found ? value : def).left(ReadBufferBytes);
}

void TKZIniFile::WriteString(const QByteArray& section, const QByteArray& ident, const QByteArray& value)
{
    if (!FCS)
        throw Exception(QStringLiteral("INI file not assigned"));
    // The whole line is stored, so Set compares exactly what will be written: value "a\nb  "
    // becomes "ident=a b".
    const QByteArray line = StorableValue(ident).trimmed() + '=' + StorableValue(value);
    const int error = Change(
        [section, ident, line](TKZIniDocument& document) { return document.Set(section, ident, line); });
    if (error != 0)
        RaiseWriteError(error, FileName());
}

QString TKZIniFile::ReadStringW(const QString& section, const QString& ident, const QString& def)
{
    QByteArray sectionBytes;
    QByteArray identBytes;
    QByteArray defBytes;
    StringToUTF8Safe(section, sectionBytes);
    StringToUTF8Safe(ident, identBytes);
    StringToUTF8Safe(def, defBytes);
    // Checked after conversion, as the byte version does.
    if (sectionBytes.isEmpty())
        throw Exception(QStringLiteral("TKZIniFile.ReadString: no section specified"));
    bool found = false;
    QByteArray value;
    {
        const TIniLock lock(*this);
        value = RawValue(sectionBytes, identBytes, found);
    }
    // A value longer than one entry holds is cut, but never inside a character.
    QString result;
    UTF8ToStringSafe(CutUTF8(found ? value : defBytes, ReadBufferBytes), result);
    return result;
}

void TKZIniFile::WriteStringW(const QString& section, const QString& ident, const QString& value)
{
    QByteArray sectionBytes;
    QByteArray identBytes;
    QByteArray valueBytes;
    StringToUTF8Safe(section, sectionBytes);
    StringToUTF8Safe(ident, identBytes);
    StringToUTF8Safe(value, valueBytes);
    WriteString(sectionBytes, identBytes, valueBytes);
}

void TKZIniFile::ReadSection(const QByteArray& section, TAnsiStrings& strings)
{
    const TIniLock lock(*this);
    const QList<QByteArray> keys = Document().Keys(section);
    TAnsiStringsUpdate update(strings);
    strings.Clear();
    for (const QByteArray& key : keys)
        strings.Add(key);
}

void TKZIniFile::ReadSection(const QString& section, TStringList& strings)
{
    QByteArray sectionBytes;
    StringToUTF8Safe(section, sectionBytes);
    QList<QByteArray> keys;
    {
        const TIniLock lock(*this);
        // The lock is held only while the names are collected; decoding happens after it.
        keys = Document().Keys(sectionBytes);
    }
    strings.Clear();
    for (const QByteArray& key : keys) {
        QString wide;
        DecodeUTF8OrAnsi(key, wide);
        strings.Add(wide);
    }
}

void TKZIniFile::ReadSections(TAnsiStrings& strings)
{
    const TIniLock lock(*this);
    const QList<QByteArray> names = Document().Sections();
    TAnsiStringsUpdate update(strings);
    strings.Clear();
    for (const QByteArray& name : names)
        strings.Add(name);
}

bool TKZIniFile::ValueExists(const QByteArray& section, const QByteArray& ident)
{
    const TIniLock lock(*this);
    QByteArray value;
    // A direct index lookup, with the same name rules as the base version's list scan.
    return Document().Find(section, ident, value);
}

std::unique_ptr<TAnsiStringList> TKZIniFile::ReadSectionValues(const QByteArray& section,
                                                               bool& callerMustFree)
{
    auto values = std::make_unique<TAnsiStringList>();
    // The list is set to sorted before filling, and the caller always receives ownership.
    values->SetSorted(true);
    callerMustFree = true;
    const TIniLock lock(*this);
    TAnsiStringList keys;
    ReadSection(section, keys);
    for (int i = 0; i < keys.GetCount(); ++i)
        values->Add(keys.Get(i) + '=' + ReadString(section, keys.Get(i), {}));
    return values;
}

void TKZIniFile::EraseSection(const QByteArray& section)
{
    // Removes every section of that name, header included; a missing section leaves the file
    // unwritten.
    const int error = Change([section](TKZIniDocument& document) { return document.Erase(section); });
    if (error != 0) {
        SetLastErrorCode(error);
        throw EKZIniFileException(QStringLiteral("Unable to write to %1").arg(FileName()));
    }
}

void TKZIniFile::DeleteKey(const QByteArray& section, const QByteArray& ident)
{
    // The result of Change is not checked, so a failed write raises nothing here; only the first
    // entry of that name is removed.
    Change([section, ident](TKZIniDocument& document) { return document.Delete(section, ident); });
}
