#include "window/window.h"

#include "app/log_names.h"
#include "dialogs/owned_dialogs.h"
#include "session/session.h"
#include "session/transport.h"
#include "terminal/terminal.h"

#include <QDockWidget>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTreeWidget>

// Handlers of the menu and toolbar entries. Those on the current tab do nothing,
// silently, when there is none.

void MainWindow::copyCurrent()
{
    if (SessionPage *page = current())
        page->terminal->copySelection();
}

void MainWindow::selectAllCurrent()
{
    if (SessionPage *page = current())
        page->terminal->selectAll();
}

void MainWindow::clearCurrent(bool scrollback, bool screen)
{
    SessionPage *page = current();
    if (!page)
        return;
    if (scrollback)
        page->terminal->clear(true);
    if (screen)
        page->terminal->clear(false);
}

void MainWindow::resetCurrent()
{
    if (SessionPage *page = current())
        page->terminal->reset();
}

void MainWindow::zoomCurrent(int delta)
{
    if (SessionPage *page = current())
        page->terminal->zoom(delta);
}

void MainWindow::sendBreakCurrent()
{
    SessionPage *page = current();
    if (page && page->transport)
        page->transport->sendBreak(page->profile.value("breakMs").toInt(250));
}

void MainWindow::cancelSendCurrent()
{
    if (SessionPage *page = current())
        page->cancelSend();
}

void MainWindow::reconnectCurrent()
{
    if (SessionPage *page = current())
        page->connectSession();
}

void MainWindow::disconnectCurrent(bool ask)
{
    SessionPage *page = current();
    if (!page)
        return;
    if (!ask)
        return page->disconnectSession();
    confirm(page, QStringLiteral("Disconnect this session?"),
            [tab = QPointer<SessionPage>(page)] { tab->disconnectSession(); });
}

// Busy tabs (connecting, or with a live transport) are left alone.
void MainWindow::reconnectAll()
{
    for (SessionPage *page : sessions()) {
        if (!page->connecting && !(page->transport && page->transport->running))
            page->connectSession();
    }
}

void MainWindow::disconnectAllAsked()
{
    confirm(this, QStringLiteral("Disconnect all sessions?"), [this] { disconnectAll(); });
}

void MainWindow::disconnectAll()
{
    ++openGeneration;  // staggered opens still waiting are dropped
    for (SessionPage *page : sessions())
        page->disconnectSession();
}

void MainWindow::toggleLogging()
{
    SessionPage *page = current();
    if (!page)
        return;
    if (!page->logFile.isOpen()) {
        startLogging();
        return;
    }
    // A failed last write has told its own reason, which this must not cover.
    if (page->stopLog())
        statusBar()->showMessage(QStringLiteral("Logging stopped."), 4000);
}

void MainWindow::startLogging()
{
    SessionPage *page = current();
    if (!page)
        return;
    // The field's own default is empty, which would offer no name at all.
    QString pattern = page->profile.value("logPath").toString();
    if (pattern.isEmpty())
        pattern = QStringLiteral("session-%Y%M%D-%h%m%s.log");
    const QString suggested = expandLogName(pattern, page->profile);
    // The chooser belongs to the tab; the tab reports its own failures.
    askFileToSave(page, QStringLiteral("Session log"), suggested, [tab = QPointer<SessionPage>(page)](const QString &path) {
        if (tab && !path.isEmpty())
            (void)tab->startLog(path);
    });
}

void MainWindow::toggleLogPause()
{
    SessionPage *page = current();
    if (!page)
        return;
    page->setLogPaused(!page->logPaused);
    updateSessions();
}

void MainWindow::stopLogging()
{
    if (SessionPage *page = current())
        page->stopLog();
}

// Toggling the one state bit keeps a maximized window maximized on the way back.
void MainWindow::toggleFullScreen()
{
    setWindowState(windowState() ^ Qt::WindowFullScreen);
}

void MainWindow::toggleStayOnTop()
{
    setWindowFlag(Qt::WindowStaysOnTopHint, !(windowFlags() & Qt::WindowStaysOnTopHint));
    show();  // changing the flags hid the window
}

void MainWindow::goToCommandWindow()
{
    commandDock->show();
    commandDock->raise();
    commandInput->setFocus(Qt::ShortcutFocusReason);
}

void MainWindow::goToSessionManager()
{
    sessionsDock->show();
    sessionsDock->raise();
    sessionTree->setFocus(Qt::ShortcutFocusReason);
}

void MainWindow::goToTerminal()
{
    if (SessionPage *page = current())
        page->terminal->setFocus(Qt::ShortcutFocusReason);
}
