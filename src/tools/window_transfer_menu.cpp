/*
 * Fills the transfer menu and switches the TFTP server on and off. Entries for a tab ask for the
 * current one when they are triggered, not when the menu is built, so one menu serves whichever
 * tab is in front. The server object is made at the first toggle and kept after a stop.
 */
#include "window/window.h"

#include "session/session.h"
#include "session/transport.h"
#include "tools/transfer_actions.h"
#include "transfer/tftp_server.h"

#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>

// The entries up to "Cancel transfer" act on the current tab and do nothing without one.
void MainWindow::setupTransferMenu(QMenu *menu, QAction *connectSftp)
{
    using Kind = SessionPage::TransferKind;
    action(menu, QStringLiteral("Send text file…"), [this] { transferSendFile(this, current(), true); });
    action(menu, QStringLiteral("Send binary file…"), [this] { transferSendFile(this, current(), false); });
    action(menu, QStringLiteral("Receive output as text…"), [this] { transferReceiveOutputAsText(this, current()); });
    menu->addSeparator();
    action(menu, QStringLiteral("Zmodem upload…"), [this] { transferQueueZmodemUpload(this, current(), statusBar()); },
           QKeySequence(QStringLiteral("F8")));
    // Both cancel entries share this handler, so cancelZmodem is called whichever protocol is
    // running.
    const auto cancel = [this] {
        if (SessionPage *page = current())
            page->cancelZmodem();
    };
    action(menu, QStringLiteral("Cancel Zmodem transfer"), cancel);
    menu->addSeparator();
    // Returns the handler for one entry. It holds kind and several by value, because these locals
    // are gone when the entry is triggered. `several` is true for Ymodem and Kermit, which send
    // batches, and false for Xmodem, which carries a single file.
    const auto send = [this](Kind kind, bool several) {
        return [this, kind, several] { transferChooseAndSend(this, current(), kind, several); };
    };
    // Starts without any file names, since Ymodem and Kermit senders supply them. Xmodem transmits
    // no name, so its receive entry goes through a function of its own.
    const auto receive = [this](Kind kind) {
        return [this, kind] {
            if (SessionPage *page = current())
                (void)page->startTransfer(kind, {});
        };
    };
    action(menu, QStringLiteral("Xmodem send…"), send(Kind::XmodemSend, false));
    action(menu, QStringLiteral("Xmodem-1K send…"), send(Kind::Xmodem1kSend, false));
    action(menu, QStringLiteral("Xmodem receive…"), [this] { transferXmodemReceive(this, current()); });
    action(menu, QStringLiteral("Ymodem send…"), send(Kind::YmodemSend, true));
    action(menu, QStringLiteral("Ymodem receive"), receive(Kind::YmodemReceive));
    action(menu, QStringLiteral("Kermit send…"), send(Kind::KermitSend, true));
    action(menu, QStringLiteral("Kermit receive"), receive(Kind::KermitReceive));
    action(menu, QStringLiteral("Cancel transfer"), cancel);
    menu->addSeparator();
    // The empty session makes sftpBrowser fall back to sshTarget.
    action(menu, QStringLiteral("SFTP Browser…"), [this] { sftpBrowser({}); }, QKeySequence(QStringLiteral("F7")));
    // The pointer is captured as it is, so the action must live as long as this entry can be
    // triggered.
    action(menu, QStringLiteral("Open SFTP"), [connectSftp] { connectSftp->trigger(); });
    action(menu, QStringLiteral("Upload files with SFTP…"), [this] { uploadWithSftp(); });
    menu->addSeparator();
    action(menu, QStringLiteral("Start / stop TFTP server"), [this] { toggleTftp(); });
}

// The hosts of the tabs connected now are the clients a restricted server admits;
// tabs that connect later count from the next start.
void MainWindow::toggleTftp()
{
    if (!tftpServer)
        tftpServer = new TftpServer(this);
    if (tftpServer->running()) {
        tftpServer->stop();
        statusBar()->showMessage(QStringLiteral("TFTP server stopped"), 5000);
        return;
    }
    QStringList hosts;
    for (SessionPage *page : sessions()) {
        // A tab counts only with a transport that is both running and ready. Two such tabs on one
        // host list it twice.
        if (page->transport && page->transport->running && page->transport->ready)
            hosts << page->profile.value("host").toString();
    }
    const QJsonObject globals = config.globals();
    QString error;
    if (!tftpServer->start(globals, hosts, error)) {
        QMessageBox::warning(this, QStringLiteral("TFTP server"), error);
        return;
    }
    // The port comes from the same globals the server was started with.
    statusBar()->showMessage(
        QStringLiteral("TFTP listening on UDP ") + QString::number(globals.value("tftpPort").toInt()), 5000);
}

void MainWindow::stopTftp()
{
    // Null until the first toggle, so a stop before that does nothing.
    if (tftpServer)
        tftpServer->stop();
}
