#include "window/window.h"

#include "session/session.h"
#include "terminal/terminal.h"

#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextDocument>

void MainWindow::printTerminal(bool selection)
{
    QPointer<SessionPage> page = current();
    if (!page || page->terminal->locked())
        return;
    QPrinter printer(QPrinter::ScreenResolution);
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The dialog runs the event loop: the tab may have closed (its connection
    // ended) or been locked through the automation API meanwhile.
    if (!page || page->terminal->locked())
        return;
    QTextDocument document;
    document.setDefaultFont(page->terminal->font());
    document.setPlainText(selection ? page->terminal->selectedText() : page->terminal->screenText(false));
    document.print(&printer);
}
