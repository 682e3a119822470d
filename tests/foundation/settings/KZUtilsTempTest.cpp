#include "foundation/settings/KZUtils.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// Sets an environment variable for one test and puts the old value back.
class TEnvOverride
{
public:
    TEnvOverride(const char* name, const QByteArray& value)
        : FName(name), FOld(qgetenv(name)), FHad(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~TEnvOverride()
    {
        if (FHad)
            qputenv(FName, FOld);
        else
            qunsetenv(FName);
    }
    TEnvOverride(const TEnvOverride&) = delete;
    TEnvOverride& operator=(const TEnvOverride&) = delete;

private:
    const char* FName;
    QByteArray FOld;
    bool FHad;
};

} // namespace

TEST(KZUtilsTempTest, TempFolderFollowsTheEnvironmentAndIsMadeForTempFiles)
{
    QTemporaryDir base;
    const QString missing = base.path() + QStringLiteral("/not/yet");
    TEnvOverride temp("TEMP", missing.toUtf8());
    EXPECT_EQ(GetTempFolder(false), missing);
    EXPECT_FALSE(QFileInfo::exists(missing));

    EXPECT_EQ(QDir::cleanPath(GetTempFolder(true)), missing);
    EXPECT_TRUE(QFileInfo(missing).isDir());

    const QString name = MakeTempFileName(false, QStringLiteral(".$$$"));
    EXPECT_TRUE(name.startsWith(missing + QStringLiteral("/KZTEMP"))) << name.toStdString();
    EXPECT_TRUE(name.endsWith(QStringLiteral(".$$$")));
    EXPECT_FALSE(QFileInfo::exists(name));
}
