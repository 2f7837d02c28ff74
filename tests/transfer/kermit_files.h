#pragma once

// A source folder with named files and an empty target folder beside it, for a Kermit
// batch, and the comparison of both afterwards.

#include "file_bytes.h"

#include <QDir>
#include <QMap>
#include <QTemporaryDir>

struct KermitFiles {
    QTemporaryDir root;
    QString source;
    QString target;
    QMap<QString, QByteArray> contents;

    bool make(const QMap<QString, QByteArray> &files)
    {
        contents = files;
        source = root.filePath("source");
        target = root.filePath("target");
        if (!QDir().mkpath(source) || !QDir().mkpath(target))
            return false;
        for (auto it = files.begin(); it != files.end(); ++it)
            if (!writeFile(source + "/" + it.key(), it.value()))
                return false;
        return true;
    }

    QStringList sourcePaths() const
    {
        QStringList paths;
        for (const QString &name : contents.keys())
            paths << source + "/" + name;
        return paths;
    }

    QStringList targetFiles() const { return QDir(target).entryList(QDir::Files, QDir::Name); }

    // Empty when the target holds exactly the source files, byte for byte; else what differs.
    QString mismatch() const
    {
        for (auto it = contents.begin(); it != contents.end(); ++it)
            if (fileBytes(target + "/" + it.key()) != it.value())
                return it.key();
        const QStringList stored = targetFiles();
        return stored == contents.keys() ? QString() : stored.join(", ");
    }
};
