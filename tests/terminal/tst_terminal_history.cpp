// The history keeps lines compactly; what a reader of cells sees must not
// change: a line read from the history is the line as it was on the screen,
// and a line taken back by a taller grid is that line again.

#include "terminal/terminal.h"

#include <QJsonObject>
#include <QRandomGenerator>
#include <QtTest>

namespace {

const QByteArray esc = "\x1b[";

QJsonObject grid(int rows, int columns, int scrollback = 10000)
{
    return {{"rows", rows}, {"columns", columns}, {"resizeMode", "Retain grid"}, {"scrollback", scrollback}};
}

QString describe(const TerminalCell &c)
{
    QString chars;
    for (const char32_t ch : c.chars)
        chars += QString::number(uint(ch), 16) + u',';
    const auto colour = [](const TerminalColour &k) {
        return QStringLiteral("%1:%2:%3.%4.%5").arg(int(k.kind)).arg(k.index).arg(k.red).arg(k.green).arg(k.blue);
    };
    const TerminalAttributes &a = c.attrs;
    return QStringLiteral("[%1] w%2 a%3%4%5%6%7%8%9%10 f%11 fg %12 bg %13")
        .arg(chars)
        .arg(c.width)
        .arg(a.bold)
        .arg(a.underline)
        .arg(a.italic)
        .arg(a.blink)
        .arg(a.reverse)
        .arg(a.conceal)
        .arg(a.strike)
        .arg(a.dwl * 10 + a.dhl)
        .arg(a.font)
        .arg(colour(c.fg), colour(c.bg));
}

QList<TerminalCell> screenRow(const Terminal &t, int row)
{
    QList<TerminalCell> cells;
    for (int c = 0; c < t.columns(); ++c)
        cells.append(t.cell(row, c));
    return cells;
}

// The first column where the absolute row differs from `expected`, or -1. The
// right half of a wide character is compared by its marker alone: libvterm
// hands it to the history without a pen, and nothing draws or reads its pen.
int firstDifference(const Terminal &t, int absoluteRow, const QList<TerminalCell> &expected, QString &what)
{
    for (int c = 0; c < expected.size(); ++c) {
        const TerminalCell got = t.absoluteCell(absoluteRow, c);
        const bool rightHalves = got.chars[0] == TerminalCell::rightHalf
            && expected.at(c).chars[0] == TerminalCell::rightHalf && got.width == expected.at(c).width;
        if (!rightHalves && !(got == expected.at(c))) {
            what = QStringLiteral("column %1: got %2, expected %3").arg(c).arg(describe(got), describe(expected.at(c)));
            return c;
        }
    }
    return -1;
}

}  // namespace

class TerminalHistoryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aLineReadsTheSameFromTheHistoryAndAfterComingBack_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("plain text") << QByteArray("hello world");
        QTest::newRow("indexed and 256 colours") << esc + "31;44mred on blue" + esc + "38;5;200;48;5;17m more";
        QTest::newRow("true colour") << esc + "38;2;1;2;3;48;2;250;128;7mrgb" + esc + "0m plain";
        QTest::newRow("attributes") << esc + "1mb" + esc + "3mi" + esc + "21mu" + esc + "5mk" + esc + "7mr" + esc
                + "8mc" + esc + "9ms" + esc + "11mf" + esc + "0m.";
        QTest::newRow("double-width characters") << QByteArray("a\xe4\xb8\xad\xe6\x96\x87" "b\xf0\x9f\x98\x80" "c");
        QTest::newRow("a full cluster of six code points")
            << QByteArray("e\xcc\x81\xcc\x82\xcc\x83\xcc\x84\xcc\x85" "f");
        QTest::newRow("trailing coloured blanks") << "text" + esc + "44m" + esc + "K" + esc + "0m";
        QTest::newRow("coloured blanks then default blanks") << "x" + esc + "41m     " + esc + "0m";
        QTest::newRow("printed spaces at the end") << QByteArray("spaces   ");
        QTest::newRow("a wide character in the last column") << QByteArray(78, '.') + "\xe4\xb8\xad";
        QTest::newRow("an empty line") << QByteArray();
    }

    void aLineReadsTheSameFromTheHistoryAndAfterComingBack()
    {
        QFETCH(QByteArray, line);
        Terminal t;
        t.configure(grid(24, 80));
        t.feed(line);
        const QList<TerminalCell> before = screenRow(t, 0);
        t.feed(esc + "0m" + QByteArray(40, '\n'));
        QVERIFY(t.historySize() >= 1);
        QString what;
        QVERIFY2(firstDifference(t, 0, before, what) < 0, qPrintable(what));
        QVERIFY(t.absoluteCell(0, 80) == TerminalCell());

        // A taller grid takes the lines back from the history.
        t.setGrid(80, 80);
        QCOMPARE(t.historySize(), 0);
        QVERIFY2(firstDifference(t, 0, before, what) < 0, qPrintable(what));
    }

    // The same seeded stream of coloured lines on a grid that scrolls and on
    // one tall enough to keep everything on the screen: every history line must
    // equal the screen line it was.
    void historyLinesEqualTheScreenLinesTheyWere()
    {
        constexpr int lines = 300;
        constexpr int columns = 200;
        const quint32 seed = 20261214;
        QRandomGenerator random(seed);
        QByteArray stream;
        const char *const pieces[] = {"\xe4\xb8\xad", "\xf0\x9f\x98\x80", "e\xcc\x81", "\xc3\xa9", " ", "  "};
        for (int l = 0; l < lines; ++l) {
            int width = 0;
            const int target = random.bounded(columns / 2);
            while (width < target) {
                switch (random.bounded(6)) {
                case 0:
                    stream += esc + "38;2;" + QByteArray::number(random.bounded(256)) + ';'
                        + QByteArray::number(random.bounded(256)) + ";" + QByteArray::number(random.bounded(256)) + 'm';
                    break;
                case 1:
                    stream += esc + QByteArray::number(40 + random.bounded(8)) + 'm';
                    break;
                case 2:
                    stream += esc + QByteArray::number(random.bounded(10)) + 'm';
                    break;
                case 3: {
                    const int piece = random.bounded(6);
                    stream += pieces[piece];
                    width += piece < 2 ? 2 : 1;
                    break;
                }
                default:
                    stream += char('!' + random.bounded(90));
                    ++width;
                }
            }
            if (random.bounded(4) == 0)
                stream += esc + "K";  // erase the rest in the current pen
            stream += esc + "0m\r\n";
        }
        Terminal scrolling;
        scrolling.configure(grid(24, columns));
        scrolling.feed(stream);
        Terminal tall;
        tall.configure(grid(lines + 2, columns));
        tall.feed(stream);
        QVERIFY2(tall.historySize() == 0, qPrintable(QStringLiteral("%1 rows, cursor row %2").arg(tall.rows()).arg(tall.cursorRow())));
        QCOMPARE(scrolling.historySize(), lines + 1 - 24);
        for (int row = 0; row < lines; ++row) {
            QString what;
            QVERIFY2(firstDifference(scrolling, row, screenRow(tall, row), what) < 0,
                     qPrintable(QStringLiteral("seed %1, line %2, %3").arg(seed).arg(row).arg(what)));
        }
    }

    void aLongScrollbackKeepsTheNewestLinesInOrder()
    {
        Terminal t;
        t.configure(grid(24, 200, 10000));
        QByteArray seq;
        for (int i = 1; i <= 30000; ++i)
            seq += QByteArray::number(i) + "\r\n";
        t.feed(seq);
        QCOMPARE(t.historySize(), 10000);
        // Line 30000 is on the screen's second row from the bottom, above the cursor.
        const int firstKept = 30000 - 23 - 10000 + 1;
        QCOMPARE(t.lineText(0, nullptr).trimmed(), QString::number(firstKept));
        QCOMPARE(t.lineText(9999, nullptr).trimmed(), QString::number(firstKept + 9999));
    }

    // A narrower grid rewraps the screen; lines that carry on into the history
    // keep their text and colours through a resize and back.
    void colouredLinesSurviveAResizeAndBack()
    {
        Terminal t;
        t.configure(grid(6, 40));
        for (int i = 0; i < 12; ++i)
            t.feed(esc + "3" + QByteArray::number(1 + i % 6) + "mline " + QByteArray::number(i) + esc + "0m\r\n");
        QStringList before;
        QList<TerminalColour> colours;
        for (int row = 0; row < t.historySize() + t.rows(); ++row) {
            before << t.lineText(row, nullptr).trimmed();
            colours << t.absoluteCell(row, 0).fg;
        }
        t.setGrid(6, 20);
        t.setGrid(6, 40);
        QStringList after;
        QList<TerminalColour> coloursAfter;
        for (int row = 0; row < t.historySize() + t.rows(); ++row) {
            after << t.lineText(row, nullptr).trimmed();
            coloursAfter << t.absoluteCell(row, 0).fg;
        }
        while (!before.isEmpty() && before.last().isEmpty()) {
            before.removeLast();
            colours.removeLast();
        }
        while (!after.isEmpty() && after.last().isEmpty()) {
            after.removeLast();
            coloursAfter.removeLast();
        }
        QCOMPARE(after, before);
        QVERIFY(coloursAfter == colours);
    }
};

QTEST_MAIN(TerminalHistoryTest)
#include "tst_terminal_history.moc"
