// Moving sessions and folders by hand: the whole shown order is stored as
// root "sessionOrder" and the sort switches to "Manual".
#include "../common/session_tree_helpers.h"
#include "tree_edit_fixture.h"
#include "window/window.h"

#include <QJsonArray>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString shownOrder(QTreeWidget *tree)
{
    QStringList keys;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        keys << (*it)->data(0, Qt::UserRole).toString();
    return keys.join(',');
}

} // namespace

class ManualOrderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void movingTheLastSessionUpStoresTheShownOrderWithOneSwap();
    void aFolderMovesWithEverythingInside();
    void refusedMovesWriteNothing_data();
    void refusedMovesWriteNothing();

private:
    QTemporaryDir temp;
    QString settings() const { return temp.filePath("settings.json"); }
};

void ManualOrderTest::initTestCase()
{
    if (jqProgram().isEmpty())
        QSKIP("jq is not installed");
}

void ManualOrderTest::init()
{
    QFile::remove(settings());
}

void ManualOrderTest::movingTheLastSessionUpStoresTheShownOrderWithOneSwap()
{
    QVERIFY(writeTree(temp.path(),
                      QJsonArray{treeSession("10", "host10"), treeSession("2", "host2"), treeSession("1", "Host1")}));
    MainWindow window(temp.path(), false);
    window.sessionTree->setCurrentItem(treeItemByKey(window.sessionTree, "10"));
    window.moveSessionItem(-1);
    QCOMPARE(settingsJq(temp.path(), ".sessionOrder"), QString(R"(["1","10","2"])"));
    QCOMPARE(settingsJq(temp.path(), ".global.sessionSort"), QString(R"("Manual")"));
    QCOMPARE(shownOrder(window.sessionTree), QString("1,10,2"));
    QCOMPARE(window.sessionTree->currentItem()->data(0, Qt::UserRole).toString(), QString("10"));
    QCOMPARE(window.sessionTree->selectedItems().size(), 1);

    window.moveSessionItem(-1);
    QCOMPARE(settingsJq(temp.path(), ".sessionOrder"), QString(R"(["10","1","2"])"));
}

void ManualOrderTest::aFolderMovesWithEverythingInside()
{
    QVERIFY(writeProfileFile(
        temp.path(),
        {{"sessions", QJsonArray{treeSession("1", "one", "F"), treeSession("2", "two", "F/G"), treeSession("3", "z")}},
         {"expandedFolders", QJsonArray{"folder:F", "folder:F/G"}}}));
    MainWindow window(temp.path(), false);
    QCOMPARE(shownOrder(window.sessionTree), QString("folder:F,folder:F/G,2,1,3"));
    window.sessionTree->setCurrentItem(treeItemByKey(window.sessionTree, "folder:F"));
    window.moveSessionItem(1);
    QCOMPARE(settingsJq(temp.path(), ".sessionOrder"), QString(R"(["3","folder:F","folder:F/G","2","1"])"));
    QVERIFY(treeItemByKey(window.sessionTree, "folder:F/G")->isExpanded());
    QCOMPARE(settingsJq(temp.path(), ".expandedFolders"), QString(R"(["folder:F","folder:F/G"])"));
}

void ManualOrderTest::refusedMovesWriteNothing_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QStringList>("alsoSelected");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("delta");
    QTest::newRow("first child up") << "1" << QStringList() << "" << -1;
    QTest::newRow("last child down") << "2" << QStringList() << "" << 1;
    QTest::newRow("last top level down") << "3" << QStringList() << "" << 1;
    QTest::newRow("two selected") << "3" << QStringList{"folder:F"} << "" << -1;
    QTest::newRow("a lone slash in the filter") << "3" << QStringList() << "/" << -1;
    QTest::newRow("no current item") << "" << QStringList() << "" << 1;
}

void ManualOrderTest::refusedMovesWriteNothing()
{
    QFETCH(QString, current);
    QFETCH(QStringList, alsoSelected);
    QFETCH(QString, filter);
    QFETCH(int, delta);
    QVERIFY(writeTree(temp.path(),
                      QJsonArray{treeSession("1", "one", "F"), treeSession("2", "two", "F"), treeSession("3", "z")}));
    const QByteArray fileBefore = fileBytes(settings());
    MainWindow window(temp.path(), false);
    window.sessionFilter->setText(filter);
    if (!current.isEmpty())
        window.sessionTree->setCurrentItem(treeItemByKey(window.sessionTree, current));
    for (const QString &key : std::as_const(alsoSelected))
        treeItemByKey(window.sessionTree, key)->setSelected(true);
    const QString before = shownOrder(window.sessionTree);
    window.moveSessionItem(delta);
    QCOMPARE(fileBytes(settings()), fileBefore);
    QVERIFY(!window.config.root.contains("sessionOrder"));
    QCOMPARE(shownOrder(window.sessionTree), before);
}

QTEST_MAIN(ManualOrderTest)
#include "tst_manual_order.moc"
