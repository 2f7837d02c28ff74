/*
 * Turns ZMODEM headers and data subpackets into wire bytes and reads the peer's bytes back one at
 * a time. Outgoing frames get their CRC from the plain bytes, are then escaped, and leave through
 * onSend. Incoming bytes drive the rxState machine in byte(), which hunts for a header, checks it
 * and passes it to header(), then gathers subpackets for subpacket() for as long as inData stays
 * set. The decoder's state (escaped, canCount, headerBytes, dataBytes) is shared between calls, so
 * bytes must be fed in the order they arrived.
 */
#include "transfer/zmodem.h"

#include <array>

using namespace zm;

namespace {

// Most decoded bytes one subpacket may hold. feedData() stops at this size, and byte() fails the
// subpacket on the first byte beyond it.
constexpr int maxSubpacket = 16384;

// Indexed by the top byte of the register, most significant bit first: entry 1 is 0x1021.
constexpr std::array<quint16, 256> crc16Table = [] {
    std::array<quint16, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        quint16 crc = quint16(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
        table[i] = crc;
    }
    return table;
}();

// Bit-reflected, so the low byte of the register is the index: entry 0x80 shifts right seven
// times, then becomes 0xEDB88320.
constexpr std::array<quint32, 256> crc32Table = [] {
    std::array<quint32, 256> table{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        table[i] = crc;
    }
    return table;
}();

// Bytes that never travel bare: ZDLE itself, XON/XOFF with and without the high bit,
// DLE for modems, and CR so a telnet hop cannot turn CR into CR NUL.
constexpr std::array<bool, 256> mustEscape = [] {
    std::array<bool, 256> table{};
    for (unsigned char c : {0x0D, 0x10, 0x11, 0x13, 0x18, 0x8D, 0x90, 0x91, 0x93})
        table[c] = true;
    return table;
}();

// What a receiver drops or must look at in a binary frame; everything else is plain data.
constexpr std::array<bool, 256> specialInFrame = [] {
    // Must hold every byte that escapedByte() does not pass through unchanged. One left out would
    // be copied by feedData() as data and break the CRC.
    std::array<bool, 256> table{};
    for (unsigned char c : {0x11, 0x13, 0x18, 0x91, 0x93})
        table[c] = true;
    return table;
}();

void appendHex(QByteArray &out, unsigned char value)
{
    static const char digits[] = "0123456789abcdef";
    out.append(digits[value >> 4]);
    out.append(digits[value & 0x0F]);
}

int hexValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A receiver that asks for it (rz -e: ESCCTL) drops every bare control character,
// with or without the high bit, so those travel escaped as well.
void appendEscaped(QByteArray &out, const char *data, qsizetype size, bool escapeControl = false)
{
    // Start of the bytes not yet copied. For 41 18 42, the 18 flushes 41, writes 18 58 and moves
    // the run to index 2; the last append adds 42.
    qsizetype run = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        // Masking with 0x60 gives zero for 0x00-0x1F and 0x80-0x9F, the control characters of both
        // halves.
        if (!mustEscape[c] && !(escapeControl && (c & 0x60) == 0))
            continue;
        out.append(data + run, i - run);
        out.append(char(ZDLE));
        out.append(char(c ^ 0x40));
        run = i + 1;
    }
    out.append(data + run, size - run);
}

// The type byte and the four argument bytes, least significant first.
std::array<char, 5> headerBody(int type, quint32 argument)
{
    // An argument of 0x00012345 goes out as 45 23 01 00.
    return {char(type), char(argument & 0xFF), char((argument >> 8) & 0xFF),
            char((argument >> 16) & 0xFF), char((argument >> 24) & 0xFF)};
}

// Appends the CRC unescaped, so the caller still has to escape it. The byte orders differ: CRC-32
// goes least significant byte first, CRC-16 most significant first. `withEnd` adds the frame end
// to the sum, which subpackets need and headers do not have.
void appendCrc(QByteArray &checked, const char *data, qsizetype size, char frameEnd, bool withEnd, bool crc32)
{
    if (crc32) {
        quint32 crc = zmodemCrc32(data, size);
        if (withEnd)
            crc = zmodemCrc32(&frameEnd, 1, crc);
        for (int i = 0; i < 4; ++i)
            checked.append(char((crc >> (8 * i)) & 0xFF));
    } else {
        quint16 crc = zmodemCrc16(data, size);
        if (withEnd)
            crc = zmodemCrc16(&frameEnd, 1, crc);
        checked.append(char(crc >> 8));
        checked.append(char(crc & 0xFF));
    }
}

} // namespace

// There is no final inversion, so passing one call's result as the next call's `crc` equals one
// pass over the joined data.
quint16 zmodemCrc16(const char *data, qsizetype size, quint16 crc)
{
    for (qsizetype i = 0; i < size; ++i)
        crc = quint16((crc << 8) ^ crc16Table[((crc >> 8) ^ static_cast<unsigned char>(data[i])) & 0xFF]);
    return crc;
}

quint32 zmodemCrc32(const char *data, qsizetype size, quint32 crc)
{
    // Inverting on entry undoes the inversion of the previous result, so calls can be chained here
    // too. A `crc` of 0 starts the register at all ones.
    crc = ~crc;
    for (qsizetype i = 0; i < size; ++i)
        crc = (crc >> 8) ^ crc32Table[(crc ^ static_cast<unsigned char>(data[i])) & 0xFF];
    return ~crc;
}

QByteArray zmodemHexHeader(int type, quint32 argument)
{
    const std::array<char, 5> body = headerBody(type, argument);
    const quint16 crc = zmodemCrc16(body.data(), qsizetype(body.size()));
    QByteArray out;
    // Four bytes of prefix, fourteen hex digits, CR LF and an optional XON make 21.
    out.reserve(21);
    out.append("\x2a\x2a\x18\x42", 4);
    for (char c : body)
        appendHex(out, static_cast<unsigned char>(c));
    appendHex(out, crc >> 8);
    appendHex(out, crc & 0xFF);
    // The line feed carries the high bit; skipTrailer() masks that bit off when reading.
    out.append("\x0d\x8a", 2);
    if (type != ZACK && type != ZFIN)
        out.append('\x11');
    return out;
}

QByteArray zmodemBinaryHeader(int type, quint32 argument, bool crc32, bool escapeControl)
{
    const std::array<char, 5> body = headerBody(type, argument);
    QByteArray checked(body.data(), qsizetype(body.size()));
    appendCrc(checked, body.data(), qsizetype(body.size()), 0, false, crc32);
    QByteArray out;
    // Three prefix bytes stay bare, and at worst each checked byte doubles: 3 + 2 * 9 = 21 with
    // CRC-32.
    out.reserve(3 + 2 * checked.size());
    out.append(char(ZPAD));
    out.append(char(ZDLE));
    out.append(char(crc32 ? ZBIN32 : ZBIN));
    appendEscaped(out, checked.constData(), checked.size(), escapeControl);
    return out;
}

void zmodemAppendSubpacket(QByteArray &out, const char *data, qsizetype size, char frameEnd, bool crc32,
                           bool escapeControl)
{
    // The sum covers the data before escaping, because the receiver checks what it has decoded.
    QByteArray crc;
    appendCrc(crc, data, size, frameEnd, true, crc32);
    appendEscaped(out, data, size, escapeControl);
    // This ZDLE must go out bare: escaped, it would read as a data byte 0x18 rather than announce
    // the frame end.
    out.append(char(ZDLE));
    out.append(frameEnd);
    appendEscaped(out, crc.constData(), crc.size(), escapeControl);
    if (frameEnd == ZCRCW)
        out.append('\x11');
}

QByteArray zmodemSubpacket(const QByteArray &data, char frameEnd, bool crc32, bool escapeControl)
{
    QByteArray out;
    // An eighth is left for escapes, so 1024 bytes reserve 1168; data with more escapes only makes
    // the buffer grow.
    out.reserve(data.size() + data.size() / 8 + 16);
    zmodemAppendSubpacket(out, data.constData(), data.size(), frameEnd, crc32, escapeControl);
    return out;
}

// Looks for the start of a hex header of type 00 (the peer sends, so a download) or 01 (the peer
// receives, so an upload). Returns the index of its first pad byte, or -1 with `kind` set to None.
// All six bytes must be in `data`; a prefix cut at its end is not found.
int Zmodem::detect(const QByteArray &data, Start *kind)
{
    static const QByteArray download("\x2a\x2a\x18\x42\x30\x30", 6);
    static const QByteArray upload("\x2a\x2a\x18\x42\x30\x31", 6);
    const qsizetype down = data.indexOf(download);
    const qsizetype up = data.indexOf(upload);
    Start found = None;
    qsizetype index = -1;
    // When both are present, the earlier one decides.
    if (down >= 0 && (up < 0 || down < up)) {
        found = Download;
        index = down;
    } else if (up >= 0) {
        found = Upload;
        index = up;
    }
    if (kind)
        *kind = found;
    return int(index);
}

QByteArray Zmodem::escape(const QByteArray &bytes)
{
    QByteArray out;
    out.reserve(bytes.size() + bytes.size() / 8 + 8);
    appendEscaped(out, bytes.constData(), bytes.size());
    return out;
}

quint32 Zmodem::le(const QByteArray &bytes)
{
    quint32 value = 0;
    // Missing high bytes count as zero and bytes past the fourth are ignored. The unsigned cast
    // keeps 0x80 from spreading its sign into the upper bytes.
    for (qsizetype i = 0; i < bytes.size() && i < 4; ++i)
        value |= quint32(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return value;
}

void Zmodem::sendHex(int type, quint32 argument)
{
    // The header and the flag are stored before onSend runs, so code called from there already
    // sees them.
    lastHeader = zmodemHexHeader(type, argument);
    answerUnread = answerStartsStream(type);
    if (onSend)
        onSend(lastHeader);
}

void Zmodem::sendBinary(int type, quint32 argument)
{
    lastHeader = zmodemBinaryHeader(type, argument, txCrc32, txEscapeControl);
    if (onSend)
        onSend(lastHeader);
}

void Zmodem::sendData(const QByteArray &data, char kind)
{
    // Data leaves lastHeader alone, so it still holds the last header sent.
    if (onSend)
        onSend(zmodemSubpacket(data, kind, txCrc32, txEscapeControl));
}

// What may follow a ZDLE: a frame end, an escaped DEL, or a byte with 0x40 set and 0x20
// clear, which is what escaping makes of a control character. XON and XOFF between the
// two are the line's flow control.
bool Zmodem::escapeFollows(unsigned char received)
{
    return (received >= 0x68 && received <= 0x6D) || (received & 0x60) == 0x40;
}

// Returns true when `out` holds a decoded byte, with `end` set if that byte is a frame end; false
// when the byte was swallowed. So 18 58 yields data 0x18 on its second byte, and 18 68 yields the
// end 0x68.
bool Zmodem::escapedByte(unsigned char received, unsigned char &out, bool &end)
{
    end = false;
    if (received == ZDLE) {
        // A repeated ZDLE leaves the escape pending and lengthens the run. Five in a row are a
        // cancel; any other byte restarts the count.
        if (++canCount >= 5)
            hostCancelled();
        else
            escaped = true;
        return false;
    }
    canCount = 0;
    const bool flowControl = received == 0x11 || received == 0x13 || received == 0x91 || received == 0x93;
    if (escaped && hearingAfterCancel && !escapeFollows(received)) {
        // No sender escapes to this: the frame is broken, and what follows is no one's
        // frame until it verifies.
        escaped = flowControl;
        if (!flowControl)
            rxState = Rx::Hunt;
        return false;
    }
    if (escaped) {
        escaped = false;
        // These four are frame ends and keep their value. The next two need their own cases, since
        // flipping 0x40 would turn 0x6C into 0x2C instead of DEL.
        if (received >= 0x68 && received <= 0x6B) {
            out = received;
            end = true;
        } else if (received == 0x6C) {
            out = 0x7F;
        } else if (received == 0x6D) {
            out = 0xFF;
        } else {
            out = received ^ 0x40;
        }
        return true;
    }
    // Bare flow control comes from the line: a sender's own 0x11 arrives as 18 51.
    if (flowControl)
        return false;
    out = received;
    return true;
}

// Copies a run of plain subpacket bytes at once; what needs a look goes through byte().
void Zmodem::feedData(const char *&cursor, const char *end)
{
    // Needs Rx::Data with no escape pending, as bytes are copied undecoded. With no room left
    // nothing is taken, and byte() gets the byte that overflows.
    const qsizetype room = maxSubpacket - dataBytes.size();
    const char *limit = cursor + std::min<qsizetype>(room, end - cursor);
    const char *run = cursor;
    while (run < limit && !specialInFrame[static_cast<unsigned char>(*run)])
        ++run;
    if (run == cursor)
        return;
    dataBytes.append(cursor, run - cursor);
    canCount = 0;
    cursor = run;
}

// A hex header ends in CR LF, which belongs to it: it is neither the data that may
// follow (sz -e sends ZSINIT as a hex header) nor text after the closing ZFIN.
bool Zmodem::skipTrailer(unsigned char received)
{
    // Counts down: 2 waits for CR, 1 for LF, 0 for nothing. The first byte that does not fit ends
    // the trailer and is read normally.
    if (hexTrailer == 0)
        return false;
    const unsigned char low = received & 0x7F;
    const bool skip = hexTrailer == 2 ? low == 0x0D : low == 0x0A;
    hexTrailer = hexTrailer == 2 && skip ? 1 : 0;
    return skip;
}

void Zmodem::byte(unsigned char received)
{
    // Comes before the state machine because Rx::Data may already be set, and the CR LF would then
    // count as data.
    if (skipTrailer(received))
        return;
    if (!heldAnswer.isEmpty() && !xferIsShown(char(received))) {
        releaseHeldAnswer();  // no shell prints this: the peer is alive after all
        if (senderStreams && mode == Mode::Receiving && stage == Stage::FileData)
            resync.start(rxCrc32);
    }
    // While resynchronising, streamByte() sees the byte first, except inside a subpacket; the
    // states below get only what it declines.
    if (resync.active() && !hearingAfterCancel && mode == Mode::Receiving && rxState != Rx::Data
        && rxState != Rx::DataCrc && streamByte(received))
        return;
    unsigned char out = 0;
    bool end = false;
    switch (rxState) {
    case Rx::Hunt:
        if (received == ZDLE) {
            if (++canCount >= 5)
                hostCancelled();
            return;
        }
        canCount = 0;
        if (received == ZPAD)
            rxState = Rx::Pad;
        else if (!hearingAfterCancel && !resync.active() && peerText.hear(char(received), shown))
            heardText();
        return;
    case Rx::Pad:
        if (received == ZDLE)
            rxState = Rx::PadZdle;
        else if (received != ZPAD)
            rxState = Rx::Hunt;
        return;
    case Rx::PadZdle:
        frameFormat = char(received);
        headerBytes.clear();
        // An escape left over from a broken frame would garble the first header byte.
        escaped = false;
        rxState = received == ZHEX ? Rx::HexHeader
                  : (received == ZBIN || received == ZBIN32) ? Rx::BinaryHeader
                                                             : Rx::Hunt;
        return;
    case Rx::HexHeader: {
        if (hexValue(received) < 0) {
            rxState = Rx::Hunt;
            return;
        }
        headerBytes.append(char(received));
        // Fourteen digits are seven bytes: type, four of argument, two of CRC.
        if (headerBytes.size() < 14)
            return;
        // Set before header() is called, so that a state chosen there is not overwritten.
        rxState = Rx::Hunt;
        char decoded[7];
        for (int i = 0; i < 7; ++i)
            decoded[i] = char(hexValue(uchar(headerBytes[2 * i])) << 4 | hexValue(uchar(headerBytes[2 * i + 1])));
        const quint16 crc = zmodemCrc16(decoded, 5);
        if (crc != quint16(uchar(decoded[5]) << 8 | uchar(decoded[6])))
            return;
        rxCrc32 = false;
        hexTrailer = 2;
        header(uchar(decoded[0]), QByteArray(decoded + 1, 4));
        // Checked after header(), so no subpacket is awaited once the transfer is idle, unless
        // bytes are still heard after a cancel.
        if (inData && (mode != Mode::Idle || hearingAfterCancel)) {
            rxState = Rx::Data;
            emptyData();
        }
        return;
    }
    case Rx::BinaryHeader: {
        if (!escapedByte(received, out, end))
            return;
        if (end) {
            rxState = Rx::Hunt;
            return;
        }
        headerBytes.append(char(out));
        const bool crc32 = uchar(frameFormat) == ZBIN32;
        // Counted after decoding: five bytes of header plus four or two of CRC.
        if (headerBytes.size() < (crc32 ? 9 : 7))
            return;
        rxState = Rx::Hunt;
        const bool good = crc32 ? zmodemCrc32(headerBytes.constData(), 5) == le(headerBytes.mid(5, 4))
                                : zmodemCrc16(headerBytes.constData(), 5)
                                      == quint16(uchar(headerBytes[5]) << 8 | uchar(headerBytes[6]));
        if (!good) {
            if (mode == Mode::Receiving)
                answerDamaged(ZNAK, 0, headerBytes);
            return;
        }
        // The header's format also fixes the CRC width of the subpackets behind it.
        rxCrc32 = crc32;
        header(uchar(headerBytes[0]), headerBytes.mid(1, 4));
        if (inData && (mode != Mode::Idle || hearingAfterCancel)) {
            rxState = Rx::Data;
            emptyData();
        }
        return;
    }
    case Rx::Data:
        if (!escapedByte(received, out, end))
            return;
        if (end) {
            frameEnd = char(out);
            // Reused from here to collect the subpacket's CRC.
            headerBytes.clear();
            rxState = Rx::DataCrc;
            return;
        }
        // Differs only for an escaped byte; its place in the data and its raw form are remembered.
        if (out != received) {
            lastEscapeAt = dataBytes.size();
            lastEscapeRaw = char(received);
        }
        dataBytes.append(char(out));
        if (dataBytes.size() > maxSubpacket) {
            // An oversized subpacket is reported as failed, with no data, and the reader goes back
            // to hunting for a header.
            inData = false;
            rxState = Rx::Hunt;
            emptyData();
            subpacket(QByteArray(), 0, false);
        }
        return;
    case Rx::DataCrc: {
        if (!escapedByte(received, out, end))
            return;
        headerBytes.append(char(out));
        if (headerBytes.size() < (rxCrc32 ? 4 : 2))
            return;
        bool good;
        if (rxCrc32) {
            const quint32 crc = zmodemCrc32(&frameEnd, 1, zmodemCrc32(dataBytes.constData(), dataBytes.size()));
            good = crc == le(headerBytes);
        } else {
            const quint16 crc = zmodemCrc16(&frameEnd, 1, zmodemCrc16(dataBytes.constData(), dataBytes.size()));
            good = crc == quint16(uchar(headerBytes[0]) << 8 | uchar(headerBytes[1]));
        }
        rxState = Rx::Hunt;
        subpacket(dataBytes, frameEnd, good);
        emptyData();
        // Decided after subpacket(), so a transfer or data phase that ended there is not
        // continued.
        if (mode != Mode::Idle || hearingAfterCancel)
            rxState = inData ? Rx::Data : Rx::Hunt;
        return;
    }
    case Rx::Closing:
        if (received == 'O') {
            // Starting from 0, the second 'O' finishes the transfer.
            if (++retries > 1)
                done(true, QString());
        } else if (received == ZPAD) {
            rxState = Rx::Pad;
        } else {
            // Not part of the closing, so the byte is kept in leftover before the transfer is
            // declared done.
            leftover.append(char(received));
            done(true, QString());
        }
        return;
    }
}
