#include "window/window.h"

#include "tools/credentials_dialog.h"
#include "tools/known_hosts_dialog.h"

void MainWindow::credentials()
{
    CredentialsDialog dialog(config, this);
    dialog.onChanged = [this] { save(false); };
    dialog.confirm = [this](const QString &text) { return confirm(text); };
    dialog.exec();
}

void MainWindow::knownHosts()
{
    KnownHostsDialog dialog(config.dir + QStringLiteral("/ssh/known_hosts"), this);
    dialog.exec();
}
