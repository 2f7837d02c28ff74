#include "sessions/session_manager.h"
#include "sessions/tree_keys.h"
#include "window/window.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QTreeWidget>

// One fixed menu wherever the user clicks; the entries act on the tree's
// selection and current item, not on the item under the mouse.
void SessionManager::sessionTreeMenu(const QPoint &position)
{
    // Shown without a nested event loop, deleted once closed.
    auto *menu = new QMenu(&window);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto action = [this, menu](const QString &text, std::function<void()> handler) {
        return window.action(menu, text, std::move(handler));
    };
    action(QStringLiteral("Connect selected"), [this] { connectSelected(); });
    action(QStringLiteral("New session…"), [this] { newSession(false); });
    action(QStringLiteral("New folder…"), [this] { newFolder(); });
    menu->addSeparator();
    action(QStringLiteral("Properties…"), [this] { editSession(false); });
    action(QStringLiteral("Apply BBS settings…"), [this] { applyBbsSettings({}, true); });
    action(QStringLiteral("SFTP Browser…"), [this] { tools.sftpBrowser(window.sshTarget(true)); });
    action(QStringLiteral("Copy Public Key to Server…"),
           [this] { tools.copyPublicKey(window.sshTarget(true), {}); });
    action(QStringLiteral("Rename…"), [this] { renameSelected(); });
    action(QStringLiteral("Cut"), [this] { treeCopy(true); });
    action(QStringLiteral("Copy"), [this] { treeCopy(false); });
    action(QStringLiteral("Paste"), [this] { treePaste(); });
    action(QStringLiteral("Delete…"), [this] { deleteSelected(); });
    action(QStringLiteral("Refresh"), [this] { refreshTree(); });
    menu->addSeparator();
    const bool movable = window.sessionFilter->text().isEmpty() && window.sessionTree->selectedItems().size() == 1;
    action(QStringLiteral("Move up (manual order)"), [this] { moveSessionItem(-1); })->setEnabled(movable);
    action(QStringLiteral("Move down (manual order)"), [this] { moveSessionItem(1); })->setEnabled(movable);
    action(QStringLiteral("Create desktop shortcut…"), [this] { createSessionShortcut(); });
    menu->popup(window.sessionTree->viewport()->mapToGlobal(position));
}

// A folder's double-click is left to the tree, which expands or collapses it.
void SessionManager::sessionTreeActivated(QTreeWidgetItem *item)
{
    if (!item || treeItemKey(item).startsWith(treeFolderPrefix))
        return;
    connectSelected();
}
