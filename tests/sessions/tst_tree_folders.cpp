// New folders, renaming sessions and folders, and deleting from the Sessions
// tree, checked in the settings file the real save wrote.
#include "../common/session_tree_helpers.h"
#include "modal_driver.h"
#include "tree_edit_fixture.h"
#include "window/window.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Renames the item with the key through the dialog; gives what the dialogs showed.
QStringList renameTo(MainWindow &window, const QString &key, const QString &answer)
{
    // The rename works on the current item, so the item has to be made current first.
    window.sessionTree->setCurrentItem(treeItemByKey(window.sessionTree, key));
    // The driver has to exist before renameSelected() opens its dialog, since it gives the answer
    // while that dialog is up.
    ModalDriver answers({}, {ModalDriver::type(answer), ModalDriver::press(QMessageBox::Ok)});
    window.renameSelected();
    (void)answeredAll(answers);  // the caller checks what was shown
    // There is one entry per dialog shown, so callers can read the outcome from the count: 1 is
    // just the name question, 2 means a refusal message came after it.
    return answers.seen();
}

} // namespace

// The tests share one pattern: start from a known settings file or none, open a MainWindow over
// the same directory, run the operation through its dialogs, then read the file back with
// settingsJq() or compare its bytes. Tree items are looked up by key, which is "folder:" plus the
// full path for a folder and the bare id for a session.
class TreeFoldersTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void aNewFolderIsStoredOnceAsTyped();
    void renameOffersTheWholeFolderPathOrTheSessionName();
    void renamingAFolderMovesEverythingInsideButNotItsNamesakes();
    void renamingASessionToATakenNameIsRefused();
    void aFolderRenameThatWouldPutTwoSameNamedSessionsInOneFolderIsRefused();
    void foldersWithoutNameClashesMerge();
    void deleteRemovesFoldersWithEverythingInside_data();
    void deleteRemovesFoldersWithEverythingInside();

private:
    // One directory serves the whole class, so what a test leaves in it is there for the next one
    // until init() removes it.
    QTemporaryDir temp;
    QString settings() const { return temp.filePath("settings.json"); }
};

void TreeFoldersTest::initTestCase()
{
    // settingsJq() needs the jq program. A skip in initTestCase() skips the whole class, so the
    // tests themselves need not check again.
    if (jqProgram().isEmpty())
        QSKIP("jq is not installed");
}

void TreeFoldersTest::init()
{
    // aNewFolderIsStoredOnceAsTyped() writes no file of its own and counts on finding none here.
    // Before the first test there is nothing to remove; the failed call is harmless and its result
    // is ignored.
    QFile::remove(settings());
}

void TreeFoldersTest::aNewFolderIsStoredOnceAsTyped()
{
    MainWindow window(temp.path(), false);
    // The blanks around the path check trimming: "  Customers/North " has to be stored as
    // "Customers/North".
    ModalDriver answers({}, {ModalDriver::type("  Customers/North "), ModalDriver::press(QMessageBox::Ok)});
    window.newFolder();
    QVERIFY(answeredAll(answers));
    // The same answer is given a second time. The folder exists by now, so the stored list must
    // still hold it once.
    window.newFolder();
    QVERIFY(answeredAll(answers));
    // An entry reads title, label and the field's starting text, joined by "|". Nothing follows
    // the last bar here because the field of a new folder starts empty.
    QCOMPARE(answers.seen().first(), QString("New folder|Folder path (use / for nested folders)|"));
    // Just the full path is stored. The parent "Customers" is not listed by itself, yet the tree
    // has to show it, which the next check covers.
    QCOMPARE(settingsJq(temp.path(), ".folders"), QString(R"(["Customers/North"])"));
    QVERIFY(treeItemByKey(window.sessionTree, "folder:Customers"));
    QVERIFY(treeItemByKey(window.sessionTree, "folder:Customers/North"));

    // OK is now pressed without typing, so the answer is the field's empty starting text. The
    // count of 3 below is the two earlier questions plus this one: no message follows an empty
    // answer.
    answers.otherwise = {ModalDriver::press(QMessageBox::Ok), ModalDriver::cancel()};
    const QByteArray before = fileBytes(settings());
    window.newFolder();
    QVERIFY(answeredAll(answers));
    QCOMPARE(answers.seen().size(), 3);
    QCOMPARE(fileBytes(settings()), before);
}

void TreeFoldersTest::renameOffersTheWholeFolderPathOrTheSessionName()
{
    QVERIFY(writeTree(temp.path(), QJsonArray{treeSession("1", "router", "a/b")}));
    // The bytes are taken before the window exists, so the final comparison also covers what
    // opening the window does to the file.
    const QByteArray fileBefore = fileBytes(settings());
    MainWindow window(temp.path(), false);
    // OK without typing hands back the old name. Neither the folder nor the session may then
    // report a clash with itself or change the file.
    ModalDriver answers({}, {ModalDriver::press(QMessageBox::Ok), ModalDriver::cancel()});
    window.sessionTree->setCurrentItem(treeItemByKey(window.sessionTree, "folder:a/b"));
    window.renameSelected();
    QVERIFY(answeredAll(answers));
    window.sessionTree->setCurrentItem(treeItemByKey(window.sessionTree, "1"));
    window.renameSelected();
    QVERIFY(answeredAll(answers));
    QCOMPARE(answers.seen(), (QStringList{"Rename|New folder path|a/b", "Rename|New session name|router"}));
    QCOMPARE(fileBytes(settings()), fileBefore);
}

void TreeFoldersTest::renamingAFolderMovesEverythingInsideButNotItsNamesakes()
{
    // "a" and "a/c" exist through their sessions, "a/c/d" through the folder list alone. "ab"
    // shares just the first letter with "a" and "A" differs in case, so a plain prefix match or a
    // match that ignores case would move them wrongly. Session 4 has no folder.
    QVERIFY(writeProfileFile(
        temp.path(),
        {{"sessions", QJsonArray{treeSession("1", "one", "a"), treeSession("2", "two", "a/c"),
                                 treeSession("3", "three", "ab"), treeSession("4", "four")}},
         {"folders", QJsonArray{"a/c/d", "ab", "A"}},
         {"sessionOrder", QJsonArray{"folder:a", "1", "folder:a/c", "folder:ab", "folder:a/c/d"}},
         {"expandedFolders", QJsonArray{"folder:a/c", "folder:ab"}}}));
    MainWindow window(temp.path(), false);
    // The new path puts the folder under a parent "x" that does not exist yet, again with blanks
    // to trim. One dialog means the rename was accepted.
    QCOMPARE(renameTo(window, "folder:a", " x/a ").size(), 1);
    // The leading "a" is replaced up to a path boundary: "a" becomes "x/a" and "a/c" becomes
    // "x/a/c", while "ab" and the session without a folder stay as they were.
    QCOMPARE(settingsJq(temp.path(), "[.sessions[] | .folder]"), QString(R"(["x/a","x/a/c","ab",""])"));
    QCOMPARE(settingsJq(temp.path(), ".folders"), QString(R"(["x/a/c/d","ab","A"])"));
    // The manual order and the expanded folders refer to folders by key, so they must follow the
    // rename. Entries keep their positions, and the session key "1" is untouched.
    QCOMPARE(settingsJq(temp.path(), ".sessionOrder"),
             QString(R"(["folder:x/a","1","folder:x/a/c","folder:ab","folder:x/a/c/d"])"));
    QCOMPARE(settingsJq(temp.path(), ".expandedFolders"), QString(R"(["folder:x/a/c","folder:ab"])"));
    // The sessions keep their ids and their order, so they were changed in place.
    QCOMPARE(settingsJq(temp.path(), "[.sessions[] | .id]"), QString(R"(["1","2","3","4"])"));
    QVERIFY(treeItemByKey(window.sessionTree, "folder:x/a/c/d"));
    QVERIFY(!treeItemByKey(window.sessionTree, "folder:a"));
}

void TreeFoldersTest::renamingASessionToATakenNameIsRefused()
{
    // "two" is taken in the folder of session 1, "three" just in another folder, so one fixture
    // serves both the refused and the accepted rename.
    QVERIFY(writeTree(temp.path(), QJsonArray{treeSession("1", "one", "a"), treeSession("2", "two", "a"),
                                              treeSession("3", "three", "b")}));
    const QByteArray fileBefore = fileBytes(settings());
    MainWindow window(temp.path(), false);
    const QStringList shown = renameTo(window, "1", "two");
    // The refusal is the last dialog, after the name question.
    QCOMPARE(shown.last(), QString("Rename|A session with this name already exists in the folder."));
    QCOMPARE(fileBytes(settings()), fileBefore);

    QCOMPARE(renameTo(window, "1", "three").size(), 1);  // taken only in another folder
    QCOMPARE(settingsJq(temp.path(), "[.sessions[] | .name]"), QString(R"(["three","two","three"])"));
    // The key still finds the item, since a rename changes the name and not the id.
    QCOMPARE(treeItemByKey(window.sessionTree, "1")->text(0), QString("three"));
}

// Merging "a" into "b" would leave two sessions "web" in "b"; the store then
// refuses every later save of either, so the rename must not happen at all.
void TreeFoldersTest::aFolderRenameThatWouldPutTwoSameNamedSessionsInOneFolderIsRefused()
{
    // The clash lies one level below the renamed folder: "a/x" would become "b/x", which already
    // holds a "web". Session "db" could move without trouble, so this also shows that nothing is
    // moved in part.
    QVERIFY(writeTree(temp.path(),
                      QJsonArray{treeSession("1", "web", "a/x"), treeSession("2", "db", "a"),
                                 treeSession("3", "web", "b/x")},
                      QJsonArray{"a"}));
    MainWindow window(temp.path(), false);
    // The configuration in memory is compared as well as the file, because a half-made change
    // there would reach the file with a later save.
    const QJsonObject rootBefore = window.config.root;
    const QByteArray fileBefore = fileBytes(settings());

    const QStringList shown = renameTo(window, "folder:a", "b");
    QCOMPARE(shown.size(), 2);
    // Just the start of the message is compared; what follows it is left open.
    QVERIFY2(shown.last().startsWith("Rename|The folder cannot be renamed: \"b/x\" would then hold two "
                                            "sessions named \"web\"."),
             qPrintable(shown.last()));
    QCOMPARE(window.config.root, rootBefore);
    QCOMPARE(fileBytes(settings()), fileBefore);
    QVERIFY(treeItemByKey(window.sessionTree, "folder:a"));
}

void TreeFoldersTest::foldersWithoutNameClashesMerge()
{
    QVERIFY(writeTree(temp.path(), QJsonArray{treeSession("1", "web", "a"), treeSession("2", "db", "b"),
                                              treeSession("3", "web", "a/b")}));
    MainWindow window(temp.path(), false);
    const QStringList shown = renameTo(window, "folder:a", "b");
    QCOMPARE(shown.size(), 1);
    // "a" becomes "b" and joins the existing folder, while "a/b" becomes "b/b". Both "web"
    // sessions may stay, as they end up in different folders.
    QCOMPARE(settingsJq(temp.path(), "[.sessions[] | .folder]"), QString(R"(["b","b","b/b"])"));
}

void TreeFoldersTest::deleteRemovesFoldersWithEverythingInside_data()
{
    QTest::addColumn<bool>("confirmClose");
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    // The dialogs expected, in the order they are shown. An empty list means that deleting must
    // not ask.
    QTest::addColumn<QStringList>("questions");
    QTest::addColumn<QString>("namesLeft");
    QTest::addColumn<QString>("foldersLeft");
    const QString question = "Corvaso Terminal|Delete the selected saved sessions/folders and their contents?";
    QTest::newRow("asked, yes") << true << QMessageBox::Yes << QStringList{question} << R"(["ab","top"])"
                                << R"(["ab","ax"])";
    // The answer is No here, so a question that did appear would keep the items and fail the row.
    QTest::newRow("not asked") << false << QMessageBox::No << QStringList{} << R"(["ab","top"])"
                               << R"(["ab","ax"])";
    // No names are given for this row, which sends the test into its branch for an unchanged file.
    QTest::newRow("asked, no") << true << QMessageBox::No << QStringList{question} << QString() << QString();
}

void TreeFoldersTest::deleteRemovesFoldersWithEverythingInside()
{
    QFETCH(bool, confirmClose);
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(QStringList, questions);
    QFETCH(QString, namesLeft);
    QFETCH(QString, foldersLeft);
    // Three of the five sessions are in "a" or below it: "in a", "deep" and "in b". "ab" and "ax"
    // merely begin with the same letter and have to survive.
    QVERIFY(writeProfileFile(
        temp.path(),
        {{"global", QJsonObject{{"confirmClose", confirmClose}}},
         {"sessions", QJsonArray{treeSession("1", "in a", "a"), treeSession("2", "deep", "a/b/c"),
                                 treeSession("3", "ab", "ab"), treeSession("4", "top"),
                                 treeSession("5", "in b", "a/b")}},
         {"folders", QJsonArray{"a", "ab", "a/b/c", "ax", "a/b"}},
         {"sessionOrder", QJsonArray{"1", "folder:a"}}}));
    const QByteArray fileBefore = fileBytes(settings());
    MainWindow window(temp.path(), false);
    // The session is also inside the selected folder: it is removed once.
    window.sessionTree->setCurrentItem(treeItemByKey(window.sessionTree, "folder:a"));
    // The session is added to the selection by setSelected(), while the folder stays the current
    // item.
    treeItemByKey(window.sessionTree, "1")->setSelected(true);

    ModalDriver answers({}, {ModalDriver::press(answer)});
    window.deleteSelected();
    QVERIFY(answeredAll(answers));
    // Comparing the whole list also proves that two selected items lead to one question, not two.
    QCOMPARE(answers.seen(), questions);
    if (namesLeft.isEmpty()) {
        QCOMPARE(fileBytes(settings()), fileBefore);
        // The sessions in memory must be intact too, not just the file.
        QCOMPARE(window.config.sessions().size(), 5);
        return;
    }
    QCOMPARE(settingsJq(temp.path(), "[.sessions[] | .name]"), namesLeft);
    QCOMPARE(settingsJq(temp.path(), ".folders"), foldersLeft);
    // Deleting does not prune the manual order: the keys of the removed session and folder stay in
    // it.
    QCOMPARE(settingsJq(temp.path(), ".sessionOrder"), QString(R"(["1","folder:a"])"));
    QVERIFY(!treeItemByKey(window.sessionTree, "folder:a"));
    QVERIFY(treeItemByKey(window.sessionTree, "folder:ab"));
}

// QTEST_MAIN sets up the QApplication that widgets need. The .moc include after it is required
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TreeFoldersTest)
#include "tst_tree_folders.moc"
