// Terminal: cell metrics, following the widget's size, zoom and the
// 132-column mode a host switches with DECCOLM.

#include "terminal/terminal.h"
#include "terminal/terminal_settings.h"
#include "terminal/terminal_vt.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QResizeEvent>
#include <QScrollBar>

#include <cmath>

// Turns the font, or the VGA glyph height, into a cell size in whole pixels, and the viewport's
// size into rows and columns. metrics() has to run after a change of font or vgaHeight and before
// the grid is computed from the cell size. resizeEvent() then fits the grid to the viewport or the
// font to the grid. The 132-column mode saves columns, font and glyph height on entry and puts
// them back on leaving.
void Terminal::metrics()
{
    const QFont base = font();
    const QFontMetricsF exact(base);
    const QFontMetrics whole(base);
    cellWidth = qMax(1, int(std::ceil(exact.horizontalAdvance(QLatin1Char('M')))));
    cellHeight = qMax(1, whole.height());
    ascent = whole.ascent();
    if (vgaFont) {
        // Made even so that half of it is an exact cell width: 17 gives cells of 16 by 8.
        int h = vgaHeight & ~1;
        if (h < 7)
            h = 8;
        cellHeight = h;
        cellWidth = h / 2;
        ascent = qMin(ascent, h - 1);
    }
    glyphCache.clear();
    fontsExact = true;
    const QString tenM(10, QLatin1Char('M'));
    // The index is a set of bits: 1 bold, 2 italic, 4 underline, 8 strike-out, so fonts[5] is bold
    // and underlined.
    for (int style = 0; style < 16; ++style) {
        QFont f = base;
        f.setWeight(style & 1 ? QFont::Bold : QFont::Normal);
        f.setItalic(style & 2);
        f.setUnderline(style & 4);
        f.setStrikeOut(style & 8);
        f.setLetterSpacing(QFont::AbsoluteSpacing, 0);
        const qreal advance = QFontMetricsF(f).horizontalAdvance(QLatin1Char('M'));
        // Stretches each character to the whole-pixel cell: an advance of 7.4 in a cell of 8 gets
        // 0.6 more.
        f.setLetterSpacing(QFont::AbsoluteSpacing, cellWidth - advance);
        fonts[style] = f;
        if (std::abs(QFontMetricsF(f).horizontalAdvance(tenM) - 10.0 * cellWidth) > 0.5)
            fontsExact = false;
    }
    verticalScrollBar()->setSingleStep(1);
    verticalScrollBar()->setPageStep(gridRows);
}

void Terminal::resizeEvent(QResizeEvent *event)
{
    // zoom() and setColumnMode() pass null to refit without a real resize.
    if (event)
        QAbstractScrollArea::resizeEvent(event);
    if (!vt || !vt->term)
        return;
    const QString mode = settingString(settings, "resizeMode", QStringLiteral("Synchronize grid"));
    const bool synchronize = mode == QLatin1String("Synchronize grid");
    const int w = viewport()->width() - 2 * terminalMargin;
    const int v = viewport()->height() - 2 * terminalMargin;
    if (columnMode) {
        fitWideFont();
        if (synchronize)
            setGrid(qMax(2, v / cellHeight), 132);
    } else if (synchronize) {
        setGrid(qMax(2, v / cellHeight), qMax(10, w / cellWidth));
    } else if (mode == QLatin1String("Scale font") && vgaFont) {
        // A VGA cell is half as wide as high, so the column width counts twice: 800 by 400 pixels
        // for 80 by 25 gives min(20, 16) = 16.
        vgaHeight = qBound(8, qMin(2 * (w / gridColumns), v / gridRows), 96);
        QFont f = font();
        f.setPixelSize(qMax(6, 3 * vgaHeight / 4));
        setFont(f);
        metrics();
    } else if (mode == QLatin1String("Scale font")) {
        const int m = qMin(w / gridColumns, v / gridRows);
        QFont f = font();
        f.setPointSize(qBound(6, 3 * m / 4, 48));
        setFont(f);
        metrics();
    }
    // A resize is painted at once, with whatever the data path had pending.
    pendingRegion = QRegion();
    // With the region just emptied, this only stops the paint timers and lets the scroll bar
    // repaint.
    repaintNow();
    viewport()->update();
}

void Terminal::zoom(int delta)
{
    const int size = qBound(6, font().pointSize() + delta, 48);
    settings.insert(QStringLiteral("fontSize"), size);
    QFont f = font();
    f.setPointSize(size);
    setFont(f);
    metrics();
    resizeEvent(nullptr);
    viewport()->update();
}

void Terminal::setColumnMode(bool on)
{
    // Entering twice would save the 132-column state over the real one.
    if (columnMode == on)
        return;
    vterm_screen_flush_damage(vt->screen);
    if (on) {
        // Saved before fitWideFont(), which takes the saved font and height as upper limits.
        savedColumns = gridColumns;
        savedFont = font();
        columnMode = true;
        savedVgaHeight = vgaHeight;
        fitWideFont();
        setGrid(gridRows, 132);
    } else {
        // Cleared first, or resizeEvent() below would fit 132 columns again.
        columnMode = false;
        vgaHeight = savedVgaHeight;
        setFont(savedFont);
        metrics();
        setGrid(gridRows, savedColumns);
        resizeEvent(nullptr);
    }
    // Resets the scroll region, clears the screen and homes the cursor.
    static const char home[] = "\x1b[r\x1b[2J\x1b[H";
    vtWrite(home, qsizetype(sizeof home - 1));
}

void Terminal::fitWideFont()
{
    const int w = viewport()->width() - 2 * terminalMargin;
    const bool wide = w >= 528;  // four pixels a column
    const int cell = wide ? w / 132 : 0;
    QFont f = font();
    if (vgaFont) {
        // A column of 8 pixels allows a height of 16, but never more than the saved height unless
        // that is below 8.
        vgaHeight = wide ? qMax(8, qMin(savedVgaHeight, 2 * cell)) : 8;
        f.setPixelSize(qMax(6, 3 * vgaHeight / 4));
    } else {
        const int target = wide ? cell : 3;
        f = savedFont;
        int chosen = 5;
        for (int size = savedFont.pointSize(); size > 4; --size) {
            f.setPointSize(size);
            if (QFontMetricsF(f).horizontalAdvance(QLatin1Char('M')) <= target) {
                chosen = size;
                break;
            }
        }
        f.setPointSize(chosen);
    }
    setFont(f);
    metrics();
}
