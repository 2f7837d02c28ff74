#pragma once

#include <QByteArray>
#include <QImage>

// Decodes the data of one DEC sixel string (the bytes between "q" and the
// string terminator) into a 32-bit ARGB picture. parameters are the bytes
// between ESC P and "q". A picture wider or taller than maxSide, by its raster
// attributes or by what it draws, is rejected whole: the result is null, as it
// is when nothing was drawn and no size was announced.
QImage decodeSixel(const QByteArray &parameters, const QByteArray &data, int maxSide);
