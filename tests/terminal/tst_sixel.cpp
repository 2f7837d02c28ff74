// Sixel pictures: decoding byte fixtures, placing them on the screen, the
// limits on kept pictures and a real picture from img2sixel.

#include "terminal/sixel.h"
#include "terminal/terminal.h"
#include "terminal_view.h"

#include <QProcess>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QByteArray esc = QByteArrayLiteral("\x1b");
const QByteArray dcs = esc + "P";
const QByteArray st = esc + "\\";
const QByteArray register1 = "#1";
const QByteArray red = "#5;2;100;0;0";        // register 5 defined as RGB red
const QByteArray hlsRed = "#5;1;120;50;100";  // DEC hue 120 is red
const QByteArray hlsBlue = "#5;1;0;50;100";   // DEC hue 0 is blue
const QByteArray fullSixel = "~";             // all six bits
const QByteArray bit1 = "A";                  // only the second pixel row
// The second parameter, 1, leaves undrawn pixels transparent instead of filling them with the
// background.
const QByteArray transparentBackground = "0;1";

// Packs the channels as 0xAARRGGBB, the layout QImage::pixel() returns, so expected values compare
// directly: opaque(51, 51, 204) is 0xFF3333CC.
constexpr quint32 opaque(int r, int g, int b)
{
    return 0xFF000000u | quint32(r) << 16 | quint32(g) << 8 | quint32(b);
}
constexpr quint32 black = opaque(0, 0, 0);
// What register 1 paints when the string has not defined it.
constexpr quint32 vt340Blue = opaque(51, 51, 204);
constexpr quint32 pureRed = opaque(255, 0, 0);
constexpr quint32 pureBlue = opaque(0, 0, 255);
const QColor screenBackground(0x11, 0x19, 0x23);  // where no picture is: the default background

// Wraps the data as a complete device control string for Terminal::feed(). decodeSixel() takes the
// parameters and the data separately, without the introducer, the "q" or the terminator.
QByteArray sixelString(const QByteArray &parameters, const QByteArray &data)
{
    return dcs + parameters + "q" + data + st;
}

QJsonObject vgaGrid()
{
    // 8 x 16 cells, so picture heights map to rows predictably.
    return {{"vgaFont", true}, {"fontSize", 12}, {"resizeMode", "Retain grid"}, {"columns", 80}, {"rows", 24}};
}

struct Pixel {
    int x, y;
    quint32 argb;
};

}  // namespace

// addColumn() and QFETCH need the list as a metatype. The macro specializes a Qt template, so it
// has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<Pixel>)

class Sixel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row holds the parameters, the data, the expected size and a few pixels to probe. A data
    // character codes six stacked pixels as its value minus 63, lowest bit on top: "A" is 65 - 63
    // = 2, the second pixel only, and "~" is 126 - 63 = 63, all six.
    void aSixelStringDecodesToItsSizeAndColours_data()
    {
        QTest::addColumn<QByteArray>("parameters");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QList<Pixel>>("pixels");

        // The height is 2, not 6: without a raster size the picture ends at its lowest drawn
        // pixel.
        QTest::newRow("register 1, bit 1 on the background")
            << QByteArray() << register1 + bit1 << QSize(1, 2) << QList<Pixel>{{0, 0, black}, {0, 1, vt340Blue}};
        QTest::newRow("transparent background")
            << transparentBackground << register1 + bit1 << QSize(1, 2)
            << QList<Pixel>{{0, 0, 0u}, {0, 1, vt340Blue}};
        QTest::newRow("repeat 10") << QByteArray() << red + "!10" + fullSixel << QSize(10, 6)
                                   << QList<Pixel>{{0, 0, pureRed}, {9, 5, pureRed}};
        QTest::newRow("repeat 0 draws one column") << QByteArray() << red + "!0" + fullSixel << QSize(1, 6)
                                                   << QList<Pixel>{{0, 5, pureRed}};
        QTest::newRow("empty repeat draws one column") << QByteArray() << red + "!" + fullSixel << QSize(1, 6)
                                                       << QList<Pixel>{{0, 0, pureRed}};
        // The last two raster numbers are width and height, and they make a picture even with no
        // sixel drawn.
        QTest::newRow("raster size alone is background")
            << QByteArray() << QByteArray("\"1;1;100;50") << QSize(100, 50)
            << QList<Pixel>{{0, 0, black}, {99, 49, black}};
        // Each sixel bit covers two pixel rows, so one band is 6 x 2 = 12 high.
        QTest::newRow("aspect 2 doubles rows") << QByteArray() << red + "\"2;1" + fullSixel << QSize(1, 12)
                                               << QList<Pixel>{{0, 11, pureRed}};
        // 20 is cut to 10, which makes the band 6 x 10 = 60 rows high.
        QTest::newRow("aspect is at most 10") << QByteArray() << red + "\"20;1" + fullSixel << QSize(1, 60)
                                              << QList<Pixel>{{0, 59, pureRed}};
        QTest::newRow("aspect with a zero divisor is 1") << QByteArray() << red + "\"1;0" + fullSixel
                                                         << QSize(1, 6) << QList<Pixel>{{0, 5, pureRed}};
        QTest::newRow("HLS hue 120 is red") << QByteArray() << hlsRed + fullSixel << QSize(1, 6)
                                            << QList<Pixel>{{0, 0, pureRed}};
        QTest::newRow("HLS hue 0 is blue") << QByteArray() << hlsBlue + fullSixel << QSize(1, 6)
                                           << QList<Pixel>{{0, 0, pureBlue}};
        // Defining register 5 also selected it. The selection of 2000 is dropped, so the drawing
        // stays red.
        QTest::newRow("register above 1023 changes nothing")
            << QByteArray() << red + "#2000" + fullSixel << QSize(1, 6) << QList<Pixel>{{0, 0, pureRed}};
        // "#1" first moves the selection away. "#5;3;1;2;3" then selects register 5 again but
        // leaves its red as it was; register 1 would have drawn blue.
        QTest::newRow("unknown colour kind only selects")
            << QByteArray() << red + "#1" + "#5;3;1;2;3" + fullSixel << QSize(1, 6)
            << QList<Pixel>{{0, 0, pureRed}};
        // "$" goes back to column 0 of the same band, so the last "~" covers the first of the two
        // red columns and leaves the second.
        QTest::newRow("carriage return overdraws the band")
            << QByteArray() << red + "~~$" + register1 + "~" << QSize(2, 6)
            << QList<Pixel>{{0, 0, vt340Blue}, {1, 0, pureRed}};
        // "-" moves to column 0, six rows down. The second band is wider than the first, so (1, 0)
        // was never drawn and shows the background.
        QTest::newRow("new line starts the next band")
            << QByteArray() << red + "~-" + register1 + "!2~" << QSize(2, 12)
            << QList<Pixel>{{0, 0, pureRed}, {1, 0, black}, {0, 6, vt340Blue}, {1, 11, vt340Blue}};
        // Pixel (0, 0) is left open by "A" and takes the colour the string gave register 0, green,
        // instead of the default black.
        QTest::newRow("background is register 0 at the end")
            << QByteArray() << "#0;2;0;100;0" + register1 + "A" << QSize(1, 2)
            << QList<Pixel>{{0, 0, opaque(0, 255, 0)}};
        QTest::newRow("blanks and controls are ignored")
            << QByteArray() << red + " \r\n\x01~" << QSize(1, 6) << QList<Pixel>{{0, 0, pureRed}};
        // "?" is 63 - 63 = 0: no pixel is set, but the column counts, so "~" lands in column 1.
        QTest::newRow("a zero sixel still advances") << QByteArray() << red + "?~" << QSize(2, 6)
                                                     << QList<Pixel>{{0, 0, black}, {1, 0, pureRed}};
        // Percentages scale to 255: 50 gives 127.5, rounded to 128; 200 is clamped to 100 and
        // gives 255; 1 gives 2.55, rounded to 3.
        QTest::newRow("RGB values are clamped and rounded")
            << QByteArray() << QByteArray("#7;2;50;200;1~") << QSize(1, 6)
            << QList<Pixel>{{0, 0, opaque(128, 255, 3)}};
    }

    void aSixelStringDecodesToItsSizeAndColours()
    {
        QFETCH(QByteArray, parameters);
        QFETCH(QByteArray, data);
        QFETCH(QSize, size);
        QFETCH(QList<Pixel>, pixels);
        // 4096 is the largest width and height accepted; the next two tests probe that edge.
        const QImage image = decodeSixel(parameters, data, 4096);
        QCOMPARE(image.size(), size);
        QCOMPARE(image.format(), QImage::Format_ARGB32);
        for (const Pixel &p : pixels)
            QVERIFY2(image.pixel(p.x, p.y) == p.argb,
                     qPrintable(QStringLiteral("(%1,%2): %3 != %4").arg(p.x).arg(p.y)
                                    .arg(image.pixel(p.x, p.y), 8, 16).arg(p.argb, 8, 16)));
    }

    void pictureBreakingTheSizeLimitIsNull_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("wide run") << QByteArray("!4097~");
        // The limit holds for the column reached, not for a single run: 4096 columns and one more
        // make 4097.
        QTest::newRow("run reaching 4097") << QByteArray("!4096~~");
        QTest::newRow("raster too large") << QByteArray("\"1;1;5000;10");
        // 700 bands of 6 rows put the last sixel at row 4200, past 4096.
        QTest::newRow("too many bands") << QByteArray("-").repeated(700) + "~";
        QTest::newRow("huge numbers are capped, still too large") << QByteArray("!99999999999~");
        // This one breaks no limit. A colour definition, a carriage return and a new line draw
        // nothing and no raster size is given, so there is no picture to return.
        QTest::newRow("nothing drawn") << QByteArray("#1;2;1;2;3$-");
    }

    void pictureBreakingTheSizeLimitIsNull()
    {
        QFETCH(QByteArray, data);
        QVERIFY(decodeSixel({}, data, 4096).isNull());
    }

    void aPictureOfExactlyTheLimitIsKept()
    {
        QCOMPARE(decodeSixel({}, "!4096~", 4096).size(), QSize(4096, 6));
    }

    // Feeds one text whole and then cut in two at every position, and compares the painted view
    // and the cursor row. Some cuts fall inside the introducer, a number or the terminator, so the
    // parser has to keep its state between feeds.
    void aSplitStringPlacesTheSamePicture()
    {
        const QByteArray text = "A" + sixelString("0;1", red + "!3~-" + hlsBlue + "~~$" + register1 + "N") + "B";
        Terminal whole;
        whole.configure(vgaGrid());
        terminalview::fitGrid(whole);
        whole.feed(text);
        const QImage expected = terminalview::viewFrom(whole, 0);
        // Makes sure the reference really shows the picture; otherwise blank views would match
        // each other. The "A" takes column 0, so the picture starts in column 1.
        QCOMPARE(QColor(expected.pixel(terminalview::cellCorner(whole, 1, 0))), QColor(pureRed));
        for (int cut = 1; cut < text.size(); ++cut) {
            Terminal t;
            t.configure(vgaGrid());
            terminalview::fitGrid(t);
            t.feed(text.left(cut));
            t.feed(text.mid(cut));
            QVERIFY2(terminalview::viewFrom(t, 0) == expected, qPrintable(QStringLiteral("cut at %1").arg(cut)));
            QCOMPARE(t.cursorRow(), whole.cursorRow());
        }
    }

    void aPlacedPictureMovesTheCursorBelowIt()
    {
        Terminal t;
        t.configure(vgaGrid());
        terminalview::fitGrid(t);
        QCOMPARE(terminalview::cellSize(t), QSize(8, 16));
        t.feed("\x1b[3;5H");  // row 2, column 4
        // 20 pixels high: four bands of aspect 1 would be 24, so use raster size.
        t.feed(sixelString({}, "\"1;1;30;20" + red + "~"));
        // 30 x 20 pixels from the corner of row 2, column 4: the drawn column
        // red, the rest of the picture in its background, black.
        const QImage view = terminalview::viewFrom(t, 0);
        // cellCorner() takes the column first, while the cursor sequence above gives the row first
        // and counts from 1.
        const QPoint corner = terminalview::cellCorner(t, 4, 2);
        const auto shown = [&](int x, int y) { return QColor(view.pixel(corner + QPoint(x, y))); };
        QCOMPARE(shown(0, 0), QColor(pureRed));
        QCOMPARE(shown(0, 5), QColor(pureRed));
        QCOMPARE(shown(1, 0), QColor(black));
        QCOMPARE(shown(29, 19), QColor(black));
        // x = 30 and y = 20 are the first pixels past the right and bottom edges, so these checks
        // pin the exact size.
        QCOMPARE(shown(30, 19), screenBackground);
        QCOMPARE(shown(29, 20), screenBackground);
        QCOMPARE(shown(-1, -1), screenBackground);
        // 20 pixels need two rows of 16, so the cursor goes from row 2 to row 4 and keeps its
        // column.
        QCOMPARE(t.cursorRow(), 4);
        QCOMPARE(t.cursorColumn(), 4);
    }

    void anOversizedPictureLeavesCursorAndImagesAlone()
    {
        Terminal t;
        t.configure(vgaGrid());
        terminalview::fitGrid(t);
        t.feed("\x1b[3;5H");
        // The declared width of 5000 is over the limit, so the whole string must have no effect on
        // the screen or the cursor.
        t.feed(sixelString({}, "\"1;1;5000;10"));
        QCOMPARE(terminalview::shownAt(t, 4, 2), screenBackground);
        QCOMPARE(t.cursorRow(), 2);
        QCOMPARE(t.cursorColumn(), 4);
        QCOMPARE(t.screenText(false).section(u'\n', 0, 0), QString());
    }

    void aPictureAtTheBottomScrollsWithItsText()
    {
        Terminal t;
        t.configure(vgaGrid());
        terminalview::fitGrid(t);
        // "last" fills columns 0 to 3 of the bottom row, so the picture starts in column 4.
        t.feed("\x1b[24;1Hlast");
        t.feed(sixelString({}, red + "~-~-~"));  // 1 x 18 pixels: two rows
        QCOMPARE(t.cursorRow(), 23);
        QCOMPARE(t.historySize(), 2);
        // The picture's top line is the one holding "last", now two rows up.
        QCOMPARE(t.lineText(23, nullptr).trimmed(), QStringLiteral("last"));
        QCOMPARE(terminalview::shownAt(t, 4, 23, {0, 1}), QColor(pureRed));
        QCOMPARE(terminalview::shownAt(t, 4, 24, {0, 1}), QColor(pureRed));
        // The line above "last" stays clear, so the picture is tied to its own line and not to a
        // place on the screen.
        QCOMPARE(terminalview::shownAt(t, 4, 22, {0, 1}), screenBackground);
        // Scrolling further keeps it beside that line until it is written over.
        t.feed("\r\n\r\n");
        // Two more lines in the history leave the index as it was, because lines are counted from
        // the oldest one.
        QCOMPARE(terminalview::shownAt(t, 4, 23, {0, 1}), QColor(pureRed));
    }

    void textWrittenOnAPictureRowRemovesIt()
    {
        Terminal t;
        t.configure(vgaGrid());
        terminalview::fitGrid(t);
        t.feed(sixelString({}, red + "~-~-~-~"));  // rows 0 and 1
        QCOMPARE(terminalview::shownAt(t, 0, 0, {0, 1}), QColor(pureRed));
        // Text anywhere on a row the picture touches removes the whole picture, so row 0 is
        // cleared as well, though nothing was written there.
        t.feed("\x1b[2;60Hx");  // row 1, far to the right of the picture
        QCOMPARE(terminalview::shownAt(t, 0, 0, {0, 1}), screenBackground);
        QCOMPARE(terminalview::shownAt(t, 0, 1, {0, 1}), screenBackground);
    }

    void textBelowAPictureKeepsIt()
    {
        Terminal t;
        t.configure(vgaGrid());
        terminalview::fitGrid(t);
        t.feed(sixelString({}, red + "~"));  // row 0 only
        // The 6 pixels take one row, so the cursor already stands on row 1. Text there must not
        // remove a picture that ends on row 0.
        t.feed("below");
        QCOMPARE(t.lineText(1, nullptr).trimmed(), QStringLiteral("below"));
        QCOMPARE(terminalview::shownAt(t, 0, 0, {0, 1}), QColor(pureRed));
    }

    // At most 64 pictures are kept, so the 65th drops the one in column 0 and leaves columns 1 to
    // 64. All of them share row 0, which also shows that a new picture, unlike text, does not
    // remove others on its row.
    void theSixtyFifthPictureEvictsTheOldest()
    {
        Terminal t;
        t.configure(vgaGrid());
        terminalview::fitGrid(t);
        t.feed("\x1b[?7l");
        for (int i = 0; i < 65; ++i) {
            // Each picture in a column of its own, so each one's fate shows.
            t.feed("\x1b[1;" + QByteArray::number(i + 1) + "H");
            t.feed(sixelString({}, red + "~"));
        }
        // The view is painted once and all 65 columns are read from that image.
        const QImage view = terminalview::viewFrom(t, 0);
        const auto shown = [&](int column) {
            return QColor(view.pixel(terminalview::cellCorner(t, column, 0) + QPoint(0, 1)));
        };
        QCOMPARE(shown(0), screenBackground);
        for (int column = 1; column < 65; ++column)
            QVERIFY2(shown(column) == QColor(pureRed), qPrintable(QStringLiteral("picture %1").arg(column)));
    }

    void atMostTwoFullSizePicturesAreKept()
    {
        Terminal t;
        t.configure(vgaGrid());
        terminalview::fitGrid(t);
        // Each picture starts ten columns right of the one before and is 256
        // rows high; on its last row, only it covers its first columns.
        QList<int> tops;
        for (int i = 0; i < 3; ++i) {
            t.feed("\x1b[1;" + QByteArray::number(10 * i + 1) + "H");
            // The history size at this moment is the line index of screen row 0, where the picture
            // is about to start. It stays valid while later pictures scroll the screen.
            tops.append(t.historySize());
            t.feed(sixelString({}, "\"1;1;4096;4096"));
        }
        // The other two pictures start at columns 10 and 20, so column 2 shows the background once
        // the first is gone, on its top row and on its last.
        QCOMPARE(terminalview::shownAt(t, 2, tops[0]), screenBackground);
        QCOMPARE(terminalview::shownAt(t, 2, tops[0] + 255), screenBackground);
        QCOMPARE(terminalview::shownAt(t, 12, tops[1] + 255), QColor(black));
        QCOMPARE(terminalview::shownAt(t, 22, tops[2] + 255), QColor(black));
    }

    void aDeclaredPictureStoresNoPixelsButStillShows()
    {
        Terminal t;
        t.configure(vgaGrid());
        terminalview::fitGrid(t);
        t.feed("text");
        // Read before the feed, so only what the picture adds is counted.
        const qint64 heap = terminalview::heapInUse();
        t.feed(sixelString({}, "\"1;1;4096;4096"));
        // Its pixels would take 64 MiB.
        const qint64 held = terminalview::heapInUse() - heap;
        QVERIFY2(held < 8 * 1024 * 1024, qPrintable(QStringLiteral("%1 bytes held").arg(held)));
        // The background (register 0, black) still covers the rows it spans.
        QCOMPARE(terminalview::shownAt(t, 4, 0, {6, 6}), QColor(black));
        // Column 70 is 66 columns, or 528 pixels, right of where the picture starts, and row 10 is
        // 160 pixels down: both well inside 4096 x 4096.
        QCOMPARE(terminalview::shownAt(t, 70, 10, {0, 0}), QColor(black));
    }

    void pixelsRightOfTheGridAreNotStored()
    {
        Terminal t;
        t.configure(vgaGrid());
        terminalview::fitGrid(t, 20);  // the view reaches 20 columns past the grid
        t.feed("\x1b[1;71H");  // column 70 of 80
        // Transparent around the drawn pixels, so only what is kept shows.
        t.feed(sixelString(transparentBackground, red + "!4096~"));
        QCOMPARE(terminalview::shownAt(t, 70, 0, {0, 0}), QColor(pureRed));
        // Pixel (7, 5) of column 79 is the last one kept. Of the 4096 drawn columns, only the 10 x
        // 8 = 80 pixels up to the grid's edge remain.
        QCOMPARE(terminalview::shownAt(t, 79, 0, {7, 5}), QColor(pureRed));
        QCOMPARE(terminalview::shownAt(t, 80, 0, {0, 0}), screenBackground);
        QCOMPARE(terminalview::shownAt(t, 95, 0, {0, 0}), screenBackground);
    }

    void onlyTheDrawnCornerIsStored()
    {
        Terminal t;
        t.configure(vgaGrid());
        terminalview::fitGrid(t);
        // Ten new lines lead to row 60 and "!50?" skips to column 50. "@" is 64 - 63 = 1, the top
        // bit alone, so the only drawn pixel is (50, 60) in a background of 200 x 100.
        t.feed(sixelString({}, "\"1;1;200;100" + QByteArray(10, '-') + "!50?" + red + "@"));
        const QImage view = terminalview::viewFrom(t, 0);
        const QPoint corner = terminalview::cellCorner(t, 0, 0);
        const auto shown = [&](int x, int y) { return QColor(view.pixel(corner + QPoint(x, y))); };
        QCOMPARE(shown(50, 60), QColor(pureRed));
        // The four neighbours and two far corners show the background, so storing only the drawn
        // part neither moves nor enlarges it.
        for (const QPoint &p : {QPoint(49, 60), QPoint(51, 60), QPoint(50, 59), QPoint(50, 61), QPoint(0, 0),
                                QPoint(199, 99)})
            QVERIFY2(shown(p.x(), p.y()) == QColor(black), qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));
        QCOMPARE(shown(200, 0), screenBackground);

        // One pixel far into a large picture costs that pixel, not 64 MiB.
        t.feed("\x1b[1;1H");
        const qint64 heap = terminalview::heapInUse();
        // 600 new lines of 6 rows and 4000 skipped columns put the one pixel at (4000, 3600),
        // inside the declared size. Storing everything up to it would already break the bound
        // below.
        t.feed(sixelString("0;1", "\"1;1;4096;4000" + QByteArray(600, '-') + "!4000?" + red + "@"));
        const qint64 held = terminalview::heapInUse() - heap;
        QVERIFY2(held < 8 * 1024 * 1024, qPrintable(QStringLiteral("%1 bytes held").arg(held)));
    }

    // A tall picture moves the cursor as that many index operations would,
    // wherever the cursor and the scroll region stand.
    void aTallPictureScrollsLikeIndexOperations_data()
    {
        QTest::addColumn<QByteArray>("setup");
        QTest::newRow("bottom of the screen") << QByteArray("\x1b[24;1H");
        QTest::newRow("top of the screen") << QByteArray("\x1b[1;1H");
        QTest::newRow("scroll region at the top") << QByteArray("\x1b[1;12r\x1b[10;1H");
        QTest::newRow("scroll region in the middle") << QByteArray("\x1b[5;12r\x1b[10;1H");
        QTest::newRow("below the scroll region") << QByteArray("\x1b[5;12r\x1b[20;1H");
        QTest::newRow("alternate screen") << QByteArray("\x1b[?1049h\x1b[20;1H");
    }

    // Feeds two terminals the same lines and setup, then gives one the picture and the other plain
    // index sequences. History size, cursor row and text have to agree, so the picture's scrolling
    // must obey the same margins.
    void aTallPictureScrollsLikeIndexOperations()
    {
        QFETCH(QByteArray, setup);
        QByteArray lines;
        // Thirty lines on 24 rows leave some in the history already, so the comparison does not
        // start from an empty one.
        for (int i = 0; i < 30; ++i)
            lines += "line " + QByteArray::number(i) + "\r\n";
        // One band, 99 new lines and the last band make 100 bands of 6 rows.
        const QByteArray picture = sixelString({}, red + "~" + QByteArray(99, '-') + "~");  // 600 pixels
        Terminal t;
        t.configure(vgaGrid());
        t.feed(lines + setup + "x");
        t.feed(picture);
        // 600 / 16 is 37.5, rounded up to 38, since a partly covered row counts in full.
        const int rowsDown = 38;  // 600 pixels in rows of 16
        Terminal reference;
        reference.configure(vgaGrid());
        // ESC D moves down one line and scrolls at the bottom margin. The literal is split because
        // "D" is a hex digit and would otherwise become part of the \x escape.
        reference.feed(lines + setup + "x" + QByteArray("\x1b" "D").repeated(rowsDown));
        QCOMPARE(t.historySize(), reference.historySize());
        QCOMPARE(t.cursorRow(), reference.cursorRow());
        QCOMPARE(t.screenText(true), reference.screenText(true));
    }

    void resetEndsTheSkippingOfAnOverlongString()
    {
        Terminal t;
        t.configure(vgaGrid());
        // Opens a sixel string that is never terminated, so all that follows belongs to it until
        // reset().
        t.feed(dcs + "q");
        const QByteArray megabyte(1024 * 1024, '~');
        for (int i = 0; i < 33; ++i)  // past the 32 MiB a string may be held
            t.feed(megabyte);
        // Still inside the open string, so it must not show. If reset() left the skipping on,
        // "after" would be swallowed in the same way.
        t.feed("lost");
        t.reset();
        t.feed("after");
        QCOMPARE(t.screenText(false).section(u'\n', 0, 0).trimmed(), QStringLiteral("after"));
    }

    void aRealPictureFromImg2sixelDecodesAndPlaces()
    {
        const QString tool = QStandardPaths::findExecutable(QStringLiteral("img2sixel"));
        if (tool.isEmpty())
            QSKIP("img2sixel (libsixel-bin) is not installed");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QImage source(24, 40, QImage::Format_RGB32);
        source.fill(QColor(255, 0, 0));
        // The lower half turns blue, so a picture placed upside down or cut short would fail the
        // colour checks.
        for (int y = 20; y < 40; ++y)
            for (int x = 0; x < 24; ++x)
                source.setPixel(x, y, qRgb(0, 0, 255));
        const QString png = dir.filePath(QStringLiteral("in.png"));
        QVERIFY(source.save(png));
        QProcess run;
        run.start(tool, {png});
        // Fails when the tool does not finish within 10 seconds or cannot be started;
        // errorString() then gives the reason.
        QVERIFY2(run.waitForFinished(10000), qPrintable(run.errorString()));
        QCOMPARE(run.exitCode(), 0);
        const QByteArray output = run.readAllStandardOutput();
        QVERIFY(output.contains("q"));

        Terminal t;
        t.configure(vgaGrid());
        terminalview::fitGrid(t);
        t.feed("\x1b[2;3H");
        t.feed(output);
        // The tool chooses the palette and sixel colours are given in percent, so each channel may
        // be off by up to 15.
        const auto near = [](const QColor &a, QRgb b) {
            return qAbs(a.red() - qRed(b)) < 16 && qAbs(a.green() - qGreen(b)) < 16 && qAbs(a.blue() - qBlue(b)) < 16;
        };
        // 24 pixels wide, 40 high (up to one band more), from row 1, column 2.
        const auto shown = [&t](int x, int y) { return terminalview::shownAt(t, 2, 1, {x, y}); };
        QVERIFY(near(shown(0, 0), qRgb(255, 0, 0)));
        QVERIFY(near(shown(5, 5), qRgb(255, 0, 0)));
        // Row 19 is the last red row of the source, at its rightmost column, 23.
        QVERIFY(near(shown(23, 19), qRgb(255, 0, 0)));
        QVERIFY(near(shown(20, 35), qRgb(0, 0, 255)));
        QVERIFY(near(shown(0, 39), qRgb(0, 0, 255)));
        QCOMPARE(shown(24, 5), screenBackground);
        QCOMPARE(shown(5, 46), screenBackground);
        QCOMPARE(shown(-1, 5), screenBackground);
        QCOMPARE(t.cursorRow(), 1 + 3);  // 40 to 45 pixels: three rows of 16
        QCOMPARE(t.cursorColumn(), 2);
    }
};

QTEST_MAIN(Sixel)
#include "tst_sixel.moc"
