// Cut, copy and paste of saved sessions in the Sessions tree, checked in the
// settings file the real save wrote.
#include "../common/session_tree_helpers.h"
#include "modal_driver.h"
#include "tree_edit_fixture.h"
#include "window/window.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

// These tests drive a real MainWindow on a temporary profile: each one writes a settings file,
// selects tree items, calls treeCopy and treePaste, then queries the saved file with jq.
// treeCopy(false) copies and treeCopy(true) cuts, and the tree's current item at the time of the
// paste decides the target folder. A copy gets a new id and a free name, while a cut session keeps
// its id and name. The folder is shared between the tests, so init() has to clear the settings
// file before each one.
class SessionClipboardTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void copiesGetNewIdsAndNamesFreeInTheTargetFolder();
    void aCopiedFolderIsPastedFlatIntoTheTargetFolder();
    void cutAndPasteMovesTheSessionsOnce();
    void aSessionEditedAfterTheCutIsPastedWithTheEdit();
    void aSessionDeletedAfterTheCutComesBackWithItsId();
    void aRefusedPasteUndoesTheWholePaste();

private:
    QTemporaryDir temp;
    QString settings() const { return temp.filePath("settings.json"); }
    void select(MainWindow &window, const QStringList &keys);
};

void SessionClipboardTest::initTestCase()
{
    if (jqProgram().isEmpty())
        QSKIP("jq is not installed");
}

void SessionClipboardTest::init()
{
    QFile::remove(settings());
}

void SessionClipboardTest::select(MainWindow &window, const QStringList &keys)
{
    // An item left selected from an earlier step would be copied along with the wanted ones, so
    // start from none.
    window.sessionTree->clearSelection();
    for (const QString &key : keys)
        treeItemByKey(window.sessionTree, key)->setSelected(true);
}

void SessionClipboardTest::copiesGetNewIdsAndNamesFreeInTheTargetFolder()
{
    QVERIFY(writeTree(temp.path(), QJsonArray{treeSession("1", "router", "Lab")}, QJsonArray{"Empty"}));
    MainWindow window(temp.path(), false);
    select(window, {"1"});
    window.treeCopy(false);
    // Make the item current as the paste target without touching the selection.
    window.sessionTree->setCurrentItem(treeItemByKey(window.sessionTree, "1"), 0, QItemSelectionModel::NoUpdate);
    window.treePaste();
    window.treePaste();
    // The same clipboard is pasted a third time: unlike a cut, a copy stays available after it was
    // pasted.
    window.sessionTree->setCurrentItem(treeItemByKey(window.sessionTree, "folder:Empty"));
    window.treePaste();

    // In Lab the name is taken, so two pastes give "(copy 1)" and "(copy 2)"; in Empty it is free
    // and stays "router". The raw strings need the j delimiter because the text itself contains a
    // bracket followed by a quote.
    QCOMPARE(settingsJq(temp.path(), "[.sessions[] | [.name, .folder, .host]]"),
             QString(R"j([["router","Lab","h1"],["router (copy 1)","Lab","h1"],)j"
                     R"j(["router (copy 2)","Lab","h1"],["router","Empty","h1"]])j"));
    QCOMPARE(settingsJq(temp.path(), "[.sessions[] | .id] | unique | length"), QString("4"));
    // The slice skips the original, whose id is the plain "1". The three copies need ids of 36 hex
    // digits and dashes.
    QCOMPARE(settingsJq(temp.path(), "[.sessions[1:][] | .id | test(\"^[0-9a-f-]{36}$\")] | all"), QString("true"));
}

void SessionClipboardTest::aCopiedFolderIsPastedFlatIntoTheTargetFolder()
{
    QVERIFY(writeTree(temp.path(),
                      QJsonArray{treeSession("1", "s", "A/x"), treeSession("2", "s", "A/y"),
                                 treeSession("3", "t", "A"), treeSession("4", "u", "AB")},
                      QJsonArray{"B"}));
    MainWindow window(temp.path(), false);
    // Session 3 is chosen twice, by itself and through its folder A, and must still be pasted
    // once. Session 4 lies in AB, which only starts with the same letter, and must stay out.
    select(window, {"folder:A", "3"});
    window.treeCopy(false);
    window.sessionTree->setCurrentItem(treeItemByKey(window.sessionTree, "folder:B"));
    window.treePaste();
    QCOMPARE(settingsJq(temp.path(), R"([.sessions[] | select(.folder == "B")] | length)"), QString("3"));
    // Both subfolders hold an "s". Flattened into B they would clash, so the second becomes "s
    // (copy 1)".
    QCOMPARE(settingsJq(temp.path(), R"([.sessions[] | select(.folder == "B") | .name])"),
             QString(R"j(["s","s (copy 1)","t"])j"));
    // Four originals plus three copies make seven.
    QCOMPARE(settingsJq(temp.path(), "[.sessions[] | .folder] | length"), QString("7"));
}

void SessionClipboardTest::cutAndPasteMovesTheSessionsOnce()
{
    QVERIFY(writeTree(temp.path(), QJsonArray{treeSession("1", "router", "Lab"), treeSession("2", "sw", "Lab")},
                      QJsonArray{"Prod"}));
    MainWindow window(temp.path(), false);
    select(window, {"folder:Lab"});
    window.treeCopy(true);
    window.sessionTree->setCurrentItem(treeItemByKey(window.sessionTree, "folder:Prod"));
    window.treePaste();
    // Cutting the folder takes the sessions in it, and the ids stay "1" and "2" because this is a
    // move.
    QCOMPARE(settingsJq(temp.path(), "[.sessions[] | [.id, .name, .folder]]"),
             QString(R"([["1","router","Prod"],["2","sw","Prod"]])"));

    // The clipboard is empty now: a second paste stores nothing new.
    window.sessionTree->setCurrentItem(nullptr);
    window.treePaste();
    QCOMPARE(settingsJq(temp.path(), "[.sessions[] | .folder]"), QString(R"(["Prod","Prod"])"));
}

// Pasting the record as it was at the cut would silently undo the edit.
void SessionClipboardTest::aSessionEditedAfterTheCutIsPastedWithTheEdit()
{
    QVERIFY(writeTree(temp.path(), QJsonArray{treeSession("1", "router", "Lab")}, QJsonArray{"Prod"}));
    MainWindow window(temp.path(), false);
    select(window, {"1"});
    window.treeCopy(true);

    // The edit keeps the id "1", which is what ties the changed record to the one that was cut.
    QJsonObject edited = window.config.session("1");
    edited.insert("host", "10.0.0.9");
    edited.insert("name", "core router");
    QVERIFY2(window.config.putSession(edited), qPrintable(window.config.error));
    window.save(false);
    window.refreshTree();

    window.sessionTree->setCurrentItem(treeItemByKey(window.sessionTree, "folder:Prod"));
    window.treePaste();
    // Comparing the full array also catches a second record left behind in Lab. The keys stand in
    // alphabetical order, as QJsonObject keeps them.
    QCOMPARE(settingsJq(temp.path(), ".sessions"),
             QString(R"([{"folder":"Prod","host":"10.0.0.9","id":"1","name":"core router","protocol":"SSH2"}])"));
}

void SessionClipboardTest::aSessionDeletedAfterTheCutComesBackWithItsId()
{
    QVERIFY(writeTree(temp.path(), QJsonArray{treeSession("1", "router", "Lab")}));
    MainWindow window(temp.path(), false);
    select(window, {"1"});
    window.treeCopy(true);
    // The config no longer knows the record when the paste runs, yet its name and host must come
    // back.
    window.config.removeSession("1");
    window.refreshTree();
    window.treePaste();
    QCOMPARE(settingsJq(temp.path(), "[.sessions[] | [.id, .name, .folder, .host]]"),
             QString(R"([["1","router","","h1"]])"));
}

void SessionClipboardTest::aRefusedPasteUndoesTheWholePaste()
{
    // Session 1 fits into B, but 2 is called "y" like 3, which is already there. One movable and
    // one clashing session show whether the paste stops halfway.
    QVERIFY(writeTree(temp.path(), QJsonArray{treeSession("1", "x", "A"), treeSession("2", "y", "C"),
                                              treeSession("3", "y", "B")}));
    MainWindow window(temp.path(), false);
    // Taken before the cut, so the comparisons below cover the cut as well as the refused paste.
    const QJsonObject rootBefore = window.config.root;
    const QByteArray fileBefore = fileBytes(settings());
    select(window, {"1", "2"});
    window.treeCopy(true);
    window.sessionTree->setCurrentItem(treeItemByKey(window.sessionTree, "folder:B"));
    ModalDriver answers({}, {ModalDriver::press(QMessageBox::Ok)});
    window.treePaste();
    QVERIFY(answeredAll(answers));
    // A moved session is refused on a name clash, not renamed as a copy would be.
    QCOMPARE(answers.seen(), QStringList{"Paste sessions|A session with this name already exists in the folder."});
    // Config, file and tree are checked separately, since undoing one would not by itself restore
    // the others.
    QCOMPARE(window.config.root, rootBefore);
    QCOMPARE(fileBytes(settings()), fileBefore);
    QCOMPARE(treeItemByKey(window.sessionTree, "1")->parent()->text(0), QString("A"));

    // The clipboard still holds both: pasted at the top level, where no name clashes, they move.
    window.sessionTree->setCurrentItem(nullptr);
    window.treePaste();
    QCOMPARE(settingsJq(temp.path(), "[.sessions[] | [.id, .folder]]"), QString(R"([["1",""],["2",""],["3","B"]])"));
}

QTEST_MAIN(SessionClipboardTest)
#include "tst_session_clipboard.moc"
