#include "session/session.h"

#include "session/session_transfer_progress.h"
#include "session/transport.h"
#include "transfer/zmodem.h"

#include <QProgressDialog>
#include <QThread>

#include <algorithm>
#include <utility>

namespace {

constexpr int labelIntervalMs = 100;

} // namespace

// The receive path's steps for file transfers: a running engine or the upload chooser
// owns every chunk; otherwise a chunk may start a Zmodem or Kermit transfer.
bool SessionPage::transferTakes(QByteArray &bytes)
{
    if (zmodem) {
        if (zmodem->mode != Zmodem::Mode::Idle) {
            zmodem->feed(bytes);
            return true;
        }
        // Ended, its result on the way: what came meanwhile is heard as after its cancel
        // and goes to the screen, never to a new transfer while this one is still set.
        bytes = zmodem->heardAfterCancel(bytes);
        return bytes.isEmpty();
    }
    if (xfer && xfer->active()) {
        handleXfer(xfer->feed(bytes));
        return true;
    }
    bool answered = false;
    for (Xfer *ended : {xfer.get(), cancelledXfer.get()}) {
        if (ended && !ended->active() && ended->listensAfterCancel()) {
            // The cancelled transfer's late packets are taken out; the rest goes on to
            // the screen.
            QByteArray rest;
            const std::vector<XferEvent> events = ended->heardAfterCancel(bytes, &rest);
            answered = answered || std::any_of(events.begin(), events.end(), [](const XferEvent &event) {
                           return event.kind == XferEvent::Send;
                       });
            handleXfer(events);
            bytes = rest;
            if (bytes.isEmpty())
                return true;
        }
    }
    if (zmodemListener) {
        // A late ZRINIT or ZRQINIT of the cancelled transfer is no new one: its frames
        // are taken out, and the shell's words after them go on.
        bytes = zmodemListener->heardAfterCancel(bytes);
        if (!zmodemListener->listensAfterCancel())
            dropZmodemListener();
        if (bytes.isEmpty())
            return true;
    }
    if (zmodemChooserOpen)
        return true;  // dropped: nothing may answer the host while the user chooses
    // The peer of the cancelled transfer asked again and got the cancel: its request
    // starts no new transfer, whose answer would reach its shell after it left.
    if (answered)
        return false;
    if (!profile.value("disableZmodem").toBool(false) && startZmodem(bytes))
        return true;
    return profile.value("kermitAutoStart").toBool(true) && startKermitDownload(bytes);
}

// A transfer starts at `found` of `tail` + `bytes`: what came before it in this chunk
// takes the usual road to the screen first. Returns the bytes from the start on.
QByteArray SessionPage::splitAtTransferStart(QByteArray &tail, const QByteArray &bytes, qsizetype found)
{
    const QByteArray initial = (tail + bytes).mid(found);
    const qsizetype leading = found - tail.size();
    tail.clear();
    if (leading > 0) {
        receive(bytes.left(leading));
        tail.clear();  // what the screen just got must not join the bytes after the transfer
    }
    return initial;
}

bool SessionPage::transferOwnsLine() const
{
    return zmodem || zmodemChooserOpen || (xfer && xfer->active());
}

void SessionPage::handleXfer(const std::vector<XferEvent> &events)
{
    for (const XferEvent &event : events) {
        switch (event.kind) {
        case XferEvent::Send:
            if (event.pauseUs > 0)
                QThread::usleep(ulong(event.pauseUs));
            if (transport && transport->running)
                transport->send(event.bytes);
            break;
        case XferEvent::Show:
            showReceived(event.bytes);
            if (onChanged)
                onChanged();
            break;
        case XferEvent::Progress:
            transferProgressEvent(event.text, event.done, event.total, transferSending);
            break;
        case XferEvent::Finished: {
            xferTimer.stop();
            if (transferDialog)
                transferDialog->close();
            showTransferEnded();
            setProperty("lastTransfer", event.text);
            setProperty("lastTransferOk", event.ok);
            if (onMessage)
                onMessage(event.text);
            // Deleted from the event loop: this may run inside one of the engine's own calls.
            // A cancelled engine is kept aside while it still answers a peer that asks again.
            QTimer::singleShot(0, this, [this] {
                if (xfer && !xfer->active()) {
                    if (xfer->listensAfterCancel())
                        cancelledXfer = std::move(xfer);
                    xfer.reset();
                }
            });
            // What followed the end in its read goes on now: a later read of the same
            // turn must not overtake it, on the screen or in a transfer start it holds.
            if (!event.bytes.isEmpty())
                receive(event.bytes);
            break;
        }
        default:
            break;
        }
    }
}

// A cancelled peer that has not yet read the cancel, or missed it, would take what the
// user types now for its own input: while it is still heard in the protocol the status
// line says it is being stopped, and the keys wait.
bool SessionPage::cancelledPeerStopping() const
{
    for (const Xfer *ended : {xfer.get(), cancelledXfer.get()})
        if (ended && !ended->active() && ended->peerStopping())
            return true;
    const Zmodem *listener = zmodemListener ? zmodemListener : zmodem;
    return listener && listener->peerStopping();
}

void SessionPage::showTransferEnded()
{
    if (cancelledPeerStopping()) {
        stoppingNote = transferSending ? QStringLiteral("Stopping the receiver…") : QStringLiteral("Stopping the sender…");
        setStatus(stoppingNote);
        stoppingTimer.start(200);
        return;
    }
    stoppingTimer.stop();
    sendStoppedKeys();
    setStatus(transport && transport->running && transport->ready ? QStringLiteral("Connected") : statusText);
}

void SessionPage::checkCancelledPeer()
{
    if (cancelledPeerStopping())
        return;
    stoppingTimer.stop();
    sendStoppedKeys();
    if (statusText == stoppingNote)
        showTransferEnded();
}

void SessionPage::sendStoppedKeys()
{
    if (!stoppedKeys.isEmpty() && transport && transport->running)
        transport->send(std::exchange(stoppedKeys, QByteArray()));
    stoppedKeys.clear();
}

void SessionPage::startXferTick()
{
    xferTimer.setInterval(200);
    QObject::disconnect(&xferTimer, &QTimer::timeout, nullptr, nullptr);
    connect(&xferTimer, &QTimer::timeout, this, [this] {
        if (xfer)
            handleXfer(xfer->tick());
    });
    xferTimer.start();
}

void SessionPage::cancelTransfer()
{
    if (xfer && xfer->active())
        handleXfer(xfer->cancel(QStringLiteral("Transfer cancelled.")));
}

// A transfer must not outlive its connection: a reconnect would feed the new
// connection's output to the old engine and refuse every key meanwhile.
void SessionPage::stopTransfers(const QString &why)
{
    closeZmodemChooser();
    dropZmodemListener();
    if (zmodem) {
        zmodem->cancel(why);
        zmodem->stopListening();  // no peer is left to hear
    }
    if (xfer && xfer->active())
        handleXfer(xfer->cancel(why));
    stoppingTimer.stop();  // no peer is left to stop; the caller says what became of the line
    stoppedKeys.clear();
}

void SessionPage::dropZmodemListener()
{
    if (!zmodemListener)
        return;
    zmodemListener->onSend = nullptr;
    zmodemListener->onShow = nullptr;
    zmodemListener->deleteLater();
    zmodemListener = nullptr;
}

QProgressDialog *SessionPage::transferProgress(const QString &title)
{
    if (transferDialog)
        transferDialog->close();
    auto *dialog = new QProgressDialog(this);
    dialog->setWindowTitle(title);
    dialog->setLabelText(QStringLiteral("Starting…"));
    dialog->setCancelButtonText(QStringLiteral("Cancel transfer"));
    dialog->setMinimumDuration(0);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Closing the window emits canceled too, so both end the transfer.
    connect(dialog, &QProgressDialog::canceled, this, [this] { cancelTransfer(); });
    transferDialog = dialog;
    dialog->show();
    transferClock.restart();
    progressShown.invalidate();
    setStatus(title + QStringLiteral("…"));
    return dialog;
}

void SessionPage::showTransferProgress(const QString &name, qint64 done, qint64 total, bool sending,
                                       const QElapsedTimer &clock)
{
    if (!transferDialog)
        return;
    const SessionTransferProgress view = sessionTransferProgress(name, done, total, sending, clock.elapsed());
    transferDialog->setLabelText(view.label);
    transferDialog->setMaximum(view.maximum);
    if (view.maximum > 0)
        transferDialog->setValue(view.value);
}

// Engines report every block. Laying the label out again for each would cost a fast
// line much of its speed, so the dialog follows at a human pace: a new file, the last
// block and at most ten updates a second.
void SessionPage::transferProgressEvent(const QString &name, qint64 done, qint64 total, bool sending)
{
    const bool milestone = done == 0 || (total > 0 && done >= total);
    if (!milestone && progressShown.isValid() && progressShown.elapsed() < labelIntervalMs)
        return;
    progressShown.start();
    showTransferProgress(name, done, total, sending, transferClock);
}
