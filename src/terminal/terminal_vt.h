#pragma once

// Private to the terminal's own files: the libvterm objects behind Terminal.

#include "terminal/terminal.h"
#include "terminal/terminal_csi.h"

#include <vterm.h>

struct Terminal::Vt {
    VTerm *term = nullptr;
    VTermScreen *screen = nullptr;
    VTermState *state = nullptr;
    VTermScreenCallbacks callbacks{};
    VTermColor builtinPalette[16]{};  // libvterm's own colours, restored when ANSI-BBS mode ends
    QByteArray titleParts;            // title fragments until libvterm reports the final one
    const char *writing = nullptr;    // the bytes being written to libvterm, for checking fragments
    const char *writingEnd = nullptr;
    // A control sequence the data path has not finished reading: held in
    // pendingSequence until its end arrives, or skipped when it grew too long.
    CsiScan csi;
    qint64 pushedLines = 0;  // lines libvterm handed to the history, kept or not
    bool csiHeld = false;
    bool csiDiscarding = false;
};


// A cell with every byte zero, as libvterm's getters leave some fields unset.
inline VTermScreenCell terminalBlankCell()
{
    VTermScreenCell cell;
    memset(&cell, 0, sizeof cell);
    return cell;
}

// The code points of a cell up to the first 0 or the right-half marker,
// never past the six libvterm provides (it does not terminate a full cell).
template <typename F> inline void terminalForEachChar(const VTermScreenCell &cell, F &&f)
{
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL; ++i) {
        const uint32_t c = cell.chars[i];
        if (c == 0 || c == 0xFFFFFFFFu)
            break;
        f(c);
    }
}

constexpr int terminalMargin = 4;  // the grid starts this far in from the viewport's edges
