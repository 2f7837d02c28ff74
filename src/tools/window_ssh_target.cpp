/*
 * Opens the SFTP browser or the dialog that copies a public key, and records the private key that
 * belongs to a copied one. An empty session is replaced by sshTarget's, and one with the wrong
 * protocol ends in a notice. The dialog calls back through keepKey into keepCopiedKey, which
 * updates the stored session first, then the open tabs, and calls saveNow last.
 */
#include "window/window.h"

#include "dialogs/owned_dialogs.h"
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
    // An empty result from sshTarget ends here too: it has no protocol, so the test fails.
    if (!isSsh(session, true)) {
        showNotice(this, QMessageBox::Information, QStringLiteral("SFTP Browser"), QString::fromLatin1(selectSshFirst));
        return;
    }
    (new SftpBrowser(session, config.dir, this))->show();
}

void MainWindow::copyPublicKey(QJsonObject session, const QString &keyPath)
{
    if (session.isEmpty())
        session = sshTarget(false);
    if (!isSsh(session, false)) {
        showNotice(this, QMessageBox::Information, QStringLiteral("Copy Public Key"),
                   QString::fromLatin1(selectSshFirst));
        return;
    }
    copyKeyDialog(session, keyPath)->show();
}

CopyKeyDialog *MainWindow::copyKeyDialog(const QJsonObject &session, const QString &keyPath)
{
    auto *dialog = new CopyKeyDialog(session, config.dir, keyPath, this);
    // Closing the dialog deletes it, so the returned pointer must not be used after that.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->keepKey = [this](const QString &id, const QString &privateKey, QString &error) {
        return keepCopiedKey(id, privateKey, error);
    };
    return dialog;
}

// The session is read again here: it may have changed while the key was copied.
bool MainWindow::keepCopiedKey(const QString &id, const QString &privateKey, QString &error)
{
    QJsonObject stored = config.session(id);
    if (id.isEmpty() || stored.isEmpty())
        return false;
    // A key of blanks counts as none; one that is already named is never replaced.
    if (!config.effective(stored).value("keyFile").toString().trimmed().isEmpty()) {
        error = QStringLiteral("it names a private key of its own now");
        return false;
    }
    stored.insert("keyFile", privateKey);
    if (!config.putSession(stored)) {
        error = config.error;
        return false;
    }
    // Open tabs of the session use the key from their next connection on.
    for (SessionPage *page : sessions()) {
        // Each tab holds its own profile, and one that names a key there keeps it.
        if (page->profile.value("id").toString() == id
            && page->profile.value("keyFile").toString().trimmed().isEmpty()) {
            QJsonObject record = page->profile;
            record.insert("keyFile", privateKey);
            page->apply(record);
        }
    }
    // When this fails, the key is not taken back out of the config or the tabs here.
    const bool saved = saveNow(error);
    refreshTree();
    return saved;
}
