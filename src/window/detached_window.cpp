/*
 * Lets each close go through after the optional onClose callback, which cannot veto it.
 */
#include "window/detached_window.h"

#include <QCloseEvent>

DetachedWindow::DetachedWindow() : QMainWindow(nullptr)
{
    setAttribute(Qt::WA_DeleteOnClose);
}

DetachedWindow::~DetachedWindow() = default;

void DetachedWindow::closeEvent(QCloseEvent *event)
{
    if (onClose)
        onClose();
    event->accept();
}
