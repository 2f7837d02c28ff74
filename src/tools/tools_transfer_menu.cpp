/*
 * Fills the Transfer menu and runs the TFTP server that its last entry switches on and off. The
 * sending and receiving entries look up the current tab when they are clicked, not when the menu
 * is built, so one set of entries serves whichever tab is in front. The TFTP methods share one
 * server object, made at the first start and kept for later ones.
 */
#include "tools/tools_controller.h"

#include "dialogs/owned_dialogs.h"
#include "session/session.h"
#include "session/transport.h"
#include "tools/transfer_actions.h"
#include "transfer/tftp_server.h"
#include "window/window.h"

#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>

// The entries up to "Cancel transfer" act on the current tab and do nothing without one.
void ToolsController::setupTransferMenu(QMenu *menu, QAction *connectSftp)
{
    using Kind = SessionPage::TransferKind;
    window.action(menu, QStringLiteral("Send text file…"),
                  [this] { transferSendFile(window.current(), true); });
    window.action(menu, QStringLiteral("Send binary file…"),
                  [this] { transferSendFile(window.current(), false); });
    window.action(menu, QStringLiteral("Receive output as text…"),
                  [this] { transferReceiveOutputAsText(window.current()); });
    menu->addSeparator();
    window.action(
        menu, QStringLiteral("Zmodem upload…"),
        [this] { transferQueueZmodemUpload(window.current(), window.statusBar()); },
        QKeySequence(QStringLiteral("F8")));
    const auto cancel = [this] {
        if (SessionPage *page = window.current())
            page->cancelZmodem();
    };
    window.action(menu, QStringLiteral("Cancel Zmodem transfer"), cancel);
    menu->addSeparator();
    // The outer call runs while the menu is built and fixes the protocol; the lambda it returns
    // runs at each click. Both arguments are captured by value because they are gone by then.
    const auto send = [this](Kind kind, bool several) {
        return [this, kind, several] { transferChooseAndSend(window.current(), kind, several); };
    };
    // These protocols start with an empty file list and no chooser, unlike Xmodem receive, which
    // asks for a path first.
    const auto receive = [this](Kind kind) {
        return [this, kind] {
            if (SessionPage *page = window.current())
                (void)page->startTransfer(kind, {});
        };
    };
    window.action(menu, QStringLiteral("Xmodem send…"), send(SessionPage::TransferKind::XmodemSend, false));
    window.action(menu, QStringLiteral("Xmodem-1K send…"), send(SessionPage::TransferKind::Xmodem1kSend, false));
    window.action(menu, QStringLiteral("Xmodem receive…"),
                  [this] { transferXmodemReceive(window.current()); });
    window.action(menu, QStringLiteral("Ymodem send…"), send(SessionPage::TransferKind::YmodemSend, true));
    window.action(menu, QStringLiteral("Ymodem receive"), receive(SessionPage::TransferKind::YmodemReceive));
    window.action(menu, QStringLiteral("Kermit send…"), send(SessionPage::TransferKind::KermitSend, true));
    window.action(menu, QStringLiteral("Kermit receive"), receive(SessionPage::TransferKind::KermitReceive));
    window.action(menu, QStringLiteral("Cancel transfer"), cancel);
    menu->addSeparator();
    window.action(
        menu, QStringLiteral("SFTP Browser…"), [this] { window.sftpBrowser({}); }, QKeySequence(QStringLiteral("F7")));
    // The entry keeps only the pointer, so connectSftp has to live as long as the entry does.
    window.action(menu, QStringLiteral("Open SFTP"), [connectSftp] { connectSftp->trigger(); });
    window.action(menu, QStringLiteral("Upload files with SFTP…"), [this] { window.uploadWithSftp(); });
    menu->addSeparator();
    window.action(menu, QStringLiteral("Start / stop TFTP server"), [this] { toggleTftp(); });
}

// Null until the first start. A pointer that is not null does not mean a running server, since
// stopping leaves the object in place.
TftpServer *ToolsController::tftpServer() const
{
    return tftp;
}

// The hosts of the tabs connected now are the clients a restricted server admits;
// tabs that connect later count from the next start.
bool ToolsController::startTftp(QString &error)
{
    if (!tftp)
        tftp = new TftpServer(&window);
    QStringList hosts;
    for (SessionPage *page : window.sessions()) {
        // A tab still connecting fails the ready test and adds nothing. Two tabs on one host add
        // that host twice.
        if (page->transport && page->transport->running && page->transport->ready)
            hosts << page->profile.value("host").toString();
    }
    return tftp->start(window.config.globals(), hosts, error);
}

void ToolsController::toggleTftp()
{
    // The server itself is asked whether it runs, so a start made elsewhere through startTftp() is
    // also stopped by this entry.
    if (tftp && tftp->running()) {
        tftp->stop();
        window.statusBar()->showMessage(QStringLiteral("TFTP server stopped"), 5000);
        return;
    }
    QString error;
    if (!startTftp(error)) {
        showNotice(&window, QMessageBox::Warning, QStringLiteral("TFTP server"), error);
        return;
    }
    window.statusBar()->showMessage(
        QStringLiteral("TFTP listening on UDP ") + QString::number(window.config.globals().value("tftpPort").toInt()),
        5000);
}

// Does nothing before the first start, and unlike toggleTftp() shows no message.
void ToolsController::stopTftp()
{
    if (tftp)
        tftp->stop();
}
