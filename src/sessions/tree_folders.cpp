/*
 * Creates, renames and deletes folders and sessions from the tree. Each command first asks the
 * user and does its work in a callback, holding on to keys and reading the settings afresh when
 * the answer comes. A folder is no object of its own but a path, found in the session records, the
 * folder list, the manual order and the list of expanded folders. Renaming one therefore rewrites
 * all four. Completed changes end in saveAndRefresh.
 */
#include "dialogs/owned_dialogs.h"
#include "sessions/session_manager.h"
#include "sessions/tree_keys.h"
#include "window/window.h"

#include <QJsonArray>
#include <QMessageBox>
#include <QSet>
#include <QTreeWidget>

#include <algorithm>

namespace {

// Folder keys ("folder:" + path) of the array that lie in oldPath, moved to newPath.
QJsonArray folderKeysRebased(const QJsonArray &keys, const QString &oldPath, const QString &newPath)
{
    QJsonArray result;
    for (const QJsonValue &value : keys) {
        const QString key = treeText(value);
        // Renaming "work" to "home" turns "folder:work/lab" into "folder:home/lab". Other entries,
        // such as session ids, are copied as they are and in place, so the manual order holds.
        if (key.startsWith(treeFolderPrefix) && treeInFolder(key.mid(treeFolderPrefix.size()), oldPath))
            result.append(treeFolderPrefix + treeRebased(key.mid(treeFolderPrefix.size()), oldPath, newPath));
        else
            result.append(value);
    }
    return result;
}

// A rename that merges two folders could leave two sessions with one name in
// one folder, and the store refuses every later save of either; find such a
// pair before anything changes. Moved sessions cannot meet each other (their
// paths move alike), only those that stay. Returns the clash as a message.
QString folderRenameClash(const QJsonArray &sessions, const QString &oldPath, const QString &newPath)
{
    QSet<QByteArray> staying;
    QList<QJsonObject> moved;
    for (const QJsonValue &value : sessions) {
        QJsonObject record = value.toObject();
        const QString path = treeText(record.value("folder"));
        if (treeInFolder(path, oldPath)) {
            // The new folder goes in before the comparison, because the slot is made of name and
            // folder together.
            record.insert("folder", treeRebased(path, oldPath, newPath));
            moved << record;
        } else {
            staying.insert(treeNameSlot(record));
        }
    }
    for (const QJsonObject &record : std::as_const(moved)) {
        // Renaming "a" to "b" when both hold a session "x" ends here: the moved "x" now has the
        // slot of the one staying in "b".
        if (staying.contains(treeNameSlot(record))) {
            return QStringLiteral("The folder cannot be renamed: \"%1\" would then hold two sessions named \"%2\". "
                                  "Rename or move one of them first.")
                .arg(treeText(record.value("folder")), treeText(record.value("name")));
        }
    }
    return QString();
}

} // namespace

void SessionManager::newFolder()
{
    askText(&window, QStringLiteral("New folder"), QStringLiteral("Folder path (use / for nested folders)"),
            QLineEdit::Normal, QString(), [this](const QString &typed) {
                const QString path = typed.trimmed();
                if (path.isEmpty())
                    return;
                // Read when the answer comes, so folders added while the question was open are
                // kept.
                QJsonArray folders = window.config.root.value("folders").toArray();
                // A path already listed is not added twice.
                if (!folders.contains(path))
                    folders.append(path);
                window.config.setFolders(folders);
                saveAndRefresh();
            });
}

void SessionManager::renameSelected()
{
    QTreeWidgetItem *item = window.sessionTree->currentItem();
    if (!item)
        return;
    // The key, not the item: the tree may be rebuilt while the name is typed.
    const QString key = treeItemKey(item);
    // Decides what is asked for and what is filled in: the whole path for a folder, so editing it
    // can also move the folder, or the plain name for a session.
    const bool folder = key.startsWith(treeFolderPrefix);
    askText(&window, QStringLiteral("Rename"),
            folder ? QStringLiteral("New folder path") : QStringLiteral("New session name"), QLineEdit::Normal,
            folder ? key.mid(treeFolderPrefix.size()) : item->text(0),
            [this, key](const QString &typed) { renameKey(key, typed.trimmed()); });
}

// Runs once the new name is typed. A session is one record to store, and the store may refuse it;
// a folder touches every record below it, so its clashes are looked for first. An empty answer
// changes nothing.
void SessionManager::renameKey(const QString &key, const QString &answer)
{
    if (answer.isEmpty())
        return;
    Config &config = window.config;
    const bool folder = key.startsWith(treeFolderPrefix);
    const QString oldPath = folder ? key.mid(treeFolderPrefix.size()) : QString();
    if (!folder) {
        QJsonObject record = config.session(key);
        if (record.isEmpty()) {
            showNotice(&window, QMessageBox::Information, QStringLiteral("Rename"),
                       QStringLiteral("The session was removed meanwhile."));
            return;
        }
        record.insert("name", answer);
        if (!config.putSession(record)) {
            showNotice(&window, QMessageBox::Warning, QStringLiteral("Rename"), config.error);
            return;
        }
        saveAndRefresh();
        return;
    }

    const QJsonArray sessions = config.sessions();
    // Has to come before the first setter below, so that a refused rename leaves the settings as
    // they were.
    const QString clash = folderRenameClash(sessions, oldPath, answer);
    if (!clash.isEmpty()) {
        showNotice(&window, QMessageBox::Warning, QStringLiteral("Rename"), clash);
        return;
    }
    // The order and the expanded list name folders by path, so they must follow the rename for the
    // folder to keep its place and stay open.
    config.setSessionOrder(folderKeysRebased(config.root.value("sessionOrder").toArray(), oldPath, answer));
    config.setExpandedFolders(folderKeysRebased(config.root.value("expandedFolders").toArray(), oldPath, answer));
    QJsonArray renamed;
    // The whole list is rebuilt, with records outside the folder passing through unchanged, and
    // stored in one call.
    for (const QJsonValue &value : sessions) {
        QJsonObject record = value.toObject();
        const QString path = treeText(record.value("folder"));
        if (treeInFolder(path, oldPath))
            record.insert("folder", treeRebased(path, oldPath, answer));
        renamed.append(record);
    }
    config.setSessions(renamed);
    QJsonArray folders;
    // The folder list has its own entries, which keep folders without sessions alive, so it is
    // rebased as well.
    for (const QJsonValue &value : config.root.value("folders").toArray()) {
        const QString path = treeText(value);
        folders.append(treeInFolder(path, oldPath) ? QJsonValue(treeRebased(path, oldPath, answer)) : value);
    }
    config.setFolders(folders);
    saveAndRefresh();
}

void SessionManager::deleteSelected()
{
    const QList<QTreeWidgetItem *> items = window.sessionTree->selectedItems();
    if (items.isEmpty())
        return;
    // Keys, not items: the tree may be rebuilt while the question waits.
    QStringList paths;
    QStringList ids;
    // Folders and sessions are kept apart because a folder's contents are worked out later, when
    // the user has agreed.
    for (const QTreeWidgetItem *item : items) {
        const QString key = treeItemKey(item);
        if (key.startsWith(treeFolderPrefix))
            paths << key.mid(treeFolderPrefix.size());
        else
            ids << key;
    }
    window.confirm(&window, QStringLiteral("Delete the selected saved sessions/folders and their contents?"),
                   [this, paths, ids] { deleteKeys(paths, ids); });
}

// Takes the ids by value, as the sessions found in the folders are added to them.
void SessionManager::deleteKeys(const QStringList &paths, QStringList ids)
{
    // The folders' contents as they are at the answer.
    Config &config = window.config;
    for (const QJsonValue &value : config.sessions()) {
        const QJsonObject record = value.toObject();
        for (const QString &path : std::as_const(paths)) {
            if (treeInFolder(treeText(record.value("folder")), path))
                ids << treeText(record.value("id"));
        }
    }
    // Removal starts after the walk above has ended, so the records are not changed while being
    // searched.
    for (const QString &id : std::as_const(ids))
        config.removeSession(id);
    QJsonArray folders = config.root.value("folders").toArray();
    // Goes backwards because removing an entry shifts those after it: taking out index 2 leaves 0
    // and 1, still to be checked, where they were.
    for (qsizetype i = folders.size() - 1; i >= 0; --i) {
        const QString path = treeText(folders.at(i));
        // Deleting "work" also drops "work/lab" but leaves "workshop".
        if (std::any_of(paths.cbegin(), paths.cend(), [&](const QString &p) { return treeInFolder(path, p); }))
            folders.removeAt(i);
    }
    config.setFolders(folders);
    saveAndRefresh();
}
