/*
 * Checks the process and desktop services and the small helpers behind the core hooks.
 * ExecuteProcess, KZExecute and ShellOpen are tested on passing awkward arguments unchanged
 * without a shell, on the working folder, and on not passing any of the test's open descriptors to
 * what they start. Open descriptors are detected through /proc and readlink. The remaining tests
 * use a TFakeClock to fix exact waiting times. They also cover number parsing, the names of the
 * computer and user, the message hook, UTC offset override from the settings and environment
 * expansion.
 */
#include "foundation/settings/KZUtils.h"

#include "foundation/core/KZCheckpoints.h"
#include "foundation/core/KZPromises.h"
#include "foundation/core/KZThreads.h"
#include "foundation/settings/KZIniFiles.h"
#include "foundation/settings/KZUtilsSettings.h"
#include "tests/support/ConfigFolder.h"
#include "tests/support/FakeClock.h"
#include "tests/support/InFolder.h"
#include "tests/support/UrlCatcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUrl>
#include <csignal>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Texts a shell would act on: nothing may read them as more than one argument.
const QStringList AwkwardArguments = {QStringLiteral("two words"), QStringLiteral("\"quoted\""),
                                      QStringLiteral("it's"),      QStringLiteral("$HOME;x`y` & z"),
                                      QStringLiteral("*"),         QString()};

// "<missing>" makes a failed comparison show that the file is absent rather than empty.
QByteArray ReadFile(const QString& name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Retries after EINTR and returns the raw wait status, so 0 means a normal exit with code 0.
int WaitForExit(TProcessHandle handle)
{
    int status = -1;
    while (waitpid(static_cast<pid_t>(handle), &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

} // namespace

TEST(KZUtilsServices, ProgramsGetTheirArgumentsAsTheyStandWithoutAShell)
{
    QTemporaryDir dir;
    // The program writes each argument on a line of its own, into its working folder.
    const QString program = dir.filePath(QStringLiteral("echo args"));
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > args.txt\n");
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    const TProcessHandle handle = ExecuteProcess(program, AwkwardArguments, false, true);
    ASSERT_NE(handle, 0);
    EXPECT_EQ(WaitForExit(handle), 0);
    QByteArray expected;
    for (const QString& arg : AwkwardArguments)
        expected += "[" + arg.toUtf8() + "]\n";
    // The empty argument arrives as its own "[]" line, and each shell character arrives as plain
    // text.
    EXPECT_EQ(ReadFile(dir.filePath(QStringLiteral("args.txt"))), expected);

    // The same through KZExecute, which waits and expands %NAME% references in the file alone:
    // an argument reaches the program as given.
    qputenv("QLI_EXECUTE_TEST", "/usr/bin");
    // Only the program path is expanded. The second check proves that the argument reached touch
    // with %QLI_EXECUTE_TEST% still in it.
    const QString created = dir.filePath(QStringLiteral("a \"b\" $c;d %QLI_EXECUTE_TEST%"));
    EXPECT_NE(
        KZExecute(QStringLiteral("%QLI_EXECUTE_TEST%/touch"), {created}, true, false, true, false, true), 0);
    qunsetenv("QLI_EXECUTE_TEST");
    EXPECT_TRUE(QFileInfo::exists(created));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("a \"b\" $c;d /usr/bin"))));

    // A program that does not exist gives handle 0.
    EXPECT_EQ(KZExecute(dir.filePath(QStringLiteral("missing")), {}, true, false, false, false, false), 0);
}

TEST(KZUtilsServices, ARelativeProgramPathWithAFolderRunsInThatFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("exec")));
    QFile script(dir.filePath(QStringLiteral("exec/printargs")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > args.txt\n");
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    const TInFolder inDir(dir.path());
    ASSERT_TRUE(inDir.Entered());
    // The program is named relative to the current folder. Its args.txt lands in exec/, which
    // shows that it ran in its own folder.
    const TProcessHandle handle =
        ExecuteProcess(QStringLiteral("exec/printargs"), {QStringLiteral("x")}, false, true);
    ASSERT_NE(handle, 0);
    EXPECT_EQ(WaitForExit(handle), 0);
    EXPECT_EQ(ReadFile(dir.filePath(QStringLiteral("exec/args.txt"))), "[x]\n") << "in the program's folder";
}

TEST(KZUtilsServices, AStartedProgramInheritsNoneOfOurDescriptors)
{
    QTemporaryDir dir;
    // Open as a secret file may be: without close-on-exec. Moved to a high number, since the shell
    // itself keeps low ones (a saved standard output at 10 while it redirects).
    const QByteArray secret = QFile::encodeName(dir.filePath(QStringLiteral("secret")));
    const int opened = ::open(secret.constData(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(opened, 3);
    // The descriptor is moved to 100 or above, away from the low numbers the shell uses while
    // redirecting. A leak into the child is then visible as /proc/$$/fd/N.
    const int fd = ::fcntl(opened, F_DUPFD, 100);
    ::close(opened);
    ASSERT_GE(fd, 100);
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    const QString check =
        QStringLiteral("if [ -e /proc/$$/fd/%1 ]; then echo inherited; else echo closed; fi > \"$0\"")
            .arg(fd);
    const QString answer = dir.filePath(QStringLiteral("answer"));
    // What ShellOpen starts takes no arguments: a script with the answer's name in it.
    const QString script = dir.filePath(QStringLiteral("check"));
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // ShellOpen passes no arguments, so the answer path replaces "$0" and is written into the
        // script itself.
        file.write("#!/bin/sh\n" + QString(check).replace(QStringLiteral("$0"), answer).toUtf8() + "\n");
        file.close();
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    }
    // Polls for up to 1000 × 10 ms = 10 s, because ShellOpen gives no handle to wait on.
    const auto answered = [&] {
        for (int i = 0; i < 1000 && QFileInfo(answer).size() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return QFileInfo(answer).size() > 0;
    };
    const struct
    {
        const char* Starter;
        std::function<bool()> Run; // starts the program and waits for it
    } starters[] = {
        {"KZExecute",
         [&] {
             const TProcessHandle handle =
                 KZExecute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), check, answer}, false, false,
                           true, false, false);
             return handle != 0 && WaitForExit(handle) == 0;
         }},
        {"ExecuteProcess",
         [&] {
             const TProcessHandle handle = ExecuteProcess(QStringLiteral("/bin/sh"),
                                                          {QStringLiteral("-c"), check, answer}, false, true);
             return handle != 0 && WaitForExit(handle) == 0;
         }},
        {"ShellOpen", [&] { return ShellOpen(script) == ShellOpenSucceeded && answered(); }},
    };
    for (const auto& s : starters) {
        QFile::remove(answer);
        EXPECT_TRUE(s.Run()) << s.Starter;
        EXPECT_EQ(ReadFile(answer), "closed\n") << s.Starter;
    }
}

TEST(KZUtilsServices, AnOpenedDocumentFolderOrAddressInheritsNoneOfOurDescriptors)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The desktop's opener: it writes what it was given to open and where each of its descriptors
    // leads.
    const QString answer = dir.filePath(QStringLiteral("answer"));
    const QString opener = dir.filePath(QStringLiteral("opener"));
    {
        QFile file(opener);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const QByteArray to = "'" + QFile::encodeName(answer) + "'";
        // The opener writes the URL and the target of each of its descriptors to a ".part" file,
        // then renames it. The polling below therefore never reads a half-written answer.
        file.write("#!/bin/sh\n{ printf '%s\\n' \"$1\"; readlink /proc/$$/fd/*; } > " + to + ".part\nmv " +
                   to + ".part " + to + "\n");
        file.close();
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    }
    // The desktop, in the test's stead: it starts the opener the way its own start does.
    TUrlCatcher files(QStringLiteral("file"));
    TUrlCatcher addresses(QStringLiteral("http"));
    for (TUrlCatcher* desktop : {&files, &addresses}) {
        // These catchers receive the opened URLs for files and http and start the opener detached.
        desktop->OnOpen = [&](const QUrl& url) {
            EXPECT_TRUE(QProcess::startDetached(opener, {QString::fromLatin1(url.toEncoded())}));
        };
    }

    const QString document = dir.filePath(QStringLiteral("notes.txt"));
    {
        QFile file(document);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("text");
    }
    const QString folder = dir.filePath(QStringLiteral("folder"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    const QByteArray secret = QFile::encodeName(dir.filePath(QStringLiteral("secret")));
    const struct
    {
        QString Target;
        QByteArray Opened; // what the opener is given
    } cases[] = {
        {document, QUrl::fromLocalFile(document).toEncoded()},
        {folder, QUrl::fromLocalFile(folder).toEncoded()},
        {QStringLiteral("http://192.168.1.20:8949"), "http://192.168.1.20:8949"},
    };
    for (const auto& c : cases) {
        // Ours, fresh for each opening and none of them closed on exec: a secret file at a low and
        // at a high number, and both ends of a socket.
        const int low = ::open(secret.constData(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(low, 3);
        const int high = ::fcntl(low, F_DUPFD, 100);
        ASSERT_GE(high, 100);
        int sockets[2] = {-1, -1};
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
        const auto closeOurs = qScopeGuard([&] {
            for (const int fd : {low, high, sockets[0], sockets[1]})
                ::close(fd);
        });
        // These are the texts readlink would print for the test's descriptors: the secret path and
        // socket:[inode] for each end. None of them may appear among the opener's lines.
        QByteArrayList ours = {secret};
        for (const int fd : sockets) {
            struct stat info
            {
            };
            ASSERT_EQ(::fstat(fd, &info), 0);
            ours.append("socket:[" + QByteArray::number(static_cast<qulonglong>(info.st_ino)) + "]");
        }

        QFile::remove(answer);
        EXPECT_EQ(ShellOpen(c.Target), ShellOpenSucceeded) << c.Target.toStdString();
        for (int i = 0; i < 1000 && !QFileInfo::exists(answer); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        QByteArrayList lines = ReadFile(answer).split('\n');
        ASSERT_GT(lines.size(), 1) << c.Target.toStdString();
        // The first line is the URL the opener was given: a file URL for the document and folder,
        // and the address unchanged.
        EXPECT_EQ(lines.takeFirst(), c.Opened);
        for (const QByteArray& line : lines)
            EXPECT_FALSE(ours.contains(line))
                << c.Target.toStdString() << " passed on " << line.toStdString();
    }
    // All three openings reached one of the catchers.
    EXPECT_EQ(files.Urls.size() + addresses.Urls.size(), 3);
}

TEST(KZUtilsServices, AWaitForAProgramThatKeepsRunningEndsAfterFiftyOneLooks)
{
    const TFakeClock clock;
    const std::uint64_t before = clock.TickCount64();
    const TProcessHandle handle =
        KZExecute(QStringLiteral("/bin/sleep"), {QStringLiteral("60")}, false, false, false, false, true);
    ASSERT_NE(handle, 0);
    // The wait on the still-running sleep ends after 51 looks of 200 ms, which is 10 200 ms of
    // fake time. The handle is then returned while the process is still alive.
    EXPECT_EQ(clock.TickCount64() - before, 51u * 200u);
    EXPECT_EQ(kill(static_cast<pid_t>(handle), 0), 0) << "still running";
    // The test kills the process itself and closes the handle, so no child outlives the test.
    kill(static_cast<pid_t>(handle), SIGKILL);
    CloseProcessHandle(handle);
}

TEST(KZUtilsServices, NumbersWithEitherDecimalSeparator)
{
    const struct
    {
        const char* Text;
        double Value;
    } cases[] = {
        {"1.234,5", 1234.5}, {"1,234.5", 1234.5}, {"2,5", 2.5}, {"-0.25", -0.25}, {"", -1}, {"abc", -1},
    };
    // The separator that comes last is taken as the decimal one ("1.234,5" and "1,234.5" both give
    // 1234.5). Empty or non-numeric text gives the default of -1.
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(StrToFloatAnySeparator(QLatin1String(c.Text), -1), c.Value) << c.Text;
}

TEST(KZUtilsServices, SleepingOnTheMainThreadServesItsQueue)
{
    const TFakeClock clock;
    bool ran = false;
    // A method queued from another thread with a null target runs while the main thread sleeps.
    // The fake clock advances by exactly the 250 ms asked for.
    std::thread([&] { TKZThread::Queue(nullptr, TThreadMethod([&] { ran = true; })); }).join();
    const std::uint64_t before = clock.TickCount64();
    SleepProcessingMessages(250, false);
    EXPECT_TRUE(ran);
    EXPECT_EQ(clock.TickCount64() - before, 250u);

    // On a thread other than the main one, the sleep still takes exactly its 300 ms.
    std::thread([&] {
        const std::uint64_t start = clock.TickCount64();
        SleepProcessingMessages(300, false);
        EXPECT_EQ(clock.TickCount64() - start, 300u);
    }).join();
}

TEST(KZUtilsServices, NamesAndMessages)
{
    EXPECT_EQ(ComputerName.GetString(), GetComputerNameStr());
    EXPECT_FALSE(ComputerName.GetString().isEmpty());
    EXPECT_FALSE(ComputerFQDN.GetString().isEmpty());
    EXPECT_TRUE(GetSamUserName().startsWith(GetComputerNameStr() + QLatin1Char('\\')));
    EXPECT_FALSE(CurrentUserName.GetString().isEmpty());
    // The two clocks agree to within one second, written as a fraction of a day.
    EXPECT_NEAR(NowLocalTime(), NowLocal(), 1.0 / 86400);

    static QString shown;
    static bool info = true;
    const TShowInfoOrWarningHook old = ShowInfoOrWarningHook;
    // The hook lambda has no captures, so it reports through static variables. The old hook is
    // restored right after the call.
    ShowInfoOrWarningHook = [](const QString& text, bool isInfo) {
        shown = text;
        info = isInfo;
        return true;
    };
    const KZUtilsException e(QStringLiteral("Disk full"));
    ShowExceptionMessage(&e, nullptr, QStringLiteral("here"));
    ShowInfoOrWarningHook = old;
    EXPECT_EQ(shown, QStringLiteral("Disk full"));
    // The exception's message is shown as a warning, not as information.
    EXPECT_FALSE(info);
}

TEST(KZUtilsServices, TheCoreSlotsAskTheseServices)
{
    QTemporaryDir dir;
    qputenv("TEMP", QFile::encodeName(dir.path()));
    // TempFolderHook follows TEMP.
    EXPECT_EQ(TempFolderHook(), dir.path());
    qunsetenv("TEMP");
    // Other programs write to the same disk meanwhile: the two answers agree to within a little.
    const auto viaSlot = DiskFreeBytesHook(dir.path());
    const auto direct = GetDiskFreeBytes(dir.path());
    EXPECT_GT(viaSlot, 0);
    // The free space through the hook and the direct free space may differ by less than 256 MiB
    // (256 << 20 bytes).
    EXPECT_LT(std::llabs(static_cast<long long>(viaSlot) - static_cast<long long>(direct)), 256LL << 20);
}

TEST(KZUtilsServices, TheOffsetFromUtcMayBeOverriddenInTheSettings)
{
    const TConfigFolder config;
    const TFakeClock clock;
    ASSERT_EQ(UTCOffsetHook.load(), &ApplyUtcOffsetOverride);
    ThreadSettingsIni() = nullptr;
    // With no settings object, UTCOffsetOverride stays -1, the value that means no override.
    ApplyUtcOffsetOverride(); // no settings file: nothing read, nothing changed
    EXPECT_EQ(UTCOffsetOverride.load(), -1);

    KZUseIniWrite = CreateCommonIniFile(QStringLiteral("Test"), IniClassOf<TKZIniFile>, true);
    ThreadSettingsIni() = KZUseIniWrite.get();
    // "0,125" with a comma is read as 0.125. Zeroing UTCOffsetCacheStamp forces UTCOffset to
    // recompute, and the cache then holds the override.
    WriteRegistryString(QStringLiteral("OverrideOffsetFromUTC"), QStringLiteral("0,125"), false,
                        QStringLiteral("Main"));
    UTCOffsetCacheStamp = 0;
    EXPECT_DOUBLE_EQ(UTCOffset(), 0.125);
    EXPECT_DOUBLE_EQ(UTCOffsetCache.load(), 0.125);
    WriteRegistryString(QStringLiteral("OverrideOffsetFromUTC"), QString(), false, QStringLiteral("Main"));
    ApplyUtcOffsetOverride();
    EXPECT_EQ(UTCOffsetOverride.load(), -1);
    // The settings objects are freed and the stamp is zeroed again, so later tests do not see the
    // cached override.
    FreeSettingsObjects();
    UTCOffsetCacheStamp = 0;
}

TEST(KZUtilsServices, EnvironmentReferencesAreExpandedThroughTheSettingsRoutine)
{
    qputenv("QLI_EXPAND_TEST", "value");
    QString text = QStringLiteral("a %QLI_EXPAND_TEST% b");
    EXPECT_TRUE(ExpandEnvironmentVarsHook(text));
    qunsetenv("QLI_EXPAND_TEST");
    EXPECT_EQ(text, QStringLiteral("a value b"));
    // The hook is the settings routine itself, so both expand references in the same way.
    EXPECT_EQ(ExpandEnvironmentVarsHook, &ExpandEnvironmentVarsInPlace);
}
