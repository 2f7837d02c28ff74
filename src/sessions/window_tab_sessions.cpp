#include "window/window.h"

#include "app/startup_tabs.h"
#include "session/session.h"
#include "sessions/sftp_queue.h"

#include <QFileDialog>
#include <QMessageBox>

namespace {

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
        QMessageBox::information(this, QStringLiteral("SFTP"), QStringLiteral("Select an SSH2 session first."));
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
        QMessageBox::information(this, QStringLiteral("SFTP upload"),
                                 QStringLiteral("Select an SSH2 session first. SFTP uploads use the active SSH "
                                                "session's host and login."));
        return;
    }
    const QJsonObject profile = page->profile;
    const QStringList files = QFileDialog::getOpenFileNames(this, QStringLiteral("Upload files"),
                                                            profile.value("uploadDirectory").toString());
    if (!files.isEmpty())
        openSftpUpload(profile, files);
}

SessionPage *MainWindow::openSftpUpload(QJsonObject profile, const QStringList &files)
{
    QString queue;
    QString error;
    if (!sftpPutQueue(files, queue, error)) {
        QMessageBox::warning(this, QStringLiteral("SFTP upload"), error);
        return nullptr;
    }
    profile.insert("protocol", QStringLiteral("SFTP"));
    SessionPage *page = open(profile, true, nullptr);
    if (page)
        page->queueSftp(queue);
    return page;
}
