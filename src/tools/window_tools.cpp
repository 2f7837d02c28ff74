#include "window/window.h"

// The update check arrives with the tools.
void MainWindow::checkForUpdates(bool interactive)
{
    if (interactive)
        notAvailable(QStringLiteral("The update check"));
}
