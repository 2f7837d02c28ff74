// The repeat guard: libvterm 0.3.3's parser states, as far as they decide
// whether bytes are printed as text, and its UTF-8 decoder.

#include "terminal/terminal_repeat.h"

#include <QChar>

namespace {

constexpr char32_t invalid = 0xFFFD;  // what libvterm prints for a broken sequence

}  // namespace

int vtUtf8Length(uchar lead)
{
    return lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : lead < 0xf8 ? 4 : lead < 0xfc ? 5 : 6;
}

char32_t vtUtf8Checked(char32_t code, int length)
{
    static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
    const bool broken = code < least[length] || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF;
    return broken ? invalid : code;
}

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
    if (mode == Mode::String || mode == Mode::StringEscape)
        return true;
    return last != none && !repeatMayBeZeroWidth(last);
}

void RepeatGuard::follow(const char *bytes, qsizetype count)
{
    const auto *d = reinterpret_cast<const uchar *>(bytes);
    for (qsizetype i = 0; i < count; ++i) {
        const uchar c = d[i];
        if (mode == Mode::Ground && c >= 0x20 && c != 0x7f) {
            // A run of text: libvterm decodes it in one go, so only its end counts.
            qsizetype end = i + 1;
            while (end < count && d[end] >= 0x20 && d[end] != 0x7f)
                ++end;
            run(d + i, end - i);
            i = end - 1;
            continue;
        }
        if (mode == Mode::Csi && c >= 0x20 && c < 0x40) {
            while (i + 1 < count && d[i + 1] >= 0x20 && d[i + 1] < 0x40)
                ++i;  // parameters and intermediates
            continue;
        }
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
            break;  // text is read above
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

// libvterm keeps an unfinished UTF-8 sequence across controls, and in more
// than one decoder (the one for a run is chosen by the run's first byte). A
// continuation with no lead in the same run may therefore finish a sequence
// that is not known here, so it leaves no known character behind. Within a
// run, decoding is the same as libvterm's.
void RepeatGuard::run(const uchar *d, qsizetype n)
{
    const RunEnd end = runEnd(d, n);
    if (end.decided)
        last = end.last;
}

RepeatGuard::RunEnd RepeatGuard::runEnd(const uchar *d, qsizetype n)
{
    if (n == 0)
        return {};
    const uchar c = d[n - 1];
    if (c < 0x80)
        return {true, c, false};
    if (c >= 0xfe)
        return {true, invalid, false};
    // The last sequence: its lead and the continuations after it.
    qsizetype k = n - 1;
    while (k >= 0 && d[k] >= 0x80 && d[k] < 0xc0 && n - k <= 6)
        --k;
    if (k < 0 || d[k] < 0x80)
        return {true, none, false};  // continuations with no lead in this run
    if (d[k] >= 0xfe)
        return slowRun(d, n);  // libvterm reads on past 0xFE/0xFF: rare, read byte by byte
    if (d[k] < 0xc0)
        return {true, none, false};  // more than six continuations
    const uchar lead = d[k];
    const int length = vtUtf8Length(lead);
    const qsizetype continuations = n - 1 - k;
    if (continuations > length - 1)
        return {true, none, false};  // a stray continuation after a whole character
    if (continuations < length - 1) {
        // Still open at the end of the run: what came before it stays last,
        // unless that too was left open (libvterm then prints U+FFFD).
        const RunEnd before = runEnd(d, k);
        if (before.open)
            return {true, invalid, true};
        return {before.decided, before.last, true};
    }
    char32_t cp = lead & (0x7f >> length);
    for (qsizetype i = k + 1; i < n; ++i)
        cp = cp << 6 | (d[i] & 0x3f);
    return {true, vtUtf8Checked(cp, length), false};
}

RepeatGuard::RunEnd RepeatGuard::slowRun(const uchar *d, qsizetype n)
{
    RunEnd end;
    int pending = 0;
    int length = 0;
    char32_t cp = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const uchar c = d[i];
        if (c < 0x80) {
            end = {true, c, false};
            pending = 0;
        } else if (c < 0xc0) {
            if (!pending) {
                end = {true, none, false};
                continue;
            }
            cp = cp << 6 | (c & 0x3f);
            if (--pending)
                continue;
            end = {true, vtUtf8Checked(cp, length), false};
        } else if (c >= 0xfe) {
            end = {true, invalid, pending > 0};  // the open sequence stays open
        } else {
            if (pending)
                end = {true, invalid, false};
            length = vtUtf8Length(c);
            pending = length - 1;
            cp = c & (0x7f >> length);
            end.open = true;
        }
    }
    return end;
}
