#pragma once
// Writes a profile's settings file before a window or Config reads it, so a test
// sets its profile up the way a user's saved settings would.

#include "app/config.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// `settings` holds the keys to store; the schema mark and an empty session list
// are added when missing. False when the file cannot be written.
inline bool writeProfileFile(const QString &profile, QJsonObject settings)
{
    if (!settings.contains("schema"))
        settings.insert("schema", 1);
    if (!settings.contains("sessions"))
        settings.insert("sessions", QJsonArray());
    QDir().mkpath(profile);
    const QByteArray bytes = QJsonDocument(settings).toJson();
    QFile file(profile + "/settings.json");
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size()
        && file.flush();
}

// Writes the file and loads it into `config`, for tests of the store itself.
[[nodiscard]] inline bool loadProfileDocument(Config &config, const QJsonObject &settings)
{
    return writeProfileFile(config.dir, settings) && config.load();
}

// As if another program changed these sections of the profile: its file gets what
// `config` holds with `sections` put in, and `config` reads it back.
[[nodiscard]] inline bool rewriteProfileSections(Config &config, const QJsonObject &sections)
{
    QJsonObject document = config.root;
    for (auto it = sections.begin(); it != sections.end(); ++it)
        document.insert(it.key(), it.value());
    return writeProfileFile(config.dir, document) && config.load();
}
