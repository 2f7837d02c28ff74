#include "tools/settings_import.h"

#include "app/config.h"
#include "app/config_import.h"
#include "app/user_boards.h"
#include "window/trust_question.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QMessageBox>

QString settingsImportSummary(const QJsonObject &before, const Config &imported, const QString &fileName,
                              qsizetype boards)
{
    const QJsonObject &after = imported.root;
    const qsizetype newSessions =
        after.value("sessions").toArray().size() - before.value("sessions").toArray().size();
    QStringList changed;
    static const QStringList layout{QStringLiteral("windowGeometry"), QStringLiteral("windowState"),
                                    QStringLiteral("lastWorkspace")};
    for (auto it = after.begin(); it != after.end(); ++it) {
        if (!layout.contains(it.key()) && (!before.contains(it.key()) || before.value(it.key()) != it.value()))
            changed << it.key();
    }
    QString text = QStringLiteral("Import ") + fileName + QStringLiteral("?\n\nNew sessions: ")
        + QString::number(newSessions) + QStringLiteral("\nChanged categories: ")
        + (changed.isEmpty() ? QStringLiteral("none") : changed.join(QStringLiteral(", ")))
        + (boards > 0 ? QStringLiteral("\nYour BBS directory entries: ") + QString::number(boards) : QString())
        + QStringLiteral("\n\nImported items are merged with your settings; nothing is deleted.");
    // Every item is listed, however many: the question scrolls when they are many.
    const auto list = [&text](const QString &what, const QStringList &items) {
        if (items.isEmpty())
            return;
        text += QStringLiteral("\n\nThis file contains ") + QString::number(items.size()) + what
            + QStringLiteral(":\n• ") + items.join(QStringLiteral("\n• "));
    };
    if (!imported.leftOutKeys.isEmpty())
        text += QStringLiteral("\n\nLeft out (unknown to this program, or this computer's own record):\n• ")
            + imported.leftOutKeys.join(QStringLiteral("\n• "));
    list(QStringLiteral(" item(s) that run programs on this computer or type text into its tabs"),
         imported.programItems);
    list(QStringLiteral(" item(s) that forward ports, the SSH agent, the X display or Kerberos credentials"),
         imported.networkItems);
    list(QStringLiteral(" local path(s) for logs, private keys, known hosts, file transfers or the sync folder"),
         imported.pathItems);
    list(QStringLiteral(" item(s) that connect at start-up, send secrets to a host, change which credential a "
                        "session uses or switch off safeguards"),
         imported.guardItems);
    if (!imported.programItems.isEmpty() || !imported.networkItems.isEmpty() || !imported.pathItems.isEmpty()
        || !imported.guardItems.isEmpty())
        text += QStringLiteral("\n\nOnly import them if you trust where this file came from.");
    return text;
}

SettingsImport::SettingsImport(Config &config, QWidget *parent) : config(config), parent(parent) {}

bool SettingsImport::run()
{
    // A folder of its own: with none, the dialog opens wherever the last file dialog of
    // any tool was left, such as ~/.ssh after choosing a key.
    const QString path = QFileDialog::getOpenFileName(parent, QStringLiteral("Import settings"), QDir::homePath(),
                                                      QStringLiteral("Configuration (*.json *.xml *.csv *.txt)"));
    if (path.isEmpty())
        return false;
    const auto warn = [this, &path](QString text) {
        if (!text.contains(path))
            text = QDir::toNativeSeparators(path) + QStringLiteral(": ") + text;
        QMessageBox::warning(parent, QStringLiteral("Import"), text);
        return false;
    };
    // The file is read once: what the user answers about is what gets merged,
    // whatever happens to the file meanwhile.
    QJsonObject imported;
    QString error;
    if (!importReadFile(path, imported, error))
        return warn(error);
    // The user's own boards go to the BBS directory, not into the document.
    const QJsonValue incomingBoards = takeBoards(imported);
    QJsonArray boards;
    // The import is merged into a copy: while the questions are open, a save, a
    // sync or a signal sees only what the user already had.
    Config staged = config;
    const QJsonObject before = staged.root;
    bool replace = false;
    if (!merge(staged, imported, replace) || !importBoards(staged, incomingBoards, boards, &staged.leftOutKeys))
        return warn(staged.error);
    const QString text = settingsImportSummary(before, staged, QFileInfo(path).fileName(), boards.size());
    if (!trustQuestion(parent, QStringLiteral("Import settings"), text))
        return false;
    // Merged again onto the settings as they are now, so that what a script or
    // a sync stored while the question was open stays.
    if (!config.importObject(imported, replace))
        return warn(config.error);
    if (!boards.isEmpty() && !userBoardStore().store(config.dir, boards, error))
        warn(QStringLiteral("The settings were imported, but not your BBS directory entries: ") + error);
    return true;
}

bool SettingsImport::merge(Config &staged, const QJsonObject &imported, bool &replace)
{
    if (staged.importObject(imported, false))
        return true;
    if (!staged.error.startsWith(QLatin1String("Duplicate session")))
        return false;
    const QString duplicate = staged.error;
    if (confirm && !confirm(duplicate + QStringLiteral("\nReplace matching saved sessions?")))
        return false;
    replace = true;
    return staged.importObject(imported, true);
}

void settingsExport(Config &config, QWidget *parent)
{
    const QString path =
        QFileDialog::getSaveFileName(parent, QStringLiteral("Export settings"),
                                     QDir::home().filePath(QStringLiteral("corvaso-settings.json")),
                                     QStringLiteral("JSON (*.json);;XML (*.xml)"));
    if (path.isEmpty())
        return;
    if (!config.exportFile(path, {}))
        QMessageBox::warning(parent, QStringLiteral("Export"), config.error);
}
