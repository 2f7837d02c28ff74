#include "window/window.h"

// The application theme arrives with later work; the system look stays.
void MainWindow::applyApplicationTheme(const QString &) {}
