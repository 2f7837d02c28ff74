/*
 * Maps a terminal type and a key name to the bytes the key sends. Type names compare without
 * regard to case; vt100 and vt220 are matched first, and other names go through kindOf. Function
 * keys are computed from their number, other keys are looked up by name, and a key without an
 * entry gives an empty array.
 */
#include "terminal/emulation.h"

#include <QHash>

#include <array>

namespace {

using KeyTable = QHash<QString, QByteArray>;

const KeyTable &vt220Keys()
{
    static const KeyTable table = {
        {"Home", "\x1b[1~"},   {"Insert", "\x1b[2~"}, {"Delete", "\x1b[3~"},
        {"End", "\x1b[4~"},    {"PageUp", "\x1b[5~"}, {"PageDown", "\x1b[6~"},
        {"Backspace", "\x7f"},
    };
    return table;
}

const KeyTable &scoKeys()
{
    static const KeyTable table = {
        {"Up", "\x1b[A"},    {"Down", "\x1b[B"},     {"Right", "\x1b[C"},  {"Left", "\x1b[D"},
        {"Home", "\x1b[H"},  {"Insert", "\x1b[L"},   {"Delete", "\x7f"},   {"End", "\x1b[F"},
        {"PageUp", "\x1b[I"}, {"PageDown", "\x1b[G"}, {"Backspace", "\x08"}, {"Enter", "\r"},
        {"Tab", "\t"},
    };
    return table;
}

const KeyTable &wyseKeys()
{
    static const KeyTable table = {
        {"Up", "\x0b"},      {"Down", "\n"},          {"Right", "\x0c"},    {"Left", "\x08"},
        {"Home", "\x1e"},    {"Insert", "\x1bQ"},     {"Delete", "\x1bW"},  {"End", "\x1bT"},
        {"PageUp", "\x1bJ"}, {"PageDown", "\x1bK"},   {"Backspace", "\x08"}, {"Enter", "\r"},
        {"Tab", "\t"},
    };
    return table;
}

// F5..F20 on a VT220: the numbering skips 16, 22, 27 and 30.
constexpr std::array<int, 16> vt220FunctionCodes = {15, 17, 18, 19, 20, 21, 23, 24,
                                                    25, 26, 28, 29, 31, 32, 33, 34};

// "F7" -> 7; 0 for names that are not function keys. Case matters: "f5" is no key name.
int functionNumber(const QString &keyName)
{
    if (keyName.size() < 2 || keyName[0] != QLatin1Char('F'))
        return 0;
    bool ok = false;
    // Text that is no number, as in "Fx", gives 0, and "F-3" gives -3; both fall outside the
    // ranges keyBytes tests.
    const int n = QStringView(keyName).sliced(1).toInt(&ok);
    return ok ? n : 0;
}

QByteArray vt100Pf(int n)
{
    // Needs n from 1 to 4: F1 gives ESC O P, F4 gives ESC O S.
    return QByteArray("\x1bO") + char('P' + n - 1);
}

} // namespace

EmulationTranslator::Kind EmulationTranslator::kindOf(const QString &name)
{
    const QString type = name.toLower();
    if (type == "wyse60" || type == "wyse50" || type == "wy60" || type == "wy50" || type == "wyse")
        return Kind::Wyse;
    if (type == "scoansi" || type == "sco" || type == "sco-ansi")
        return Kind::Sco;
    // vt100 and vt220 land here too, so keyBytes has to test for them before it asks.
    return Kind::Plain;
}

QByteArray EmulationTranslator::keyBytes(const QString &terminalType, const QString &keyName)
{
    const QString type = terminalType.toLower();
    const int f = functionNumber(keyName);

    if (type == "vt100") {
        if (f >= 1 && f <= 4)
            return vt100Pf(f);
        return keyName == "Backspace" ? QByteArray("\x7f") : QByteArray();
    }
    if (type == "vt220") {
        if (f >= 1 && f <= 4)
            return vt100Pf(f);
        // F5 is index 0, code 15, so ESC[15~; F20 is index 15, code 34. The bounds keep the index
        // inside the table.
        if (f >= 5 && f <= 20)
            return "\x1b[" + QByteArray::number(vt220FunctionCodes[f - 5]) + '~';
        return vt220Keys().value(keyName);
    }
    switch (kindOf(type)) {
    case Kind::Sco:
        // F1 ends in 'M' and F12 in 'X'.
        if (f >= 1 && f <= 12)
            return QByteArray("\x1b[") + char('M' + f - 1);
        return scoKeys().value(keyName);
    case Kind::Wyse:
        // F1 sends 0x01 '@' CR, and F16 sends 0x01 'O' CR.
        if (f >= 1 && f <= 16)
            return QByteArray("\x01") + char(0x3f + f) + '\r';
        return wyseKeys().value(keyName);
    case Kind::Plain:
        break;
    }
    return {};
}
