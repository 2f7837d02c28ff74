#pragma once

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QSize>

// Decodes the data of one DEC sixel string (the bytes between "q" and the
// string terminator) into a 32-bit ARGB picture. parameters are the bytes
// between ESC P and "q". A picture wider or taller than maxSide, by its raster
// attributes or by what it draws, is rejected whole: the result is null, as it
// is when nothing was drawn and no size was announced.
QImage decodeSixel(const QByteArray &parameters, const QByteArray &data, int maxSide);

// The same picture as its parts, so that its cost follows what was drawn, not
// the size it declares: `size` is the whole picture, `drawn` the drawn pixels
// (at `offset` in it, cut to `clip` from its top-left corner) and `background`
// fills the rest (0: transparent). A rejected or empty picture has an empty size.
struct SixelPicture {
    QSize size;
    QPoint offset;
    QImage drawn;
    quint32 background = 0;
};
SixelPicture decodeSixelPicture(const QByteArray &parameters, const QByteArray &data, int maxSide, QSize clip);
