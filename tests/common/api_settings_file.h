#pragma once
// A profile folder's settings file, written before the window or Config that reads it
// is made: what a test sets up arrives the way a user's saved settings do.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

// Writes `dir`/settings.json: an empty session list plus the given top-level keys
// ("global" holds only the settings that differ from the defaults). False when the
// file could not be written.
inline bool writeSettingsFile(const QString &dir, const QJsonObject &keys)
{
    QJsonObject document{{"schema", 1}, {"sessions", QJsonArray()}};
    for (auto it = keys.begin(); it != keys.end(); ++it)
        document.insert(it.key(), it.value());
    QFile file(dir + QStringLiteral("/settings.json"));
    const QByteArray bytes = QJsonDocument(document).toJson();
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}
