#include "window/window.h"

#include "dialogs/owned_dialogs.h"
#include "session/session.h"
#include "terminal/terminal.h"

#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextDocument>

#include <memory>

void MainWindow::printTerminal(bool selection)
{
    QPointer<SessionPage> page = current();
    if (!page || page->terminal->locked())
        return;
    // The printer outlives the dialog, which is deleted once closed.
    auto printer = std::make_shared<QPrinter>(QPrinter::ScreenResolution);
    openForm<QPrintDialog>(this, new QPrintDialog(printer.get(), this), [page, printer, selection](QPrintDialog &) {
        // The tab may have closed (its connection ended) or been locked through the
        // automation API while the dialog was open.
        if (!page || page->terminal->locked())
            return;
        QTextDocument document;
        document.setDefaultFont(page->terminal->font());
        document.setPlainText(selection ? page->terminal->selectedText() : page->terminal->screenText(false));
        document.print(printer.get());
    });
}
