/*
 * Walks a captured byte stream once, front to back, and turns it into a flat list of headers and
 * data subpackets in wire order. The private readers share one cursor, `at`: each starts where the
 * last one stopped, so a ZFILE or ZDATA header is read before its subpackets. Checksums are
 * recomputed and reported in crcGood; a mismatch does not stop the walk.
 */
#pragma once

// Reads back what a Zmodem engine put on the wire, written from the published frame
// layout so the tests do not lean on the engine's own decoder.

#include "transfer/zmodem.h"

#include <QByteArray>
#include <QList>

// A header fills type and argument, a subpacket data and end; form tells which. A subpacket keeps
// type -1.
struct WireFrame {
    enum Form { Hex, Bin16, Bin32, Data };
    Form form = Hex;
    int type = -1;        // headers
    quint32 argument = 0; // headers
    QByteArray data;      // subpackets
    char end = 0;         // subpackets: ZCRCE, ZCRCG, ZCRCQ or ZCRCW
    bool crcGood = false;
};

class WireReader {
public:
    explicit WireReader(const QByteArray &bytes)
        : bytes(bytes)
    {
    }

    // Leaves the cursor at the end of the input, so a second call on the same reader returns an
    // empty list.
    QList<WireFrame> frames()
    {
        QList<WireFrame> out;
        while (at < bytes.size()) {
            // The literal is split because \x18B would be read as one hex escape.
            if (bytes.mid(at, 4) == QByteArray("**\x18" "B", 4)) {
                at += 4;
                out << hexHeader();
            } else if (bytes.mid(at, 2) == QByteArray("*\x18", 2) && at + 2 < bytes.size()) {
                const char form = bytes[at + 2];
                at += 3;
                WireFrame header = binaryHeader(form == 'C');
                out << header;
                if (header.type == zm::ZFILE || header.type == zm::ZDATA) {
                    while (at < bytes.size()) {
                        WireFrame data = subpacket(form == 'C');
                        out << data;
                        // ZCRCG and ZCRCQ announce another subpacket of the same frame; ZCRCE and
                        // ZCRCW close it, and 0 means the input ran out.
                        if (data.end == zm::ZCRCE || data.end == zm::ZCRCW || data.end == 0)
                            break;
                    }
                }
            } else {
                ++at;  // XON and anything between frames
            }
        }
        return out;
    }

    // Bytes that left the engine bare although they are control characters.
    static int bareControlBytes(const QByteArray &bytes)
    {
        int count = 0;
        // The mask picks 0x00 to 0x1f and 0x80 to 0x9f: 0x8d & 0x60 is 0 and counts, 0x41 & 0x60
        // is 0x40 and does not.
        for (const char c : bytes)
            count += (static_cast<unsigned char>(c) & 0x60) == 0 && c != '\x18';
        return count;
    }

private:
    WireFrame hexHeader()
    {
        WireFrame frame;
        frame.form = WireFrame::Hex;
        // 14 hex digits make 7 bytes: the type, four argument bytes and a CRC-16, high byte first.
        const QByteArray raw = QByteArray::fromHex(bytes.mid(at, 14));
        at += 14;
        frame.type = static_cast<unsigned char>(raw[0]);
        frame.argument = le(raw.mid(1, 4));
        frame.crcGood = zmodemCrc16(raw.constData(), 5) == quint16(uchar(raw[5]) << 8 | uchar(raw[6]));
        return frame;
    }

    WireFrame binaryHeader(bool crc32)
    {
        WireFrame frame;
        frame.form = crc32 ? WireFrame::Bin32 : WireFrame::Bin16;
        QByteArray raw;
        char end = 0;
        // Counts decoded bytes, since an escaped one takes two on the wire: five of header plus a
        // 4- or 2-byte CRC.
        while (raw.size() < (crc32 ? 9 : 7) && at < bytes.size())
            raw.append(unescaped(end));
        frame.type = static_cast<unsigned char>(raw[0]);
        frame.argument = le(raw.mid(1, 4));
        frame.crcGood = crc32 ? zmodemCrc32(raw.constData(), 5) == le(raw.mid(5, 4))
                              : zmodemCrc16(raw.constData(), 5) == quint16(uchar(raw[5]) << 8 | uchar(raw[6]));
        return frame;
    }

    WireFrame subpacket(bool crc32)
    {
        WireFrame frame;
        frame.form = WireFrame::Data;
        while (at < bytes.size()) {
            char end = 0;
            const char c = unescaped(end);
            if (end) {
                frame.end = end;
                break;
            }
            frame.data.append(c);
        }
        QByteArray crc;
        char ignored = 0;
        while (crc.size() < (crc32 ? 4 : 2) && at < bytes.size())
            crc.append(unescaped(ignored));
        // The CRC also covers the end marker, but not the escape byte before it.
        QByteArray checked = frame.data + frame.end;
        frame.crcGood = crc32 ? zmodemCrc32(checked.constData(), checked.size()) == le(crc)
                              : zmodemCrc16(checked.constData(), checked.size()) == quint16(uchar(crc[0]) << 8 | uchar(crc[1]));
        return frame;
    }

    char unescaped(char &end)
    {
        end = 0;
        const char c = bytes[at++];
        if (c != '\x18')
            return c;
        const char next = bytes[at++];
        if (next >= 'h' && next <= 'k') {
            end = next;
            return 0;
        }
        // 0x18 0x58 on the wire gives back 0x18.
        return char(next ^ 0x40);
    }

    static quint32 le(const QByteArray &raw)
    {
        // Lowest byte first: 00 04 00 00 gives 0x400, or 1024.
        quint32 value = 0;
        for (int i = 0; i < raw.size() && i < 4; ++i)
            value |= quint32(uchar(raw[i])) << (8 * i);
        return value;
    }

    QByteArray bytes;
    qsizetype at = 0;
};
