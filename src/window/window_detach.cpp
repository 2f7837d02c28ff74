/*
 * Moves session tabs between the main window's splitter and separate top-level windows. detachTab
 * builds a window around a new tab group and moves the page in; dockTab moves a page back, and
 * both dockAll and a closing detached window call it in a loop. The same page widget is moved each
 * time, not rebuilt. A detached window closes itself once its last tab has gone.
 */
#include "window/window.h"

#include "session/session.h"
#include "terminal/terminal.h"
#include "window/detached_window.h"

#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>

namespace {

void addMenuActions(QWidget *window, QMenu *menu)
{
    for (QAction *entry : menu->actions()) {
        if (entry->menu())
            addMenuActions(window, entry->menu());
        else if (!entry->isSeparator())
            window->addAction(entry);
    }
}

// Moves the tab of `page` from `from` to the end of `to`, keeping its text with its marks.
void moveTab(QTabWidget *from, QTabWidget *to, SessionPage *page)
{
    // The text has to be read before removeTab, which drops it. The page itself is not deleted by
    // the removal.
    const int index = from->indexOf(page);
    const QString text = from->tabText(index);
    from->removeTab(index);
    to->setCurrentIndex(to->addTab(page, text));
}

} // namespace

void MainWindow::detachTab(SessionPage *page, const QPoint &position)
{
    QTabWidget *oldGroup = groupFor(page);
    if (!oldGroup)
        return;
    auto *window = new DetachedWindow;
    window->setWindowIcon(windowIcon());
    // Kept out of the splitter, so the group has no parent until setCentralWidget gives it one.
    QTabWidget *group = newGroup(false);
    window->setCentralWidget(group);

    // The main window's shortcuts keep working while the detached window is active.
    for (QAction *top : menuBar()->actions()) {
        if (top->menu())
            addMenuActions(window, top->menu());
    }
    QMenu *menu = window->menuBar()->addMenu(QStringLiteral("&Window"));
    QPointer<QTabWidget> guardedGroup(group);
    action(menu, QStringLiteral("Dock to Main Window"), [this, guardedGroup] {
        if (!guardedGroup)
            return;
        if (auto *current = dynamic_cast<SessionPage *>(guardedGroup->currentWidget()))
            dockTab(current, nullptr);
    });
    action(menu, QStringLiteral("Dock All Tabs to Main Window"), [this] { dockAll(); });

    // A detached window that outlives the main window closes its tabs with it.
    QPointer<MainWindow> self(this);
    // Taking tab 0 each time keeps the tab order. A page still here after dockTab would be met
    // again on every pass, so the loop has to end there.
    window->onClose = [self, guardedGroup] {
        while (self && guardedGroup && guardedGroup->count() > 0) {
            if (auto *first = dynamic_cast<SessionPage *>(guardedGroup->widget(0))) {
                self->dockTab(first, nullptr);
                if (guardedGroup->indexOf(first) >= 0)
                    return;  // no tab group in the main window to take it
            } else {
                guardedGroup->removeTab(0);
            }
        }
    };
    QObject::connect(group, &QTabWidget::currentChanged, window, [window, guardedGroup] {
        if (!guardedGroup || guardedGroup->count() > 0)
            return;
        // Put off to the event loop because the signal comes from within removeTab, while moveTab
        // still has to place the page. No tabs are left to dock, so onClose is cleared first.
        QTimer::singleShot(0, window, [window] {
            window->onClose = nullptr;
            window->close();
        });
    });

    moveTab(oldGroup, group, page);
    // tabGroups() finds the new group through this list, so the updateSessions() at the end has to
    // come after it.
    detachedWindows.append(window);

    const int width = qMax(480, oldGroup->width());
    const int height = qMax(300, oldGroup->height()) + window->menuBar()->sizeHint().height();
    window->resize(width, height);
    // Position (500, 300) puts the window at (460, 280). QPoint(0, 0) counts as null and leaves
    // the window unplaced.
    if (!position.isNull())
        window->move(position.x() - 40, position.y() - 20);
    window->setWindowTitle(group->tabText(group->indexOf(page)) + QStringLiteral(" — Corvaso Terminal"));
    window->show();
    window->raise();
    window->activateWindow();
    activeGroup = group;
    if (page->terminal)
        page->terminal->setFocus();

    // An emptied pane is removed unless it is the last one, which dockTab needs as its default
    // target. A detached group is not in the splitter; its window closes through its own
    // currentChanged handler.
    if (oldGroup->count() == 0 && splitter->indexOf(oldGroup) >= 0 && splitter->count() > 1) {
        oldGroup->setParent(nullptr);
        oldGroup->deleteLater();
    }
    updateSessions();
}

void MainWindow::dockTab(SessionPage *page, QTabWidget *target)
{
    QTabWidget *source = groupFor(page);
    if (!source)
        return;
    if (!target)
        target = splitter->count() > 0 ? qobject_cast<QTabWidget *>(splitter->widget(0)) : nullptr;
    // Nothing is reported here: the loops that call this notice it by the page still being in its
    // old group.
    if (!target || source == target)
        return;
    moveTab(source, target, page);
    activeGroup = target;
    target->window()->raise();
    target->window()->activateWindow();
    if (page->terminal)
        page->terminal->setFocus();
    updateSessions();
}

void MainWindow::dockAll()
{
    for (QTabWidget *group : tabGroups()) {
        // Groups in the splitter are docked already. Emptied windows close later from the event
        // loop, not while this loop runs.
        if (group->parentWidget() == splitter)
            continue;
        while (group->count() > 0) {
            if (auto *page = dynamic_cast<SessionPage *>(group->widget(0))) {
                dockTab(page, nullptr);
                if (group->indexOf(page) >= 0)
                    return;  // the main window has no tab group to take it
            } else {
                group->removeTab(0);
            }
        }
    }
}
