#include "tools/transfer_actions.h"

#include "dialogs/owned_dialogs.h"

#include <QPointer>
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

// Each chooser belongs to its tab: closing the tab, or the window, while it is up
// takes the chooser with it, and the choice reaches no tab that is gone.

void transferSendFile(SessionPage *page, bool asText)
{
    if (!page)
        return;
    askFilesToOpen(page, asText ? QStringLiteral("Send text file") : QStringLiteral("Send binary file"),
                   uploadFolder(page), false, [page, asText](const QStringList &files) {
                       if (!files.isEmpty())
                           page->sendFile(files.first(), asText);
                   });
}

// The capture is the session log written as decoded text.
void transferReceiveOutputAsText(SessionPage *page)
{
    if (!page)
        return;
    askFileToSave(page, QStringLiteral("Receive output"), downloadFolder(page) + QStringLiteral("/received.txt"),
                  [page](const QString &path) {
                      // The tab tells the user itself when the file cannot be opened.
                      if (!path.isEmpty())
                          (void)page->startTextLog(path);
                  });
}

// Nothing is sent now: the tab starts the upload when the host asks for files.
void transferQueueZmodemUpload(SessionPage *page, QStatusBar *status)
{
    if (!page)
        return;
    askFilesToOpen(page, QStringLiteral("Zmodem upload"), uploadFolder(page), true,
                   [page, status = QPointer<QStatusBar>(status)](const QStringList &files) {
                       if (files.isEmpty())
                           return;
                       page->setZmodemUploads(files);
                       if (status)
                           status->showMessage(QString::number(files.size())
                                                   + QStringLiteral(" file(s) queued. Start the upload on the host "
                                                                    "(for example its Zmodem upload command or rz); "
                                                                    "sending begins when the host is ready."),
                                               15000);
                   });
}

void transferChooseAndSend(SessionPage *page, SessionPage::TransferKind kind, bool several)
{
    if (!page)
        return;
    askFilesToOpen(page, several ? QStringLiteral("Files to send") : QStringLiteral("File to send"),
                   uploadFolder(page), several, [page, kind](const QStringList &files) {
                       // A refusal (not connected, another transfer running) reaches the tab's message line.
                       if (!files.isEmpty())
                           (void)page->startTransfer(kind, files);
                   });
}

void transferXmodemReceive(SessionPage *page)
{
    if (!page)
        return;
    askFileToSave(page, QStringLiteral("Save the Xmodem download as"), downloadFolder(page),
                  [page](const QString &path) {
                      if (!path.isEmpty())
                          (void)page->startTransfer(SessionPage::TransferKind::XmodemReceive, {path});
                  });
}
