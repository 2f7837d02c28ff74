/*
 * Checks MainWindow through its widgets, its public members and the settings file it writes. Each
 * test builds a window of its own on one shared temporary directory, and init() removes
 * settings.json first, so a test meets an empty profile unless it writes one itself. Tabs are put
 * straight into a group, mostly by addPage(), which leaves them idle and keeps layout tests
 * independent of running sessions. Where a message box is expected, a ModalDriver has to exist
 * before the box opens, because a modal box blocks its caller until it is answered.
 */
#include "session/session.h"
#include "menu_entry.h"
#include "window/window.h"
#include "modal_driver.h"

#include <QAction>
#include <QComboBox>
#include <QDockWidget>
#include <QFile>
#include <QJsonDocument>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolBar>
#include <QTreeWidget>
#include <QtTest>

namespace {

// A file that cannot be opened reads as empty bytes, the same as an empty file, so callers that
// care check for existence separately.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The page keeps to the window's own config, so it belongs in a group of that same window.
// addTab() makes the group its owner; the returned pointer is only borrowed.
SessionPage *addPage(MainWindow &window, QTabWidget *group, const QString &name)
{
    auto *page = new SessionPage(&window.config, window.config.effective(QJsonObject{{"name", name}, {"protocol", "Local Shell"}}));
    group->addTab(page, name);
    return page;
}

// Labels come in index order, so comparing the list checks the order of the tabs as well as their
// presence.
QStringList tabTexts(QTabWidget *group)
{
    QStringList texts;
    for (int i = 0; i < group->count(); ++i)
        texts << group->tabText(i);
    return texts;
}

} // namespace

class WindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void furnitureCarriesTheNamesStoredStatesUse();
    void menusHoldTheirEntriesAndShortcuts_data();
    void menusHoldTheirEntriesAndShortcuts();
    void splittingThreeTimesGivesFourEqualGroups();
    void collapsingAppendsLaterGroupsLastFirst();
    void nextPaneCyclesAndMoveTabMakesASecondGroup();
    void nextAndPreviousTabWrap();
    void broadcastToggleSetsTheScopeBothWays();
    void workspaceRecordsGroupsAndTabs();
    void autosaveOffKeepsTheFileUntilAForcedSave();
    void aChangeByAnotherInstanceIsReportedAndKept();
    void aDamagedProfileShowsRecoveryAndStaysUntouched();
    void closeWithIdleTabsAsksNothingAndSaves();

private:
    // Lives as long as the test object, so whatever one test writes is still there for the next
    // unless init() removes it.
    QTemporaryDir temp;
};

// Qt Test calls this before each test function and again before each data row. A failure here
// skips the test that would have followed.
void WindowTest::init()
{
    QVERIFY(temp.isValid());
    // The result is ignored on purpose: before the first test there is no file to remove.
    QFile::remove(temp.filePath("settings.json"));
}

// QMainWindow finds docks and toolbars in a stored state by their objectName, so renaming one here
// means that states saved earlier no longer place it.
void WindowTest::furnitureCarriesTheNamesStoredStatesUse()
{
    MainWindow window(temp.path(), false);
    QCOMPARE(window.windowTitle(), QString("Corvaso Terminal"));
    QCOMPARE(window.minimumSize(), QSize(800, 500));
    // findChild() gives null for a wrong type as well as for a wrong name; passing the name as
    // message tells which one of the list failed.
    for (const char *name : {"sessionsDock", "activeDock", "commandsDock", "commandDock", "messagesDock"})
        QVERIFY2(window.findChild<QDockWidget *>(name), name);
    for (const char *name : {"mainToolbar", "buttonBar"})
        QVERIFY2(window.findChild<QToolBar *>(name), name);
    QVERIFY(window.findChild<QAction *>("bbsDirectoryAction"));
    for (const char *name : {"themeChoice_System", "themeChoice_Light", "themeChoice_Dark"})
        QVERIFY2(window.findChild<QAction *>(name), name);
    QCOMPARE(window.sessionTree->objectName(), QString("sessionTree"));
    QCOMPARE(window.commandTree->objectName(), QString("commandTree"));
    QCOMPARE(window.tabGroups().size(), 1);
    QCOMPARE(window.activeGroup.data(), window.tabGroups().first());
    QCOMPARE(window.scopeCombo->currentText(), QString("Active session"));
    QCOMPARE(window.activityLog->maximumBlockCount(), 1000);
    // A missing settings.json still leaves the profile writable, unlike the damaged file tested
    // further down.
    QVERIFY(!window.config.noSave);
}

// Qt Test runs this first and then the test of the same name once for each row. An empty shortcut
// means that the entry must have none, since an empty key sequence prints as an empty string.
void WindowTest::menusHoldTheirEntriesAndShortcuts_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("shortcut");
    QTest::newRow("new session") << "&File" << "New session…" << "Ctrl+Shift+S";
    QTest::newRow("close tab") << "&File" << "Close tab" << "Ctrl+Shift+W";
    QTest::newRow("find previous") << "&Edit" << "Find Previous" << "Shift+F3";
    QTest::newRow("full screen") << "&View" << "Full screen" << "F11";
    QTest::newRow("zmodem upload") << "&Transfer" << "Zmodem upload…" << "F8";
    QTest::newRow("run last script") << "&Script" << "Run Last Script Again" << "Ctrl+F12";
    QTest::newRow("next split pane") << "&Window" << "Next split pane" << "F6";
    QTest::newRow("previous tab") << "&Window" << "Previous tab" << "Ctrl+Shift+Tab";
    QTest::newRow("sync now") << "&Tools" << "Sync Now" << "";
    QTest::newRow("about") << "&Help" << "About Corvaso Terminal" << "";
}

void WindowTest::menusHoldTheirEntriesAndShortcuts()
{
    QFETCH(QString, menu);
    QFETCH(QString, entry);
    QFETCH(QString, shortcut);
    MainWindow window(temp.path(), false);
    QAction *found = menuEntry(window, menu, entry);
    // QVERIFY2 returns from the test on failure, so the next line never dereferences a null entry.
    QVERIFY2(found, qPrintable(entry));
    // toString() uses the portable form by default, so the texts in the table hold whatever the
    // language of the system.
    QCOMPARE(found->shortcut().toString(), shortcut);

    QStringList menus;
    for (QAction *menuAction : window.menuBar()->actions())
        menus << menuAction->text();
    // Comparing the whole list fixes the order of the menus and also fails on an additional one.
    QCOMPARE(menus, QStringList({"&File", "&Edit", "&View", "&Options", "&Transfer", "&Script", "&Tools", "&Window",
                                 "&Help"}));
    const QAction *quick = menuEntry(window, "&File", "Quick Connect…");
    // shortcut() would give only the first key sequence; this entry has two, and their order
    // counts in the comparison.
    QCOMPARE(quick->shortcuts(), QList<QKeySequence>({QKeySequence("F4"), QKeySequence("Ctrl+Shift+O")}));
}

void WindowTest::splittingThreeTimesGivesFourEqualGroups()
{
    MainWindow window(temp.path(), false);
    window.resize(1280, 840);
    window.show();
    // The splitter has real sizes only after the window has been laid out, so they are read after
    // it is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    for (int i = 0; i < 3; ++i)
        window.split(Qt::Horizontal);
    const QList<QTabWidget *> groups = window.tabGroups();
    QCOMPARE(groups.size(), 4);
    // Each split appends an empty group and makes it the active one: one group plus three splits
    // gives four, the last being active and without a current page.
    QCOMPARE(window.activeGroup.data(), groups.last());
    QCOMPARE(groups.last()->count(), 0);
    QVERIFY(window.current() == nullptr);
    const QList<int> sizes = window.splitter->sizes();
    // Whole pixels cannot always be shared out evenly: 1265 pixels over four groups would be 317,
    // 316, 316 and 316, hence the tolerance of one.
    for (int size : sizes)
        QVERIFY2(qAbs(size - sizes.first()) <= 1, qPrintable(QString::number(size)));
    QCOMPARE(window.workspace().value("orientation").toString(), QString("horizontal"));
    // The record holds one orientation for all groups, so a single vertical split changes it
    // although the three before were horizontal.
    window.split(Qt::Vertical);
    QCOMPARE(window.workspace().value("orientation").toString(), QString("vertical"));
}

void WindowTest::collapsingAppendsLaterGroupsLastFirst()
{
    MainWindow window(temp.path(), false);
    QTabWidget *x = window.tabGroups().first();
    addPage(window, x, "X1");
    window.split(Qt::Horizontal);
    // Taken now because the next split moves activeGroup on to the third group.
    QTabWidget *y = window.activeGroup;
    addPage(window, y, "Y1");
    addPage(window, y, "Y2");
    window.split(Qt::Horizontal);
    addPage(window, window.activeGroup, "Z1");
    window.collapseGroups();
    QCOMPARE(window.tabGroups().size(), 1);
    // From X1 | Y1 Y2 | Z1 the last group is emptied into the first one, then the middle group.
    // Groups go in backwards, but tabs keep their order within a group.
    QCOMPARE(tabTexts(x), QStringList({"X1", "Z1", "Y1", "Y2"}));
    QCOMPARE(window.activeGroup.data(), x);
    QCOMPARE(window.sessions().size(), 4);
}

void WindowTest::nextPaneCyclesAndMoveTabMakesASecondGroup()
{
    MainWindow window(temp.path(), false);
    QTabWidget *first = window.tabGroups().first();
    window.nextSplitPane();  // one group: nothing
    QCOMPARE(window.activeGroup.data(), first);

    SessionPage *page = addPage(window, first, "Only");
    first->setCurrentWidget(page);
    // Moving acts on the current tab of the active group, so both are set explicitly before the
    // call.
    window.activeGroup = first;
    window.moveTabToNextGroup();
    QCOMPARE(window.tabGroups().size(), 2);
    QTabWidget *second = window.tabGroups().at(1);
    QCOMPARE(first->count(), 0);  // the emptied source stays
    // The same page object has moved; a new page built from the same profile would fail here.
    QCOMPARE(second->widget(0), page);
    QCOMPARE(window.activeGroup.data(), second);
    QCOMPARE(window.current(), page);
    QCOMPARE(window.groupFor(page), second);

    // With two groups, stepping on from the second wraps to the first, and the next step returns
    // to the second.
    window.nextSplitPane();
    QCOMPARE(window.activeGroup.data(), first);
    window.nextSplitPane();
    QCOMPARE(window.activeGroup.data(), second);
}

void WindowTest::nextAndPreviousTabWrap()
{
    MainWindow window(temp.path(), false);
    QTabWidget *group = window.tabGroups().first();
    window.stepTab(true);  // empty group: nothing happens
    for (const char *name : {"A", "B", "C"})
        addPage(window, group, name);
    window.activeGroup = group;
    // Starts on the last of three tabs, so one step forward has to wrap from 2 to 0 and one step
    // back from 0 to 2.
    group->setCurrentIndex(2);
    window.stepTab(true);
    QCOMPARE(group->currentIndex(), 0);
    window.stepTab(false);
    QCOMPARE(group->currentIndex(), 2);
}

void WindowTest::broadcastToggleSetsTheScopeBothWays()
{
    MainWindow window(temp.path(), false);
    QTabWidget *group = window.activeGroup;
    window.toggleBroadcast();
    QVERIFY(group->property("broadcast").toBool());
    QCOMPARE(window.scopeCombo->currentText(), QString("Selected groups"));
    // The scope is moved away first; otherwise the last check would pass even if switching
    // broadcast off left the combo box alone.
    window.scopeCombo->setCurrentText("All sessions");
    window.toggleBroadcast();
    QVERIFY(!group->property("broadcast").toBool());
    QCOMPARE(window.scopeCombo->currentText(), QString("Selected groups"));
}

void WindowTest::workspaceRecordsGroupsAndTabs()
{
    MainWindow window(temp.path(), false);
    QJsonObject saved{{"name", "Saved"}, {"protocol", "Telnet"}, {"host", "h"}};
    QVERIFY(window.config.putSession(saved));
    // Read back from the config because saved was built without an id, and the savedId check below
    // needs the stored one.
    const QJsonObject stored = window.config.sessions().first().toObject();
    auto *savedPage = new SessionPage(&window.config, window.config.effective(stored));
    window.activeGroup->addTab(savedPage, "Saved");
    addPage(window, window.activeGroup, "Unsaved");
    // Index 1 rather than 0, since toInt() also gives 0 for a missing key.
    window.activeGroup->setCurrentIndex(1);
    window.toggleBroadcast();

    const QJsonObject record = window.workspace();
    const QJsonArray groups = record.value("groups").toArray();
    QCOMPARE(groups.size(), 1);
    const QJsonObject group = groups.first().toObject();
    QCOMPARE(group.value("active").toInt(), 1);
    QVERIFY(group.value("broadcast").toBool());
    const QJsonArray tabs = group.value("tabs").toArray();
    QCOMPARE(tabs.size(), 2);
    QCOMPARE(tabs.at(0).toObject().value("savedId").toString(), stored.value("id").toString());
    QCOMPARE(tabs.at(1).toObject().value("savedId").toString(), QString());
    // The default of true makes a missing key fail, so this proves that false was really recorded.
    QCOMPARE(tabs.at(0).toObject().value("connected").toBool(true), false);
    QCOMPARE(tabs.at(0).toObject().value("profile").toObject().value("host").toString(), QString("h"));
    // JSON has no type for raw bytes, so the geometry is stored as Base64 text and has to decode
    // to something.
    QVERIFY(!QByteArray::fromBase64(record.value("geometry").toString().toLatin1()).isEmpty());
    QCOMPARE(record.value("sizes").toArray().size(), 1);
}

void WindowTest::autosaveOffKeepsTheFileUntilAForcedSave()
{
    MainWindow window(temp.path(), false);
    window.config.setGlobal("autosave", false);
    // An unforced save still refreshes the workspace and window state held in memory; with
    // autosave off just the writing is left out. The forced save below then writes the file.
    window.save(false);
    QVERIFY(!QFile::exists(temp.filePath("settings.json")));
    QVERIFY(window.config.root.contains("lastWorkspace"));
    QVERIFY(window.config.root.contains("windowState"));
    window.save(true);
    const QJsonObject written = QJsonDocument::fromJson(readBytes(temp.filePath("settings.json"))).object();
    QCOMPARE(written.value("lastWorkspace").toObject().value("groups").toArray().size(), 1);
    QVERIFY(written.value("windowGeometry").isString());
}

void WindowTest::aChangeByAnotherInstanceIsReportedAndKept()
{
    MainWindow window(temp.path(), false);
    // Creates the file first, so the second Config loads the state this window knows and then
    // changes it behind the window's back.
    window.save(false);
    Config other(temp.path());
    QVERIFY(other.load());
    other.setFolders(QJsonArray({"Elsewhere"}));
    QVERIFY(other.save());
    const QByteArray otherBytes = readBytes(temp.filePath("settings.json"));

    ModalDriver watcher({ModalDriver::press(QMessageBox::Ok)});
    window.save(false);
    QVERIFY(answeredAll(watcher));
    QCOMPARE(watcher.shown.value(0).title, QString("Save settings"));
    QCOMPARE(watcher.shown.value(0).text,
             QString("This profile changed in another instance. Export your changes and reload before saving."));
    // Equal bytes show that the refused save left the other instance's folders in place.
    QCOMPARE(readBytes(temp.filePath("settings.json")), otherBytes);
}

void WindowTest::aDamagedProfileShowsRecoveryAndStaysUntouched()
{
    // The JSON breaks off inside the array, so it cannot be parsed.
    const QByteArray damaged = "{\"schema\": 1, \"sessions\": [";
    QFile file(temp.filePath("settings.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(damaged);
    file.close();
    {
        // The inner block destroys the window before the bytes are compared, which covers anything
        // written during destruction too.
        MainWindow window(temp.path(), false);
        QVERIFY(window.config.noSave);
        ModalDriver watcher({ModalDriver::press(QMessageBox::Ok)});
        // The recovery box comes from the event loop after the constructor has returned, so the
        // driver made after the window is still in time to answer it.
        QTRY_COMPARE(watcher.shown.value(0).title, QString("Profile recovery"));
        QVERIFY(watcher.shown.value(0).text.startsWith(
            "Settings are invalid or use an unsupported schema. Original file preserved.\nThis profile is read-only"));
        // Neither a forced save nor closing may write while noSave is set.
        window.save(true);
        window.close();
    }
    QCOMPARE(readBytes(temp.filePath("settings.json")), damaged);
}

void WindowTest::closeWithIdleTabsAsksNothingAndSaves()
{
    MainWindow window(temp.path(), false);
    addPage(window, window.activeGroup, "Idle");
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.close());  // no question box: idle tabs do not make the window busy
    // init() removed the file and nothing here saves explicitly, so closing must have written it.
    QVERIFY(QFile::exists(temp.filePath("settings.json")));
}

// Supplies main() with an application object. The moc output is included below because the
// Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(WindowTest)
#include "tst_window.moc"
