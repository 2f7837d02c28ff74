#include "window/window.h"

#include "session/session.h"
#include "sshtools/copy_key_dialog.h"
#include "sshtools/sftp_browser.h"

#include <QMessageBox>

namespace {

bool isSsh(const QJsonObject &session, bool sftpToo)
{
    const QString protocol = session.value("protocol").toString();
    return protocol == QLatin1String("SSH2") || (sftpToo && protocol == QLatin1String("SFTP"));
}

const char *selectSshFirst = "Select an SSH2 session first (the current tab, or right-click a saved session).";

} // namespace

void MainWindow::sftpBrowser(QJsonObject session)
{
    if (session.isEmpty())
        session = sshTarget(false);
    if (!isSsh(session, true)) {
        QMessageBox::information(this, QStringLiteral("SFTP Browser"), QString::fromLatin1(selectSshFirst));
        return;
    }
    (new SftpBrowser(session, config.dir, this))->show();
}

void MainWindow::copyPublicKey(QJsonObject session, const QString &keyPath)
{
    if (session.isEmpty())
        session = sshTarget(false);
    if (!isSsh(session, false)) {
        QMessageBox::information(this, QStringLiteral("Copy Public Key"), QString::fromLatin1(selectSshFirst));
        return;
    }
    auto *dialog = new CopyKeyDialog(session, config.dir, keyPath, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}
