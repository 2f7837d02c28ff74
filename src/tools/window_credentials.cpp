#include "window/window.h"

#include "dialogs/owned_dialogs.h"
#include "tools/credentials_dialog.h"
#include "tools/known_hosts_dialog.h"

void MainWindow::credentials()
{
    auto *dialog = new CredentialsDialog(config, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->onChanged = [this] { save(false); };
    dialog->confirm = [this, dialog](const QString &text, std::function<void()> yes) {
        askToGoOn(dialog, config.globals().value("confirmClose").toBool(true), text, std::move(yes));
    };
    dialog->open();
}

void MainWindow::knownHosts()
{
    auto *dialog = new KnownHostsDialog(config.dir + QStringLiteral("/ssh/known_hosts"), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
}
