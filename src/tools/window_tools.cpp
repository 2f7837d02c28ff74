/*
 * Passes the window's sync and TFTP calls on to the tools controller, which answers for their
 * state. The pointer is not checked, so the controller must exist before the first call.
 */
#include "window/window.h"

#include "tools/tools_controller.h"

void MainWindow::syncNow(bool quiet)
{
    toolsController->syncNow(quiet);
}

QString MainWindow::syncStamp() const
{
    return toolsController->syncStamp();
}

QString MainWindow::syncError() const
{
    return toolsController->syncError();
}

const QElapsedTimer &MainWindow::sinceSync() const
{
    return toolsController->sinceSync();
}

TftpServer *MainWindow::tftpServer() const
{
    return toolsController->tftpServer();
}

bool MainWindow::startTftp(QString &error)
{
    return toolsController->startTftp(error);
}

void MainWindow::stopTftp()
{
    toolsController->stopTftp();
}
