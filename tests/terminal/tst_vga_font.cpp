// The built-in VGA font against the console fonts it comes from: a CP437 screen painted by
// the terminal must show each character exactly as the font draws it, double lines included.

#include "terminal/emulation_cp437.h"
#include "terminal/terminal.h"
#include "terminal/terminal_vga_font.h"
#include "terminal_view.h"

#include <QDir>
#include <QHash>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QtTest>

namespace {

const QString fontFolder = QStringLiteral("/usr/share/consolefonts");

// What a PC screen shows for the bytes 0x00-0x1F (0x00 is blank).
const char16_t controlPictures[32] = {
    u' ',    0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

// Takes a byte from 0 to 255 and gives the character a PC screen shows for it. 0x7F has to be
// tested before the ASCII range that contains it; 0x80 is entry 0 of the upper table.
char16_t cp437Graphic(int byte)
{
    if (byte < 0x20)
        return controlPictures[byte];
    if (byte == 0x7f)
        return 0x2302;
    if (byte < 0x80)
        return char16_t(byte);
    return cp437High()[byte - 0x80];
}

// The fonts name a few PC pictures by a neighbour: the pointers by the triangles, NBSP by space.
uint drawnAs(uint codePoint)
{
    // Used only to look a character up in the console fonts; the terminal is still fed the
    // original code point.
    switch (codePoint) {
    case 0x25BA: return 0x25B6;
    case 0x25C4: return 0x25C0;
    case 0x00A0: return 0x20;
    default: return codePoint;
    }
}

// The glyphs each console font draws for a character of its own: the first code point of a
// glyph's Unicode list. Later entries are stand-ins borrowed from another character.
using OwnGlyphs = QHash<uint, QByteArray>;

// Adds the glyphs of one font to those already in own, so it can be called for several fonts in
// turn. On failure it returns false with the reason in error, and own may already hold some of
// that font's glyphs.
bool readPsf1(const QByteArray &data, OwnGlyphs &own, QString &error)
{
    // The size is tested first, so the four header bytes can be read without running past the end.
    if (data.size() < 4 || uchar(data[0]) != 0x36 || uchar(data[1]) != 0x04) {
        error = QStringLiteral("not a PSF1 font");
        return false;
    }
    const int mode = uchar(data[2]), height = uchar(data[3]);
    const int count = (mode & 1) ? 512 : 256;
    // The Unicode table follows the 4-byte header and the bitmaps: with 256 glyphs of 16 bytes it
    // starts at 4100.
    qsizetype pos = 4 + qsizetype(count) * height;
    // The bitmaps are cut out below as 16 bytes each, which holds only for this height. The size
    // test makes sure all of them are present.
    if (height != 16 || !(mode & 2) || data.size() < pos) {
        error = QStringLiteral("not an 8x16 font with a Unicode table");
        return false;
    }
    for (int glyph = 0; glyph < count; ++glyph) {
        bool first = true, sequence = false;
        for (;;) {
            if (pos + 2 > data.size()) {
                error = QStringLiteral("Unicode table cut short");
                return false;
            }
            // Code units are stored low byte first: 0x50 0x25 is U+2550.
            const uint code = uchar(data[pos]) | uint(uchar(data[pos + 1])) << 8;
            pos += 2;
            if (code == 0xffff)
                break;
            // 0xFFFE opens a sequence of combined characters. From there to the 0xFFFF that ends
            // the glyph's list, nothing counts as a code point of its own.
            if (code == 0xfffe)
                sequence = true;
            else if (!sequence) {
                // A code point found in an earlier font keeps that drawing. first is cleared below
                // even when nothing was inserted, so a later entry in the list never takes the
                // first one's place.
                if (first && !own.contains(code))
                    own.insert(code, data.mid(4 + qsizetype(glyph) * 16, 16));
                first = false;
            }
        }
    }
    return true;
}

// Uni2-VGA16 first, then the other VGA16 fonts by name.
bool loadConsoleFonts(OwnGlyphs &own, QString &error)
{
    QStringList files = QDir(fontFolder).entryList({QStringLiteral("*-VGA16.psf.gz")}, QDir::Files, QDir::Name);
    // The pattern matches this font too, so it is taken out before being put in front; otherwise
    // it would be read twice. Being first, its drawings win over those of the others.
    files.removeOne(QStringLiteral("Uni2-VGA16.psf.gz"));
    files.prepend(QStringLiteral("Uni2-VGA16.psf.gz"));
    for (const QString &name : files) {
        QProcess gunzip;
        gunzip.start(QStringLiteral("gzip"), {QStringLiteral("-dc"), fontFolder + '/' + name});
        if (!gunzip.waitForFinished(10000) || gunzip.exitCode() != 0) {
            gunzip.kill();
            error = name + QStringLiteral(": gzip failed");
            return false;
        }
        if (!readPsf1(gunzip.readAllStandardOutput(), own, error)) {
            error = name + QStringLiteral(": ") + error;
            return false;
        }
    }
    return true;
}

// Pure white on black lets each pixel be compared with one of two exact values. The fixed 80 x 24
// grid has room for the 16 x 16 characters without wrapping or scrolling.
QJsonObject vgaSettings(int fontSize)
{
    return QJsonObject{{"vgaFont", true},      {"fontSize", fontSize}, {"foreground", "#ffffff"},
                       {"background", "#000000"}, {"resizeMode", "Retain grid"}, {"columns", 80},
                       {"rows", 24}};
}

}  // namespace

// initTestCase fills own once from the installed console fonts, and the screen test compares
// painted pixels with it. The remaining tests look only at the built-in font's tables, but a skip
// or failure in initTestCase keeps them from running as well.
class VgaFont : public QObject {
    Q_OBJECT

    OwnGlyphs own;

private Q_SLOTS:
    void initTestCase()
    {
        if (!QFile::exists(fontFolder + QStringLiteral("/Uni2-VGA16.psf.gz")))
            QSKIP("console-setup-linux is not installed (no /usr/share/consolefonts/Uni2-VGA16.psf.gz)");
        if (QStandardPaths::findExecutable(QStringLiteral("gzip")).isEmpty())
            QSKIP("gzip is not installed");
        QString error;
        QVERIFY2(loadConsoleFonts(own, error), qPrintable(error));
    }

    void aCp437ScreenShowsTheConsoleFontsGlyphs_data()
    {
        QTest::addColumn<int>("fontSize");
        QTest::newRow("8x16 cells") << 12;
        QTest::newRow("16x32 cells") << 24;
    }

    // All 256 bytes as a 16 x 16 grid; every pixel of every cell is compared.
    void aCp437ScreenShowsTheConsoleFontsGlyphs()
    {
        QFETCH(int, fontSize);
        Terminal t;
        t.configure(vgaSettings(fontSize));
        t.resize(1400, 900);
        t.show();
        QVERIFY(QTest::qWaitForWindowExposed(&t));
        // Hides the cursor, which could otherwise be painted over a cell and spoil the comparison.
        QString screen = QStringLiteral("\x1b[?25l");
        for (int row = 0; row < 16; ++row) {
            for (int column = 0; column < 16; ++column)
                screen += QChar(cp437Graphic(row * 16 + column));
            screen += QStringLiteral("\r\n");
        }
        t.feed(screen.toUtf8());
        // Format_RGB32 gives each pixel an alpha of 0xFF, as the two constants compared below
        // expect.
        const QImage image = t.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QSize cell = terminalview::cellSize(t);
        const int w = cell.width(), h = cell.height();
        QCOMPARE(h, 2 * w);
        // The grid starts 4 pixels in from the left and the top. This check keeps every pixel read
        // below inside the image.
        QVERIFY(4 + 16 * w <= image.width() && 4 + 16 * h <= image.height());
        QStringList wrong;
        for (int byte = 0; byte < 256; ++byte) {
            const uint cp = cp437Graphic(byte);
            const QByteArray bitmap = own.value(drawnAs(cp));
            // A character that no font lists first for a glyph gives an empty array; stopping here
            // also keeps the indexing below within 16 bytes.
            QVERIFY2(bitmap.size() == 16, qPrintable(QStringLiteral("no console font draws U+%1").arg(cp, 4, 16, QChar('0'))));
            // Byte 0x41 is in column 1 of row 4, so its cell starts at 4 + w, 4 + 4 * h.
            const int left = 4 + (byte % 16) * w, top = 4 + (byte / 16) * h;
            bool same = true;
            for (int y = 0; y < h && same; ++y)
                for (int x = 0; x < w && same; ++x) {
                    // Scales the pixel back to the 8 x 16 bitmap, whose leftmost pixel is the high
                    // bit. In a 16 x 32 cell, x 5 and y 9 give bit 0x20 of bitmap row 4.
                    const bool set = uchar(bitmap[y * 16 / h]) & (0x80 >> (x * 8 / w));
                    same = image.pixel(left + x, top + y) == (set ? 0xffffffffu : 0xff000000u);
                }
            // Differing cells are collected rather than failing at once, so one run names every
            // byte that is drawn wrongly.
            if (!same)
                wrong << QStringLiteral("0x%1 U+%2").arg(byte, 2, 16, QChar('0')).arg(cp, 4, 16, QChar('0'));
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("cells unlike the font: ") + wrong.join(", ")));
    }

    void doubleLinesAndTrianglesAreNotDrawnWithStandIns_data()
    {
        QTest::addColumn<uint>("doubled");
        QTest::addColumn<uint>("single");
        QTest::newRow("═ ─") << 0x2550u << 0x2500u;
        QTest::newRow("║ │") << 0x2551u << 0x2502u;
        QTest::newRow("╔ ┌") << 0x2554u << 0x250Cu;
        QTest::newRow("╒ ┌") << 0x2552u << 0x250Cu;
        QTest::newRow("╓ ┌") << 0x2553u << 0x250Cu;
        QTest::newRow("╝ ┘") << 0x255Du << 0x2518u;
        QTest::newRow("╣ ┤") << 0x2563u << 0x2524u;
        QTest::newRow("╬ ┼") << 0x256Cu << 0x253Cu;
        QTest::newRow("╪ ┼") << 0x256Au << 0x253Cu;
        QTest::newRow("▲ ↑") << 0x25B2u << 0x2191u;
        QTest::newRow("► →") << 0x25BAu << 0x2192u;
    }

    void doubleLinesAndTrianglesAreNotDrawnWithStandIns()
    {
        QFETCH(uint, doubled);
        QFETCH(uint, single);
        // Both indexes are checked first: if just one character were missing, its negative index
        // would differ from the other and the last check would pass.
        QVERIFY(vgaGlyphIndex(doubled) >= 0);
        QVERIFY(vgaGlyphIndex(single) >= 0);
        QVERIFY(vgaGlyphIndex(doubled) != vgaGlyphIndex(single));
    }

    void everyCp437GraphicHasAGlyphOfItsOwn()
    {
        QHash<int, int> byteOfGlyph;
        for (int byte = 1; byte < 0xff; ++byte) {  // 0x00 and 0xFF are blank
            const int index = vgaGlyphIndex(cp437Graphic(byte));
            QVERIFY2(index >= 0, qPrintable(QString::number(byte, 16)));
            // Remembers which byte used each glyph, so a failure can name both bytes of a clash.
            // Glyph indexes are compared here, not their pixels.
            QVERIFY2(!byteOfGlyph.contains(index), qPrintable(QStringLiteral("0x%1 draws like 0x%2")
                                                                  .arg(byte, 2, 16, QChar('0'))
                                                                  .arg(byteOfGlyph.value(index), 2, 16, QChar('0'))));
            byteOfGlyph.insert(index, byte);
        }
        // 0xFF stands for the no-break space, which shares the glyph of the space; the loop leaves
        // it out because 0x20 has already claimed that glyph.
        QCOMPARE(vgaGlyphIndex(0xA0), vgaGlyphIndex(' '));
    }

    // 841 code points reach 586 different drawings.
    void theFontHas586GlyphsFor841CodePoints()
    {
        int codePoints = 0;
        QSet<QByteArray> drawings;
        for (uint cp = 0; cp <= 0x10FFFF; ++cp) {
            const int index = vgaGlyphIndex(cp);
            if (index < 0)
                continue;
            ++codePoints;
            // The set compares the 16 bytes themselves, so glyphs at different indexes with the
            // same pixels count as one drawing.
            drawings.insert(QByteArray(reinterpret_cast<const char *>(vgaGlyphs[index]), 16));
        }
        // Both totals are exact, so adding or removing a glyph or a mapping in the font means
        // changing them here, and in this test's name.
        QCOMPARE(codePoints, 841);
        QCOMPARE(drawings.size(), 586);
    }
};

QTEST_MAIN(VgaFont)
#include "tst_vga_font.moc"
