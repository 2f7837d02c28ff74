#include "terminal/emulation.h"

#include <QByteArrayView>

namespace {

constexpr char esc = '\x1b';
constexpr unsigned char formFeed = 0x0c;
constexpr unsigned char shiftOut = 0x0e;
// ESC [ and 62 parameter bytes; one more and the sequence is not worth holding back.
constexpr qsizetype longestSequence = 64;
// Music strings are short; a host that never sends SO must not silence the screen for long.
constexpr int longestMusic = 4097;

bool startsMusic(unsigned char byte)
{
    if (byte >= 'A' && byte <= 'G')
        return true;
    for (const char c : QByteArrayView("LMNOPTS<>#+-. 0123456789"))
        if (byte == static_cast<unsigned char>(c))
            return true;
    return false;
}

} // namespace

void AnsiBbsFilter::step(unsigned char byte, QByteArray &out)
{
    // The bytes between "[" and the final byte. The size check only matters when an owner
    // reset `sequence` but not `state`.
    const auto params = [this] {
        return sequence.size() >= 3 ? QByteArrayView(sequence).sliced(2, sequence.size() - 3) : QByteArrayView();
    };
    const auto flush = [&] { out.append(QByteArrayView(sequence)); };

    switch (state) {
    case State::Text:
        if (byte == esc) {
            if (sequence.capacity() < longestSequence + 2)
                sequence.reserve(longestSequence + 2);
            sequence.resize(0);  // keeps the buffer, so sequences cost no allocation
            sequence.append(esc);
            state = State::Escape;
        } else if (byte == formFeed) {
            out.append("\x1b[2J\x1b[H");
        } else {
            out.append(char(byte));
        }
        return;

    case State::Escape:
        sequence.append(char(byte));
        state = byte == '[' ? State::Csi : State::Text;
        if (state == State::Text)
            flush();
        return;

    case State::Csi:
        sequence.append(char(byte));
        if (byte >= 0x20 && byte <= 0x3f) {
            if (sequence.size() > longestSequence) {
                flush();
                state = State::Text;
            }
            return;
        }
        state = State::Text;
        if (byte < 0x40 || byte > 0x7e) {
            flush();  // a control inside a CSI ends it; the control goes out with it
            return;
        }
        break;

    case State::MusicCheck:
        if (startsMusic(byte)) {
            state = State::Music;
            musicCount = 1;
            return;
        }
        out.append("\x1b[M");  // it was delete-line after all
        state = State::Text;
        step(byte, out);
        return;

    case State::Music:
        if (byte == shiftOut) {
            state = State::Text;
            return;
        }
        if (++musicCount >= longestMusic)
            state = State::Text;
        return;
    }

    // A complete CSI sequence.
    const QByteArrayView p = params();
    switch (byte) {
    case 'M':
        if (p.isEmpty())
            state = State::MusicCheck;
        else
            flush();
        return;
    case '|':
        state = State::Music;
        musicCount = 0;
        return;
    case 'N':
        if (p.isEmpty()) {
            state = State::Music;
            musicCount = 0;
        } else {
            flush();
        }
        return;
    case 'h':
    case 'l':
        if (p == QByteArrayView("?33")) {
            iceColours = byte == 'h';
            return;
        }
        break;
    case 's':
    case 'u':
        if (p.isEmpty()) {
            out.append(esc);
            out.append(byte == 's' ? '7' : '8');
            return;
        }
        break;
    default:
        break;
    }
    flush();
    if (byte == 'J' && p == QByteArrayView("2"))
        out.append("\x1b[H");
}
