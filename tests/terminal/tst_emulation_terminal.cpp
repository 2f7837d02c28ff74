/*
 * Runs one ANSI art payload through AnsiBbsFilter and the CP437-to-Unicode conversion into a
 * Terminal, then checks the stored cells and the painted pixels. The path is shared: the filter
 * steps over the raw bytes, and what it lets out is converted, fed to the terminal and followed by
 * an update of the ICE colour switch. The filter carries state from one read to the next, so one
 * filter has to stay with one terminal for the whole stream. The payload is loaded once up front,
 * and each test builds a terminal and filter of its own.
 */
#include "terminal/emulation.h"
#include "terminal/terminal.h"
#include "emulation_payloads.h"
#include "tst_emulation_wire.h"

#include <QJsonObject>
#include <QtTest>

// ANSI art from a BBS through the filter into the terminal widget, the way a session tab
// with "ansiBbs" and CP437 passes it on: what lands in the cells and what gets painted.

using namespace wire;

namespace {

// 80 x 25 cells of 8 x 16 pixels, white on black, as a BBS session shows them.
QJsonObject bbsSettings()
{
    return {{"ansiBbs", true},          {"iceColours", false},   {"vgaFont", true},
            {"fontSize", 12},           {"foreground", "#ffffff"}, {"background", "#000000"},
            {"resizeMode", "Retain grid"}, {"columns", 80},       {"rows", 25}};
}

void receive(Terminal &terminal, AnsiBbsFilter &filter, const QByteArray &bytes, int chunk)
{
    emulationpayload::eachChunk(
        bytes, chunk, [&filter](unsigned char b, QByteArray &out) { filter.step(b, out); },
        [&](const QByteArray &out) {
            terminal.feed(cp437BbsToUnicode(out, cp437ToUnicode).toUtf8());
            // Set after each output because the art itself can switch the mode. bbsSettings() has
            // iceColours false, so here the filter's flag alone decides.
            terminal.setIceColours(filter.iceColours || bbsSettings().value("iceColours").toBool());
        });
}

QString cellText(const Terminal &terminal, int row, int column)
{
    const TerminalCell cell = terminal.cell(row, column);
    // A zero first code point means the cell holds no text. Further code points in chars are left
    // out.
    return cell.chars[0] ? QString::fromUcs4(&cell.chars[0], 1) : QString();
}

} // namespace

class EmulationTerminalTest : public QObject
{
    Q_OBJECT

    QByteArray art;

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        art = emulationpayload::artFile(error);
        // A failure here keeps Qt Test from running the test functions, so none of them works on
        // an empty payload.
        QVERIFY2(!art.isEmpty(), qPrintable(error));
    }

    void ansiArtLandsInTheExpectedCells_data()
    {
        QTest::addColumn<int>("chunk");
        QTest::newRow("one read") << 4096;
        // Short reads cut escape sequences at many different places. With 1, every sequence longer
        // than a byte is split, so the result is right only if the state survives between reads.
        for (int chunk : {1, 2, 3, 5, 7, 16, 64})
            QTest::addRow("reads of %d bytes", chunk) << chunk;
    }
    void ansiArtLandsInTheExpectedCells()
    {
        QFETCH(int, chunk);
        Terminal terminal;
        terminal.configure(bbsSettings());
        AnsiBbsFilter filter;
        receive(terminal, filter, art, chunk);

        const QString screen = terminal.screenText(false);
        const QStringList lines = screen.split('\n');
        // lines[8] is read below, so fewer than nine lines must end the test here.
        QVERIFY2(lines.size() >= 9, qPrintable(screen));
        QCOMPARE(lines[0], units({0x2554, 0x2550, 0x2550, 0x2550, 0x2550, 0x2550, 0x2550, 0x2557}));
        QCOMPARE(lines[1], QString("ICE"));
        QCOMPARE(lines[2], QString("after"));
        QCOMPARE(lines[3], QString("tune"));
        QCOMPARE(lines[4], units({0x2588, 0x2593, 0x2592, 0x2591, 0x2302}));
        QCOMPARE(lines[5], QString("x"));
        QCOMPARE(lines[6], QString("end"));
        QCOMPARE(lines[8], QString(29, ' ') + units({0x2665}));
        QVERIFY2(!screen.contains("noise") && !screen.contains("T120") && !screen.contains("?33"), qPrintable(screen));
        QCOMPARE(cellText(terminal, 8, 29), units({0x2665}));
        const auto indexed = [](const TerminalColour &colour, int index) {
            return colour.isIndexed() && colour.index == index;
        };
        const TerminalCell corner = terminal.cell(0, 0);
        // Bold stays an attribute beside palette index 7; it is not folded into a bright index in
        // the cell.
        QVERIFY(corner.attrs.bold && indexed(corner.fg, 7) && indexed(corner.bg, 4));
        const TerminalCell ice = terminal.cell(1, 1);
        // The cell keeps blink and the plain index 6 even with ICE colours on. The bright
        // background appears only in painting, which the next test checks.
        QVERIFY(ice.attrs.blink && indexed(ice.fg, 0) && indexed(ice.bg, 6));
        QVERIFY(!terminal.cell(2, 0).attrs.blink);
        const TerminalCell heart = terminal.cell(8, 29);
        QVERIFY(heart.attrs.bold && indexed(heart.fg, 3));
        // Row 6, column 3 is the cell just after the three letters of "end".
        QCOMPARE(terminal.cursorRow(), 6);
        QCOMPARE(terminal.cursorColumn(), 3);
        QVERIFY(filter.iceColours);
    }

    void iceColoursPaintBlinkAsABrightBackground()
    {
        Terminal terminal;
        terminal.configure(bbsSettings());
        // The grid takes 80 x 8 = 640 by 25 x 16 = 400 pixels, so this size shows all of it with
        // room to spare.
        terminal.resize(700, 440);
        terminal.show();
        QVERIFY(QTest::qWaitForWindowExposed(&terminal));
        AnsiBbsFilter filter;
        receive(terminal, filter, art, 4096);

        // The top-left pixel of the "I" cell (row 1): blank in the VGA glyph, so background.
        const auto background = [&terminal] {
            const QImage shot = terminal.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
            // The grid starts 4 pixels in from the left and top, so the sample is at (4, 20).
            return QColor(shot.pixel(4 + 0 * 8, 4 + 1 * 16));
        };
        QTRY_COMPARE(background(), QColor(0x55, 0xff, 0xff));  // cyan made bright

        // The same filter goes on with the stream, so this turns off the mode the art turned on.
        // The cell is not written again; only its painting changes, back to plain cyan.
        receive(terminal, filter, csi("?33l"), 4096);
        QVERIFY(!filter.iceColours);
        terminal.viewport()->update();
        QTRY_COMPARE(background(), QColor(0x00, 0xaa, 0xaa));
    }
};

QTEST_MAIN(EmulationTerminalTest)
#include "tst_emulation_terminal.moc"
