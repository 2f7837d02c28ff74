// Main window: the toolbar's highlight phrase drives the current tab's terminal.

#include "session/session.h"
#include "terminal/terminal.h"
#include "window/window.h"

void MainWindow::highlightChanged(const QString &text)
{
    SessionPage *page = current();
    if (!page || !page->terminal)
        return;
    page->terminal->setHighlightPhrase(text);
}
