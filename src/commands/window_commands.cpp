#include "window/window.h"

// The command library's views and actions arrive with the command library.
void MainWindow::refreshCommands() {}
void MainWindow::rebuildButtonBar() {}
void MainWindow::executeAction(SessionPage *, const QString &type, const QString &, const QString &)
{
    notAvailable(QStringLiteral("The command action \"") + type + QStringLiteral("\""));
}
