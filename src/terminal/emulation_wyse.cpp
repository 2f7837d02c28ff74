/*
 * Turns Wyse control codes and ESC commands into ANSI sequences, one byte at a time. Plain text
 * and control codes are handled at the end of wyseByte; an ESC moves it to Command, and commands
 * with arguments move on to a state that collects or swallows them. State, row, address and skip
 * count are members, so a command may be split between calls. Unsupported commands vanish rather
 * than print.
 */
#include "terminal/emulation.h"

#include <QByteArrayView>

#include <algorithm>

namespace {

constexpr char esc = '\x1b';
constexpr qsizetype longestAddress = 8;

void appendCursorTo(int row, int column, QByteArray &out)
{
    out.append("\x1b[");
    out.append(QByteArray::number(row));
    out.append(';');
    out.append(QByteArray::number(column));
    out.append('H');
}

// "5R10C" style: 1-based decimal, anything unreadable or below 1 counts as 1.
int addressPart(QByteArrayView text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok && value > 0 ? value : 1;
}

} // namespace

void EmulationTranslator::wyseByte(unsigned char byte, QByteArray &out)
{
    const WyseState was = wyseState;
    // Each state lasts one byte unless its branch sets it again.
    wyseState = WyseState::Text;
    switch (was) {
    case WyseState::Command:
        switch (byte) {
        case esc: wyseState = WyseState::Command; break;
        case '(': out.append("\x1b[22m"); break;
        case ')': out.append("\x1b[2m"); break;
        case '*': case '+': case ':': case ';': out.append("\x1b[H\x1b[2J"); break;
        case '=': wyseState = WyseState::Row; break;
        // The Skip state swallows arguments that would otherwise show as text: two bytes here, one
        // for c, e and x.
        case 'A': wyseSkip = 2; wyseState = WyseState::Skip; break;
        case 'E': out.append("\x1b[L"); break;
        // The message text is dropped up to and including its CR.
        case 'F': case 'f': wyseState = WyseState::Message; break;
        case 'G': wyseState = WyseState::Attribute; break;
        case 'H': wyseState = WyseState::Graphic; break;
        case 'I': out.append("\x1b[Z"); break;
        case 'Q': out.append("\x1b[@"); break;
        case 'R': out.append("\x1b[M"); break;
        case 'T': case 't': out.append("\x1b[K"); break;
        case 'W': out.append("\x1b[P"); break;
        case 'Y': case 'y': out.append("\x1b[J"); break;
        case '`': wyseState = WyseState::Cursor; break;
        case 'a': wyseAddress.resize(0); wyseState = WyseState::Address; break;
        case 'c': case 'e': case 'x': wyseSkip = 1; wyseState = WyseState::Skip; break;
        case 'j': out.append("\x1bM"); break;
        case 'q': out.append("\x1b[4h"); break;
        case 'r': out.append("\x1b[4l"); break;
        default: break;  // a command we cannot show goes with its ESC
        }
        return;

    case WyseState::Row:
        // Kept raw until the column arrives: '%' (37) then '*' (42) give ESC[6;11H. Bytes below 32
        // count as 32.
        wyseRow = byte;
        wyseState = WyseState::Column;
        return;

    case WyseState::Column:
        // Row and column bytes are offset by 32, so a blank addresses the first one.
        appendCursorTo(std::max(int(wyseRow) - 32, 0) + 1, std::max(int(byte) - 32, 0) + 1, out);
        return;

    case WyseState::Address:
        if ((byte >= '0' && byte <= '9') || byte == 'R') {
            // A digit or R beyond the limit ends the address without moving the cursor.
            if (wyseAddress.size() < longestAddress) {
                wyseAddress.append(char(byte));
                wyseState = WyseState::Address;
            }
            return;
        }
        // "5R10" splits at the R into row 5 and column 10. Without an R nothing moves, and a byte
        // that fits nowhere in an address cancels it.
        if (byte == 'C') {
            const QByteArrayView address(wyseAddress);
            const qsizetype r = address.indexOf('R');
            if (r >= 0)
                appendCursorTo(addressPart(address.first(r)), addressPart(address.sliced(r + 1)), out);
        }
        return;

    case WyseState::Attribute:
        wyseAttr(byte, out);
        return;

    case WyseState::Cursor:
        if (byte == '0')
            out.append("\x1b[?25l");
        else if (byte == '1')
            out.append("\x1b[?25h");
        return;

    case WyseState::Graphic:
        if (byte >= 0x20)
            out.append(char(byte));
        return;

    case WyseState::Skip:
        // From 2, the first byte leaves 1 and stays in Skip; the second reaches 0 and falls back
        // to Text.
        if (--wyseSkip > 0)
            wyseState = WyseState::Skip;
        return;

    case WyseState::Message:
        if (byte != '\r')
            wyseState = WyseState::Message;
        return;

    case WyseState::Text:
        break;
    }

    switch (byte) {
    case 0x00: break;
    case 0x0b: out.append("\x1b[A"); break;
    case 0x0c: out.append("\x1b[C"); break;
    case 0x1a: out.append("\x1b[H\x1b[2J"); break;
    case esc: wyseState = WyseState::Command; break;
    case 0x1e: out.append("\x1b[H"); break;
    default: out.append(char(byte)); break;
    }
}

void EmulationTranslator::wyseAttr(unsigned char code, QByteArray &out)
{
    // The leading 0 clears earlier attributes, so a code replaces them instead of adding to them.
    out.append("\x1b[0");
    if (code >= 0x30) {
        static constexpr struct { unsigned char bit; char sgr; } bits[] = {
            {0x01, '8'}, {0x02, '5'}, {0x04, '7'}, {0x08, '4'}, {0x40, '2'}};
        for (const auto &b : bits) {
            // 'x' is 0x78, with bits 0x08 and 0x40 set: ESC[0;4;2m.
            if (code & b.bit) {
                out.append(';');
                out.append(b.sgr);
            }
        }
    }
    out.append('m');
}
