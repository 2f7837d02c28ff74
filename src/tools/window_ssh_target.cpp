#include "window/window.h"

#include "session/session.h"

#include <QMessageBox>

namespace {

bool isSsh(const QJsonObject &session, bool sftpToo)
{
    const QString protocol = session.value("protocol").toString();
    return protocol == QLatin1String("SSH2") || (sftpToo && protocol == QLatin1String("SFTP"));
}

const char *selectSshFirst = "Select an SSH2 session first (the current tab, or right-click a saved session).";

} // namespace

// The browser and key installer arrive with the SSH tools; the choice of
// session is already checked so the user learns which session is needed.
void MainWindow::sftpBrowser(QJsonObject session)
{
    if (session.isEmpty())
        session = sshTarget(false);
    if (!isSsh(session, true)) {
        QMessageBox::information(this, QStringLiteral("SFTP Browser"), QString::fromLatin1(selectSshFirst));
        return;
    }
    notAvailable(QStringLiteral("The SFTP browser"));
}

void MainWindow::copyPublicKey(QJsonObject session, const QString &)
{
    if (session.isEmpty())
        session = sshTarget(false);
    if (!isSsh(session, false)) {
        QMessageBox::information(this, QStringLiteral("Copy Public Key"), QString::fromLatin1(selectSshFirst));
        return;
    }
    notAvailable(QStringLiteral("Copying a public key"));
}
