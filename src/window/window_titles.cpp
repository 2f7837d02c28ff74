#include "window/window.h"

#include "app/commands.h"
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

namespace {

// The connection word of a tab; the active-sessions list puts "Locked" first.
QString stateWord(const SessionPage *page, bool withLock)
{
    if (withLock && page->terminal && page->terminal->locked)
        return QStringLiteral("Locked");
    if (page->transport && page->transport->running)
        return page->transport->ready ? QStringLiteral("Connected") : QStringLiteral("Session open");
    if (page->connecting)
        return QStringLiteral("Connecting…");
    return QStringLiteral("Disconnected");
}

QString logState(const SessionPage *page)
{
    if (!page->logFile.isOpen())
        return QString();
    return page->logPaused ? QStringLiteral("  •  Log paused") : QStringLiteral("  •  Logging");
}

} // namespace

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

void MainWindow::updateSessions()
{
    SessionPage *currentPage = current();
    if (buttonBar) {
        CommandLibrary library{&config};
        const QString bar = library.activeBar(currentPage ? currentPage->profile : QJsonObject());
        if (bar != buttonBar->property("barId").toString())
            upcall.rebuildButtonBar();
    }
    if (!activeTree)
        return;

    QSet<QString> selected;
    for (QTreeWidgetItem *item : activeTree->selectedItems())
        selected.insert(item->data(0, Qt::UserRole).toString());
    activeTree->clear();
    const QString filter = activeFilter->text();
    int count = 0;
    for (QTabWidget *group : tabGroups()) {
        const bool broadcast = group->property("broadcast").toBool();
        for (int i = 0; i < group->count(); ++i) {
            auto *page = dynamic_cast<SessionPage *>(group->widget(i));
            if (!page)
                continue;
            ++count;
            const QString title = titleFor(page);
            const bool locked = page->terminal && page->terminal->locked;
            group->setTabText(i, (broadcast ? QStringLiteral("* ") : QString())
                                     + (locked ? QStringLiteral("🔒 ") : QString()) + title);
            group->setTabToolTip(i, page->profile.value("protocol").toString() + QStringLiteral(" — ")
                                        + page->statusText);
            const bool connected = page->transport && page->transport->running && page->transport->ready;
            group->tabBar()->setTabTextColor(i, QColor(page->unseenActivity ? "#ffcd8c"
                                                       : connected          ? "#91d5bd"
                                                                            : "#a6b2c0"));
            if (!filter.isEmpty() && !title.contains(filter, Qt::CaseInsensitive))
                continue;
            auto *item = new QTreeWidgetItem(activeTree);
            item->setText(0, (page == currentPage ? QStringLiteral("▶ ") : QString()) + title
                                 + QStringLiteral(" — ") + stateWord(page, true));
            item->setData(0, Qt::UserRole, page->tabId);
            item->setSelected(selected.contains(page->tabId));
        }
    }
    activeDock->setWindowTitle(QStringLiteral("Active sessions (%1)").arg(count));

    if (!currentPage) {
        statusLabel->setText(QStringLiteral("Ready — choose a session or open a local shell"));
        return;
    }
    const Terminal *terminal = currentPage->terminal;
    statusLabel->setText(QStringLiteral("%1  •  %2  •  %3 × %4  •  row %5, col %6%7%8")
                             .arg(currentPage->profile.value("protocol").toString(), stateWord(currentPage, false))
                             .arg(terminal->columns)
                             .arg(terminal->rows)
                             .arg(terminal->cursorRow + 1)
                             .arg(terminal->cursorColumn + 1)
                             .arg(logState(currentPage),
                                  currentPage->scriptProcess ? QStringLiteral("  •  Script running") : QString()));
}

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
    bool ok = false;
    const QString label = QInputDialog::getText(this, QStringLiteral("Rename tab"), QStringLiteral("Label"),
                                                QLineEdit::Normal, titleFor(page), &ok);
    if (!ok)
        return;
    page->profile.insert("label", label);
    updateSessions();
}

void MainWindow::resetTabName(SessionPage *page)
{
    page->profile.insert("label", QString());
    page->setProperty("remoteTitle", QString());
    updateSessions();
}
