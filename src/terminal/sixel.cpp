// Sixel decoding: VT340 colour registers, HLS and RGB colours, raster
// attributes, repeats and the background rule.

#include "terminal/sixel.h"

#include <QList>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int registerCount = 1024;
constexpr int maxNumbers = 8;
// Keeps the digit arithmetic in int range: 1000000 * 10 + 9 still fits.
constexpr int numberCap = 1000000;
// Full alpha marks a pixel as drawn; finish() reads alpha 0 as unset.
constexpr quint32 opaqueBlack = 0xFF000000u;

// Each part must be 0-255, or it would spill into its neighbour's bits.
constexpr quint32 rgb(int r, int g, int b)
{
    return opaqueBlack | quint32(r) << 16 | quint32(g) << 8 | quint32(b);
}

// The VT340's start-up colour map.
constexpr std::array<quint32, 16> vt340 = {
    rgb(0, 0, 0),      rgb(51, 51, 204),  rgb(204, 33, 33),  rgb(51, 204, 51),
    rgb(204, 51, 204), rgb(51, 204, 204), rgb(204, 204, 51), rgb(135, 135, 135),
    rgb(66, 66, 66),   rgb(84, 84, 153),  rgb(153, 66, 66),  rgb(84, 153, 84),
    rgb(153, 84, 153), rgb(84, 153, 153), rgb(153, 153, 84), rgb(204, 204, 204),
};

int percentToByte(int percent)
{
    // Adding 50 rounds to nearest: 50 percent is 12800 / 100 = 128.
    return (std::clamp(percent, 0, 100) * 255 + 50) / 100;
}

// DEC counts hue from blue at 0 degrees; the usual wheel has blue at 240.
quint32 hlsColour(int hue, int lightness, int saturation)
{
    // Hue 0 becomes 240, blue, and hue 120 becomes 0, red. The numbers parsed are never negative,
    // so neither is h.
    const int h = (hue % 360 + 240) % 360;
    const double l = std::clamp(lightness, 0, 100) / 100.0;
    const double s = std::clamp(saturation, 0, 100) / 100.0;
    // c is the strongest channel's span, x the middle channel's, and m lifts all three to the
    // lightness. Lightness 50 with saturation 100 gives c = 1 and m = 0, so hue 120 comes out as
    // 255, 0, 0.
    const double c = (1 - std::abs(2 * l - 1)) * s;
    const double x = c * (1 - std::abs(std::fmod(h / 60.0, 2.0) - 1));
    const double m = l - c / 2;
    double r = 0, g = 0, b = 0;
    switch (h / 60) {
    case 0: r = c; g = x; break;
    case 1: r = x; g = c; break;
    case 2: g = c; b = x; break;
    case 3: g = x; b = c; break;
    case 4: r = x; b = c; break;
    default: r = c; b = x; break;
    }
    auto channel = [m](double v) { return std::clamp(int(std::lround(255 * (v + m))), 0, 255); };
    return rgb(channel(r), channel(g), channel(b));
}

// Decodes in one pass: run() draws into sparse rows, then finish() crops them into an image and is
// meant for a run that returned true. It keeps a reference to the data, which must outlive it.
// maxSide must not be negative, as std::clamp needs ordered bounds.
class Decoder {
public:
    Decoder(const QByteArray &data, int maxSide, QSize clip)
        : data(data), maxSide(maxSide), clipWidth(std::clamp(clip.width(), 0, maxSide)),
          clipHeight(std::clamp(clip.height(), 0, maxSide))
    {
        std::fill(registers.begin(), registers.end(), opaqueBlack);
        std::copy(vt340.begin(), vt340.end(), registers.begin());
    }

    // False when the picture breaks the size limit.
    bool run()
    {
        const char *bytes = data.constData();
        const qsizetype size = data.size();
        pos = 0;
        while (pos < size) {
            const uchar byte = uchar(bytes[pos++]);
            // The offset from 0x3F is a column of six pixels, bit 0 at the top: '~' is 63, all six
            // set, and '?' is 0, a blank step.
            if (byte >= 0x3F && byte <= 0x7E) {
                if (!sixel(byte - 0x3F))
                    return false;
                continue;
            }
            switch (byte) {
            case '!':
                readNumbers();
                // Holds until the next sixel uses it up; 0 or no number counts as 1.
                repeat = numbers[0] > 0 ? numbers[0] : 1;
                break;
            case '"':
                if (!raster())
                    return false;
                break;
            case '#':
                colour();
                break;
            // Back to the start of the same band, so another colour can be drawn over it.
            case '$':
                x = 0;
                break;
            case '-':
                x = 0;
                // Past maxSide any further sixel fails anyway; the cap keeps a
                // long run of new lines from overflowing.
                y = std::min(y + 6 * aspect, maxSide + 1);
                break;
            default:
                break;
            }
        }
        return true;
    }

    SixelPicture finish(bool transparentBackground) const
    {
        SixelPicture picture;
        const int width = std::min(maxSide, std::max(rasterWidth, drawnWidth));
        const int height = std::min(maxSide, std::max(rasterHeight, drawnHeight));
        if (width <= 0 || height <= 0)
            return picture;
        picture.size = QSize(width, height);
        // Register 0 is taken as it stands at the end of the data, so a late redefinition also
        // changes the background.
        picture.background = transparentBackground ? 0u : registers[0];
        int left = maxSide, right = 0, top = -1, bottom = 0;
        // Finds the box around the stored pixels; rows that were only skipped over are empty and
        // must not pull `left` to 0.
        for (int row = 0; row < int(rows.size()); ++row) {
            if (rows[row].pixels.empty())
                continue;
            left = std::min(left, rows[row].left);
            right = std::max(right, rows[row].left + int(rows[row].pixels.size()));
            if (top < 0)
                top = row;
            bottom = row + 1;
        }
        // A size without stored pixels is still a picture: background only, with a null `drawn`.
        if (top < 0)
            return picture;
        picture.offset = QPoint(left, top);
        picture.drawn = QImage(right - left, bottom - top, QImage::Format_ARGB32);
        const quint32 fill = picture.background;
        for (int row = top; row < bottom; ++row) {
            auto *out = reinterpret_cast<quint32 *>(picture.drawn.scanLine(row - top));
            // A new QImage is uninitialised, and rows may be shorter than the box, so the fill
            // comes first.
            std::fill(out, out + (right - left), fill);
            const Row &in = rows[row];
            quint32 *at = out + (in.left - left);
            for (const quint32 pixel : in.pixels)
                *at++ = (pixel >> 24) ? pixel : fill;
        }
        return picture;
    }

private:
    // A list of up to eight numbers after a command; the byte that ends it is
    // left to the main loop.
    void readNumbers()
    {
        // The count starts at 1 and includes empty fields: "1;;3" gives 1, 0, 3 and a count of 3.
        numbers.fill(0);
        count = 1;
        const char *bytes = data.constData();
        const qsizetype size = data.size();
        while (pos < size) {
            const char byte = bytes[pos];
            if (byte >= '0' && byte <= '9') {
                int &n = numbers[count - 1];
                n = std::min(numberCap, n * 10 + (byte - '0'));
            } else if (byte == ';') {
                // Further fields run into the last slot, which no command here reads.
                if (count < maxNumbers)
                    ++count;
            } else {
                break;
            }
            ++pos;
        }
    }

    bool raster()
    {
        readNumbers();
        const int pan = numbers[0], pad = numbers[1];
        // The pixel ratio rounded to whole rows: 5;2 gives (5 + 1) / 2 = 3.
        aspect = (count < 2 || pan == 0 || pad == 0) ? 1 : std::clamp((pan + pad / 2) / pad, 1, 10);
        rasterWidth = count >= 3 ? numbers[2] : 0;
        rasterHeight = count >= 4 ? numbers[3] : 0;
        // The declared size costs nothing until something is drawn in it.
        return std::max(rasterWidth, rasterHeight) <= maxSide;
    }

    void colour()
    {
        readNumbers();
        const int n = numbers[0];
        if (n >= registerCount)
            return;
        const int kind = numbers[1];
        if (count < 5 || (kind != 1 && kind != 2)) {
            current = registers[n];
            return;
        }
        // Pixels store colours, not register numbers, so redefining a register leaves earlier
        // drawing as it was.
        registers[n] = kind == 2
            ? rgb(percentToByte(numbers[2]), percentToByte(numbers[3]), percentToByte(numbers[4]))
            : hlsColour(numbers[2], numbers[3], numbers[4]);
        current = registers[n];
    }

    bool sixel(int bits)
    {
        const int x2 = x + repeat;
        if (x2 > maxSide)
            return false;
        // Blank sixels skip the height check, since they draw nothing; they still advance x and
        // widen the picture.
        if (bits) {
            if (y + 6 * aspect > maxSide)
                return false;
            // Clipped pixels are not stored, yet the drawn width and height still count them.
            const int from = std::min(x, clipWidth), to = std::min(x2, clipWidth);
            for (int b = 0; b < 6; ++b) {
                if (!(bits & (1 << b)))
                    continue;
                for (int k = 0; k < aspect; ++k) {
                    // With y = 12 and aspect 2, bit 1 covers rows 14 and 15.
                    const int row = y + b * aspect + k;
                    drawnHeight = std::max(drawnHeight, row + 1);
                    if (row < clipHeight && from < to)
                        std::fill_n(span(row, from, to), to - from, current);
                }
            }
        }
        drawnWidth = std::max(drawnWidth, x2);
        x = x2;
        repeat = 1;
        return true;
    }

    // Pixels from..to of a row, stored from its leftmost drawn pixel on, so
    // that memory follows what is drawn (unset pixels read as transparent).
    quint32 *span(int row, int from, int to)
    {
        if (row >= int(rows.size()))
            rows.resize(size_t(row) + 1);
        Row &r = rows[size_t(row)];
        if (r.pixels.empty()) {
            r.left = from;
        } else if (from < r.left) {
            // Moving the left edge from 10 to 4 puts six unset pixels in front.
            r.pixels.insert(r.pixels.begin(), size_t(r.left - from), 0u);
            r.left = from;
        }
        if (size_t(to - r.left) > r.pixels.size())
            r.pixels.resize(size_t(to - r.left), 0u);
        // The pointer holds only until the next call, which may reallocate.
        return r.pixels.data() + (from - r.left);
    }

    struct Row {
        int left = 0;
        std::vector<quint32> pixels;
    };

    const QByteArray &data;
    const int maxSide;
    const int clipWidth, clipHeight;  // pixels past these are never shown, so never stored
    qsizetype pos = 0;
    std::array<quint32, registerCount> registers{};
    std::array<int, maxNumbers> numbers{};
    int count = 0;
    quint32 current = opaqueBlack;
    int x = 0, y = 0;
    int repeat = 1;
    int aspect = 1;
    int rasterWidth = 0, rasterHeight = 0;
    int drawnWidth = 0, drawnHeight = 0;
    std::vector<Row> rows;
};

}  // namespace

SixelPicture decodeSixelPicture(const QByteArray &parameters, const QByteArray &data, int maxSide, QSize clip)
{
    const QList<QByteArray> fields = parameters.split(';');
    bool transparent = false;
    if (fields.size() >= 2) {
        bool ok = false;
        // Only a second parameter of exactly 1 asks for transparency; a missing or unreadable one
        // keeps the background.
        transparent = fields.at(1).toInt(&ok) == 1 && ok;
    }
    Decoder decoder(data, maxSide, clip);
    if (!decoder.run())
        return {};
    return decoder.finish(transparent);
}

QImage decodeSixel(const QByteArray &parameters, const QByteArray &data, int maxSide)
{
    // A clip of the full limit cuts nothing, so `drawn` holds every drawn pixel.
    const SixelPicture parts = decodeSixelPicture(parameters, data, maxSide, QSize(maxSide, maxSide));
    if (parts.size.isEmpty())
        return {};
    QImage picture(parts.size, QImage::Format_ARGB32);
    picture.fill(parts.background);
    // The drawn box lies inside the picture's size, so each row is copied whole at its offset; a
    // null `drawn` has height 0 and copies nothing.
    for (int row = 0; row < parts.drawn.height(); ++row)
        std::memcpy(picture.scanLine(parts.offset.y() + row) + sizeof(quint32) * size_t(parts.offset.x()),
                    parts.drawn.constScanLine(row), sizeof(quint32) * size_t(parts.drawn.width()));
    return picture;
}
