#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

// Points XDG_CONFIG_HOME (the registry store) and XDG_DATA_HOME and ALLUSERSPROFILE (the common
// settings folder) at a fresh folder for the life of the object, so a test never touches the
// user's own settings.
class TConfigFolder
{
public:
    TConfigFolder()
    {
        for (const char* name : Names)
            FSaved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(FDir.path() + QStringLiteral("/config")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(FDir.path() + QStringLiteral("/data")));
        qputenv("ALLUSERSPROFILE", QFile::encodeName(FDir.path() + QStringLiteral("/common")));
    }
    ~TConfigFolder()
    {
        for (const TSaved& saved : FSaved) {
            if (saved.WasSet)
                qputenv(saved.Name, saved.Value);
            else
                qunsetenv(saved.Name);
        }
    }
    TConfigFolder(const TConfigFolder&) = delete;
    TConfigFolder& operator=(const TConfigFolder&) = delete;

    QString Path() const { return FDir.path(); }
    QString Common() const { return FDir.path() + QStringLiteral("/common"); }

private:
    static constexpr const char* Names[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "ALLUSERSPROFILE"};
    struct TSaved
    {
        const char* Name;
        QByteArray Value;
        bool WasSet;
    };
    QTemporaryDir FDir;
    QList<TSaved> FSaved;
};
