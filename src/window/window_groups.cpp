/*
 * Keeps the tab groups: the panes in the splitter and the one group in each detached window.
 * activeGroup is the shared state that current() and the tab commands work from; tab changes and
 * terminal focus both update it. Moving tabs in code also fires currentChanged, which can make the
 * group a tab has left active, so the methods that move tabs set activeGroup again at the end.
 * Lookups by page or id walk all groups afresh, with no index to keep up to date.
 */
#include "window/window.h"

#include "session/session.h"
#include "terminal/terminal.h"

#include <QComboBox>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

// With addToSplitter false the group has no parent, and the caller must place it in a window, as
// detachTab does.
QTabWidget *MainWindow::newGroup(bool addToSplitter)
{
    auto *group = new QTabWidget;
    group->setTabsClosable(true);
    group->setMovable(true);
    group->setDocumentMode(true);
    if (config.globals().value("tabsBottom").toBool(false))
        group->setTabPosition(QTabWidget::South);
    group->tabBar()->setContextMenuPolicy(Qt::CustomContextMenu);
    group->tabBar()->installEventFilter(this);
    QObject::connect(group->tabBar(), &QTabBar::customContextMenuRequested, this,
                     [this, group](const QPoint &position) { upcall.tabMenu(group, position); });
    QObject::connect(group, &QTabWidget::tabCloseRequested, this, [this, group](int index) {
        // The tab is not removed here; closing the session is left to the upcall.
        if (auto *page = dynamic_cast<SessionPage *>(group->widget(index)))
            upcall.closeSession(page, false);
    });
    QObject::connect(group, &QTabWidget::currentChanged, this, [this, group] { groupCurrentChanged(group); });
    if (addToSplitter)
        splitter->addWidget(group);
    // The new group is active while still empty, so current() returns null until a page is added.
    // Callers that need the old tab must fetch it first.
    activeGroup = group;
    return group;
}

QList<QTabWidget *> MainWindow::tabGroups() const
{
    QList<QTabWidget *> groups;
    // Panes come first, in splitter order, then detached windows in the order they were detached.
    // sessions() inherits this order.
    for (int i = 0; i < splitter->count(); ++i) {
        if (auto *group = qobject_cast<QTabWidget *>(splitter->widget(i)))
            groups.append(group);
    }
    for (const QPointer<QMainWindow> &window : detachedWindows) {
        // The list can hold windows that are already destroyed; their QPointer reads as null.
        if (!window)
            continue;
        if (auto *group = qobject_cast<QTabWidget *>(window->centralWidget()))
            groups.append(group);
    }
    return groups;
}

QTabWidget *MainWindow::groupFor(const SessionPage *page) const
{
    for (QTabWidget *group : tabGroups()) {
        if (group->indexOf(const_cast<SessionPage *>(page)) >= 0)
            return group;
    }
    return nullptr;
}

QList<SessionPage *> MainWindow::sessions() const
{
    QList<SessionPage *> pages;
    for (QTabWidget *group : tabGroups()) {
        for (int i = 0; i < group->count(); ++i) {
            if (auto *page = dynamic_cast<SessionPage *>(group->widget(i)))
                pages.append(page);
        }
    }
    return pages;
}

SessionPage *MainWindow::current() const
{
    return activeGroup ? dynamic_cast<SessionPage *>(activeGroup->currentWidget()) : nullptr;
}

// Lets code that waits for an answer keep the id instead of a pointer: a tab closed meanwhile
// gives null.
SessionPage *MainWindow::tab(const QString &tabId) const
{
    for (SessionPage *page : sessions()) {
        if (page->tabId == tabId)
            return page;
    }
    return nullptr;
}

int MainWindow::detachedCount() const
{
    int count = 0;
    for (const QPointer<QMainWindow> &window : detachedWindows)
        count += window ? 1 : 0;
    return count;
}

void MainWindow::split(Qt::Orientation orientation)
{
    splitter->setOrientation(orientation);
    newGroup(true);
    // The splitter shares its space in proportion to these numbers, so equal values give equal
    // panes: three panes get a third each.
    splitter->setSizes(QList<int>(splitter->count(), 1000));
}

void MainWindow::collapseGroups()
{
    if (splitter->count() < 2)
        return;
    auto *target = qobject_cast<QTabWidget *>(splitter->widget(0));
    if (!target)
        return;
    // Runs from the back because taking a pane out shifts the indexes after it. Panes A, B, C
    // therefore end up as A's tabs, then C's, then B's.
    for (int i = splitter->count() - 1; i >= 1; --i) {
        auto *group = qobject_cast<QTabWidget *>(splitter->widget(i));
        if (!group)
            continue;
        while (group->count() > 0) {
            QWidget *page = group->widget(0);
            const QString text = group->tabText(0);
            group->removeTab(0);
            target->addTab(page, text);
        }
        // Deleting later keeps a caller inside one of this group's signals safe.
        group->setParent(nullptr);
        group->deleteLater();
    }
    // Emptying the other groups made them active through currentChanged, so this has to come after
    // the loop.
    activeGroup = target;
}

void MainWindow::nextSplitPane()
{
    const int count = splitter->count();
    if (count <= 1)
        return;
    // A group in a detached window is not in the splitter and gives -1, so the step lands on pane
    // 0. From the last of three panes, (2 + 1) % 3 wraps to 0 as well.
    const int index = activeGroup ? splitter->indexOf(activeGroup) : -1;
    auto *next = qobject_cast<QTabWidget *>(splitter->widget((index + 1) % count));
    if (!next)
        return;
    activeGroup = next;
    if (auto *page = dynamic_cast<SessionPage *>(next->currentWidget()); page && page->terminal)
        page->terminal->setFocus();
}

void MainWindow::moveTabToNextGroup()
{
    SessionPage *page = current();
    if (!page)
        return;
    // Page and source are looked up before newGroup(), which changes activeGroup. With a single
    // pane, the new one becomes index 1 and (0 + 1) % 2 picks it.
    QTabWidget *source = groupFor(page);
    if (splitter->count() < 2)
        newGroup(true);
    const int index = source ? splitter->indexOf(source) : -1;
    auto *destination = qobject_cast<QTabWidget *>(splitter->widget((index + 1) % splitter->count()));
    if (!destination)
        return;
    if (source)
        source->removeTab(source->indexOf(page));
    destination->setCurrentIndex(destination->addTab(page, titleFor(page)));
    activeGroup = destination;
}

void MainWindow::stepTab(bool forward)
{
    if (!activeGroup || activeGroup->count() == 0)
        return;
    const int count = activeGroup->count();
    const int index = activeGroup->currentIndex();
    // Going back adds count - 1 to keep the value from turning negative: from tab 0 of 4, (0 + 3)
    // % 4 gives 3.
    activeGroup->setCurrentIndex(forward ? (index + 1) % count : (index + count - 1) % count);
}

void MainWindow::toggleBroadcast()
{
    if (!activeGroup)
        return;
    // A group never toggled has no such property, which reads as false, so the first call turns it
    // on.
    activeGroup->setProperty("broadcast", !activeGroup->property("broadcast").toBool());
    scopeCombo->setCurrentText(QStringLiteral("Selected groups"));
    updateSessions();
}

void MainWindow::groupCurrentChanged(QTabWidget *group)
{
    // Also runs when the last tab leaves a group: there is no page to focus then, but the empty
    // group still becomes active.
    activeGroup = group;
    if (auto *page = dynamic_cast<SessionPage *>(group->currentWidget())) {
        page->clearUnseenActivity();
        if (page->terminal)
            page->terminal->setFocus();
    }
    updateSessions();
}

void MainWindow::trackFocus(QWidget *now)
{
    // Losing focus altogether, or giving it to a widget outside the terminals, leaves activeGroup
    // alone, so current() still returns the tab used last.
    if (!now)
        return;
    for (SessionPage *page : sessions()) {
        // The focus may sit on a child widget of the terminal, which counts as the terminal
        // itself.
        if (page->terminal && (static_cast<QWidget *>(page->terminal) == now || page->terminal->isAncestorOf(now))) {
            activeGroup = groupFor(page);
            page->clearUnseenActivity();
            updateSessions();
            return;
        }
    }
}
