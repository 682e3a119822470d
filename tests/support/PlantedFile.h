#pragma once

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <unistd.h>

// What another local user may leave under a fixed file name in a shared folder before the program
// writes there: a link to a file of ours, or a file of their own that anybody may write.
enum class TPlant
{
    LinkToVictim,
    ForeignFile,
};

inline const char* PlantName(TPlant plant)
{
    return plant == TPlant::LinkToVictim ? "planted link" : "planted foreign file";
}

// Plants the name in its folder; Untouched() tells whether the victim file, the link and the
// foreign file are exactly as planted. A foreign owner needs root (chown); OwnerChanged() says.
class TPlantedFile
{
public:
    static constexpr uid_t ForeignUid = 54321;

    TPlantedFile(const QString& name, TPlant plant) : FName(name), FPlant(plant)
    {
        if (plant == TPlant::LinkToVictim) {
            FVictim = name + QStringLiteral(".victim");
            WriteFile(FVictim, "victim's data\n");
            QFile::link(FVictim, name);
        } else {
            WriteFile(name, "foreign data\n");
            QFile::setPermissions(name, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther);
            FOwnerChanged = ::chown(QFile::encodeName(name).constData(), ForeignUid, ForeignUid) == 0;
        }
    }

    bool OwnerChanged() const { return FPlant == TPlant::LinkToVictim || FOwnerChanged; }

    bool Untouched() const
    {
        if (FPlant == TPlant::LinkToVictim)
            return QFileInfo(FName).isSymLink() && ReadFile(FVictim) == "victim's data\n";
        return !QFileInfo(FName).isSymLink() && ReadFile(FName) == "foreign data\n" &&
               QFileInfo(FName).ownerId() == ForeignUid;
    }

private:
    static void WriteFile(const QString& name, const QByteArray& data)
    {
        QFile file(name);
        if (file.open(QIODevice::WriteOnly))
            file.write(data);
    }
    static QByteArray ReadFile(const QString& name)
    {
        QFile file(name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    QString FName;
    QString FVictim;
    TPlant FPlant;
    bool FOwnerChanged = false;
};
