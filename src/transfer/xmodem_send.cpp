#include "transfer/xmodem.h"

#include <QDateTime>
#include <QFileInfo>

#include <cstring>

namespace {
// rb waits 10 s for a header, then for 1 s of quiet, before it asks again; a busy
// machine stretches both.
constexpr int batchEndWaitMs = 30000;
constexpr int askAgainGapMs = 500;
// A 'C' right after text may begin a line the shell is still writing ("Command not
// found" cut after its first letter by a read); its rest follows within this even on a
// loaded machine, while a receiver that really asks stays quiet far longer.
constexpr int lineRestMs = 1000;
} // namespace

void XYmodem::txByte(char byte)
{
    if (heldStart && byte != CRC_START && byte != CAN && byte != ACK && byte != NAK && xferIsShown(byte)) {
        heldStart = false;
        other(CRC_START);  // "Command not found": the first letter of a line
    }
    if (byte == CAN) {
        heldStart = false;
        textLast = false;
        heardProtocol();
        if (++canCount >= 2)
            done(false, QStringLiteral("The receiver cancelled the transfer."));
        return;
    }
    canCount = 0;
    if (byte == CRC_START || byte == NAK)
        lastAsked = byte;
    if (byte == CRC_START) {
        // A receiver asks again only after a quiet second of its own; requests that
        // come sooner were queued before our answer reached it.
        heldTwice = heldStart;
        if (!heldStart) {
            heldAt = now();
            heldAskedAgain = heldAt - sentAt >= askAgainGapMs;
            heldAfterText = textLast;
        }
        heldStart = true;
        return;
    }
    if (byte != ACK && byte != NAK) {
        other(byte);
        return;
    }
    heldStart = false;  // an answer after a 'C' supersedes it
    textLast = false;
    answered();
    const bool isAck = byte == ACK;
    switch (txState) {
    case Tx::Start:
    case Tx::DataStart:
        if (!isAck)
            requested(false);
        break;
    case Tx::HeaderAck:
        if (isAck) {
            txState = Tx::DataStart;
            errors = 0;
            arm(10000);
        } else {
            resend();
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
        } else {
            resend();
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
        } else {
            resend();
        }
        break;
    case Tx::BatchEndAck:
        if (isAck)
            done(true, QString());
        else
            resend();
        break;
    }
}

// Whether a 'C' that nothing followed asks for something now. A request to resend
// counts only when the receiver paused before it: requests that come sooner were queued
// before our answer reached it. After text that nothing verified since, the next byte
// decides: text makes it the first letter of a shell's line, another 'C' the receiver
// asking again; no time that passes does.
bool XYmodem::startAnswerable() const
{
    switch (txState) {
    case Tx::Start:
    case Tx::DataStart:
        // A header or a block typed into a shell is a command line: a 'C' right after
        // text asks only once the rest of a line would have come.
        return !heldAfterText || now() - heldAt >= lineRestMs;
    case Tx::HeaderAck:
    case Tx::BatchEndAck:
    case Tx::BlockAck:
        // After block 1 only a NAK asks for a block again.
        return heldAskedAgain && (txState != Tx::BlockAck || position == 0) && (!textUnverified || heldTwice);
    case Tx::EotAck:
        break;
    }
    return false;
}

// The receiver's start character, NAK for 8-bit sums or 'C' for CRC-16, asks for the
// first packet of a file or for its data after the Ymodem header.
void XYmodem::requested(bool withCrc)
{
    crc = withCrc;
    if (txState == Tx::DataStart) {
        sendBlock();
        return;
    }
    errors = 0;
    if (protocol == Protocol::Ymodem)
        nextFile();
    else
        sendBlock();
}

void XYmodem::answerStart()
{
    heldStart = false;
    answered();
    switch (txState) {
    case Tx::Start:
    case Tx::DataStart:
        requested(true);
        break;
    default:
        // A receiver that asks again never saw the packet: it may throw its input away
        // right after asking, and then asks once more after its own time-out.
        resend();
        break;
    }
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
        // Refused or unanswered EOTs: every block got through, only the end is unknown.
        cancelInner(txState == Tx::EotAck ? unconfirmedEnd() + xferListed(QStringLiteral("Confirmed"), finished)
                                          : QStringLiteral("Too many errors."));
        return;
    }
    queueSend(lastPacket, afterAnswerPauseUs);
    sentAt = now();
    arm(txState == Tx::BatchEndAck ? batchEndWaitMs : 10000);
}

void XYmodem::txTimeout()
{
    peerSpoke = false;
    if (textUnverified && peerStarted()) {
        peerGone();
        return;
    }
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
