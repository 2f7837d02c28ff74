// The command window: send scopes against raw TCP tabs whose peers keep what
// arrived, the status report, the line end, the history and the input keys.
#include "command_fixtures.h"
#include "modal_driver.h"
#include "terminal/terminal.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A remote desktop connection as the tab sees one: open and logged in. What it
// is handed is kept, so a test can tell that no typed text reached it.
class StandInDesktop : public Transport {
public:
    using Transport::Transport;
    ~StandInDesktop() override { silence(); }
    void start(const QJsonObject &, const QString &, int, int) override
    {
        // The running flag goes up before readiness is announced, so code that reacts to
        // markReady() at once already finds the transport running.
        running = true;
        markReady();
    }
    void send(const QByteArray &bytes) override { handed += bytes; }
    void stop() override { running = false; }
    // Static because the tab creates its transport through a factory and the test holds no pointer
    // to it. All instances share this buffer, so a test has to clear it before reading it.
    inline static QByteArray handed;
};

} // namespace

// Qt Test runs the private slots in order of declaration and takes a slot ending in _data as the
// row table of its namesake. Since Q_OBJECT sits in a source file, the .moc include at the end is
// needed for the class to link.
class CommandWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void allSessionsReachesEveryUnlockedTabAndCountsTheLockedOne();
    void scopesReachTheirTabsAcrossSplitGroups_data();
    void scopesReachTheirTabsAcrossSplitGroups();
    void aTextEndingInALineBreakGetsNoCarriageReturn();
    void aConnectedRemoteDesktopTabCountsAsUnavailable();
    void anEmptyTextDoesNothingAtAll();
    void theHistoryKeepsTheLatestDistinctEntriesUpToItsLimit();
    void aLimitOfZeroLeavesTheHistoryAsItWas();
    void upAndDownRecallTheHistoryTrimmed();
    void enterSendsAndCtrlEnterBreaksTheLine();

private:
    // One directory serves the whole run, so the windows of all tests share it.
    QTemporaryDir temp;
};

void CommandWindowTest::init()
{
    // Qt Test calls init() before each test function and again before each data row, so settings
    // left in this file by one window do not carry over to the next. On the first run there may be
    // nothing to remove, hence the ignored result.
    QFile::remove(temp.filePath("settings.json"));
}

void CommandWindowTest::allSessionsReachesEveryUnlockedTabAndCountsTheLockedOne()
{
    // Declared before the window, the peers are destroyed after it, so the tabs never outlive the
    // sockets they talk to.
    SinkPeer first, second, locked;
    for (SinkPeer *peer : {&first, &second, &locked})
        QVERIFY2(peer->start(), qPrintable(peer->lastError()));
    MainWindow window(temp.path(), true);
    setGlobalSetting(window, "reuseTabs", false);
    QTabWidget *group = window.tabGroups().first();
    QVERIFY(openSink(window, "first", first, group));
    QVERIFY(openSink(window, "second", second, group));
    SessionPage *lockedPage = openSink(window, "locked", locked, group);
    QVERIFY(lockedPage);
    lockedPage->lock(QStringLiteral("secret"));
    window.commandInput->setPlainText(QStringLiteral("uname -a"));

    window.sendCommand(window.commandInput->toPlainText(), QStringLiteral("All sessions"));
    // Checked without waiting: the report must be ready when sendCommand() returns, while the
    // bytes still have to cross a socket and are polled for below.
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Command sent to 2 session(s); 1 unavailable/locked"));
    QTRY_COMPARE_WITH_TIMEOUT(first.received, QByteArray("uname -a\r"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(second.received, QByteArray("uname -a\r"), 5000);
    // Unlocked, the tab's first bytes are the marker: the command was refused, not held back.
    QVERIFY(lockedPage->unlock(QStringLiteral("secret")));
    lockedPage->sendBytes("|end");
    QTRY_COMPARE_WITH_TIMEOUT(locked.received, QByteArray("|end"), 10000);
    // Two tabs were reached but the command is one entry, stored with the carriage return that was
    // added for sending.
    QCOMPARE(window.history(), QStringList{"uname -a\r"});
    // The text was passed as an argument, yet a successful send also empties the input.
    QCOMPARE(window.commandInput->toPlainText(), QString());
}

void CommandWindowTest::scopesReachTheirTabsAcrossSplitGroups_data()
{
    // Two groups: "a1" and "a2" (a2 shown) on the left, "b1" on the right.
    QTest::addColumn<QString>("scope");
    QTest::addColumn<QStringList>("broadcast");
    QTest::addColumn<QStringList>("reached");
    // b1 is opened last, in the group created last, which makes it the active tab.
    QTest::newRow("active") << "Active session" << QStringList() << QStringList{"b1"};
    QTest::newRow("all") << "All sessions" << QStringList() << QStringList{"a1", "a2", "b1"};
    // One tab per group counts as visible: a2 was opened after a1 and covers it.
    QTest::newRow("visible") << "Visible sessions" << QStringList() << QStringList{"a2", "b1"};
    QTest::newRow("no group marked") << "Selected groups" << QStringList() << QStringList();
    QTest::newRow("left group marked, hidden tab too") << "Selected groups" << QStringList{"a"}
                                                       << QStringList{"a1", "a2"};
    QTest::newRow("both marked") << "Selected groups" << QStringList{"a", "b"} << QStringList{"a1", "a2", "b1"};
    // Scope names are matched by case, so the lower-case spelling selects no tab instead of
    // falling back to another scope.
    QTest::newRow("unknown scope") << "all sessions" << QStringList() << QStringList();
}

void CommandWindowTest::scopesReachTheirTabsAcrossSplitGroups()
{
    QFETCH(QString, scope);
    QFETCH(QStringList, broadcast);
    QFETCH(QStringList, reached);
    SinkPeer a1, a2, b1;
    for (SinkPeer *peer : {&a1, &a2, &b1})
        QVERIFY2(peer->start(), qPrintable(peer->lastError()));
    MainWindow window(temp.path(), true);
    setGlobalSetting(window, "reuseTabs", false);
    QTabWidget *left = window.tabGroups().first();
    QHash<QString, SessionPage *> pages;
    pages.insert("a1", openSink(window, "a1", a1, left));
    pages.insert("a2", openSink(window, "a2", a2, left));
    QTabWidget *right = window.newGroup(true);
    pages.insert("b1", openSink(window, "b1", b1, right));
    // A failed openSink() shows up as a null page, which must be caught here because the loop
    // below dereferences every page.
    QVERIFY(!pages.values().contains(nullptr));
    QCOMPARE(window.tabGroups().size(), 2);
    // The mark is a dynamic property on the tab widget. Only the "Selected groups" rows depend on
    // it.
    left->setProperty("broadcast", broadcast.contains("a"));
    right->setProperty("broadcast", broadcast.contains("b"));

    window.sendCommand(QStringLiteral("id"), scope);
    // Tabs outside the scope are not counted as unavailable. In the "visible" row a1 is left out,
    // yet the report reads 2 sent and 0 unavailable.
    QCOMPARE(window.statusBar()->currentMessage(),
             QStringLiteral("Command sent to %1 session(s); 0 unavailable/locked").arg(reached.size()));
    const QHash<QString, SinkPeer *> peers{{"a1", &a1}, {"a2", &a2}, {"b1", &b1}};
    // A marker sent to every tab afterwards arrives right behind what the command sent.
    for (auto it = peers.cbegin(); it != peers.cend(); ++it) {
        pages.value(it.key())->sendBytes("|end");
        // In the "visible" row a2 must hold "id\r|end" and a1 just "|end". The marker turns
        // "nothing arrived" into something that can be waited for.
        const QByteArray expected = (reached.contains(it.key()) ? QByteArray("id\r") : QByteArray()) + "|end";
        QTRY_VERIFY2_WITH_TIMEOUT(it.value()->received == expected, qPrintable(it.key()), 10000);
    }
}

void CommandWindowTest::aTextEndingInALineBreakGetsNoCarriageReturn()
{
    SinkPeer peer;
    QVERIFY2(peer.start(), qPrintable(peer.lastError()));
    MainWindow window(temp.path(), true);
    QVERIFY(openSink(window, "one", peer, nullptr));
    // The leading space and the inner break must survive unchanged. An empty scope still reaches
    // the only open tab.
    window.sendCommand(QStringLiteral(" two\nlines\n"), QString());
    QTRY_COMPARE_WITH_TIMEOUT(peer.received, QByteArray(" two\nlines\n"), 5000);
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Command sent to 1 session(s); 0 unavailable/locked"));
    QCOMPARE(window.history(), QStringList{" two\nlines\n"});
}

void CommandWindowTest::aConnectedRemoteDesktopTabCountsAsUnavailable()
{
    // The factory is a static hook shared by all pages, so it has to be in place before the tab is
    // opened.
    SessionPage::makeRdpTransport = [](SessionPage &page, const QString &) { return new StandInDesktop(&page); };
    StandInDesktop::handed.clear();
    MainWindow window(temp.path(), true);
    SessionPage *page = window.open(
        window.config.effective(QJsonObject{{"name", "desktop"}, {"protocol", "RDP"}, {"host", "127.0.0.1"}}), true,
        nullptr);
    // The tab must be connected, otherwise the count of 1 unavailable could come from a missing
    // connection instead of the kind of tab.
    QVERIFY(page && connected(page));
    window.sendCommand(QStringLiteral("dir"), QStringLiteral("All sessions"));
    // Reset ahead of the comparisons, because a failing QCOMPARE returns from the function and
    // would leave the hook set for later tests.
    SessionPage::makeRdpTransport = nullptr;
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Command sent to 0 session(s); 1 unavailable/locked"));
    QCOMPARE(StandInDesktop::handed, QByteArray());
}

void CommandWindowTest::anEmptyTextDoesNothingAtAll()
{
    MainWindow window(temp.path(), true);
    window.sendCommand(QStringLiteral("kept"), QString());
    // Clearing the report of the first send lets the empty message below prove that the empty text
    // wrote none.
    window.statusBar()->clearMessage();
    window.sendCommand(QString(), QStringLiteral("All sessions"));
    QCOMPARE(window.statusBar()->currentMessage(), QString());
    QCOMPARE(window.history(), QStringList{"kept\r"});
    // With no tab the status still reports, and the history still grows.
    window.sendCommand(QStringLiteral(" "), QString());
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Command sent to 0 session(s); 0 unavailable/locked"));
    // Newest first. A single space is not empty, so it is kept untrimmed and gets its carriage
    // return.
    QCOMPARE(window.history(), (QStringList{" \r", "kept\r"}));
}

void CommandWindowTest::theHistoryKeepsTheLatestDistinctEntriesUpToItsLimit()
{
    MainWindow window(temp.path(), true);
    setGlobalSetting(window, "commandHistory", 2);
    for (const char *text : {"a", "b", "a"})
        window.sendCommand(QString::fromLatin1(text), QString());
    // After "a" and "b" the list is b, a. Sending "a" again moves it to the front instead of
    // adding a third entry.
    QCOMPARE(window.history(), (QStringList{"a\r", "b\r"}));
    window.sendCommand(QStringLiteral("c"), QString());
    // The new entry pushes out the oldest: from a, b to c, a with a limit of 2.
    QCOMPARE(window.history(), (QStringList{"c\r", "a\r"}));
}

void CommandWindowTest::aLimitOfZeroLeavesTheHistoryAsItWas()
{
    MainWindow window(temp.path(), true);
    window.sendCommand(QStringLiteral("before"), QString());
    setGlobalSetting(window, "commandHistory", 0);
    window.sendCommand(QStringLiteral("after"), QString());
    // With a limit of 0 the new text is not recorded, and the entries already there are not cut
    // away either.
    QCOMPARE(window.history(), QStringList{"before\r"});
}

void CommandWindowTest::upAndDownRecallTheHistoryTrimmed()
{
    MainWindow window(temp.path(), true);
    for (const char *text : {"older", "newer"})
        window.sendCommand(QString::fromLatin1(text), QString());
    QPlainTextEdit *input = window.commandInput;
    QTest::keyClick(input, Qt::Key_Up);
    // The history holds "newer\r"; the input gets it without the line end, so sending it again
    // does not double the break.
    QCOMPARE(input->toPlainText(), QStringLiteral("newer"));
    QTest::keyClick(input, Qt::Key_Up);
    QCOMPARE(input->toPlainText(), QStringLiteral("older"));
    QTest::keyClick(input, Qt::Key_Up);  // never past the oldest
    QCOMPARE(input->toPlainText(), QStringLiteral("older"));
    // The cursor stands behind the last of the five characters, ready for more typing.
    QCOMPARE(input->textCursor().position(), 5);
    QTest::keyClick(input, Qt::Key_Down);
    QCOMPARE(input->toPlainText(), QStringLiteral("newer"));
    QTest::keyClick(input, Qt::Key_Down);
    QCOMPARE(input->toPlainText(), QString());
    // Stepping down past the newest entry empties the input and sets the index back to -1, meaning
    // no entry is being recalled.
    QCOMPARE(window.historyIndex(), -1);
}

void CommandWindowTest::enterSendsAndCtrlEnterBreaksTheLine()
{
    SinkPeer peer;
    QVERIFY2(peer.start(), qPrintable(peer.lastError()));
    MainWindow window(temp.path(), true);
    QVERIFY(openSink(window, "one", peer, nullptr));
    QPlainTextEdit *input = window.commandInput;
    QTest::keyClicks(input, QStringLiteral("ls"));
    QTest::keyClick(input, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClicks(input, QStringLiteral("pwd"));
    // Both lines are still in the input, so Ctrl+Enter inserted a break and sent nothing.
    QCOMPARE(input->toPlainText(), QStringLiteral("ls\npwd"));
    QTest::keyClick(input, Qt::Key_Return);
    // The inner break stays a line feed; only the end of the whole text gets a carriage return.
    QTRY_COMPARE_WITH_TIMEOUT(peer.received, QByteArray("ls\npwd\r"), 5000);
    QCOMPARE(input->toPlainText(), QString());
}

// QTEST_MAIN creates a full QApplication, which the widgets in these tests need.
QTEST_MAIN(CommandWindowTest)
#include "tst_command_window.moc"
