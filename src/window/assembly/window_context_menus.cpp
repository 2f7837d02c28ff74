/*
 * Builds the two context menus of the window: one for the rows selected in the list of active
 * sessions, one for a single tab of a tab group. Both are filled through action() and shown with
 * popup(), which returns at once, so an entry runs later from the event loop. The tree or the tabs
 * may have changed by then, so "Disconnect selected" reads the selection when it is chosen and the
 * tab entries check their page again.
 */
#include "window/window.h"

#include "session/session.h"

#include <QCursor>
#include <QMenu>
#include <QPointer>
#include <QSet>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>

void MainWindow::activeMenu(const QPoint &position)
{
    // Menus are shown without a nested event loop and deleted once closed.
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    action(menu, QStringLiteral("Disconnect selected"), [this] {
        QSet<QString> ids;
        // Ids are collected before the first disconnect, so no tree item is used after sessions
        // start to change. The id sits in column 0 under Qt::UserRole and is compared with tabId;
        // an id without an open page is ignored.
        for (QTreeWidgetItem *item : activeTree->selectedItems())
            ids.insert(item->data(0, Qt::UserRole).toString());
        for (SessionPage *page : sessions()) {
            if (ids.contains(page->tabId))
                page->disconnectSession();
        }
    });
    action(menu, QStringLiteral("Close selected"), [this] { closeSelected(); });
    action(menu, QStringLiteral("Lock selected…"), [this] { lockSelected(); });
    menu->popup(activeTree->viewport()->mapToGlobal(position));
}

void MainWindow::tabMenu(QTabWidget *group, const QPoint &position)
{
    const int index = group->tabBar()->tabAt(position);
    // tabAt() gives -1 when the point lies beside the tabs, and then no menu appears.
    if (index < 0)
        return;
    group->setCurrentIndex(index);
    activeGroup = group;
    auto *page = dynamic_cast<SessionPage *>(group->widget(index));
    if (!page)
        return;
    // The entries act on the tab the menu was opened on, as it is when one is chosen,
    // and on nothing once it is gone.
    QPointer<SessionPage> guarded(page);
    auto onPage = [guarded](auto handler) {
        return [guarded, handler] {
            if (guarded)
                handler(guarded.data());
        };
    };
    // Entries that act on the current tab make this tab current first.
    auto asCurrent = [this, onPage](std::function<void()> handler) {
        // The owner is looked up when the entry runs, because the tab may have moved to another
        // group meanwhile.
        return onPage([this, handler](SessionPage *p) {
            if (QTabWidget *owner = groupFor(p)) {
                activeGroup = owner;
                owner->setCurrentWidget(p);
                handler();
            }
        });
    };
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    action(menu, QStringLiteral("Reconnect"), onPage([](SessionPage *p) { p->connectSession(); }));
    action(menu, QStringLiteral("Disconnect"), onPage([](SessionPage *p) { p->disconnectSession(); }));
    action(menu, QStringLiteral("Clone"), onPage([this](SessionPage *p) { cloneSession(p); }));
    action(menu, QStringLiteral("Rename tab…"), onPage([this](SessionPage *p) { renameTab(p); }));
    action(menu, QStringLiteral("Reset tab name"), onPage([this](SessionPage *p) { resetTabName(p); }));
    action(menu, QStringLiteral("Save session…"), asCurrent([this] { saveAdHoc(); }));
    action(menu, QStringLiteral("SFTP Browser…"), asCurrent([this] { sftpBrowser({}); }));
    action(menu, QStringLiteral("Copy Public Key to Server…"), asCurrent([this] { copyPublicKey({}, {}); }));
    // indexOf() is -1 for a group outside the main splitter. The answer is captured, so the entry
    // does what its label says even if the tab moves while the menu is open.
    const bool inSplitter = splitter->indexOf(group) >= 0;
    action(menu, inSplitter ? QStringLiteral("Move to New Window") : QStringLiteral("Dock to Main Window"),
           onPage([this, inSplitter](SessionPage *p) {
               if (inSplitter)
                   detachTab(p, QCursor::pos());
               else
                   dockTab(p, nullptr);
           }));
    action(menu, QStringLiteral("Properties…"), asCurrent([this] { editSession(true); }));
    action(menu, QStringLiteral("Close"), onPage([this](SessionPage *p) { closeSession(p, false); }));
    menu->popup(group->tabBar()->mapToGlobal(position));
}
