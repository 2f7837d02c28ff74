/*
 * Opens session tabs and closes them again, one by one, all together or by selection. open
 * validates the effective record, picks a tab group, ties the new page's callbacks to the window
 * and connects once the tab has its size. closeSession is where tabs are closed: without force it
 * asks first, and the answers lead to a second call with force set. closeAll and closeSelected ask
 * a single question and then close by force.
 */
#include "window/window.h"

#include "dialogs/owned_dialogs.h"
#include "session/session.h"
#include "session/transport.h"
#include "sessions/session_manager.h"
#include "sessions/validation.h"
#include "terminal/terminal.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeWidget>

namespace {

// Stricter than not being busy: a running script, a locked terminal or a recording also protects a
// tab, because open deletes an idle one.
bool isIdle(const SessionPage *page)
{
    return !page->connecting && !(page->transport && page->transport->running) && !page->scriptProcess
        && !(page->terminal && page->terminal->locked()) && !page->recording;
}

bool isBusy(const SessionPage *page)
{
    return page->connecting || (page->transport && page->transport->running);
}

} // namespace

// Returns null when validation fails, and then no tab or group has been touched. A null group
// stands for the active one, or a new one if there is none.
SessionPage *MainWindow::open(const QJsonObject &record, bool connect, QTabWidget *group)
{
    const QJsonObject session = config.effective(record);
    QString error;
    if (!validateSession(session, error)) {
        showNotice(this, QMessageBox::Warning, QStringLiteral("Connection details"), error);
        return nullptr;
    }
    if (!group)
        group = activeGroup ? activeGroup.data() : newGroup(true);

    const QJsonObject global = config.globals();
    if (global.value("reuseTabs").toBool(true)) {
        // Only the group's current tab can give way; it is replaced by a new page, not filled
        // again. An empty group gives null here.
        if (auto *old = dynamic_cast<SessionPage *>(group->currentWidget()); old && isIdle(old)) {
            group->removeTab(group->indexOf(old));
            old->deleteLater();
        }
    }

    auto *page = new SessionPage(&config, session, nullptr);
    sessionManager->tabOpened(*page);
    page->onChanged = [this, page] { tabChanged(page); };
    page->onMessage = [this](const QString &text) { activityLine(text); };
    page->onCloseRequest = [this](SessionPage *closing) { closeSession(closing, true); };
    page->onPasteRequest = [this](SessionPage *target) { paste(target, false); };
    page->terminal->isAppShortcut = [this, page](QKeyEvent *event) { return isAppShortcut(page, event); };
    page->onAction = [this](SessionPage *target, const QString &text) {
        // Only the first tab character separates type and argument: "x", tab, "a", tab, "b" gives
        // the type "x" and an argument that still holds the second tab. split returns at least one
        // part, so takeFirst has something to take.
        QStringList parts = text.split(QLatin1Char('\t'));
        const QString type = parts.takeFirst();
        upcall.executeAction(target, type, parts.join(QLatin1Char('\t')), QString());
    };

    group->setCurrentIndex(group->addTab(page, titleFor(page)));
    activeGroup = group;
    page->terminal->setFocus();
    // The new tab is laid out only by layout requests still waiting; its program
    // must start at the size it will keep, not at the size of a tab never placed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (connect)
        page->connectSession();

    // Noted even when connect is false.
    config.noteRecentSession(session.value("id").toString(), global.value("recentCount").toInt(8));

    updateSessions();
    return page;
}

void MainWindow::closeSession(SessionPage *page, bool force)
{
    if (!page)
        return;
    if (!force) {
        // The questions belong to the tab: a tab that closes by itself meanwhile takes them along.
        const QPointer<SessionPage> tab(page);
        // A tab that is gone makes the pointer null, which closeSession ignores.
        const auto close = [this, tab] { closeSession(tab, true); };
        const auto askRecording = [this, tab, close] {
            if (tab)
                askSaveRecording(tab, tab, close);
        };
        if (isBusy(page))
            confirm(page, QStringLiteral("Close ") + titleFor(page) + QStringLiteral(" and disconnect?"), askRecording);
        else
            askRecording();
        return;
    }
    // Null when the page sits in no group; the page is then only disconnected and deleted.
    QTabWidget *group = groupFor(page);
    // Cleared before disconnecting, so that nothing the page reports on its way out can lead back
    // into this method or update a tab being removed.
    page->onChanged = nullptr;
    page->onCloseRequest = nullptr;
    page->disconnectSession();
    if (group) {
        group->removeTab(group->indexOf(page));
        page->deleteLater();
        // An emptied group goes only while the splitter holds another, which becomes the active
        // one; the last group stays, even without tabs.
        if (group->count() == 0 && splitter->count() > 1) {
            for (int i = 0; i < splitter->count(); ++i) {
                if (splitter->widget(i) != group) {
                    activeGroup = qobject_cast<QTabWidget *>(splitter->widget(i));
                    break;
                }
            }
            // Takes the group out of the splitter at once; deleteLater alone would leave it
            // counted there until the event loop runs.
            group->setParent(nullptr);
            group->deleteLater();
        }
    } else {
        page->deleteLater();
    }
    updateSessions();
}

void MainWindow::closeAll()
{
    confirm(this, QStringLiteral("Close all sessions?"), [this] {
        // Listed when the user agrees, not when the question is asked.
        for (SessionPage *page : sessions())
            closeSession(page, true);
    });
}

void MainWindow::closeSelected()
{
    // The ids are fixed before the question, so a later change of selection does not alter what is
    // closed. No page pointers are kept: a tab closed meanwhile is simply not found.
    QStringList ids;
    for (QTreeWidgetItem *item : activeTree->selectedItems())
        ids << item->data(0, Qt::UserRole).toString();
    confirm(this, QStringLiteral("Close the selected sessions?"), [this, ids] {
        for (SessionPage *page : sessions()) {
            if (ids.contains(page->tabId))
                closeSession(page, true);
        }
    });
}
