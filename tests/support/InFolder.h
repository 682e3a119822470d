#pragma once

#include <QDir>
#include <QString>

// The process works in the folder for the lifetime of the object, so that relative names lead
// there; the folder it worked in before comes back however the test ends.
class TInFolder
{
public:
    explicit TInFolder(const QString& folder) : FBefore(QDir::currentPath())
    {
        FEntered = QDir::setCurrent(folder);
    }
    ~TInFolder() { QDir::setCurrent(FBefore); }
    TInFolder(const TInFolder&) = delete;
    TInFolder& operator=(const TInFolder&) = delete;
    bool Entered() const { return FEntered; }

private:
    QString FBefore;
    bool FEntered = false;
};
