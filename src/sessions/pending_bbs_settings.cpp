#include "window/window.h"

// BBS settings arrive with later work.
void MainWindow::applyBbsSettings(const QStringList &, bool)
{
    notAvailable(QStringLiteral("BBS settings"));
}
