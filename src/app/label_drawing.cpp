#include "app/label_drawing.h"

#include <QCryptographicHash>
#include <QFontMetrics>
#include <QPainter>

#include <cstdlib>
#include <limits>

namespace {

// Only the columns from the first to the last that hold anything drawn.
QImage inkedColumns(const QImage &image)
{
    int first = image.width();
    int last = -1;
    for (int y = 0; y < image.height(); ++y) {
        const uchar *line = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            if (line[x] != 0xff) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
        }
    }
    if (last < first)
        return QImage();
    return image.copy(first, 0, last - first + 1, image.height());
}

} // namespace

QImage drawnImage(const QString &text, const DrawnPlace &place)
{
    const QFontMetrics metrics(place.font);
    const int mnemonic = place.mnemonic ? int(Qt::TextShowMnemonic) : 0;
    const QString shown = place.width > 0 ? metrics.elidedText(text, Qt::ElideRight, place.width, mnemonic) : text;
    // Room on every side for what hangs beyond the line: italics, a mark alone, an
    // accent over a capital, which a row's margins still show.
    const int margin = metrics.height();
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip | mnemonic;
    const int advance = std::max(metrics.horizontalAdvance(shown), metrics.boundingRect(QRect(), flags, shown).width());
    QImage canvas(std::max(1, advance + 2 * margin), 2 * metrics.height(), QImage::Format_Grayscale8);
    canvas.fill(0xff);
    {
        QPainter painter(&canvas);
        // Glyphs snapped to whole pixels: the same letter then draws the same in a
        // run of another script, which would otherwise start a fraction of a pixel off.
        QFont font = place.font;
        font.setHintingPreference(QFont::PreferFullHinting);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRect(margin, metrics.height() / 2, advance, metrics.height()), flags, shown);
    }
    return inkedColumns(canvas);
}

qsizetype pixelsApart(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.format() != b.format())
        return std::numeric_limits<qsizetype>::max();
    qsizetype apart = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar *left = a.constScanLine(y);
        const uchar *right = b.constScanLine(y);
        for (int x = 0; x < a.width(); ++x)
            apart += std::abs(int(left[x]) - int(right[x])) >= 0x80;
    }
    return apart;
}

QString drawnDigest(const QImage &image)
{
    if (image.isNull())
        return QString();
    QCryptographicHash digest(QCryptographicHash::Sha1);
    const qint32 size[2] = {image.width(), image.height()};
    digest.addData(QByteArrayView(reinterpret_cast<const char *>(size), sizeof size));
    for (int y = 0; y < image.height(); ++y)
        digest.addData(QByteArrayView(reinterpret_cast<const char *>(image.constScanLine(y)), image.width()));
    return QString::fromLatin1(digest.result().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}
