#include "transfer/zmodem_resync.h"

#include "transfer/zmodem.h"

#include "transfer/xfer.h"

#include <array>
#include <unordered_map>

namespace {

constexpr qsizetype longestData = 16384;  // what a subpacket may carry

// Each step of a CRC is undone from its result byte: the table entries differ in their
// top byte (CRC-32, reflected) and in their low byte (CRC-16/XMODEM).
struct Undo {
    std::array<quint32, 256> table32{};
    std::array<quint16, 256> table16{};
    std::array<quint8, 256> from32{};
    std::array<quint8, 256> from16{};
    bool unique = true;
};

constexpr Undo undoTables = [] {
    Undo undo;
    std::array<bool, 256> seen32{}, seen16{};
    for (unsigned i = 0; i < 256; ++i) {
        quint32 c32 = i;
        quint16 c16 = quint16(i << 8);
        for (int bit = 0; bit < 8; ++bit) {
            c32 = (c32 & 1) ? (c32 >> 1) ^ 0xEDB88320u : c32 >> 1;
            c16 = (c16 & 0x8000) ? quint16((c16 << 1) ^ 0x1021) : quint16(c16 << 1);
        }
        undo.table32[i] = c32;
        undo.table16[i] = c16;
        undo.unique = undo.unique && !seen32[c32 >> 24] && !seen16[c16 & 0xFF];
        seen32[c32 >> 24] = seen16[c16 & 0xFF] = true;
        undo.from32[c32 >> 24] = quint8(i);
        undo.from16[c16 & 0xFF] = quint8(i);
    }
    return undo;
}();
static_assert(undoTables.unique, "a CRC step must be undone from its result");

quint32 undo32(quint32 after, unsigned char byte)
{
    const quint8 index = undoTables.from32[after >> 24];
    return ((after ^ undoTables.table32[index]) << 8) | quint8(index ^ byte);
}

quint16 undo16(quint16 after, unsigned char byte)
{
    const quint8 index = undoTables.from16[after & 0xFF];
    return quint16(quint8(index ^ byte) << 8 | quint16(after ^ undoTables.table16[index]) >> 8);
}

} // namespace

// The register a tail must start from to end in `crc` is found by undoing the steps
// from the end; wherever it equals the register's start, the tail from there verifies.
qsizetype zmodemVerifiedFrom(QByteArrayView data, char kind, QByteArrayView crc, bool crc32, qsizetype first)
{
    qsizetype found = -1;
    if (crc32) {
        if (crc.size() < 4)
            return -1;
        quint32 reg = ~Zmodem::le(crc.toByteArray());
        reg = undo32(reg, uchar(kind));
        for (qsizetype at = data.size(); at >= first; --at) {
            if (reg == 0xFFFFFFFFu)
                found = at;
            if (at > 0)
                reg = undo32(reg, uchar(data[at - 1]));
        }
        return found;
    }
    if (crc.size() < 2)
        return -1;
    quint16 reg = quint16(uchar(crc[0]) << 8 | uchar(crc[1]));
    reg = undo16(reg, uchar(kind));
    for (qsizetype at = data.size(); at >= first; --at) {
        if (reg == 0)
            found = at;
        if (at > 0)
            reg = undo16(reg, uchar(data[at - 1]));
    }
    return found;
}

// The register after each head of the data is matched against the register each tail
// must start from: a head and a tail that meet, with only words between, rebuild it.
bool zmodemWordsInSubpacket(QByteArrayView data, char kind, QByteArrayView crc, qsizetype &from, qsizetype &to)
{
    if (crc.size() < 4 || data.isEmpty())
        return false;
    const qsizetype size = data.size();
    std::vector<quint32> needed(size_t(size) + 1);
    quint32 reg = undo32(~Zmodem::le(crc.toByteArray()), uchar(kind));
    for (qsizetype at = size; at >= 0; --at) {
        needed[size_t(at)] = reg;
        if (at > 0)
            reg = undo32(reg, uchar(data[at - 1]));
    }
    // Heads are kept only while words could follow them: a run ends at a byte no
    // terminal shows.
    std::unordered_map<quint32, qsizetype> heads;
    quint32 head = 0xFFFFFFFFu;
    int found = 0;
    for (qsizetype at = 0; at <= size && found < 2; ++at) {
        if (const auto match = heads.find(needed[size_t(at)]); match != heads.end() && match->second < at) {
            from = match->second;
            to = at;
            ++found;
        }
        if (at == size)
            break;
        if (!xferIsShown(data[at]))
            heads.clear();
        else
            heads.emplace(head, at);
        head = undoTables.table32[(head ^ uchar(data[at])) & 0xFF] ^ (head >> 8);
    }
    return found == 1;
}

bool zmodemWordsToLeaveOut(QByteArrayView data, char kind, QByteArrayView crc, bool crc32, qsizetype first,
                           qsizetype &from, qsizetype &to)
{
    from = 0;
    to = zmodemVerifiedFrom(data, kind, crc, crc32, first);
    return to >= 0 || (crc32 && zmodemWordsInSubpacket(data, kind, crc, from, to));
}

void ZmodemResync::start(bool useCrc32)
{
    running = true;
    crc32 = useCrc32;
    state = State::Data;
    raw.resize(0);
    window.resize(0);
    rawFrom.clear();
    crc.resize(0);
}

void ZmodemResync::keep(char decoded, qsizetype rawStart)
{
    if (window.size() >= 2 * longestData) {
        // Older bytes are in no subpacket still to end.
        const qsizetype drop = window.size() - longestData;
        const qsizetype rawDrop = rawFrom[size_t(drop)];
        window.remove(0, drop);
        rawFrom.erase(rawFrom.begin(), rawFrom.begin() + drop);
        for (qsizetype &at : rawFrom)
            at -= rawDrop;
        raw.remove(0, rawDrop);
        rawStart -= rawDrop;
        escapeAt -= rawDrop;
    }
    window.append(decoded);
    rawFrom.push_back(rawStart);
}

ZmodemResync::Step ZmodemResync::step(unsigned char received)
{
    raw.append(char(received));
    const qsizetype at = raw.size() - 1;
    const bool flowControl = received == 0x11 || received == 0x13 || received == 0x91 || received == 0x93;
    if (flowControl)
        return Step::More;
    switch (state) {
    case State::Data:
        if (received == zm::ZDLE) {
            state = State::Escape;
            escapeAt = at;
        } else {
            keep(char(received), at);
        }
        return Step::More;
    case State::Escape:
        if (received == zm::ZDLE)
            return Step::More;  // a run of CANs: an abort, or noise; the next byte decides
        if (received >= 0x68 && received <= 0x6B) {
            kind = char(received);
            endAt = escapeAt;
            crc.resize(0);
            state = State::Crc;
            return Step::More;
        }
        state = State::Data;
        keep(received == 0x6C ? char(0x7F) : received == 0x6D ? char(0xFF) : char(received ^ 0x40), escapeAt);
        return Step::More;
    case State::Crc:
        if (received == zm::ZDLE) {
            state = State::CrcEscape;
            return Step::More;
        }
        crc.append(char(received));
        break;
    case State::CrcEscape:
        state = State::Crc;
        crc.append(char(received == 0x6C ? 0x7F : received == 0x6D ? 0xFF : received ^ 0x40));
        break;
    }
    if (crc.size() < (crc32 ? 4 : 2))
        return Step::More;
    const auto rawAt = [this](qsizetype index) { return index < window.size() ? rawFrom[size_t(index)] : endAt; };
    qsizetype from = 0;
    qsizetype to = 0;
    if (!zmodemWordsToLeaveOut(window, kind, crc, crc32, 0, from, to))
        to = -1;
    words = to < 0 ? raw : raw.sliced(rawAt(from), rawAt(to) - rawAt(from));
    verified = raw.size() - words.size();
    state = State::Data;
    raw.resize(0);
    window.resize(0);
    rawFrom.clear();
    return to < 0 ? Step::Failed : Step::Verified;
}
