// Finding text over history and screen: direction, wrap, options, selection.

#include "terminal/terminal.h"
#include "terminal_view.h"

#include <QScrollBar>
#include <QtTest>

namespace {

// Lines "1" … "500" on a 24-row grid: absolute row r reads r + 1.
void feedSeq(Terminal &t)
{
    // No line break follows the last number, so the 500 lines fill exactly 500 rows: 476 in the
    // history and 24 on the screen, with "500" on row 499. A trailing break would push one more
    // row into the history, and the 476 checked below would no longer hold.
    QByteArray text;
    for (int i = 1; i <= 500; ++i)
        text += QByteArray::number(i) + (i < 500 ? "\r\n" : "");
    t.feed(text);
}

QJsonObject grid()
{
    return {{"resizeMode", "Retain grid"}, {"columns", 80}, {"rows", 24}};
}

}  // namespace

class TerminalFind : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void successiveFindsWalkTheBuffer_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<bool>("regex");
        QTest::addColumn<bool>("wholeWord");
        QTest::addColumn<QList<QPoint>>("starts");  // (column, row) of each successive match
        QTest::addColumn<int>("length");
        QTest::newRow("forward from the oldest line")
            << "5" << true << false << false << QList<QPoint>{{0, 4}, {1, 14}, {1, 24}} << 1;
        // Backward starts at the end of the buffer: "500" on row 499 holds the first 5, then "495"
        // and "485" hold theirs in column 2. "499" to "496" are passed over, as they contain none.
        QTest::newRow("backward from the last line")
            << "5" << false << false << false << QList<QPoint>{{0, 499}, {2, 494}, {2, 484}} << 1;
        QTest::newRow("digits inside numbers")
            << "4" << true << false << false << QList<QPoint>{{0, 3}, {1, 13}, {1, 23}} << 1;
        // Lines are padded with blanks to the grid width, so "$" would not follow the digits.
        QTest::newRow("regex") << "^4\\d\\b" << true << true << false << QList<QPoint>{{0, 39}, {0, 40}} << 2;
        // Only row 498 contains 499, so the second and third finds must run off the last row,
        // start again at the top and land on the same match, still returning true.
        QTest::newRow("whole word wraps to the single match")
            << "499" << true << false << true << QList<QPoint>{{0, 498}, {0, 498}, {0, 498}} << 3;
        QTest::newRow("single match backward")
            << "123" << false << false << false << QList<QPoint>{{0, 122}, {0, 122}} << 3;
    }

    // All finds of a data row run on one Terminal, since each starts from the match the one before
    // it left. A fresh terminal per find would return the first entry of starts every time.
    void successiveFindsWalkTheBuffer()
    {
        QFETCH(QString, text);
        QFETCH(bool, forward);
        QFETCH(bool, regex);
        QFETCH(bool, wholeWord);
        QFETCH(QList<QPoint>, starts);
        QFETCH(int, length);
        Terminal t;
        t.configure(grid());
        feedSeq(t);
        QCOMPARE(t.historySize(), 476);
        for (const QPoint &start : starts) {
            QVERIFY(t.findText(text, forward, regex, false, wholeWord));
            QVERIFY(terminalview::selectionIs(t, start, start + QPoint(length - 1, 0)));
            // A find scrolls its match to the top row of the view where it can. Row 4 gives bar
            // value 4, while row 499 is beyond the bar's range and leaves it at the maximum.
            QCOMPARE(t.verticalScrollBar()->value(), qMin(start.y(), t.verticalScrollBar()->maximum()));
        }
    }

    void theSelectionCoversTheWholeMatch()
    {
        Terminal t;
        t.configure(grid());
        feedSeq(t);
        QVERIFY(t.findText("4\\d\\d", true, true, false, false));
        QVERIFY(terminalview::selectionIs(t, QPoint(0, 399), QPoint(2, 399)));
        QCOMPARE(t.selectedText(), QStringLiteral("400"));
    }

    void twoMatchesOnOneLineAlternate_data()
    {
        QTest::addColumn<bool>("forward");
        QTest::addColumn<QList<int>>("columns");
        // In "x ab y ab" the matches begin at columns 2 and 7. The third find has no match left
        // after column 7 and wraps round to column 2; backward, the wrap runs from 2 to 7.
        QTest::newRow("forward") << true << QList<int>{2, 7, 2, 7};
        QTest::newRow("backward") << false << QList<int>{7, 2, 7, 2};
    }

    void twoMatchesOnOneLineAlternate()
    {
        QFETCH(bool, forward);
        QFETCH(QList<int>, columns);
        Terminal t;
        t.configure(grid());
        t.feed("\r\nx ab y ab");
        for (int column : columns) {
            QVERIFY(t.findText("ab", forward, false, false, false));
            QVERIFY(terminalview::selectionIs(t, QPoint(column, 1), QPoint(column + 1, 1)));
        }
    }

    void optionsDecideWhatMatches_data()
    {
        QTest::addColumn<QByteArray>("screen");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<bool>("wholeWord");
        QTest::addColumn<bool>("found");
        QTest::newRow("whole word between blanks") << QByteArray("x abc y") << "abc" << false << true << true;
        QTest::newRow("whole word inside a word") << QByteArray("xabcy") << "abc" << false << true << false;
        QTest::newRow("part of a word") << QByteArray("xabcy") << "abc" << false << false << true;
        QTest::newRow("case folded") << QByteArray("ERROR") << "error" << false << false << true;
        QTest::newRow("case kept") << QByteArray("ERROR") << "error" << true << false << false;
        QTest::newRow("literal text is escaped") << QByteArray("a.c") << "a.c" << false << false << true;
        // This row shows the escaping: taken as a regex, "a.c" would match "abc". The row before
        // it would pass either way, as a regex dot also matches a dot.
        QTest::newRow("literal dot is not any") << QByteArray("abc") << "a.c" << false << false << false;
    }

    void optionsDecideWhatMatches()
    {
        QFETCH(QByteArray, screen);
        QFETCH(QString, text);
        QFETCH(bool, caseSensitive);
        QFETCH(bool, wholeWord);
        QFETCH(bool, found);
        Terminal t;
        t.configure(grid());
        t.feed(screen);
        QCOMPARE(t.findText(text, true, false, caseSensitive, wholeWord), found);
    }

    void refusedFindsChangeNothing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("regex");
        QTest::addColumn<bool>("lock");
        QTest::newRow("invalid expression") << "(" << true << false;
        QTest::newRow("empty text") << "" << false << false;
        QTest::newRow("locked") << "12" << false << true;
        QTest::newRow("no match") << "zzz" << false << false;
    }

    void refusedFindsChangeNothing()
    {
        QFETCH(QString, text);
        QFETCH(bool, regex);
        QFETCH(bool, lock);
        Terminal t;
        t.configure(grid());
        feedSeq(t);
        QVERIFY(t.findText("250", true, false, false, false));
        // The bar is moved away from the match of "250", so a refused find that still scrolled to
        // a match would show up in the value.
        t.verticalScrollBar()->setValue(10);
        if (lock)
            t.setLocked(true);  // which clears the selection
        QVERIFY(!t.findText(text, true, regex, false, false));
        QCOMPARE(t.verticalScrollBar()->value(), 10);
        if (lock) {
            QVERIFY(!t.selected(249, 0));
            t.setLocked(false);
        } else {
            QVERIFY(terminalview::selectionIs(t, QPoint(0, 249), QPoint(2, 249)));
        }
        // The next find still goes on from the match of "250".
        QVERIFY(t.findText("5", true, false, false, false));
        // Searching from the top would stop at "5" on row 4. Going on from the match gives the 5
        // in "250" itself, so the search resumes after the first column of the last match, not
        // after its last column.
        QVERIFY(terminalview::selectionIs(t, QPoint(1, 249), QPoint(1, 249)));
    }

    void aNewTextContinuesFromTheLastMatch()
    {
        Terminal t;
        t.configure(grid());
        feedSeq(t);
        QVERIFY(t.findText("300", true, false, false, false));
        QVERIFY(t.findText("1", true, false, false, false));
        // From the top, "1" would match row 0. Continuing from "300" on row 299, the next 1 is the
        // last digit on row 300.
        QVERIFY(terminalview::selectionIs(t, QPoint(2, 300), QPoint(2, 300)));  // "301"
    }
};

QTEST_MAIN(TerminalFind)
#include "tst_terminal_find.moc"
