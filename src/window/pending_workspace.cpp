#include "window/window.h"

// Workspaces and detached windows arrive with later work.
void MainWindow::dockAll() {}
void MainWindow::restoreWorkspace(const QJsonObject &)
{
    notAvailable(QStringLiteral("Restoring a workspace"));
}
