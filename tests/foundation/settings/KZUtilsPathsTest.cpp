/*
 * Table-driven checks of the path helpers on this platform. CleanPath is tested on drive letters,
 * UNC names and URLs, IsRootPath on real roots, and MakeSurePathExists on parent folders,
 * drive-like names, depth and length limits and the error codes it leaves. GetFileSizeAndTime is
 * tested on sizes, attributes and negative results, and GetDiskFreeBytes on free space.
 */
#include "foundation/settings/KZUtils.h"

#include "foundation/core/BasicsPaths.h"
#include "foundation/core/TnTClasses.h"
#include "tests/support/InFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>

TEST(KZUtilsPaths, CleanPathRemovesDoubledSeparatorsAndDotDotButNeverAHost)
{
    const struct
    {
        const char* Path;
        const char* Cleaned;
    } cases[] = {
        {"C:\\a\\\\b\\..\\c", "C:\\a\\c"},
        {"C:", "C:\\"},
        {"C:/a//b", "C:\\a\\b"},
        {"/usr//lib/../bin/", "/usr/bin/"},
        {"//server/share//x", "//server/share/x"},
        {"a/../../b", "../b"},
        {"/../b", "/../b"},
        {"/a/.../b/..", "/a/.../"},
        {"https://host//a/../b", "https://host/b"},
        {"https://host/../b", "https://host/../b"},
        {"sftp://user{.:CRED:.}//x//y", "sftp://user{.:CRED:.}//x/y"},
        {"FTP://host/a\\b", "FTP://host/a/b"},
    };
    // Doubled separators are merged and ".." cancels the folder before it, as in
    // "/usr//lib/../bin/" to "/usr/bin/". A ".." with nothing left to cancel stays, so "a/../../b"
    // becomes "../b" and "/../b" is unchanged. A URL's host is never removed. Backslashes turn
    // into the separator that the path's form implies.
    for (const auto& c : cases)
        EXPECT_EQ(CleanPath(QString::fromUtf8(c.Path)), QString::fromUtf8(c.Cleaned)) << c.Path;
    // The second argument chooses the separator for a path with no form of its own.
    EXPECT_EQ(CleanPath(QStringLiteral("a/b"), QLatin1Char('\\')), QStringLiteral("a\\b"));
}

TEST(KZUtilsPaths, OnlyRealRootsAreRoots)
{
    const struct
    {
        const char* Path;
        bool Root;
    } cases[] = {
        {"/", true},
        {"C:", true},
        {"C:\\", true},
        {"\\\\nas", true},
        {"\\\\nas\\", true},
        {"\\\\nas\\share", true},
        {"\\\\nas\\share\\", true},
        {"\\\\nas\\share\\x", false},
        {"/ab", false},
        {"ab", false},
        {"a/b", false},
        {"", false},
        {"ftp://x", false},
        {"/usr", false},
    };
    // Roots are "/", a drive letter with or without a backslash, and a UNC server or server\share
    // with or without a trailing backslash. Anything below these is not a root, and neither is the
    // empty string or a URL.
    for (const auto& c : cases)
        EXPECT_EQ(IsRootPath(QString::fromUtf8(c.Path)), c.Root) << c.Path;
}

TEST(KZUtilsPaths, MakeSurePathExistsMakesParentsAndRefusesWhatIsNoFolder)
{
    QTemporaryDir dir;
    const QString nested = dir.filePath(QStringLiteral("a/b/c/"));
    EXPECT_TRUE(MakeSurePathExists(nested));
    EXPECT_TRUE(QDir(nested).exists());
    EXPECT_TRUE(MakeSurePathExists(nested)) << "an existing folder";

    // A short relative name is made where it belongs, not taken for a root.
    const QString before = QDir::currentPath();
    // The current folder is restored before the check, so the check uses the absolute path.
    QDir::setCurrent(dir.path());
    EXPECT_TRUE(MakeSurePathExists(QStringLiteral("ab")));
    QDir::setCurrent(before);
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("ab"))).exists());

    QFile file(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_FALSE(MakeSurePathExists(dir.filePath(QStringLiteral("file"))));
    EXPECT_FALSE(MakeSurePathExists(dir.filePath(QStringLiteral("file/sub"))));

    // A URL is refused with ENODEV, whose text is checked through ErrorText. An empty path counts
    // as already there.
    EXPECT_FALSE(MakeSurePathExists(QStringLiteral("ftp://host/folder")));
    EXPECT_EQ(ThreadLastError(), ENODEV);
    QString text;
    ErrorText(true, text, ThreadLastError());
    EXPECT_EQ(text, QStringLiteral("No such device"));
    EXPECT_TRUE(MakeSurePathExists(QString()));
}

TEST(KZUtilsPaths, MakeSurePathExistsKnowsNoRootButSlash)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Relative names in the cases below resolve inside the temporary folder entered here.
    const TInFolder inDir(dir.path());
    ASSERT_TRUE(inDir.Entered());
    // What names a drive or a server elsewhere is a plain name here: made where it stands, with
    // every folder of it.
    const QString absolute = dir.path() + QLatin1Char('/');
    const struct
    {
        QString Path;
        QString Made;
    } cases[] = {
        {QStringLiteral("q:/new/sub"), QStringLiteral("q:/new/sub")},
        {QStringLiteral("c:"), QStringLiteral("c:")},
        {QStringLiteral("d:/"), QStringLiteral("d:")},
        {QStringLiteral("e:\\"), QStringLiteral("e:\\")},
        {QStringLiteral("f:/g:/h:"), QStringLiteral("f:/g:/h:")},
        {QStringLiteral("a:b:c/d:e"), QStringLiteral("a:b:c/d:e")},
        {QStringLiteral("rel/x:/y"), QStringLiteral("rel/x:/y")},
        {QStringLiteral("\\\\nas\\share"), QStringLiteral("\\\\nas\\share")},
        {absolute + QStringLiteral("r:/new/sub"), absolute + QStringLiteral("r:/new/sub")},
        {absolute + QStringLiteral("s:"), absolute + QStringLiteral("s:")},
        {absolute + QStringLiteral("t:/u:"), absolute + QStringLiteral("t:/u:")},
    };
    // Each case must succeed and leave error 0. Trailing separators are dropped ("d:/" makes
    // "d:"), while a backslash is kept as part of the name ("e:\" makes "e:\").
    for (const auto& c : cases) {
        EXPECT_TRUE(MakeSurePathExists(c.Path)) << c.Path.toStdString();
        EXPECT_EQ(ThreadLastError(), 0) << c.Path.toStdString();
        EXPECT_TRUE(QFileInfo(QDir(dir.path()).filePath(c.Made)).isDir()) << c.Path.toStdString();
    }
    // The one root, however it is written, is there without anything made.
    for (const char* root : {"/", "//", "///"})
        EXPECT_TRUE(MakeSurePathExists(QString::fromLatin1(root))) << root;
}

TEST(KZUtilsPaths, MakeSurePathExistsWalksADeepPathAndRefusesOneTooLong)
{
    QTemporaryDir dir;
    // Some 17 000 folders, as TEMP may name them: far beyond what the system takes, so refused
    // before any folder is made.
    QString tooLong = dir.path();
    // 17 000 repetitions of "/a" add 34 000 characters. The path is refused with ENAMETOOLONG, and
    // not even the first folder is made.
    for (int i = 0; i < 17'000; ++i)
        tooLong += QStringLiteral("/a");
    EXPECT_FALSE(MakeSurePathExists(tooLong));
    EXPECT_EQ(ThreadLastError(), ENAMETOOLONG);
    EXPECT_FALSE(QDir(dir.filePath(QStringLiteral("a"))).exists());

    // A deep one that the system takes: every folder made, one after the other.
    QString deep = dir.path();
    // 300 levels add 600 characters, few enough for the system to accept.
    for (int i = 0; i < 300; ++i)
        deep += QStringLiteral("/a");
    EXPECT_TRUE(MakeSurePathExists(deep));
    EXPECT_EQ(ThreadLastError(), 0);
    EXPECT_TRUE(DirectoryExistsLongPath(deep, false));
}

TEST(KZUtilsPaths, SizesTimesAndFreeSpace)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral(".hidden file")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("12345");
    file.close();
    TFileTime time = 0;
    QString name;
    std::uint32_t attributes = 0;
    // The size is 5 bytes. A leading dot counts as hidden, and the archive attribute is set as
    // well. The result is -1 for a missing name and -2 for a folder.
    EXPECT_EQ(GetFileSizeAndTime(file.fileName(), &time, &name, nullptr, &attributes), 5);
    EXPECT_EQ(name, QStringLiteral(".hidden file"));
    EXPECT_EQ(attributes & (faHidden | faArchive), faHidden | faArchive);
    EXPECT_GT(time, 0u);
    EXPECT_EQ(GetFileSizeAndTime(dir.filePath(QStringLiteral("missing"))), -1);
    QDir(dir.path()).mkdir(QStringLiteral("sub"));
    EXPECT_EQ(GetFileSizeAndTime(dir.filePath(QStringLiteral("sub"))), -2);
    // A name with brackets is looked for as it stands, not as a pattern.
    QFile near(dir.filePath(QStringLiteral("a1.txt")));
    ASSERT_TRUE(near.open(QIODevice::WriteOnly));
    near.close();
    // Only "a1.txt" exists, so reading "a[1].txt" as a pattern would have found it; -1 shows the
    // name is taken literally.
    EXPECT_EQ(GetFileSizeAndTime(dir.filePath(QStringLiteral("a[1].txt"))), -1);

    EXPECT_GT(GetDiskFreeBytes(dir.path()), 0);
    // A path that does not exist reports 0 free bytes.
    EXPECT_EQ(GetDiskFreeBytes(dir.filePath(QStringLiteral("missing/x"))), 0);
}
