#pragma once

#include "app/drawn_places.h"

#include <QImage>
#include <QString>

// A text drawn once the way `place` draws a label: on one line, cut with "…" where
// the widget cuts it, in the widget's font. Only the columns from the first to the
// last one drawn in are kept, as blanks at either end show nothing; a text that
// draws nothing is a null image.
QImage drawnImage(const QString &text, const DrawnPlace &place);

// How many pixels two drawings differ in, counting a pixel when its shade differs
// by half the scale or more; drawings of different sizes differ everywhere.
qsizetype pixelsApart(const QImage &a, const QImage &b);

// A drawing as a short text: the same for drawings alike in every pixel.
QString drawnDigest(const QImage &image);
