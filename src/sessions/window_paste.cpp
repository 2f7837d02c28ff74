#include "window/window.h"

void MainWindow::paste(SessionPage *, bool)
{
    notAvailable(QStringLiteral("Paste"));
}
