/*
 * Turns raw bytes into calls on a Terminal and checks the terminal's invariants after each record.
 * The same bytes give the same calls, so a failing program can be replayed. One part derives
 * settings from a few bytes, one runs the records, and one builds programs from a random generator
 * out of fragments of host output. The record layout ties them together: the builder must keep a
 * payload within 255 bytes, and its operation numbers must match the cases of the runner.
 */
#pragma once

// Drives a Terminal from an arbitrary byte program, for the randomised test
// and the libFuzzer target alike. A program is a list of records:
// one operation byte, one length byte, then that many payload bytes.

#include "terminal/terminal.h"

#include <QByteArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QString>

#include <cstdint>
#include <cstring>

namespace terminalfuzz {

// Accepts any length down to zero: each field whose byte is absent takes a default, and a modulo
// keeps most numbers in range. Byte 1 is used twice, as flags 8 to 11 and as the choices of resize
// mode and cursor shape, so those settings vary together. For p[1] = 6 the mode is modes[2], the
// shape shapes[1], and flags 9 and 10 are set.
inline QJsonObject settingsFrom(const uint8_t *p, size_t n)
{
    // Bit i counts from the lowest bit of p[0]; the length test comes first, so an absent byte
    // reads as 0. Bit 9 is bit 1 of p[1].
    auto bit = [&](int i) { return n > size_t(i / 8) && (p[i / 8] >> (i % 8)) & 1; };
    static const char *const modes[] = {"Synchronize grid", "Scale font", "Retain grid", "Retain grid"};
    static const char *const shapes[] = {"", "Underline", "Bar", "Block"};
    // Small limits from 0 to 38 let short programs overrun the history; both 0 and 39 end up as no
    // scrollback.
    const int limit = n > 2 ? p[2] % 40 : 20;
    return QJsonObject{
        {"ansiBbs", bit(0)},
        {"iceColours", bit(1)},
        {"vgaFont", bit(2)},
        {"lineWrap", !bit(3)},
        {"translateCR", bit(4)},
        {"stripHighBit", bit(5) && bit(6)},
        {"allowAlternate", !bit(7)},
        {"scrollOnOutput", !bit(8)},
        {"scrollback", limit == 39 ? 0 : limit},
        {"resizeMode", modes[(n > 1 ? p[1] : 0) % 4]},
        {"cursorShape", shapes[(n > 1 ? p[1] >> 2 : 0) % 4]},
        {"fontSize", n > 3 ? 6 + p[3] % 43 : 12},
        {"terminal", bit(9) ? "vt220" : "xterm-256color"},
        {"foreground", bit(10) ? "not a colour" : "#dbe5ef"},
        {"columns", n > 4 ? p[4] : 80},
        {"rows", n > 5 ? p[5] % 64 : 24},
        {"visualBell", bit(11)},
    };
}

// Runs one program on a fresh terminal whose size and first settings come
// from the program's first bytes; returns a description of the first broken
// invariant, or an empty text.
inline QString run(Terminal &t, const uint8_t *data, size_t size)
{
    // At most six bytes shape the start. They are not consumed: the record loop begins at 0 again
    // and reads them as operations too.
    const size_t head = qMin<size_t>(size, 6);
    t.resize(400 + (head > 0 ? data[0] : 0) * 2, 200 + (head > 1 ? data[1] : 0));
    // The history limit is the one of the settings last given.
    QJsonObject settings = settingsFrom(data, head);
    t.configure(settings);
    size_t at = 0;
    bool rangeMayLag = false;
    // A record needs its two leading bytes, so a single byte left at the end is ignored. The
    // length is cut to what remains: a length of 200 with 5 bytes left gives a payload of 5.
    while (at + 2 <= size) {
        const uint8_t op = data[at];
        const size_t length = qMin<size_t>(data[at + 1], size - at - 2);
        const uint8_t *p = data + at + 2;
        at += 2 + length;
        const QByteArray payload(reinterpret_cast<const char *>(p), qsizetype(length));
        switch (op % 8) {
        case 0:
        case 1:
        case 2:
        case 3:
            t.feed(payload);
            break;
        case 4:
            // The first argument runs from -2 to 67 and the second from 0 to 1099, so sizes beyond
            // the limits checked below are asked for as well. A shorter payload changes nothing,
            // yet the checks still run.
            if (length >= 3)
                t.setGrid(p[0] % 70 - 2, (p[1] | p[2] << 8) % 1100);
            break;
        case 5:
            // The settings are kept because the history check below reads its limit from them;
            // configuring without storing them would test against an old limit.
            settings = settingsFrom(p, length);
            t.configure(settings);
            break;
        case 6:
            t.writeVt(payload);
            break;
        default:
            // The first payload byte picks the action and the following ones are its arguments. An
            // empty payload paints.
            switch (length ? p[0] % 10 : 0) {
            case 0:
                (void)t.viewport()->grab();
                break;
            case 1:
                t.clear(length > 1 && (p[1] & 1));
                break;
            case 2:
                t.reset();
                break;
            case 3:
                t.setLocked(!t.locked());
                break;
            case 4:
                t.selectAll();
                (void)t.selectedText();
                break;
            case 5:
                (void)t.screenText(true);
                break;
            case 6:
                t.pasteText(QString::fromUtf8(payload), true);
                break;
            case 7:
                // The cast to int8_t gives steps from -128 to 127, so a byte of 255 zooms by -1.
                t.zoom(length > 1 ? int(int8_t(p[1])) : 1);
                break;
            case 8:
                t.verticalScrollBar()->setValue(length > 1 ? p[1] : 0);
                (void)t.viewport()->grab();
                break;
            default:
                t.setHighlightPhrase(QString::fromUtf8(payload.mid(1, 3)));
                (void)t.viewport()->grab();
                break;
            }
            break;
        }
        // From here on the invariants are tested after every record, so a returned text belongs to
        // the operation just run.
        const int history = t.historySize();
        if (t.rows() < 2 || t.rows() > 500 || t.columns() < 10 || t.columns() > 1000)
            return QStringLiteral("grid %1x%2 out of range").arg(t.columns()).arg(t.rows());
        const int limit = qMax(0, settings.value(QStringLiteral("scrollback")).toInt());
        if (history > limit)
            return QStringLiteral("history %1 above limit %2").arg(history).arg(limit);
        if (t.cursorRow() < 0 || t.cursorRow() >= t.rows() || t.cursorColumn() < 0 || t.cursorColumn() >= t.columns())
            return QStringLiteral("cursor %1,%2 outside %3x%4")
                .arg(t.cursorColumn()).arg(t.cursorRow()).arg(t.columns()).arg(t.rows());
        // writeVt leaves the scroll range to the next feed.
        if (op % 8 == 6)
            rangeMayLag = true;
        else if (op % 8 <= 3)
            rangeMayLag = false;
        // Only feed, setGrid and configure are held to this. After a writeVt the check stays off
        // until a feed: for the operations 6, 4, 0 it is skipped twice and made after the third.
        if (!rangeMayLag && op % 8 <= 5 && t.verticalScrollBar()->maximum() != history)
            return QStringLiteral("scroll range %1 for %2 lines").arg(t.verticalScrollBar()->maximum()).arg(history);
    }
    return QString();
}

// Fragments a remote host may send, for building programs from a seed.
inline QByteArray randomFragment(QRandomGenerator &random)
{
    // Half of the numbers are single digits, the rest reach up to 69999, beyond 16 bits and beyond
    // the largest grid.
    auto number = [&] { return QByteArray::number(random.bounded(0, random.bounded(2) ? 10 : 70000)); };
    // Joins up to five numbers with semicolons; none at all is possible too, which leaves the
    // parameters out.
    auto params = [&] {
        QByteArray out;
        const int count = random.bounded(0, 6);
        for (int i = 0; i < count; ++i)
            out += (i ? ";" : "") + number();
        return out;
    };
    static const char finals[] = "@ABCDEFGHIJKLMPSTXZ`abcdefghilmnpqrstuxz";
    // Several entries are deliberately incomplete, such as a lone ESC or the first byte of a UTF-8
    // pair, so that the next fragment completes or breaks them. Literals are split where a hex
    // escape would otherwise swallow the following letter or digit, as in "\x1b" "c".
    static const char *const fixed[] = {
        "\x1b[?3h", "\x1b[?3l", "\x1b[?1049h", "\x1b[?1049l", "\x1b[3J", "\x1b" "c", "\x1b#6", "\x1b#3",
        "\x1b#4", "\x1b#8", "\x1b[?2004h", "\x1b[c", "\x1b[6n", "\x1b[5n", "\x1b[?25l", "\x1b[?25h",
        "\x1b[?7l", "\x1b[?7h", "\x1b[?1000h", "\x1b[?1006h", "\x1b[2 q", "\x1b[6 q", "\r\n", "\n\n\n",
        "\x07", "\xc2\x9b" "31m", "\xc2\x90q#0~\x1b\\", "\xc2", "\x1b", "\x1b[", "\x1bP", "\x1b[?3",
        "\xe4\xb8\x80\xe4\xba\x8c", "\xf0\x9f\x98\x80", "e\xcc\x81\xcc\x82\xcc\x83\xcc\x84\xcc\x85\xcc\x86",
        "\xe2\x94\x81\xe2\x96\x88", "\x1b]0;title", "\x07", "\x1b\\", "\t\b\x0e\x0f", "\x1b(0lqk\x1b(B",
    };
    switch (random.bounded(8)) {
    case 0:
        return "\x1b[" + params() + char(finals[random.bounded(int(sizeof finals - 1))]);
    case 1:
        return "\x1b[?" + params() + (random.bounded(2) ? "h" : "l");
    case 2:
        return "\x1b[" + params() + "m";
    // Up to 39 sixel pieces: colour, repeat, raster attributes, line moves or data characters from
    // 0x3f to 0x7e. One string in four stays open, so what follows lands inside it.
    case 3: {
        QByteArray sixel = "\x1bP" + params() + "q";
        const int count = random.bounded(0, 40);
        for (int i = 0; i < count; ++i) {
            switch (random.bounded(5)) {
            case 0: sixel += "#" + params(); break;
            case 1: sixel += "!" + number(); break;
            case 2: sixel += "\"" + params(); break;
            case 3: sixel += random.bounded(2) ? "-" : "$"; break;
            default: sixel += char(0x3f + random.bounded(64)); break;
            }
        }
        return random.bounded(4) ? sixel + "\x1b\\" : sixel;
    }
    case 4:
        return "\x1b]" + QByteArray::number(random.bounded(3)) + ";" + QByteArray(random.bounded(0, 300), 'T')
            + (random.bounded(2) ? "\x07" : "\x1b\\");
    case 5: {
        QByteArray bytes(random.bounded(1, 40), '\0');
        for (char &c : bytes)
            c = char(random.bounded(256));
        return bytes;
    }
    case 6:
        return QByteArray(random.bounded(1, 300), char('A' + random.bounded(26)));
    default:
        return fixed[random.bounded(int(sizeof fixed / sizeof fixed[0]))];
    }
}

// A program of about `records` operations, mostly output from the host, with
// mutations (flipped, dropped and repeated bytes) applied to the stream.
inline QByteArray randomProgram(QRandomGenerator &random, int records)
{
    QByteArray program;
    for (int r = 0; r < records; ++r) {
        QByteArray payload;
        int op = random.bounded(100);
        // Draws below 80 become output to feed; the twenty others spread evenly over operations 4
        // to 7, so that 85 gives 4 + 5 % 4 = 5.
        if (op < 80) {
            op = 0;
            // Each round goes on with a chance of two in three, so about a third of these payloads
            // are empty; hence the tests for emptiness before a byte is picked.
            while (payload.size() < 200 && random.bounded(3))
                payload += randomFragment(random);
            if (!payload.isEmpty() && random.bounded(5) == 0)
                payload[random.bounded(payload.size())] = char(random.bounded(256));
            if (!payload.isEmpty() && random.bounded(8) == 0)
                payload.remove(random.bounded(payload.size()), 1);
            // The last fragment may overshoot 200 bytes by far, and the length has to fit the
            // record's single length byte.
            payload.truncate(255);
        } else {
            op = 4 + (op - 80) % 4;
            payload = QByteArray(random.bounded(1, 8), '\0');
            for (char &c : payload)
                c = char(random.bounded(256));
            if (op == 7 && random.bounded(3) == 0)
                payload[0] = 0;  // paint often: the painter reads every cell
        }
        program += char(op);
        program += char(payload.size());
        program += payload;
    }
    return program;
}

}  // namespace terminalfuzz
