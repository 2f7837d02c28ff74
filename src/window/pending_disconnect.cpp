#include "window/window.h"

// Disconnecting every tab arrives with the window's session actions; until then
// it only retires staggered opens that are still waiting.
void MainWindow::disconnectAll()
{
    ++openGeneration;
}
