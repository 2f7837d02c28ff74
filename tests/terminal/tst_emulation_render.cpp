/*
 * Runs complete host screens through the translators and into a real terminal, then compares text,
 * colours and attributes cell by cell. Host bytes are translated first, then decoded from CP437,
 * and fed to the terminal as UTF-8. The screen wrapper reads the grid back as trimmed lines, so an
 * expected screen can be written as a short list of strings. Cells are addressed from 0, whereas
 * positions in the host sequences count from 1.
 */
#include "terminal/emulation.h"
#include "terminal/terminal.h"
#include "tst_emulation_wire.h"

#include <QJsonObject>
#include <QtTest>

// What the legacy translators write must be what the terminal, the screen behind
// every terminal tab, turns into the intended screen: these feed their output into
// a real terminal and read the cells back. (ANSI art goes through the ANSI-BBS
// filter in tst_emulation_terminal.)

using namespace wire;

namespace {

// Owns a terminal of fixed size and reads its grid back. Its row and column counts are the loop
// limits for reading, so they must match what the terminal was configured with.
class VtScreen
{
public:
    VtScreen(int rows = 25, int columns = 80) : rows(rows), columns(columns)
    {
        terminal.configure({{"rows", rows}, {"columns", columns}, {"resizeMode", "Retain grid"}});
    }

    void write(const QString &text) { terminal.feed(text.toUtf8()); }

    TerminalCell cell(int row, int column) const { return terminal.cell(row, column); }

    // A cell without a character reads as a blank, and trailing blanks are cut. Written blanks at
    // the end of a row therefore look the same as untouched cells. Only the first code point of a
    // cell is used.
    QString line(int row) const
    {
        QString text;
        for (int column = 0; column < columns; ++column) {
            const TerminalCell c = cell(row, column);
            text += c.chars[0] ? QString::fromUcs4(&c.chars[0], 1) : QString(" ");
        }
        while (text.endsWith(' '))
            text.chop(1);
        return text;
    }

    // Only empty rows at the bottom are removed; those between texts stay as empty strings and
    // keep the row numbers right.
    QStringList lines() const
    {
        QStringList all;
        for (int row = 0; row < rows; ++row)
            all << line(row);
        while (!all.isEmpty() && all.last().isEmpty())
            all.removeLast();
        return all;
    }

private:
    Terminal terminal;
    int rows;
    int columns;
};

// The index is compared only once the colour is known to be indexed.
bool indexed(const TerminalColour &colour, int index)
{
    return colour.isIndexed() && colour.index == index;
}

// A legacy tab's receive path, as the tab drives the translator for its terminal type.
QByteArray translate(const QString &terminal, const QByteArray &host)
{
    EmulationTranslator translator;
    translator.kind = EmulationTranslator::kindOf(terminal);
    QByteArray out;
    for (const char c : host) {
        // Any kind other than Wyse takes the SCO route, Plain included, so callers should pass a
        // Wyse or SCO name.
        if (translator.kind == EmulationTranslator::Kind::Wyse)
            translator.wyseByte(static_cast<unsigned char>(c), out);
        else
            translator.scoByte(static_cast<unsigned char>(c), out);
    }
    return out;
}

} // namespace

class EmulationRenderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void wyseScreenRendersToTheExpectedCells()
    {
        // Addresses 0x22 0x26 mean row 3, column 7, so X lands in cell (2, 6) and the reversed R
        // beside it. Later H overwrites the M of Menu, the status text vanishes, and VT lifts the
        // cursor from row 3 to row 2 before u. ESC W then deletes the x of wxyz.
        const QByteArray host = SUB + "Menu" + ESC + "=" + bytes({0x22, 0x26}) + "X" + ESC + "G4" + "R" + ESC + "G0"
                                + ESC + "a5R10C" + "Y" + RS + "H" + ESC + "Fstatus line text" + CR + ESC + "a3R1C"
                                + VT + "u" + ESC + "=" + bytes({0x24, 0x20}) + "wxyz" + ESC + "=" + bytes({0x24, 0x21})
                                + ESC + "W";
        VtScreen screen(24, 80);
        // The noise goes to the terminal untranslated, so the screen is only right if the leading
        // SUB both clears it and homes the cursor.
        screen.write("noise to be cleared\r\n" + cp437ToUnicode(translate("wyse60", host)));

        const QStringList expected = {"Henu", "u", "      XR", "", "wyz     Y"};  // ESC W pulled the Y left
        QCOMPARE(screen.lines(), expected);
        QVERIFY(screen.cell(2, 7).attrs.reverse);
        QVERIFY(!screen.cell(2, 6).attrs.reverse);
        // Y was in column 9 before the deletion and is checked in column 8; ESC G0 had ended
        // reverse before it was written.
        QVERIFY(!screen.cell(4, 8).attrs.reverse);
    }

    void scoScreenRendersToTheExpectedCells()
    {
        // Clearing does not move the cursor, so the home sequence is needed before "red". The same
        // letter D is sent shifted and unshifted: first as 0xC4, which decodes to U+2500, then as
        // itself.
        const QByteArray host = "noise" + csi("2J") + csi("H") + csi("=4F") + "red" + csi("=9G") + "b" + csi("0m")
                                + csi("0;12m") + "D" + csi("10m") + "D" + csi("5;5H") + "at";
        VtScreen screen(25, 80);
        screen.write(cp437ToUnicode(translate("scoansi", host)));

        const QStringList expected = {"redb" + units({0x2500}) + "D", "", "", "", "    at"};
        QCOMPARE(screen.lines(), expected);
        QVERIFY(indexed(screen.cell(0, 0).fg, 1));
        // Setting the background must leave the red foreground in place.
        QVERIFY(indexed(screen.cell(0, 3).fg, 1));
        // PC colour 9 is bright blue and is sent as 104, which the terminal holds as index 8 + 4 =
        // 12.
        QVERIFY(indexed(screen.cell(0, 3).bg, 12));
        QVERIFY(!indexed(screen.cell(0, 4).fg, 1));
    }
};

// Unlike the appless variant, this creates an application object before the tests run.
QTEST_MAIN(EmulationRenderTest)
#include "tst_emulation_render.moc"
