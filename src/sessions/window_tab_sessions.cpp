/*
 * Opens further tabs from records built in memory: a copy of the current tab, a local shell, or an
 * SFTP session derived from an SSH tab. The SFTP commands first check the tab's protocol, then
 * change a copy of its profile, so the original tab keeps its own. An upload goes from the file
 * chooser to a prepared queue and then to the new tab, which receives that queue.
 */
#include "window/window.h"

#include "app/startup_tabs.h"
#include "dialogs/owned_dialogs.h"
#include "session/session.h"
#include "sessions/sftp_queue.h"

#include <QMessageBox>
#include <QPointer>

namespace {

// The match is exact, so "ssh2" or a missing protocol counts as no SSH tab. An SFTP tab passes
// too, as it holds the same kind of host and login.
bool tabSpeaksSsh(const SessionPage *page)
{
    const QJsonValue protocol = page->profile.value("protocol");
    return protocol == QJsonValue(QStringLiteral("SSH2")) || protocol == QJsonValue(QStringLiteral("SFTP"));
}

} // namespace

// None of these records is saved: a clone keeps the tab's id and name, so it
// counts as the same saved session in "recent".
void MainWindow::cloneSession(SessionPage *page)
{
    if (page)
        open(page->profile, true, nullptr);
}

void MainWindow::connectLocalShell()
{
    open(localShellRecord(config), true, nullptr);
}

void MainWindow::connectSftpSession()
{
    SessionPage *page = current();
    if (!page)
        return;
    if (!tabSpeaksSsh(page)) {
        showNotice(this, QMessageBox::Information, QStringLiteral("SFTP"), QStringLiteral("Select an SSH2 session first."));
        return;
    }
    QJsonObject record = page->profile;
    record.insert("protocol", QStringLiteral("SFTP"));
    record.insert("name", record.value("name").toString() + QStringLiteral(" — SFTP"));
    open(record, true, nullptr);
}

void MainWindow::uploadWithSftp()
{
    SessionPage *page = current();
    if (!page)
        return;
    if (!tabSpeaksSsh(page)) {
        showNotice(this, QMessageBox::Information, QStringLiteral("SFTP upload"),
                   QStringLiteral("Select an SSH2 session first. SFTP uploads use the active SSH session's host and "
                                  "login."));
        return;
    }
    // The chooser belongs to the tab; the upload takes the tab's session as it is at the answer.
    askFilesToOpen(page, QStringLiteral("Upload files"), page->profile.value("uploadDirectory").toString(), true,
                   [this, tab = QPointer<SessionPage>(page)](const QStringList &files) {
                       // The pointer turns null if the tab is destroyed while the chooser is open,
                       // and a cancelled choice may bring an empty list; neither starts an upload.
                       if (tab && !files.isEmpty())
                           openSftpUpload(tab->profile, files);
                   });
}

SessionPage *MainWindow::openSftpUpload(QJsonObject profile, const QStringList &files)
{
    QString queue;
    QString error;
    // The queue is built before any tab is opened, so files that cannot be queued give a warning
    // and no stray connection.
    if (!sftpPutQueue(files, queue, error)) {
        showNotice(this, QMessageBox::Warning, QStringLiteral("SFTP upload"), error);
        return nullptr;
    }
    profile.insert("protocol", QStringLiteral("SFTP"));
    SessionPage *page = open(profile, true, nullptr);
    if (page)
        page->queueSftp(queue);
    return page;
}
