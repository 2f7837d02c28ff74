/*
 * Shows documentation pages and the about box. A page is looked up by file name under docs, read
 * as UTF-8 Markdown and displayed in a dialog that does not block the window. The about text is
 * joined line by line from version values and the profile folder.
 */
#include "window/window.h"

#include "app/paths.h"
#include "dialogs/owned_dialogs.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QMessageBox>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <vterm.h>

void MainWindow::showHelp(const QString &name)
{
    const QString path = appDataFile(QStringLiteral("docs/") + name);
    if (path.isEmpty()) {
        showNotice(this, QMessageBox::Information, QStringLiteral("Documentation"),
                   QStringLiteral("Documentation file not found: ") + name);
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;

    // Lives on the heap because show() returns at once and the dialog outlasts this call;
    // delete-on-close frees it then instead of when the parent window goes.
    auto *dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(name);
    dialog->resize(900, 700);
    auto *layout = new QVBoxLayout(dialog);
    auto *browser = new QTextBrowser(dialog);
    browser->setOpenExternalLinks(true);
    layout->addWidget(browser);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    layout->addWidget(buttons);
    // The text is copied into the browser's document here, so the file may close when the function
    // returns.
    browser->setMarkdown(QString::fromUtf8(file.readAll()));
    dialog->show();
}

// Versions come from what is running (Qt) and what the program was built with
// (libvterm states no version at run time), never from texts typed in here.
void MainWindow::showAbout()
{
    // Header values 0, 3 and 1 would give "0.3.1".
    const QString libvterm =
        QStringLiteral("%1.%2.%3").arg(VTERM_VERSION_MAJOR).arg(VTERM_VERSION_MINOR).arg(VTERM_VERSION_PATCH);
    const QStringList lines = {
        QStringLiteral("Corvaso Terminal %1").arg(QCoreApplication::applicationVersion()),
        QStringLiteral("Written in C++20 / Qt %1 / libvterm %2").arg(QString::fromLatin1(qVersion()), libvterm),
        QStringLiteral("A desktop terminal and connection manager."),
        QStringLiteral("User profile: %1").arg(config.dir),
        QString(),
        QStringLiteral("Open Help → Features and capabilities for supported integrations."),
    };
    QMessageBox::about(this, QStringLiteral("Corvaso Terminal"), lines.join(QLatin1Char('\n')));
}
