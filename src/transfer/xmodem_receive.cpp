#include "transfer/xmodem.h"

#include <cstring>
#include <utility>

void XYmodem::rxByte(char byte)
{
    if (byte == CAN) {
        if (++canCount >= 2) {
            peerSpoke = false;  // it gave up: a cancel back would reach its shell
            cancelInner(QStringLiteral("The sender cancelled the transfer."));
            afterCancel.stop();
        }
        return;
    }
    canCount = 0;
    if (byte == SOH || byte == STX) {
        heardProtocol();
        blockSize = byte == SOH ? 128 : 1024;
        block.resize(0);
        inBlock = true;
        arm(10000);
    } else if (byte == EOT) {
        answered();
        rxEot();
    } else {
        // lrzsz prints "Sending: name" while the next header is due.
        other(byte);
    }
}

// A whole block (number, complement, data, check) checks in the current check mode.
bool XYmodem::blockChecks(const QByteArray &whole, int size) const
{
    const auto *bytes = reinterpret_cast<const uchar *>(whole.constData());
    if (whole.size() < size + 3 + (crc ? 1 : 0) || bytes[1] != 255 - bytes[0])
        return false;
    const char *data = whole.constData() + 2;
    if (crc) {
        const quint16 check = crc16(QByteArray::fromRawData(data, size));
        return bytes[2 + size] == (check >> 8) && bytes[3 + size] == (check & 0xff);
    }
    quint8 sum = 0;
    for (int i = 0; i < size; ++i)
        sum += quint8(data[i]);
    return bytes[2 + size] == sum;
}

// The block being collected began as the sender's next block or a repeat of the last,
// number and complement matching: a sender writing it is speaking the protocol, whatever
// status line it printed before.
bool XYmodem::blockUnderway() const
{
    if (!inBlock || block.size() < 2)
        return false;
    const quint8 number = quint8(block.at(0));
    return quint8(block.at(1)) == 255 - number && (number == rxBlockNumber || number == quint8(rxBlockNumber - 1));
}

void XYmodem::rxBlock()
{
    const quint8 number = quint8(block.at(0));
    const char *data = block.constData() + 2;
    if (!blockChecks(block, blockSize)) {
        // No check verified it: a sender that died inside it left its shell's words where
        // its rest was due. Shown as it came, answered by nothing: a live sender whose
        // block the line spoiled sends it again on its own time-out.
        showUnverified(block);
        return;
    }
    answered();

    if (protocol == Protocol::Ymodem && (rxState == Rx::Start || rxState == Rx::NextHeader)) {
        if (number == 0)
            rxHeader(data, blockSize);
        else
            cancelInner(QStringLiteral(
                    "The sender did not send a Ymodem header (is it sending Xmodem?)."));
        return;
    }
    if (rxState == Rx::Start)
        rxState = Rx::Data;
    if (number == rxBlockNumber) {
        ++rxBlockNumber;
        QString error;
        if (!rxData(data, blockSize, error)) {
            cancelInner(error);
            return;
        }
        ack();
    } else if (number == quint8(rxBlockNumber - 1)) {
        ack();
        // Our answer to the header got lost: the sender still waits for the data request.
        // Block 0 of a long file is data, so only a repeat before any data counts.
        if (protocol == Protocol::Ymodem && number == 0 && position == 0)
            sendByte(CRC_START);
    } else {
        cancelInner(QStringLiteral("Block numbers out of sequence."));
    }
}

void XYmodem::rxHeader(const char *data, qsizetype size)
{
    if (data[0] == 0) {
        sendByte(ACK);
        done(true, QString());
        return;
    }
    const char *end = data + size;
    const char *nameEnd = static_cast<const char *>(std::memchr(data, 0, size));
    if (!nameEnd)
        nameEnd = end;
    const QString remoteName = QString::fromUtf8(data, nameEnd - data);
    const char *fieldsStart = nameEnd < end ? nameEnd + 1 : end;
    const char *fieldsEnd = static_cast<const char *>(std::memchr(fieldsStart, 0, end - fieldsStart));
    if (!fieldsEnd)
        fieldsEnd = end;
    const QString fields = QString::fromUtf8(fieldsStart, fieldsEnd - fieldsStart);
    const qint64 size64 = fields.trimmed().section(QLatin1Char(' '), 0, 0).trimmed().toLongLong(&sizeKnown);
    // A negative size is no size: it would store nothing at all.
    sizeKnown = sizeKnown && size64 >= 0;
    expectedSize = sizeKnown ? size64 : 0;
    total = expectedSize;
    holding = false;
    heldBlock.resize(0);
    skipping = false;
    position = 0;

    QString error;
    const int opened = xferOpenIncoming(downloadDirectory, remoteName, existingPolicy, incoming,
                                        currentName, error);
    if (opened < 0) {
        cancelInner(error);
        return;
    }
    skipping = opened == 0;
    progress(0, total);
    rxState = Rx::Data;
    rxBlockNumber = 1;
    ack();
    sendByte(CRC_START);
}

bool XYmodem::rxData(const char *data, qsizetype size, QString &error)
{
    position += size;
    if (skipping || !incoming)
        return true;
    if (sizeKnown) {
        const qint64 missing = std::max<qint64>(0, expectedSize - incoming->written);
        if (!incoming->write(QByteArray::fromRawData(data, std::min<qint64>(size, missing)), error))
            return false;
    } else {
        // One block behind: the last block's padding can only be told apart at EOT.
        if (holding && !incoming->write(heldBlock, error))
            return false;
        heldBlock.resize(size);
        std::memcpy(heldBlock.data(), data, size);
        holding = true;
    }
    const qint64 shown = sizeKnown && expectedSize > 0 ? std::min(position, expectedSize) : position;
    progress(shown, sizeKnown ? expectedSize : 0);
    return true;
}

void XYmodem::rxEot()
{
    if (rxState == Rx::NextHeader) {
        sendByte(ACK);
        sendByte(CRC_START);
        return;
    }
    if (protocol == Protocol::Ymodem && rxState == Rx::Start)
        return;
    if (holding) {
        qsizetype length = heldBlock.size();
        while (length > 0 && heldBlock.at(length - 1) == SUB)
            --length;
        heldBlock.truncate(length);
        holding = false;
        QString error;
        if (incoming && !incoming->write(heldBlock, error)) {
            cancelInner(error);
            return;
        }
    }
    if (incoming) {
        const qint64 written = incoming->written;
        finished << incoming->finish();
        progress(written, written);
        incoming.reset();
    }
    sendByte(ACK);
    if (protocol == Protocol::Ymodem) {
        rxState = Rx::NextHeader;
        rxBlockNumber = 0;
        skipping = false;
        errors = 0;
        crc = true;
        sendByte(CRC_START);
        arm(10000);
    } else {
        done(true, QString());
    }
}

void XYmodem::ack()
{
    sendByte(ACK);
    errors = 0;
    arm(10000);
}

void XYmodem::nak()
{
    if (++errors > 10) {
        cancelInner(QStringLiteral("Too many errors."));
        return;
    }
    const bool starting = rxState == Rx::Start || rxState == Rx::NextHeader;
    sendByte(starting && crc ? CRC_START : NAK);
    arm(10000);
}

void XYmodem::sendStartChar()
{
    sendByte(crc ? CRC_START : NAK);
    arm(3000);
}

void XYmodem::rxTimeout()
{
    peerSpoke = false;
    // A sender that stopped inside a block may have died there: the block's bytes go to
    // the screen, judged like any text. A live sender repeats the block itself.
    const bool textBefore = textUnverified;
    if (inBlock) {
        inBlock = false;
        showUnverified(block);
        block.resize(0);
    }
    if (textUnverified && peerStarted()) {
        if (textBefore)
            peerGone();
        return;
    }
    if (rxState == Rx::NextHeader || rxState == Rx::Data) {
        nak();
        return;
    }
    if (++startTries > 10) {
        cancelInner(QStringLiteral("No response from the sender."));
        return;
    }
    // Xmodem senders that know only the 8-bit sum never answer "C".
    if (protocol != Protocol::Ymodem && crc && startTries >= 3)
        crc = false;
    sendStartChar();
}
