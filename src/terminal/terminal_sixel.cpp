// Terminal: placing decoded sixel pictures at the cursor.

#include "terminal/sixel.h"
#include "terminal/terminal_vt.h"

namespace {

constexpr int maxSixelSide = 4096;
constexpr int maxKeptImages = 64;
constexpr qint64 maxKeptPixels = 0x2000000;  // 33,554,432: two full-size pictures

qint64 pixelCount(const QImage &image)
{
    return qint64(image.width()) * image.height();
}

}  // namespace

void Terminal::placeSixel(const QByteArray &parameters, const QByteArray &data)
{
    QImage picture = decodeSixel(parameters, data, maxSixelSide);
    if (picture.isNull())
        return;
    // Text written before the picture must drop older pictures now, not
    // with the damage of the picture's own line feeds.
    vterm_screen_flush_damage(vt->screen);

    Image image;
    image.line = droppedLines + historySize() + cursorRow;
    image.column = qMin(cursorColumn, columns - 1);
    const int width = qMax(1, cellWidth), height = qMax(1, cellHeight);
    image.columns = (picture.width() + width - 1) / width;
    image.rows = (picture.height() + height - 1) / height;
    image.image = std::move(picture);
    const int rowsDown = image.rows;
    images.push_back(std::move(image));

    qint64 pixels = 0;
    for (const Image &kept : images)
        pixels += pixelCount(kept.image);
    while (images.size() > 1 && (images.size() > size_t(maxKeptImages) || pixels > maxKeptPixels)) {
        pixels -= pixelCount(images.front().image);
        images.pop_front();
    }

    // Index (ESC D) keeps the column and scrolls at the bottom margin, so the
    // text goes on below the picture as it would on a VT340.
    keepImages = true;
    const QByteArray index = QByteArray("\x1b" "D").repeated(rowsDown);
    vtWrite(index.constData(), index.size());
    vterm_screen_flush_damage(vt->screen);
    keepImages = false;
}
