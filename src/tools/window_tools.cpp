#include "window/window.h"

// Sync and the update check arrive with the tools.
void MainWindow::syncNow(bool quiet)
{
    if (!quiet)
        notAvailable(QStringLiteral("Sync"));
}
void MainWindow::syncPoll() {}
void MainWindow::checkForUpdates(bool interactive)
{
    if (interactive)
        notAvailable(QStringLiteral("The update check"));
}
