/*
 * Checks that the temporary folder is taken from the TEMP environment variable and is created only
 * on request. It also checks that MakeTempFileName creates a distinct, empty, owner-only file at
 * once, including when many threads call it together. TEnvOverride points TEMP at a QTemporaryDir
 * for one test and then restores the variable.
 */
#include "foundation/settings/KZUtils.h"

#include "foundation/core/Basics.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Sets an environment variable for one test and puts the old value back.
class TEnvOverride
{
public:
    // Reads the old value and whether the variable was set before overwriting it, since qgetenv
    // alone cannot tell an unset variable from an empty one.
    TEnvOverride(const char* name, const QByteArray& value)
        : FName(name), FOld(qgetenv(name)), FHad(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~TEnvOverride()
    {
        // A variable that was absent before is unset again rather than left behind with an empty
        // value.
        if (FHad)
            qputenv(FName, FOld);
        else
            qunsetenv(FName);
    }
    // Copies are forbidden because both copies would restore the variable in their destructors.
    TEnvOverride(const TEnvOverride&) = delete;
    TEnvOverride& operator=(const TEnvOverride&) = delete;

private:
    // Holds the caller's pointer; the callers here pass string literals, which outlive the object.
    const char* FName;
    QByteArray FOld;
    bool FHad;
};

} // namespace

TEST(KZUtilsTempTest, TempFolderFollowsTheEnvironmentAndIsMadeForTempFiles)
{
    QTemporaryDir base;
    // A path two levels below a fresh directory, so it cannot exist yet.
    const QString missing = base.path() + QStringLiteral("/not/yet");
    TEnvOverride temp("TEMP", missing.toUtf8());
    // With false the folder is only named; the next check shows nothing is created.
    EXPECT_EQ(GetTempFolder(false), missing);
    EXPECT_FALSE(QFileInfo::exists(missing));

    // With true the folder is created; the result is compared after cleanPath, so only its
    // normalized form counts.
    EXPECT_EQ(QDir::cleanPath(GetTempFolder(true)), missing);
    EXPECT_TRUE(QFileInfo(missing).isDir());

    EXPECT_TRUE(QDir(missing).isEmpty()) << "the probe for the folder is not left behind";

    // The name is taken at once: an empty file of this user alone.
    const QString name = MakeTempFileName(false, QStringLiteral(".$$$"));
    // Names start with KZTEMP and end with the calling thread's id and a counter, which is 1 for
    // the first name made in this folder.
    EXPECT_TRUE(name.startsWith(missing + QStringLiteral("/KZTEMP"))) << name.toStdString();
    EXPECT_TRUE(name.endsWith(QStringLiteral("-%1-1.$$$").arg(CurrentThreadId()))) << name.toStdString();
    const QFileInfo info(name);
    EXPECT_TRUE(info.isFile() && !info.isSymLink());
    EXPECT_EQ(info.size(), 0);
    EXPECT_EQ(info.ownerId(), ::geteuid());
    // Masks the permission flags and expects read and write for the owner alone, with nothing for
    // group or others.
    EXPECT_EQ(info.permissions() & 0x7777, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ReadUser | QFileDevice::WriteUser);
}

// Eight threads each ask for fifty names in one folder, so 8 × 50 = 400 names must all differ and
// 400 files must exist.
TEST(KZUtilsTempTest, ThreadsAskingAtOnceNeverGetTheSameName)
{
    QTemporaryDir base;
    TEnvOverride temp("TEMP", base.path().toUtf8());
    std::mutex mutex;
    QStringList names;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                const QString name = MakeTempFileName(false, QStringLiteral(".tmp"));
                // The mutex guards only the shared list; the MakeTempFileName calls themselves run
                // unguarded so that they overlap.
                const std::lock_guard<std::mutex> lock(mutex);
                names << name;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), 400);
    EXPECT_EQ(QDir(base.path()).entryList(QDir::Files).size(), 400);
}
