// Terminal: construction, libvterm's screen callbacks, the history, settings,
// grid size, clearing, locking and the cell accessors.

#include "terminal/terminal.h"
#include "terminal/terminal_settings.h"
#include "terminal/terminal_vt.h"

#include <QScrollBar>

#include <cmath>
#include <cstring>

namespace {

const char *const vgaColours[16] = {
    "#000000", "#aa0000", "#00aa00", "#aa5500", "#0000aa", "#aa00aa", "#00aaaa", "#aaaaaa",
    "#555555", "#ff5555", "#55ff55", "#ffff55", "#5555ff", "#ff55ff", "#55ffff", "#ffffff",
};

VTermColor vtermRgb(const QColor &colour)
{
    VTermColor c;
    vterm_color_rgb(&c, uint8_t(colour.red()), uint8_t(colour.green()), uint8_t(colour.blue()));
    return c;
}

Terminal *self(void *user)
{
    return static_cast<Terminal *>(user);
}

}  // namespace

Terminal::Terminal(QWidget *parent) : QAbstractScrollArea(parent), vt(std::make_unique<Vt>(*this))
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll bar's width stays reserved: a bar that appeared with the
    // first history line would narrow the grid under a full-screen program.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setMouseTracking(true);
    // Painting the whole viewport ourselves; Qt need not clear it first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);

    vt->term = vterm_new(24, 80);
    vterm_set_utf8(vt->term, 1);
    vt->screen = vterm_obtain_screen(vt->term);
    vt->state = vterm_obtain_state(vt->term);
    vterm_screen_enable_altscreen(vt->screen, 1);
    vterm_screen_enable_reflow(vt->screen, true);
    vterm_screen_set_damage_merge(vt->screen, VTERM_DAMAGE_SCROLL);

    VTermScreenCallbacks &cb = vt->callbacks;
    cb.damage = [](VTermRect r, void *u) {
        self(u)->damaged(r.start_row, r.end_row - 1);
        return 1;
    };
    cb.moverect = [](VTermRect dest, VTermRect, void *u) {
        self(u)->damageRows(dest.start_row, dest.end_row - 1);
        return 1;
    };
    cb.movecursor = [](VTermPos pos, VTermPos, int visible, void *u) {
        self(u)->cursorMoved(pos.row, pos.col, visible != 0);
        return 1;
    };
    cb.settermprop = [](VTermProp prop, VTermValue *value, void *u) {
        self(u)->propertyChanged(int(prop), value);
        return 1;
    };
    cb.bell = [](void *u) {
        self(u)->bell();
        return 1;
    };
    cb.resize = [](int rows, int columns, void *u) {
        self(u)->resized(rows, columns);
        return 1;
    };
    cb.sb_pushline = [](int columns, const VTermScreenCell *cells, void *u) {
        self(u)->vt->pushLine(columns, cells);
        return 1;
    };
    cb.sb_popline = [](int columns, VTermScreenCell *cells, void *u) {
        return self(u)->vt->popLine(columns, cells) ? 1 : 0;
    };
    cb.sb_clear = [](void *u) {
        self(u)->clearHistory();
        return 1;
    };
    vterm_screen_set_callbacks(vt->screen, &vt->callbacks, this);
    vterm_output_set_callback(
        vt->term, [](const char *bytes, size_t length, void *u) { self(u)->emitBytes(bytes, length); },
        this);
    vterm_screen_reset(vt->screen, 1);
    for (int i = 0; i < 16; ++i)
        vterm_state_get_palette_color(vt->state, i, &vt->builtinPalette[i]);

    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), [this] {
        if (feeding)
            damageAll = true;  // painted with the rest of the chunk
        else
            viewport()->update();
    });

    paintSoon.setSingleShot(true);
    paintSoon.setInterval(10);
    paintLatest.setSingleShot(true);
    paintLatest.setInterval(40);
    connect(&paintSoon, &QTimer::timeout, viewport(), [this] { repaintNow(); });
    connect(&paintLatest, &QTimer::timeout, viewport(), [this] { repaintNow(); });
    hostTimer.setSingleShot(true);
    hostTimer.setInterval(1);
    connect(&hostTimer, &QTimer::timeout, viewport(), [this] { sendToHost(); });

    blinkTimer.setInterval(500);
    connect(&blinkTimer, &QTimer::timeout, viewport(), [this] { blinkTick(); });
    blinkTimer.start();

    metrics();
}

Terminal::~Terminal()
{
    paintSoon.stop();
    paintLatest.stop();
    hostTimer.stop();
    vterm_free(vt->term);
    vt->term = nullptr;
}

// ---- libvterm screen callbacks ----

void Terminal::damaged(int firstRow, int lastRow)
{
    if (!keepImages && !images.empty())
        dropImagesIn(firstRow, lastRow);
    damageRows(firstRow, lastRow);
}

void Terminal::cursorMoved(int row, int column, bool visible)
{
    // Called for nearly every line of output: only note it, paint per chunk.
    if (!cursorDirty) {
        oldCursorRect = cursorRect();
        cursorDirty = true;
    }
    // libvterm 0.3.3 reports column -1 after printing a C1 code point as text
    // (width -1). The byte path rewrites those; the bound stays for whatever
    // else could get there.
    cursorAtRow = qBound(0, row, gridRows - 1);
    cursorAtColumn = qBound(0, column, gridColumns - 1);
    cursorVisible = visible;
    // libvterm 0.3.3 restores a saved cursor (ESC 8) without fitting it to a
    // grid that shrank since it was saved, and the next character then writes
    // past the line table. The position is put back on the grid at once,
    // from inside the write, before any text can follow; the parser is between
    // sequences here, so the nested write is safe.
    if ((row >= gridRows || column >= gridColumns) && vt->writing) {
        const QByteArray home = "\x1b[" + QByteArray::number(cursorAtRow + 1) + ';'
            + QByteArray::number(cursorAtColumn + 1) + 'H';
        vterm_input_write(vt->term, home.constData(), size_t(home.size()));
    }
}

void Terminal::propertyChanged(int property, const void *data)
{
    const VTermValue *value = static_cast<const VTermValue *>(data);
    switch (property) {
    case VTERM_PROP_CURSORVISIBLE:
        cursorVisible = value->boolean;
        break;
    case VTERM_PROP_ALTSCREEN:
        // libvterm reflows the buffer not shown on every resize, unchecked, and
        // reads the row before it when its top row continues a line. Leaving
        // the alternate screen is the last moment its lines can be reached:
        // libvterm asks here before it switches them.
        if (altScreen && !value->boolean) {
            if (const VTermLineInfo *top = vterm_state_get_lineinfo(vt->state, 0))
                const_cast<VTermLineInfo *>(top)->continuation = 0;
        }
        altScreen = value->boolean;
        break;
    case VTERM_PROP_TITLE: {
        // libvterm hands a long or split title over in fragments; the owner
        // wants the whole title once.
        const VTermStringFragment &fragment = value->string;
        if (fragment.initial)
            vt->titleParts.clear();
        // libvterm 0.3.3 can report a fragment whose length wrapped below
        // zero (a write that ends inside a string right after ESC); only
        // bytes inside the buffer being written are read.
        const qsizetype length = qsizetype(fragment.len);
        const bool inside = fragment.str >= vt->writing && fragment.str + length <= vt->writingEnd;
        if (inside)
            vt->titleParts.append(fragment.str, qMin(length, qMax<qsizetype>(0, 4096 - vt->titleParts.size())));
        if (fragment.final) {
            const QString title = QString::fromUtf8(vt->titleParts);
            vt->titleParts.clear();
            if (!settingBool(settings, "ignoreTitle", false) && onTitle)
                onTitle(title);
        }
        break;
    }
    case VTERM_PROP_CURSORSHAPE:
        static_assert(int(CursorShape::Block) == VTERM_PROP_CURSORSHAPE_BLOCK
                      && int(CursorShape::Underline) == VTERM_PROP_CURSORSHAPE_UNDERLINE
                      && int(CursorShape::Bar) == VTERM_PROP_CURSORSHAPE_BAR_LEFT);
        cursorShape = CursorShape(value->number);
        break;
    case VTERM_PROP_MOUSE:
        mouseMode = value->number;
        break;
    default:
        break;
    }
    damageAll = true;
    if (!feeding)
        commitPaint();
}

void Terminal::resized(int newRows, int newColumns)
{
    gridRows = newRows;
    gridColumns = newColumns;
    scrollRange();
}

void Terminal::resetMarginsKeepingCursor(bool leftRight)
{
    // libvterm 0.3.3 clamps only the bottom (and right) margin when the grid
    // shrinks; a top margin left below the new bottom makes its next scroll
    // move a negative number of bytes. Its reflow can also leave the cursor
    // above the screen, and the next character then writes before its line
    // table. Such a resize resets the margins and puts the cursor back on
    // the grid where it was. CAN first ends any sequence or string the host
    // left open, which would swallow the reset.
    VTermPos at;
    vterm_state_get_cursorpos(vt->state, &at);
    QByteArray fix = QByteArrayLiteral("\x18\x1b[r");
    if (leftRight)
        fix += QByteArrayLiteral("\x1b[?69h\x1b[s\x1b[?69l");
    fix += "\x1b[" + QByteArray::number(qBound(0, at.row, gridRows - 1) + 1) + ';'
        + QByteArray::number(qBound(0, at.col, gridColumns - 1) + 1) + 'H';
    vtWrite(fix.constData(), fix.size());
}

void Terminal::readCursor()
{
    // libvterm moves the cursor on a resize without reporting it.
    VTermPos pos;
    vterm_state_get_cursorpos(vt->state, &pos);
    cursorMoved(pos.row, pos.col, cursorVisible);
}

// ---- history ----

void Terminal::Vt::pushLine(int lineColumns, const VTermScreenCell *cells)
{
    ++pushedLines;
    if (owner.scrollbackLimit <= 0)
        return;
    lineColumns = qMax(0, lineColumns);
    // Trailing blanks in the default pen are not kept: reading the line gives them back.
    int count = lineColumns;
    while (count > 0) {
        const VTermScreenCell &c = cells[count - 1];
        const VTermScreenCellAttrs &a = c.attrs;
        const bool plain = !(a.bold | a.underline | a.italic | a.blink | a.reverse | a.conceal | a.strike | a.font
                             | a.dwl | a.dhl | a.small | a.baseline);
        if (c.chars[0] != 0 || c.width != 1 || !plain || !VTERM_COLOR_IS_DEFAULT_FG(&c.fg)
            || !VTERM_COLOR_IS_DEFAULT_BG(&c.bg) || VTERM_COLOR_IS_DEFAULT_FG(&c.bg))
            break;
        --count;
    }
    lineCells.resize(size_t(count));
    for (int i = 0; i < count; ++i)
        lineCells[size_t(i)] = terminalCellFrom(cells[i]);
    owner.scrollback.push(lineCells.data(), count, lineColumns);
    while (owner.scrollback.size() > owner.scrollbackLimit)
        owner.dropOldestLine();
}

bool Terminal::Vt::popLine(int lineColumns, VTermScreenCell *cells)
{
    TerminalHistory &history = owner.scrollback;
    if (history.empty())
        return false;
    const int last = history.size() - 1;
    // libvterm keeps only the first `columns` cells of a line it takes back
    // (it does not rewrap it); a line with text beyond the new width stays
    // in the history, whole, instead.
    for (int c = owner.gridColumns; c < history.stored(last); ++c)
        if (history.cell(last, c).chars[0] != 0)
            return false;
    VTermColor defaultFg, defaultBg;
    vterm_state_get_default_colors(state, &defaultFg, &defaultBg);
    // Cells past a line stored at a narrower width become blanks one column
    // wide: libvterm steps through a popped line by cell width, and a zeroed
    // cell (width 0) makes its resize loop forever.
    const int count = qMin(history.columns(last), lineColumns);
    for (int c = 0; c < lineColumns; ++c)
        cells[c] = terminalVtCell(c < count ? history.cell(last, c) : TerminalHistory::defaultBlank(), defaultFg,
                                  defaultBg);
    history.popBack();
    return true;
}

void Terminal::dropOldestLine()
{
    if (scrollback.empty())
        return;
    scrollback.dropFront();
    ++droppedLines;
    while (!images.empty() && images.front().line + images.front().rows <= droppedLines)
        images.pop_front();
    if (selectionAnchor.y() >= 0)
        selectionAnchor.ry() -= 1;
    if (selectionExtent.y() >= 0)
        selectionExtent.ry() -= 1;
}

void Terminal::clearHistory()
{
    droppedLines += scrollback.size();
    scrollback.clear();
    for (auto it = images.begin(); it != images.end();) {
        if (it->line + it->rows <= droppedLines)
            it = images.erase(it);
        else
            ++it;
    }
    scrollRange();
    damageAll = true;
}

void Terminal::scrollRange()
{
    QScrollBar *bar = verticalScrollBar();
    bar->setRange(0, scrollback.size());
    bar->setPageStep(gridRows);
    bar->setSingleStep(1);
}

// ---- settings and grid ----

void Terminal::configure(const QJsonObject &session)
{
    const bool wrapWas = settingBool(settings, "lineWrap", true);
    const bool paletteWasVga = ansiBbs;
    settings = session;

    scrollbackLimit = settingInt(settings, "scrollback", 10000);
    while (scrollback.size() > qMax(0, scrollbackLimit))
        dropOldestLine();
    scrollRange();

    ansiBbs = settingBool(settings, "ansiBbs", false);
    iceColours = settingBool(settings, "iceColours", false);
    vgaFont = settingBool(settings, "vgaFont", false);

    const int fontSize = qBound(1, settingInt(settings, "fontSize", 12), 400);
    vgaHeight = int(std::lround(fontSize * 4.0 / 3.0));

    QFont font(settingString(settings, "fontFamily", QStringLiteral("monospace")));
    font.setPointSize(fontSize);
    font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    font.setFixedPitch(true);
    if (vgaFont)
        font.setPixelSize(qMax(6, 3 * vgaHeight / 4));
    setFont(font);
    metrics();

    for (int i = 0; i < 16; ++i) {
        palette[i] = QColor(QLatin1String(vgaColours[i]));
        if (ansiBbs) {
            const VTermColor c = vtermRgb(palette[i]);
            vterm_state_set_palette_color(vt->state, i, &c);
        } else if (paletteWasVga) {
            // Leaving ANSI-BBS mode gives the host its usual colours back.
            vterm_state_set_palette_color(vt->state, i, &vt->builtinPalette[i]);
        }
    }

    foreground = settingColour(settings, "foreground", QStringLiteral("#dbe5ef"));
    background = settingColour(settings, "background", QStringLiteral("#111923"));
    cursorColor = settingColour(settings, "cursorColor", QStringLiteral("#ffbf69"));
    const VTermColor fg = vtermRgb(foreground);
    const VTermColor bg = vtermRgb(background);
    vterm_screen_set_default_colors(vt->screen, &fg, &bg);

    vterm_screen_enable_altscreen(vt->screen, settingBool(settings, "allowAlternate", true) ? 1 : 0);

    const QString shape = settingString(settings, "cursorShape", QString());
    cursorShape = shape == QLatin1String("Underline") ? CursorShape::Underline
                  : shape == QLatin1String("Bar")     ? CursorShape::Bar
                                                       : CursorShape::Block;

    setGrid(settingInt(settings, "rows", 24), settingInt(settings, "columns", 80));

    const bool wrap = settingBool(settings, "lineWrap", true);
    if (!wrap)
        feed(QByteArrayLiteral("\x1b[?7l"));
    else if (!wrapWas)
        feed(QByteArrayLiteral("\x1b[?7h"));  // switched back on: auto-wrap returns

    resizeEvent(nullptr);
    viewport()->update();
}

void Terminal::setGrid(int newRows, int newColumns)
{
    newRows = qBound(2, newRows, 500);
    newColumns = qBound(10, newColumns, 1000);
    if (newRows == gridRows && newColumns == gridColumns)
        return;
    // Reflow in libvterm 0.3.3 has two faults that host output can set up:
    // it aborts ("screen_resize failed to update cursor position") when the
    // wrapped line holding the cursor is pushed off the top, and it reads the
    // row before its buffer when the top row continues a line that already
    // scrolled away. The top row is cut loose from that line, and a resize
    // that would still be unsafe goes without reflow.
    VTermPos cursor;
    vterm_state_get_cursorpos(vt->state, &cursor);
    auto lineInfo = [&](int row) {
        return row >= 0 && row < gridRows ? vterm_state_get_lineinfo(vt->state, row) : nullptr;
    };
    auto continues = [&](int row) {
        const VTermLineInfo *info = lineInfo(row);
        return info && info->continuation;
    };
    if (continues(0))
        const_cast<VTermLineInfo *>(lineInfo(0))->continuation = 0;
    // The buffer that is not shown cannot be checked, so with the alternate
    // screen in use neither buffer reflows.
    const bool withoutReflow = altScreen || continues(cursor.row) || continues(cursor.row + 1);
    // Shrinking pushes the top rows into the history; a view that showed the live
    // screen must follow them, or the cursor row ends up below the view.
    const bool live = verticalScrollBar()->value() == verticalScrollBar()->maximum();
    gridRows = newRows;
    gridColumns = newColumns;
    keepImages = true;
    int oldRows = 0, oldColumns = 0;
    vterm_get_size(vt->term, &oldRows, &oldColumns);
    if (withoutReflow)
        vterm_screen_enable_reflow(vt->screen, false);
    vterm_set_size(vt->term, gridRows, gridColumns);
    if (withoutReflow)
        vterm_screen_enable_reflow(vt->screen, true);
    VTermPos after;
    vterm_state_get_cursorpos(vt->state, &after);
    const bool cursorOutside = after.row < 0 || after.row >= gridRows || after.col < 0 || after.col >= gridColumns;
    if (gridRows < oldRows || gridColumns < oldColumns || cursorOutside)
        resetMarginsKeepingCursor(gridColumns < oldColumns);
    vterm_screen_flush_damage(vt->screen);
    keepImages = false;
    readCursor();
    scrollRange();
    if (live)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    damageAll = true;
    commitPaint();
    if (onResize)
        onResize(gridColumns, gridRows);
}

// ---- operations ----

void Terminal::setLocked(bool on)
{
    if (on)
        sendToHost();  // what was produced before the lock still goes out
    inputLocked = on;
    selectionAnchor = selectionExtent = QPoint(-1, -1);
    viewport()->update();
}

void Terminal::clear(bool withHistory)
{
    if (withHistory) {
        clearHistory();
        selectionAnchor = selectionExtent = QPoint(-1, -1);
        scrollRange();
    } else {
        feed(QByteArrayLiteral("\x1b[2J\x1b[H"));
    }
    viewport()->update();
}

void Terminal::reset()
{
    images.clear();
    pendingSequence.clear();
    pendingSixelAt = -1;
    // Whatever the host left unfinished ends here, or the screen would stay
    // blank until a terminator arrived.
    discardingSixel = false;
    vt->csiHeld = vt->csiDiscarding = false;
    setColumnMode(false);
    vterm_screen_reset(vt->screen, 1);
    vterm_screen_flush_damage(vt->screen);
    viewport()->update();
}

TerminalCell Terminal::cell(int row, int column) const
{
    if (row < 0 || row >= gridRows || column < 0 || column >= gridColumns)
        return TerminalCell();
    VTermScreenCell c = terminalBlankCell();
    vterm_screen_get_cell(vt->screen, VTermPos{row, column}, &c);
    return terminalCellFrom(c);
}

TerminalCell Terminal::absoluteCell(int row, int column) const
{
    if (row < 0 || column < 0)
        return TerminalCell();
    const int history = scrollback.size();
    if (row < history)
        return scrollback.cell(row, column);
    return cell(row - history, column);
}

void Terminal::setHighlightPhrase(const QString &phrase)
{
    highlightPhrase = phrase;
    viewport()->update();
}

void Terminal::setIceColours(bool on)
{
    if (iceColours == on)
        return;
    iceColours = on;
    viewport()->update();
}

// A host that sends a run of BELs (a flood, a paste of control characters) rings once.
void Terminal::bell()
{
    if (bellTimer.isValid() && bellTimer.elapsed() < 250)
        return;
    bellTimer.start();
    if (onBell)
        onBell();
}

// ---- bytes for the host ----

void Terminal::emitBytes(const char *bytes, size_t length)
{
    static const char primaryAttributes[] = "\x1b[?1;2c";
    if (length == 7 && std::memcmp(bytes, primaryAttributes, 7) == 0
        && settingString(settings, "terminal", QStringLiteral("xterm-256color")).startsWith(QLatin1String("xterm"))) {
        // Announce sixel graphics (attribute 4) to hosts that ask an xterm.
        static const char withSixel[] = "\x1b[?1;2;4c";
        bytes = withSixel;
        length = sizeof withSixel - 1;
    }
    if (inputLocked)
        return;
    hostPending.append(bytes, qsizetype(length));
    if (!hostTimer.isActive())
        hostTimer.start();
}

void Terminal::sendToHost()
{
    hostTimer.stop();
    if (hostPending.isEmpty())
        return;
    const QByteArray bytes = std::exchange(hostPending, QByteArray());
    if (!inputLocked && onInput)
        onInput(bytes);
}
