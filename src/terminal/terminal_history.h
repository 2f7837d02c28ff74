#pragma once

// The lines that scrolled off the top of the screen, oldest first, kept
// compactly: a line holds its cells up to the last one that is not a blank in
// the default pen, each cell one 32-bit word (code point, index into the
// line's own small table of pens, double-width flag), or 16 bits when the line
// allows. A 200-column line of `seq` output costs some 60 bytes instead of 8 KiB.

#include "terminal/terminal_cell.h"

#include <deque>
#include <memory>
#include <vector>

class TerminalHistory {
public:
    int size() const { return int(lines.size()); }
    bool empty() const { return lines.empty(); }

    // Keeps a line `columns` wide whose first `count` cells are given; the rest
    // are blanks in the default pen.
    void push(const TerminalCell *cells, int count, int columns);
    void popBack();
    void dropFront();
    void clear();

    int columns(int line) const { return lines[size_t(line)].columns; }
    // Number of cells the line holds before its trailing default blanks.
    int stored(int line) const { return lines[size_t(line)].cells; }
    // A stored cell, a default blank up to the line's width, an all-zero cell past it.
    TerminalCell cell(int line, int column) const;

    // An erased cell in the default pen, as lines are padded with.
    static TerminalCell defaultBlank();

private:
    struct Line {
        std::unique_ptr<quint32[]> data;  // cells, then three words a pen, then clusters
        // The top bit of pens marks 16-bit cells.
        quint16 columns = 0;
        quint16 cells = 0;
        quint16 pens = 0;
        quint16 extras = 0;
    };
    std::deque<Line> lines;
    // Reused while a line is packed.
    std::vector<quint32> packedCells;
    std::vector<quint32> packedPens;
    std::vector<quint32> packedExtras;
};
