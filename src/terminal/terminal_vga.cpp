// Terminal: drawing cells with the built-in VGA font.

#include "terminal/terminal.h"
#include "terminal/terminal_vga_font.h"

#include <QImage>
#include <QPainter>

#include <algorithm>

// The binary search needs vgaCodes sorted by ascending code. lower_bound gives the first entry not
// below codePoint, which may be the end or a larger code, so both are checked before its glyph is
// used; -1 means the font has none.
int vgaGlyphIndex(uint codePoint)
{
    if (codePoint > 0xffff)
        return -1;
    const VgaCode *end = vgaCodes + vgaCodeCount;
    const VgaCode *it = std::lower_bound(vgaCodes, end, codePoint,
                                         [](const VgaCode &entry, uint code) { return entry.code < code; });
    return it != end && it->code == codePoint ? it->glyph : -1;
}

// Returns false before touching the painter when the font lacks the character.
bool Terminal::drawVgaGlyph(QPainter &painter, const QRect &cell, uint codePoint, const QColor &colour,
                            bool underline)
{
    const int index = vgaGlyphIndex(codePoint);
    if (index < 0)
        return false;
    const QSize size(cellWidth, cellHeight);
    // The cache is keyed by glyph alone, so it holds bitmaps for one cell size and must be emptied
    // when that changes. Colour needs no key, as the pen supplies it at drawing time.
    if (glyphCacheSize != size) {
        glyphCache.clear();
        glyphCacheSize = size;
    }
    auto it = glyphCache.constFind(index);
    if (it == glyphCache.constEnd()) {
        QImage glyph(8, 16, QImage::Format_RGB32);
        for (int y = 0; y < 16; ++y) {
            const unsigned char bits = vgaGlyphs[index][y];
            // The high bit is the leftmost pixel: a row of 0x81 would set x = 0 and x = 7.
            for (int x = 0; x < 8; ++x)
                glyph.setPixel(x, y, (bits & (0x80 >> x)) ? 0xff000000u : 0xffffffffu);
        }
        // Black pixels become the bitmap's set bits, which the pen paints.
        const QImage scaled = glyph.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        it = glyphCache.insert(index, QBitmap::fromImage(scaled, Qt::ThresholdDither | Qt::MonoOnly));
    }
    painter.setPen(colour);
    painter.setBackgroundMode(Qt::TransparentMode);
    painter.drawPixmap(cell.topLeft(), *it);
    if (underline) {
        // The line sits on the cell's bottom edge and thickens with height: 1 pixel at 16, 2 at
        // 32, 3 at 48.
        const int thickness = cellHeight < 32 ? 1 : cellHeight / 16;
        painter.fillRect(QRect(cell.left(), cell.top() + cellHeight - thickness, cellWidth, thickness), colour);
    }
    return true;
}
