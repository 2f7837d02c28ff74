#include "window/window.h"

// Sync arrives with the tools.
void MainWindow::syncNow(bool quiet)
{
    if (!quiet)
        notAvailable(QStringLiteral("Sync"));
}
void MainWindow::syncPoll() {}
