#pragma once

#include <QByteArray>
#include <QString>

// TFTP packets: opcodes and the builders shared by the request and transfer code.
enum TftpOpcode : quint16 {
    TftpRead = 1,
    TftpWrite = 2,
    TftpData = 3,
    TftpAck = 4,
    TftpError = 5,
    TftpOack = 6,
};

constexpr int tftpMaxDatagram = 65536;
constexpr int tftpMinBlockSize = 8;
constexpr int tftpMaxBlockSizeAsked = 65464;
// Larger blocks fragment on every usual link; devices that ask for more get this much.
constexpr int tftpMaxBlockSize = 8192;

// The 16-bit big-endian number at offset, or 0 when the packet is too short.
quint16 tftpWord(const QByteArray &packet, qsizetype offset);
// Sets the opcode and block number of a packet that already has its four header bytes.
void tftpSetHeader(QByteArray &packet, quint16 opcode, quint16 block);
QByteArray tftpAckPacket(quint16 block);
QByteArray tftpErrorPacket(quint16 code, const QString &text);
QByteArray tftpOackPacket(int blockSize);
// The "blksize" value a request's options ask for (the last valid one wins, capped),
// or 0 when they ask for none that can be granted.
int tftpBlockSizeOption(const QList<QByteArray> &options);
