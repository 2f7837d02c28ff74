// TerminalHistory: packing and unpacking the compact history lines.

#include "terminal/terminal_history.h"

#include <cstring>

namespace {

// A cell word: bits 0-20 the code, 21-30 the pen, 31 double width. Codes above
// the last code point name the right half of a wide character or a cluster
// (several code points, or one out of range) kept after the pens.
constexpr quint32 codeMask = 0x1FFFFF;
constexpr quint32 lastCodePoint = 0x10FFFF;
// A cluster's code is this base plus the offset of its first word among the line's extras.
constexpr quint32 clusterBase = 0x110000;
constexpr quint32 rightHalfCode = 0x1FFFFF;
constexpr int penShift = 21;
constexpr quint32 penMask = 0x3FF;  // 1024 pens: more than the 1000 columns a line can have
constexpr quint32 wideBit = 0x80000000u;
// Attributes, foreground and background, in that order.
constexpr int penWords = 3;
// A line of characters below U+0800 in at most 32 pens keeps 16-bit cells:
// bits 0-10 the code point, 11-15 the pen.
constexpr quint32 narrowLastCode = 0x7FF;
constexpr int narrowPens = 32;
constexpr int narrowPenShift = 11;
// A narrow line has at most 32 pens, which leaves the top bit free; mask it off before using the
// count.
constexpr quint16 narrowFlag = 0x8000;  // in Line::pens

// unpackAttributes() has to mirror these shifts. The fields wider than one bit are underline
// (1-2), font (8-11), dhl (13-14) and baseline (16-17).
quint32 packAttributes(const TerminalAttributes &a)
{
    return a.bold | a.underline << 1 | a.italic << 3 | a.blink << 4 | a.reverse << 5 | a.conceal << 6
        | a.strike << 7 | a.font << 8 | a.dwl << 12 | a.dhl << 13 | a.small << 15 | a.baseline << 16;
}

TerminalAttributes unpackAttributes(quint32 w)
{
    // For example 0x205 gives bold, underline 2 and font 2.
    TerminalAttributes a;
    a.bold = w & 1;
    a.underline = w >> 1 & 3;
    a.italic = w >> 3 & 1;
    a.blink = w >> 4 & 1;
    a.reverse = w >> 5 & 1;
    a.conceal = w >> 6 & 1;
    a.strike = w >> 7 & 1;
    a.font = w >> 8 & 15;
    a.dwl = w >> 12 & 1;
    a.dhl = w >> 13 & 3;
    a.small = w >> 15 & 1;
    a.baseline = w >> 16 & 3;
    return a;
}

quint32 packColour(const TerminalColour &c)
{
    // The kind goes in the top byte, above either three colour bytes or an index: red 255, green
    // 128, blue 0 has the payload 0xFF8000.
    const quint32 payload =
        c.kind == TerminalColour::Kind::Rgb ? quint32(c.red) << 16 | quint32(c.green) << 8 | c.blue : c.index;
    return quint32(c.kind) << 24 | payload;
}

TerminalColour unpackColour(quint32 w)
{
    TerminalColour c;
    c.kind = TerminalColour::Kind(w >> 24);
    if (c.kind == TerminalColour::Kind::Rgb) {
        c.red = quint8(w >> 16);
        c.green = quint8(w >> 8);
        c.blue = quint8(w);
    } else {
        c.index = quint8(w);
    }
    return c;
}

}  // namespace

TerminalCell TerminalHistory::defaultBlank()
{
    TerminalCell blank;
    blank.width = 1;
    blank.fg.kind = TerminalColour::Kind::DefaultForeground;
    blank.bg.kind = TerminalColour::Kind::DefaultBackground;
    return blank;
}

// Packs a line into three buffers kept between calls, then copies them into one block of exact
// size: cells, pens, extras. Columns from count up to lineColumns are not stored and read back as
// defaultBlank(), so a caller may leave out only trailing cells that look like that.
void TerminalHistory::push(const TerminalCell *cells, int count, int lineColumns)
{
    // Both numbers are stored in 16 bits, and there can be no more cells than columns.
    lineColumns = qBound(0, lineColumns, 0xFFFF);
    count = qBound(0, count, lineColumns);
    packedCells.resize(size_t(count));
    packedPens.clear();
    packedExtras.clear();
    int lastPen = -1;
    quint32 lastWords[penWords] = {};
    bool narrow = true;
    for (int i = 0; i < count; ++i) {
        const TerminalCell &cell = cells[i];
        const quint32 words[penWords] = {packAttributes(cell.attrs), packColour(cell.fg), packColour(cell.bg)};
        // Runs of one pen are the rule: the previous cell's pen is tried first.
        if (lastPen < 0 || std::memcmp(words, lastWords, sizeof words) != 0) {
            lastPen = -1;
            // Pens are numbered by first use, so cells styled A A B A get 0 0 1 0.
            for (size_t p = 0; p < packedPens.size(); p += penWords)
                if (std::memcmp(&packedPens[p], words, sizeof words) == 0) {
                    lastPen = int(p / penWords);
                    break;
                }
            if (lastPen < 0) {
                lastPen = int(packedPens.size() / penWords);
                packedPens.insert(packedPens.end(), words, words + penWords);
            }
            std::memcpy(lastWords, words, sizeof words);
        }
        quint32 code;
        const char32_t first = cell.chars[0];
        const bool single = cell.chars[1] == 0;
        // An empty cell has a first character of 0 and is stored as code 0.
        if (single && first <= lastCodePoint) {
            code = first;
        } else if (single && first == TerminalCell::rightHalf) {
            code = rightHalfCode;
        } else {
            // The cluster starts with its length, filled in once the characters are counted. If e
            // with U+0301 comes first, its code is 0x110000 and the extras are 2, 0x65, 0x301; the
            // next cluster gets 0x110003.
            code = clusterBase + quint32(packedExtras.size());
            const size_t at = packedExtras.size();
            packedExtras.push_back(0);
            for (const char32_t c : cell.chars) {
                if (c == 0)
                    break;
                packedExtras.push_back(c);
            }
            packedExtras[at] = quint32(packedExtras.size() - at - 1);
        }
        // An A in pen 2 becomes 0x400041.
        packedCells[size_t(i)] = code | quint32(lastPen) << penShift | (cell.width == 2 ? wideBit : 0);
        // One cell that does not fit makes the whole line wide; right halves and clusters have
        // codes far above the limit.
        narrow = narrow && code <= narrowLastCode && lastPen < narrowPens && cell.width != 2;
    }
    if (narrow) {
        // Two cells a word, in place: cell i goes to half i, never past what was read.
        auto *halves = reinterpret_cast<quint16 *>(packedCells.data());
        for (int i = 0; i < count; ++i) {
            const quint32 w = packedCells[size_t(i)];
            // The same A in pen 2 becomes 0x1041.
            const quint16 half = quint16((w & codeMask) | ((w >> penShift) & penMask) << narrowPenShift);
            std::memcpy(halves + i, &half, sizeof half);
        }
        // Rounded up: five cells take three words, and the spare half is never read.
        packedCells.resize(size_t(count + 1) / 2);
    }

    Line line;
    line.columns = quint16(lineColumns);
    line.cells = quint16(count);
    line.pens = quint16(packedPens.size() / penWords) | (narrow ? narrowFlag : 0);
    line.extras = quint16(packedExtras.size());
    const size_t words = packedCells.size() + packedPens.size() + packedExtras.size();
    // A line without cells gets no block; cell() returns before it would read one.
    if (words > 0) {
        line.data.reset(new quint32[words]);
        quint32 *to = line.data.get();
        std::memcpy(to, packedCells.data(), packedCells.size() * sizeof(quint32));
        to += packedCells.size();
        std::memcpy(to, packedPens.data(), packedPens.size() * sizeof(quint32));
        to += packedPens.size();
        if (!packedExtras.empty())
            std::memcpy(to, packedExtras.data(), packedExtras.size() * sizeof(quint32));
    }
    lines.push_back(std::move(line));
}

// Undoes push() for one cell. A position outside the history or the line gives a
// default-constructed TerminalCell, unlike a column that was left out, which gives a blank with
// default colours.
TerminalCell TerminalHistory::cell(int index, int column) const
{
    if (index < 0 || index >= size() || column < 0)
        return TerminalCell();
    const Line &line = lines[size_t(index)];
    if (column >= line.columns)
        return TerminalCell();
    if (column >= line.cells)
        return defaultBlank();
    const quint32 *data = line.data.get();
    const bool narrow = line.pens & narrowFlag;
    quint32 word;
    if (narrow) {
        quint16 half;
        std::memcpy(&half, reinterpret_cast<const char *>(data) + size_t(column) * sizeof half, sizeof half);
        // Widened to the layout of a full cell word, so the code below serves both; 0x1041 becomes
        // 0x400041 again and the width bit stays clear.
        word = (half & narrowLastCode) | quint32(half >> narrowPenShift) << penShift;
    } else {
        word = data[column];
    }
    // Has to round as push() does, since the pens start right after the cells.
    const size_t cellWords = narrow ? size_t(line.cells + 1) / 2 : line.cells;
    const quint32 *pen = data + cellWords + size_t((word >> penShift) & penMask) * penWords;
    TerminalCell cell;
    cell.width = word & wideBit ? 2 : 1;
    cell.attrs = unpackAttributes(pen[0]);
    cell.fg = unpackColour(pen[1]);
    cell.bg = unpackColour(pen[2]);
    const quint32 code = word & codeMask;
    if (code <= lastCodePoint) {
        cell.chars[0] = code;
    } else if (code == rightHalfCode) {
        cell.chars[0] = TerminalCell::rightHalf;
    } else {
        // The extras follow the pens, and the code gives the offset of the cluster's length word.
        const quint32 *cluster = data + cellWords + size_t(line.pens & ~narrowFlag) * penWords + (code - clusterBase);
        const quint32 n = qMin<quint32>(cluster[0], TerminalCell::maxChars);
        for (quint32 i = 0; i < n; ++i)
            cell.chars[i] = cluster[i + 1];
    }
    return cell;
}

// Removes the newest line, the one pushed last; does nothing when empty.
void TerminalHistory::popBack()
{
    if (!lines.empty())
        lines.pop_back();
}

// Removes the oldest line, which moves every remaining index down by one.
void TerminalHistory::dropFront()
{
    if (!lines.empty())
        lines.pop_front();
}

void TerminalHistory::clear()
{
    lines.clear();
    // clear() may keep the container's own storage, so this asks for it back.
    lines.shrink_to_fit();
}
