#pragma once
// Sets a profile up the way an earlier run left it: the document is written as the
// profile's settings file and loaded, so the test goes through what the program reads.

#include "app/config.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

[[nodiscard]] inline bool writeProfileDocument(const QString &directory, QJsonObject document)
{
    if (!document.contains("schema"))
        document.insert("schema", 1);
    if (!document.contains("sessions"))
        document.insert("sessions", QJsonArray());
    QDir().mkpath(directory);
    QFile file(directory + "/settings.json");
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(QJsonDocument(document).toJson()) > 0;
}

[[nodiscard]] inline bool loadProfileDocument(Config &config, const QJsonObject &document)
{
    return writeProfileDocument(config.dir, document) && config.load();
}
