#pragma once

// Stream translators that sit between a session's transport and the Terminal: they turn
// what BBS, SCO ANSI and Wyse hosts send into sequences libvterm understands. Pure byte
// rewriters, one per tab, fed one received byte at a time; a sequence split across chunks
// simply continues with the next chunk.

#include "terminal/emulation_cp437.h"

#include <QByteArray>
#include <QString>

#include <functional>

// ANSI-BBS conventions: FF clears the screen, ESC[?33h/l switches iCE colours, ESC[s/u save
// and restore the cursor, and ANSI music (ESC[M..., ESC[N..., ESC[|...) is swallowed.
struct AnsiBbsFilter
{
    enum class State {
        Text,        // plain text
        Escape,      // an ESC was seen
        Csi,         // inside ESC[, collecting
        MusicCheck,  // after ESC[M without parameters: delete line or music, by the next byte
        Music,       // swallowing an ANSI music string
    };

    bool iceColours = false;
    State state = State::Text;
    QByteArray sequence;  // the escape sequence collected so far, from its ESC on
    int musicCount = 0;   // bytes swallowed since music began

    // Appends zero or more bytes to out; never removes any.
    void step(unsigned char byte, QByteArray &out);
};

// SCO ANSI and Wyse 50/60 hosts rewritten into ANSI/VT, plus the key codes such hosts
// (and VT100/VT220 ones) expect.
struct EmulationTranslator
{
    enum class Kind { Plain, Wyse, Sco };

    enum class WyseState {
        Text,
        Command,    // after ESC
        Row,        // after ESC =
        Column,     // after ESC = row
        Address,    // after ESC a: rows R columns C
        Attribute,  // after ESC G
        Cursor,     // after ESC `
        Graphic,    // after ESC H
        Skip,       // after ESC A, c, e, x: wyseSkip bytes dropped
        Message,    // after ESC F, f: dropped up to and including CR
    };

    enum class ScoState {
        Text,
        Escape,  // after ESC
        Csi,     // inside ESC[, parameters collected in scoParams
    };

    // The bytes that stand for the CP437 character 0x80-0xFF in the stream decoded next.
    std::function<QByteArray(unsigned char)> highChar = defaultHighChar();
    Kind kind = Kind::Plain;
    WyseState wyseState = WyseState::Text;
    unsigned char wyseRow = 0;      // row byte of ESC = row column
    int wyseSkip = 0;               // bytes still to skip after ESC A, c, e, x
    QByteArray wyseAddress;         // digits and 'R' after ESC a, at most 8
    ScoState scoState = ScoState::Text;
    QByteArray scoParams;           // CSI parameter bytes, at most 128
    bool shifted = false;           // SCO: printable bytes stand for CP437 0xA0-0xFE

    static Kind kindOf(const QString &name);
    // Empty when the terminal type has no code of its own for the key.
    static QByteArray keyBytes(const QString &terminalType, const QString &keyName);
    // PC (CGA order) colour to ANSI SGR colour, low three bits.
    static int pcToAnsi(int n);
    static std::function<QByteArray(unsigned char)> defaultHighChar();

    void wyseByte(unsigned char byte, QByteArray &out);
    void wyseAttr(unsigned char code, QByteArray &out);
    // One received byte of an SCO ANSI stream; completed CSI sequences go through scoCsi.
    void scoByte(unsigned char byte, QByteArray &out);
    void scoCsi(unsigned char final, QByteArray &out);
};
