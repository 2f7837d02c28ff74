/*
 * Rewrites SCO console output, byte by byte, into escape sequences with standard colour codes.
 * scoByte holds back an ESC or a CSI until its final byte arrives; the state lives in members, so
 * a sequence may be split between calls. scoCsi then translates PC colours, takes the
 * high-character switches out of SGR, and passes other sequences on as they came. The switch sets
 * `shifted`, which scoByte applies to later printable text.
 */
#include "terminal/emulation.h"

#include <QByteArrayView>

#include <array>

namespace {

constexpr char esc = '\x1b';
// Bounds what an unfinished sequence can hold back; past it the collected bytes are passed on.
constexpr qsizetype longestParams = 128;

void appendSgr(int colour, QByteArray &out)
{
    out.append("\x1b[");
    out.append(QByteArray::number(colour));
    out.append('m');
}

// ESC[=nF and ESC[=nG set the PC colour n (0-15) as foreground or background.
void appendPcColour(QByteArrayView params, unsigned char final, QByteArray &out)
{
    if (final != 'F' && final != 'G')
        return;
    QByteArrayView number = params.sliced(1);
    // Only the first number counts: "=4;1" is colour 4.
    const qsizetype semicolon = number.indexOf(';');
    if (semicolon >= 0)
        number = number.first(semicolon);
    bool ok = false;
    const int n = number.trimmed().toInt(&ok);
    // A negative number is no PC colour either; swallowing it keeps it off the screen.
    if (!ok || n < 0 || n > 15)
        return;
    // Colour 12 gives ansi 1 and bright, so F writes ESC[91m and G writes ESC[101m.
    const int ansi = EmulationTranslator::pcToAnsi(n);
    const bool bright = n >= 8;
    if (final == 'F')
        appendSgr((bright ? 90 : 30) + ansi, out);
    else
        appendSgr((bright ? 100 : 40) + ansi, out);
}

} // namespace

int EmulationTranslator::pcToAnsi(int n)
{
    // PC colours keep blue in bit 0 and red in bit 2, ANSI the reverse, so 1 and 4 swap, as do 3
    // and 6.
    static constexpr std::array<int, 8> map = {0, 4, 2, 6, 1, 5, 3, 7};
    return map[n & 7];
}

std::function<QByteArray(unsigned char)> EmulationTranslator::defaultHighChar()
{
    // Shared one-byte arrays: the SCO high-character mode calls this per printable byte,
    // and handing out a shared copy costs no allocation.
    static const std::array<QByteArray, 256> single = [] {
        std::array<QByteArray, 256> s;
        for (int b = 0; b < 256; ++b)
            s[b] = QByteArray(1, char(b));
        return s;
    }();
    return [](unsigned char byte) { return single[byte]; };
}

void EmulationTranslator::scoByte(unsigned char byte, QByteArray &out)
{
    const ScoState was = scoState;
    // Text is the default next state; a branch that needs more bytes must set its own again.
    scoState = ScoState::Text;
    switch (was) {
    case ScoState::Escape:
        if (byte == '[') {
            scoParams.resize(0);
            scoState = ScoState::Csi;
        } else if (byte == esc) {
            out.append(esc);
            scoState = ScoState::Escape;
        } else {
            out.append(esc);
            out.append(char(byte));
        }
        return;

    case ScoState::Csi:
        if (byte >= 0x40 && byte <= 0x7e) {
            scoCsi(byte, out);
        } else if (byte == esc) {
            // An ESC breaks off the sequence: the part collected is passed on and the new ESC
            // starts over.
            out.append("\x1b[");
            out.append(QByteArrayView(scoParams));
            scoState = ScoState::Escape;
        } else if (scoParams.size() < longestParams) {
            if (scoParams.capacity() < longestParams)
                scoParams.reserve(longestParams);
            scoParams.append(char(byte));
            scoState = ScoState::Csi;
        } else {
            out.append("\x1b[");
            out.append(QByteArrayView(scoParams));
            out.append(char(byte));
        }
        return;

    case ScoState::Text:
        break;
    }

    if (byte == esc)
        scoState = ScoState::Escape;
    else if (shifted && byte >= 0x20 && byte <= 0x7e)
        out.append(highChar ? highChar(byte | 0x80) : QByteArray(1, char(byte | 0x80)));
    else
        out.append(char(byte));
}

void EmulationTranslator::scoCsi(unsigned char final, QByteArray &out)
{
    scoState = ScoState::Text;
    const QByteArrayView params(scoParams);
    // Sequences marked with '=' stop here, whether or not they gave a colour.
    if (params.startsWith('=')) {
        appendPcColour(params, final, out);
        return;
    }
    if (final == 'm') {
        // 10 and 11 leave, 12 enters the high-character mode; the rest is plain SGR.
        bool wroteAny = false;
        qsizetype start = 0;
        // `<=` lets empty parameters count as one empty field, so ESC[m still comes out as a
        // reset. "1;12" becomes ESC[1m, and "12" alone writes nothing.
        while (start <= params.size()) {
            qsizetype end = params.indexOf(';', start);
            if (end < 0)
                end = params.size();
            const QByteArrayView field = params.sliced(start, end - start);
            if (field == QByteArrayView("10") || field == QByteArrayView("11")) {
                shifted = false;
            } else if (field == QByteArrayView("12")) {
                shifted = true;
            } else {
                out.append(wroteAny ? ";" : "\x1b[");
                out.append(field);
                wroteAny = true;
            }
            start = end + 1;
        }
        if (wroteAny)
            out.append('m');
        return;
    }
    out.append("\x1b[");
    out.append(params);
    out.append(char(final));
}
