#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;
struct Config;

// The menu's settings import: a file is merged into the document in memory, the
// user sees what it changes (and which of its items run programs here) and only
// a Yes keeps it; every other way out puts the document back as it was.
class SettingsImport {
public:
    SettingsImport(Config &config, QWidget *parent);

    std::function<bool(const QString &text)> confirm;  // a yes/no question; unset means yes

    // Asks for the file; true when the document now holds an import the user kept.
    [[nodiscard]] bool run();

private:
    [[nodiscard]] bool merge(const QString &path);
    void fail(const QString &path);

    Config &config;
    QWidget *parent;
    QJsonObject before;
};

// The question shown before an import is kept: new sessions, changed categories,
// the items that run programs and the local paths it sets (at most 15 of each listed).
QString settingsImportSummary(const QJsonObject &before, const QJsonObject &after, const QString &fileName,
                              const QStringList &programItems, const QStringList &pathItems);

// The menu's settings export: every section, JSON or XML by the chosen name.
void settingsExport(Config &config, QWidget *parent);
