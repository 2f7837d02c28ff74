// What the terminal paints: VGA glyphs, colour rules, the lock notice,
// geometry, cursor, and the modes that change the cell size.

#include "terminal/terminal.h"
#include "terminal/terminal_vga_font.h"
#include "terminal_view.h"

#include <QJsonObject>
#include <QScreen>
#include <QScrollBar>
#include <QtTest>

namespace {

// Paints a terminal into an image and checks single pixels or counts of them against the expected
// colours. Most tests configure a terminal through vgaSettings(), show it at a known size, feed it
// escape sequences and take a shot(). The pixel arithmetic rests on a margin of 4 pixels around
// the grid and, at font size 12, on cells of 8 x 16. Text is often a full block, which shows the
// text colour, or a space, which shows the background. Other tests check the glyph tables, or how
// the grid and cell size follow the widget, the column mode and zoom.
const QByteArray csi = QByteArrayLiteral("\x1b[");
const QByteArray fullBlock = QByteArrayLiteral("\xe2\x96\x88");  // U+2588: the whole cell in text colour
const QColor white(0xff, 0xff, 0xff);
const QColor black(0, 0, 0);

// A VGA terminal with white text on black and a hidden cursor, 8 x 16 cells.
QJsonObject vgaSettings(QJsonObject extra = {})
{
    // A fixed font, grid and colours make the pixel positions predictable. The cursor is hidden by
    // the tests themselves, which feed CSI ?25l.
    QJsonObject s{{"vgaFont", true},           {"fontSize", 12},           {"foreground", "#ffffff"},
                  {"background", "#000000"},   {"resizeMode", "Retain grid"}, {"columns", 80},
                  {"rows", 24}};
    // Keys in extra replace the defaults of the same name, so {"fontSize", 24} overrides the 12
    // above.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        s.insert(it.key(), it.value());
    return s;
}

QImage shot(Terminal &t)
{
    // grab() renders the viewport anew, so a shot shows the current state even if no repaint was
    // scheduled. The coordinates used on it assume one image pixel for each widget pixel.
    return t.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QColor at(const QImage &image, int x, int y)
{
    return QColor(image.pixel(x, y));
}

// Centre of a cell of the 8 x 16 grid.
QPoint centre(int row, int column)
{
    // Row comes first here, unlike the column, row order of the QPoint cells given to drag().
    // centre(0, 2) is 4 + 16 + 4 = 24 across and 4 + 8 = 12 down.
    return QPoint(4 + column * 8 + 4, 4 + row * 16 + 8);
}

int countOther(const QImage &image, const QRect &area, const QColor &colour)
{
    // QRect's right() and bottom() are the last pixels inside it, hence <=. QRect(4, 4, 16, 16)
    // covers 4 to 19 both ways. The area must lie within the image.
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += QColor(image.pixel(x, y)) != colour;
    return count;
}

int countColour(const QImage &image, const QColor &colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += QColor(image.pixel(x, y)) == colour;
    return count;
}

}  // namespace

class TerminalPaint : public QObject {
    Q_OBJECT

    // width and height are the viewport's: the scroll bar's width is always reserved.
    void show(Terminal &t, int width = 700, int height = 420)
    {
        // The reserved scroll bar width is added on top, so that the viewport itself gets the
        // requested width.
        t.resize(width + t.verticalScrollBar()->sizeHint().width(), height);
        t.show();
        QVERIFY(QTest::qWaitForWindowExposed(&t));
    }

private Q_SLOTS:
    void vgaCellsAreTwiceAsHighAsWide()
    {
        Terminal t;
        t.configure(vgaSettings());
        show(t);
        QCOMPARE(terminalview::cellSize(t), QSize(8, 16));
        // A letter the VGA font lacks is drawn with the text font, within its own row.
        QVERIFY(vgaGlyphIndex(0x01A9) < 0);
        t.feed(csi + "?25l" + "\xc6\xa9");  // U+01A9
        const QImage image = shot(t);
        // Two cells wide and one row high; the second area is the same in the row below.
        const int inRow = countOther(image, QRect(4, 4, 16, 16), black);
        const int below = countOther(image, QRect(4, 20, 16, 16), black);
        // A little spill below the row is tolerated, less than a quarter of the pixels within it:
        // with 40 in the row, at most 9 below.
        QVERIFY2(inRow > 0 && below * 4 < inRow,
                 qPrintable(QStringLiteral("%1 in the row, %2 below").arg(inRow).arg(below)));
    }

    void paintedPixelsOfAVgaGlyphMatchItsBitmap_data()
    {
        QTest::addColumn<uint>("codePoint");
        QTest::addColumn<int>("fontSize");
        QTest::newRow("A") << uint('A') << 12;
        QTest::newRow("smiley") << 0x263Au << 12;
        QTest::newRow("dark shade") << 0x2593u << 12;
        QTest::newRow("double box corner") << 0x2554u << 12;
        QTest::newRow("A scaled to 16x32") << uint('A') << 24;
        QTest::newRow("note scaled to 16x32") << 0x266Au << 24;
    }

    void paintedPixelsOfAVgaGlyphMatchItsBitmap()
    {
        QFETCH(uint, codePoint);
        QFETCH(int, fontSize);
        Terminal t;
        t.configure(vgaSettings({{"fontSize", fontSize}}));
        // At font size 24 the grid needs 80 * 16 + 8 = 1288 by 24 * 32 + 8 = 776 pixels, so this
        // size holds it as well as the small one.
        show(t, 1400, 900);
        const char32_t cp = char32_t(codePoint);
        t.feed(csi + "?25l" + QString::fromUcs4(&cp, 1).toUtf8());
        const int index = vgaGlyphIndex(codePoint);
        QVERIFY(index >= 0);
        const QImage image = shot(t);
        const QSize cell = terminalview::cellSize(t);
        const int w = cell.width(), h = cell.height();
        // The mapping below assumes the 8 x 16 proportions of the bitmap.
        QCOMPARE(h, 2 * w);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Each bitmap row is one byte with its leftmost pixel in the top bit, and larger
                // cells repeat pixels. In a 16 x 32 cell, pixel x = 3, y = 5 reads bitmap row 5 *
                // 16 / 32 = 2 and column 3 * 8 / 16 = 1, which is mask 0x40.
                const bool set = vgaGlyphs[index][y * 16 / h] & (0x80 >> (x * 8 / w));
                const QColor expected = set ? white : black;
                QVERIFY2(at(image, 4 + x, 4 + y) == expected, qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
            }
        }
    }

    void glyphsAreSharedAndMissingOnesFallBack()
    {
        // Heavy and dashed lines, rounded corners and Greek or Cyrillic capitals that look like
        // Latin ones borrow an existing glyph instead of falling back to the text font.
        QCOMPARE(vgaGlyphIndex(0x2501), vgaGlyphIndex(0x2500));
        QCOMPARE(vgaGlyphIndex(0x2504), vgaGlyphIndex(0x2500));
        QCOMPARE(vgaGlyphIndex(0x256D), vgaGlyphIndex(0x250C));
        QCOMPARE(vgaGlyphIndex(0x0391), vgaGlyphIndex('A'));
        QCOMPARE(vgaGlyphIndex(0x0410), vgaGlyphIndex('A'));
        QCOMPARE(vgaGlyphIndex(0x2612), vgaGlyphIndex('x'));
        QCOMPARE(vgaGlyphIndex(0xFFFD), vgaGlyphIndex(0x2666));
        QCOMPARE(vgaGlyphIndex(0x00A0), vgaGlyphIndex(' '));
        // ASCII glyphs are indexed from the space, so '~' is 0x7E - 0x20 = 94.
        QCOMPARE(vgaGlyphIndex('~'), '~' - 0x20);
        QCOMPARE(vgaGlyphIndex(0x1F600), -1);
        QCOMPARE(vgaGlyphIndex(0x4E00), -1);
        // Strictly ascending means sorted with no code point twice, as a binary search over the
        // table needs.
        for (int i = 1; i < vgaCodeCount; ++i)
            QVERIFY(vgaCodes[i - 1].code < vgaCodes[i].code);
    }

    void cellColourRules_data()
    {
        QTest::addColumn<QJsonObject>("settings");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QColor>("expected");
        const QJsonObject bbs{{"ansiBbs", true}};
        const QJsonObject ice{{"ansiBbs", true}, {"iceColours", true}};
        QTest::newRow("bold default text is bright white in ANSI-BBS")
            << bbs << QByteArray(csi + "1m" + fullBlock) << white;
        // Bold picks the bright half of the palette: red, 31, comes out as bright red.
        QTest::newRow("bold red is bright red in ANSI-BBS") << bbs << QByteArray(csi + "1;31m" + fullBlock)
                                                            << QColor(0xff, 0x55, 0x55);
        QTest::newRow("ANSI-BBS palette") << bbs << QByteArray(csi + "34m" + fullBlock) << QColor(0, 0, 0xaa);
        // With iCE colours the blink attribute brightens the background instead. The trailing
        // space is the cell that gets sampled, so the red text colour must not matter, and black
        // turns to 0x55 grey.
        QTest::newRow("iCE blink on default background is grey") << ice << QByteArray(csi + "5;31m ")
                                                                 << QColor(0x55, 0x55, 0x55);
        QTest::newRow("iCE blink on blue background is bright blue")
            << ice << QByteArray(csi + "5;44m ") << QColor(0x55, 0x55, 0xff);
        // A space has no strokes, so white here can only be the swapped background.
        QTest::newRow("reverse video") << QJsonObject() << QByteArray(csi + "7m ") << white;
        QTest::newRow("RGB background") << QJsonObject() << QByteArray(csi + "48;2;1;2;3m ") << QColor(1, 2, 3);
    }

    void cellColourRules()
    {
        QFETCH(QJsonObject, settings);
        QFETCH(QByteArray, input);
        QFETCH(QColor, expected);
        Terminal t;
        t.configure(vgaSettings(settings));
        show(t);
        t.feed(csi + "?25l" + input);
        QCOMPARE(at(shot(t), centre(0, 0).x(), centre(0, 0).y()), expected);
    }

    void blinkingTextWithoutIceHidesEveryOtherTick()
    {
        // The control: the same blinking block without ANSI-BBS, which must stay white through all
        // the phases.
        Terminal plain;
        plain.configure(vgaSettings());
        show(plain);
        plain.feed(csi + "?25l" + csi + "5m" + fullBlock);
        Terminal t;
        // Cursor blinking is off so that its repaints can't stand in for the one under test.
        t.configure(vgaSettings({{"ansiBbs", true}, {"cursorBlink", false}}));
        show(t);
        t.feed(csi + "?25l" + csi + "5m" + fullBlock);
        // What the window shows, not a fresh rendering: nothing else changes
        // on the view, so each phase shows only if the tick repaints it.
        const QPoint pixel = t.viewport()->mapTo(&t, QPoint(8, 12));
        const auto shown = [&t, pixel] {
            return QColor(t.screen()->grabWindow(t.winId()).toImage().pixel(pixel));
        };
        // The ANSI-BBS terminal's phases count the blink ticks; the other one ticks
        // alongside, and blink means nothing outside ANSI-BBS mode.
        for (const QColor &phase : {black, white, black, white}) {
            QTRY_COMPARE_WITH_TIMEOUT(shown(), phase, 10000);
            QCOMPARE(at(shot(plain), 8, 12), white);
        }
    }

    void selectedCellsAreDrawnInSelectionColours()
    {
        Terminal t;
        t.configure(vgaSettings());
        show(t);
        t.feed(csi + "?25l" + "abc\r\ndef\r\nghi");
        // Points are column, row. The drag starts in row 2, column 2 and ends in row 0, column 1,
        // and both end cells belong to the selection.
        terminalview::drag(t, QPoint(2, 2), QPoint(1, 0));  // upwards: reading order is restored when painting
        const QImage image = shot(t);
        const QColor selected(0x36, 0x5b, 0x7d);
        // The samples are the top left pixels of cells, where the background is expected and not a
        // letter's stroke.
        QCOMPARE(at(image, 4 + 0 * 8, 4 + 0 * 16), black);   // row 0 column 0: before the start
        QCOMPARE(at(image, 4 + 1 * 8, 4 + 0 * 16), selected);
        // Column 70 is far past the text "def": a middle row is coloured over its empty cells too.
        QCOMPARE(at(image, 4 + 70 * 8, 4 + 1 * 16), selected);  // the whole middle row
        QCOMPARE(at(image, 4 + 2 * 8, 4 + 2 * 16), selected);
        QCOMPARE(at(image, 4 + 3 * 8, 4 + 2 * 16), black);   // after the end
    }

    void onlyWholeRowsAreDrawn()
    {
        Terminal t;
        t.configure(vgaSettings());
        // The viewport is 176 pixels high. Ten rows end at 4 + 160 = 164, which leaves 12 pixels,
        // too few for another row.
        show(t, 700, 8 + 10 * 16 + 8);  // room for ten and a half rows
        QByteArray screen = csi + "?25l";
        for (int row = 0; row < 24; ++row)
            screen += fullBlock + "\r\n";
        // The last line break is dropped, since it would scroll the 24-row screen. With a block at
        // the start of all rows, it does not matter which ten the view shows.
        t.feed(screen.left(screen.size() - 2));
        const QImage image = shot(t);
        QCOMPARE(at(image, 8, 4 + 9 * 16 + 8), white);
        // y = 166 would be inside an eleventh row, whose block would make it white if it were
        // drawn in part.
        QCOMPARE(at(image, 8, 4 + 10 * 16 + 2), black);
    }

    void aLockedTerminalPaintsOnlyTheNotice()
    {
        Terminal t;
        t.configure(vgaSettings());
        show(t);
        // 400 spaces fill five rows of 80 with the red background, 400 * 8 * 16 = 51200 pixels.
        t.feed(csi + "?25l" + csi + "41m" + QByteArray(400, ' '));
        const QImage before = shot(t);
        // The red is read from the image, so the test does not depend on the palette's exact
        // shade.
        const int red = countColour(before, before.pixelColor(centre(0, 0)));
        QVERIFY2(red >= 400 * 8 * 16, qPrintable(QString::number(red) + before.pixelColor(centre(0, 0)).name()));
        t.setLocked(true);
        const QImage locked = shot(t);
        QCOMPARE(countColour(locked, before.pixelColor(centre(0, 0))), 0);
        QVERIFY(countColour(locked, black) < locked.width() * locked.height());  // the notice's text
        t.setLocked(false);
        // The lock covers the screen without clearing it: the same cells are back after unlocking.
        QVERIFY(countColour(shot(t), before.pixelColor(centre(0, 0))) >= 400 * 8 * 16);
    }

    void aFocusedTerminalShowsABlockCursor()
    {
        Terminal t;
        t.configure(vgaSettings({{"cursorBlink", false}, {"cursorColor", "#00ff00"}}));
        show(t);
        t.feed("ab");
        t.activateWindow();
        t.setFocus();
        // Focus arrives through the window system's events, so it has to be waited for before
        // painting.
        QTRY_VERIFY(t.hasFocus());
        QCOMPARE(at(shot(t), centre(0, 2).x(), centre(0, 2).y()), QColor(0, 0xff, 0));
        t.clearFocus();
        QTRY_VERIFY(!t.hasFocus());
        // Without focus the centre of the cursor's cell is not filled.
        QCOMPARE(at(shot(t), centre(0, 2).x(), centre(0, 2).y()), black);
    }

    void theCursorTakesTheShapeOfTheSettingOrTheHost_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QString>("shape");
        QTest::newRow("block by default") << "" << QByteArray() << "block";
        QTest::newRow("underline setting") << "Underline" << QByteArray() << "underline";
        QTest::newRow("bar setting") << "Bar" << QByteArray() << "bar";
        // CSI 2, 4 and 6 with " q" ask for a steady block, underline and bar. The host's request
        // wins over the setting.
        QTest::newRow("host asks for an underline") << "" << csi + "4 q" << "underline";
        QTest::newRow("host asks for a bar") << "Underline" << csi + "6 q" << "bar";
        QTest::newRow("host asks for a block") << "Bar" << csi + "2 q" << "block";
    }

    void theCursorTakesTheShapeOfTheSettingOrTheHost()
    {
        QFETCH(QString, setting);
        QFETCH(QByteArray, stream);
        QFETCH(QString, shape);
        Terminal t;
        t.configure(vgaSettings({{"cursorBlink", false}, {"cursorColor", "#00ff00"}, {"cursorShape", setting}}));
        show(t);
        t.feed(stream + "ab");
        t.activateWindow();
        t.setFocus();
        QTRY_VERIFY(t.hasFocus());
        const QImage image = shot(t);
        const QColor green(0, 0xff, 0);
        const QRect cell(4 + 2 * 8, 4, 8, 16);  // the cursor's cell, after "ab"
        // Looks at a square of 3 x 3 pixels, so a line drawn one pixel off the cell's edge still
        // counts.
        const auto greenNear = [&](int x, int y) {
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (at(image, x + dx, y + dy) == green)
                        return true;
            return false;
        };
        // The order matters: a block also covers the bottom and left edges, so the centre is
        // tested first. An underline or a bar leaves the centre in the background colour.
        const QString seen = at(image, cell.center().x(), cell.center().y()) == green ? "block"
                             : greenNear(cell.center().x(), cell.bottom())             ? "underline"
                             : greenNear(cell.left(), cell.center().y())               ? "bar"
                                                                                       : "none";
        QCOMPARE(seen, shape);
    }

    void aDoubleWidthLineDrawsCellsTwiceAsWide()
    {
        Terminal t;
        t.configure(vgaSettings());
        show(t);
        // ESC # 6 makes the line double width, so its first cell spans 16 pixels, from x = 4 to
        // 19.
        t.feed(csi + "?25l" + "\x1b#6" + fullBlock);
        const QImage image = shot(t);
        // x = 16 would be in the second cell at normal width, and x = 24 is in the second cell
        // when doubled, so the pair shows that the first cell grew to twice its width.
        QCOMPARE(at(image, 4 + 12, 12), white);  // inside the doubled first cell
        QCOMPARE(at(image, 4 + 20, 12), black);
    }

    void scaleFontFitsTheVgaGridToTheWidget()
    {
        Terminal t;
        t.configure(vgaSettings({{"resizeMode", "Scale font"}, {"rows", 25}}));
        // The size is exactly 80 x 25 cells of 16 x 32 plus the margins, so the font has to double
        // while the grid stays as configured.
        show(t, 8 + 80 * 16, 8 + 25 * 32);
        QTRY_COMPARE(terminalview::cellSize(t), QSize(16, 32));
        QCOMPARE(t.columns(), 80);
        QCOMPARE(t.rows(), 25);
    }

    void synchronizeGridFollowsTheWidget()
    {
        Terminal t;
        t.configure(vgaSettings({{"resizeMode", "Synchronize grid"}}));
        QList<QSize> reported;
        t.onResize = [&](int columns, int rows) { reported.append(QSize(columns, rows)); };
        // The 5 extra pixels are less than a cell either way and must be dropped: (813 - 8) / 8
        // gives 100 columns and (493 - 8) / 16 gives 30 rows.
        show(t, 8 + 100 * 8 + 5, 8 + 30 * 16 + 5);
        QTRY_COMPARE(t.columns(), 100);
        QCOMPARE(t.rows(), 30);
        // Only the last report counts, as showing and resizing may pass through other sizes.
        QCOMPARE(reported.last(), QSize(100, 30));
    }

    void columnModeFitsAndRestoresTheVgaFont()
    {
        Terminal t;
        t.configure(vgaSettings());
        show(t, 1000, 500);
        // Mode 3 switches to 132 columns. The font shrinks to fit them into the same width, and
        // the cell height stays twice the width.
        t.feed("before\x1b[?3h");
        QCOMPARE(t.columns(), 132);
        QCOMPARE(terminalview::cellSize(t), QSize(7, 14));  // 992 / 132 = 7 pixels a column
        t.feed("\x1b[?3l");
        QCOMPARE(t.columns(), 80);
        QCOMPARE(terminalview::cellSize(t), QSize(8, 16));
        // The text fed before the switch is gone, so changing the columns also clears the screen.
        QCOMPARE(t.screenText(false).trimmed(), QString());
    }

    void zoomStaysWithinSixAndFortyEightPoints()
    {
        Terminal t;
        t.configure({{"resizeMode", "Retain grid"}, {"fontSize", 47}});
        t.zoom(+1);
        QCOMPARE(t.font().pointSize(), 48);
        t.zoom(+1);
        QCOMPARE(t.font().pointSize(), 48);
        // A step far beyond the range stops at the limit instead of being refused.
        t.zoom(-100);
        QCOMPARE(t.font().pointSize(), 6);
        Terminal six;
        six.configure({{"resizeMode", "Retain grid"}, {"fontSize", 6}});
        // The cells must match those of a terminal configured at 6 points, so zooming updates the
        // cell size along with the font.
        QCOMPARE(terminalview::cellSize(t), terminalview::cellSize(six));
    }

    void historyIsDrawnWhenScrolledBack()
    {
        Terminal t;
        t.configure(vgaSettings());
        show(t);
        // The green block is the first line, and 40 line feeds push it out of the 24-row screen
        // into history. CSI m resets the colour before them.
        t.feed(csi + "?25l" + csi + "32m" + fullBlock + csi + "m\r\n" + QByteArray(40, '\n'));
        QVERIFY(t.historySize() > 0);
        t.verticalScrollBar()->setValue(0);
        // At scroll value 0 the top view row is the oldest line, absolute row 0, so the painted
        // pixel must have that stored cell's text colour. The check for black below rules out a
        // match between two blanks.
        QCOMPARE(at(shot(t), centre(0, 0).x(), centre(0, 0).y()), t.color(t.absoluteCell(0, 0).fg));
        QVERIFY(at(shot(t), centre(0, 0).x(), centre(0, 0).y()) != black);
    }
};

QTEST_MAIN(TerminalPaint)
#include "tst_terminal_paint.moc"
