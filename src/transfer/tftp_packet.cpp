/*
 * Builds and reads TFTP packets as plain byte arrays, with 16-bit numbers high byte first and each
 * string closed by a zero byte. The functions keep no state between calls.
 */
#include "transfer/tftp_packet.h"

#include <QList>

#include <algorithm>

quint16 tftpWord(const QByteArray &packet, qsizetype offset)
{
    if (packet.size() < offset + 2)
        return 0;
    // The casts keep a byte of 0x80 or more from being sign-extended where char is signed.
    return quint16((quint8(packet[offset]) << 8) | quint8(packet[offset + 1]));
}

void tftpSetHeader(QByteArray &packet, quint16 opcode, quint16 block)
{
    packet[0] = char(opcode >> 8);
    packet[1] = char(opcode & 0xff);
    packet[2] = char(block >> 8);
    packet[3] = char(block & 0xff);
}

QByteArray tftpAckPacket(quint16 block)
{
    QByteArray packet(4, '\0');
    tftpSetHeader(packet, TftpAck, block);
    return packet;
}

QByteArray tftpErrorPacket(quint16 code, const QString &text)
{
    QByteArray packet(4, '\0');
    // An error packet has its code where an acknowledgement has the block number.
    tftpSetHeader(packet, TftpError, code);
    packet += text.toUtf8();
    packet += '\0';
    return packet;
}

QByteArray tftpOackPacket(int blockSize)
{
    QByteArray packet(2, '\0');
    packet[1] = char(TftpOack);
    packet += "blksize";
    packet += '\0';
    packet += QByteArray::number(blockSize);
    packet += '\0';
    return packet;
}

int tftpBlockSizeOption(const QList<QByteArray> &options)
{
    int accepted = 0;
    // Names and values alternate; a last name without a value is left out.
    for (qsizetype i = 0; i + 1 < options.size(); i += 2) {
        if (options[i].toLower() != "blksize")
            continue;
        const QByteArray &value = options[i + 1];
        // Only plain digits: toInt() would also take signs and surrounding blanks.
        if (value.isEmpty() || value.size() > 5
            || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const int size = value.toInt();
        // Sizes out of range are passed over, larger ones lowered: 65464 yields 8192, while 4
        // leaves an earlier valid value standing.
        if (size >= tftpMinBlockSize && size <= tftpMaxBlockSizeAsked)
            accepted = std::min(size, tftpMaxBlockSize);
    }
    return accepted;
}
