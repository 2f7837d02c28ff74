// Terminal: placing decoded sixel pictures at the cursor.

#include "terminal/sixel.h"
#include "terminal/terminal_vt.h"

namespace {

constexpr int maxSixelSide = 4096;
constexpr int maxKeptImages = 64;
constexpr qint64 maxKeptPixels = 0x2000000;  // 33,554,432: two full-size pictures

qint64 pixelCount(QSize size)
{
    return qint64(size.width()) * size.height();
}

}  // namespace

void Terminal::placeSixel(const QByteArray &parameters, const QByteArray &data)
{
    // Pixels right of the grid or above what the history can hold are never
    // shown: they are neither stored nor drawn.
    const int width = qMax(1, cellWidth), height = qMax(1, cellHeight);
    const int column = qMin(cursorAtColumn, gridColumns - 1);
    const QSize clip((gridColumns - column) * width, int(qMin<qint64>(maxSixelSide, qint64(qMax(0, scrollbackLimit) + gridRows) * height)));
    SixelPicture picture = decodeSixelPicture(parameters, data, maxSixelSide, clip);
    if (picture.size.isEmpty())
        return;
    // Text written before the picture must drop older pictures now, not
    // with the damage of the picture's own line feeds.
    vterm_screen_flush_damage(vt->screen);

    Image image;
    image.line = droppedLines + historySize() + cursorAtRow;
    image.column = column;
    image.columns = (picture.size.width() + width - 1) / width;
    image.rows = (picture.size.height() + height - 1) / height;
    image.image = std::move(picture.drawn);
    image.offset = picture.offset;
    image.size = picture.size;
    image.background = picture.background;
    const int rowsDown = image.rows;
    images.push_back(std::move(image));

    qint64 pixels = 0;
    for (const Image &kept : images)
        pixels += pixelCount(kept.size);
    while (images.size() > 1 && (images.size() > size_t(maxKeptImages) || pixels > maxKeptPixels)) {
        pixels -= pixelCount(images.front().size);
        images.pop_front();
    }

    keepImages = true;
    indexLines(rowsDown);
    vterm_screen_flush_damage(vt->screen);
    keepImages = false;
}

void Terminal::indexLines(int count)
{
    // Index (ESC D) keeps the column and scrolls at the bottom margin, so the
    // text goes on below the picture as it would on a VT340. One index a line
    // moves the whole screen each time; once the cursor stands on the bottom
    // margin the rest is the same scroll, done a region at a time.
    VTermPos before;
    vterm_state_get_cursorpos(vt->state, &before);
    while (count > 0) {
        const qint64 pushed = vt->pushedLines;
        vtWrite("\x1b" "D", 2);
        --count;
        VTermPos after;
        vterm_state_get_cursorpos(vt->state, &after);
        if (after.row != before.row) {
            before = after;
            continue;
        }
        if (vt->pushedLines == pushed + 1) {
            // The scroll region starts at the top: scroll up (SU) by less than
            // its height, which libvterm would erase without keeping history.
            const int step = qMax(1, after.row);
            while (count > 0) {
                const int n = qMin(count, step);
                const QByteArray up = "\x1b[" + QByteArray::number(n) + 'S';
                vtWrite(up.constData(), up.size());
                count -= n;
            }
        } else {
            // No history is kept from this region: past one screenful of
            // scrolling every line of it is blank already.
            count = qMin(count, gridRows);
        }
    }
}
