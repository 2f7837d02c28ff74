#include "window/window.h"

// Parts of the shell that arrive with later work: the status refresh, detached
// windows, workspaces, window-wide session actions, key routing and the theme.
// They do nothing yet rather than pretend; menu entries that need them say so.
void MainWindow::dockAll() {}
void MainWindow::restoreWorkspace(const QJsonObject &)
{
    notAvailable(QStringLiteral("Restoring a workspace"));
}
void MainWindow::disconnectAll()
{
    ++openGeneration;
}
void MainWindow::applyApplicationTheme(const QString &) {}
