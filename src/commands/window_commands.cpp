#include "window/window.h"

// The command library's views arrive with the command library.
void MainWindow::refreshCommands() {}
void MainWindow::rebuildButtonBar() {}
