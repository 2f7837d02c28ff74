// The Sessions tree built from the settings document: folders, sort orders,
// the filter, and the folders kept expanded.
#include "../common/session_tree_helpers.h"
#include "profile_file.h"
#include "window/window.h"

#include <QJsonArray>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

namespace {

// The fixed protocol and host reappear in the tool tips that itemsCarryIconsAndToolTips() expects,
// so a change here breaks that test. Without a folder the key is still written, as an empty
// string.
QJsonObject session(const QString &id, const QString &name, const QString &folder = QString())
{
    return QJsonObject{{"id", id}, {"name", name}, {"folder", folder}, {"protocol", "SSH2"}, {"host", "h"}};
}

QStringList texts(const QList<QTreeWidgetItem *> &items)
{
    QStringList result;
    for (const QTreeWidgetItem *item : items)
        result << item->text(0);
    return result;
}

// Copies the direct children only. The invisible root item works as a parent too, which is how the
// tests reach the top level; a null parent is not handled.
QList<QTreeWidgetItem *> children(QTreeWidgetItem *parent)
{
    QList<QTreeWidgetItem *> result;
    for (int i = 0; i < parent->childCount(); ++i)
        result << parent->child(i);
    return result;
}

// Top-level texts with each folder's children in brackets.
QString shape(QTreeWidgetItem *parent)
{
    // Recurses one level per folder, so nested folders give nested brackets, as in
    // "a[b[one,two]],top". A folder without children prints as its bare name and looks just like a
    // session in the result.
    QStringList parts;
    for (QTreeWidgetItem *child : children(parent))
        parts << (child->childCount() ? child->text(0) + '[' + shape(child) + ']' : child->text(0));
    return parts.join(',');
}

} // namespace

// Each test writes a settings file, builds a MainWindow on its directory and compares the
// resulting tree with a string from shape(), so one comparison covers names, nesting and order
// together. Single items are looked up by key: the id for a session, "folder:" plus the path for a
// folder.
class SessionTreeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void namesSortNaturallyOrAlphabetically_data();
    void namesSortNaturallyOrAlphabetically();
    void manualOrderPutsListedKeysFirst();
    void nestedFolderPathsSkipEmptySegments();
    void theFilterMatchesNamesAndWithASlashFolders_data();
    void theFilterMatchesNamesAndWithASlashFolders();
    void expandedFoldersAreStoredOnlyWithAnEmptyFilter();
    void aRebuildKeepsExpansionSelectionAndCurrentItem();
    void itemsCarryIconsAndToolTips();

private:
    // One directory serves the whole run, so a settings file left by one test would be read by the
    // next if init() did not delete it.
    QTemporaryDir temp;
};

// Qt Test calls this before every test function and again before each data row. Removing a file
// that is not there just returns false, which is ignored here.
void SessionTreeTest::init()
{
    QFile::remove(temp.filePath("settings.json"));
}

void SessionTreeTest::namesSortNaturallyOrAlphabetically_data()
{
    QTest::addColumn<QString>("sort");
    QTest::addColumn<QString>("expected");
    // Natural order compares digit runs as numbers, 1, 2, 3, 10. The folder host3 takes its place
    // among the sessions by name instead of being grouped apart.
    QTest::newRow("natural") << "Natural" << "Host1,host2,host3[],host10";
    // Compared character by character, host10 comes before host2 because '1' sorts before '2'.
    QTest::newRow("alphabetical") << "Alphabetical" << "Host1,host10,host2,host3[]";
    QTest::newRow("missing means natural") << "" << "Host1,host2,host3[],host10";
}

void SessionTreeTest::namesSortNaturallyOrAlphabetically()
{
    QFETCH(QString, sort);
    QFETCH(QString, expected);
    QJsonObject settings{{"sessions", QJsonArray{session("a", "host10"), session("b", "host2"), session("c", "Host1")}},
                         {"folders", QJsonArray{"host3"}}};
    // The row with the empty sort leaves the whole "global" object out, so it tests the fallback
    // for a missing setting, not an empty value.
    if (!sort.isEmpty())
        settings.insert("global", QJsonObject{{"sessionSort", sort}});
    QVERIFY(writeProfileFile(temp.path(), settings));
    MainWindow window(temp.path(), true);
    // The brackets in the rows only mark host3 as the folder for the reader. shape() prints no
    // brackets for an empty folder, so they are removed before the comparison.
    expected.replace("[]", "");
    QCOMPARE(shape(window.sessionTree->invisibleRootItem()), expected);
}

void SessionTreeTest::manualOrderPutsListedKeysFirst()
{
    QVERIFY(writeProfileFile(temp.path(), {{"global", QJsonObject{{"sessionSort", "Manual"}}},
                                           {"sessions", QJsonArray{session("a", "alpha"), session("b", "beta", "Lab"),
                                                                   session("c", "gamma"), session("d", "delta")}},
                                           {"folders", QJsonArray{"Zoo"}}}));
    MainWindow window(temp.path(), true);
    // With no order stored yet, the listed folder Zoo comes first and the sessions follow in the
    // order of their records. Lab has no entry of its own in "folders" and appears where its first
    // session, beta, stands.
    QCOMPARE(shape(window.sessionTree->invisibleRootItem()), QString("Zoo,alpha,Lab[beta],gamma,delta"));

    // "c" is listed twice and takes its second position.
    window.config.setSessionOrder(QJsonArray{"c", "d", "folder:Lab", "c"});
    window.refreshTree();
    // With c counted at its last place the list reads d, folder:Lab, c, which gives delta, Lab,
    // gamma. Zoo and alpha are not listed and follow in the order they had before.
    QCOMPARE(shape(window.sessionTree->invisibleRootItem()), QString("delta,Lab[beta],gamma,Zoo,alpha"));
}

void SessionTreeTest::nestedFolderPathsSkipEmptySegments()
{
    // "a//b/" and "a/b" both reduce to the segments a and b, so one and two share a folder. "//"
    // has no segments left, which puts top at the root.
    QVERIFY(writeProfileFile(temp.path(), {{"sessions", QJsonArray{session("a", "one", "a//b/"),
                                                                   session("b", "two", "a/b"),
                                                                   session("c", "top", "//")}}}));
    MainWindow window(temp.path(), true);
    QCOMPARE(shape(window.sessionTree->invisibleRootItem()), QString("a[b[one,two]],top"));
    // The key holds the cleaned full path, while the item's text is only the last segment.
    QVERIFY(treeItemByKey(window.sessionTree, "folder:a/b"));
    QCOMPARE(treeItemByKey(window.sessionTree, "folder:a/b")->text(0), QString("b"));
}

void SessionTreeTest::theFilterMatchesNamesAndWithASlashFolders_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("expected");
    // Case is ignored. Prod appears only as the parent of the matching web1, and its other
    // session, db, is left out.
    QTest::newRow("name") << "WEB" << "Prod[web1],webhooks";
    // The slash turns the match to folders, so Prod keeps both sessions although neither name
    // contains "prod". Production is listed as well, so the text need not be the whole folder
    // name.
    QTest::newRow("folder with slash") << "prod/" << "Prod[db,web1],Production";
    // Without a slash Prod is gone, although its own name contains the text, because neither of
    // its sessions matches. Production has no sessions and stays by its own name.
    QTest::newRow("folder without slash") << "prod" << "Production";
    QTest::newRow("lone slash shows all") << "/" << "Prod[db,web1],Production,Test[x],webhooks";
}

void SessionTreeTest::theFilterMatchesNamesAndWithASlashFolders()
{
    QFETCH(QString, filter);
    QFETCH(QString, expected);
    QVERIFY(writeProfileFile(temp.path(), {{"sessions", QJsonArray{session("1", "web1", "Prod"),
                                                                   session("2", "db", "Prod"), session("3", "webhooks"),
                                                                   session("4", "x", "Test")}},
                                           {"folders", QJsonArray{"Production"}}}));
    MainWindow window(temp.path(), true);
    window.sessionFilter->setText(filter);
    QCOMPARE(shape(window.sessionTree->invisibleRootItem()), expected);
    // A filter with real text must leave every folder that has children open, or matches would be
    // hidden inside closed ones. The lone slash is exempt from this check.
    if (filter != "/") {
        for (QTreeWidgetItemIterator it(window.sessionTree); *it; ++it)
            QVERIFY((*it)->childCount() == 0 || (*it)->isExpanded());
    }
}

void SessionTreeTest::expandedFoldersAreStoredOnlyWithAnEmptyFilter()
{
    QVERIFY(writeProfileFile(temp.path(),
                             {{"sessions", QJsonArray{session("1", "one", "A/B"), session("2", "two", "C")}}}));
    MainWindow window(temp.path(), false);
    // Building the tree must not write the key; it first appears when a folder is expanded.
    QVERIFY(!window.config.root.contains("expandedFolders"));

    // setExpanded() on a closed folder emits the same signal as a click in the tree, so this
    // stands in for the user.
    treeItemByKey(window.sessionTree, "folder:A")->setExpanded(true);
    treeItemByKey(window.sessionTree, "folder:A/B")->setExpanded(true);
    QCOMPARE(window.config.root.value("expandedFolders").toArray(), (QJsonArray{"folder:A", "folder:A/B"}));
    // A second Config on the same directory reads the file, which proves that the list reached the
    // disk and not just the window's memory.
    Config reloaded(temp.path());
    QVERIFY2(reloaded.load(), qPrintable(reloaded.error));
    QCOMPARE(reloaded.root.value("expandedFolders").toArray(), (QJsonArray{"folder:A", "folder:A/B"}));

    // Expansions the filter makes, and user changes while it holds text, are not kept.
    window.sessionFilter->setText("/");
    treeItemByKey(window.sessionTree, "folder:C")->setExpanded(true);
    // This time the filter itself has to open C to show its match, and the stored list must still
    // be the one from before the filter was used.
    window.sessionFilter->setText("two");
    QVERIFY(treeItemByKey(window.sessionTree, "folder:C")->isExpanded());
    QCOMPARE(window.config.root.value("expandedFolders").toArray(), (QJsonArray{"folder:A", "folder:A/B"}));

    // The filter has to be empty before the collapse, since expansion changes are stored only
    // then. A/B can now leave the list.
    window.sessionFilter->clear();
    treeItemByKey(window.sessionTree, "folder:A/B")->setExpanded(false);
    QCOMPARE(window.config.root.value("expandedFolders").toArray(), (QJsonArray{"folder:A", "folder:C"}));
}

void SessionTreeTest::aRebuildKeepsExpansionSelectionAndCurrentItem()
{
    // "folder:gone" names a folder that no session or folder list provides; such a stale key must
    // not disturb the others.
    QVERIFY(writeProfileFile(temp.path(), {{"sessions", QJsonArray{session("1", "one", "A"), session("2", "two", "A"),
                                                                   session("3", "three")}},
                                           {"expandedFolders", QJsonArray{"folder:A", "folder:gone"}}}));
    MainWindow window(temp.path(), true);
    QVERIFY(treeItemByKey(window.sessionTree, "folder:A")->isExpanded());
    treeItemByKey(window.sessionTree, "1")->setSelected(true);
    treeItemByKey(window.sessionTree, "3")->setSelected(true);
    // NoUpdate moves the current item without touching the selection. That leaves 1 and 3 selected
    // and 2 current, so the rebuild has to restore the two states separately.
    window.sessionTree->setCurrentItem(treeItemByKey(window.sessionTree, "2"), 0, QItemSelectionModel::NoUpdate);

    window.config.removeSession("3");
    window.refreshTree();
    // Session 3 was selected but no longer exists, so only one stays selected. Items are looked up
    // again by key after the rebuild instead of being held as pointers across it.
    QCOMPARE(texts(window.sessionTree->selectedItems()), QStringList{"one"});
    QCOMPARE(window.sessionTree->currentItem()->data(0, Qt::UserRole).toString(), QString("2"));
    QVERIFY(treeItemByKey(window.sessionTree, "folder:A")->isExpanded());
}

void SessionTreeTest::itemsCarryIconsAndToolTips()
{
    QJsonObject serial = session("1", "modem");
    // insert() replaces the "SSH2" that session() has set.
    serial.insert("protocol", "Serial");
    serial.insert("description", "Bench modem");
    QVERIFY(writeProfileFile(temp.path(), {{"sessions", QJsonArray{serial, session("2", "box")}}}));
    MainWindow window(temp.path(), true);
    QCOMPARE(treeItemByKey(window.sessionTree, "1")->toolTip(0), QString("Bench modem\nSerial h"));
    // The tool tip is the description, a line break, then protocol and host. Without a description
    // the first line stays empty, so the text starts with the break.
    QCOMPARE(treeItemByKey(window.sessionTree, "2")->toolTip(0), QString("\nSSH2 h"));
    QVERIFY(!treeItemByKey(window.sessionTree, "1")->icon(0).isNull());
}

QTEST_MAIN(SessionTreeTest)
#include "tst_session_tree.moc"
