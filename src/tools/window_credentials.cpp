/*
 * Opens two dialogs through openForm() with empty handlers, since neither has an answer to read
 * back.
 */
#include "window/window.h"

#include "dialogs/owned_dialogs.h"
#include "tools/credentials_dialog.h"
#include "tools/known_hosts_dialog.h"

void MainWindow::credentials()
{
    auto *dialog = new CredentialsDialog(config, this);
    // Saves at each reported change, because nothing is stored when the dialog closes.
    dialog->onChanged = [this] { save(false); };
    dialog->confirm = [this](QWidget *owner, const QString &text, std::function<void()> yes) {
        confirm(owner, text, std::move(yes));
    };
    openForm<QDialog>(this, dialog, [](QDialog &) {});
}

void MainWindow::knownHosts()
{
    openForm<QDialog>(this, new KnownHostsDialog(config.dir + QStringLiteral("/ssh/known_hosts"), this),
                      [](QDialog &) {});
}
