/*
 * Copies, cuts and pastes saved sessions in the tree. Copy and cut both take the records from the
 * settings and differ in a flag; nothing leaves its folder until the paste. The paste then either
 * moves the sessions under their old ids or adds new ones with fresh ids and free names, and saves
 * once the store has accepted them.
 */
#include "dialogs/owned_dialogs.h"
#include "sessions/session_manager.h"
#include "sessions/tree_keys.h"
#include "window/window.h"

#include <QJsonArray>
#include <QMessageBox>
#include <QSet>
#include <QTreeWidget>

// The clipboard lives in this window only; a selected folder stands for every
// session in it and its subfolders, which a paste puts flat into one folder.
void SessionManager::treeCopy(bool cut)
{
    clipboard = QJsonArray();
    const QJsonArray all = window.config.sessions();
    // A set, so a session selected together with its folder is taken once.
    QSet<QString> chosen;
    for (const QTreeWidgetItem *item : window.sessionTree->selectedItems()) {
        const QString key = treeItemKey(item);
        if (!key.startsWith(treeFolderPrefix)) {
            chosen.insert(key);
            continue;
        }
        const QString path = key.mid(treeFolderPrefix.size());
        for (const QJsonValue &value : all) {
            const QJsonObject record = value.toObject();
            if (treeInFolder(treeText(record.value("folder")), path))
                chosen.insert(treeText(record.value("id")));
        }
    }
    // Walking the stored list again puts the clipboard in stored order, whatever order the rows
    // were selected in.
    for (const QJsonValue &value : all) {
        if (chosen.contains(treeText(value.toObject().value("id"))))
            clipboard.append(value);
    }
    clipboardCut = cut;
}

void SessionManager::treePaste()
{
    Config &config = window.config;
    QString folder;
    if (const QTreeWidgetItem *item = window.sessionTree->currentItem()) {
        const QString key = treeItemKey(item);
        // On a session the target is the folder that holds it. Without a current row the folder
        // stays empty, which means the top level.
        folder = key.startsWith(treeFolderPrefix) ? key.mid(treeFolderPrefix.size())
                                                  : treeText(config.session(key).value("folder"));
    }

    QSet<QByteArray> taken;
    for (const QJsonValue &value : config.sessions())
        taken.insert(treeNameSlot(value.toObject()));
    QList<QJsonObject> records;
    for (const QJsonValue &value : std::as_const(clipboard)) {
        QJsonObject record = value.toObject();
        if (clipboardCut) {
            // A cut moves the session as it is now, edits since the cut
            // included; only a session deleted meanwhile comes back as cut.
            const QJsonObject stored = config.session(treeText(record.value("id")));
            if (!stored.isEmpty())
                record = stored;
            record.insert("folder", folder);
        } else {
            record.insert("folder", folder);
            record.insert("id", newId());
            const QString base = treeText(record.value("name"));
            // The folder must be set before this, as it is part of the slot. If "Home" is taken
            // the copy becomes "Home (copy 1)", then "Home (copy 2)"; building from the base keeps
            // suffixes from piling up.
            for (int copy = 1; taken.contains(treeNameSlot(record)); ++copy)
                record.insert("name", base + QStringLiteral(" (copy ") + QString::number(copy) + u')');
            // Makes two records of one name in the same paste see each other.
            taken.insert(treeNameSlot(record));
        }
        records << record;
    }
    if (!config.putSessions(records)) {
        showNotice(&window, QMessageBox::Warning, QStringLiteral("Paste sessions"), config.error);
        return;
    }
    // A cut can be pasted once, a copy again and again. A refused paste returned earlier, so its
    // clipboard is still there.
    if (clipboardCut)
        clipboard = QJsonArray();
    saveAndRefresh();
}
