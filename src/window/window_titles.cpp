/*
 * Derives tab texts, tab colours, the active-sessions list and the status line from the state of
 * the session pages. There are two ways to refresh: a full pass that rebuilds the list and dresses
 * each tab, and a cheaper one that touches just the pages gathered in a set since the last
 * refresh. The cheaper pass is spaced out by a timer and falls back to the full one when a row has
 * to appear or vanish. List rows are tied to pages by the tab id stored in their user data, which
 * is also how a row finds its page again.
 */
#include "window/window.h"

#include "app/commands.h"
#include "dialogs/owned_dialogs.h"
#include "session/session.h"
#include "session/transport.h"
#include "terminal/terminal.h"

#include <QDockWidget>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSet>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QTreeWidget>

#include <algorithm>
#include <utility>

namespace {

// The connection word of a tab; the active-sessions list puts "Locked" first.
QString stateWord(const SessionPage *page, bool withLock)
{
    if (withLock && page->terminal && page->terminal->locked())
        return QStringLiteral("Locked");
    // A running transport is judged first, so a page still marked as connecting shows the
    // transport's state. Running without being ready reads "Session open".
    if (page->transport && page->transport->running)
        return page->transport->ready ? QStringLiteral("Connected") : QStringLiteral("Session open");
    if (page->connecting)
        return QStringLiteral("Connecting…");
    return QStringLiteral("Disconnected");
}

// The text brings its own separator, so a closed log leaves no stray dot in the status line.
QString logState(const SessionPage *page)
{
    if (!page->logFile.isOpen())
        return QString();
    return page->logPaused ? QStringLiteral("  •  Log paused") : QStringLiteral("  •  Logging");
}

} // namespace

// The label in the profile wins over the title set from the remote side, and the session's name is
// the last resort. An empty string counts as not set at each step.
QString titleFor(const SessionPage *page)
{
    const QString label = page->profile.value("label").toString();
    if (!label.isEmpty())
        return label;
    const QString remote = page->property("remoteTitle").toString();
    if (!remote.isEmpty())
        return remote;
    return page->profile.value("name").toString();
}

namespace {

// The active-sessions row of a tab; the current tab's row starts with a pointer.
QString listText(const SessionPage *page, const SessionPage *currentPage)
{
    return (page == currentPage ? QStringLiteral("▶ ") : QString()) + titleFor(page) + QStringLiteral(" — ")
        + stateWord(page, true);
}

// The filter looks at the title alone: typing "connected" does not find tabs by their state.
bool listShows(const SessionPage *page, const QString &filter)
{
    return filter.isEmpty() || titleFor(page).contains(filter, Qt::CaseInsensitive);
}

// Gives null when the tab has no row, which is normal for one the filter hides.
QTreeWidgetItem *listItem(const QTreeWidget *tree, const QString &tabId)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        if (tree->topLevelItem(i)->data(0, Qt::UserRole).toString() == tabId)
            return tree->topLevelItem(i);
    }
    return nullptr;
}

} // namespace

// Each setter only when the value differs: a tab bar lays itself out anew for every
// text it is given, the same one included.
void MainWindow::dressTab(QTabWidget *group, int index, const SessionPage *page) const
{
    // The marks stack in a fixed order: a locked tab "web" in a broadcasting group reads "* 🔒
    // web".
    const bool broadcast = group->property("broadcast").toBool();
    const bool locked = page->terminal && page->terminal->locked();
    const QString text = (broadcast ? QStringLiteral("* ") : QString()) + (locked ? QStringLiteral("🔒 ") : QString())
        + titleFor(page);
    if (group->tabText(index) != text)
        group->setTabText(index, text);
    const QString tip = page->profile.value("protocol").toString() + QStringLiteral(" — ") + page->statusText;
    if (group->tabToolTip(index) != tip)
        group->setTabToolTip(index, tip);
    const bool connected = page->transport && page->transport->running && page->transport->ready;
    // Unseen activity takes precedence over the connection colour, so a connected tab with new
    // output shows the first colour.
    const QColor colour(page->unseenActivity ? "#ffcd8c" : connected ? "#91d5bd" : "#a6b2c0");
    if (group->tabBar()->tabTextColor(index) != colour)
        group->tabBar()->setTabTextColor(index, colour);
}

// The id of the bar on show is kept as a property of the widget. Comparing it with the id wanted
// for this page avoids a rebuild on each refresh.
void MainWindow::updateButtonBar(const SessionPage *currentPage)
{
    if (!buttonBar)
        return;
    const QString bar = CommandLibrary{&config}.activeBar(currentPage ? currentPage->profile : QJsonObject());
    if (bar != buttonBar->property("barId").toString())
        upcall.rebuildButtonBar();
}

void MainWindow::updateStatusLine(const SessionPage *currentPage)
{
    if (!currentPage) {
        statusLabel->setText(QStringLiteral("Ready — choose a session or open a local shell"));
        return;
    }
    const Terminal *terminal = currentPage->terminal;
    // The terminal counts rows and columns from 0, so the top left cell is shown as row 1, col 1.
    // The last two places stand directly behind the column because their texts are either empty or
    // start with a separator.
    statusLabel->setText(QStringLiteral("%1  •  %2  •  %3 × %4  •  row %5, col %6%7%8")
                             .arg(currentPage->profile.value("protocol").toString(), stateWord(currentPage, false))
                             .arg(terminal->columns())
                             .arg(terminal->rows())
                             .arg(terminal->cursorRow() + 1)
                             .arg(terminal->cursorColumn() + 1)
                             .arg(logState(currentPage),
                                  currentPage->scriptProcess ? QStringLiteral("  •  Script running") : QString()));
}

void MainWindow::updateSessions()
{
    // The full pass covers whatever was waiting, so the pending set is dropped and its timer
    // stopped.
    changedTabs.clear();
    changedTabsTimer.stop();
    SessionPage *currentPage = current();
    updateButtonBar(currentPage);
    if (!activeTree)
        return;

    // Clearing the tree deletes its items, so the selection is remembered by tab id and given to
    // the new rows.
    QSet<QString> selected;
    for (QTreeWidgetItem *item : activeTree->selectedItems())
        selected.insert(item->data(0, Qt::UserRole).toString());
    activeTree->clear();
    const QString filter = activeFilter->text();
    int count = 0;
    for (QTabWidget *group : tabGroups()) {
        for (int i = 0; i < group->count(); ++i) {
            auto *page = dynamic_cast<SessionPage *>(group->widget(i));
            if (!page)
                continue;
            // Counted before the filter is applied: with five tabs of which two match, the dock
            // title says 5.
            ++count;
            dressTab(group, i, page);
            if (!listShows(page, filter))
                continue;
            auto *item = new QTreeWidgetItem(activeTree);
            item->setText(0, listText(page, currentPage));
            item->setData(0, Qt::UserRole, page->tabId);
            item->setSelected(selected.contains(page->tabId));
        }
    }
    activeDock->setWindowTitle(QStringLiteral("Active sessions (%1)").arg(count));
    updateStatusLine(currentPage);
}

// Notes that a page needs a refresh and makes sure one is due. Repeated calls for the same page
// collapse in the set, and a timer that already runs is not restarted, so steady output cannot
// keep pushing the refresh back.
void MainWindow::tabChanged(SessionPage *page)
{
    changedTabs.insert(page);
    if (changedTabsTimer.isActive())
        return;
    // With an interval of 100 ms, a change 30 ms after the last refresh waits 70 ms, and one after
    // 250 ms gives -150, clamped to 0. Before the first refresh the whole interval counts as
    // passed, so the wait is 0 as well.
    const qint64 since = sinceTabsRefreshed.isValid() ? sinceTabsRefreshed.elapsed() : refreshIntervalMs;
    changedTabsTimer.start(int(std::clamp<qint64>(refreshIntervalMs - since, 0, refreshIntervalMs)));
}

// Only the tabs that changed: their tab, their list row and, for the current one,
// the status line and the button bar. The list is rebuilt only when a changed
// title moves a row in or out of the filter.
void MainWindow::refreshChangedTabs()
{
    sinceTabsRefreshed.start();
    if (changedTabs.isEmpty())
        return;
    // Taken out of the member first, so changes reported during the loop gather for the next
    // round. These pointers are just compared with pages found in the groups, never followed, so
    // one whose page is gone matches nothing it could harm.
    const QSet<const SessionPage *> changed = std::exchange(changedTabs, {});
    SessionPage *currentPage = current();
    const QString filter = activeFilter ? activeFilter->text() : QString();
    for (QTabWidget *group : tabGroups()) {
        for (int i = 0; i < group->count(); ++i) {
            auto *page = dynamic_cast<SessionPage *>(group->widget(i));
            if (!page || !changed.contains(page))
                continue;
            dressTab(group, i, page);
            if (!activeTree)
                continue;
            QTreeWidgetItem *item = listItem(activeTree, page->tabId);
            // True when a row exists but should be hidden, or is missing but should show. The
            // rebuild replaces all rows and also brings the button bar and status line up to date,
            // so nothing is left to do here.
            if ((item != nullptr) != listShows(page, filter)) {
                updateSessions();
                return;
            }
            if (item && item->text(0) != listText(page, currentPage))
                item->setText(0, listText(page, currentPage));
        }
    }
    if (currentPage && changed.contains(currentPage)) {
        updateButtonBar(currentPage);
        if (statusLabel)
            updateStatusLine(currentPage);
    }
}

// Looks the page up by id instead of keeping a pointer in the row. If no open session has the id
// any more, the click does nothing.
void MainWindow::activateListItem(QTreeWidgetItem *item)
{
    const QString id = item->data(0, Qt::UserRole).toString();
    for (SessionPage *page : sessions()) {
        if (page->tabId != id)
            continue;
        QTabWidget *group = groupFor(page);
        activeGroup = group;
        group->setCurrentWidget(page);
        page->terminal->setFocus();
        return;
    }
}

void MainWindow::renameTab(SessionPage *page)
{
    // The field starts with the title now shown, which may come from the remote side or the
    // session name and not from an earlier label.
    askText(page, QStringLiteral("Rename tab"), QStringLiteral("Label"), QLineEdit::Normal, titleFor(page),
            [this, tab = QPointer<SessionPage>(page)](const QString &label) {
                tab->setLabel(label);
                updateSessions();
            });
}

void MainWindow::resetTabName(SessionPage *page)
{
    // Both values that titleFor prefers are emptied, so the title falls back to the session's
    // name.
    page->setLabel(QString());
    page->setProperty("remoteTitle", QString());
    updateSessions();
}
