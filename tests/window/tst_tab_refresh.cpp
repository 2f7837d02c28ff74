// What the window shows about its tabs while one of many tabs receives a flood:
// only that tab's text, tool tip and list row follow, a few times a second at most.
#include "session/session.h"
#include "window/window.h"
#include "timer_barrier.h"
#include "window_fixtures.h"

#include <QAbstractItemModel>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QSet>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

namespace {

// The dock title checks below spell this count out as "(20)", so both have to change together.
constexpr int tabCount = 20;
// Must stay below tabCount and differ from 0: openTabs() makes tab 0 current, and the tests need
// the flood to go into a background tab.
constexpr int streamingIndex = 7;

// Rebuilds of the active-sessions list, and the rows whose text was set, seen from its model.
struct ListWatch {
    // Model resets and removed rows both count, so a check for 0 suits tests in which no row is
    // expected to leave the list.
    int rebuilds = 0;
    // Holds one entry per row and signal, duplicates kept: the size tells how often rows were set,
    // the set of values tells which rows.
    QList<int> changedRows;

    explicit ListWatch(QTreeWidget *tree)
    {
        QAbstractItemModel *model = tree->model();
        QObject::connect(model, &QAbstractItemModel::modelReset, [this] { ++rebuilds; });
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, [this] { ++rebuilds; });
        QObject::connect(model, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex &from, const QModelIndex &to) {
                             // One signal may cover a range of rows; a report from row 3 to row 5
                             // adds 3, 4 and 5.
                             for (int row = from.row(); row <= to.row(); ++row)
                                 changedRows << row;
                         });
    }
};

// Builds the terminal sequence that sets a window title: ESC ] 2 ; text BEL. Passed to receive(),
// it acts like a title sent by the remote program.
QByteArray titled(const QByteArray &title)
{
    return "\x1b]2;" + title + "\x07";
}

} // namespace

// Each test opens its own window through openTabs(), feeds pages directly with receive() instead
// of a running session, and then lets the event loop turn until the delayed refresh shows in the
// widgets.
class TabRefreshTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void aBurstIntoOneOfTwentyTabsRefreshesThatTabOnly();
    void aSteadyStreamRefreshesAFewTimesASecond();
    void aNewTitleOutsideTheFilterTakesTheRowAway();
    void theStatusLineFollowsTheCurrentTab();

private:
    // Twenty idle tabs in one group, the first one current; the status timer is
    // stopped, so every refresh seen comes from the tabs' own reports.
    QList<SessionPage *> openTabs(MainWindow &window);

    QTemporaryDir temp;
};

// QtTest runs this before each test function. The directory is shared by all of them, so settings
// left there by one would otherwise be loaded by the next window.
void TabRefreshTest::init()
{
    QFile::remove(temp.filePath("settings.json"));
}

QList<SessionPage *> TabRefreshTest::openTabs(MainWindow &window)
{
    // With reuse on, opening a session replaces an idle tab, and the loop below would not end up
    // with twenty.
    setGlobal(window, "reuseTabs", false);
    QList<SessionPage *> pages;
    for (int i = 0; i < tabCount; ++i)
        pages << window.open(shell(QStringLiteral("idle %1").arg(i)), false, nullptr);
    window.activeGroup->setCurrentIndex(0);
    window.statusTimer.stop();
    // Lets events queued while opening run now, before a test sets its marks or starts counting
    // changes.
    QCoreApplication::processEvents();
    return pages;
}

void TabRefreshTest::aBurstIntoOneOfTwentyTabsRefreshesThatTabOnly()
{
    MainWindow window(temp.path(), true);
    const QList<SessionPage *> pages = openTabs(window);
    QTabWidget *group = window.activeGroup;
    // Marks no refresh would leave alone: any tab rewritten shows it.
    for (int i = 0; i < tabCount; ++i) {
        // The streaming tab keeps its own text, because that one is expected to be rewritten.
        if (i != streamingIndex)
            group->setTabText(i, QStringLiteral("untouched"));
    }
    SessionPage *streaming = pages.at(streamingIndex);
    ListWatch list(window.activeTree);

    // All 500 lines, the title and the status arrive without this loop returning to the event
    // loop, so a refresh run later from there finds the final state.
    for (int i = 0; i < 500; ++i)
        streaming->receive("line " + QByteArray::number(i) + "\r\n");
    streaming->receive(titled("fresh title"));
    streaming->setStatus(QStringLiteral("Receiving"));

    QTRY_COMPARE_WITH_TIMEOUT(group->tabText(streamingIndex), QStringLiteral("fresh title"), 2000);
    QCOMPARE(group->tabToolTip(streamingIndex), QStringLiteral("Local Shell — Receiving"));
    // The tool tip carries the status text, while the row carries the connection state: the page
    // was fed by hand and has no connection, hence "Disconnected" here.
    QCOMPARE(window.activeTree->topLevelItem(streamingIndex)->text(0), QStringLiteral("fresh title — Disconnected"));
    // The expected text is already there, but a refresh of the other tabs might still be pending.
    // Waiting past three intervals gives it time to overwrite the marks.
    QVERIFY(runPastTimersDueWithin(3 * MainWindow::refreshIntervalMs));
    for (int i = 0; i < tabCount; ++i) {
        if (i != streamingIndex)
            QCOMPARE(group->tabText(i), QStringLiteral("untouched"));
    }
    QCOMPARE(list.rebuilds, 0);
    QCOMPARE(QSet<int>(list.changedRows.cbegin(), list.changedRows.cend()), QSet<int>{streamingIndex});
    // The 502 calls above may come to two changes of the row at most, not one for each call.
    QVERIFY2(list.changedRows.size() <= 2, qPrintable(QString::number(list.changedRows.size())));
    QCOMPARE(window.activeDock->windowTitle(), QStringLiteral("Active sessions (20)"));
}

void TabRefreshTest::aSteadyStreamRefreshesAFewTimesASecond()
{
    MainWindow window(temp.path(), true);
    const QList<SessionPage *> pages = openTabs(window);
    SessionPage *streaming = pages.at(streamingIndex);
    ListWatch list(window.activeTree);

    // One chunk per turn of the event loop, each with a title of its own: every
    // refresh changes the row, so the row's changes count the refreshes.
    int sent = 0;
    // A timer with interval 0 fires on each turn of the event loop and still lets other timers
    // run, which a plain loop would not.
    QTimer producer;
    QObject::connect(&producer, &QTimer::timeout, [&] {
        ++sent;
        streaming->receive("output\r\n" + titled("chunk " + QByteArray::number(sent)));
    });
    QElapsedTimer clock;
    clock.start();
    producer.start(0);
    // Waiting here is what turns the event loop and so drives the producer. The 5000 ms are a
    // ceiling for slow machines; the stream normally ends after about one second.
    QTRY_VERIFY_WITH_TIMEOUT(clock.elapsed() >= 1000, 5000);
    producer.stop();
    const qint64 elapsed = clock.elapsed();
    const QString last = QStringLiteral("chunk %1").arg(sent);
    // Limiting the rate must not lose the end of the stream: the title of the last chunk has to
    // show although nothing follows it.
    QTRY_COMPARE_WITH_TIMEOUT(window.activeGroup->tabText(streamingIndex), last, 2000);

    // Whole intervals in the measured time plus three to spare. If the interval were 250 ms, 1000
    // ms would allow 4 + 3 = 7 refreshes and the next line would ask for more than 28 chunks.
    const qint64 allowed = elapsed / MainWindow::refreshIntervalMs + 3;
    // Without far more chunks than allowed refreshes, the upper bound below would hold even with
    // one refresh per chunk.
    QVERIFY2(sent > 4 * allowed, qPrintable(QStringLiteral("only %1 chunks").arg(sent)));
    QVERIFY2(list.changedRows.size() <= allowed,
             qPrintable(QStringLiteral("%1 refreshes for %2 chunks in %3 ms")
                            .arg(list.changedRows.size())
                            .arg(sent)
                            .arg(elapsed)));
    // A refresh put off again by each new chunk would show up once, after the stream. Two changes
    // prove that the row also moves while data keeps coming.
    QVERIFY(list.changedRows.size() >= 2);
    QCOMPARE(list.rebuilds, 0);
}

void TabRefreshTest::aNewTitleOutsideTheFilterTakesTheRowAway()
{
    MainWindow window(temp.path(), true);
    const QList<SessionPage *> pages = openTabs(window);
    // Upper case on purpose: all twenty "idle" rows must still match.
    window.activeFilter->setText(QStringLiteral("IDLE"));
    QCOMPARE(window.activeTree->topLevelItemCount(), tabCount);

    // The record's name is still "idle 7", so the row can drop out only if the filter looks at the
    // title shown.
    pages.at(streamingIndex)->receive(titled("build server"));
    QTRY_COMPARE_WITH_TIMEOUT(window.activeTree->topLevelItemCount(), tabCount - 1, 2000);
    for (int i = 0; i < window.activeTree->topLevelItemCount(); ++i)
        QVERIFY(window.activeTree->topLevelItem(i)->data(0, Qt::UserRole) != pages.at(streamingIndex)->tabId);
    // The dock title counts open tabs, not the rows left by the filter.
    QCOMPARE(window.activeDock->windowTitle(), QStringLiteral("Active sessions (20)"));

    pages.at(streamingIndex)->receive(titled("idle again"));
    QTRY_COMPARE_WITH_TIMEOUT(window.activeTree->topLevelItemCount(), tabCount, 2000);
    // The row returns at the tab's own position, not at the end of the list.
    QCOMPARE(window.activeTree->topLevelItem(streamingIndex)->text(0), QStringLiteral("idle again — Disconnected"));
}

void TabRefreshTest::theStatusLineFollowsTheCurrentTab()
{
    MainWindow window(temp.path(), true);
    const QList<SessionPage *> pages = openTabs(window);
    SessionPage *currentPage = pages.first();
    QCOMPARE(window.current(), currentPage);
    const QString before = window.statusLabel->text();
    QVERIFY2(before.contains(QStringLiteral("row 1, col 1")), qPrintable(before));

    // Moves the cursor of a background terminal, which must leave the status line alone.
    pages.at(streamingIndex)->receive("elsewhere\r\n\r\n");
    QVERIFY(runPastTimersDueWithin(3 * MainWindow::refreshIntervalMs));
    QCOMPARE(window.statusLabel->text(), before);

    // The line break leads to row 2, and after the two characters "de" the cursor stands in column
    // 3, counted from 1.
    currentPage->receive("abc\r\nde");
    QTRY_VERIFY_WITH_TIMEOUT(window.statusLabel->text().contains(QStringLiteral("row 2, col 3")), 2000);
}

QTEST_MAIN(TabRefreshTest)
#include "tst_tab_refresh.moc"
