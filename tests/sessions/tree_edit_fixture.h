#pragma once
// Shared by the tree editing tests: saved records, and jq over the saved settings file.
#include "profile_file.h"
#include "window/window.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTreeWidget>

inline QJsonObject treeSession(const QString &id, const QString &name, const QString &folder = QString())
{
    return QJsonObject{{"id", id}, {"name", name}, {"folder", folder}, {"protocol", "SSH2"}, {"host", "h" + id}};
}

// Saves the sessions and folders as the profile's settings, for the window made next.
inline bool writeTree(const QString &profile, const QJsonArray &sessions, const QJsonArray &folders = {})
{
    QJsonObject settings{{"sessions", sessions}};
    if (!folders.isEmpty())
        settings.insert("folders", folders);
    return writeProfileFile(profile, settings);
}

inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QString jqProgram()
{
    return QStandardPaths::findExecutable("jq");
}

// One compact line of jq's answer about the profile's settings file.
inline QString settingsJq(const QString &profile, const QString &filter)
{
    QProcess process;
    process.start(jqProgram(), {"-c", filter, profile + "/settings.json"});
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return "jq failed: " + QString::fromUtf8(process.readAllStandardError());
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}
