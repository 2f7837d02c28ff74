// The view of a real shell tab as its user moves it: resizing the tab and copying
// while scrolled back.

#include "session_shell_tab.h"
#include "terminal_visible.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QtTest>

namespace {

// Has to match the prompt the shell really prints, or countToHundred never sees the live end and
// times out.
const QString prompt = QStringLiteral("ready$");

// The centre of a cell of the view, as the mouse reaches it.
QPoint cellCentre(const Terminal &t, int column, int viewRow)
{
    // The input method's cursor rectangle has the size of one cell. The call goes through QWidget,
    // where the function is public, and being virtual it still reaches the terminal's own version.
    const QSize cell = static_cast<const QWidget &>(t).inputMethodQuery(Qt::ImCursorRectangle).toRect().size();
    constexpr int margin = 4;
    // Columns and rows count from 0. With cells of 10 by 20 pixels, column 1 of row 3 gives x = 4
    // + 10 + 5 = 19 and y = 4 + 60 + 10 = 74.
    return {margin + column * cell.width() + cell.width() / 2, margin + viewRow * cell.height() + cell.height() / 2};
}

} // namespace

class TstSessionView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aResizedViewThatWasAtTheBottomStaysThere_data();
    void aResizedViewThatWasAtTheBottomStaysThere();
    void aViewScrolledBackKeepsItsLinesThroughAShrink();
    void copyingKeepsTheScrollPositionAndTheSelection();

private:
    // A shown shell tab that has printed 1 to 100 and shows its prompt again.
    bool countToHundred(ShellTab &shell, QSize size);
};

// Returns false when the shell does not start, the window is not exposed or the prompt is not back
// within 10 s. The size is set before counting, so the numbers are printed into the grid under
// test.
bool TstSessionView::countToHundred(ShellTab &shell, QSize size)
{
    if (!shell.start({{"resizeMode", "Synchronize grid"}}))
        return false;
    shell.page()->resize(size);
    shell.page()->show();
    if (!QTest::qWaitForWindowExposed(shell.page()))
        return false;
    shell.type(QStringLiteral("seq 1 100"));
    const Terminal &t = *shell.page()->terminal;
    return QTest::qWaitFor([&] { return terminalShowsTheLiveEnd(t, prompt); }, 10000);
}

void TstSessionView::aResizedViewThatWasAtTheBottomStaysThere_data()
{
    QTest::addColumn<QSize>("after");
    // Each height differs from the 480 the test starts with, because the test waits for the row
    // count to change and would time out otherwise.
    QTest::newRow("shrunk") << QSize(760, 220);
    QTest::newRow("much smaller") << QSize(500, 120);
    QTest::newRow("taller") << QSize(760, 700);
}

void TstSessionView::aResizedViewThatWasAtTheBottomStaysThere()
{
    QFETCH(QSize, after);
    ShellTab shell;
    QVERIFY2(countToHundred(shell, QSize(760, 480)), qPrintable(shell.lastError() + shell.screen()));
    Terminal &t = *shell.page()->terminal;
    const int rowsBefore = t.rows();

    shell.page()->resize(after);
    QTRY_VERIFY_WITH_TIMEOUT(t.rows() != rowsBefore, 10000);
    // Checked once, without polling: the view must already be at the bottom when the new row count
    // shows.
    QVERIFY2(terminalShowsTheLiveEnd(t, prompt), qPrintable(terminalVisibleLines(t).join('\n')));

    // The shell still answers on the row in sight.
    shell.type(QStringLiteral("echo af''ter"));
    QTRY_VERIFY_WITH_TIMEOUT(terminalVisibleLines(t).contains(QStringLiteral("after")), 10000);
    QVERIFY(terminalAtBottom(t));
    QVERIFY(terminalCursorVisible(t));
}

void TstSessionView::aViewScrolledBackKeepsItsLinesThroughAShrink()
{
    ShellTab shell;
    QVERIFY2(countToHundred(shell, QSize(760, 480)), qPrintable(shell.lastError() + shell.screen()));
    Terminal &t = *shell.page()->terminal;
    const int rowsBefore = t.rows();
    t.verticalScrollBar()->setValue(10);  // the user reads back
    const QString topLine = terminalVisibleLines(t).first();

    shell.page()->resize(760, 220);
    QTRY_VERIFY_WITH_TIMEOUT(t.rows() != rowsBefore, 10000);
    // Compares the text of the top line, not the scroll bar's value, since the reader's place is
    // the line itself.
    QCOMPARE(terminalVisibleLines(t).first(), topLine);
}

void TstSessionView::copyingKeepsTheScrollPositionAndTheSelection()
{
    ShellTab shell;
    QVERIFY2(countToHundred(shell, QSize(760, 480)), qPrintable(shell.lastError() + shell.screen()));
    Terminal &t = *shell.page()->terminal;
    QTest::keyClick(&t, Qt::Key_PageUp, Qt::ShiftModifier);
    QTest::keyClick(&t, Qt::Key_PageUp, Qt::ShiftModifier);
    const int readingAt = t.verticalScrollBar()->value();
    QVERIFY(!terminalAtBottom(t));

    const QStringList shown = terminalVisibleLines(t);
    QTest::mousePress(t.viewport(), Qt::LeftButton, {}, cellCentre(t, 0, 1));
    // The drag covers rows 1 to 3 and ends in column 1. That takes the last row whole only if its
    // number has at most two digits: 31, 32 and 33 would give all three lines, while a three-digit
    // number would be cut short.
    QTest::mouseMove(t.viewport(), cellCentre(t, 1, 3));
    QTest::mouseRelease(t.viewport(), Qt::LeftButton, {}, cellCentre(t, 1, 3));
    const QString selection = t.selectedText();
    QCOMPARE(selection, QStringList(shown.mid(1, 3)).join('\n'));
    // Empties the clipboard so that older text cannot pass for the copy.
    QGuiApplication::clipboard()->clear();

    // Ctrl+C alone is the shell's interrupt, so copying takes Shift as well. The key must not
    // count as typing, which could scroll to the bottom or drop the selection.
    QTest::keyClick(&t, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), selection);
    QCOMPARE(t.verticalScrollBar()->value(), readingAt);
    QCOMPARE(t.selectedText(), selection);
    QCOMPARE(terminalVisibleLines(t), shown);
}

QTEST_MAIN(TstSessionView)
#include "tst_session_view.moc"
