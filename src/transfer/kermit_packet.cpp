#include "transfer/kermit.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::array<quint16, 256> crcTable()
{
    std::array<quint16, 256> table{};
    for (int i = 0; i < 256; ++i) {
        quint16 crc = quint16(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0x8408) : quint16(crc >> 1);
        table[i] = crc;
    }
    return table;
}

constexpr std::array<quint16, 256> crcKermit = crcTable();

int checkLength(int type)
{
    return type == 2 ? 2 : type == 3 ? 3 : 1;
}

// Writes the check characters to `out` (room for three) and returns their count.
int checkInto(int type, QByteArrayView bytes, char *out)
{
    if (type == 3) {
        const quint16 crc = Kermit::crc16(bytes);
        out[0] = Kermit::tochar(crc >> 12);
        out[1] = Kermit::tochar((crc >> 6) & 63);
        out[2] = Kermit::tochar(crc & 63);
        return 3;
    }
    unsigned sum = 0;
    for (const char c : bytes)
        sum += uchar(c);
    if (type == 2) {
        out[0] = Kermit::tochar((sum >> 6) & 63);
        out[1] = Kermit::tochar(sum & 63);
        return 2;
    }
    out[0] = Kermit::tochar((sum + ((sum & 192) >> 6)) & 63);
    return 1;
}

bool checkMatches(int type, QByteArrayView packet, int dataStart)
{
    const int length = checkLength(type);
    if (packet.size() < dataStart + length)
        return false;
    char check[3];
    checkInto(type, packet.first(packet.size() - length), check);
    return packet.last(length) == QByteArrayView(check, length);
}

} // namespace

QByteArray kermitCheck(int type, QByteArrayView bytes)
{
    char check[3];
    return QByteArray(check, checkInto(type, bytes, check));
}

quint16 Kermit::crc16(QByteArrayView bytes)
{
    quint16 crc = 0;
    for (const char c : bytes)
        crc = quint16((crc >> 8) ^ crcKermit[(crc ^ uchar(c)) & 0xff]);
    return crc;
}

void Kermit::encodeUnit(uchar b, QByteArray &out) const
{
    if ((b & 128) && params.eighthBitPrefix >= 0) {
        out.append(char(params.eighthBitPrefix));
        b &= 127;
    }
    const int low = b & 127;
    if ((b & 0x60) == 0 || low == 127) {
        out.append('#');
        b = uchar(ctl(char(b)));
    } else if (low == '#' || low == params.eighthBitPrefix || low == params.repeatPrefix) {
        out.append('#');
    }
    out.append(char(b));
}

QByteArray Kermit::encode(const QByteArray &bytes) const
{
    QByteArray out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes)
        encodeUnit(uchar(c), out);
    return out;
}

QByteArray Kermit::decode(const QByteArray &bytes) const
{
    QByteArray out;
    decodeInto(bytes, out);
    return out;
}

void Kermit::decodeInto(QByteArrayView bytes, QByteArray &out) const
{
    out.resize(0);
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size;) {
        int count = 1;
        char c = bytes[i];
        if (params.repeatPrefix >= 0 && uchar(c) == params.repeatPrefix) {
            if (i + 2 >= size)
                return;
            count = unchar(bytes[i + 1]);
            i += 2;
            c = bytes[i];
        }
        uchar high = 0;
        if (params.eighthBitPrefix >= 0 && uchar(c) == params.eighthBitPrefix) {
            if (++i >= size)
                return;
            high = 128;
            c = bytes[i];
        }
        if (c == params.controlPrefix) {
            if (++i >= size)
                return;
            c = bytes[i];
            const int low = uchar(c) & 127;
            if (low >= 63 && low <= 95)
                c = ctl(c);
        }
        ++i;
        const char value = char(uchar(c) | high);
        if (count == 1)
            out.append(value);
        else if (count > 0)
            out.append(count, value);
    }
}

QByteArray Kermit::build(char type, int sequence, QByteArrayView data, int checkType) const
{
    QByteArray out;
    out.reserve(params.padCount + data.size() + 12);
    if (params.padCount > 0)
        out.append(params.padCount, params.padChar);
    out.append(SOH);
    const qsizetype start = out.size();
    const int length = checkLength(checkType);
    if (data.size() + length + 2 > 94) {
        const qsizetype n = data.size() + length;
        out.append(tochar(0));
        out.append(tochar(sequence & 63));
        out.append(type);
        out.append(tochar(int(n / 95)));
        out.append(tochar(int(n % 95)));
        char header;
        checkInto(1, QByteArrayView(out).sliced(start), &header);
        out.append(header);
    } else {
        out.append(tochar(int(data.size()) + length + 2));
        out.append(tochar(sequence & 63));
        out.append(type);
    }
    out.append(data);
    char check[3];
    out.append(check, checkInto(checkType, QByteArrayView(out).sliced(start), check));
    out.append(params.endOfLine ? params.endOfLine : '\r');
    return out;
}

qsizetype Kermit::detect(const QByteArray &bytes)
{
    for (qsizetype at = bytes.indexOf(SOH); at >= 0 && at + 3 < bytes.size();
         at = bytes.indexOf(SOH, at + 1)) {
        const uchar length = uchar(bytes[at + 1]);
        if (length >= 35 && length <= 126 && bytes[at + 2] == ' ' && bytes[at + 3] == 'S')
            return at;
    }
    return -1;
}

void Kermit::byte(char b)
{
    if (b == SOH) {
        if (inPacket)
            showPacketBytes(QByteArray(1, SOH) + packetBuffer);  // cut short by the next packet
        // Only a live Kermit starts a packet: what it printed before was a status line,
        // or noise on the line, even when the packet itself arrives damaged.
        peerSpoke = true;
        heardProtocol();
        packetBuffer.resize(0);
        inPacket = true;
        expectedLength = 0;
        return;
    }
    if (!inPacket) {
        other(b);
        return;
    }
    if (b == ownEol) {
        // The line end we asked packets to end with, before this one's length: no packet
        // holds it, so the packet was cut short, and what follows is outside it.
        inPacket = false;
        showPacketBytes(QByteArray(1, SOH) + packetBuffer);
        other(b);
        return;
    }
    packetBuffer.append(b);
    const qsizetype size = packetBuffer.size();
    if (size == 1) {
        if (b == tochar(0)) {
            expectedLength = 6;  // the extended header first
        } else if (b == tochar(1) || b == tochar(2)) {
            inPacket = false;
            showPacketBytes(QByteArray(1, SOH) + packetBuffer);
        } else {
            // Eight bits on purpose: a control character as LEN asks for 225 to 256 bytes.
            expectedLength = int(uchar(uchar(b) - 32)) + 1;
        }
        return;
    }
    if (size == 6 && packetBuffer[0] == tochar(0)) {
        char header;
        checkInto(1, QByteArrayView(packetBuffer).first(5), &header);
        const int n = unchar(packetBuffer[3]) * 95 + unchar(packetBuffer[4]);
        if (header != packetBuffer[5] || n < 1 || n > 9100) {
            inPacket = false;
            showPacketBytes(QByteArray(1, SOH) + packetBuffer);
            return;
        }
        expectedLength = 6 + n;
        return;
    }
    if (size >= expectedLength) {
        inPacket = false;
        complete(packetBuffer);
    }
}

// The body of the packet being collected, once its length is known: copied in one go up
// to the packet's end, or up to a mark or our line end, which byte() then judges. Returns
// the bytes taken, 0 when byte() takes the next one.
qsizetype Kermit::packetRun(const char *data, qsizetype size)
{
    const qsizetype have = packetBuffer.size();
    if (!inPacket || have == 0 || (packetBuffer[0] == tochar(0) && have < 6))
        return 0;
    const qsizetype want = std::min<qsizetype>(expectedLength - have, size);
    qsizetype run = 0;
    while (run < want && data[run] != SOH && data[run] != ownEol)
        ++run;
    if (run == 0)
        return 0;
    packetBuffer.append(data, run);
    if (packetBuffer.size() >= expectedLength) {
        inPacket = false;
        complete(packetBuffer);
    }
    return run;
}

void Kermit::complete(QByteArrayView packet)
{
    const int dataStart = packet[0] == tochar(0) ? 6 : 3;
    const char type = packet[2];
    const int sequence = unchar(packet[1]) & 63;
    const int type1 = 1;
    const int checkType = (type == 'S' || !negotiated) ? type1 : params.checkType;
    int matched = 0;
    if (checkMatches(checkType, packet, dataStart))
        matched = checkType;
    else if (type == 'E' && checkType != type1 && checkMatches(type1, packet, dataStart))
        matched = type1;  // the peer may report an error before it knows the check type
    else if (!negotiated && mode == Mode::Send && type == 'N' && checkMatches(ownInit.at(7) - '0', packet, dataStart))
        matched = ownInit.at(7) - '0';  // its answer to our Send-Init was lost: it asks in the check it agreed
    if (!matched) {
        showPacketBytes(QByteArray(1, SOH) + packet.toByteArray());
        return;
    }
    textUnverified = false;  // what the peer printed before was a status line
    peerVerified = true;
    lastHeardType = type;
    lastHeardSeq = sequence;
    const qsizetype dataLength = packet.size() - dataStart - checkLength(matched);
    this->packet(sequence, type, packet.sliced(dataStart, dataLength));
}
