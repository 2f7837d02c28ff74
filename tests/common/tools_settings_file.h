#pragma once
// Settings set up as files, the way another program or an earlier run leaves them,
// so tests never write a Config's document directly.
#include "app/config.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

// Writes `document` as the settings file of the profile folder, made when missing,
// before a window or Config reads it. "schema" 1 and an empty session list are
// added unless the document has its own.
[[nodiscard]] inline bool writeProfileSettings(const QString &profile, QJsonObject document)
{
    if (!document.contains(QStringLiteral("schema")))
        document.insert(QStringLiteral("schema"), 1);
    if (!document.contains(QStringLiteral("sessions")))
        document.insert(QStringLiteral("sessions"), QJsonArray());
    if (!QDir().mkpath(profile))
        return false;
    QFile file(QDir(profile).filePath(QStringLiteral("settings.json")));
    const QByteArray bytes = QJsonDocument(document).toJson();
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// As if another program changed these sections of the profile: its file gets what
// `config` holds with `sections` put in, and `config` reads it back.
[[nodiscard]] inline bool rewriteProfileSections(Config &config, const QJsonObject &sections)
{
    QJsonObject document = config.root;
    for (auto it = sections.begin(); it != sections.end(); ++it)
        document.insert(it.key(), it.value());
    return writeProfileSettings(config.dir, document) && config.load();
}
