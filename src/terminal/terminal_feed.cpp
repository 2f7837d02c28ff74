// Terminal: the received-data path (feed, the two intercepted sequences) and
// the coalescing of the repaints it causes.

#include "terminal/terminal.h"
#include "terminal/terminal_settings.h"
#include "terminal/terminal_vt.h"

#include <QScrollBar>

#include <cstring>

namespace {

const char columnSet[] = "\x1b[?3h";    // DECCOLM: 132 columns
const char columnReset[] = "\x1b[?3l";  // DECCOLM: back to the saved width
constexpr qsizetype columnLength = 5;
constexpr qsizetype maxDcsHeader = 63;
constexpr qsizetype maxSixel = 32 * 1024 * 1024;

// Index of the ESC of the first ESC\ at or after from, or -1.
qsizetype findStringTerminator(const char *d, qsizetype n, qsizetype from)
{
    while (from < n) {
        const void *esc = std::memchr(d + from, 0x1b, size_t(n - from));
        if (!esc)
            return -1;
        const qsizetype at = static_cast<const char *>(esc) - d;
        if (at + 1 >= n)
            return -1;
        if (d[at + 1] == '\\')
            return at;
        from = at + 1;
    }
    return -1;
}

}  // namespace

void Terminal::feed(const QByteArray &input)
{
    QScrollBar *bar = verticalScrollBar();
    const bool live = bar->value() == bar->maximum();
    QByteArray bytes = input;  // shared; detached only by a rewrite below

    if (settingBool(settings, "stripHighBit", false)) {
        char *d = bytes.data();
        for (qsizetype i = 0, n = bytes.size(); i < n; ++i)
            d[i] = char(d[i] & 0x7f);
    }
    if (settingBool(settings, "translateCR", false)) {
        QByteArray out;
        out.reserve(bytes.size() + bytes.count('\r') + 1);
        for (const char c : std::as_const(bytes)) {
            if (lastWasCR && c != '\n')
                out.append('\n');
            out.append(c);
            lastWasCR = c == '\r';
        }
        bytes = std::move(out);
    }
    mendUtf8(bytes);

    // The scroll bar follows the history at the paint rate: repainting it for
    // every chunk of a fast stream costs more than the terminal's own paint.
    if (bar->updatesEnabled())
        bar->setUpdatesEnabled(false);
    feeding = true;
    scanAndWrite(bytes);
    vterm_screen_flush_damage(vt->screen);
    scrollRange();
    if (live && settingBool(settings, "scrollOnOutput", true))
        bar->setValue(bar->maximum());
    feeding = false;
    commitPaint();
}

void Terminal::mendUtf8(QByteArray &bytes)
{
    // C1 controls in UTF-8 (0xC2 0x80-0x9F) become their 7-bit ESC forms.
    // libvterm's UTF-8 mode would otherwise print them as text of width -1,
    // which moves its cursor left of column 0 and its next scroll off the grid.
    // libvterm also keeps an unfinished character across control bytes and whole
    // control sequences: a lead cut off by ESC would swallow the sequence, or join
    // a continuation after it into one code point. A character cut off by any byte
    // that cannot continue it becomes one 0xFF: an invalid byte, shown as U+FFFD
    // at once, as libvterm shows a character cut off by text.
    // Text that needs neither rewrite is not copied.
    if (!pendingUtf8.isEmpty()) {
        bytes.prepend(pendingUtf8);
        pendingUtf8.clear();
    }
    holdUnfinishedCharacter(bytes);
    const qsizetype n = bytes.size();
    const char *d = bytes.constData();
    QByteArray out;
    qsizetype copied = 0;
    const auto replace = [&](qsizetype from, qsizetype to, QByteArrayView with) {
        if (out.isNull())
            out.reserve(n);
        out.append(d + copied, from - copied);
        out.append(with);
        copied = to;
    };
    qsizetype i = 0;
    while (i < n) {
        const uchar lead = uchar(d[i]);
        if (lead < 0xc0 || lead >= 0xfe) {
            ++i;
            continue;
        }
        const qsizetype end = i + vtUtf8Length(lead);
        qsizetype at = i + 1;
        while (at < end && at < n && (uchar(d[at]) & 0xc0) == 0x80)
            ++at;
        // Past the data comes the character held back, which starts with a lead.
        const bool cutOff = at < end && (at < n || !pendingUtf8.isEmpty());
        if (cutOff) {
            replace(i, at, "\xff");
        } else if (lead == 0xc2 && at == end && uchar(d[i + 1]) <= 0x9f) {
            const char sevenBit[2] = {'\x1b', char(uchar(d[i + 1]) - 0x40)};
            replace(i, at, QByteArrayView(sevenBit, 2));
        }
        i = at;
    }
    if (out.isNull())
        return;
    out.append(d + copied, n - copied);
    bytes = std::move(out);
}

void Terminal::holdUnfinishedCharacter(QByteArray &bytes)
{
    // A character cut by the end of a read waits for the rest: libvterm
    // decodes a piece that begins with a continuation byte apart from one that
    // began with plain text, and would show the halves as two U+FFFD.
    const qsizetype n = bytes.size();
    qsizetype k = n - 1;
    while (k >= 0 && n - k <= 5 && (uchar(bytes[k]) & 0xc0) == 0x80)
        --k;
    if (k < 0)
        return;
    const uchar lead = uchar(bytes[k]);
    if (lead < 0xc0 || lead >= 0xfe)
        return;
    if (n - k >= vtUtf8Length(lead))
        return;
    pendingUtf8 = bytes.mid(k);
    bytes.truncate(k);
}

void Terminal::writeVt(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    // Past translators and decoding, but never past the guards: libvterm's parser
    // state is shared with feed(), and a long control sequence or a C1 control
    // in UTF-8 would crash it here too.
    QByteArray data = bytes;
    mendUtf8(data);
    scanAndWrite(data);
    commitPaint();
}

void Terminal::vtWrite(const char *bytes, qsizetype length)
{
    if (length <= 0)
        return;
    const char *outer = std::exchange(vt->writing, bytes);
    const char *outerEnd = std::exchange(vt->writingEnd, bytes + length);
    vt->repeatGuard.follow(bytes, length);
    vterm_input_write(vt->term, bytes, size_t(length));
    vt->writing = outer;
    vt->writingEnd = outerEnd;
}

void Terminal::scanAndWrite(const QByteArray &bytes)
{
    if (discardingSixel) {
        // The rest of a sixel string that grew past the limit: skip to its end
        // rather than print picture data as text.
        const qsizetype end = findStringTerminator(bytes.constData(), bytes.size(), 0);
        if (end < 0) {
            if (bytes.endsWith('\x1b'))
                pendingSequence = QByteArrayLiteral("\x1b");
            return;
        }
        discardingSixel = false;
        scanAndWrite(bytes.mid(end + 2));
        return;
    }
    if (vt->csiDiscarding) {
        // The rest of a control sequence too long to hold: skipped to its end.
        vt->csi.at = 0;
        csiScan(vt->csi, bytes.constData(), bytes.size());
        if (!csiEnded(vt->csi))
            return;
        vt->csiDiscarding = false;
        scanAndWrite(bytes.mid(vt->csi.at));
        return;
    }

    // Appending to the held bytes in place keeps a long sixel string linear.
    QByteArray data;
    qsizetype sixelAt = -1;
    qsizetype searchFrom = 0;
    bool csiHeld = false;
    if (pendingSequence.isEmpty()) {
        data = bytes;
    } else {
        data = std::exchange(pendingSequence, QByteArray());
        data.append(bytes);
        sixelAt = std::exchange(pendingSixelAt, -1);
        searchFrom = pendingSearchedTo;
        csiHeld = std::exchange(vt->csiHeld, false);
    }
    const char *d = data.constData();
    const qsizetype n = data.size();
    qsizetype s = 0;  // first byte not yet written
    qsizetype p = 0;  // where the search for ESC goes on

    auto holdFrom = [&](qsizetype v) {
        vtWrite(d + s, v - s);
        pendingSequence = data.mid(v);
    };
    // A sixel string ESC P params q ... ESC\ starting at v, its 'q' at i;
    // returns false when the string is held or dropped (nothing more to scan).
    auto sixel = [&](qsizetype v, qsizetype i, qsizetype from) {
        const qsizetype end = findStringTerminator(d, n, qMax(from, i + 1));
        if (end < 0) {
            vtWrite(d + s, v - s);
            if (n - v <= maxSixel) {
                pendingSequence = data.mid(v);
                pendingSixelAt = i - v;
                pendingSearchedTo = qMax<qsizetype>(i + 1 - v, n - 1 - v);
            } else {
                discardingSixel = true;
                if (d[n - 1] == '\x1b')
                    pendingSequence = QByteArrayLiteral("\x1b");
            }
            return false;
        }
        vtWrite(d + s, v - s);
        placeSixel(data.mid(v + 2, i - v - 2), data.mid(i + 1, end - i - 1));
        s = p = end + 2;
        return true;
    };
    // A control sequence starting with the ESC at v, read on from scan.at;
    // returns false when it is held or skipped to the end of the data. Every
    // CSI passes here, so libvterm never parses one with too many parameters.
    auto sequence = [&](qsizetype v, CsiScan scan) {
        csiScan(scan, d + v, n - v);
        const qsizetype end = v + scan.at;
        if (!csiEnded(scan)) {
            vtWrite(d + s, v - s);
            vt->csi = scan;
            if (scan.at <= csiMaxLength) {
                pendingSequence = data.mid(v);
                vt->csiHeld = true;
            } else {
                vt->csiDiscarding = true;
            }
            return false;
        }
        if (scan.phase == CsiPhase::NotCsi) {
            p = v + 1;
        } else if (scan.at > csiMaxLength) {
            vtWrite(d + s, v - s);
            s = p = end;
        } else if (csiIsRepeat(scan)) {
            // What came before goes first: the guard judges what libvterm has.
            vtWrite(d + s, v - s);
            if (vt->repeatGuard.allows()) {
                const QByteArray safe = csiTooLong(scan) ? csiRewrite(scan, d + v, scan.at)
                                                         : QByteArray::fromRawData(d + v, scan.at);
                vtWrite(safe.constData(), safe.size());
            }
            s = p = end;
        } else if (scan.at == columnLength && (std::memcmp(d + v, columnSet, columnLength) == 0
                                               || std::memcmp(d + v, columnReset, columnLength) == 0)) {
            vtWrite(d + s, v - s);
            setColumnMode(d[v + 4] == 'h');
            s = p = end;
        } else if (csiTooLong(scan)) {
            vtWrite(d + s, v - s);
            const QByteArray safe = csiRewrite(scan, d + v, scan.at);
            vtWrite(safe.constData(), safe.size());
            s = p = end;
        } else {
            p = end;
        }
        return true;
    };

    if (sixelAt >= 0 && !sixel(0, sixelAt, searchFrom))
        return;
    // A held lone ESC is read again from the start: it may begin a sixel string.
    if (csiHeld && vt->csi.phase != CsiPhase::Escape && !sequence(0, vt->csi))
        return;

    for (;;) {
        const void *found = p < n ? std::memchr(d + p, 0x1b, size_t(n - p)) : nullptr;
        if (!found) {
            vtWrite(d + s, n - s);
            return;
        }
        const qsizetype v = static_cast<const char *>(found) - d;
        if (v + 1 < n && d[v + 1] == 'P') {
            qsizetype i = v + 2;
            while (i < n && ((d[i] >= '0' && d[i] <= '9') || d[i] == ';'))
                ++i;
            if (i == n) {
                if (n - v <= maxDcsHeader) {
                    holdFrom(v);
                    return;
                }
            } else if (d[i] == 'q') {
                if (!sixel(v, i, i + 1))
                    return;
                continue;
            }
            p = v + 1;
            continue;
        }
        if (!sequence(v, CsiScan()))
            return;
    }
}

// ---- repaint coalescing ----

void Terminal::damageRows(int firstScreenRow, int lastScreenRow)
{
    if (damageFirstRow < 0 || firstScreenRow < damageFirstRow)
        damageFirstRow = firstScreenRow;
    if (lastScreenRow > damageLastRow)
        damageLastRow = lastScreenRow;
    if (!feeding)
        commitPaint();
}

void Terminal::commitPaint()
{
    if (damageAll) {
        pendingRegion = viewport()->rect();
    } else if (pendingRegion != QRegion(viewport()->rect())) {
        const int top = verticalScrollBar()->value();
        const int history = scrollback.size();
        if (damageFirstRow >= 0) {
            const int y0 = (history + damageFirstRow - top) * cellHeight + terminalMargin;
            const int y1 = (history + damageLastRow + 1 - top) * cellHeight + terminalMargin;
            pendingRegion += QRect(0, y0, viewport()->width(), y1 - y0);
        }
        if (cursorDirty)
            pendingRegion += oldCursorRect | cursorRect();
    }
    const bool any = !pendingRegion.isEmpty();
    damageAll = cursorDirty = false;
    damageFirstRow = damageLastRow = -1;
    if (!any)
        return;
    paintSoon.start();  // restarted by every chunk
    if (!paintLatest.isActive())
        paintLatest.start();  // never restarted: a steady stream still paints
}

void Terminal::repaintNow()
{
    paintSoon.stop();
    paintLatest.stop();
    if (!verticalScrollBar()->updatesEnabled())
        verticalScrollBar()->setUpdatesEnabled(true);
    if (!pendingRegion.isEmpty())
        viewport()->update(pendingRegion);
    pendingRegion = QRegion();
}

void Terminal::scrollContentsBy(int, int)
{
    // The value-change handler repaints; the base class would repaint the
    // whole viewport once per chunk of output.
}
