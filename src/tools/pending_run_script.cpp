#include "window/window.h"

// Running a script from the window arrives with the automation API's script runs.
void MainWindow::runScript(SessionPage *, QString, QStringList)
{
    notAvailable(QStringLiteral("Running scripts"));
}
