#include "tools/settings_import.h"

#include "app/config.h"
#include "app/config_import.h"
#include "app/fields.h"
#include "app/user_boards.h"
#include "dialogs/owned_dialogs.h"
#include "window/trust_question.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QPointer>

#include <algorithm>
#include <memory>

QString settingsImportSummary(const QJsonObject &before, const Config &imported, const QString &fileName,
                              qsizetype boards)
{
    const QJsonObject &after = imported.root;
    const qsizetype newSessions =
        after.value("sessions").toArray().size() - before.value("sessions").toArray().size();
    QStringList changed;
    // The program's own notes (the window's layout, the stamps the import leaves) are
    // no category the file changes.
    const QList<Field> document = fieldsOf(QStringLiteral("document"));
    for (auto it = after.begin(); it != after.end(); ++it) {
        const Field *field = fieldNamed(document, it.key());
        if ((!field || !(field->effects & Effect::State))
            && (!before.contains(it.key()) || before.value(it.key()) != it.value()))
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

namespace {

// One import between its questions: the file as read once, so what the user answers
// about is what gets merged, whatever happens to the file meanwhile; and the answers
// so far. No copy of the document is kept: each step merges onto it as it is then.
struct PendingImport {
    PendingImport(Config &config, QWidget *owner, SettingsImportHooks hooks)
        : config(config), owner(owner), hooks(std::move(hooks))
    {
        if (this->hooks.holdSync)
            this->hooks.holdSync(true);
    }
    PendingImport(const PendingImport &) = delete;
    PendingImport &operator=(const PendingImport &) = delete;
    // The last question's end ends the import, whichever way it was answered.
    ~PendingImport()
    {
        if (hooks.holdSync)
            hooks.holdSync(false);
    }

    Config &config;
    QPointer<QWidget> owner;
    SettingsImportHooks hooks;
    QString path;
    QJsonObject imported;
    QJsonValue boards;  // the user's own boards, for the BBS directory
    bool replace = false;
    bool trusted = false;
    QStringList shown;  // the held items the user said Yes to
};
using Pending = std::shared_ptr<PendingImport>;

void warn(const Pending &run, QString text)
{
    if (!text.contains(run->path))
        text = QDir::toNativeSeparators(run->path) + QStringLiteral(": ") + text;
    showNotice(run->owner, QMessageBox::Warning, QStringLiteral("Import"), text);
}

QStringList heldItems(const Config &staged)
{
    return staged.programItems + staged.networkItems + staged.pathItems + staged.guardItems;
}

void commit(const Pending &run, const QJsonArray &boards)
{
    Config &config = run->config;
    if (!config.importObject(run->imported, run->replace))
        return warn(run, config.error);
    QString error;
    if (!boards.isEmpty() && !userBoardStore().store(config.dir, boards, error))
        warn(run, QStringLiteral("The settings were imported, but not your BBS directory entries: ") + error);
    if (run->hooks.imported)
        run->hooks.imported();
}

// Merges into a copy of the document as it is now and judges that. Once the user
// trusted what was shown, the import is taken if it still does nothing more; what a
// script or a sync changed meanwhile can make it do more, and that is asked again.
void judge(const Pending &run)
{
    Config staged = run->config;
    const QJsonObject before = staged.root;
    if (!staged.importObject(run->imported, run->replace)) {
        if (run->replace || !staged.error.startsWith(QLatin1String("Duplicate session")))
            return warn(run, staged.error);
        const QString duplicate = staged.error;
        if (!run->hooks.confirm) {
            run->replace = true;
            return judge(run);
        }
        return run->hooks.confirm(duplicate + QStringLiteral("\nReplace matching saved sessions?"),
                                  [run, duplicate](bool yes) {
                                      if (!yes)
                                          return warn(run, duplicate);
                                      run->replace = true;
                                      judge(run);
                                  });
    }
    QJsonArray boards;
    if (!importBoards(staged, run->boards, boards, &staged.leftOutKeys))
        return warn(run, staged.error);
    const QStringList held = heldItems(staged);
    const bool nothingNew =
        std::all_of(held.begin(), held.end(), [&run](const QString &item) { return run->shown.contains(item); });
    if (run->trusted && nothingNew)
        return commit(run, boards);
    const QString text = settingsImportSummary(before, staged, QFileInfo(run->path).fileName(), boards.size());
    askTrust(run->owner, QStringLiteral("Import settings"), text, [run, held](bool yes) {
        if (!yes)
            return;
        run->trusted = true;
        run->shown = held;
        judge(run);
    });
}

} // namespace

void settingsImport(Config &config, QWidget *owner, SettingsImportHooks hooks)
{
    auto run = std::make_shared<PendingImport>(config, owner, std::move(hooks));
    // A folder of its own: with none, the dialog opens wherever the last file dialog of
    // any tool was left, such as ~/.ssh after choosing a key.
    askFilesToOpen(
        owner, QStringLiteral("Import settings"), QDir::homePath(), false,
        [run](const QStringList &chosen) {
            if (chosen.isEmpty())
                return;
            run->path = chosen.first();
            QString error;
            if (!importReadFile(run->path, run->imported, error))
                return warn(run, error);
            // The user's own boards go to the BBS directory, not into the document.
            run->boards = takeBoards(run->imported);
            judge(run);
        },
        QStringLiteral("Configuration (*.json *.xml *.csv *.txt)"));
}

void settingsExport(Config &config, QWidget *owner)
{
    askFileToSave(
        owner, QStringLiteral("Export settings"), QDir::home().filePath(QStringLiteral("corvaso-settings.json")),
        [&config, owner](const QString &path) {
            if (!path.isEmpty() && !config.exportFile(path, {}))
                showNotice(owner, QMessageBox::Warning, QStringLiteral("Export"), config.error);
        },
        QStringLiteral("JSON (*.json);;XML (*.xml)"));
}
