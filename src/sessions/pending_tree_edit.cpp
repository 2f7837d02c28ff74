#include "window/window.h"

// Tree editing arrives with later work; each entry says so rather than pretend.
void MainWindow::newFolder()
{
    notAvailable(QStringLiteral("New folder"));
}
void MainWindow::renameSelected()
{
    notAvailable(QStringLiteral("Rename"));
}
void MainWindow::deleteSelected()
{
    notAvailable(QStringLiteral("Delete"));
}
void MainWindow::moveSessionItem(int)
{
    notAvailable(QStringLiteral("Manual order"));
}
void MainWindow::treeCopy(bool)
{
    notAvailable(QStringLiteral("Copying sessions"));
}
void MainWindow::treePaste()
{
    notAvailable(QStringLiteral("Pasting sessions"));
}
