/*
 * Carries a transfer from its first answer to its end. process() reads the transfer's socket and
 * handle() sorts the packets: an ACK moves a read on through next(), DATA moves a write on through
 * receive() and, after the last block, complete(). One packet is outstanding at a time and stays
 * in lastPacket, so that a timeout or a repeated block can send it again. The bool results tell
 * callers whether the transfer still exists: after false it has been deleted and must not be
 * touched.
 */
#include "transfer/tftp_packet.h"
#include "transfer/tftp_server.h"

#include <QNetworkDatagram>

#include <cerrno>

namespace {

constexpr qint64 retransmitAfterMs = 3000;
// Five repeats follow the first send and the sixth expiry ends the transfer, roughly 18 to 21
// seconds after the last progress.
constexpr int maxRetries = 5;
// The final ACK may be lost; until then a repeated last DATA is answered again.
constexpr int lingerAfterLastMs = 3500;

} // namespace

void TftpServer::send(Transfer *transfer, const QByteArray &packet)
{
    transfer->lastPacket = packet;
    resend(transfer);
    transfer->retries = 0;
}

// Leaves retries alone, because retransmit() counts through it; only a new packet resets the
// count.
void TftpServer::resend(Transfer *transfer)
{
    transfer->clock.start();
    transfer->socket->writeDatagram(transfer->lastPacket, transfer->peer, transfer->port);
}

void TftpServer::fail(Transfer *transfer, quint16 code, const QString &text)
{
    // The error has to go out first: finish() closes the socket and deletes the transfer.
    error(*transfer->socket, transfer->peer, transfer->port, code, text);
    finish(transfer);
}

void TftpServer::process(Transfer *transfer)
{
    QUdpSocket *from = transfer->socket;
    while (from->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = from->receiveDatagram(tftpMaxDatagram);
        if (!datagram.isValid() || !handle(transfer, datagram))
            return;
    }
}

bool TftpServer::handle(Transfer *transfer, const QNetworkDatagram &datagram)
{
    // A packet from another address or port is answered with error 5 but does not disturb the
    // transfer.
    if (datagram.senderAddress() != transfer->peer || datagram.senderPort() != transfer->port) {
        error(*transfer->socket, datagram.senderAddress(), quint16(datagram.senderPort()), 5,
              QStringLiteral("Unknown transfer ID"));
        return true;
    }
    const QByteArray bytes = datagram.data();
    if (bytes.size() < 2) {
        fail(transfer, 4, QStringLiteral("Unexpected operation"));
        return false;
    }
    const quint16 block = tftpWord(bytes, 2);
    switch (tftpWord(bytes, 0)) {
    case TftpError:
        finish(transfer);
        return false;
    case TftpAck:
        // next() raises the block number, so a second ACK for the same block no longer matches and
        // cannot cause a second copy of the following block.
        if (transfer->write || block != transfer->block)
            return true;
        if (transfer->last) {
            finish(transfer);
            return false;
        }
        return next(transfer);
    case TftpData:
        if (!transfer->write)
            return true;
        return receive(transfer, block, bytes.constData() + 4, std::max<qsizetype>(0, bytes.size() - 4));
    default:
        fail(transfer, 4, QStringLiteral("Unexpected operation"));
        return false;
    }
}

bool TftpServer::next(Transfer *transfer)
{
    // Built in place in lastPacket, whose buffer is kept from block to block.
    QByteArray &packet = transfer->lastPacket;
    packet.resize(4 + transfer->blockSize);
    const qint64 got = transfer->file->read(packet.data() + 4, transfer->blockSize);
    if (got < 0) {
        fail(transfer, 0, transfer->file->errorString());
        return false;
    }
    packet.resize(4 + got);
    ++transfer->block;
    // A short block marks the end. With 512-byte blocks, 1000 bytes go as 512 and 488, while 1024
    // bytes need a third, empty block.
    transfer->last = got < transfer->blockSize;
    tftpSetHeader(packet, TftpData, transfer->block);
    resend(transfer);
    transfer->retries = 0;
    return true;
}

bool TftpServer::receive(Transfer *transfer, quint16 block, const char *data, qsizetype size)
{
    // The peer repeats a block when our ACK was lost: answer again, but do not write the data
    // twice.
    if (block == transfer->block) {
        resend(transfer);
        return true;
    }
    // The cast makes the number wrap: after block 65535 the sum is 65536 as an int, and only as
    // quint16 does it equal the expected 0.
    if (transfer->last || block != quint16(transfer->block + 1))
        return true;
    if (transfer->file->write(data, size) != size) {
        fail(transfer, 3, QStringLiteral("Cannot write file"));
        return false;
    }
    // Set before complete(), whose final ACK carries this number.
    transfer->block = block;
    if (size < transfer->blockSize)
        return complete(transfer);
    send(transfer, tftpAckPacket(block));
    return true;
}

bool TftpServer::complete(Transfer *transfer)
{
    QFile &file = *transfer->file;
    // Buffered bytes may reach the disk only now, so a full disk can show here, before the file
    // gets its final name.
    const bool written = file.flush();
    file.close();
    if (!written || file.error() != QFileDevice::NoError) {
        fail(transfer, 3, QStringLiteral("Cannot write file"));
        return false;
    }
    const bool overwrite = settings.value(QLatin1String("tftpOverwrite")).toBool(false);
    const int failure = tftpCommitPart(file.fileName(), transfer->target, overwrite);
    if (failure == EEXIST) {
        fail(transfer, 6, QStringLiteral("File already exists"));
        return false;
    }
    if (failure != 0) {
        fail(transfer, 3, QStringLiteral("Cannot write file"));
        return false;
    }
    // From here on finish() leaves the file alone; on the failures above, last is still false and
    // the ".part" file is removed.
    transfer->last = true;
    send(transfer, tftpAckPacket(transfer->block));
    // The transfer may end during the wait, so the timer holds the serial and not a pointer that
    // could dangle.
    QTimer::singleShot(lingerAfterLastMs, this, [this, serial = transfer->serial] {
        if (Transfer *done = find(serial))
            finish(done);
    });
    return true;
}

void TftpServer::retransmit()
{
    // Iterates over a copy, since finish() takes entries out of transfers.
    const QList<Transfer *> running = transfers;
    for (Transfer *transfer : running) {
        if (transfer->clock.elapsed() <= retransmitAfterMs)
            continue;
        if (++transfer->retries > maxRetries)
            finish(transfer);
        else
            resend(transfer);
    }
}

TftpServer::Transfer *TftpServer::find(quint64 serial) const
{
    for (Transfer *transfer : transfers) {
        if (transfer->serial == serial)
            return transfer;
    }
    return nullptr;
}

void TftpServer::finish(Transfer *transfer)
{
    // The pointer is only compared here, so one that has already left the list is not
    // dereferenced.
    if (!transfers.removeOne(transfer))
        return;
    // Cuts the readyRead handler, which captured the transfer. The socket itself is deleted later
    // because finish() can run inside that very signal.
    transfer->socket->disconnect(this);
    transfer->socket->close();
    transfer->socket->deleteLater();
    if (transfer->file) {
        transfer->file->close();
        if (transfer->write && !transfer->last)
            transfer->file->remove();
    }
    delete transfer;
}
