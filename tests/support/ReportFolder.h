#pragma once

#include "foundation/core/KZAnsiStringUtils.h"
#include "foundation/core/KZPromises.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

// Points the temp folder (and the TEMP value recorded at start-up) at a fresh folder and reports plenty (or
// the given amount of) free space, so that activity reports and KZCP files land where the test can look for
// them.
class TReportFolder
{
public:
    explicit TReportFolder(std::int64_t freeBytes = std::int64_t{1} << 50)
    {
        Folder() = FDir.path();
        FSavedTemp = TempEnvValue.GetString();
        TempEnvValue.SetString(FDir.path());
        FreeBytes() = freeBytes;
        TempFolderHook = [] { return Folder(); };
        DiskFreeBytesHook = [](const QString&) { return FreeBytes(); };
    }
    ~TReportFolder()
    {
        TempFolderHook = DefaultTempFolder;
        DiskFreeBytesHook = DefaultDiskFreeBytes;
        TempEnvValue.SetString(FSavedTemp);
    }
    TReportFolder(const TReportFolder&) = delete;
    TReportFolder& operator=(const TReportFolder&) = delete;

    QString Path() const { return FDir.path(); }
    QStringList Files(const QString& pattern = QStringLiteral("*")) const
    {
        return QDir(FDir.path()).entryList({pattern}, QDir::Files, QDir::Name);
    }

    static QString& Folder()
    {
        static QString folder;
        return folder;
    }
    static std::int64_t& FreeBytes()
    {
        static std::int64_t bytes = 0;
        return bytes;
    }

private:
    QTemporaryDir FDir;
    QString FSavedTemp;
};
