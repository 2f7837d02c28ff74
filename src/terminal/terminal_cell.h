#pragma once

// One character cell of the terminal, as painting, text, find and the
// automation API read it, in the terminal's own terms: the emulator behind it
// stays inside the terminal's files.

#include <QtGlobal>

// A cell's colour. Default colours stay symbolic, so a cell follows a change of
// the session's colours; an indexed one is looked up in the palette when drawn.
struct TerminalColour {
    enum class Kind : quint8 { Rgb, Indexed, DefaultForeground, DefaultBackground };
    Kind kind = Kind::Rgb;
    quint8 index = 0;  // palette entry of an indexed colour
    quint8 red = 0;
    quint8 green = 0;
    quint8 blue = 0;

    bool isIndexed() const { return kind == Kind::Indexed; }
    bool isDefaultForeground() const { return kind == Kind::DefaultForeground; }
    bool isDefaultBackground() const { return kind == Kind::DefaultBackground; }
    friend bool operator==(const TerminalColour &, const TerminalColour &) = default;
};

struct TerminalAttributes {
    quint32 bold : 1 = 0;
    quint32 underline : 2 = 0;  // 1 single, 2 double, 3 curly
    quint32 italic : 1 = 0;
    quint32 blink : 1 = 0;
    quint32 reverse : 1 = 0;
    quint32 conceal : 1 = 0;
    quint32 strike : 1 = 0;
    quint32 font : 4 = 0;
    quint32 dwl : 1 = 0;  // on a double-width line
    quint32 dhl : 2 = 0;  // on a double-height line: 1 top half, 2 bottom half
    quint32 small : 1 = 0;
    quint32 baseline : 2 = 0;
    friend bool operator==(const TerminalAttributes &, const TerminalAttributes &) = default;
};

struct TerminalCell {
    static constexpr int maxChars = 6;
    // chars[0] of the right half of a double-width character.
    static constexpr char32_t rightHalf = 0xFFFFFFFFu;

    char32_t chars[maxChars] = {};  // up to the first 0; all 0 for an empty cell
    int width = 0;                  // 2 for the left half of a double-width character
    TerminalAttributes attrs;
    TerminalColour fg;
    TerminalColour bg;

    // The code points up to the first 0 or the right-half marker.
    template <typename F> void forEachChar(F &&f) const
    {
        for (const char32_t c : chars) {
            if (c == 0 || c == rightHalf)
                break;
            f(c);
        }
    }
    friend bool operator==(const TerminalCell &, const TerminalCell &) = default;
};
