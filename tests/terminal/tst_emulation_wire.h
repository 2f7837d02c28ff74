/*
 * Gives tests a byte-string type that Qt Test can compare, carry in data tables and print
 * readably, along with short names for building input and expected text. When a comparison of two
 * Wire values fails, Qt Test picks up the toString() overload for Wire, which renders the bytes
 * through wireText().
 */
#pragma once

// Byte strings that print the way protocol notes write them, so a failed comparison reads
// "{ESC}[0;7m" instead of a hex dump.

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QtTest/QTest>

struct Wire
{
    QByteArray bytes;

    Wire() = default;
    Wire(const QByteArray &b) : bytes(b) {}
    // Reads up to the first NUL, so bytes that contain one have to come in as a QByteArray.
    Wire(const char *s) : bytes(s) {}
    friend bool operator==(const Wire &a, const Wire &b) { return a.bytes == b.bytes; }
};
Q_DECLARE_METATYPE(Wire)

inline QByteArray wireText(const QByteArray &bytes)
{
    // Indexed by the byte value itself, so the order matters: names[0x1b] is "ESC".
    static const char *const names[32] = {
        "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "TAB", "LF",
        "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
        "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
    QByteArray text = "(" + QByteArray::number(bytes.size()) + ") ";
    // Only the first 160 bytes are spelled out. The size in front is the full one, so two long
    // strings with the same start can still be told apart by length.
    const qsizetype shown = qMin<qsizetype>(bytes.size(), 160);
    for (qsizetype i = 0; i < shown; ++i) {
        // Without the unsigned cast, a byte from 0x80 up would be negative where char is signed,
        // pass the test for < 0x20 and index before the table.
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x20)
            text += QByteArray("{") + names[b] + "}";
        else if (b == 0x7F)
            text += "{DEL}";
        else if (b >= 0x80)
            text += "{" + QByteArray::number(b, 16).toUpper() + "}";
        else
            text += char(b);
    }
    if (shown < bytes.size())
        text += "...";
    return text;
}

inline char *toString(const Wire &w)
{
    // Qt Test frees the returned text with delete[], so it must be a fresh copy from qstrdup().
    return qstrdup(wireText(w.bytes).constData());
}

// Control bytes by name, so fixtures never meet the "\x1bA" hex-escape trap.
namespace wire {
inline const QByteArray ESC("\x1b");
inline const QByteArray CR("\r");
inline const QByteArray LF("\n");
inline const QByteArray SO("\x0e");
inline const QByteArray FF("\x0c");
inline const QByteArray DEL("\x7f");
inline const QByteArray SOH("\x01");
inline const QByteArray BS("\x08");
inline const QByteArray TAB("\t");
inline const QByteArray VT("\x0b");
inline const QByteArray SUB("\x1a");
inline const QByteArray RS("\x1e");
// Built by length because a "\0" literal would be taken as an empty string.
inline const QByteArray NUL(1, '\0');
inline QByteArray csi(const QByteArray &rest) { return ESC + "[" + rest; }
inline QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b += char(v);
    return b;
}
// UTF-16 units by number, for expected screen text.
inline QString units(std::initializer_list<char16_t> list)
{
    QString s;
    for (char16_t u : list)
        s += QChar(u);
    return s;
}
} // namespace wire
