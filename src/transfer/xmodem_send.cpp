#include "transfer/xmodem.h"

#include <QDateTime>
#include <QFileInfo>

#include <cstring>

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
        if (isAck) {
            txState = Tx::DataStart;
            errors = 0;
            arm(10000);
        } else if (isNak) {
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
        } else if (isNak) {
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
        } else if (isNak) {
            resend();
        }
        break;
    case Tx::BatchEndAck:
        if (isAck) {
            done(true, QString());
        } else if (isNak || isStart) {
            resend();
        } else {
            // The receiver is gone and its shell speaks: that text belongs to the terminal.
            leftover.append(byte);
            done(true, QString());
        }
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
    arm(10000);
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
        done(true, QString());
        break;
    default:
        resend();
        break;
    }
}
