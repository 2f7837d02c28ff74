#pragma once

// Private to the terminal's own files: the libvterm objects behind Terminal.

#include "terminal/terminal.h"
#include "terminal/terminal_csi.h"
#include "terminal/terminal_repeat.h"

#include <vterm.h>

struct Terminal::Vt {
    explicit Vt(Terminal &owner) : owner(owner) {}

    // The history's side of libvterm's scrollback callbacks.
    void pushLine(int columns, const VTermScreenCell *cells);
    bool popLine(int columns, VTermScreenCell *cells);

    Terminal &owner;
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
    RepeatGuard repeatGuard;  // follows every byte written, for the REPs that come
    qint64 pushedLines = 0;  // lines libvterm handed to the history, kept or not
    bool csiHeld = false;
    bool csiDiscarding = false;
    std::vector<TerminalCell> lineCells;  // a pushed line on its way into the history
};

// A cell with every byte zero, as libvterm's getters leave some fields unset.
inline VTermScreenCell terminalBlankCell()
{
    VTermScreenCell cell;
    memset(&cell, 0, sizeof cell);
    return cell;
}

// The attributes libvterm's cells and ours share, copied either way.
template <typename To, typename From> inline void terminalCopyAttributes(To &to, const From &from)
{
    to.bold = from.bold;
    to.underline = from.underline;
    to.italic = from.italic;
    to.blink = from.blink;
    to.reverse = from.reverse;
    to.conceal = from.conceal;
    to.strike = from.strike;
    to.font = from.font;
    to.dwl = from.dwl;
    to.dhl = from.dhl;
    to.small = from.small;
    to.baseline = from.baseline;
}

inline TerminalColour terminalColourFrom(const VTermColor &c)
{
    TerminalColour colour;
    if (VTERM_COLOR_IS_DEFAULT_FG(&c)) {
        colour.kind = TerminalColour::Kind::DefaultForeground;
    } else if (VTERM_COLOR_IS_DEFAULT_BG(&c)) {
        colour.kind = TerminalColour::Kind::DefaultBackground;
    } else if (VTERM_COLOR_IS_INDEXED(&c)) {
        colour.kind = TerminalColour::Kind::Indexed;
        colour.index = c.indexed.idx;
    } else {
        colour.red = c.rgb.red;
        colour.green = c.rgb.green;
        colour.blue = c.rgb.blue;
    }
    return colour;
}

// Our cell from libvterm's: code points up to the first 0, never past the six
// libvterm provides (it does not terminate a full cell, nor clear what follows).
inline TerminalCell terminalCellFrom(const VTermScreenCell &from)
{
    TerminalCell cell;
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && i < TerminalCell::maxChars; ++i) {
        if (from.chars[i] == 0)
            break;
        cell.chars[i] = from.chars[i];
    }
    cell.width = from.width;
    terminalCopyAttributes(cell.attrs, from.attrs);
    cell.fg = terminalColourFrom(from.fg);
    cell.bg = terminalColourFrom(from.bg);
    return cell;
}

// libvterm's cell from ours; default colours take libvterm's current defaults.
inline VTermScreenCell terminalVtCell(const TerminalCell &from, const VTermColor &defaultFg,
                                      const VTermColor &defaultBg)
{
    VTermScreenCell cell = terminalBlankCell();
    for (int i = 0; i < TerminalCell::maxChars && i < VTERM_MAX_CHARS_PER_CELL; ++i)
        cell.chars[i] = from.chars[i];
    cell.width = char(from.width);
    terminalCopyAttributes(cell.attrs, from.attrs);
    const auto colour = [&](const TerminalColour &c) {
        VTermColor v;
        switch (c.kind) {
        case TerminalColour::Kind::DefaultForeground:
            return defaultFg;
        case TerminalColour::Kind::DefaultBackground:
            return defaultBg;
        case TerminalColour::Kind::Indexed:
            vterm_color_indexed(&v, c.index);
            return v;
        case TerminalColour::Kind::Rgb:
            break;
        }
        vterm_color_rgb(&v, c.red, c.green, c.blue);
        return v;
    };
    cell.fg = colour(from.fg);
    cell.bg = colour(from.bg);
    return cell;
}

VTermModifier terminalModifiers(Qt::KeyboardModifiers mods);

constexpr int terminalMargin = 4;  // the grid starts this far in from the viewport's edges
