#include "window/window.h"

#include "app/command_action.h"
#include "dialogs/owned_dialogs.h"

#include <QMessageBox>

void MainWindow::connectText(const QString &typed)
{
    // The same resolution a "Connect Session" command is judged and run by.
    QJsonObject session;
    bool saved = false;
    QString error;
    if (connectTarget(config, typed, session, saved, error))
        open(session, true, nullptr);
    else if (!error.isEmpty())
        showNotice(this, QMessageBox::Warning, QStringLiteral("Connect"), error);
}
