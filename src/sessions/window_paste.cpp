/*
 * Pastes the clipboard into a session, quoted if wanted, and asks first when the text has many
 * line breaks. pasteIntoCurrent does this for the current tab and can copy that tab's selection
 * beforehand.
 */
#include "window/window.h"

#include "dialogs/owned_dialogs.h"
#include "session/session.h"
#include "terminal/terminal.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

void MainWindow::paste(SessionPage *page, bool quoted)
{
    if (!page || page->terminal->locked())
        return;
    QString text = QGuiApplication::clipboard()->text(QClipboard::Clipboard);
    const QJsonObject globals = config.globals();
    if (quoted) {
        const QString prefix = globals.value("quotation").toString(QStringLiteral("> "));
        // With the prefix "> ", "a" and "b" on two lines become "> a" and "> b"; prepend covers
        // the first line, which follows no line break.
        text.replace(QLatin1Char('\n'), QLatin1Char('\n') + prefix);
        text.prepend(prefix);
    }
    // Line breaks are counted, not lines: at 2, two lines with one break go straight in, and three
    // lines with two breaks raise the question. Zero turns it off.
    const int warning = globals.value("pasteWarning").toInt(2);
    if (warning != 0 && text.count(QLatin1Char('\n')) < warning)
        return page->paste(text, true);
    // The question belongs to the tab: when the tab closes meanwhile, it goes too, and
    // the text can never land in a tab opened since.
    auto *dialog = new QDialog(page);
    dialog->setWindowTitle(QStringLiteral("Confirm paste"));
    dialog->resize(620, 350);
    auto *layout = new QVBoxLayout(dialog);
    auto *question = new QLabel(QStringLiteral("Paste into ") + titleFor(page) + QStringLiteral("?"));
    // Keeps a title that looks like markup from being rendered.
    question->setTextFormat(Qt::PlainText);
    layout->addWidget(question);
    auto *preview = new QPlainTextEdit(text);
    preview->setReadOnly(true);
    layout->addWidget(preview);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    openForm<QDialog>(page, dialog, [tab = QPointer<SessionPage>(page), text](QDialog &) {
        // Tested again because the tab may have closed or been locked while the question was open.
        // The text is the one shown in the preview, even if the clipboard has changed.
        if (tab && !tab->terminal->locked())
            tab->paste(text, true);
    });
}

void MainWindow::pasteIntoCurrent(bool copyFirst, bool quoted)
{
    SessionPage *page = current();
    if (!page)
        return;
    if (copyFirst)
        page->terminal->copySelection();
    paste(page, quoted);
}
