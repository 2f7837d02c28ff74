#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;
struct Config;

// The menu's settings import: a file is merged into a copy of the document, the
// user sees what it changes (and which of its items run programs, open the
// network, set local paths, connect at start-up, send stored credentials or
// switch off safeguards here) and only a Yes merges it into the document as it
// is then; until then nothing of it is in the document.
class SettingsImport {
public:
    SettingsImport(Config &config, QWidget *parent);

    std::function<bool(const QString &text)> confirm;  // a yes/no question; unset means yes

    // Asks for the file; true when the document now holds an import the user kept.
    [[nodiscard]] bool run();

private:
    // Merges into `staged`; after a duplicate the user allowed to replace, `replace` is true.
    [[nodiscard]] bool merge(Config &staged, const QJsonObject &imported, bool &replace);

    Config &config;
    QWidget *parent;
};

// The question shown before an import is kept: new sessions, changed categories,
// the items that run programs, open the network and set local paths (at most 15
// of each listed), from `imported`, a store that holds the import, and the number
// of the user's own BBS directory entries it brings.
QString settingsImportSummary(const QJsonObject &before, const Config &imported, const QString &fileName,
                              qsizetype boards = 0);

// The menu's settings export: every section, JSON or XML by the chosen name.
void settingsExport(Config &config, QWidget *parent);
