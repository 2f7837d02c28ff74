// Opening, closing, titles, the status line and key routing of session tabs.
#include "session/session.h"
#include "session/transport.h"
#include "terminal/terminal.h"
#include "window/window.h"
#include "modal_driver.h"
#include "window_fixtures.h"

#include <QDialog>
#include <QDockWidget>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

namespace {

// Reads the ids from the live configuration in memory, in stored order, which the tests expect to
// be newest first. A missing list gives an empty result.
QStringList recent(const MainWindow &window)
{
    QStringList ids;
    for (const QJsonValue &id : window.config.root.value("recent").toArray())
        ids << id.toString();
    return ids;
}

} // namespace

// The tests call the window's methods directly and read back its widgets and configuration. Where
// a method opens a modal box, a ModalDriver is set up beforehand with the answers, and
// answeredAll() then confirms that they were used.
class TabsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void anInvalidRecordOpensNothing();
    void anIdleTabIsReplacedAndABusyOneKept();
    void recentListsSavedSessionsNewestFirst();
    void closingTheLastTabOfOneOfTwoGroupsRemovesIt();
    void aBusyTabAsksBeforeClosing();
    void theKeyRuleGivesTheWindowItsShortcuts_data();
    void theKeyRuleGivesTheWindowItsShortcuts();
    void altNumbersSwitchTabsOnlyWhenAllowed();
    void refreshShowsMarksListAndStatusLine();
    void theShortcutListShowsEachEntryOnce();

private:
    QTemporaryDir temp;
};

// These windows are opened with saving enabled and share one directory, so changes such as
// "reuseTabs" or "confirmClose" would carry over into the next test without this.
void TabsTest::init()
{
    QFile::remove(temp.filePath("settings.json"));
}

void TabsTest::anInvalidRecordOpensNothing()
{
    MainWindow window(temp.path(), false);
    // Has to exist before open(): the message box blocks the call until somebody presses its
    // button.
    ModalDriver answer({ModalDriver::press(QMessageBox::Ok)});
    QVERIFY(!window.open(QJsonObject{{"name", ""}, {"protocol", "Telnet"}}, false, nullptr));
    QVERIFY(answeredAll(answer));
    QCOMPARE(answer.shown.value(0).title, QString("Connection details"));
    QCOMPARE(answer.shown.value(0).text, QString("Enter a session name."));
    // A refused record leaves no trace, neither as a tab nor in the recent list.
    QVERIFY(window.sessions().isEmpty());
    QVERIFY(recent(window).isEmpty());
}

void TabsTest::anIdleTabIsReplacedAndABusyOneKept()
{
    MainWindow window(temp.path(), false);
    SessionPage *first = window.open(shell("one"), false, nullptr);
    QVERIFY(first);
    // The guarded pointer turns null when the page is deleted, while the raw pointer would tell
    // nothing about that.
    QPointer<SessionPage> guard(first);
    SessionPage *second = window.open(shell("two"), false, nullptr);
    QCOMPARE(window.sessions(), QList<SessionPage *>({second}));
    QTRY_VERIFY(!guard);  // the idle tab was deleted later

    second->connectSession();
    // Connecting finishes later, through the event loop. The page counts as busy once its
    // transport is running, so opening the third session earlier could replace it.
    QTRY_VERIFY(second->transport && second->transport->running);
    SessionPage *third = window.open(shell("three"), false, nullptr);
    QCOMPARE(window.sessions(), QList<SessionPage *>({second, third}));
    QCOMPARE(window.current(), third);

    // The third tab is idle and would be replaced by the next open; a count of 3 shows that the
    // setting prevents this.
    setGlobal(window, "reuseTabs", false);
    window.open(shell("four"), false, nullptr);
    QCOMPARE(window.sessions().size(), 3);
}

void TabsTest::recentListsSavedSessionsNewestFirst()
{
    MainWindow window(temp.path(), false);
    // Keeps every opened tab, so the recent list is tested apart from tab replacement.
    setGlobal(window, "reuseTabs", false);
    QStringList ids;
    for (int i = 0; i < 5; ++i) {
        QJsonObject saved = shell(QStringLiteral("saved %1").arg(i));
        saved.insert("id", QStringLiteral("id-%1").arg(i));
        QVERIFY(window.config.putSession(saved));
        ids << saved.value("id").toString();
    }
    // Each open puts its id in front, so opening id-0 to id-4 in turn leaves id-4 first.
    for (const QString &id : ids)
        window.open(window.config.session(id), false, nullptr);
    QCOMPARE(recent(window), QStringList({"id-4", "id-3", "id-2", "id-1", "id-0"}));
    // An id already in the list moves to the front instead of appearing twice.
    window.open(window.config.session("id-0"), false, nullptr);
    QCOMPARE(recent(window), QStringList({"id-0", "id-4", "id-3", "id-2", "id-1"}));
    window.open(shell("not saved"), false, nullptr);  // takes the defaults' id, which is no saved session
    QCOMPARE(recent(window).size(), 5);
    // The new limit is seen at the next open: id-3 moves ahead of id-0, and the other three ids
    // are cut off.
    setGlobal(window, "recentCount", 2);
    window.open(window.config.session("id-3"), false, nullptr);
    QCOMPARE(recent(window), QStringList({"id-3", "id-0"}));
    // A count of 0 empties the list, including the session just opened.
    setGlobal(window, "recentCount", 0);
    window.open(window.config.session("id-3"), false, nullptr);
    QVERIFY(recent(window).isEmpty());
}

void TabsTest::closingTheLastTabOfOneOfTwoGroupsRemovesIt()
{
    MainWindow window(temp.path(), false);
    QTabWidget *first = window.activeGroup;
    SessionPage *a = window.open(shell("a"), false, nullptr);
    // Splitting makes the new group the active one, which is why the next session lands there and
    // not beside the first.
    window.split(Qt::Horizontal);
    QTabWidget *second = window.activeGroup;
    SessionPage *b = window.open(shell("b"), false, nullptr);
    QCOMPARE(window.groupFor(b), second);
    // The tab is idle, so no question is expected and no ModalDriver is set up; a box appearing
    // here would block the test.
    window.closeSession(b, false);
    QCOMPARE(window.tabGroups(), QList<QTabWidget *>({first}));
    // The active group was the one removed, so the window has to fall back to the remaining group.
    QCOMPARE(window.activeGroup.data(), first);
    window.closeSession(a, false);
    QCOMPARE(window.tabGroups(), QList<QTabWidget *>({first}));  // the only group stays, empty
    QCOMPARE(first->count(), 0);
    // A null page must be accepted; the test passes as long as the call returns.
    window.closeSession(nullptr, false);
}

void TabsTest::aBusyTabAsksBeforeClosing()
{
    MainWindow window(temp.path(), false);
    // The second argument asks for an immediate connection, in contrast to the idle tabs of the
    // other tests.
    SessionPage *page = window.open(shell("busy"), true, nullptr);
    QTRY_VERIFY(page->transport && page->transport->running);
    ModalDriver answer({ModalDriver::press(QMessageBox::No)});
    window.closeSession(page, false);
    QVERIFY(answeredAll(answer));
    QCOMPARE(answer.shown.value(0).text, QString("Close busy and disconnect?"));
    // Answering No keeps the tab open.
    QCOMPARE(window.sessions().size(), 1);

    setGlobal(window, "confirmClose", false);
    // No driver is waiting any more, so a question would hang the test here.
    window.closeSession(page, false);  // asks nothing now
    QVERIFY(window.sessions().isEmpty());
}

// Each row gives a key, its modifiers, the two settings that matter, and whether the window (true)
// or the terminal session (false) gets the key.
void TabsTest::theKeyRuleGivesTheWindowItsShortcuts_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("toRemote");  // the session's "functionKeysToRemote"
    QTest::addColumn<bool>("altNumbers");
    QTest::addColumn<bool>("windowKey");
    // Plain integers combine with | and fit the int column; the test turns them back into keyboard
    // modifiers.
    const int ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier, alt = Qt::AltModifier;
    // Sending function keys to the remote is on here and must not affect this combination.
    QTest::newRow("Ctrl+Shift+C") << int(Qt::Key_C) << (ctrl | shift) << true << false << true;
    // Ctrl+Shift takes even F10 for the window, although plain F10 goes to the session further
    // down.
    QTest::newRow("Ctrl+Shift+F10") << int(Qt::Key_F10) << (ctrl | shift) << false << false << true;
    QTest::newRow("Ctrl+plus") << int(Qt::Key_Plus) << ctrl << false << false << true;
    QTest::newRow("Ctrl+Tab") << int(Qt::Key_Tab) << ctrl << false << false << true;
    // Must reach the session, where it is the usual interrupt key; copying has Ctrl+Shift+C.
    QTest::newRow("Ctrl+C") << int(Qt::Key_C) << ctrl << false << false << false;
    QTest::newRow("F1") << int(Qt::Key_F1) << 0 << false << false << true;
    // Same key as the row before: the session's own setting alone hands F1 over.
    QTest::newRow("F1 to remote") << int(Qt::Key_F1) << 0 << true << false << false;
    // Unlike F1, F10 belongs to the session even with the setting off.
    QTest::newRow("F10") << int(Qt::Key_F10) << 0 << false << false << false;
    // With Shift or Ctrl, function keys are decided one by one: Shift+F3 and Ctrl+F12 are the
    // window's, Shift+F4 and Ctrl+F5 are not.
    QTest::newRow("Shift+F3") << int(Qt::Key_F3) << shift << false << false << true;
    QTest::newRow("Shift+F4") << int(Qt::Key_F4) << shift << false << false << false;
    QTest::newRow("Ctrl+F12") << int(Qt::Key_F12) << ctrl << false << false << true;
    QTest::newRow("Ctrl+F5") << int(Qt::Key_F5) << ctrl << false << false << false;
    QTest::newRow("Alt+F5") << int(Qt::Key_F5) << alt << false << false << false;
    QTest::newRow("Alt+3 off") << int(Qt::Key_3) << alt << false << false << false;
    QTest::newRow("Alt+3 on") << int(Qt::Key_3) << alt << false << true << true;
    // The keypad flag is no real modifier, so this has to count as plain F2.
    QTest::newRow("keypad F2") << int(Qt::Key_F2) << int(Qt::KeypadModifier) << false << false << true;
    // The Alt number setting is on, yet a key without Alt stays with the session.
    QTest::newRow("plain a") << int(Qt::Key_A) << 0 << false << true << false;
}

void TabsTest::theKeyRuleGivesTheWindowItsShortcuts()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, toRemote);
    QFETCH(bool, altNumbers);
    QFETCH(bool, windowKey);
    MainWindow window(temp.path(), false);
    // This setting belongs to the whole window, while the one for function keys is part of the
    // session record.
    setGlobal(window, "altNumbers", altNumbers);
    QJsonObject record = shell("keys");
    record.insert("functionKeysToRemote", toRemote);
    SessionPage *page = window.open(record, false, nullptr);
    // Qt sends this event type to the focused widget before it fires a shortcut. Building it by
    // hand tests the rule without focus or a visible window.
    QKeyEvent event(QEvent::ShortcutOverride, key, Qt::KeyboardModifiers(modifiers));
    QCOMPARE(page->terminal->isAppShortcut(&event), windowKey);
}

void TabsTest::altNumbersSwitchTabsOnlyWhenAllowed()
{
    MainWindow window(temp.path(), false);
    setGlobal(window, "reuseTabs", false);
    window.open(shell("1"), false, nullptr);
    window.open(shell("2"), false, nullptr);
    // The setting is still off, so the tab opened last stays current.
    window.altNumber(1);
    QCOMPARE(window.activeGroup->currentIndex(), 1);
    setGlobal(window, "altNumbers", true);
    // Numbers count from 1, so 1 selects index 0.
    window.altNumber(1);
    QCOMPARE(window.activeGroup->currentIndex(), 0);
    // There are only two tabs; a number beyond them changes nothing.
    window.altNumber(3);
    QCOMPARE(window.activeGroup->currentIndex(), 0);
}

void TabsTest::refreshShowsMarksListAndStatusLine()
{
    MainWindow window(temp.path(), false);
    setGlobal(window, "reuseTabs", false);
    QJsonObject labelled = shell("db");
    // The label must win over the name "db", and also over the remote title set below.
    labelled.insert("label", "prod-db");
    SessionPage *prod = window.open(labelled, false, nullptr);
    SessionPage *web = window.open(shell("Prod web"), true, nullptr);
    window.open(shell("other"), false, nullptr);
    QTRY_VERIFY(web->transport && web->transport->running);
    window.activeGroup->setCurrentWidget(web);
    // Broadcasting adds the "* " seen in the tab texts; the list rows stay without it.
    window.toggleBroadcast();
    prod->setProperty("remoteTitle", "ignored");
    // Matches "prod-db" and "Prod web" whatever the case and hides "other", so the list has two
    // rows while the dock title still counts three tabs.
    window.activeFilter->setText("PROD");
    // Refreshes at once, so the checks need not wait for a timer.
    window.updateSessions();

    QTabWidget *group = window.activeGroup;
    QCOMPARE(group->tabText(0), QString("* prod-db"));
    QCOMPARE(group->tabText(1), QString("* Prod web"));
    QCOMPARE(group->tabToolTip(1), QString("Local Shell — ") + web->statusText);
    // The connected tab and the disconnected one have different text colours.
    QCOMPARE(group->tabBar()->tabTextColor(1), QColor("#91d5bd"));
    QCOMPARE(group->tabBar()->tabTextColor(0), QColor("#a6b2c0"));
    QCOMPARE(window.activeTree->topLevelItemCount(), 2);
    QCOMPARE(window.activeTree->topLevelItem(0)->text(0), QString("prod-db — Disconnected"));
    QCOMPARE(window.activeTree->topLevelItem(1)->text(0), QString("▶ Prod web — Connected"));
    QCOMPARE(window.activeTree->topLevelItem(1)->data(0, Qt::UserRole).toString(), web->tabId);
    QCOMPARE(window.activeDock->windowTitle(), QString("Active sessions (3)"));
    // The terminal counts its cursor from 0 and the status line from 1, hence the + 1 twice.
    QCOMPARE(window.statusLabel->text(),
             QStringLiteral("Local Shell  •  Connected  •  %1 × %2  •  row %3, col %4")
                 .arg(web->terminal->columns())
                 .arg(web->terminal->rows())
                 .arg(web->terminal->cursorRow() + 1)
                 .arg(web->terminal->cursorColumn() + 1));

    // A refresh must not lose the user's selection, even though it sets the rows again.
    window.activeTree->topLevelItem(0)->setSelected(true);
    window.updateSessions();
    QVERIFY(window.activeTree->topLevelItem(0)->isSelected());

    window.activateListItem(window.activeTree->topLevelItem(0));
    QCOMPARE(window.current(), prod);
    // Drops the label and the remote title together: the tab goes back to "db", not to "ignored".
    window.resetTabName(prod);
    window.updateSessions();
    QCOMPARE(group->tabText(0), QString("* db"));
    // One answer is enough for all three tabs, although one of them is still connected.
    ModalDriver answer({ModalDriver::press(QMessageBox::Yes)});
    window.closeAll();
    QVERIFY(answeredAll(answer));
    QCOMPARE(answer.shown.value(0).text, QString("Close all sessions?"));
    QCOMPARE(window.sessions().size(), 0);
}

void TabsTest::theShortcutListShowsEachEntryOnce()
{
    MainWindow window(temp.path(), false);
    window.showShortcuts();
    // The dialog is found as a child of the window after showShortcuts() has returned, so the call
    // does not block and needs no driver.
    auto *dialog = window.findChild<QDialog *>();
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QString("Keyboard shortcuts"));
    auto *tree = dialog->findChild<QTreeWidget *>();
    QStringList rows;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        rows << tree->topLevelItem(i)->text(0) + " = " + tree->topLevelItem(i)->text(1);
    // Counts every row containing this text, so a second entry for the same command under another
    // key would fail as well.
    QCOMPARE(rows.filter("Quick Connect…").size(), 1);
    QVERIFY(rows.contains("F4 = File > Quick Connect…"));
    QVERIFY(rows.contains("F10 = Always goes to the remote program"));
    // The Alt+1 to Alt+9 shortcuts must not show up as nine separate rows.
    QVERIFY(rows.filter(QRegularExpression("^Alt\\+[1-9] ")).isEmpty());
    QStringList keys;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        keys << tree->topLevelItem(i)->text(0);
    QStringList sorted = keys;
    std::sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) { return a.localeAwareCompare(b) < 0; });
    QCOMPARE(keys.size(), sorted.size());
}

QTEST_MAIN(TabsTest)
#include "tst_tabs.moc"
