/*
 * Bytes passed to write() go through libvterm's parser, whose state layer answers with callbacks
 * that the constructor routes back to the object through the user pointer. Glyphs, erases and
 * block moves change cells in place, while a full-width scroll only reorders the row table and
 * then blanks the rows it exposes. Pens are interned: a cell holds a 16-bit id, and pen changes
 * update the two ids that later glyphs and erases stamp into cells. Rows pushed off the top are
 * copied into a capped history before their storage is reused.
 */
#pragma once

// For measuring only: a screen of our own on libvterm's state layer. The
// state's callbacks write into a grid of compact cells whose rows are reached
// through a row table, so a scroll rotates the table instead of copying cells,
// and a line that leaves the top goes to a history without its trailing blanks.
// It shows what the scroll and history path could reach without libvterm's
// screen layer, which moves its whole buffer for every scrolled line.

#include <QHash>

#include <algorithm>
#include <cstring>
#include <deque>
#include <numeric>
#include <vector>

#include <vterm.h>

class StateRing {
public:
    StateRing(int rows, int columns) : rows(rows), columns(columns)
    {
        term = vterm_new(rows, columns);
        vterm_set_utf8(term, 1);
        state = vterm_obtain_state(term);
        cells.assign(size_t(rows) * size_t(columns), Cell{});
        rowTable.resize(size_t(rows));
        std::iota(rowTable.begin(), rowTable.end(), 0);
        callbacks.putglyph = [](VTermGlyphInfo *info, VTermPos pos, void *u) {
            return self(u)->putGlyph(*info, pos);
        };
        callbacks.scrollrect = [](VTermRect rect, int down, int right, void *u) {
            return self(u)->scroll(rect, down, right);
        };
        callbacks.moverect = [](VTermRect dest, VTermRect src, void *u) { return self(u)->move(dest, src); };
        callbacks.erase = [](VTermRect rect, int, void *u) { return self(u)->erase(rect); };
        callbacks.initpen = [](void *u) { return self(u)->setPen(Pen{}); };
        callbacks.setpenattr = [](VTermAttr attr, VTermValue *value, void *u) {
            return self(u)->penAttribute(attr, *value);
        };
        // The reset calls back into erase and the pen callbacks, so the cells and row table must
        // be ready and the callbacks registered first. libvterm keeps the pointer to the callback
        // table, which is why the table is a member.
        vterm_state_set_callbacks(state, &callbacks, this);
        vterm_state_reset(state, 1);
    }
    ~StateRing() { vterm_free(term); }
    // libvterm holds pointers to this object and its callback table, and the destructor frees the
    // terminal, so a copy would share both.
    StateRing(const StateRing &) = delete;
    StateRing &operator=(const StateRing &) = delete;

    void write(const char *bytes, size_t length) { vterm_input_write(term, bytes, length); }
    size_t historyLines() const { return history.size(); }

private:
    struct Cell {
        uint32_t code = 0;  // first code point; 0 empty
        uint16_t pen = 0;
        uint16_t width = 1;
    };
    struct Pen {
        uint32_t attributes = 0;
        uint32_t foreground = 0xFF000000u;  // top byte: 0 rgb, 1 indexed, 0xFF default
        uint32_t background = 0xFF000000u;
        bool operator==(const Pen &o) const = default;
    };
    // Covers the same three fields as the equality, so equal pens find the same id.
    friend size_t qHash(const Pen &p, size_t seed) { return qHashMulti(seed, p.attributes, p.foreground, p.background); }

    static StateRing *self(void *u) { return static_cast<StateRing *>(u); }
    // The pointer stays valid because the cells are never resized, but after a scroll it may
    // belong to another screen row.
    Cell *row(int r) { return cells.data() + size_t(rowTable[size_t(r)]) * size_t(columns); }

    int putGlyph(const VTermGlyphInfo &info, VTermPos pos)
    {
        if (pos.row < 0 || pos.row >= rows || pos.col < 0 || pos.col >= columns)
            return 1;
        Cell *line = row(pos.row);
        line[pos.col] = Cell{info.chars[0], pen, uint16_t(info.width)};
        // The right half of a wide glyph gets a marker that is not 0, so keep() does not take it
        // for an empty cell.
        if (info.width == 2 && pos.col + 1 < columns)
            line[pos.col + 1] = Cell{0xFFFFFFFFu, pen, 1};
        return 1;
    }

    int scroll(VTermRect rect, int down, int right)
    {
        // Whole rows only; libvterm falls back to moverect and erase otherwise.
        if (right != 0 || rect.start_col != 0 || rect.end_col != columns)
            return 0;
        const int height = rect.end_row - rect.start_row;
        if (std::abs(down) >= height) {
            erase(rect);
            return 1;
        }
        // Must run before the rotation and the erase, while the leaving rows are still in place. A
        // region that starts below the top row adds nothing to the history.
        if (down > 0 && rect.start_row == 0)
            for (int r = 0; r < down; ++r)
                keep(row(r));
        auto first = rowTable.begin() + rect.start_row;
        auto last = rowTable.begin() + rect.end_row;
        // With 50 rows and down = 1, entry 0 moves to the end and row 49 is blanked; with down =
        // -2, the last two entries come to the front and rows 0 and 1 are blanked. The exposed
        // rows still hold the old text until the erase.
        if (down > 0)
            std::rotate(first, first + down, last);
        else
            std::rotate(first, last + down, last);
        const VTermRect fresh = down > 0 ? VTermRect{rect.end_row - down, rect.end_row, 0, columns}
                                         : VTermRect{rect.start_row, rect.start_row - down, 0, columns};
        erase(fresh);
        return 1;
    }

    int move(VTermRect dest, VTermRect src)
    {
        const int width = dest.end_col - dest.start_col;
        const bool upward = dest.start_row < src.start_row;
        const int height = dest.end_row - dest.start_row;
        for (int i = 0; i < height; ++i) {
            // Rows are copied in the order that reads each source row before an overlapping
            // destination overwrites it; memmove covers overlap within a row.
            const int k = upward ? i : height - 1 - i;
            std::memmove(row(dest.start_row + k) + dest.start_col, row(src.start_row + k) + src.start_col,
                         sizeof(Cell) * size_t(width));
        }
        return 1;
    }

    int erase(VTermRect rect)
    {
        // Blanks carry the current background but no other attributes or foreground.
        const Cell blank{0, erasePen, 1};
        for (int r = qMax(0, rect.start_row); r < qMin(rows, rect.end_row); ++r)
            std::fill(row(r) + qMax(0, rect.start_col), row(r) + qMin(columns, rect.end_col), blank);
        return 1;
    }

    void keep(const Cell *line)
    {
        int count = columns;
        // Id 0 is the default pen, so blanks with a coloured background stay. A wholly blank line
        // is stored as an empty vector and still counts as a line.
        while (count > 0 && line[count - 1].code == 0 && line[count - 1].pen == 0)
            --count;
        history.emplace_back(line, line + count);
        if (history.size() > 10000)
            history.pop_front();
    }

    int penAttribute(VTermAttr attr, const VTermValue &value)
    {
        Pen next = current;
        const auto colour = [](const VTermColor &c) {
            // Tested first, because a default colour also carries an rgb or indexed type.
            // Otherwise index 1 becomes 0x01000001 and rgb 255, 128, 0 becomes 0x00FF8000.
            if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c))
                return 0xFF000000u;
            if (VTERM_COLOR_IS_INDEXED(&c))
                return 0x01000000u | c.indexed.idx;
            return uint32_t(c.rgb.red) << 16 | uint32_t(c.rgb.green) << 8 | c.rgb.blue;
        };
        switch (attr) {
        case VTERM_ATTR_FOREGROUND:
            next.foreground = colour(value.color);
            break;
        case VTERM_ATTR_BACKGROUND:
            next.background = colour(value.color);
            break;
        default: {
            // Each attribute owns two bits at twice its enum value: underline, 2, uses bits 4 and
            // 5, so a double underline (2) sets 0x20.
            const uint32_t bit = 1u << (int(attr) * 2);
            const uint32_t bits = uint32_t(value.number & 3) << (int(attr) * 2);
            next.attributes = (next.attributes & ~(bit | bit << 1)) | bits;
        }
        }
        return setPen(next);
    }

    int setPen(const Pen &next)
    {
        current = next;
        auto it = penIds.constFind(next);
        if (it == penIds.constEnd()) {
            // A new pen takes the table's size as its id: the first one after the default gets 1.
            it = penIds.insert(next, uint16_t(penIds.size()));
        }
        // The id is copied out before the second insert, which may rehash and invalidate the
        // iterator.
        pen = *it;
        Pen background;
        background.background = next.background;
        auto found = penIds.constFind(background);
        if (found == penIds.constEnd())
            found = penIds.insert(background, uint16_t(penIds.size()));
        erasePen = *found;
        return 1;
    }

    VTerm *term = nullptr;
    VTermState *state = nullptr;
    VTermStateCallbacks callbacks{};
    int rows;
    int columns;
    std::vector<Cell> cells;
    // Always a permutation of the row numbers, so no two screen rows share storage.
    std::vector<int> rowTable;  // screen row -> row of `cells`
    std::deque<std::vector<Cell>> history;
    QHash<Pen, uint16_t> penIds{{Pen{}, 0}};
    Pen current;
    uint16_t pen = 0;
    uint16_t erasePen = 0;
};
