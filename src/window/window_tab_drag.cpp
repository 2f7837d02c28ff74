/*
 * Tracks a left-button tab drag from press to release and decides where the tab goes: into another
 * tab group, or out to the drop point. The window's event filter hands tab bar events to the drag
 * code, which keeps the pressed bar, page and position in members until the release. The move
 * itself is queued for the event loop, so it runs after the bar has dealt with the release. The
 * same filter offers key presses in the command input to a handler that may consume them.
 */
#include "window/window.h"

#include "session/session.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

bool MainWindow::eventFilter(QObject *object, QEvent *event)
{
    if (auto *bar = qobject_cast<QTabBar *>(object)) {
        // Never consumed: the bar's own handling, reordering included, goes on.
        tabDragEvent(bar, event);
    } else if (object == commandInput && event->type() == QEvent::KeyPress) {
        if (upcall.commandKey(static_cast<QKeyEvent *>(event)))
            return true;
    }
    return QMainWindow::eventFilter(object, event);
}

void MainWindow::tabDragEvent(QTabBar *bar, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            return;
        dragBar = bar;
        dragStart = mouse->globalPosition().toPoint();
        dragPage = nullptr;
        const int pressed = bar->tabAt(mouse->position().toPoint());
        for (QTabWidget *group : tabGroups()) {
            if (group->tabBar() == bar && pressed >= 0)
                dragPage = group->widget(pressed);
        }
        return;
    }
    if (event->type() != QEvent::MouseButtonRelease)
        return;
    if (!dragBar || dragBar != bar || !dragPage)
        return;
    const QPoint drop = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
    // Dropping close to the bar counts as staying on it. A bar at (100, 200) sized 400 × 30 gives
    // an area from (90, 170), sized 420 × 90.
    const QRect dropFree = QRect(bar->mapToGlobal(QPoint(0, 0)), bar->size()).adjusted(-10, -30, 10, 30);
    QPointer<SessionPage> page = dynamic_cast<SessionPage *>(dragPage.data());
    // Cleared before the checks below, so a release that moves nothing still ends this drag.
    dragPage = nullptr;
    dragBar = nullptr;
    // With a start distance of 10, moving 20 right and 10 down sums to 30 and is still taken as a
    // click.
    if ((drop - dragStart).manhattanLength() <= 3 * QApplication::startDragDistance())
        return;
    if (dropFree.contains(drop))
        return;

    QTabBar *under = nullptr;
    // The widget under the pointer may be a child of the bar, so its parents are tried too.
    for (QWidget *widget = QApplication::widgetAt(drop); widget && !under; widget = widget->parentWidget())
        under = qobject_cast<QTabBar *>(widget);
    QTabWidget *source = nullptr;
    QTabWidget *target = nullptr;
    for (QTabWidget *group : tabGroups()) {
        if (group->tabBar() == bar)
            source = group;
        if (under && group->tabBar() == under)
            target = group;
    }
    // The pressed tab may have moved to another group meanwhile; it is dragged only from its own.
    if (!source || !page || source->indexOf(page) < 0)
        return;
    if (target) {
        if (target == source)
            return;
        QPointer<QTabWidget> into(target);
        // Either object can be deleted before the timer fires; the guarded pointers then turn the
        // move into nothing.
        QTimer::singleShot(0, this, [this, page, into] {
            if (page && into)
                dockTab(page, into);
        });
        return;
    }
    // A group outside the splitter that holds just this tab is already detached, so it is left as
    // it is.
    if (splitter->indexOf(source) >= 0 || source->count() != 1) {
        QTimer::singleShot(0, this, [this, page, drop] {
            if (page)
                detachTab(page, drop);
        });
    }
}
