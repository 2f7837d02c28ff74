/*
 * Shows the window's BBS directory dialog, found by object name and created only when missing.
 */
#include "window/window.h"

#include "bbs/bbsdir_dialog.h"

void MainWindow::openBbsDirectory()
{
    auto *dialog = findChild<BbsDirectoryDialog *>(QStringLiteral("bbsDirectory"));
    if (!dialog)
        dialog = new BbsDirectoryDialog(this);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}
