/*
 * Converts between CP437 bytes and UTF-16 text. The table `high` drives both directions: decoding
 * indexes it directly, while encoding uses a reverse map built from it on first use, so a change
 * to `high` reaches both. The BBS variant decodes first and then rewrites the control units of the
 * finished text in place, which lets a caller supply another decoder and still get the PC glyphs.
 */
#include "terminal/emulation_cp437.h"

namespace {

constexpr std::array<char16_t, 128> high = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// What a PC shows for the C0 bytes. NUL, BEL, BS, TAB, LF, CR and ESC never reach this
// table because they stay controls; their glyphs are kept for completeness.
constexpr std::array<char16_t, 32> low = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

constexpr char16_t house = 0x2302;

bool staysControl(char16_t unit)
{
    return unit == 0x07 || unit == 0x08 || unit == 0x09 || unit == 0x0A || unit == 0x0D
           || unit == 0x1B;
}

// Indexed by UTF-16 unit, 0 where no CP437 byte shows it: a 64 KiB table trades memory
// for one load per unit on every outgoing character of a CP437 session.
using ReverseMap = std::array<unsigned char, 0x10000>;

const ReverseMap &reverseMap()
{
    static const ReverseMap map = [] {
        // Zeroed first, since 0 means no byte. It cannot clash with an entry, as stored bytes
        // start at 0x80.
        ReverseMap m{};
        // For i = 0, high[0] is 0x00C7, so m[0x00C7] becomes 0x80.
        for (int i = 0; i < 128; ++i)
            m[high[i]] = static_cast<unsigned char>(0x80 + i);
        return m;
    }();
    return map;
}

} // namespace

const std::array<char16_t, 128> &cp437High()
{
    return high;
}

QString cp437ToUnicode(const QByteArray &bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *to = text.data();
    for (const char c : bytes) {
        // char may be signed; without the cast byte 0x80 would turn negative, pass the `< 0x80`
        // test and never reach the table.
        const auto b = static_cast<unsigned char>(c);
        *to++ = QChar(b < 0x80 ? char16_t(b) : high[b - 0x80]);
    }
    return text;
}

QString cp437BbsToUnicode(const QByteArray &bytes,
                          const std::function<QString(const QByteArray &)> &decode)
{
    // An empty function falls back to plain CP437.
    QString text = decode ? decode(bytes) : cp437ToUnicode(bytes);
    // Reading and writing share one buffer: each unit read writes at most one, so `to` never
    // overtakes `from`.
    QChar *from = text.data();
    QChar *const end = from + text.size();
    QChar *to = from;
    for (; from != end; ++from) {
        const char16_t unit = from->unicode();
        if (unit == 0)
            continue;
        if (unit < 0x20 && !staysControl(unit))
            *to++ = QChar(low[unit]);
        else if (unit == 0x7F)
            *to++ = QChar(house);
        else
            *to++ = *from;
    }
    // Each dropped NUL leaves one stale unit at the end; this cuts them off.
    text.truncate(to - text.data());
    return text;
}

QByteArray unicodeToCp437(const QString &text)
{
    const ReverseMap &map = reverseMap();
    QByteArray bytes(text.size(), Qt::Uninitialized);
    char *to = bytes.data();
    for (const QChar ch : text) {
        // ASCII needs its own branch because the map holds only the upper 128 characters. The
        // glyphs in `low` are not in it either, so U+263A goes out as '?'.
        const char16_t unit = ch.unicode();
        if (unit < 0x80)
            *to++ = static_cast<char>(unit);
        else if (map[unit])
            *to++ = static_cast<char>(map[unit]);
        else
            *to++ = '?';
    }
    return bytes;
}
