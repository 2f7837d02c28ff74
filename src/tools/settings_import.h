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
// is then; until then nothing of it is in the document. Every question is a
// window-modal child of `owner`, and nothing happens once `owner` is gone.
struct SettingsImportHooks {
    // A yes/no question about replacing saved sessions; unset means yes.
    std::function<void(const QString &text, std::function<void(bool yes)> answered)> confirm;
    std::function<void()> imported;  // the document now holds an import the user kept
    // Called with true as the import starts and with false once it is over, however
    // it ends: no sync merges into the settings while the user is asked about a file.
    std::function<void(bool held)> holdSync;
};
void settingsImport(Config &config, QWidget *owner, SettingsImportHooks hooks);

// The question shown before an import is kept: new sessions, changed categories,
// the items that run programs, open the network and set local paths (at most 15
// of each listed), from `imported`, a store that holds the import, and the number
// of the user's own BBS directory entries it brings.
QString settingsImportSummary(const QJsonObject &before, const Config &imported, const QString &fileName,
                              qsizetype boards = 0);

// The menu's settings export: every section, JSON or XML by the chosen name.
void settingsExport(Config &config, QWidget *owner);
