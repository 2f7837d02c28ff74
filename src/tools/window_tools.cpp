#include "window/window.h"

// Sync and the TFTP server arrive with the tools.
void MainWindow::syncNow(bool quiet)
{
    if (!quiet)
        notAvailable(QStringLiteral("Sync"));
}
void MainWindow::syncPoll() {}
void MainWindow::stopTftp() {}
