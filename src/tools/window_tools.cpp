#include "window/window.h"

// The update check and the TFTP server arrive with the tools.
void MainWindow::checkForUpdates(bool interactive)
{
    if (interactive)
        notAvailable(QStringLiteral("The update check"));
}
void MainWindow::stopTftp() {}
