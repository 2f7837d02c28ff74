// The Sessions tree's context menu and double-click, driven through the
// tree's own signals and mouse events.
#include "../common/session_tree_helpers.h"
#include "modal_driver.h"
#include "tree_edit_fixture.h"
#include "session/session.h"
#include "window/window.h"

#include <QAction>
#include <QDockWidget>
#include <QJsonArray>
#include <QLineEdit>
#include <QMenu>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace {

// Opens the tree's context menu as a right-click would, hands the shown menu
// to `use` and closes it unless `use` already chose an entry.
void withTreeMenu(MainWindow &window, const std::function<void(QMenu &)> &use)
{
    bool shown = false;
    // A timer looks for the menu, because it still fires if opening the menu runs an event loop of
    // its own and the emit below does not return until the menu closes.
    QTimer poller;
    poller.setInterval(5);
    // The lambda captures locals by reference. With the poller as its context the connection ends
    // when the poller goes out of scope, so it cannot run after they are gone.
    QObject::connect(&poller, &QTimer::timeout, &poller, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        // The timer is stopped before `use` runs. If `use` let events through, the poller could
        // otherwise call it a second time.
        poller.stop();
        shown = true;
        use(*menu);
        if (menu->isVisible())
            menu->close();
    });
    poller.start();
    Q_EMIT window.sessionTree->customContextMenuRequested(QPoint(4, 4));
    // If the emit returned at once, this waits for the poller to find the menu. If the menu had
    // its own loop, `shown` is already true.
    QTRY_VERIFY2(shown, "the tree showed no popup menu");
}

// Entry texts with "-" for separators, "(off)" after disabled entries.
QStringList entries(const QMenu &menu)
{
    QStringList result;
    for (const QAction *action : menu.actions()) {
        if (action->isSeparator())
            result << "-";
        else
            result << action->text() + (action->isEnabled() ? "" : " (off)");
        // A shortcut would add a bracketed part to the text. The expected list has none, so the
        // comparison also pins that no entry carries a shortcut.
        if (!action->shortcut().isEmpty())
            result.last() += " [" + action->shortcut().toString() + "]";
    }
    return result;
}

// What the platform delivers: press, release, then a double-click in place of
// the second press, and its release.
void doubleClick(QTreeWidget *tree, QTreeWidgetItem *item)
{
    // visualItemRect() is in viewport coordinates, which is why the events go to the viewport and
    // not to the tree itself.
    const QPoint at = tree->visualItemRect(item).center();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(tree->viewport(), Qt::LeftButton, {}, at);
}

} // namespace

class TreeMenuTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void theMenuHasSixteenEntriesAndMovesOnlyOneUnfilteredItem_data();
    void theMenuHasSixteenEntriesAndMovesOnlyOneUnfilteredItem();
    void aChosenEntryRunsItsOperation();
    void doubleClickingAFolderOpensNothing();
    void doubleClickingASessionConnectsIt();

private:
    QTemporaryDir temp;
};

void TreeMenuTest::init()
{
    // aChosenEntryRunsItsOperation() writes no settings and expects exactly one folder afterwards,
    // so nothing may be left from an earlier test.
    QFile::remove(temp.filePath("settings.json"));
}

void TreeMenuTest::theMenuHasSixteenEntriesAndMovesOnlyOneUnfilteredItem_data()
{
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QString>("filter");
    // Whether the two move entries are enabled. That takes exactly one selected item and an empty
    // filter.
    QTest::addColumn<bool>("movable");
    QTest::newRow("one session") << QStringList{"1"} << "" << true;
    QTest::newRow("one folder") << QStringList{"folder:Lab"} << "" << true;
    QTest::newRow("nothing selected") << QStringList() << "" << false;
    QTest::newRow("two selected") << QStringList{"1", "2"} << "" << false;
    // "web" still matches the selected "web1", so the entries go off because of the filter and not
    // because the item disappeared.
    QTest::newRow("filter text") << QStringList{"1"} << "web" << false;
    QTest::newRow("a lone slash") << QStringList{"1"} << "/" << false;
}

void TreeMenuTest::theMenuHasSixteenEntriesAndMovesOnlyOneUnfilteredItem()
{
    QFETCH(QStringList, selected);
    QFETCH(QString, filter);
    QFETCH(bool, movable);
    QVERIFY(writeTree(temp.path(), QJsonArray{treeSession("1", "web1", "Lab"), treeSession("2", "web2")}));
    MainWindow window(temp.path(), true);
    // The filter is set before the items are looked up, so the keys are resolved in the tree as it
    // is after filtering.
    window.sessionFilter->setText(filter);
    for (const QString &key : std::as_const(selected))
        treeItemByKey(window.sessionTree, key)->setSelected(true);

    // Just the two move entries vary. The others are expected to be enabled in each row, even with
    // nothing selected.
    const QString move = movable ? "" : " (off)";
    // Sixteen entries and two separators, so 18 strings.
    const QStringList expected{"Connect selected", "New session…", "New folder…", "-", "Properties…",
                               "Apply BBS settings…", "SFTP Browser…", "Copy Public Key to Server…", "Rename…",
                               "Cut", "Copy", "Paste", "Delete…", "Refresh", "-",
                               "Move up (manual order)" + move, "Move down (manual order)" + move,
                               "Create desktop shortcut…"};
    QStringList shown;
    // The texts are copied while the menu is open, as withTreeMenu() closes it right after the
    // callback.
    withTreeMenu(window, [&](QMenu &menu) { shown = entries(menu); });
    QCOMPARE(shown, expected);
}

void TreeMenuTest::aChosenEntryRunsItsOperation()
{
    MainWindow window(temp.path(), true);
    // The answers are prepared first, since the dialog may open as soon as the entry is triggered.
    ModalDriver answers({}, {ModalDriver::type("Customers/North"), ModalDriver::press(QMessageBox::Ok)});
    withTreeMenu(window, [](QMenu &menu) {
        // If no entry had this text nothing would be triggered, and the wait for the question
        // below would time out.
        for (QAction *action : menu.actions()) {
            if (action->text() == "New folder…")
                action->trigger();
        }
    });
    // The folder's name is asked without a nested loop: it is there once the answer came.
    QTRY_COMPARE_WITH_TIMEOUT(answers.seen(), QStringList{"New folder|Folder path (use / for nested folders)|"}, 15000);
    // The folder is stored some time after the answer, so this check polls as well.
    QTRY_COMPARE_WITH_TIMEOUT(window.config.root.value("folders").toArray(), QJsonArray{"Customers/North"}, 15000);
    QVERIFY(treeItemByKey(window.sessionTree, "folder:Customers/North"));
}

void TreeMenuTest::doubleClickingAFolderOpensNothing()
{
    QVERIFY(writeTree(temp.path(), QJsonArray{treeSession("1", "web1", "Lab")}));
    MainWindow window(temp.path(), true);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The dock may lie behind another one in a tab group; it has to be in front for the clicks to
    // reach the tree.
    window.sessionsDock->raise();
    QTreeWidgetItem *folder = treeItemByKey(window.sessionTree, "folder:Lab");
    // The folder starts collapsed, so finding it expanded later shows that the double-click
    // arrived.
    QVERIFY(!folder->isExpanded());
    doubleClick(window.sessionTree, folder);
    // The item is looked up again on each try. A rebuild of the tree would leave the pointer
    // `folder` dangling.
    QTRY_VERIFY(treeItemByKey(window.sessionTree, "folder:Lab")->isExpanded());
    // A connection attempt that was merely queued gets its chance to run before the checks that
    // nothing was opened.
    QCoreApplication::processEvents();
    QVERIFY(window.sessions().isEmpty());
    QCOMPARE(window.statusBar()->currentMessage(), QString());
}

void TreeMenuTest::doubleClickingASessionConnectsIt()
{
    QJsonObject raw = treeSession("1", "peer");
    raw.insert("protocol", "Raw TCP");
    raw.insert("host", "127.0.0.1");
    raw.insert("port", 9);
    QVERIFY(writeTree(temp.path(), QJsonArray{raw}));
    MainWindow window(temp.path(), true);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.sessionsDock->raise();
    doubleClick(window.sessionTree, treeItemByKey(window.sessionTree, "1"));
    // The opened page is what counts here. Whether anything answers on that port does not matter
    // to the test.
    QTRY_COMPARE(window.sessions().size(), 1);
    // The id ties the page to the stored session that was clicked.
    QCOMPARE(window.sessions().first()->profile.value("id").toString(), QString("1"));
}

QTEST_MAIN(TreeMenuTest)
#include "tst_tree_menu.moc"
