#include "window/window.h"

// Sync, the update check and the TFTP server arrive with the tools.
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
void MainWindow::stopTftp() {}
