#include "tools/transfer_actions.h"

#include <QFileDialog>
#include <QStatusBar>

namespace {

QString uploadFolder(const SessionPage *page)
{
    return page->profile.value("uploadDirectory").toString();
}

QString downloadFolder(const SessionPage *page)
{
    return page->profile.value("downloadDirectory").toString();
}

} // namespace

void transferSendFile(QWidget *parent, SessionPage *page, bool asText)
{
    if (!page)
        return;
    const QString path = QFileDialog::getOpenFileName(
        parent, asText ? QStringLiteral("Send text file") : QStringLiteral("Send binary file"), uploadFolder(page));
    if (!path.isEmpty())
        page->sendFile(path, asText);
}

// The capture is the session log written as decoded text; the choice lasts for
// this tab until its record is replaced and never reaches the settings file.
void transferReceiveOutputAsText(QWidget *parent, SessionPage *page)
{
    if (!page)
        return;
    const QString path = QFileDialog::getSaveFileName(parent, QStringLiteral("Receive output"),
                                                      downloadFolder(page) + QStringLiteral("/received.txt"));
    if (path.isEmpty())
        return;
    page->profile.insert("logRaw", false);
    // The tab tells the user itself when the file cannot be opened.
    (void)page->startLog(path);
}

// Nothing is sent now: the tab starts the upload when the host asks for files.
void transferQueueZmodemUpload(QWidget *parent, SessionPage *page, QStatusBar *status)
{
    if (!page)
        return;
    const QStringList files =
        QFileDialog::getOpenFileNames(parent, QStringLiteral("Zmodem upload"), uploadFolder(page));
    if (files.isEmpty())
        return;
    page->setZmodemUploads(files);
    status->showMessage(QString::number(files.size())
                            + QStringLiteral(" file(s) queued. Start the upload on the host (for example its Zmodem "
                                             "upload command or rz); sending begins when the host is ready."),
                        15000);
}

void transferChooseAndSend(QWidget *parent, SessionPage *page, SessionPage::TransferKind kind, bool several)
{
    if (!page)
        return;
    QStringList files =
        several ? QFileDialog::getOpenFileNames(parent, QStringLiteral("Files to send"), uploadFolder(page))
                : QStringList{QFileDialog::getOpenFileName(parent, QStringLiteral("File to send"), uploadFolder(page))};
    files.removeAll(QString());
    // A refusal (not connected, another transfer running) reaches the tab's message line.
    if (!files.isEmpty())
        (void)page->startTransfer(kind, files);
}

void transferXmodemReceive(QWidget *parent, SessionPage *page)
{
    if (!page)
        return;
    const QString path =
        QFileDialog::getSaveFileName(parent, QStringLiteral("Save the Xmodem download as"), downloadFolder(page));
    if (!path.isEmpty())
        (void)page->startTransfer(SessionPage::XmodemReceive, {path});
}
