#pragma once

// Private to the terminal's data path. REP (CSI Ps b) repeats the last
// character libvterm printed, and libvterm 0.3.3 loops for ever when there is
// none yet or when it was a combining mark printed on its own (width 0). The
// guard follows every byte written to libvterm the way its parser and UTF-8
// decoder read them, and lets a REP through only when the last character is
// known to take up room. When unsure it says no: such a REP is dropped, as a
// terminal drops one that has nothing to repeat.

#include <QtGlobal>

class RepeatGuard {
public:
    void follow(const char *bytes, qsizetype length);
    // For a REP whose ESC comes next.
    bool allows() const;

private:
    enum class Mode {
        Ground,              // text and C0 controls
        Escape,              // after ESC
        EscapeIntermediate,  // after ESC and 0x20-0x2F: no C1 form any more
        Csi,
        DcsCommand,          // DCS before its final byte: not yet a string
        String,              // OSC, DCS, APC, PM, SOS bodies
        StringEscape,        // ESC inside a string: ST or an abort
    };
    // How a run of text ends: the last character it printed (when it
    // decides one), and whether a sequence is left open.
    struct RunEnd {
        bool decided = false;
        char32_t last = none;
        bool open = false;
    };
    static constexpr char32_t none = 0;

    void escape(uchar c);
    void run(const uchar *d, qsizetype n);
    static RunEnd runEnd(const uchar *d, qsizetype n);
    static RunEnd slowRun(const uchar *d, qsizetype n);

    Mode mode = Mode::Ground;
    char32_t last = none;  // the last character printed, as far as is known
};

// libvterm's UTF-8 decoder: the bytes a sequence takes by its lead (0xC0-0xFD),
// and the code point it prints for a finished one (U+FFFD when overlong or a
// surrogate). It reads up to six bytes, as UTF-8 once allowed.
int vtUtf8Length(uchar lead);
char32_t vtUtf8Checked(char32_t code, int length);

// Whether libvterm 0.3.3 may print the code point with no width (as a
// combining mark of its own). Errs towards yes.
bool repeatMayBeZeroWidth(char32_t code);
