/*
 * Builds synthetic host output of a chosen kind, line by line, until the requested size is
 * reached. The generator has a fixed seed, so a kind and a size give the same bytes in each run
 * and measurements stay comparable. The result ends with a whole line and is usually somewhat
 * longer than asked for, so rates should be computed from its real size.
 */
#pragma once

// Host output of the kinds that dominate real sessions, for throughput
// measurements: plain text, colour-dense text, wide characters, seq output.

#include <QByteArray>
#include <QRandomGenerator>

namespace terminalpayload {

enum Kind { Ascii, SgrDense, CjkEmoji, Seq };

inline const char *name(Kind kind)
{
    switch (kind) {
    case Ascii: return "plain ASCII";
    case SgrDense: return "SGR-dense colour";
    case CjkEmoji: return "UTF-8 CJK + emoji";
    case Seq: return "seq scrolling";
    }
    // Reached only by a value that is no enumerator.
    return "";
}

inline QByteArray make(Kind kind, qsizetype size)
{
    QRandomGenerator random(42);
    QByteArray out;
    out.reserve(size + 512);
    qint64 counter = 1;
    while (out.size() < size) {
        switch (kind) {
        case Ascii: {
            const int length = random.bounded(20, 190);
            for (int i = 0; i < length; ++i)
                out += char(random.bounded(6) == 0 ? ' ' : 'a' + random.bounded(26));
            out += "\r\n";
            break;
        }
        case SgrDense: {
            // Each word gets its own colour sequence in one of three forms and a reset behind it,
            // so escape bytes outweigh the 2 to 8 visible letters.
            const int words = random.bounded(5, 25);
            for (int i = 0; i < words; ++i) {
                switch (random.bounded(3)) {
                case 0: out += "\x1b[38;5;" + QByteArray::number(random.bounded(256)) + "m"; break;
                case 1: out += "\x1b[1;3" + QByteArray::number(random.bounded(8)) + ";4"
                               + QByteArray::number(random.bounded(8)) + "m"; break;
                default: out += "\x1b[38;2;" + QByteArray::number(random.bounded(256)) + ";"
                                + QByteArray::number(random.bounded(256)) + ";1m"; break;
                }
                out += QByteArray(random.bounded(2, 9), char('a' + random.bounded(26)));
                out += "\x1b[0m ";
            }
            out += "\r\n";
            break;
        }
        case CjkEmoji: {
            const int length = random.bounded(10, 95);
            for (int i = 0; i < length; ++i) {
                // About a quarter are emoji from U+1F600 to U+1F63F, four bytes each in UTF-8; the
                // others lie between U+4E00 and U+9DFF and take three.
                const char32_t c = random.bounded(4) == 0 ? char32_t(0x1F600 + random.bounded(64))
                                                          : char32_t(0x4E00 + random.bounded(0x5000));
                out += QString::fromUcs4(&c, 1).toUtf8();
            }
            out += "\r\n";
            break;
        }
        case Seq:
            out += QByteArray::number(counter++) + "\r\n";
            break;
        }
    }
    return out;
}

}  // namespace terminalpayload
