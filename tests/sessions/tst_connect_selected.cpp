// Connecting the sessions selected in the tree: folders, the many-sessions question,
// and staggered opens timed at a real TCP peer on 127.0.0.1.
#include "../common/session_tree_helpers.h"
#include "modal_driver.h"
#include "profile_file.h"
#include "timer_barrier.h"
#include "session/session.h"
#include "window/window.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// Notes when each connection arrives, counted from start().
class ArrivalPeer {
public:
    // Port 0 lets the system pick a free port, which tests then read from server.serverPort(). The
    // result must be checked before that: on failure there is no port, and lastError() tells why.
    bool start()
    {
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            error = server.errorString();
            return false;
        }
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            // One signal may find several connections waiting. Draining them all gives each its
            // own arrival time, which matters when many tabs connect at once.
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                arrivals << clock.elapsed();
                sockets.emplace_back(socket);
            }
        });
        clock.start();
        return true;
    }
    QString lastError() const { return error; }

    QTcpServer server;
    QElapsedTimer clock;
    // Milliseconds since start(), in the order the connections were accepted.
    QList<qint64> arrivals;

private:
    // Holding the sockets keeps the connections open during a test. They are children of the
    // server, so they must be declared after it: members are destroyed in reverse order, and a
    // server destroyed first would delete them before these pointers do.
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    QString error;
};

// The name is derived from the id, so sessions in one folder never clash by name as long as their
// ids differ.
QJsonObject rawSession(const QString &id, const QString &folder, quint16 port)
{
    return QJsonObject{{"id", id},       {"name", "s-" + id},     {"folder", folder},
                       {"host", "127.0.0.1"}, {"protocol", "Raw TCP"}, {"port", port}};
}

void select(MainWindow &window, const QStringList &keys)
{
    window.refreshTree();
    // Clearing first makes the selection exactly `keys`, whatever the window had selected before.
    // A key is a session id or "folder:" with the full path.
    window.sessionTree->clearSelection();
    for (const QString &key : keys) {
        QTreeWidgetItem *item = treeItemByKey(window.sessionTree, key);
        // A failed check returns from this helper only; the test is marked as failed, but its
        // caller continues with the items selected so far.
        QVERIFY2(item, qPrintable(key));
        item->setSelected(true);
    }
}

// Sorting makes the result independent of the order of opening, so expected lists must be sorted
// too. Duplicates stay in, which is how a session opened twice would be noticed.
QStringList openedIds(const MainWindow &window)
{
    QStringList ids;
    for (const SessionPage *page : window.sessions())
        ids << page->profile.value("id").toString();
    ids.sort();
    return ids;
}

} // namespace

class ConnectSelectedTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void aFolderStandsForItsSessionsByExactPath_data();
    void aFolderStandsForItsSessionsByExactPath();
    void manySessionsAreConfirmedOnlyAboveTheLimit_data();
    void manySessionsAreConfirmedOnlyAboveTheLimit();
    void staggeredOpensReachThePeerAboutASecondApart();
    void disconnectAllDropsTheOpensStillWaiting();

private:
    [[nodiscard]] bool writeMany(int count, quint16 port, QJsonObject global, const QJsonArray &extra = {});
    QTemporaryDir temp;
};

void ConnectSelectedTest::init()
{
    // Runs before each data row as well, so every row starts from settings it wrote itself.
    QFile::remove(temp.filePath("settings.json"));
}

// Saves `count` sessions of the folder "Many" and then `extra`, every one a new tab.
bool ConnectSelectedTest::writeMany(int count, quint16 port, QJsonObject global, const QJsonArray &extra)
{
    // The ids are the numbers from "0" to count - 1, which the tests use as keys to select single
    // sessions.
    QJsonArray sessions;
    for (int i = 0; i < count; ++i)
        sessions.append(rawSession(QString::number(i), "Many", port));
    for (const QJsonValue &session : extra)
        sessions.append(session);
    // Inserted last, so it overrides a "reuseTabs" the caller may have passed. The tests count
    // tabs and would go wrong if sessions could share one.
    global.insert("reuseTabs", false);
    return writeProfileFile(temp.path(), {{"sessions", sessions}, {"global", global}});
}

// "Laboratory" is the trap for matching by prefix and "lab" the one for ignoring case: neither may
// open when "Lab" is selected. The row with labx and its own folder checks that a session reached
// in two ways opens once.
void ConnectSelectedTest::aFolderStandsForItsSessionsByExactPath_data()
{
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QStringList>("opened");
    QTest::newRow("nothing selected") << QStringList() << QStringList();
    QTest::newRow("one session") << QStringList{"top"} << QStringList{"top"};
    QTest::newRow("folder with its subfolders") << QStringList{"folder:Lab"} << QStringList{"lab", "labx", "labxy"};
    QTest::newRow("a subfolder alone") << QStringList{"folder:Lab/x"} << QStringList{"labx", "labxy"};
    QTest::newRow("folder and its own session once") << QStringList{"labx", "folder:Lab/x"}
                                                     << QStringList{"labx", "labxy"};
    QTest::newRow("folder case matters") << QStringList{"folder:lab"} << QStringList{"lower"};
}

void ConnectSelectedTest::aFolderStandsForItsSessionsByExactPath()
{
    QFETCH(QStringList, selected);
    QFETCH(QStringList, opened);
    // A pre-connect program that cannot start keeps the tabs from connecting anywhere.
    QVERIFY(writeProfileFile(
        temp.path(),
        {{"defaults", QJsonObject{{"preConnect", "/nonexistent/corvaso-no-connect"}}},
         {"global", QJsonObject{{"reuseTabs", false}}},
         {"sessions", QJsonArray{rawSession("top", "", 1), rawSession("lab", "Lab", 1), rawSession("labx", "Lab/x", 1),
                                 rawSession("labxy", "Lab/x/y", 1), rawSession("laboratory", "Laboratory", 1),
                                 rawSession("lower", "lab", 1)}}}));
    MainWindow window(temp.path(), true);
    select(window, selected);
    ModalDriver answers({}, {ModalDriver::press(QMessageBox::Yes)});
    window.connectSelected();
    // No row opens more than three sessions, well below the default limit of 20, so no question
    // may appear.
    QCOMPARE(answers.seen("QMessageBox"), QStringList());
    // Without "sequential" the tabs are opened inside connectSelected() itself, so they can be
    // compared without waiting.
    QCOMPARE(openedIds(window), opened);
}

// The rows sit on both sides of each limit: 2 of 2 and 20 of 20 open unasked, while 3 of 2 and 21
// of 20 ask first.
void ConnectSelectedTest::manySessionsAreConfirmedOnlyAboveTheLimit_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("limit");  // -1: not set, the reader's 20 applies
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("question");
    QTest::addColumn<int>("tabs");
    const QString title = "Corvaso Terminal|";
    QTest::newRow("above the limit, declined") << 3 << 2 << false << title + "Open 3 connections?" << 0;
    QTest::newRow("above the limit, accepted") << 3 << 2 << true << title + "Open 3 connections?" << 3;
    // The answer is No although no question is expected: should one appear, it would be declined
    // and the row would end with 0 tabs where 2 are expected.
    QTest::newRow("exactly the limit") << 2 << 2 << false << "" << 2;
    QTest::newRow("21 against the default") << 21 << -1 << false << title + "Open 21 connections?" << 0;
    QTest::newRow("20 against the default") << 20 << -1 << false << "" << 20;
}

void ConnectSelectedTest::manySessionsAreConfirmedOnlyAboveTheLimit()
{
    QFETCH(int, count);
    QFETCH(int, limit);
    QFETCH(bool, yes);
    QFETCH(QString, question);
    QFETCH(int, tabs);
    ArrivalPeer peer;
    QVERIFY2(peer.start(), qPrintable(peer.lastError()));
    QJsonObject global;
    // A limit of -1 leaves the key out of the file altogether, which is what puts the default to
    // the test.
    if (limit >= 0)
        global.insert("warnConnections", limit);
    QVERIFY(writeMany(count, peer.server.serverPort(), global));
    MainWindow window(temp.path(), true);
    select(window, {"folder:Many"});
    ModalDriver answers({}, {ModalDriver::press(yes ? QMessageBox::Yes : QMessageBox::No)});
    window.connectSelected();
    QVERIFY(answeredAll(answers));
    // A row without a question needs an empty list; a list made from the empty string would hold
    // one entry and never match.
    QCOMPARE(answers.seen("QMessageBox"), question.isEmpty() ? QStringList() : QStringList(question));
    QCOMPARE(window.sessions().size(), tabs);
    // The connections complete in the event loop after the tabs exist, so the arrivals need a wait
    // where the tab count did not.
    QTRY_COMPARE_WITH_TIMEOUT(peer.arrivals.size(), tabs, 10000);
}

void ConnectSelectedTest::staggeredOpensReachThePeerAboutASecondApart()
{
    ArrivalPeer peer;
    QVERIFY2(peer.start(), qPrintable(peer.lastError()));
    QVERIFY(writeMany(3, peer.server.serverPort(), {{"sequential", true}},
                      {rawSession("gone", "Gone", peer.server.serverPort())}));
    MainWindow window(temp.path(), true);
    select(window, {"0", "gone", "1", "2"});
    // Deleted after it was selected: it is skipped and leaves no gap.
    window.config.removeSession("gone");

    // Read from the peer's clock, so that it can be subtracted from the arrival times.
    const qint64 started = peer.clock.elapsed();
    window.connectSelected();
    QVERIFY(window.sessions().isEmpty());  // the first opens once the event loop runs
    QTRY_COMPARE_WITH_TIMEOUT(peer.arrivals.size(), 3, 15000);
    QCOMPARE(window.sessions().size(), 3);
    const QList<qint64> at = peer.arrivals;
    // Less than one step of a second: the first open must not wait for a turn of its own.
    QVERIFY2(at[0] - started < 900, qPrintable(QString::number(at[0] - started)));
    // The steps are about 1000 ms; the bound of 700 allows for one arrival being noted late and
    // the next on time.
    QVERIFY2(at[1] - at[0] >= 700 && at[2] - at[1] >= 700,
             qPrintable(QStringLiteral("arrivals at %1, %2, %3 ms").arg(at[0]).arg(at[1]).arg(at[2])));
    // Three opens in a row span about 2000 ms. Had the deleted session kept its turn, they would
    // come at about 0, 2000 and 3000 ms, and the span of 3000 would exceed the bound.
    QVERIFY2(at[2] - at[0] < 2800, qPrintable(QStringLiteral("a gap was left: %1 ms").arg(at[2] - at[0])));
}

void ConnectSelectedTest::disconnectAllDropsTheOpensStillWaiting()
{
    ArrivalPeer peer;
    QVERIFY2(peer.start(), qPrintable(peer.lastError()));
    QVERIFY(writeMany(3, peer.server.serverPort(), {{"sequential", true}}));
    MainWindow window(temp.path(), true);
    select(window, {"folder:Many"});
    window.connectSelected();
    // Waiting for the first tab puts disconnectAll() in the middle of the sequence, with one open
    // done and two still pending.
    QTRY_COMPARE(window.sessions().size(), 1);  // the first opens at once, the next a second later
    ModalDriver answers({}, {ModalDriver::press(QMessageBox::Yes)});  // in case disconnecting everything asks first
    window.disconnectAll();
    // The two remaining opens were due one and two seconds after the first; a tab opens
    // as soon as its time comes.
    QVERIFY(runPastTimersDueWithin(2500));
    // Zero is accepted as well as one, since the test does not settle whether disconnecting also
    // closes the tab. A second tab could only come from an open that was not dropped.
    QVERIFY(window.sessions().size() <= 1);
    // The first tab may have been disconnected before or after it reached the peer, so either
    // count is right; two arrivals would mean a waiting open went ahead.
    QVERIFY(peer.arrivals.size() <= 1);
}

QTEST_MAIN(ConnectSelectedTest)
#include "tst_connect_selected.moc"
