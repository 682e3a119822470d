/*
 * Tests ShellOpen with TUrlCatcher, which records the URLs handed to the desktop's handler for a
 * scheme. URLs and documents must go to that handler, while an executable file is started
 * directly. Results above 32 count as success. Empty, blank or missing paths give SE_ERR_FNF, and
 * an executable that cannot run gives ERROR_BAD_FORMAT.
 */
#include "foundation/settings/KZUtils.h"
#include "tests/support/UrlCatcher.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Writes the content to a file in dir and returns its path; with executable set it adds the
// owner's execute bit after closing. A failed open is recorded as a test failure, but the path is
// still returned.
QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content, bool executable)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    return path;
}

} // namespace

TEST(ShellOpen, AURLGoesToTheDesktopsProgramForItsScheme)
{
    TUrlCatcher browser(QStringLiteral("http"));
    // The URL text is passed whole to the http handler, and exactly one URL must be caught.
    EXPECT_GT(ShellOpen(QStringLiteral("http://192.168.1.20:8949")), 32);
    ASSERT_EQ(browser.Urls.size(), 1);
    EXPECT_EQ(browser.Urls.front(), QUrl(QStringLiteral("http://192.168.1.20:8949")));
}

TEST(ShellOpen, ADocumentOpensWithTheDesktopAndAProgramStarts)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TUrlCatcher viewer(QStringLiteral("file"));
    const QString document = WriteFile(dir, QStringLiteral("notes.txt"), "text", false);
    EXPECT_GT(ShellOpen(document), 32);
    ASSERT_EQ(viewer.Urls.size(), 1);
    EXPECT_EQ(viewer.Urls.front(), QUrl::fromLocalFile(document));

    const QString marker = dir.filePath(QStringLiteral("started"));
    // The program's name contains a blank, and the script writes its argument count to the marker,
    // so a path split at the blank would show up as a nonzero count.
    const QString program = WriteFile(dir, QStringLiteral("start me"),
                                      "#!/bin/sh\necho \"$#\" > '" + QFile::encodeName(marker) + "'\n", true);
    EXPECT_GT(ShellOpen(program), 32);
    // The program runs on its own, so the test polls for up to ten seconds until the marker has
    // content.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile(marker).size() > 0; }, 10000));
    QFile started(marker);
    ASSERT_TRUE(started.open(QIODevice::ReadOnly));
    EXPECT_EQ(started.readAll().trimmed(), "0"); // no arguments: the path was not split at its blank
    EXPECT_EQ(viewer.Urls.size(), 1);            // the program did not go to the desktop
}

TEST(ShellOpen, FailuresAreReportedByTheResult)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TUrlCatcher viewer(QStringLiteral("file"));
    const QString marker = dir.filePath(QStringLiteral("touched"));
    EXPECT_EQ(ShellOpen(QString()), SE_ERR_FNF);
    EXPECT_EQ(ShellOpen(QStringLiteral("   ")), SE_ERR_FNF);
    EXPECT_EQ(ShellOpen(dir.filePath(QStringLiteral("missing"))), SE_ERR_FNF);
    // A path with a shell command appended must fail as a missing file and leave no marker,
    // showing the text is not run through a shell.
    EXPECT_EQ(ShellOpen(dir.filePath(QStringLiteral("missing; touch ")) + marker), SE_ERR_FNF);
    // The file starts with the ELF magic followed by junk and is marked executable, so it is
    // refused as a bad format instead of being opened.
    EXPECT_EQ(ShellOpen(WriteFile(dir, QStringLiteral("noprogram"),
                                  "\x7f"
                                  "ELF garbage",
                                  true)),
              ERROR_BAD_FORMAT);
    EXPECT_FALSE(QFile::exists(marker));
    // None of the failures may fall back to the desktop's file handler.
    EXPECT_TRUE(viewer.Urls.isEmpty());
}
