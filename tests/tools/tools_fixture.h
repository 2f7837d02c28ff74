#pragma once
// Shared by the tools tests: the menu entry a user would pick, the settings as
// written to disk, and one file's bytes.
#include "window/window.h"

#include <QAction>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QStringList>
#include <QTest>

// Triggers "menu → entry" as a click would; fails the test when it is missing.
inline bool triggerMenu(MainWindow &window, const QString &menuTitle, const QString &entry)
{
    for (QAction *top : window.menuBar()->actions()) {
        if (top->text().remove(QLatin1Char('&')) != menuTitle || !top->menu())
            continue;
        for (QAction *item : top->menu()->actions()) {
            if (item->text() == entry) {
                item->trigger();
                return true;
            }
        }
    }
    return false;
}

inline QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The settings document as the window last wrote it.
inline QJsonObject savedSettings(const QString &profile)
{
    return QJsonDocument::fromJson(fileContent(profile + QStringLiteral("/settings.json"))).object();
}

inline void putGlobal(MainWindow &window, const QString &key, const QJsonValue &value)
{
    QJsonObject global = window.config.globals();
    global.insert(key, value);
    window.config.root.insert(QStringLiteral("global"), global);
}

// Runs a program to its end (at most 30 s) and gives its exit code, -1 when it hung or crashed.
inline int runProgram(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.closeWriteChannel();
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output)
        *output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}
