/*
 * Builds the session tree's context menu and handles activation of its rows. Each menu entry calls
 * a window command, which works out its target when the entry is chosen, while the two move
 * entries are enabled or disabled as the menu is built. Activating a session row leads to the same
 * connect command as the menu's first entry.
 */
#include "sessions/tree_keys.h"
#include "window/window.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QTreeWidget>

// One fixed menu wherever the user clicks; the entries act on the tree's
// selection and current item, not on the item under the mouse.
void MainWindow::sessionTreeMenu(const QPoint &position)
{
    // The menu can live on the stack because exec below blocks until it is closed.
    QMenu menu;
    action(&menu, QStringLiteral("Connect selected"), [this] { connectSelected(); });
    action(&menu, QStringLiteral("New session…"), [this] { newSession(false); });
    action(&menu, QStringLiteral("New folder…"), [this] { newFolder(); });
    menu.addSeparator();
    action(&menu, QStringLiteral("Properties…"), [this] { editSession(false); });
    action(&menu, QStringLiteral("Apply BBS settings…"), [this] { applyBbsSettings({}, true); });
    action(&menu, QStringLiteral("SFTP Browser…"), [this] { upcall.sftpBrowser(sshTarget(true)); });
    action(&menu, QStringLiteral("Copy Public Key to Server…"), [this] { upcall.copyPublicKey(sshTarget(true), {}); });
    action(&menu, QStringLiteral("Rename…"), [this] { renameSelected(); });
    action(&menu, QStringLiteral("Cut"), [this] { treeCopy(true); });
    action(&menu, QStringLiteral("Copy"), [this] { treeCopy(false); });
    action(&menu, QStringLiteral("Paste"), [this] { treePaste(); });
    action(&menu, QStringLiteral("Delete…"), [this] { deleteSelected(); });
    action(&menu, QStringLiteral("Refresh"), [this] { refreshTree(); });
    menu.addSeparator();
    // Moving needs an empty filter and exactly one selected row: a filter text of "web", or two
    // selected rows, greys out both entries.
    const bool movable = sessionFilter->text().isEmpty() && sessionTree->selectedItems().size() == 1;
    action(&menu, QStringLiteral("Move up (manual order)"), [this] { moveSessionItem(-1); })->setEnabled(movable);
    action(&menu, QStringLiteral("Move down (manual order)"), [this] { moveSessionItem(1); })->setEnabled(movable);
    action(&menu, QStringLiteral("Create desktop shortcut…"), [this] { createSessionShortcut(); });
    // The position is relative to the tree's viewport, while exec expects screen coordinates.
    menu.exec(sessionTree->viewport()->mapToGlobal(position));
}

// A folder's double-click is left to the tree, which expands or collapses it.
void MainWindow::sessionTreeActivated(QTreeWidgetItem *item)
{
    if (!item || treeItemKey(item).startsWith(treeFolderPrefix))
        return;
    // Connects the selection; the item passed in only decides whether to go ahead.
    connectSelected();
}
