// The BBS preset written over saved sessions, their open tabs and unsaved tabs.
#include "session/session.h"
#include "window/window.h"

#include "../common/session_tree_helpers.h"
#include "menu_entry.h"
#include "modal_driver.h"
#include "profile_file.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Host, port and shell are the same whatever the protocol, so a test can tell a session the preset
// skipped from one it changed by the preset's own keys alone.
QJsonObject saved(const QString &id, const QString &name, const QString &protocol, const QString &folder)
{
    return {{"id", id}, {"name", name}, {"protocol", protocol}, {"folder", folder}, {"host", "bbs.example"},
            {"port", 23}, {"shell", "/bin/sh"}};
}

// One jq query over the saved settings file, compact output.
QByteArray jq(const QString &file, const QString &filter)
{
    // A jq that cannot start or that rejects the filter leaves standard output empty, so a
    // caller's comparison with a literal fails without a check here. With -c each result is one
    // line without spaces, and the expected strings must be written that way.
    QProcess process;
    process.start("jq", {"-c", filter, file});
    process.waitForFinished(10000);
    return process.readAllStandardOutput().trimmed();
}

} // namespace

// The tests share one directory: each builds its MainWindow over whatever settings.json holds at
// that moment, so a test has to write its records before it makes the window.
class BbsSettingsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void aFolderTakesThePresetButNotItsLocalShellNorASiblingFolder();
    void aTabTakesThePresetEvenWhenItsSessionCannotBeStored();
    void theQuestionListsTwelveNamesAndNoChangesNothing();
    void nothingToChangeIsExplained_data();
    void nothingToChangeIsExplained();
    void anUnsavedTabTakesThePresetWithoutAQuestion();

private:
    QTemporaryDir temp;
};

void BbsSettingsTest::init()
{
    // Qt Test calls init() before every test function and every data row. Without the removal,
    // records of an earlier test would be loaded by anUnsavedTabTakesThePresetWithoutAQuestion(),
    // which writes no settings and expects no saved sessions.
    QFile::remove(temp.filePath("settings.json"));
}

// Three sessions separate the cases: "board" lies in the folder and is changed, "shell" lies in a
// subfolder and is reported as skipped, and "other" lies in "Boardsx", which shares only the
// leading letters and must not be mentioned at all.
void BbsSettingsTest::aFolderTakesThePresetButNotItsLocalShellNorASiblingFolder()
{
    if (QStandardPaths::findExecutable("jq").isEmpty())
        QSKIP("jq is not installed");
    QVERIFY(writeProfileFile(temp.path(), {{"sessions", QJsonArray{saved("t", "board", "Telnet", "Boards"),
                                                                   saved("s", "shell", "Local Shell", "Boards/local"),
                                                                   saved("x", "other", "Telnet", "Boardsx")}}}));
    MainWindow window(temp.path(), false);
    treeItemByKey(window.sessionTree, "folder:Boards")->setSelected(true);
    // Session t is now selected twice, by itself and through its folder; the question must still
    // count it once.
    treeItemByKey(window.sessionTree, "t")->setSelected(true);
    SessionPage *first = window.open(window.config.session("t"), false, nullptr);
    // A second tab of the same session, in another group, shows that the preset reaches each open
    // tab and not just one of them.
    SessionPage *second = window.open(window.config.session("t"), false, window.newGroup(true));
    QVERIFY(first && second);

    ModalDriver steps({ModalDriver::press(QMessageBox::Yes)});
    // The empty id list makes the call work on the tree's selection.
    QCOMPARE(window.applyBbsSettings({}, true), 0);  // applied once the question is answered
    QTRY_VERIFY(steps.steps.isEmpty());

    const QString text = steps.shown.value(0).text;
    // The text is compared with itself here, so this line pins only the title and that exactly one
    // dialog appeared; the wording is checked by the next two.
    QCOMPARE(steps.seen(), QStringList{"Apply BBS settings|" + text});
    QVERIFY2(text.startsWith("Apply BBS settings to 1 session(s)?\n\nboard\n\nThis sets the CP437"), qPrintable(text));
    QVERIFY(text.endsWith("\n\nSkipped (local shell or SFTP): shell"));
    QCOMPARE(window.statusBar()->currentMessage(), QString("BBS settings applied to 1 session(s)."));
    for (SessionPage *page : {first, second})
        QCOMPARE(page->profile.value("terminal").toString(), QString("ansi-bbs"));

    const QString file = temp.filePath("settings.json");
    // The port is queried along with the preset's keys to show that it keeps its saved value of 23
    // while the others are written.
    QCOMPARE(jq(file, R"(.sessions[] | select(.id == "t") | [.encoding, .rows, .columns, .terminal, .ansiBbs, .vgaFont, .bbsKeys, .port])"),
             QByteArray(R"(["CP437",25,80,"ansi-bbs",true,true,true,23])"));
    // The outer brackets gather the answers for s and x into one array, so that both fit on the
    // single line compared.
    QCOMPARE(jq(file, R"([.sessions[] | select(.id != "t") | has("encoding")])"), QByteArray("[false,false]"));
}

void BbsSettingsTest::aTabTakesThePresetEvenWhenItsSessionCannotBeStored()
{
    // Two sessions of one name in one folder, as an old import could leave them:
    // storing the second is refused.
    QVERIFY(writeProfileFile(temp.path(), {{"sessions", QJsonArray{saved("a", "twin", "Telnet", ""),
                                                                   saved("b", "twin", "Telnet", "")}}}));
    MainWindow window(temp.path(), true);
    SessionPage *page = window.open(window.config.session("b"), false, nullptr);
    QVERIFY(page);
    // With false no question is asked, so the 0 is the final count of stored sessions: b is
    // refused and "missing" matches no record. The open tab of b changes all the same.
    QCOMPARE(window.applyBbsSettings({"b", "missing"}, false), 0);
    QCOMPARE(page->profile.value("encoding").toString(), QString("CP437"));
    QVERIFY(!window.config.session("b").contains("encoding"));
    QCOMPARE(window.statusBar()->currentMessage(), QString("BBS settings applied to 0 session(s)."));
}

void BbsSettingsTest::theQuestionListsTwelveNamesAndNoChangesNothing()
{
    // Fifteen sessions are three more than the question lists, hence "… and 3 more" after bbs12.
    QJsonArray list;
    QStringList ids;
    for (int i = 1; i <= 15; ++i) {
        list << saved(QString::number(i), QStringLiteral("bbs%1").arg(i), "Telnet", "");
        ids << QString::number(i);
    }
    QVERIFY(writeProfileFile(temp.path(), {{"sessions", list}}));
    MainWindow window(temp.path(), false);
    // QJsonObject shares its data until one side is modified, so this copy keeps the old contents
    // even if the window changes its own root.
    const QJsonObject before = window.config.root;

    ModalDriver steps({ModalDriver::press(QMessageBox::No)});
    QCOMPARE(window.applyBbsSettings(ids, true), 0);
    // The answer arrives through the event loop after the call has returned. Comparing the
    // settings before it was given would prove nothing about No.
    QTRY_VERIFY(steps.steps.isEmpty());
    const QString text = steps.shown.value(0).text;
    QVERIFY2(text.contains("\nbbs11\nbbs12\n… and 3 more\n\nThis sets"), qPrintable(text));
    QVERIFY(!text.contains("bbs13"));
    QCOMPARE(window.config.root, before);
}

void BbsSettingsTest::nothingToChangeIsExplained_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QString>("message");
    QTest::newRow("local shell and SFTP") << QStringList{"s", "f"}
                                         << "BBS settings do not apply to local shell or SFTP sessions.";
    // No ids and no selection in the tree: this is the fallback of the first test with nothing to
    // fall back on.
    QTest::newRow("nothing selected") << QStringList{} << "Select one or more saved sessions or folders first.";
}

void BbsSettingsTest::nothingToChangeIsExplained()
{
    QFETCH(QStringList, ids);
    QFETCH(QString, message);
    QVERIFY(writeProfileFile(temp.path(), {{"sessions", QJsonArray{saved("s", "shell", "Local Shell", ""),
                                                                   saved("f", "files", "SFTP", "")}}}));
    MainWindow window(temp.path(), true);
    const QJsonObject before = window.config.root;
    ModalDriver steps({ModalDriver::press(QMessageBox::Ok)});
    QCOMPARE(window.applyBbsSettings(ids, true), 0);
    // The retry runs the event loop until the box has been shown; comparing at once could find the
    // list still empty.
    QTRY_COMPARE(steps.seen(), QStringList{"Apply BBS settings|" + message});
    QCOMPARE(window.config.root, before);
}

void BbsSettingsTest::anUnsavedTabTakesThePresetWithoutAQuestion()
{
    MainWindow window(temp.path(), true);
    // Not even a local shell is refused here: the tab is the user's own choice.
    SessionPage *page = window.open(saved("quick", "quick", "Local Shell", ""), false, nullptr);
    QVERIFY(page);
    // No answers are queued, because any dialog recorded here is already a failure.
    ModalDriver steps;
    QVERIFY(triggerMenuEntry(window, "Options", "Apply BBS settings to this session…"));
    QVERIFY(steps.shown.isEmpty());
    QCOMPARE(page->profile.value("rows").toInt(), 25);
    QCOMPARE(page->profile.value("encoding").toString(), QString("CP437"));
    // The preset went into the tab's own profile only; neither opening the tab nor applying the
    // preset may save a session.
    QVERIFY(window.config.sessions().isEmpty());
    QCOMPARE(window.statusBar()->currentMessage(), QString("BBS settings applied to this tab."));
}

// The macro supplies main() with an application object and runs the slots. The moc file is
// included below it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(BbsSettingsTest)
#include "tst_bbs_settings.moc"
