#pragma once

#include "foundation/core/KZCheckpoints.h"

#include <QFile>
#include <QList>
#include <QTemporaryDir>

// Routes the calling thread's checkpoints (and its verbose-log lines) into a file for the
// lifetime of the object, so a test can see which checkpoints a routine wrote.
class TCheckpointCapture
{
public:
    TCheckpointCapture()
    {
        ThreadVerboseLog().Rewrite(FDir.filePath(QStringLiteral("verbose.log")));
        CPToVerboseLog = true;
    }
    ~TCheckpointCapture()
    {
        CPToVerboseLog = false;
        ThreadVerboseLog().Close();
    }
    TCheckpointCapture(const TCheckpointCapture&) = delete;
    TCheckpointCapture& operator=(const TCheckpointCapture&) = delete;

    QList<QByteArray> Lines() const
    {
        QFile file(FDir.filePath(QStringLiteral("verbose.log")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QList<QByteArray> lines = file.readAll().split('\n');
        lines.removeLast(); // after the last line end
        for (QByteArray& line : lines) {
            if (line.endsWith('\r'))
                line.chop(1);
        }
        return lines;
    }
    int Count(const QByteArray& line) const { return static_cast<int>(Lines().count(line)); }

private:
    QTemporaryDir FDir;
};
