// Terminal: drawing the viewport (cells, colours, cursor, images, the lock
// notice) and the blink timer.

#include "terminal/terminal.h"
#include "terminal/terminal_settings.h"
#include "terminal/terminal_vt.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

namespace {

// Draws the terminal's contents and drives its blinking. paintEvent() walks the damaged rows,
// works out each cell's colours, fills its background and gathers simple cells into a TextRun that
// goes out in one draw call; other cells are drawn singly, and images are laid over the text at
// the end. color() resolves stored colours for it. blinkTick() flips the blink phases and asks for
// repaints, a full one only if blinkSeen says that a painted cell blinks.
QColor opaque(const QColor &colour)
{
    return colour.isValid() ? colour : QColor(0, 0, 0);
}

// The result indexes fonts, so that array needs an entry for each value used: bold and underlined
// gives 1 + 4 = 5. In ansiBbs mode bold is left out, because it brightens the colour instead.
int cellStyle(const TerminalCell &cell, bool ansiBbs)
{
    int style = 0;
    if (cell.attrs.strike)
        style |= 8;
    if (cell.attrs.underline)
        style |= 4;
    if (cell.attrs.italic)
        style |= 2;
    if (cell.attrs.bold && !ansiBbs)
        style |= 1;
    return style;
}

// These eight colours have a bright partner 8 places higher in the palette, so index 1 brightens
// to 9.
bool indexedLow(const TerminalColour &colour)
{
    return colour.isIndexed() && colour.index < 8;
}

// Text of a run of cells gathered for one draw call.
struct TextRun {
    // -1 means that no run is open.
    int column = -1;
    int style = 0;
    QColor colour;
    QString text;
    bool blank = true;  // only spaces so far
};

}  // namespace

QColor Terminal::color(const TerminalColour &colour) const
{
    // Default colours come from the current settings, so lines kept in the
    // history follow a colour change instead of the colours they were stored with.
    switch (colour.kind) {
    case TerminalColour::Kind::DefaultForeground:
        return opaque(foreground);
    case TerminalColour::Kind::DefaultBackground:
        return opaque(background);
    case TerminalColour::Kind::Indexed: {
        VTermColor c;
        vterm_color_indexed(&c, colour.index);
        vterm_screen_convert_color_to_rgb(vt->screen, &c);
        return QColor(c.rgb.red, c.rgb.green, c.rgb.blue);
    }
    case TerminalColour::Kind::Rgb:
        break;
    }
    return QColor(colour.red, colour.green, colour.blue);
}

// Two cells wide, so that a cursor on a double-width character is covered. With 100 history lines,
// the view at 98 and the cursor on row 5, it lies 7 rows down.
QRect Terminal::cursorRect() const
{
    const int top = verticalScrollBar()->value();
    const int history = scrollback.size();
    return QRect(cursorAtColumn * cellWidth + terminalMargin,
                 (history + cursorAtRow - top) * cellHeight + terminalMargin, 2 * cellWidth, cellHeight);
}

void Terminal::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    const QColor back = opaque(background);
    const QRect area = event->rect();
    painter.fillRect(area, back);

    // Returning here keeps all session text off the screen. The notice is centred on the whole
    // viewport, whatever part is being repainted.
    if (inputLocked) {
        painter.fillRect(viewport()->rect(), back);
        painter.setPen(opaque(foreground));
        painter.drawText(viewport()->rect(), Qt::AlignCenter,
                         QStringLiteral("SESSION LOCKED\nUse Session \u2192 Unlock to continue"));
        return;
    }

    rebuildHighlights();
    blinkSeen = false;
    const int top = verticalScrollBar()->value();
    const int history = scrollback.size();
    const int visibleRows = qMin(gridRows, qMax(0, (viewport()->height() - 2 * terminalMargin) / cellHeight));
    // Only rows touching the damaged area are drawn. With a margin of 4 and rows 16 high, an area
    // from y 36 to 67 gives rows 2 to 3.
    const int first = qMax(0, (area.top() - terminalMargin) / cellHeight);
    const int last = qMin(visibleRows - 1, (area.bottom() - terminalMargin) / cellHeight);

    // The selection in reading order, or an empty range.
    QPoint selFrom = selectionAnchor, selTo = selectionExtent;
    const bool hasSelection = selFrom.y() >= 0 && selTo.y() >= 0;
    // A drag upwards or to the left leaves the extent before the anchor, so the ends are swapped.
    if (hasSelection && (selTo.y() < selFrom.y() || (selTo.y() == selFrom.y() && selTo.x() < selFrom.x())))
        std::swap(selFrom, selTo);

    const bool focused = hasFocus();
    const bool cursorBlink = settingBool(settings, "cursorBlink", true);
    const bool cursorOn = cursorVisible && focused && (!cursorBlink || cursorBlinkOn);
    const bool highlighting = !highlightPhrase.isEmpty() || !highlightRules.isEmpty();
    const QColor selectionBack(0x36, 0x5b, 0x7d);
    int fontStyle = -1;

    auto setStyle = [&](int style) {
        // Remembers the font last set, to avoid setting it again for each piece of text.
        if (style != fontStyle) {
            painter.setFont(fonts[style]);
            fontStyle = style;
        }
    };

    for (int r = first; r <= last; ++r) {
        const int row = top + r;
        const int y = r * cellHeight + terminalMargin;
        const TerminalCell lead = absoluteCell(row, 0);
        const bool doubled = lead.attrs.dwl || lead.attrs.dhl;
        if (doubled) {
            painter.save();
            // The clip is set before the transform, so it stays one normal row high and cuts off
            // the other half of a double-height line.
            painter.setClipRect(QRect(0, y, viewport()->width(), cellHeight));
            const int tall = lead.attrs.dhl ? 2 : 1;
            // Scales about the row's top left corner, so the code below can use normal cell
            // positions. With a margin of 4 and cells 8 wide, column 5 moves from x 44 to 84, the
            // place of column 10.
            QTransform transform = QTransform::fromTranslate(-terminalMargin, -y) * QTransform::fromScale(2, tall)
                * QTransform::fromTranslate(terminalMargin, y);
            // The value 2 marks the bottom half: moving the doubled text up one row brings its
            // lower part into the clip.
            if (lead.attrs.dhl == 2)
                transform *= QTransform::fromTranslate(0, -cellHeight);
            painter.setTransform(transform);
        }
        const QList<QColor> highlights = highlighting ? highlightColours(row) : QList<QColor>();

        TextRun run;
        auto drawRun = [&] {
            // Spaces need drawing only when underlined or struck through, since their backgrounds
            // are already filled. With no open run this only resets.
            if (run.column >= 0 && !(run.blank && (run.style & (4 | 8)) == 0)) {
                setStyle(run.style);
                painter.setPen(run.colour);
                painter.drawText(QPoint(run.column * cellWidth + terminalMargin, y + ascent), run.text);
            }
            run.column = -1;
            run.text.clear();
            run.blank = true;
        };

        for (int c = 0; c < gridColumns; ++c) {
            const TerminalCell cell = absoluteCell(row, c);
            if (cell.chars[0] == TerminalCell::rightHalf)
                continue;  // right half of a double-width character
            const int width = qMax(1, int(cell.width));
            QColor text = color(cell.fg);
            QColor back2 = color(cell.bg);
            // Here bold stands for a bright foreground and, with iceColours, blink for a bright
            // background. This is done before the reverse swap, so the brightened colours are the
            // ones exchanged.
            if (ansiBbs) {
                if (cell.attrs.bold && cell.fg.isDefaultForeground())
                    text = palette[15];
                else if (cell.attrs.bold && indexedLow(cell.fg))
                    text = palette[cell.fg.index + 8];
                if (iceColours && cell.attrs.blink) {
                    if (cell.bg.isDefaultBackground())
                        back2 = palette[8];
                    else if (indexedLow(cell.bg))
                        back2 = palette[cell.bg.index + 8];
                }
            }
            if (cell.attrs.reverse)
                std::swap(text, back2);
            if (hasSelection && selected(row, c)) {
                back2 = selectionBack;
                text = Qt::white;
            }
            const bool cursorHere = cursorOn && row == history + cursorAtRow && c == cursorAtColumn;
            const QRect rect(c * cellWidth + terminalMargin, y, width * cellWidth, cellHeight);
            // The area was already filled with the default background, so cells in that colour are
            // skipped.
            if (back2 != back)
                painter.fillRect(rect, back2);
            if (cursorHere && cursorShape == CursorShape::Block) {
                painter.fillRect(rect, opaque(cursorColor));
                text = back;
            }
            // Applied last, so a highlight also replaces the text colour set by the selection or
            // the block cursor.
            if (c < highlights.size() && highlights.at(c).isValid())
                text = highlights.at(c);

            const bool blinkHides = ansiBbs && cell.attrs.blink && !iceColours;
            if (blinkHides)
                blinkSeen = true;
            // A hidden cell keeps its background and counts as a space, so it need not break a
            // run.
            const bool hidden = cell.chars[0] == 0 || cell.attrs.conceal || (blinkHides && !blinkOn);
            const bool single = cell.chars[0] != 0 && cell.chars[1] == 0;
            const int style = cellStyle(cell, ansiBbs);
            bool vgaDrawn = false;
            // When this returns true the cell becomes a space in the run, so its character is not
            // drawn again.
            if (!hidden && vgaFont && single)
                vgaDrawn = drawVgaGlyph(painter, QRect(rect.topLeft(), QSize(cellWidth, cellHeight)), cell.chars[0],
                                        text, cell.attrs.underline != 0);

            const bool asSpace = hidden || vgaDrawn;
            const bool ascii = single && cell.chars[0] >= 0x20 && cell.chars[0] <= 0x7e;
            // One draw call places only the first character, so the others stay on the grid only
            // if each advances by exactly one cell. The cursor cell stays out, or a run drawn
            // later would paint over a line cursor.
            const bool joinable = fontsExact && width == 1 && !cursorHere && (asSpace || ascii);
            if (joinable && run.column >= 0 && (run.style != style || run.colour != text))
                drawRun();
            if (joinable) {
                if (run.column < 0) {
                    run.column = c;
                    run.style = style;
                    run.colour = text;
                }
                const QChar ch = asSpace ? QChar(u' ') : QChar(char16_t(cell.chars[0]));
                run.text.append(ch);
                if (ch != u' ')
                    run.blank = false;
            } else {
                // Text gathered so far goes out before a cell that cannot join, which also means
                // that a run never spans a double-width character.
                drawRun();
                if (!asSpace) {
                    // forEachChar must deliver no more than maxChars code points, or the array
                    // overflows.
                    char32_t chars[TerminalCell::maxChars];
                    int count = 0;
                    cell.forEachChar([&](char32_t ch) { chars[count++] = ch; });
                    setStyle(style);
                    painter.setPen(text);
                    painter.drawText(QPoint(rect.left(), y + ascent), QString::fromUcs4(chars, count));
                }
            }
            if (cursorHere && cursorShape != CursorShape::Block) {
                QPen pen(opaque(cursorColor), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
                painter.setPen(pen);
                if (cursorShape == CursorShape::Underline)
                    painter.drawLine(rect.left(), rect.bottom(), rect.right(), rect.bottom());
                else
                    painter.drawLine(rect.left(), rect.top(), rect.left(), rect.bottom());
            }
        }
        // The row's last run must be drawn before the restore below, while the doubling transform
        // still applies.
        drawRun();
        if (doubled) {
            painter.restore();
            // restore() also brings back the earlier font, so the remembered style no longer
            // holds.
            fontStyle = -1;
        }
    }

    for (const Image &image : images) {
        const qint64 v = image.line - (top + droppedLines);
        if (v + image.rows < 0 || v > visibleRows)
            continue;
        const QPoint corner(image.column * cellWidth + terminalMargin, int(v) * cellHeight + terminalMargin);
        // The top byte is the alpha; a fully transparent background is not filled.
        if (image.background >> 24)
            painter.fillRect(QRect(corner, image.size), QColor::fromRgba(image.background));
        if (!image.image.isNull())
            painter.drawImage(corner + image.offset, image.image);
    }
}

void Terminal::blinkTick()
{
    blinkOn = !blinkOn;
    if (blinkSeen)
        viewport()->update();
    // Without focus no cursor is drawn, so its phase stands still and nothing is repainted for it.
    if (settingBool(settings, "cursorBlink", true) && hasFocus()) {
        cursorBlinkOn = !cursorBlinkOn;
        viewport()->update(cursorRect());
    }
}
