// The view of a shell tab when the window around it changes: a split beside it and a
// move into the new pane leave the live end of its output in sight.
#include "session/session.h"
#include "terminal/terminal.h"
#include "terminal_visible.h"
#include "window/window.h"
#include "window_fixtures.h"

#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString prompt = QStringLiteral("ready$");

} // namespace

class PaneViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aSplitAndAMoveIntoTheNewPaneShowTheCurrentScreen();
    void aSmallerWindowKeepsThePromptInSight();

private:
    // A shown window with one shell tab that has printed 1 to 100.
    SessionPage *countToHundred(MainWindow &window);
    QTemporaryDir temp;
};

SessionPage *PaneViewTest::countToHundred(MainWindow &window)
{
    window.resize(1280, 840);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return nullptr;
    QJsonObject session = shell(QStringLiteral("counting"));
    session.insert("environment", "PS1=ready$ ");
    session.insert("resizeMode", "Synchronize grid");
    SessionPage *page = window.open(session, true, nullptr);
    if (!page || !QTest::qWaitFor([page] { return page->capture.contains(prompt); }, 10000))
        return nullptr;
    page->send("seq 1 100\r", false);
    if (!QTest::qWaitFor([page] { return terminalShowsTheLiveEnd(*page->terminal, prompt); }, 10000))
        return nullptr;
    return page;
}

void PaneViewTest::aSplitAndAMoveIntoTheNewPaneShowTheCurrentScreen()
{
    MainWindow window(temp.path(), true);
    SessionPage *page = countToHundred(window);
    QVERIFY(page);
    const Terminal &t = *page->terminal;
    const int fullRows = t.rows();

    window.split(Qt::Vertical);
    QTRY_VERIFY_WITH_TIMEOUT(t.rows() < fullRows, 10000);
    QVERIFY2(terminalShowsTheLiveEnd(t, prompt), qPrintable(terminalVisibleLines(t).join('\n')));

    QTabWidget *before = window.groupFor(page);
    window.activeGroup = before;  // the split made the new, empty pane the active one
    QCOMPARE(window.current(), page);
    window.moveTabToNextGroup();
    QVERIFY(window.groupFor(page) != before);
    QTRY_VERIFY_WITH_TIMEOUT(page->isVisible() && t.rows() < fullRows, 10000);
    QVERIFY2(terminalShowsTheLiveEnd(t, prompt), qPrintable(terminalVisibleLines(t).join('\n')));
    window.closeSession(page, true);
}

void PaneViewTest::aSmallerWindowKeepsThePromptInSight()
{
    MainWindow window(temp.path(), true);
    SessionPage *page = countToHundred(window);
    QVERIFY(page);
    const Terminal &t = *page->terminal;
    const int fullRows = t.rows();

    window.resize(900, 520);
    QTRY_VERIFY_WITH_TIMEOUT(t.rows() < fullRows, 10000);
    QVERIFY2(terminalShowsTheLiveEnd(t, prompt), qPrintable(terminalVisibleLines(t).join('\n')));
    window.closeSession(page, true);
}

QTEST_MAIN(PaneViewTest)
#include "tst_pane_view.moc"
