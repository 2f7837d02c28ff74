#include "terminal/emulation.h"

#include <QByteArrayView>

#include <algorithm>

namespace {

enum WyseState {
    WyseText = 0,
    WyseCommand = 1,   // after ESC
    WyseRow = 2,       // after ESC =
    WyseColumn = 3,    // after ESC = row
    WyseAddress = 4,   // after ESC a: rows R columns C
    WyseAttribute = 5, // after ESC G
    WyseCursor = 6,    // after ESC `
    WyseGraphic = 7,   // after ESC H
    WyseSkip = 8,      // after ESC A, c, e, x
    WyseMessage = 9,   // after ESC F, f: up to and including CR
};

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
    const int was = wyseState;
    wyseState = WyseText;
    switch (was) {
    case WyseCommand:
        switch (byte) {
        case esc: wyseState = WyseCommand; break;
        case '(': out.append("\x1b[22m"); break;
        case ')': out.append("\x1b[2m"); break;
        case '*': case '+': case ':': case ';': out.append("\x1b[H\x1b[2J"); break;
        case '=': wyseState = WyseRow; break;
        case 'A': wyseSkip = 2; wyseState = WyseSkip; break;
        case 'E': out.append("\x1b[L"); break;
        case 'F': case 'f': wyseState = WyseMessage; break;
        case 'G': wyseState = WyseAttribute; break;
        case 'H': wyseState = WyseGraphic; break;
        case 'I': out.append("\x1b[Z"); break;
        case 'Q': out.append("\x1b[@"); break;
        case 'R': out.append("\x1b[M"); break;
        case 'T': case 't': out.append("\x1b[K"); break;
        case 'W': out.append("\x1b[P"); break;
        case 'Y': case 'y': out.append("\x1b[J"); break;
        case '`': wyseState = WyseCursor; break;
        case 'a': wyseAddress.resize(0); wyseState = WyseAddress; break;
        case 'c': case 'e': case 'x': wyseSkip = 1; wyseState = WyseSkip; break;
        case 'j': out.append("\x1bM"); break;
        case 'q': out.append("\x1b[4h"); break;
        case 'r': out.append("\x1b[4l"); break;
        default: break;  // a command we cannot show goes with its ESC
        }
        return;

    case WyseRow:
        wyseRow = byte;
        wyseState = WyseColumn;
        return;

    case WyseColumn:
        // Row and column bytes are offset by 32, so a blank addresses the first one.
        appendCursorTo(std::max(int(wyseRow) - 32, 0) + 1, std::max(int(byte) - 32, 0) + 1, out);
        return;

    case WyseAddress:
        if ((byte >= '0' && byte <= '9') || byte == 'R') {
            if (wyseAddress.size() < longestAddress) {
                wyseAddress.append(char(byte));
                wyseState = WyseAddress;
            }
            return;
        }
        if (byte == 'C') {
            const QByteArrayView address(wyseAddress);
            const qsizetype r = address.indexOf('R');
            if (r >= 0)
                appendCursorTo(addressPart(address.first(r)), addressPart(address.sliced(r + 1)), out);
        }
        return;

    case WyseAttribute:
        wyseAttr(byte, out);
        return;

    case WyseCursor:
        if (byte == '0')
            out.append("\x1b[?25l");
        else if (byte == '1')
            out.append("\x1b[?25h");
        return;

    case WyseGraphic:
        if (byte >= 0x20)
            out.append(char(byte));
        return;

    case WyseSkip:
        if (--wyseSkip > 0)
            wyseState = WyseSkip;
        return;

    case WyseMessage:
        if (byte != '\r')
            wyseState = WyseMessage;
        return;

    default:
        break;
    }

    switch (byte) {
    case 0x00: break;
    case 0x0b: out.append("\x1b[A"); break;
    case 0x0c: out.append("\x1b[C"); break;
    case 0x1a: out.append("\x1b[H\x1b[2J"); break;
    case esc: wyseState = WyseCommand; break;
    case 0x1e: out.append("\x1b[H"); break;
    default: out.append(char(byte)); break;
    }
}

void EmulationTranslator::wyseAttr(unsigned char code, QByteArray &out)
{
    out.append("\x1b[0");
    if (code >= 0x30) {
        static constexpr struct { unsigned char bit; char sgr; } bits[] = {
            {0x01, '8'}, {0x02, '5'}, {0x04, '7'}, {0x08, '4'}, {0x40, '2'}};
        for (const auto &b : bits) {
            if (code & b.bit) {
                out.append(';');
                out.append(b.sgr);
            }
        }
    }
    out.append('m');
}
