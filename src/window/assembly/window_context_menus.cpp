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
    QMenu menu(this);
    action(&menu, QStringLiteral("Disconnect selected"), [this] {
        QSet<QString> ids;
        for (QTreeWidgetItem *item : activeTree->selectedItems())
            ids.insert(item->data(0, Qt::UserRole).toString());
        for (SessionPage *page : sessions()) {
            if (ids.contains(page->tabId))
                page->disconnectSession();
        }
    });
    action(&menu, QStringLiteral("Close selected"), [this] { closeSelected(); });
    action(&menu, QStringLiteral("Lock selected…"), [this] { lockSelected(); });
    menu.exec(activeTree->viewport()->mapToGlobal(position));
}

void MainWindow::tabMenu(QTabWidget *group, const QPoint &position)
{
    const int index = group->tabBar()->tabAt(position);
    if (index < 0)
        return;
    group->setCurrentIndex(index);
    activeGroup = group;
    auto *page = dynamic_cast<SessionPage *>(group->widget(index));
    if (!page)
        return;
    QPointer<SessionPage> guarded(page);
    auto onPage = [guarded](auto handler) {
        return [guarded, handler] {
            if (guarded)
                handler(guarded.data());
        };
    };
    QMenu menu(this);
    action(&menu, QStringLiteral("Reconnect"), onPage([](SessionPage *p) { p->connectSession(); }));
    action(&menu, QStringLiteral("Disconnect"), onPage([](SessionPage *p) { p->disconnectSession(); }));
    action(&menu, QStringLiteral("Clone"), onPage([this](SessionPage *p) { cloneSession(p); }));
    action(&menu, QStringLiteral("Rename tab…"), onPage([this](SessionPage *p) { renameTab(p); }));
    action(&menu, QStringLiteral("Reset tab name"), onPage([this](SessionPage *p) { resetTabName(p); }));
    action(&menu, QStringLiteral("Save session…"), [this] { saveAdHoc(); });
    action(&menu, QStringLiteral("SFTP Browser…"), [this] { sftpBrowser({}); });
    action(&menu, QStringLiteral("Copy Public Key to Server…"), [this] { copyPublicKey({}, {}); });
    const bool inSplitter = splitter->indexOf(group) >= 0;
    action(&menu, inSplitter ? QStringLiteral("Move to New Window") : QStringLiteral("Dock to Main Window"),
           onPage([this, inSplitter](SessionPage *p) {
               if (inSplitter)
                   detachTab(p, QCursor::pos());
               else
                   dockTab(p, nullptr);
           }));
    action(&menu, QStringLiteral("Properties…"), [this] { editSession(true); });
    action(&menu, QStringLiteral("Close"), onPage([this](SessionPage *p) { closeSession(p, false); }));
    menu.exec(group->tabBar()->mapToGlobal(position));
}
