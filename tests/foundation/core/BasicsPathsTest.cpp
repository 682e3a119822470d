/*
 * Checks the path, URL, error-text and small string helpers against exact expected outputs, for
 * both drive-letter and Unix-style paths. It also checks the per-thread state some helpers keep:
 * the cached last position and the I/O note. Table cases go through several related functions at
 * once, so their results must agree with each other.
 */
#include "foundation/core/BasicsPaths.h"
#include "foundation/core/BasicsThreadSafeStrings.h"
#include "foundation/core/KZCheckpoints.h"
#include "foundation/core/TnTClasses.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <thread>

// A trailing separator on the left and a leading one on the right collapse into one, and an empty
// side returns the other unchanged.
TEST(BasicsPaths, JoinWithSeparatorPutsExactlyOneSeparatorBetween)
{
    const QChar sep = QLatin1Char('/');
    EXPECT_EQ(JoinWithSeparator(QStringLiteral("/tmp"), QStringLiteral("x.log"), sep),
              QStringLiteral("/tmp/x.log"));
    EXPECT_EQ(JoinWithSeparator(QStringLiteral("/tmp/"), QStringLiteral("/x.log"), sep),
              QStringLiteral("/tmp/x.log"));
    EXPECT_EQ(JoinWithSeparator(QStringLiteral("/tmp/"), QStringLiteral("x.log"), sep),
              QStringLiteral("/tmp/x.log"));
    EXPECT_EQ(JoinWithSeparator(QString(), QStringLiteral("x"), sep), QStringLiteral("x"));
    EXPECT_EQ(JoinWithSeparator(QStringLiteral("a"), QString(), sep), QStringLiteral("a"));
    EXPECT_EQ(JoinWithSeparator(QString(), QString(), sep), QString());
}

TEST(BasicsPaths, MakeValidFileName)
{
    // Backslash and slash become '-', a colon becomes '.', and a double quote becomes an
    // apostrophe or '!' depending on keepApostrophes. <>*?| are dropped. A trailing '.' is dropped
    // while the blank before it stays, and tab and control characters become blanks.
    struct TCase
    {
        const char16_t* in;
        bool keepApostrophes;
        const char16_t* out;
    } cases[] = {
        {u"a\\b:\"c\"/d.", true, u"a-b.'c'-d"},
        {u"a\\b:\"c\"/d.", false, u"a-b.!c!-d"},
        {u"x. .", true, u"x. "},
        {u"a<b>c*d?e|f", true, u"abcdef"},
        {u"tab\there\x01", true, u"tab here "},
        {u"Hang Report CS it's", true, u"Hang Report CS it's"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(MakeValidFileName(QString::fromUtf16(c.in), c.keepApostrophes), QString::fromUtf16(c.out));
    // With true the drive colon stays and the slash becomes '-'; with false every colon becomes
    // '.' and the slash stays.
    EXPECT_EQ(RemoveInvalidNameChars(QStringLiteral("C:/a:b"), true), QStringLiteral("C:-a.b"));
    EXPECT_EQ(RemoveInvalidNameChars(QStringLiteral("C:/a:b"), false), QStringLiteral("C./a.b"));
}

TEST(BasicsPaths, JoinWithSeparatorOverloads)
{
    const TThreadSafeUnicodeString folder(QStringLiteral("/var/log/"));
    EXPECT_EQ(JoinWithSeparator(folder, QStringLiteral("a.log"), QLatin1Char('/')),
              QStringLiteral("/var/log/a.log"));
    // The byte string is read as Latin-1, so byte E9 becomes U+00E9.
    EXPECT_EQ(JoinWithSeparator(QStringLiteral("C:\\Temp"), QByteArray("caf\xE9"), QLatin1Char('\\')),
              QStringLiteral("C:\\Temp\\caf\u00E9"));
    EXPECT_EQ(JoinWithSeparator(QStringLiteral("C:\\Temp\\"), QStringLiteral("\\x.log"), QLatin1Char('\\')),
              QStringLiteral("C:\\Temp\\x.log"));
}

TEST(BasicsPaths, UnixPaths)
{
    struct
    {
        const char *In, *FileName, *FilePath, *NoTrailingSlash;
    } const cases[] = {
        {"", "", "", ""},
        {"/", "", "/", ""},
        {"name.txt", "name.txt", "", "name.txt"},
        {"/name.txt", "name.txt", "/", "/name.txt"},
        {"/usr/lib/app/bin", "bin", "/usr/lib/app/", "/usr/lib/app/bin"},
        {"https://h/a/b/pkg.deb", "pkg.deb", "https://h/a/b/", "https://h/a/b/pkg.deb"},
        {"/opt/app//", "", "/opt/app//", "/opt/app/"},
    };
    // The Unix helpers split at the last slash only, so a URL splits like any path.
    // ExcludeTrailingSlash drops a single slash, so '/' becomes empty and '/opt/app//' keeps one.
    for (const auto& c : cases) {
        const QString in = QString::fromLatin1(c.In);
        EXPECT_EQ(ExtractUnixFileName(in), QString::fromLatin1(c.FileName)) << c.In;
        EXPECT_EQ(ExtractUnixFileNameA(c.In), QByteArray(c.FileName)) << c.In;
        EXPECT_EQ(ExtractUnixFilePath(in), QString::fromLatin1(c.FilePath)) << c.In;
        EXPECT_EQ(ExcludeTrailingSlash(in), QString::fromLatin1(c.NoTrailingSlash)) << c.In;
    }
}

TEST(BasicsPaths, RemoteURLs)
{
    // Scheme matching ignores case and needs '://' right after a listed scheme. webdav is not
    // listed, and a single slash or a leading '//' is not a URL.
    for (const char* yes : {"https://x", "HtTpS://x", "Sftp://h/p", "ftp://a", "smb://s", "gdocs://d",
                            "rsync://r", "s3://b", "GL://g", "az://a", "ext://e", "http://h"})
        EXPECT_TRUE(IsRemoteURL(QString::fromLatin1(yes))) << yes;
    for (const char* no : {"", "/home/x", "C:\\x", "webdav://w", "https:/x", "//server/x"})
        EXPECT_FALSE(IsRemoteURL(QString::fromLatin1(no))) << no;

    const QString url = QStringLiteral("https://h/x/d/f.zip?a=1/2");
    // The name runs from the last slash before any '?', so the slash inside the query stays part
    // of it; the extension ends at the '?'.
    EXPECT_EQ(URLFileName(url), QStringLiteral("f.zip?a=1/2"));
    EXPECT_EQ(URLFileExt(url), QStringLiteral(".zip"));
    EXPECT_EQ(URLFolder(url), QStringLiteral("https://h/x/d/"));
    EXPECT_EQ(ExtractFolder(url), QStringLiteral("https://h/x/d/"));
    EXPECT_EQ(ExtractFileNameEx(url), QStringLiteral("f.zip?a=1/2"));
    EXPECT_EQ(ExtractFileExtEx(url), QStringLiteral(".zip"));
    // The dot in the host name is not taken as an extension, because only the last segment is
    // searched.
    EXPECT_EQ(URLFileExt(QStringLiteral("https://h.com/dir/file")), QString());
}

TEST(BasicsPaths, LocalPaths)
{
    // Either separator splits a path. A bare drive gets a backslash as its folder yet is also its
    // own file name. A dot in a folder is no extension, and a name starting with a dot is wholly
    // its extension.
    struct
    {
        const char *In, *Folder, *FileName, *Ext, *NoTrailing;
    } const cases[] = {
        {"D:", "D:\\", "D:", "", "D:"},
        {"file.txt", "", "file.txt", ".txt", "file.txt"},
        {"C:\\a\\b.txt", "C:\\a\\", "b.txt", ".txt", "C:\\a\\b.txt"},
        {"C:\\a.d\\b", "C:\\a.d\\", "b", "", "C:\\a.d\\b"},
        {"/home/u/.cfg", "/home/u/", ".cfg", ".cfg", "/home/u/.cfg"},
        {"/home/u/", "/home/u/", "", "", "/home/u"},
        {"C:\\a\\", "C:\\a\\", "", "", "C:\\a"},
    };
    for (const auto& c : cases) {
        const QString in = QString::fromLatin1(c.In);
        EXPECT_EQ(ExtractFolder(in), QString::fromLatin1(c.Folder)) << c.In;
        EXPECT_EQ(ExtractFileNameEx(in), QString::fromLatin1(c.FileName)) << c.In;
        EXPECT_EQ(ExtractFileExtEx(in), QString::fromLatin1(c.Ext)) << c.In;
        EXPECT_EQ(ExcludeTrailingBackslash(in), QString::fromLatin1(c.NoTrailing)) << c.In;
    }
    QString s = QStringLiteral("a/b/c");
    SlashesToBackslashes(s);
    EXPECT_EQ(s, QStringLiteral("a\\b\\c"));
}

TEST(BasicsPaths, LongPathForm)
{
    struct
    {
        const char *In, *Out;
    } const cases[] = {
        {"C:\\dir\\f.txt", "\\\\?\\C:\\dir\\f.txt"},
        {"C:/dir/f.txt", "\\\\?\\C:\\dir\\f.txt"},
        {"\\\\server\\share\\f", "\\\\?\\UNC\\server\\share\\f"},
        {"\\\\?\\C:\\x", "\\\\?\\C:\\x"},
        {"rel\\x", "rel\\x"},
        {"C:", "C:"},
        {"/home/u/a b/f.txt", "/home/u/a b/f.txt"},
        {"rel/x", "rel/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LongPathForm(QString::fromLatin1(c.In)), QString::fromLatin1(c.Out)) << c.In;
    QString result;
    AddLongPathPrefix(QStringLiteral("\\\\") + QString(20000, QLatin1Char('s')), result);
    EXPECT_EQ(result.size(), 8 + 10000);
}

TEST(BasicsPaths, Positions)
{
    // Positions are 1-based, with 0 meaning not found.
    EXPECT_EQ(LastCharPos(QLatin1Char('/'), QStringLiteral("a/b/c")), 4);
    EXPECT_EQ(LastCharPos(QLatin1Char('x'), QStringLiteral("abc")), 0);
    EXPECT_EQ(LastDelimiterPos(QStringLiteral("\\:"), QStringLiteral("C:\\a\\b")), 5);
    EXPECT_EQ(LastDelimiterPos(QStringLiteral("x"), QStringLiteral("abc")), 0);
    // A zero character in the delimiters never matches one in the text.
    EXPECT_EQ(LastDelimiterPos(QString(QChar(0)) + QLatin1Char('a'), QStringLiteral("ab") + QChar(0)), 1);
    EXPECT_EQ(PosCached(QStringLiteral("c"), QStringLiteral("abc")), 3);
    EXPECT_EQ(LastPosCached(), 3);
    // An empty substring is found at position 1.
    EXPECT_EQ(PosCached(QString(), QStringLiteral("abc")), 1);
    EXPECT_EQ(PosCached(QStringLiteral("z"), QStringLiteral("abc")), 0);
    // PosCached records its last result per thread: the main thread read 3 after the first search,
    // while a fresh thread reads 0.
    std::thread([] { EXPECT_EQ(LastPosCached(), 0); }).join();
}

TEST(BasicsPaths, ErrorTextDescribesTheCodeGiven)
{
    QString text = QStringLiteral("old");
    errno = 0;
    // With false, code 0 gives empty text; with true it gives the system's description of 0. A
    // code with no description, even one beyond 32 bits, gives 'Error' followed by its number.
    ErrorText(false, text, 0);
    EXPECT_EQ(text, QString());
    ErrorText(true, text, 0);
    EXPECT_EQ(text, QString::fromUtf8(strerrordesc_np(0)));
    ErrorText(false, text, 123456);
    EXPECT_EQ(text, QStringLiteral("Error 123456"));
    ErrorText(false, text, std::int64_t{1} << 40);
    EXPECT_EQ(text, QStringLiteral("Error 1099511627776"));

    // A stale last error is neither described nor changed.
    errno = EACCES;
    ErrorText(false, text, ENOENT);
    EXPECT_EQ(text, QStringLiteral("No such file or directory"));
    EXPECT_EQ(errno, EACCES);
    ErrorText(false, text, 0);
    EXPECT_EQ(text, QString());
    // Prefix and suffix are placed around the description, and errno still holds the earlier
    // value.
    ErrorTextEx(QStringLiteral("Open: "), QStringLiteral("."), false, text, ENOENT);
    EXPECT_EQ(text, QStringLiteral("Open: No such file or directory."));
    EXPECT_EQ(errno, EACCES);
    SetLastErrorCode(EPERM);
    EXPECT_EQ(GetLastErrorCode(), EPERM);
}

TEST(BasicsPaths, NoteIOResult)
{
    // The note lives as long as its thread: a fresh thread starts without one, however often
    // the test runs.
    std::thread([] {
        // Before any result is set the note stays empty. NoteIOResult then takes the pending
        // result 5, which resets IOResult to 0, and records it as IOres:5@, then the text
        // GetLastCP returns, then a blank.
        NoteIOResult();
        EXPECT_TRUE(ThreadIONote().isEmpty());
        CP(QStringLiteral("writing"));
        SetIOResult(5);
        NoteIOResult();
        EXPECT_EQ(IOResult(), 0);
        const QByteArray note = "IOres:5@" + GetLastCP().toUtf8() + ' ';
        EXPECT_EQ(ThreadIONote(), note);
        NoteIOResult(); // nothing pending any more
        EXPECT_EQ(ThreadIONote(), note);
    }).join();
}

TEST(BasicsPaths, SmallRoutines)
{
    const QString in =
        QStringLiteral("\t\r\n ") + QChar(0) + QStringLiteral(" a b \t") + QChar(0) + QLatin1Char(' ');
    // At the start, tab, CR, LF, blank and NUL are all removed. At the end the blank and NUL go,
    // but the tab before them stays.
    EXPECT_EQ(TrimWhitespace(in), QStringLiteral("a b \t"));
    // A leading tab is removed but a trailing one is kept.
    EXPECT_EQ(TrimSpaces(QStringLiteral("\tx\t")), QStringLiteral("x\t"));
    EXPECT_EQ(TrimSettingValue(QStringLiteral("  ")), QString());
    QByteArray a("ab\0cd", 5);
    // Cuts at the first zero byte and returns the new length; without a zero byte the array is
    // left whole.
    EXPECT_EQ(TruncateAtNulA(a), 2);
    EXPECT_EQ(a, QByteArray("ab"));
    QByteArray b("abc");
    EXPECT_EQ(TruncateAtNulA(b), 3);
    EXPECT_EQ(Min(-1, 2), -1);
    EXPECT_EQ(MaxDouble(1.5, -2.0), 1.5);
    EXPECT_EQ(CompareInt(3, 2), 1);
    EXPECT_EQ(CompareInt(2, 3), -1);
    EXPECT_EQ(CompareInt(2, 2), 0);
    EXPECT_EQ(ToDisplayText(QStringLiteral("x")), QStringLiteral("x"));
    EXPECT_EQ(FromDisplayText(QStringLiteral("y")), QStringLiteral("y"));
    EXPECT_EQ(ToLogText(QStringLiteral("z")), QStringLiteral("z"));
}
