#include "session/session.h"

#include "dialogs/owned_dialogs.h"
#include "session/transport.h"
#include "transfer/zmodem.h"

#include <QProgressDialog>

namespace {

// Eight CAN then eight backspaces: the abort every Zmodem peer understands, and the
// backspaces wipe the CANs off a shell that was not listening.
const QByteArray zmodemAbort = QByteArray(8, '\x18') + QByteArray(8, '\x08');

constexpr qsizetype zmodemTailSize = 5;  // one byte short of a start sequence

// The end of a Zmodem transfer as the automation API reads it, like that of the others.
void noteZmodemEnd(SessionPage &page, bool ok, const QString &message)
{
    page.setProperty("lastTransfer", message);
    page.setProperty("lastTransferOk", ok);
}

} // namespace

// The host announces a transfer in its output: "**" CAN "B00" (it sends) or
// "**" CAN "B01" (it receives). The tail of the previous chunk is searched with this
// one so that a start split between two reads is still seen.
bool SessionPage::startZmodem(const QByteArray &bytes)
{
    Zmodem::Start direction = Zmodem::None;
    const QByteArray joined = zmodemTail + bytes;
    const int found = Zmodem::detect(joined, &direction);
    if (found < 0 || direction == Zmodem::None) {
        // From the joined bytes: reads shorter than the tail must not drop what came before.
        zmodemTail = joined.right(zmodemTailSize);
        return false;
    }
    const QByteArray initial = splitAtTransferStart(zmodemTail, bytes, found);

    if (direction == Zmodem::Download) {
        beginZmodem(false, initial, {});
        return true;
    }
    const QStringList files = std::exchange(zmodemUploads, QStringList());
    if (!files.isEmpty()) {
        beginZmodem(true, initial, files);
        return true;
    }
    zmodemChooserOpen = true;
    QTimer::singleShot(0, this, [this, initial] { chooseZmodemUploads(initial); });
    return true;
}

void SessionPage::setZmodemUploads(QStringList files)
{
    zmodemUploads = std::move(files);
}

void SessionPage::beginZmodem(bool upload, const QByteArray &initial, const QStringList &files)
{
    zmodemChooserOpen = false;
    dropZmodemListener();
    zmodem = new Zmodem(this);
    zmodem->onSend = [this](const QByteArray &bytes) {
        if (transport && transport->running)
            transport->send(bytes);
    };
    zmodem->downloadDirectory = profile.value("downloadDirectory").toString();
    zmodem->existingPolicy = profile.value("zmodemExisting").toString(QStringLiteral("Rename"));

    const QString title = upload ? QStringLiteral("Zmodem upload") : QStringLiteral("Zmodem download");
    transferSending = upload;
    QProgressDialog *dialog = transferProgress(title);
    // transferProgress wires the dialog to cancelTransfer; Zmodem needs its own cancel,
    // which also reaches a running Xmodem, Ymodem or Kermit engine.
    QObject::disconnect(dialog, &QProgressDialog::canceled, nullptr, nullptr);
    connect(dialog, &QProgressDialog::canceled, this, [this] { cancelZmodem(); });

    zmodem->onProgress = [this, upload](const QString &name, qint64 done, qint64 total) {
        transferProgressEvent(name, done, total, upload);
    };
    zmodem->onFinished = [this](bool ok, const QString &message, const QByteArray &leftover) {
        zmodemFinished(ok, message, leftover);
    };
    zmodem->onShow = [this](const QByteArray &bytes) {
        showReceived(bytes);
        if (onChanged)
            onChanged();
    };
    if (upload)
        zmodem->upload(files, initial);
    else
        zmodem->receive(initial);
}

// Runs from the event loop: the host is waiting for files and nothing was queued.
// The chooser belongs to the tab and answers later: the tab may close, or its
// connection end, while the user chooses.
void SessionPage::chooseZmodemUploads(const QByteArray &initial)
{
    if (!zmodemChooserOpen)
        return;  // the connection ended before the chooser came up
    zmodemChooser = askFilesToOpen(this, QStringLiteral("Zmodem upload: choose files"),
                                   profile.value("uploadDirectory").toString(), true,
                                   [this, initial](const QStringList &files) { zmodemUploadsChosen(initial, files); });
}

void SessionPage::zmodemUploadsChosen(const QByteArray &initial, const QStringList &files)
{
    if (!zmodemChooserOpen)
        return;
    if (!files.isEmpty() && transport && transport->running) {
        beginZmodem(true, initial, files);
        return;
    }
    zmodemChooserOpen = false;
    if (transport && transport->running)
        transport->send(zmodemAbort);
    const QString cancelled = QStringLiteral("Zmodem upload cancelled.");
    noteZmodemEnd(*this, false, cancelled);
    if (onMessage)
        onMessage(cancelled);
}

// The host that asked is gone: the chooser goes, and the upload ends as cancelled.
void SessionPage::closeZmodemChooser()
{
    if (zmodemChooser)
        zmodemChooser->reject();
    else if (zmodemChooserOpen)
        zmodemUploadsChosen({}, {});
}

void SessionPage::zmodemFinished(bool ok, const QString &message, const QByteArray &leftover)
{
    noteZmodemEnd(*this, ok, message);
    if (zmodem) {
        zmodem->onProgress = nullptr;
        zmodem->onFinished = nullptr;
        if (zmodem->listensAfterCancel()) {
            // A peer that missed the cancel still asks; this engine hears it out.
            dropZmodemListener();
            zmodemListener = zmodem;
        } else {
            zmodem->onSend = nullptr;
            zmodem->onShow = nullptr;
            zmodem->deleteLater();  // we are inside one of its own calls
        }
        zmodem = nullptr;
    }
    if (transferDialog)
        transferDialog->close();
    showTransferEnded();
    if (onMessage)
        onMessage(message);
    if (!leftover.isEmpty())
        receive(leftover);
}

void SessionPage::cancelZmodem()
{
    if (zmodem)
        zmodem->cancel(QStringLiteral("Transfer cancelled."));
    cancelTransfer();
}
