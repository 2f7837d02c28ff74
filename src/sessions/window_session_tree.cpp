/*
 * Forwards the window's session-tree and session-editing commands to the session manager, with the
 * arguments unchanged and its result handed back where there is one. Callers such as menu entries
 * thus need only the window. No state is kept here, and sessionManager must be set before the
 * first of these calls, refreshing() included.
 */
#include "window/window.h"

#include "sessions/session_manager.h"

void MainWindow::refreshTree() { sessionManager->refreshTree(); }
// The callback is moved on, so the window keeps no copy of it.
void MainWindow::refreshTreeInTurns(std::function<void()> done) { sessionManager->refreshTreeInTurns(std::move(done)); }
bool MainWindow::refreshing() const { return sessionManager->refreshing(); }
void MainWindow::connectSelected() { sessionManager->connectSelected(); }
void MainWindow::createSessionShortcut() { sessionManager->createSessionShortcut(); }

void MainWindow::newFolder() { sessionManager->newFolder(); }
void MainWindow::renameSelected() { sessionManager->renameSelected(); }
void MainWindow::deleteSelected() { sessionManager->deleteSelected(); }
void MainWindow::moveSessionItem(int delta) { sessionManager->moveSessionItem(delta); }
void MainWindow::treeCopy(bool cut) { sessionManager->treeCopy(cut); }
void MainWindow::treePaste() { sessionManager->treePaste(); }

void MainWindow::newSession(bool bbs) { sessionManager->newSession(bbs); }
void MainWindow::editSession(bool currentTab) { sessionManager->editSession(currentTab); }
void MainWindow::defaultSettings() { sessionManager->defaultSettings(); }
void MainWindow::saveAdHoc() { sessionManager->saveAdHoc(); }
int MainWindow::applyBbsSettings(const QStringList &ids, bool confirm)
{
    return sessionManager->applyBbsSettings(ids, confirm);
}
