#include "window/window.h"

#include "session/session.h"

#include <QFileDialog>
#include <QMessageBox>

bool MainWindow::confirm(const QString &text)
{
    if (!config.globals().value("confirmClose").toBool(true))
        return true;
    return QMessageBox::question(this, QStringLiteral("Corvaso Terminal"), text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No)
        == QMessageBox::Yes;
}

bool MainWindow::saveRecordingBeforeClose(SessionPage *page)
{
    if (!page->recording)
        return true;
    const auto answer = QMessageBox::question(this, QStringLiteral("Script recording"),
                                              QStringLiteral("Save the recording before closing?"),
                                              QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                              QMessageBox::NoButton);
    if (answer == QMessageBox::No)
        return true;
    if (answer != QMessageBox::Yes)
        return false;
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save script"), QString(),
                                                      QStringLiteral("Python (*.py);;Lua (*.lua)"));
    return !path.isEmpty() && page->saveRecord(path);
}
