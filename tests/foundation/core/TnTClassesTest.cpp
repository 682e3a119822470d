/*
 * Tests the long-path file layer on a POSIX file system: wildcard searches with attribute filters,
 * existence checks through symbolic links, renames that refuse an existing target, deletion, file
 * times in UTC, day and DOS form, TTnTFileStream with its error texts, and the global hooks.
 * FileLayer builds a fresh temporary tree for each test. Its Find helper drives FindFirstLongPath,
 * then FindNextFile64 with FindNextMatch, and finally FindCloseLongPath. Errors are read as errno
 * values through ThreadLastError.
 */
#include "foundation/core/TnTClasses.h"
#include "foundation/core/BasicsPaths.h"
#include "foundation/core/KZAnsiStrings.h"
#include "foundation/core/KZPromises.h"
#include "foundation/core/WinFile64.h"
#include "tests/support/FakeClock.h"
#include "tests/support/InFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A failed open marks the test failed and returns from this helper without writing; the caller
// keeps running.
void WriteFile(const QString& name, const QByteArray& data)
{
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
    file.write(data);
}

// Returns the marker <missing> instead of empty data, so a missing file cannot match any content
// these tests expect.
QByteArray ReadFile(const QString& name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Every byte a name may hold that is text: the control characters, blanks, quotes, the characters
// a shell or Windows acts on, and some beyond ASCII.
QString AwkwardName()
{
    // Builds one name holding every ASCII character a file name can hold.
    QString name;
    // Starts at 1 because NUL cannot occur in a name, and skips / because it separates path parts.
    for (char16_t c = 1; c < 128; ++c)
        if (c != u'/')
            name += QChar(c);
    // Appends three characters that need two or three UTF-8 bytes each.
    return name + QStringLiteral("\u00e4\u20ac\u65e5");
}

// A tree with files, folders, dot files and links.
class FileLayer : public testing::Test
{
protected:
    // Two links point at real entries and one at a name that is never created, so each test sees
    // files, folders, dot entries and a dangling link.
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        WriteFile(In("file.txt"), "12345");
        WriteFile(In(".dotfile"), "x");
        ASSERT_TRUE(QDir(Dir.path()).mkdir(QStringLiteral("folder")));
        ASSERT_TRUE(QDir(Dir.path()).mkdir(QStringLiteral(".dotfolder")));
        ASSERT_TRUE(QFile::link(In("file.txt"), In("link-to-file")));
        ASSERT_TRUE(QFile::link(In("folder"), In("link-to-folder")));
        ASSERT_TRUE(QFile::link(In("missing"), In("broken-link")));
    }
    // Both overloads join a name onto the temporary folder; the char overload lets the case tables
    // use plain literals.
    QString In(const QString& name) const { return Dir.filePath(name); }
    QString In(const char* name) const { return Dir.filePath(QLatin1String(name)); }

    // The names a search finds, "." and ".." left out; every entry found is checked against
    // the attributes the search excludes.
    QStringList Find(const QString& pattern, std::int32_t attr)
    {
        QStringList names;
        TSearchRecW f;
        // 0 means f holds an entry; any other value is an errno and ends the loop.
        std::int64_t result = FindFirstLongPath(In(pattern), attr, f);
        while (result == 0) {
            if (f.Name != QStringLiteral(".") && f.Name != QStringLiteral(".."))
                names << f.Name;
            EXPECT_EQ(f.Attr & f.ExcludeAttr, 0u) << f.Name.toStdString();
            // When FindNextFile64 fails, the errno it left ends the loop; otherwise FindNextMatch
            // gives the result for the entry reached.
            result = FindNextFile64(f.FindHandle, f.FindData) ? FindNextMatch(f) : errno;
        }
        FindCloseLongPath(f);
        // After closing, the handle must be back at INVALID_HANDLE_VALUE.
        EXPECT_EQ(f.FindHandle, INVALID_HANDLE_VALUE);
        // Sorted because the system lists directory entries in no fixed order.
        names.sort();
        return names;
    }

    QTemporaryDir Dir;
};

} // namespace

TEST_F(FileLayer, SearchesSkipHiddenEntriesAndFoldersUnlessAsked)
{
    // With attribute 0, folders, links to folders and dot entries are dropped while broken-link
    // stays as a non-folder; faHidden admits .dotfile but not .dotfolder, which also needs
    // faDirectory; *.* matches names without a dot too, such as broken-link.
    const struct
    {
        const char* Pattern;
        std::int32_t Attr;
        QStringList Names;
    } cases[] = {
        {"*", 0, {"broken-link", "file.txt", "link-to-file"}},
        {"*", faDirectory, {"broken-link", "file.txt", "folder", "link-to-file", "link-to-folder"}},
        {"*", faHidden, {".dotfile", "broken-link", "file.txt", "link-to-file"}},
        {"*.*", 0, {"broken-link", "file.txt", "link-to-file"}},
        {"*.txt", faDirectory | faHidden, {"file.txt"}},
        {"f?le.txt", 0, {"file.txt"}},
        {"nothing*", faDirectory | faHidden, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Find(QLatin1String(c.Pattern), c.Attr), c.Names) << c.Pattern << " " << c.Attr;

    // Only hidden entries and folders: nothing for a plain search, and the search is closed.
    QTemporaryDir only;
    WriteFile(only.filePath(QStringLiteral(".hidden")), "x");
    QDir(only.path()).mkdir(QStringLiteral("sub"));
    TSearchRecW f;
    // When filtering leaves nothing, FindFirstLongPath returns ENOENT and has already closed the
    // search, as the handle check shows.
    EXPECT_EQ(FindFirstLongPath(only.filePath(QStringLiteral("*")), 0, f), ENOENT);
    EXPECT_EQ(f.FindHandle, INVALID_HANDLE_VALUE);
    // faDirectory lets the folder through, and its Attr carries the directory bit.
    EXPECT_EQ(FindFirstLongPath(only.filePath(QStringLiteral("s*")), faDirectory, f), 0);
    EXPECT_EQ(f.Name, QStringLiteral("sub"));
    EXPECT_EQ(f.Attr & faDirectory, faDirectory);
    FindCloseLongPath(f);
    // A folder that does not exist gives the same ENOENT as an empty match.
    EXPECT_EQ(FindFirstLongPath(In("no-such-folder/*"), 0, f), ENOENT);
}

TEST_F(FileLayer, OnlyTheStarAndTheQuestionMarkAreWildcards)
{
    // Legal in names here, and plain characters in a search.
    for (const char* name : {"a1.txt", "a[1].txt", "back\\slash.txt", "b!.txt", "[x"})
        WriteFile(In(name), name);
    // b[!a].txt finds nothing although b!.txt exists, because brackets and ! are plain characters;
    // *\\* is the C string for *\*, matching only the name that holds a backslash.
    const struct
    {
        const char* Pattern;
        QStringList Names;
    } cases[] = {
        {"a[1].txt", {"a[1].txt"}},
        {"a[1]*", {"a[1].txt"}},
        {"a?1?.txt", {"a[1].txt"}},
        {"back\\slash.txt", {"back\\slash.txt"}},
        {"b[!a].txt", {}},
        {"[x", {"[x"}},
        {"a*1*", {"a1.txt", "a[1].txt"}},
        {"*\\*", {"back\\slash.txt"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Find(QLatin1String(c.Pattern), 0), c.Names) << c.Pattern;
    // The backslash stays part of the name and is not read as a separator.
    EXPECT_TRUE(FileExistsLongPath(In("back\\slash.txt")));
}

TEST_F(FileLayer, NamesThatAreNoTextAreToldApartByTheirBytes)
{
    // Both decode to the same text: "a" and a replacement character.
    const QByteArray folder = QFile::encodeName(Dir.path()) + '/';
    const QByteArray raws[] = {QByteArray("a\xff"), QByteArray("a\xfe")};
    // The folder's own removal goes by decoded names and could not remove them.
    const auto unlinkRaw = qScopeGuard([&] {
        for (const QByteArray& raw : raws)
            ::unlink((folder + raw).constData());
    });
    for (const QByteArray& raw : raws) {
        // O_EXCL makes creation fail if the name already exists, so each raw name is created
        // fresh.
        const int fd = ::open((folder + raw).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // Asserted first because the cases below only make sense if both raw names decode to equal
    // text.
    const QString lookAlike = QFile::decodeName("a\xff");
    ASSERT_EQ(lookAlike, QFile::decodeName("a\xfe"));
    // Wildcards are matched per directory entry, so both files are listed, each under the same
    // decoded name.
    const QStringList both{lookAlike, lookAlike};
    const struct
    {
        QString Pattern;
        QStringList Names;
    } cases[] = {
        {lookAlike, {}}, // the text names neither file
        {QStringLiteral("a?"), both},
        {QStringLiteral("a*"), both},
        {QStringLiteral("?"), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Find(c.Pattern, 0), c.Names) << c.Pattern.toStdString();

    // A search for one name answers for that file only.
    TSearchRecW f;
    // The exact decoded name finds neither raw file.
    EXPECT_EQ(FindFirstLongPath(In(lookAlike), 0, f), ENOENT);
    FindCloseLongPath(f);
}

TEST_F(FileLayer, ANameWithAColonInSecondPlaceIsAnOrdinaryName)
{
    // A relative POSIX name, never a drive: it reaches the system as given.
    ASSERT_TRUE(QDir(Dir.path()).mkpath(QStringLiteral("c:")));
    WriteFile(In("c:/z"), "z");
    WriteFile(In("x:y"), "y");
    // The relative names below are checked from Dir, so the test stops unless inDir entered it.
    const TInFolder inDir(Dir.path());
    ASSERT_TRUE(inDir.Entered());
    EXPECT_TRUE(FileExistsLongPath(QStringLiteral("c:/z")));
    EXPECT_TRUE(FileExistsLongPath(QStringLiteral("x:y")));
    // c: with and without a trailing slash both count as the folder.
    EXPECT_TRUE(DirectoryExistsLongPath(QStringLiteral("c:"), false));
    EXPECT_TRUE(DirectoryExistsLongPath(QStringLiteral("c:/"), false));
    TSearchRecW f;
    EXPECT_EQ(FindFirstLongPath(QStringLiteral("c:/*"), 0, f), 0);
    EXPECT_EQ(f.Name, QStringLiteral("z"));
    FindCloseLongPath(f);
    {
        // The stream sits in its own block so the file is closed before the rename below.
        TTnTFileStream stream(QStringLiteral("x:y"), fmOpenRead);
        EXPECT_EQ(stream.FileName(), QStringLiteral("x:y"));
        char byte = 0;
        EXPECT_EQ(stream.Read(&byte, 1), 1);
    }
    // Rename and delete take the colon names as given; c:/y lands inside the c: folder.
    EXPECT_TRUE(RenameFileLongPath(QStringLiteral("x:y"), QStringLiteral("c:/y")));
    EXPECT_TRUE(DeleteFileWithRetry(QStringLiteral("c:/y")));
}

TEST_F(FileLayer, FilesAndFoldersAreToldApartThroughLinks)
{
    // A link counts as what it points to; broken-link, missing and a path running through a file
    // are neither file nor folder.
    const struct
    {
        const char* Name;
        bool File;
        bool Folder;
    } cases[] = {
        {"file.txt", true, false},     {".dotfile", true, false},     {"folder", false, true},
        {".dotfolder", false, true},   {"link-to-file", true, false}, {"link-to-folder", false, true},
        {"broken-link", false, false}, {"missing", false, false},     {"file.txt/below", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileExistsLongPath(In(c.Name)), c.File) << c.Name;
        EXPECT_EQ(DirectoryExistsLongPath(In(c.Name), true), c.Folder) << c.Name;
    }
    // An empty path fails with EINVAL in the thread's error slot, and ErrorText turns that errno
    // into the system message.
    EXPECT_FALSE(DirectoryExistsLongPath(QString(), true));
    EXPECT_EQ(ThreadLastError(), EINVAL);
    QString text;
    ErrorText(true, text, ThreadLastError());
    EXPECT_EQ(text, QStringLiteral("Invalid argument")) << "one numbering: the system's";
    // A bare server name is a folder only where servers list their shares; they do not here.
    EXPECT_TRUE(IsUNCServerName(QStringLiteral("\\\\nas\\")));
    EXPECT_FALSE(IsUNCServerName(QStringLiteral("\\\\nas\\share")));
    EXPECT_FALSE(DirectoryExistsLongPath(QStringLiteral("\\\\nas"), false));
    EXPECT_EQ(ThreadLastError(), EINVAL);
    EXPECT_FALSE(DirectoryExistsLongPath(QStringLiteral("\\\\nas"), true));
}

TEST_F(FileLayer, ARenameNeverReplacesAnExistingTarget)
{
    WriteFile(In("other.txt"), "other");
    // The target is an existing file here and a link to a folder next; both refusals leave both
    // files' bytes as they were.
    EXPECT_FALSE(RenameFileLongPath(In("file.txt"), In("other.txt")));
    EXPECT_EQ(ThreadLastError(), EEXIST);
    EXPECT_FALSE(RenameFileLongPath(In("file.txt"), In("link-to-folder")));
    EXPECT_EQ(ReadFile(In("file.txt")), "12345");
    EXPECT_EQ(ReadFile(In("other.txt")), "other");

    // A missing source fails with ENOENT even though new.txt is free.
    EXPECT_FALSE(RenameFileLongPath(In("missing"), In("new.txt")));
    EXPECT_EQ(ThreadLastError(), ENOENT);
    // With a free target the rename succeeds and the content moves under the new name.
    EXPECT_TRUE(RenameFileLongPath(In("file.txt"), In("new.txt")));
    EXPECT_EQ(ReadFile(In("new.txt")), "12345");
    EXPECT_FALSE(FileExistsLongPath(In("file.txt")));
}

TEST_F(FileLayer, DeletingRemovesAFileOrALinkButNeverAFolder)
{
    EXPECT_TRUE(DeleteFileWithRetry(In("link-to-file")));
    EXPECT_TRUE(FileExistsLongPath(In("file.txt"))) << "the link goes, not its target";
    EXPECT_TRUE(DeleteFileWithRetry(In("file.txt")));
    EXPECT_FALSE(FileExistsLongPath(In("file.txt")));
    // A second delete of the same name fails with ENOENT; a folder is refused and stays.
    EXPECT_FALSE(DeleteFileWithRetry(In("file.txt")));
    EXPECT_EQ(ThreadLastError(), ENOENT);
    EXPECT_FALSE(DeleteFileWithRetry(In("folder")));
    EXPECT_TRUE(DirectoryExistsLongPath(In("folder"), false));
}

TEST_F(FileLayer, TimesAreUtcAndALinkHasItsOwn)
{
    // With 100 ns ticks, 94'353'120'000'000'000 ticks are 9'435'312'000 s or 109'205 days, so tick
    // 0 is day -109205 and that count is day 0.
    EXPECT_DOUBLE_EQ(FileTimeToDateTimeUTC(0), -109205.0);
    EXPECT_DOUBLE_EQ(FileTimeToDateTimeUTC(94'353'120'000'000'000), 0.0);

    // 2024-03-05 14:07:09 UTC on the file; the link keeps an older time of its own.
    const timespec fileTimes[2] = {{1'709'647'629, 0}, {1'709'647'629, 0}};
    // Without AT_SYMLINK_NOFOLLOW the second call would set the file's times through the link
    // instead of the link's own.
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(In("file.txt")).constData(), fileTimes, 0), 0);
    const timespec linkTimes[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(In("link-to-file")).constData(), linkTimes,
                        AT_SYMLINK_NOFOLLOW),
              0);
    // 1'709'647'629 s / 86400 is about 19787.588 days; adding 25569 gives about 45356.588 on the
    // TDateTime scale.
    const TDateTime expected = 1'709'647'629.0 / 86400.0 + 25569.0;
    TDateTime age = 0;
    // true follows the link to the file's time, false reads the link's own time, and following
    // broken-link fails.
    ASSERT_TRUE(FileAgeLongPath(In("link-to-file"), age, true));
    EXPECT_NEAR(age, expected, 1e-9);
    ASSERT_TRUE(FileAgeLongPath(In("link-to-file"), age, false));
    EXPECT_NEAR(age, 1'000'000'000.0 / 86400.0 + 25569.0, 1e-9);
    EXPECT_FALSE(FileAgeLongPath(In("broken-link"), age, true));
    TFileTime time = 0;
    EXPECT_TRUE(GetFileTimeLongPath(In("folder"), time, true)) << "a folder answers, without a time";
    EXPECT_EQ(time, 0u);

    const std::time_t seconds = 1'709'647'629;
    std::tm local{};
    // FileAgeDos packs local time, so the expected fields come from localtime_r and not from UTC.
    localtime_r(&seconds, &local);
    const std::int32_t dos = FileAgeDos(In("file.txt"));
    // Packed layout: years since 1980 from bit 25, month in bits 21 to 24, hour in bits 11 to 15.
    EXPECT_EQ(dos >> 25, local.tm_year + 1900 - 1980);
    EXPECT_EQ((dos >> 21) & 15, local.tm_mon + 1);
    EXPECT_EQ((dos >> 11) & 31, local.tm_hour);
    // A missing file gives -1.
    EXPECT_EQ(FileAgeDos(In("missing")), -1);

    QString target;
    // The target comes back as the full path the link was made with.
    EXPECT_TRUE(GetSymLinkTarget(In("link-to-file"), target));
    EXPECT_EQ(target, In("file.txt"));
    EXPECT_FALSE(GetSymLinkTarget(In("file.txt"), target));
    EXPECT_EQ(target, In("file.txt"));
}

TEST_F(FileLayer, ANameWithEveryTextCharacterIsFoundRenamedAndDeleted)
{
    // The name holds * and ? too, yet the existence check, rename and delete act on this one file.
    const QString name = AwkwardName();
    WriteFile(In(name), "awkward");
    EXPECT_TRUE(Find(QStringLiteral("*"), faHidden).contains(name));
    EXPECT_TRUE(FileExistsLongPath(In(name)));
    const QString renamed = name + QStringLiteral(" (2)");
    EXPECT_TRUE(RenameFileLongPath(In(name), In(renamed)));
    EXPECT_EQ(ReadFile(In(renamed)), "awkward");
    EXPECT_TRUE(DeleteFileWithRetry(In(renamed)));
    EXPECT_FALSE(FileExistsLongPath(In(renamed)));
}

TEST_F(FileLayer, TheStreamCreatesOpensAndNamesWhatFails)
{
    {
        // Six bytes are written and SetSize then cuts the file to four, which the reopened stream
        // confirms.
        TTnTFileStream created(In("stream.bin"), fmCreate);
        EXPECT_EQ(created.Write("abcdef", 6), 6);
        created.SetSize(4);
        EXPECT_EQ(created.Size(), 4);
    }
    {
        TTnTFileStream opened(In("stream.bin"), fmOpenRead | fmShareDenyWrite);
        char buffer[8] = {};
        // Read asks for 8 bytes but gets the 4 the file holds.
        EXPECT_EQ(opened.Read(buffer, 8), 4);
        EXPECT_EQ(QByteArray(buffer, 4), "abcd");
        EXPECT_EQ(opened.FileName(), In("stream.bin"));
        // OpenMode returns the flags as passed, the share flag included.
        EXPECT_EQ(opened.OpenMode(), fmOpenRead | fmShareDenyWrite);
    }
    try {
        TTnTFileStream missing(In("missing"), fmOpenRead);
        ADD_FAILURE() << "no error";
    } catch (const EFOpenError& e) {
        // The message quotes the path and appends the system text for the errno.
        EXPECT_EQ(e.Message(),
                  QStringLiteral("Cannot open file \"%1\". No such file or directory").arg(In("missing")));
    }
    EXPECT_THROW(TTnTFileStream(In("no-folder/x"), fmCreate), EFCreateError);
    // A folder is no file: opened for reading it is refused as for writing.
    for (const std::uint16_t mode : {fmOpenRead, fmOpenReadWrite}) {
        // Each mode gets its own try, so a missing error in one mode cannot hide the other.
        try {
            TTnTFileStream folder(In("folder"), mode);
            ADD_FAILURE() << "no error for mode " << mode;
        } catch (const EFOpenError& e) {
            EXPECT_EQ(e.Message(),
                      QStringLiteral("Cannot open file \"%1\". Is a directory").arg(In("folder")));
        }
    }
    EXPECT_THROW(TTnTFileStream(In("folder"), fmCreate), EFCreateError);
}

TEST(FileLayerHooks, TheCoreSlotsReachTheFileLayer)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("f"));
    WriteFile(name, "x");
    // The hooks are function pointers that must be set before any call below.
    ASSERT_NE(FileExistsHook, nullptr);
    EXPECT_TRUE(FileExistsHook(name));
    QDateTime age;
    EXPECT_TRUE(FileAgeHook(name, age));
    // The fresh file's age must lie within a minute of the current UTC time.
    EXPECT_LE(std::abs(age.secsTo(QDateTime::currentDateTimeUtc())), 60);
    EXPECT_NE(FileAgeDosHook(name), -1);
    // DeleteFileHook removes the file, as the final existence check confirms.
    EXPECT_TRUE(DeleteFileHook(name));
    EXPECT_FALSE(FileExistsHook(name));
}
