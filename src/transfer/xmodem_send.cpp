#include "transfer/xmodem.h"

#include <QDateTime>
#include <QFileInfo>

#include <cstring>

namespace {
// rb waits 10 s for a header, then for 1 s of quiet, before it asks again; a busy
// machine stretches both.
constexpr int batchEndWaitMs = 30000;
constexpr int askAgainGapMs = 500;
} // namespace

void XYmodem::txByte(char byte)
{
    if (byte == CAN) {
        if (++canCount >= 2)
            done(false, QStringLiteral("The receiver cancelled the transfer."));
        return;
    }
    canCount = 0;
    const bool isAck = byte == ACK;
    const bool isNak = byte == NAK;
    const bool isStart = byte == CRC_START;
    // A receiver asks again only after a quiet second of its own; requests that come
    // sooner were queued before our answer reached it.
    const bool askedAgain = isStart && now() - sentAt >= askAgainGapMs;
    switch (txState) {
    case Tx::Start:
        if (isNak || isStart) {
            crc = isStart;
            errors = 0;
            if (protocol == Protocol::Ymodem)
                nextFile();
            else
                sendBlock();
        }
        break;
    case Tx::HeaderAck:
        // A receiver that asks again never saw the header: it may throw its input away
        // right after asking, and then asks once more after its own time-out.
        if (isAck) {
            txState = Tx::DataStart;
            errors = 0;
            arm(10000);
        } else if (isNak || askedAgain) {
            resend();
        }
        break;
    case Tx::DataStart:
        if (isNak || isStart) {
            crc = isStart;
            sendBlock();
        }
        break;
    case Tx::BlockAck:
        if (isAck) {
            ++txBlockNumber;
            errors = 0;
            position += lastLength;
            lastLength = 0;
            progress(position, total);
            sendBlock();
        } else if (isNak || (askedAgain && position == 0)) {
            resend();  // a repeated start request means the first block was lost
        }
        break;
    case Tx::EotAck:
        if (isAck) {
            file.reset();
            finished << currentName;
            if (protocol == Protocol::Ymodem) {
                txState = Tx::Start;
                errors = 0;
                arm(60000);
            } else {
                done(true, QString());
            }
        } else if (isNak) {
            resend();
        } else if (!isStart && xferIsText(byte)) {
            receiverGone(byte);
        }
        break;
    case Tx::BatchEndAck:
        // The receiver may have gone and its shell be speaking, and that text may begin
        // with a 'C': a request to resend is answered only once the chunk it came in
        // holds no more than that.
        if (isAck) {
            done(true, QString());
        } else if (isNak) {
            resend();
        } else if (askedAgain) {
            askPending = true;
        } else if (!isStart && xferIsText(byte)) {
            if (askPending)
                leftover.append(CRC_START);
            receiverGone(byte);
        }
        break;
    }
}

// A receiver may flush its terminal as it exits and so drop its last ACK; what follows
// is its shell speaking. That text belongs to the screen, and an EOT or block resent
// now would be typed into the shell (EOT is Ctrl-D), so the transfer ends here.
void XYmodem::receiverGone(char byte)
{
    leftover.append(byte);
    if (txState == Tx::EotAck) {
        file.reset();
        finished << currentName;  // every block of it was acknowledged
    }
    if (!pendingUploads.isEmpty())
        done(false, QStringLiteral("The receiver ended before all files were sent."));
    else
        done(true, QStringLiteral("the receiver did not acknowledge the end"));
}

void XYmodem::nextFile()
{
    file.reset();
    while (!pendingUploads.isEmpty()) {
        auto candidate = std::make_unique<QFile>(pendingUploads.takeFirst());
        if (candidate->open(QIODevice::ReadOnly)) {
            file = std::move(candidate);
            break;
        }
    }
    if (!file) {
        transmit(packet(0, QByteArray(128, '\0')));
        // A receiver that threw the batch end away asks again after its own time-out;
        // wait past that rather than end while it still waits.
        arm(batchEndWaitMs);
        txState = Tx::BatchEndAck;
        return;
    }
    const QFileInfo info(*file);
    currentName = info.fileName();
    total = file->size();
    const qint64 modified = info.lastModified().toSecsSinceEpoch();
    txBlockNumber = 1;
    position = 0;
    lastLength = 0;

    QByteArray header = currentName.toUtf8();
    header.append('\0');
    header.append(QStringLiteral("%1 %2 100644").arg(total).arg(QString::number(modified, 8)).toUtf8());
    header.append('\0');
    header.truncate(1024);
    header.append(QByteArray((header.size() <= 128 ? 128 : 1024) - header.size(), '\0'));
    transmit(packet(0, header));
    txState = Tx::HeaderAck;
    progress(0, total);
}

void XYmodem::sendBlock()
{
    const int size = crc && protocol != Protocol::Xmodem && total - position > 896 ? 1024 : 128;
    qint64 count = 0;
    if (file) {
        readBuffer.resize(size);
        count = file->read(readBuffer.data(), size);
        if (count < 0) {
            cancelInner(QStringLiteral("Could not read ") + currentName + QStringLiteral(": ")
                        + file->errorString());
            return;
        }
    }
    if (count == 0) {
        transmit(QByteArray(1, EOT));
        txState = Tx::EotAck;
        return;
    }
    lastLength = count;
    std::memset(readBuffer.data() + count, SUB, size - count);
    transmit(packet(txBlockNumber, readBuffer));
    txState = Tx::BlockAck;
}

void XYmodem::resend()
{
    if (++errors > 10) {
        cancelInner(QStringLiteral("Too many errors."));
        return;
    }
    send(lastPacket);
    sentAt = now();
    arm(txState == Tx::BatchEndAck ? batchEndWaitMs : 10000);
}

void XYmodem::txTimeout()
{
    switch (txState) {
    case Tx::Start:
        if (!finished.isEmpty())
            done(true, QString());
        else
            cancelInner(QStringLiteral("The receiver did not start."));
        break;
    case Tx::DataStart:
        // Some receivers never ask for the data after the header: start without being asked.
        if (++errors >= 3)
            sendBlock();
        else
            arm(10000);
        break;
    case Tx::BatchEndAck:
        // Silence past the receiver's own time-out: it has gone without a word.
        done(true, QString());
        break;
    default:
        resend();
        break;
    }
}
