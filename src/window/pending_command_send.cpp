#include "window/window.h"

// Sending from the command window arrives with the command library's work.
void MainWindow::sendCommand(const QString &, const QString &)
{
    notAvailable(QStringLiteral("Send"));
}
