// The terminal's data path: history, intercepted sequences, replies, settings.

#include "terminal/terminal.h"
#include "terminal_view.h"

#include <QJsonObject>
#include <QScrollBar>
#include <QtTest>

namespace {

const QByteArray esc = QByteArrayLiteral("\x1b");
// It is built from esc, so it has to stay below it: objects at namespace scope in one source file
// are initialised in the order they are defined.
const QByteArray csi = esc + "[";

// Settings that keep the grid where the test puts it.
QJsonObject fixedGrid(QJsonObject extra = {})
{
    // Inserted last, so it replaces a resizeMode that the caller passed. The object is taken by
    // value, and the caller's own copy stays as it was.
    extra.insert(QStringLiteral("resizeMode"), QStringLiteral("Retain grid"));
    return extra;
}

// The last number has a line end too, so the cursor finishes on an empty row. The history counts
// below rest on that: once a grid of R rows is full, count + 1 - R lines have left it. For 100
// numbers on 24 rows that is 77.
QByteArray seqOutput(int count)
{
    QByteArray out;
    for (int i = 1; i <= count; ++i)
        out += QByteArray::number(i) + "\r\n";
    return out;
}

// screenText(false) joins the screen rows with newlines, so section 0 is the top row.
QString firstLine(const Terminal &t)
{
    return t.screenText(false).section(u'\n', 0, 0);
}

}  // namespace

// The tests drive a Terminal the way its owner would. Settings go in as JSON through configure(),
// bytes through feed() or writeVt(), and the result is read back from the grid, the history, the
// selection, the scroll bar or the callbacks. No state is shared between tests, and those that cut
// a stream at many places build a new terminal for each cut. Qt Test calls a test once per row of
// its _data partner. Rows and columns count from 0 in the C++ calls but from 1 in the control
// sequences, and the grid starts at 24 rows by 80 columns unless a setting says otherwise.
class TerminalCore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void seqOutputKeepsExactlyTheScrollbackLimit()
    {
        Terminal t;
        t.configure(fixedGrid({{"scrollback", 10000}}));
        const QByteArray out = seqOutput(30000);
        // Pieces of 4096 bytes cut through numbers and line ends, so the count has to hold across
        // feeds as well.
        for (qsizetype at = 0; at < out.size(); at += 4096)
            t.feed(out.mid(at, 4096));
        // 30000 line feeds on 24 rows: the first 23 only move the cursor down.
        QCOMPARE(t.historySize(), 10000);
        QCOMPARE(t.lineText(0, nullptr).trimmed(), QStringLiteral("19978"));
        QCOMPARE(t.lineText(9999, nullptr).trimmed(), QStringLiteral("29977"));
        QCOMPARE(firstLine(t), QStringLiteral("29978"));
        QCOMPARE(t.verticalScrollBar()->maximum(), 10000);
        // A value equal to the maximum means the view followed the output down to the bottom.
        QCOMPARE(t.verticalScrollBar()->value(), 10000);
    }

    void zeroScrollbackKeepsNoHistory()
    {
        Terminal t;
        t.configure(fixedGrid({{"scrollback", 0}}));
        t.feed(seqOutput(100));
        // Zero is a real limit and must not be read as "not set": 77 lines left the screen here
        // and none may be kept.
        QCOMPARE(t.historySize(), 0);
        QCOMPARE(t.verticalScrollBar()->maximum(), 0);
    }

    void loweringTheLimitDropsTheOldestLinesAtOnce()
    {
        Terminal t;
        t.configure(fixedGrid());
        t.feed(seqOutput(100));
        QCOMPARE(t.historySize(), 77);
        t.configure(fixedGrid({{"scrollback", 10}}));
        QCOMPARE(t.historySize(), 10);
        QCOMPARE(t.lineText(0, nullptr).trimmed(), QStringLiteral("68"));
    }

    void eraseSavedLinesEmptiesTheHistory()
    {
        Terminal t;
        t.configure(fixedGrid());
        t.feed(seqOutput(50));
        QCOMPARE(t.historySize(), 27);
        t.feed(csi + "3J");
        QCOMPARE(t.historySize(), 0);
        QCOMPARE(t.verticalScrollBar()->maximum(), 0);
        QCOMPARE(firstLine(t), QStringLiteral("28"));  // the screen stays
    }

    void clearWithHistoryEmptiesHistoryAndSelection()
    {
        Terminal t;
        t.configure(fixedGrid());
        t.feed(seqOutput(30));
        // Everything is selected first, so the checks below show that clearing also drops a
        // selection whose text is gone.
        t.selectAll();
        t.clear(true);
        QCOMPARE(t.historySize(), 0);
        QCOMPARE(t.selectedText(), QString());
        QVERIFY(!t.selected(0, 0));
        t.clear(false);
        // This is 24 empty rows joined by 23 newlines: trailing blanks are left out and no newline
        // follows the last row.
        QCOMPARE(t.screenText(false), QString(23, u'\n'));
        QCOMPARE(t.cursorRow(), 0);
    }

    void aLongLineSurvivesNarrowThenWideGrid()
    {
        Terminal t;
        t.configure(fixedGrid());
        QByteArray line;
        for (int i = 0; i < 200; ++i)
            line += char('a' + i % 26);
        // With its prompt the line has 202 characters: three rows at 80 columns, seven at 30 and
        // one at 250. Widening therefore has to join the wrapped rows again, in order and without
        // a gap.
        t.feed("$ " + line + "\r\n$ ");
        t.setGrid(24, 30);
        t.setGrid(24, 250);
        QCOMPARE(t.columns(), 250);
        // lineText() counts from the oldest history line, so historySize() is the index of the top
        // screen row.
        QCOMPARE(t.lineText(t.historySize(), nullptr).trimmed(), QString::fromLatin1("$ " + line));
    }

    void narrowingAScreenOfOneWrappedLineKeepsTheCursorOnScreen_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("newColumns");
        // 1915 characters need 192 rows at 10 columns, eight times the height of the screen, so
        // the row the cursor stood on ends up far outside the grid unless it is brought back.
        QTest::newRow("whole screen to 10 columns") << 80 * 24 - 5 << 10;
        QTest::newRow("half screen to 10 columns") << 80 * 12 << 10;
        QTest::newRow("three rows to 20 columns") << 200 << 20;
    }

    void narrowingAScreenOfOneWrappedLineKeepsTheCursorOnScreen()
    {
        QFETCH(int, length);
        QFETCH(int, newColumns);
        Terminal t;
        t.configure(fixedGrid());
        t.feed(QByteArray(length, 'x'));
        t.setGrid(24, newColumns);
        QVERIFY(t.cursorRow() >= 0 && t.cursorRow() < 24);
        QVERIFY(t.cursorColumn() >= 0 && t.cursorColumn() < newColumns);
        // Writing a character uses the cursor position in earnest. It must land in a cell of the
        // narrow grid and still be there after widening.
        t.feed("!");
        t.setGrid(24, 80);
        QVERIFY(t.screenText(true).contains(u'!'));
    }

    void narrowingWithAWrappedLinePartlyScrolledAwayKeepsItsRows()
    {
        Terminal t;
        t.configure(fixedGrid());
        // 240 characters fill three rows and leave the cursor on row 2. The 22 line feeds would
        // take it to row 24, one past the last, so exactly one row scrolls away. The carriage
        // return then puts the prompt in column 0.
        t.feed(QByteArray(240, 'x') + QByteArray(22, '\n') + "\r$ ");
        QCOMPARE(t.historySize(), 1);  // the line's first row left, the rest is on top
        t.setGrid(24, 40);
        t.setGrid(24, 80);
        // libvterm's reflow drops screen rows that no longer fit; what it
        // hands to the history comes back whole, and nothing foreign appears.
        const QString all = t.screenText(true);
        QVERIFY2(all.count(u'x') >= 160, qPrintable(all));
        // With the line, the prompt and the blanks taken out, nothing may remain. A cell filled
        // from the wrong memory or row would show up here as a stray character.
        QCOMPARE(QString(all).remove(u'x').remove(u'\n').remove(u' ').remove(u'$'), QString());
    }

    void resizingOnTheAlternateScreenKeepsBothScreens()
    {
        Terminal t;
        t.configure(fixedGrid());
        // Three rows of text and then 23 line feeds from row 2 scroll the screen by two. The line
        // is thus split between the history and the main screen when the alternate screen is
        // entered.
        t.feed(QByteArray(240, 'p') + "\r\n" + QByteArray(22, '\n'));
        t.feed(csi + "?1049h" + csi + "H" + QByteArray(100, 'a'));
        // Both resizes happen while the main screen is hidden. It has to be resized along with the
        // visible one, or its rows would not fit the grid it comes back to.
        t.setGrid(24, 30);
        t.setGrid(24, 80);
        t.feed(csi + "?1049l");
        QVERIFY(t.screenText(true).count(u'p') >= 160);
    }

    void shrinkingBelowTheScrollMarginsKeepsScrollingSafe_data()
    {
        QTest::addColumn<QByteArray>("before");
        // The margins are rows 10 to 20, counted from 1, so after the shrink to 6 rows the whole
        // scrolling region lies below the grid. The cursor, at row 5 and column 6, is still inside
        // it.
        QTest::newRow("margins") << QByteArray(csi + "10;20r" + csi + "5;6H");
        // Here a title string is still open when the grid shrinks. The cursor and the text are
        // expected to come out the same as without it.
        QTest::newRow("margins and an open title") << QByteArray(csi + "10;20r" + csi + "5;6H\x1b]2;half a title");
    }

    void shrinkingBelowTheScrollMarginsKeepsScrollingSafe()
    {
        QFETCH(QByteArray, before);
        Terminal t;
        t.configure(fixedGrid());
        t.feed(before);
        t.setGrid(6, 40);
        QCOMPARE(t.cursorRow(), 4);
        QCOMPARE(t.cursorColumn(), 5);
        // The first line feed reaches row 5, the last of the six, and the other four have to
        // scroll. That works only with a region that lies inside the new grid.
        t.feed("\r\n\n\n\n\nend");
        QCOMPARE(t.screenText(false).section(u'\n', 5, 5), QStringLiteral("end"));
    }

    void aCursorSavedBelowAShrunkGridIsRestoredOntoIt_data()
    {
        QTest::addColumn<QByteArray>("screen");
        QTest::newRow("main screen") << QByteArray();
        QTest::newRow("alternate screen") << QByteArray(csi + "?1049h");
    }

    // Saved at row 20, column 70; the grid then shrinks to 5 by 40.
    void aCursorSavedBelowAShrunkGridIsRestoredOntoIt()
    {
        QFETCH(QByteArray, screen);
        Terminal t;
        t.configure(fixedGrid());
        // The cursor goes home after the save, so the position found later can come only from the
        // restore. The literal is split before the 7 because a hex escape takes in the hex digits
        // that follow it.
        t.feed(screen + csi + "20;70H\x1b" "7" + csi + "H");
        t.setGrid(5, 40);
        t.feed("\x1b" "8");
        // The saved place is row 19 and column 69 counted from 0. Both are past the end of 5 by
        // 40, so each is brought to the last valid index, 4 and 39.
        QCOMPARE(t.cursorRow(), 4);
        QCOMPARE(t.cursorColumn(), 39);
        t.feed("X");
        QVERIFY(t.screenText(false).section(u'\n', 4, 4).endsWith(u'X'));
    }

    void growingTallerBringsHistoryLinesBack()
    {
        Terminal t;
        t.configure(fixedGrid());
        t.feed(seqOutput(40));
        const int before = t.historySize();
        t.setGrid(34, 80);
        // 40 numbers leave 17 lines in the history. Ten more rows take back the newest ten, 8 to
        // 17, so 7 lines stay behind and 8 stands at the top.
        QCOMPARE(t.historySize(), before - 10);
        QCOMPARE(firstLine(t), QStringLiteral("8"));
    }

    void setGridClampsAndReportsOnlyChanges()
    {
        Terminal t;
        t.configure(fixedGrid());
        QList<QSize> reported;
        t.onResize = [&](int columns, int rows) { reported.append(QSize(columns, rows)); };
        // setGrid() takes rows and then columns, while onResize reports columns and then rows. A
        // request for 1 by 5 is raised to the smallest grid, 2 rows by 10 columns.
        t.setGrid(1, 5);
        QCOMPARE(t.rows(), 2);
        QCOMPARE(t.columns(), 10);
        // The grid already has this size, so no second report may follow. The list below holds the
        // clamped size once, not the size asked for.
        t.setGrid(2, 10);
        QCOMPARE(reported, QList<QSize>{QSize(10, 2)});
    }

    void historyLeavesTheGridItsSize_data()
    {
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("rows");
        QTest::newRow("80x24") << 80 << 24;
        QTest::newRow("132x43") << 132 << 43;
        QTest::newRow("40x10") << 40 << 10;
        QTest::newRow("10x2") << 10 << 2;
    }

    void historyLeavesTheGridItsSize()
    {
        QFETCH(int, columns);
        QFETCH(int, rows);
        Terminal t;
        t.configure({});  // the grid follows the widget
        // The bar's width is set aside before there is any history. The grid must have the same
        // number of columns before and after the bar gets a range, or the first scrolled line
        // would resize it.
        const int bar = t.verticalScrollBar()->sizeHint().width();
        const QSize cell = terminalview::cellSize(t);
        t.resize(columns * cell.width() + 8 + bar, rows * cell.height() + 8);
        t.show();
        QVERIFY(QTest::qWaitForWindowExposed(&t));
        QCOMPARE(t.columns(), columns);
        QCOMPARE(t.rows(), rows);
        QList<QSize> reported;
        // The callback is set once the window is shown and its size checked, so reports from the
        // first layout do not count.
        t.onResize = [&](int c, int r) { reported.append(QSize(c, r)); };
        t.feed(seqOutput(200));
        // On 24 rows this gives 177 lines, enough to give the scroll bar a range at each of the
        // sizes above.
        QCOMPARE(t.historySize(), 200 - rows + 1);
        QTest::qWait(50);  // the scroll area lays itself out again on a range change
        QCOMPARE(t.columns(), columns);
        QCOMPARE(t.rows(), rows);
        QVERIFY(reported.isEmpty());
    }

    void columnSwitchSplitAnywhereIsIntercepted_data()
    {
        QTest::addColumn<QByteArray>("fixture");
        QTest::addColumn<int>("columns");
        QTest::addColumn<QString>("screen");
        // Switching to 132 columns clears the screen and takes the cursor home, so "ab" is gone
        // and "cd" starts the first row.
        QTest::newRow("set") << QByteArray("ab" + csi + "?3hcd") << 132 << QStringLiteral("cd");
        QTest::newRow("set then reset") << QByteArray("ab" + csi + "?3hcd" + csi + "?3lef") << 80
                                        << QStringLiteral("ef");
        // This mode begins with the same bytes as ?3, so the match can be decided only when the
        // byte after the 3 is known. No switch takes place and the earlier text stays.
        QTest::newRow("longer private mode passes") << QByteArray("ab" + csi + "?30hcd") << 80
                                                    << QStringLiteral("abcd");
    }

    void columnSwitchSplitAnywhereIsIntercepted()
    {
        QFETCH(QByteArray, fixture);
        QFETCH(int, columns);
        QFETCH(QString, screen);
        // Cuts at 0 and at size() leave one part empty and so cover the unbroken feed too. The
        // nine bytes of the first row are fed in ten ways.
        for (int cut = 0; cut <= fixture.size(); ++cut) {
            Terminal t;
            t.configure(fixedGrid());
            t.feed(fixture.left(cut));
            t.feed(fixture.mid(cut));
            QVERIFY2(t.columns() == columns, qPrintable(QStringLiteral("cut %1: %2 columns").arg(cut).arg(t.columns())));
            QVERIFY2(firstLine(t) == screen, qPrintable(QStringLiteral("cut %1: %2").arg(cut).arg(firstLine(t))));
        }
    }

    void resetLeavesColumnModeAndKeepsHistory()
    {
        Terminal t;
        t.configure(fixedGrid());
        terminalview::fitGrid(t);
        const QFont font = t.font();
        const QSize cell = terminalview::cellSize(t);
        t.feed(seqOutput(40));
        t.feed(csi + "?3h");
        QCOMPARE(t.columns(), 132);
        // Column mode changes the size of a cell as well as the number of columns, so leaving it
        // has to undo both.
        QVERIFY(terminalview::cellSize(t) != cell);
        // Taken after the switch, so the comparison below shows the effect of reset() alone.
        const int history = t.historySize();
        t.reset();
        QCOMPARE(t.columns(), 80);
        QCOMPARE(t.historySize(), history);
        // Out of the mode for good: a later resize no longer fits 132 columns.
        t.resize(t.size() + QSize(16, 0));
        QCOMPARE(t.font(), font);
        QCOMPARE(terminalview::cellSize(t), cell);
    }

    void sixelStringsNeverReachTheScreen_data()
    {
        QTest::addColumn<QByteArray>("fixture");
        // The string runs from ESC P to ESC backslash. In the last literal the escaped backslash
        // ends the string, and B is the first ordinary character after it.
        QTest::newRow("plain") << QByteArray("A" + esc + "Pq#0;2;0;0;0~~~-!5~" + esc + "\\B");
        QTest::newRow("parameters") << QByteArray("A" + esc + "P0;1;0q\"1;1;4;4#1!4~" + esc + "\\B");
    }

    void sixelStringsNeverReachTheScreen()
    {
        QFETCH(QByteArray, fixture);
        for (int cut = 0; cut <= fixture.size(); ++cut) {
            Terminal t;
            t.configure(fixedGrid());
            t.feed(fixture.left(cut));
            t.feed(fixture.mid(cut));
            // The picture moves the cursor down, so B may stand rows below A.
            QString shown = t.screenText(false);
            shown.remove(u' ').remove(u'\n');
            QVERIFY2(shown == QStringLiteral("AB"), qPrintable(QStringLiteral("cut %1: %2").arg(cut).arg(shown)));
        }
    }

    void aSixelStringInManySmallFeedsIsHeldUntilItsEnd()
    {
        Terminal t;
        t.configure(fixedGrid());
        t.feed("A" + esc + "Pq");
        // This adds up to 14000 bytes in 2000 feeds, and the unfinished string has to be carried
        // from each one to the next.
        for (int i = 0; i < 2000; ++i)
            t.feed("#1!20~-");
        // Held, not shown: nothing of the string reaches the screen before its end.
        QCOMPARE(firstLine(t), QStringLiteral("A"));
        // The terminator is cut in two as well. A lone ESC must be held until the next byte shows
        // whether it ends the string.
        t.feed(esc);
        t.feed("\\B");
        QCOMPARE(firstLine(t), QStringLiteral("AB"));
    }

    void deviceAttributesAnswer_data()
    {
        QTest::addColumn<QString>("terminal");
        QTest::addColumn<QByteArray>("reply");
        // The 4 in the reply tells the asking program that sixel graphics are supported.
        QTest::newRow("xterm-256color") << QStringLiteral("xterm-256color") << QByteArray(csi + "?1;2;4c");
        QTest::newRow("xterm") << QStringLiteral("xterm") << QByteArray(csi + "?1;2;4c");
        QTest::newRow("vt220") << QStringLiteral("vt220") << QByteArray(csi + "?1;2c");
        // The name is compared with its case: in capitals it is not taken for xterm-256color and
        // gets the answer without sixel.
        QTest::newRow("capitals") << QStringLiteral("XTERM-256COLOR") << QByteArray(csi + "?1;2c");
    }

    void deviceAttributesAnswer()
    {
        QFETCH(QString, terminal);
        QFETCH(QByteArray, reply);
        Terminal t;
        t.configure(fixedGrid({{"terminal", terminal}}));
        QByteArray sent;
        t.onInput = [&](const QByteArray &bytes) { sent += bytes; };
        t.feed(csi + "c");
        // The check is repeated while events are processed, so a reply sent after feed() has
        // returned still counts.
        QTRY_COMPARE(sent, reply);
    }

    void aLockedTerminalSendsNoReplies()
    {
        Terminal t;
        t.configure(fixedGrid());
        QByteArray sent;
        t.onInput = [&](const QByteArray &bytes) { sent += bytes; };
        t.setLocked(true);
        t.feed(csi + "c" + csi + "6n");
        t.setLocked(false);
        // This query serves as an end mark. Once its answer is in, earlier answers would be in
        // too. As it stands alone, the replies to the locked queries were dropped and not kept for
        // later.
        t.feed(csi + "5n");  // device status: "OK"
        QTRY_COMPARE(sent, QByteArray(csi + "0n"));
    }

    void bracketedPasteArrivesInOneWriteInOrder()
    {
        Terminal t;
        t.configure(fixedGrid());
        QList<QByteArray> writes;
        t.onInput = [&](const QByteArray &bytes) { writes.append(bytes); };
        t.feed(csi + "?2004h");
        t.pasteText(QStringLiteral("one\rtwo"), true);
        // The writes are compared as a list, so markers and text sent separately would fail even
        // with the right bytes. The carriage return between the words goes through unchanged.
        QCOMPARE(writes, QList<QByteArray>{csi + "200~one\rtwo" + csi + "201~"});
    }

    void aTitleSplitAcrossReadsArrivesWhole()
    {
        // The accented letter takes two bytes, so some cuts fall inside a character and others
        // inside the introducer or just before the closing BEL. The bytes have to be joined before
        // they are decoded.
        const QByteArray fixture = esc + "]2;Build \xc3\xa9t\xc3\xa9 done\x07";
        for (int cut = 0; cut <= fixture.size(); ++cut) {
            Terminal t;
            t.configure(fixedGrid());
            QStringList titles;
            t.onTitle = [&](const QString &title) { titles.append(title); };
            t.feed(fixture.left(cut));
            t.feed(fixture.mid(cut));
            // Exactly one entry is allowed, which also rules out a partial title reported early.
            QVERIFY2(titles == QStringList{QStringLiteral("Build \u00e9t\u00e9 done")},
                     qPrintable(QStringLiteral("cut %1: %2").arg(cut).arg(titles.join(u'|'))));
        }
    }

    void aRunOfBellsRingsOnce()
    {
        Terminal t;
        int rings = 0;
        t.onBell = [&] { ++rings; };
        // Four bells come in one feed with text between them. Holding back a ring must not hold
        // back the text around it.
        t.feed("\a\a one\a two\a");
        QCOMPARE(rings, 1);
        QVERIFY(t.screenText(false).startsWith(QStringLiteral(" one two")));
    }

    void aBellAQuarterSecondAfterTheLastRingRingsAgain()
    {
        Terminal t;
        int rings = 0;
        t.onBell = [&] { ++rings; };
        // Started before the first bell, so the time measured is no shorter than the real gap
        // between the two rings.
        QElapsedTimer sinceFirst;
        sinceFirst.start();
        t.feed("\a");
        QCOMPARE(rings, 1);
        // Rung every few milliseconds until it rings again, which is never sooner than 250 ms.
        QTRY_VERIFY_WITH_TIMEOUT((t.feed("\a"), rings == 2), 10000);
        QVERIFY2(sinceFirst.elapsed() >= 250, qPrintable(QString::number(sinceFirst.elapsed())));
    }

    // The bell settings are the session tab's to apply; the terminal only reports the bell.
    void aBellWithoutAListenerChangesNothingWhateverTheSettings()
    {
        Terminal t;
        t.configure(fixedGrid({{"visualBell", true}, {"audioBell", true}}));
        // No onBell is set here, so feed() has to cope with an empty callback.
        t.feed("\a");
        QCOMPARE(t.viewport()->styleSheet(), QString());
        t.feed("after");
        QVERIFY(t.screenText(false).startsWith(QStringLiteral("after")));
    }

    void ignoredTitlesAreNotReported()
    {
        Terminal t;
        t.configure(fixedGrid({{"ignoreTitle", true}}));
        int calls = 0;
        t.onTitle = [&](const QString &) { ++calls; };
        t.feed(esc + "]2;x\x07");
        QCOMPARE(calls, 0);
    }

    void c1ControlsInUtf8BecomeEscapeSequences()
    {
        Terminal t;
        t.configure(fixedGrid());
        t.feed("a\xc2");
        // The lead byte 0xC2 came in the feed before and had to be held. With 0x9B it makes
        // U+009B, the one-character form of CSI, while with 0xA9 it makes a printable sign. The
        // literal is split so that the digits 31 do not join the hex escape.
        t.feed("\x9b" "31mb\xc2\xa9");
        QCOMPARE(firstLine(t), QStringLiteral("ab\u00a9"));
        const TerminalCell b = t.cell(0, 1);
        QVERIFY(b.fg.isIndexed());
        // Parameter 31 selects palette entry 31 - 30 = 1.
        QCOMPARE(int(b.fg.index), 1);
    }

    void c1ControlsGiveTheScreenOfTheirEscapeForms_data()
    {
        QTest::addColumn<QByteArray>("c1");
        QTest::addColumn<QByteArray>("sevenBit");
        // A C1 code point from U+0080 to U+009F stands for ESC and a byte 0x40 lower. 0x9B - 0x40
        // is 0x5B, the opening bracket, so the bytes C2 9B must act as ESC and that bracket.
        QTest::newRow("CSI") << QByteArray("a\xc2\x9b" "31mb") << QByteArray("a\x1b[31mb");
        QTest::newRow("CSI after a Latin-1 character")
            << QByteArray("\xc2\xa9\xc2\x9b" "1mX") << QByteArray("\xc2\xa9\x1b[1mX");
        // The first 0xC2 is a broken lead, but the second must still pair with 0x9B.
        QTest::newRow("0xC2 twice before CSI") << QByteArray("\xc2\xc2\x9b" "32mY") << QByteArray("\xc2\x1b[32mY");
        QTest::newRow("NEL after a two-byte character") << QByteArray("\xc3\xa9\xc2\x85y") << QByteArray("\xc3\xa9\x1b" "Ey");
        // Both ends of the title are C1 here: 0x9D becomes a closing bracket and 0x9C a backslash.
        // Neither the title nor its ends may leave a cell, so z follows x.
        QTest::newRow("OSC ended by ST") << QByteArray("x\xc2\x9d" "2;t\xc2\x9cz") << QByteArray("x\x1b]2;t\x1b\\z");
        // A lead byte with nothing after it is still waiting for its second byte, so it shows
        // nothing.
        QTest::newRow("0xC2 at the very end") << QByteArray("end\xc2") << QByteArray("end");
        // Printed as text, the CSI would move the cursor left of column 0 and
        // the inserting write after it off the grid.
        QTest::newRow("CSI after text in the last column, inserting")
            << QByteArray("\x1b[4h\x1b[1;999HT\xc2\x9b" "1mXY") << QByteArray("\x1b[4h\x1b[1;999HT\x1b[1mXY");
        // A lead cut off by a control is a broken sequence, never the start of
        // a C1 code point with what follows the control.
        QTest::newRow("lead cut off by a bell") << QByteArray("a\xc2\x07\x9b" "b")
                                                << QByteArray("a\xef\xbf\xbd\x07\xef\xbf\xbd" "b");
        QTest::newRow("three-byte lead cut off by a control sequence")
            << QByteArray("a\xe2\x1b[1mX") << QByteArray("a\xef\xbf\xbd\x1b[1mX");
        // A Telnet Data Mark whose IAC a relay dropped, right before a shell's prompt.
        QTest::newRow("four-byte lead cut off by a control sequence")
            << QByteArray("\xf2\x1b[?2004h\x1b[7mP") << QByteArray("\xef\xbf\xbd\x1b[?2004h\x1b[7mP");
        // Two good bytes of a four-byte character give one replacement character together, not one
        // each.
        QTest::newRow("character cut off by a control sequence after its second byte")
            << QByteArray("\xf0\x9f\x1b[32mG") << QByteArray("\xef\xbf\xbd\x1b[32mG");
        QTest::newRow("character cut off by a bell") << QByteArray("x\xe4\xb8\x07y")
                                                     << QByteArray("x\xef\xbf\xbd\x07y");
        // DEL ends the broken character as other controls do but leaves no cell itself, and the
        // two-byte character after it is read whole.
        QTest::newRow("lead cut off by DEL") << QByteArray("a\xc2\x7f\xc2\xa9") << QByteArray("a\xef\xbf\xbd\xc2\xa9");
        // 0x85 arrives after the control sequence, so it cannot join the earlier 0xC2 to make NEL.
        // It counts as a second broken character with a replacement of its own.
        QTest::newRow("lead cut off by a control sequence, inserting at the margin")
            << QByteArray("\x1b[4h\x1b[1;999HT\xc2\x1b[1m\x85XY\x1b[@")
            << QByteArray("\x1b[4h\x1b[1;999HT\xef\xbf\xbd\x1b[1m\xef\xbf\xbdXY\x1b[@");
    }

    // The C1 form fed whole and cut at every byte gives the screen of its 7-bit
    // form, through feed() and straight to the emulator alike.
    void c1ControlsGiveTheScreenOfTheirEscapeForms()
    {
        QFETCH(QByteArray, c1);
        QFETCH(QByteArray, sevenBit);
        // Puts the state to compare into one string: the screen text, the foreground of the first
        // ten cells of the top row, and the cursor. Bold is not part of it, so rows that set bold
        // are judged by text and cursor, where a sequence printed as text would leave its digits.
        const auto screen = [](const QList<QByteArray> &feeds, bool straight) {
            Terminal t;
            t.configure(fixedGrid());
            for (const QByteArray &bytes : feeds)
                straight ? t.writeVt(bytes) : t.feed(bytes);
            QString out = t.screenText(false);
            for (int c = 0; c < 10; ++c)
                out += QStringLiteral("|%1:%2").arg(int(t.cell(0, c).fg.kind)).arg(t.cell(0, c).fg.index);
            return out + QStringLiteral("|%1,%2").arg(t.cursorRow()).arg(t.cursorColumn());
        };
        for (const bool straight : {false, true}) {
            // The expected screen comes through the same entry point as the C1 form, so feed() is
            // compared with feed() and writeVt() with writeVt().
            const QString expected = screen({sevenBit}, straight);
            for (qsizetype cut = 0; cut <= c1.size(); ++cut)
                QVERIFY2(screen({c1.left(cut), c1.mid(cut)}, straight) == expected,
                         qPrintable(QStringLiteral("%1, cut at %2").arg(straight ? "straight" : "fed").arg(cut)));
        }
    }

    void aCharacterCutByAReadIsShownWhole_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("CJK after a letter") << QByteArray("a\xe4\xb8\x80z");
        QTest::newRow("emoji after a letter") << QByteArray("x\xf0\x9f\x98\x80y");
        QTest::newRow("box drawing run") << QByteArray("|\xe2\x94\x80\xe2\x94\x80|");
        QTest::newRow("Latin-1 after a letter") << QByteArray("caf\xc3\xa9!");
    }

    // However the reads cut the bytes, the line is the one of the whole text.
    void aCharacterCutByAReadIsShownWhole()
    {
        QFETCH(QByteArray, text);
        const QString whole = QString::fromUtf8(text);
        // Cuts at either end would split nothing, so the loop covers just the positions between
        // two bytes.
        for (qsizetype cut = 1; cut < text.size(); ++cut) {
            for (const bool straight : {false, true}) {
                Terminal t;
                t.configure(fixedGrid());
                for (const QByteArray &part : {text.left(cut), text.mid(cut)})
                    straight ? t.writeVt(part) : t.feed(part);
                QVERIFY2(firstLine(t) == whole,
                         qPrintable(QStringLiteral("%1, cut at %2: %3").arg(straight ? "straight" : "fed").arg(cut).arg(firstLine(t))));
            }
        }
    }

    void translateCrAddsOneLineFeed_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::newRow("CR then text") << QByteArray("ab\r") << QByteArray("cd");
        // The CR at the end of the first feed has already moved down a line. That has to be
        // remembered into the next feed, so that the LF which opens it does not move down again.
        QTest::newRow("CR then LF") << QByteArray("ab\r") << QByteArray("\ncd");
        QTest::newRow("in one feed") << QByteArray("ab\rcd") << QByteArray();
    }

    void translateCrAddsOneLineFeed()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        Terminal t;
        t.configure(fixedGrid({{"translateCR", true}}));
        t.feed(first);
        t.feed(second);
        // The third row is checked to be empty. A doubled line feed would give "ab", an empty row
        // and then "cd".
        QCOMPARE(t.screenText(false).section(u'\n', 0, 2), QStringLiteral("ab\ncd\n"));
    }

    void stripHighBitMasksEveryByte()
    {
        Terminal t;
        t.configure(fixedGrid({{"stripHighBit", true}}));
        // 0xC1 without its top bit is 0x41, the letter A. The masking has to come before UTF-8
        // decoding, where these bytes would be broken sequences.
        t.feed("\xc1\xc2\xc3");  // 'A' 'B' 'C' with the top bit set
        QCOMPARE(firstLine(t), QStringLiteral("ABC"));
    }

    void lineWrapCanBeSwitchedBackOn()
    {
        Terminal t;
        t.configure(fixedGrid({{"lineWrap", false}}));
        t.feed(QByteArray(100, 'x'));
        // With wrapping off, the 20 characters past the margin must not move the cursor to the
        // next row.
        QCOMPARE(t.cursorRow(), 0);
        t.configure(fixedGrid({{"lineWrap", true}}));
        // The carriage return starts the count at column 0: 80 characters fill row 0 and 20 go on
        // to row 1, which leaves the cursor at column 20.
        t.feed("\r" + QByteArray(100, 'y'));
        QCOMPARE(t.cursorRow(), 1);
        QCOMPARE(t.cursorColumn(), 20);
    }

    void leavingAnsiBbsRestoresTheNormalPalette()
    {
        Terminal t;
        t.configure(fixedGrid());
        t.feed(csi + "31mr");
        // The cell keeps a palette index, and color() looks it up at the time of the call. That is
        // why text already on the screen changes with the settings below without being sent again.
        const QColor normal = t.color(t.cell(0, 0).fg);
        t.configure(fixedGrid({{"ansiBbs", true}}));
        QCOMPARE(t.color(t.cell(0, 0).fg), QColor(0xaa, 0, 0));
        t.configure(fixedGrid());
        QCOMPARE(t.color(t.cell(0, 0).fg), normal);
        // If the two palettes had the same red, the checks above could not tell whether the first
        // one came back.
        QVERIFY(normal != QColor(0xaa, 0, 0));
    }

    void historyLinesFollowAChangeOfDefaultColours()
    {
        Terminal t;
        t.configure(fixedGrid({{"foreground", "#101010"}, {"background", "#202020"}}));
        t.feed("old\r\n" + seqOutput(30));
        // This copy is taken before the settings change and yet resolves to the new colours below,
        // so a cell has to record "default" and not fixed values. The 31 lines leave 8 in the
        // history, with "old" as the first.
        const TerminalCell kept = t.absoluteCell(0, 0);
        QCOMPARE(t.lineText(0, nullptr).trimmed(), QStringLiteral("old"));
        t.configure(fixedGrid({{"foreground", "#abcdef"}, {"background", "#123456"}}));
        QCOMPARE(t.color(kept.fg), QColor(0xab, 0xcd, 0xef));
        QCOMPARE(t.color(kept.bg), QColor(0x12, 0x34, 0x56));
    }

    void cellsOutsideTheGridAreZero_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        // The rows of this table each lie one step outside the valid range of 0 to 23 and 0 to 79.
        QTest::newRow("above") << -1 << 0;
        QTest::newRow("below") << 24 << 0;
        QTest::newRow("left") << 0 << -1;
        QTest::newRow("right") << 0 << 80;
    }

    void cellsOutsideTheGridAreZero()
    {
        QFETCH(int, row);
        QFETCH(int, column);
        Terminal t;
        t.configure(fixedGrid());
        // This fills the 1920 cells without scrolling. A read that slipped into the next row, such
        // as column 80 taken as column 0 below, would find a '#' and not a zero cell.
        t.feed(QByteArray(80 * 24, '#'));
        QVERIFY(t.cell(row, column) == TerminalCell());
    }

    void aShortHistoryLineReadsAsZeroCellsPastItsEnd()
    {
        Terminal t;
        t.configure(fixedGrid({{"columns", 20}}));
        // 31 lines push 8 into the history while the grid is 20 columns wide, before the widening
        // below.
        t.feed("abc\r\n" + seqOutput(30));
        t.setGrid(24, 40);
        QVERIFY(t.historySize() > 0);
        // The line kept its width of 20: blanks up to it, zero cells past it.
        QCOMPARE(t.absoluteCell(0, 19).width, 1);
        QVERIFY(t.absoluteCell(0, 19).fg.isDefaultForeground());
        QVERIFY(t.absoluteCell(0, 20) == TerminalCell());
        QVERIFY(t.absoluteCell(0, 30) == TerminalCell());
        QVERIFY(t.absoluteCell(-1, 0) == TerminalCell());
    }

    void aFullCellOfSixCodePointsIsReadWithinItsBounds()
    {
        Terminal t;
        t.configure(fixedGrid());
        // A base letter with five combining marks fills all six slots.
        t.feed("e\xcc\x81\xcc\x82\xcc\x83\xcc\x84\xcc\x85" "f");
        const QString text = t.lineText(t.historySize(), nullptr);
        // Six code units come from the first cell and the f from the second. A read past the sixth
        // slot would put something between them.
        QCOMPARE(text.left(7), QStringLiteral("e\u0301\u0302\u0303\u0304\u0305f"));
    }

    void selectionFollowsItsTextWhenHistoryDropsLines()
    {
        Terminal t;
        t.configure(fixedGrid({{"scrollback", 5}}));
        // 28 numbers leave 5 lines, which fills the history exactly, so further line feeds drop
        // lines from its front.
        t.feed(seqOutput(28));
        QCOMPARE(t.historySize(), 5);
        terminalview::viewFrom(t, 0);
        terminalview::drag(t, QPoint(0, 3), QPoint(1, 4));
        QVERIFY(terminalview::selectionIs(t, QPoint(0, 3), QPoint(1, 4)));
        // Points are column first, then row. The cell at the end point belongs to the selection,
        // hence the blank after the 5.
        QCOMPARE(t.selectedText(), QStringLiteral("4\n5 "));
        t.feed(seqOutput(2));
        // Two lines left the front, so the same text now has row numbers two lower. Without that
        // shift the selection would cover 6 and 7.
        QVERIFY(terminalview::selectionIs(t, QPoint(0, 1), QPoint(1, 2)));
        QCOMPARE(t.selectedText(), QStringLiteral("4\n5 "));
    }

    // A picture is anchored to its line: however many lines leave the front of
    // the history, and however they leave, it is drawn beside that line.
    void aPictureStaysBesideItsLineAsHistoryIsDropped_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<int>("lowerTo");  // a lower limit configured at the end; 0 keeps it
        // The line with "mark" has to survive in each case. 30 lines put it about 7 rows above the
        // screen, within the limit of 10, and 26 put it about 3 above, within 5. After 5 lines it
        // is still on the screen, and 2010 put it about 1987 above, within 2000.
        QTest::newRow("lines scroll past the limit") << 10 << seqOutput(30) << 0;
        QTest::newRow("the limit is lowered") << 100 << seqOutput(26) << 5;
        QTest::newRow("saved lines are erased") << 100 << QByteArray(seqOutput(5) + csi + "3J") << 0;
        QTest::newRow("a long stream") << 2000 << seqOutput(2010) << 0;
    }

    void aPictureStaysBesideItsLineAsHistoryIsDropped()
    {
        QFETCH(int, limit);
        QFETCH(QByteArray, after);
        QFETCH(int, lowerTo);
        Terminal t;
        t.configure(fixedGrid({{"scrollback", limit}}));
        terminalview::fitGrid(t);
        t.feed(seqOutput(100));
        // Colour 5 is defined as 100, 0 and 0 percent of red, green and blue. The picture is eight
        // columns of six pixels, drawn right after the four letters.
        t.feed("mark" + esc + "Pq#5;2;100;0;0!8~" + esc + "\\");
        t.feed(after);
        if (lowerTo)
            t.configure(fixedGrid({{"scrollback", lowerTo}}));
        int row = -1;
        // Rows are numbered through the history and on into the screen, and the loop stops at the
        // first match.
        for (int r = 0; r < t.historySize() + t.rows() && row < 0; ++r)
            if (t.lineText(r, nullptr).startsWith(QLatin1String("mark")))
                row = r;
        QVERIFY(row >= 0);
        // Column 4 is the cell next to the word. The check on the row below catches a picture
        // whose anchor is one line off.
        QCOMPARE(terminalview::shownAt(t, 4, row), QColor(255, 0, 0));
        QVERIFY(terminalview::shownAt(t, 4, row + 1) != QColor(255, 0, 0));
    }
};

// This makes the application object that the widgets need and runs the slots. The class is defined
// in a source file, so the moc output has to be included below it.
QTEST_MAIN(TerminalCore)
#include "tst_terminal_core.moc"
