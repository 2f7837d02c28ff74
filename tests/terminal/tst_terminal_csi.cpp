// Control sequences with more parameters than libvterm keeps: the text after
// them still arrives, with every attribute they set, however the bytes are cut.

#include "terminal/terminal.h"

#include <QJsonObject>
#include <QtTest>

namespace {

const QByteArray esc = QByteArrayLiteral("\x1b");
// Defined after esc because its initial value is read from it.
const QByteArray csi = esc + "[";

// Puts the separator between items and not after the last one: three times "4" with a colon gives
// 4:4:4. The number of parameters is therefore exactly count.
QByteArray repeated(const QByteArray &item, int count, char separator = ';')
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += (i ? QByteArray(1, separator) : QByteArray()) + item;
    return out;
}

// The default test comes first, so a default colour reads "default" whatever numbers it carries.
// Foreground and background defaults give the same word.
QString colour(const TerminalColour &c)
{
    if (c.isDefaultForeground() || c.isDefaultBackground())
        return QStringLiteral("default");
    if (c.isIndexed())
        return QStringLiteral("index %1").arg(c.index);
    return QStringLiteral("rgb %1,%2,%3").arg(c.red).arg(c.green).arg(c.blue);
}

// What a user sees of one cell: its character, colours and attributes.
QString describe(const TerminalCell &cell)
{
    // The first code point alone is shown, cut to 16 bits, which is enough for the letters used in
    // these fixtures.
    QString out = QString(QChar(char16_t(cell.chars[0]))) + u' ' + colour(cell.fg) + u'/' + colour(cell.bg);
    if (cell.attrs.bold)
        out += QStringLiteral(" bold");
    if (cell.attrs.italic)
        out += QStringLiteral(" italic");
    // The underline style is written as a number, so a curly one (3) that was lost or turned into
    // a single one (1) makes a difference.
    if (cell.attrs.underline)
        out += QStringLiteral(" underline%1").arg(cell.attrs.underline);
    if (cell.attrs.reverse)
        out += QStringLiteral(" reverse");
    if (cell.attrs.strike)
        out += QStringLiteral(" strike");
    return out;
}

// Through feed(), or straight to the emulator as scripts write, whole or byte by byte.
enum class Cut { Whole, ByteByByte, InTwo, Straight, StraightByteByByte };

// The position at matters for Cut::InTwo alone. At 0 or at the full length one of the two parts is
// empty, which amounts to an unbroken feed.
void feed(Terminal &t, const QByteArray &bytes, Cut cut, int at = 0)
{
    switch (cut) {
    case Cut::Whole:
        t.feed(bytes);
        break;
    case Cut::ByteByByte:
        for (const char c : bytes)
            t.feed(QByteArray(1, c));
        break;
    case Cut::InTwo:
        t.feed(bytes.left(at));
        t.feed(bytes.mid(at));
        break;
    case Cut::Straight:
        t.writeVt(bytes);
        break;
    case Cut::StraightByteByByte:
        for (const char c : bytes)
            t.writeVt(QByteArray(1, c));
        break;
    }
}

}  // namespace

// The fixtures travel through the helper feed() by several routes, and describe() turns the
// resulting cells into words, so a failure names the attribute that was lost. Each run starts with
// a new terminal, because a half-received sequence or a colour left set would carry over into the
// next. The long fixtures are built around libvterm's sixteen parameters: a sequence with more
// must still take effect where it can, and must in no case spill its bytes onto the screen as
// text.
class TerminalCsi : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void textAfterALongSequenceArrivesWithItsAttributes_data()
    {
        QTest::addColumn<QByteArray>("fixture");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("cell");
        // The groups hold 5 + 5 + 5 + 2 = 17 values, so the one past sixteen is the 3 that makes
        // the underline curly.
        QTest::newRow("colon colours and curly underline")
            << QByteArray(csi + "38:2:59:66:97;48:2:36:40:59;58:2:224:175:104;4:3mX") << 0 << 0
            << QStringLiteral("X rgb 59,66,97/rgb 36,40,59 underline3");
        // 18 arguments: the split must not fall inside 38;5;196.
        QTest::newRow("semicolon colours")
            << QByteArray(csi + "1;3;38;2;10;20;30;48;2;40;50;60;4;7;9;38;5;196mX") << 0 << 0
            << QStringLiteral("X index 196/rgb 40,50,60 bold italic underline1 reverse strike");
        // An empty parameter counts as 0, which resets, so the bold and reverse set just before
        // must be gone.
        QTest::newRow("seventeen empty parameters reset")
            << QByteArray(csi + "1;7m" + csi + ";;;;;;;;;;;;;;;;mX") << 0 << 0 << QStringLiteral("X default/default");
        QTest::newRow("forty attributes")
            << QByteArray(csi + repeated("0", 37) + ";1;3;9mX") << 0 << 0
            << QStringLiteral("X default/default bold italic strike");
        // The values of a colon group belong together and cannot be shared out between two
        // sequences. This one is too long by itself, yet the 1 before it and the 3 after it must
        // still apply.
        QTest::newRow("one colon group longer than sixteen")
            << QByteArray(csi + "1;" + repeated("4", 20, ':') + ";3mX") << 0 << 0
            << QStringLiteral("X default/default bold italic underline1");
        QTest::newRow("private mode with seventeen")
            << QByteArray(csi + "?" + repeated("1", 17) + "hX") << 0 << 0 << QStringLiteral("X default/default");
        QTest::newRow("secondary attributes with seventeen")
            << QByteArray(csi + ">" + repeated("1", 17) + "cX") << 0 << 0 << QStringLiteral("X default/default");
        // The first sixteen still apply: row 5, column 10.
        QTest::newRow("cursor position with eighteen")
            << QByteArray(csi + "5;10;" + repeated("1", 16) + "HX") << 4 << 9 << QStringLiteral("X default/default");
        QTest::newRow("a thousand separators")
            << QByteArray(csi + QByteArray(1000, ';') + "1mX") << 0 << 0 << QStringLiteral("X default/default bold");
        // libvterm runs the line feed and still takes the bracket as CSI.
        QTest::newRow("control between ESC and bracket")
            << QByteArray(esc + "\n[" + QByteArray(20, ';') + "1mX") << 1 << 0 << QStringLiteral("X default/default bold");
        // The carriage return is carried out in the middle of the sequence without ending it, so
        // the 4 behind it still counts.
        QTest::newRow("control inside the parameters")
            << QByteArray(csi + "1;" + repeated("3", 20) + "\r;4mX") << 0 << 0
            << QStringLiteral("X default/default bold italic underline1");
        QTest::newRow("cancelled by a new sequence")
            << QByteArray(csi + QByteArray(30, ';') + csi + "1mX") << 0 << 0 << QStringLiteral("X default/default bold");
        // CAN drops the sequence without a trace, and X is printed in column 0 with default
        // attributes.
        QTest::newRow("cancelled by CAN")
            << QByteArray(csi + QByteArray(30, ';') + "\x18X") << 0 << 0 << QStringLiteral("X default/default");
        // What can be held has a bound. A sequence beyond it is discarded up to and including its
        // final byte, so neither digits nor the m appear.
        QTest::newRow("longer than can be held is dropped")
            << QByteArray(csi + QByteArray(5000, '1') + "mX") << 0 << 0 << QStringLiteral("X default/default");
    }

    void textAfterALongSequenceArrivesWithItsAttributes()
    {
        QFETCH(QByteArray, fixture);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(QString, cell);
        for (const Cut cut : {Cut::Whole, Cut::ByteByByte, Cut::Straight, Cut::StraightByteByByte}) {
            Terminal t;
            t.configure({{"resizeMode", "Retain grid"}});
            feed(t, fixture, cut);
            // A second character after the fixture shows that the terminal is back to plain text.
            // If part of the sequence were still held, Y would be swallowed or land in another
            // column.
            feed(t, "Y", Cut::Whole);
            QCOMPARE(describe(t.cell(row, column)), cell);
            QCOMPARE(QChar(char16_t(t.cell(row, column + 1).chars[0])), QChar(u'Y'));
        }
    }

    void aLongSgrCutAnywhereGivesTheSameCells()
    {
        const QByteArray fixture = "a" + csi + "38:2:59:66:97;48:2:36:40:59;58:2:224:175:104;4:3mbc" + csi
            + "?" + repeated("1", 17) + "hd";
        // The uncut stream is the reference, so this test asks just that a cut makes no
        // difference. What the cells should hold is checked by the test above.
        Terminal whole;
        whole.configure({{"resizeMode", "Retain grid"}});
        whole.feed(fixture);
        for (int at = 0; at <= fixture.size(); ++at) {
            Terminal t;
            t.configure({{"resizeMode", "Retain grid"}});
            feed(t, fixture, Cut::InTwo, at);
            // Four letters are printed, and the fifth column covers the blank cell after them,
            // where a leaked byte would show.
            for (int c = 0; c < 5; ++c)
                QVERIFY2(describe(t.cell(0, c)) == describe(whole.cell(0, c)),
                         qPrintable(QStringLiteral("cut %1, column %2: %3").arg(at).arg(c).arg(describe(t.cell(0, c)))));
        }
    }

    void columnSwitchStillWorksHeldAcrossFeeds()
    {
        Terminal t;
        t.configure({{"resizeMode", "Retain grid"}});
        // The sequence is complete only at its fifth byte, so its start has to be kept over
        // several feeds before it can be recognised.
        feed(t, "ab" + csi + "?3hcd", Cut::ByteByByte);
        QCOMPARE(t.columns(), 132);
        QCOMPARE(t.screenText(false).section(u'\n', 0, 0).trimmed(), QStringLiteral("cd"));
    }

    void repeatRepeatsOnlyACharacterThatTookRoom_data()
    {
        QTest::addColumn<QByteArray>("fixture");
        QTest::addColumn<QString>("line");
        // The count comes on top of the character already there: one x and four repeats make five.
        QTest::newRow("letter") << QByteArray("x" + csi + "4bY") << QStringLiteral("xxxxxY");
        QTest::newRow("box drawing") << QByteArray("\xe2\x94\x80" + csi + "3b") << QStringLiteral("\u2500\u2500\u2500\u2500");
        // After the switch to the line drawing set, q stands for a horizontal line. The repeat has
        // to copy that glyph and not the letter, and z is plain again after the switch back.
        QTest::newRow("line drawing set")
            << QByteArray(esc + "(0q" + csi + "2b" + esc + "(Bz") << QStringLiteral("\u2500\u2500\u2500z");
        // Without a number the count is 1. Each of these characters takes two columns.
        QTest::newRow("wide") << QByteArray("\xe4\xb8\x80" + csi + "b") << QStringLiteral("\u4e00\u4e00");
        QTest::newRow("over-long count stops at the margin")
            << QByteArray(csi + "1;75H-" + csi + "99999b") << QString(74, u' ') + QString(6, u'-');
        // Nothing to repeat: libvterm would loop for ever.
        QTest::newRow("first thing received") << QByteArray(csi + "3bY") << QStringLiteral("Y");
        // The line feed inside the escape is carried out, which puts Y on the second row. The 5
        // ends the escape and was not printed, so it must not be repeated.
        QTest::newRow("after an escape with a control inside")
            << QByteArray(esc + "\n5" + csi + "3bY") << QStringLiteral("\nY");
        QTest::newRow("after a mark of its own")
            << QByteArray("\xcc\x81" + csi + "3bY") << QStringLiteral("Y");
        // The carriage return separates the mark from the letter, so the mark has no room of its
        // own and is not repeated. Y then overwrites the a.
        QTest::newRow("after a mark cut off from its letter")
            << QByteArray("a\r\xcc\x81" + csi + "7bY") << QStringLiteral("Y");
        // The letters of a title never reach the grid, so they do not count as a character to
        // repeat.
        QTest::newRow("after a title") << QByteArray(esc + "]0;ttt\x07" + csi + "3bY") << QStringLiteral("Y");
        // Two broken bytes, never a mark joined across the control.
        QTest::newRow("after a sequence cut by a control")
            << QByteArray("\r\xcc\x07\x81" + csi + "3bY") << QStringLiteral("\uFFFD\uFFFDY");
    }

    // Every cut of the stream gives the same line, and none stops the terminal.
    void repeatRepeatsOnlyACharacterThatTookRoom()
    {
        QFETCH(QByteArray, fixture);
        QFETCH(QString, line);
        for (const Cut cut : {Cut::Whole, Cut::ByteByByte, Cut::Straight, Cut::StraightByteByByte}) {
            Terminal t;
            t.configure({{"resizeMode", "Retain grid"}});
            feed(t, fixture, cut);
            const QString shown = t.screenText(false);
            // An expected text with a newline is compared with the first two rows, others with the
            // first alone. Both sides are trimmed, so the row for the margin comes down to its six
            // dashes.
            const QString first = line.contains(u'\n') ? shown.section(u'\n', 0, 1) : shown.section(u'\n', 0, 0);
            QCOMPARE(first.trimmed(), line.trimmed());
        }
    }

    void resetEndsAHeldSequence()
    {
        Terminal t;
        t.configure({{"resizeMode", "Retain grid"}});
        // The sequence has no final byte yet. If reset() kept it, the a of "after" would complete
        // it and only "fter" would be shown.
        t.feed(csi + "1;2;3");
        t.reset();
        t.feed("after");
        QCOMPARE(t.screenText(false).section(u'\n', 0, 0).trimmed(), QStringLiteral("after"));
    }
};

QTEST_MAIN(TerminalCsi)
#include "tst_terminal_csi.moc"
