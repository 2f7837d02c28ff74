#include "window/window.h"

// Roads to a tab that arrive with later work; each says so rather than pretend.
void MainWindow::connectText(const QString &)
{
    notAvailable(QStringLiteral("Connecting by text"));
}
void MainWindow::quickConnect()
{
    notAvailable(QStringLiteral("Quick Connect"));
}
void MainWindow::connectSelected()
{
    notAvailable(QStringLiteral("Connecting selected sessions"));
}
void MainWindow::createSessionShortcut()
{
    notAvailable(QStringLiteral("Desktop shortcuts"));
}
