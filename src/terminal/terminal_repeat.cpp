// The repeat guard: libvterm 0.3.3's parser states, as far as they decide
// whether bytes are printed as text, and its UTF-8 decoder.

#include "terminal/terminal_repeat.h"

#include <QChar>

namespace {

constexpr char32_t invalid = 0xFFFD;  // what libvterm prints for a broken sequence

}  // namespace

bool repeatMayBeZeroWidth(char32_t code)
{
    // libvterm's table of zero-width marks starts at U+0300 and adds the
    // Hangul medial vowels and final consonants to the marks and formats;
    // U+06DE was an enclosing mark in the Unicode version it was built from.
    if (code < 0x20 || (code >= 0x7f && code < 0xa0))
        return true;  // controls, which libvterm gives a width of -1
    if (code < 0x300)
        return false;
    if ((code >= 0x1160 && code <= 0x11FF) || code == 0x06DE || code > 0x10FFFF)
        return true;
    switch (QChar::category(code)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
    case QChar::Other_NotAssigned:
    case QChar::Other_Surrogate:
        return true;
    default:
        return false;
    }
}

bool RepeatGuard::allows() const
{
    // Inside a string libvterm takes the ESC for an abort or a terminator,
    // never for the start of a REP.
    return repeatable || mode == Mode::String || mode == Mode::StringEscape;
}

void RepeatGuard::follow(const char *bytes, qsizetype count)
{
    for (qsizetype i = 0; i < count; ++i) {
        const uchar c = uchar(bytes[i]);
        if (c == 0x00 || c == 0x7f)
            continue;  // ignored in every state
        if (c == 0x18 || c == 0x1a) {
            mode = Mode::Ground;  // CAN and SUB end any sequence
            continue;
        }
        if (c == 0x1b) {
            mode = mode == Mode::String || mode == Mode::StringEscape ? Mode::StringEscape : Mode::Escape;
            continue;
        }
        if (c < 0x20) {
            if (c == 0x07 && mode == Mode::String)
                mode = Mode::Ground;
            else if (c == 0x07 && mode == Mode::StringEscape)
                mode = Mode::Escape;  // the string is dropped, the ESC stays
            // Other controls act and leave every state as it was.
            continue;
        }
        switch (mode) {
        case Mode::Ground:
            text(c);
            break;
        case Mode::Escape:
        case Mode::EscapeIntermediate:
            escape(c);
            break;
        case Mode::StringEscape:
            if (c == '\\') {
                mode = Mode::Ground;
            } else {
                // Not hoisted to a C1 control: the string ends and the byte
                // is read as an escape's own.
                mode = Mode::EscapeIntermediate;
                escape(c);
            }
            break;
        case Mode::Csi:
            if (c >= 0x40)
                mode = Mode::Ground;  // a final byte, or one that ends it as invalid
            break;
        case Mode::DcsCommand:
            if (c >= 0x40 && c <= 0x7e)
                mode = Mode::String;
            break;
        case Mode::String:
            break;
        }
    }
}

void RepeatGuard::escape(uchar c)
{
    if (c >= 0x20 && c <= 0x2f) {
        mode = Mode::EscapeIntermediate;
        return;
    }
    if (c >= 0x80)
        return;  // dropped; the escape goes on
    if (mode == Mode::Escape && c >= 0x40 && c < 0x60) {
        switch (c) {
        case '[': mode = Mode::Csi; return;
        case 'P': mode = Mode::DcsCommand; return;
        case ']': case 'X': case '^': case '_': mode = Mode::String; return;
        default: mode = Mode::Ground; return;  // a C1 control
        }
    }
    mode = Mode::Ground;  // the escape's final byte
}

void RepeatGuard::text(uchar c)
{
    if (c < 0x80) {
        // libvterm's decoder drops a sequence cut off by plain text; when a
        // character set other than UTF-8 reads the byte, it does not, so a
        // sequence left open is not forgotten here.
        decoded(c);
        return;
    }
    if (c < 0xc0) {
        if (!pending) {
            // A continuation with no lead known here: under another
            // character set libvterm may still have one open.
            repeatable = false;
            return;
        }
        code = code << 6 | (c & 0x3f);
        if (--pending)
            return;
        static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
        const bool broken = code < least[length] || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE
            || code == 0xFFFF;
        decoded(broken ? invalid : code);
        return;
    }
    if (c >= 0xfe) {
        decoded(invalid);  // libvterm keeps any open sequence open
        return;
    }
    if (pending)
        decoded(invalid);
    length = c < 0xe0 ? 2 : c < 0xf0 ? 3 : c < 0xf8 ? 4 : c < 0xfc ? 5 : 6;
    pending = length - 1;
    code = c & (0x7f >> length);
}

void RepeatGuard::decoded(char32_t decodedCode)
{
    repeatable = !repeatMayBeZeroWidth(decodedCode);
}
