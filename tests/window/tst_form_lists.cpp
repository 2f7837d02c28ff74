// Forms and tabs hold a copy of a saved session's lists while the user works; the
// saved session goes on changing under them (the sync, a script through the API,
// another form). OK writes the items the user changed onto the list as it is then, an
// open tab takes the key-map rules that arrive later, a tab saved meanwhile is written
// to, and a snapshot is read when the user answers.
#include "../api/api_client.h"
#include "menu_entry.h"
#include "modal_driver.h"
#include "session/session.h"
#include "sessions/field_editor.h"
#include "terminal/terminal.h"
#include "window/window.h"
#include "window_fixtures.h"

#include <QApplication>
#include <QInputDialog>
#include <QJsonArray>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

namespace {

// A fixed id, so that a test can fetch the record from the configuration at any time and compare
// it with the tab's own copy.
const QString savedId = QStringLiteral("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");

// One line of a key map: key, action and text, parted by tabs. The text ends in a backslash and an
// r, two characters and not a carriage return. For "six" the shell prints "six-42", while the
// command as typed shows "six-$((6*7))", so only a rule that really ran gives the first.
QString rule(const QString &key, const QString &word)
{
    return key + QStringLiteral("\tSend String\techo ") + word + QStringLiteral("-$((6*7))\\r");
}

// The prompt "ready$ " is what openShell() waits for. The record has no id; tests that need a
// saved session insert one.
QJsonObject shellRecord(const QString &name, const QString &keymap = QString())
{
    return QJsonObject{{"name", name},          {"protocol", "Local Shell"},   {"shell", "/bin/sh"},
                       {"shellArgs", ""},       {"environment", "PS1=ready$ "}, {"closeOnDisconnect", true},
                       {"keymap", keymap}};
}

// Sorted, so tests compare which rules there are and not their order. A rule that was written
// twice still shows as two entries.
QStringList rulesOf(const QJsonObject &record)
{
    QStringList rules = record.value("keymap").toString().split('\n', Qt::SkipEmptyParts);
    rules.sort();
    return rules;
}

// Types `key` into the tab and waits for what its rule echoes.
bool keyRuns(SessionPage *page, Qt::Key key, const QString &word)
{
    // A key click goes to the widget it is given, but the focus is set as it would be for a user
    // typing into this tab.
    page->terminal->setFocus();
    QTest::keyClick(page->terminal, key);
    const QString seen = word + QStringLiteral("-42");
    QElapsedTimer waited;
    waited.start();
    // qWait() runs the event loop, without which the shell's output would not reach the terminal.
    // It gives up after 15 seconds, and the last line looks once more.
    while (!page->terminal->screenText(true).contains(seen) && waited.elapsed() < 15000)
        QTest::qWait(10);
    return page->terminal->screenText(true).contains(seen);
}

} // namespace

// The tests share one pattern: a ModalDriver step runs while a form or question is open, changes
// the saved data behind it, and then answers. The final comparisons show whether the answer was
// applied to the data as it had become.
class FormListsTest : public QObject {
    Q_OBJECT

    QTemporaryDir profile;
    std::unique_ptr<MainWindow> window;

    // Null means either that no tab was opened or that its prompt did not appear within 15
    // seconds, so callers check the result before sending keys.
    SessionPage *openShell(const QJsonObject &record)
    {
        SessionPage *page = window->open(record, true, nullptr);
        if (!page)
            return nullptr;
        QElapsedTimer waited;
        waited.start();
        while (!page->terminal->screenText(true).contains("ready$") && waited.elapsed() < 15000)
            QTest::qWait(10);
        return page->terminal->screenText(true).contains("ready$") ? page : nullptr;
    }

    // Saves the key map onto the saved session as the named writer does: the sync
    // stores the record and the window refreshes; a script sets it on a tab of its own
    // and saves that tab's profile.
    bool writeKeymapElsewhere(const QString &writer, const QString &keymap)
    {
        if (writer == "sync") {
            // The record is read, changed in one field and stored whole; a record holding only the
            // key map would lose the name, the shell and the id.
            QJsonObject record = window->config.session(savedId);
            record.insert("keymap", keymap);
            if (!window->config.putSession(record))
                return false;
            window->save(false);
            // Comes after the record is stored, so that the window refreshes from the new key map.
            window->refreshTree();
            return true;
        }
        // A second, unconnected tab of the same saved session. The tab under test is not touched,
        // so a new rule can reach it only by way of the saved session.
        SessionPage *other = window->open(window->config.session(savedId), false, nullptr);
        // The order matters: config.set changes the tab's profile and profile.save then writes it
        // to the saved session. The chain stops at the first call that is not answered with ok.
        return other
            && apiCall(*window, {{"op", "config.set"}, {"tab", other->tabId}, {"key", "keymap"}, {"value", keymap}})
                       .value("ok")
                   == QJsonValue(true)
            && apiCall(*window, {{"op", "profile.save"}, {"tab", other->tabId}}).value("ok") == QJsonValue(true);
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(profile.isValid());
        // Each test and each data row gets a new window, while the profile directory is the same
        // for the whole class.
        window = freshWindow(profile);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanup()
    {
        closeWindow(window);
        // A dialog left open would be met by the next test's driver, which would take it for its
        // own.
        QTRY_COMPARE(dialogsLeft(), 0);
    }

    void theTabFormWritesTheUsersRulesOntoTheKeyMapAsItIsAtOk_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::newRow("the sync") << "sync";
        QTest::newRow("a script") << "script";
    }

    // F1 and F2 are saved; while F2's form is open, F2 is removed elsewhere and F6
    // added, and the user adds F7 in the form.
    void theTabFormWritesTheUsersRulesOntoTheKeyMapAsItIsAtOk()
    {
        QFETCH(QString, writer);
        // F1 and F2 are the state the form starts from; what the user changed is measured against
        // it.
        QJsonObject record = shellRecord("A", rule("F1", "one") + '\n' + rule("F2", "two"));
        record.insert("id", savedId);
        QVERIFY(window->config.putSession(record));
        window->save(true);
        SessionPage *a = openShell(window->config.session(savedId));
        QVERIFY(a);
        // Runs while the form is open. The key map is written elsewhere first, so the form's text
        // still shows F1 and F2 when F7 is added to it.
        ModalDriver driver({ModalDriver::fill<FieldEditor>([&](FieldEditor &form) {
            if (!writeKeymapElsewhere(writer, rule("F1", "one") + '\n' + rule("F6", "six")))
                return false;
            auto *keys = form.findChild<QPlainTextEdit *>("keymap");
            keys->setPlainText(keys->toPlainText() + '\n' + rule("F7", "seven"));
            return true;
        })});
        // The menu entry acts on the current tab of the active group, and the script's row is
        // about to open a second tab of this session.
        window->activeGroup = window->groupFor(a);
        window->activeGroup->setCurrentWidget(a);
        QVERIFY(triggerMenuEntry(*window, "Options", "Session properties…"));
        // An empty list of steps means that the form did appear and was answered; without this, a
        // form that never opened could go unnoticed.
        QTRY_VERIFY(driver.steps.isEmpty());
        QTRY_VERIFY(!QApplication::activeModalWidget());

        // Against F1 and F2 the user has only added F7. Put onto the list as it is at OK, F1 and
        // F6, that gives F1, F6 and F7. F2 stays removed although the form's text still had it.
        const QStringList expected{rule("F1", "one"), rule("F6", "six"), rule("F7", "seven")};
        QCOMPARE(rulesOf(window->config.session(savedId)), expected);
        QCOMPARE(rulesOf(a->profile), expected);
        // The stored text alone is not enough: the running terminal has to use the new rules
        // without being reopened.
        QVERIFY(keyRuns(a, Qt::Key_F6, "six"));
        QVERIFY(keyRuns(a, Qt::Key_F7, "seven"));
    }

    void anOpenTabUsesARuleThatArrivedAfterItOpened_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::newRow("the sync") << "sync";
        QTest::newRow("a script") << "script";
        QTest::newRow("the tree's Properties form") << "tree";
    }

    // A rule the tab got on its own (F8, set by a script on the tab alone) stays the tab's.
    void anOpenTabUsesARuleThatArrivedAfterItOpened()
    {
        QFETCH(QString, writer);
        QJsonObject record = shellRecord("A", rule("F1", "one"));
        record.insert("id", savedId);
        QVERIFY(window->config.putSession(record));
        SessionPage *a = openShell(window->config.session(savedId));
        QVERIFY(a);
        // Only the tab's profile changes here, with no profile.save, so the saved session still
        // has F1 alone.
        QCOMPARE(apiCall(*window, {{"op", "config.set"},
                                   {"tab", a->tabId},
                                   {"key", "keymap"},
                                   {"value", rule("F1", "one") + '\n' + rule("F8", "eight")}})
                     .value("ok"),
                 QJsonValue(true));
        // F8 is missing on purpose. The tab has to take over F9 as an addition and not replace its
        // own list with this one.
        const QString arrived = rule("F1", "one") + '\n' + rule("F9", "nine");
        if (writer == "tree") {
            window->refreshTree();
            const QList<QTreeWidgetItem *> found = window->sessionTree->findItems("A", Qt::MatchRecursive);
            // findItems() returns a list, and a second item named "A" would make it unclear which
            // session gets edited.
            QCOMPARE(found.size(), 1);
            window->sessionTree->setCurrentItem(found.first());
            // Set up before editSession(), so that the form finds its answer waiting when it
            // opens.
            ModalDriver driver({ModalDriver::fill<FieldEditor>([&](FieldEditor &form) {
                form.findChild<QPlainTextEdit *>("keymap")->setPlainText(arrived);
                return true;
            })});
            window->editSession(false);
            QTRY_VERIFY(driver.steps.isEmpty());
            QTRY_VERIFY(!QApplication::activeModalWidget());
        } else {
            QVERIFY(writeKeymapElsewhere(writer, arrived));
        }
        // A script's tab may have become the current one; the key has to go to the tab that was
        // opened first.
        window->activeGroup = window->groupFor(a);
        window->activeGroup->setCurrentWidget(a);
        QVERIFY(keyRuns(a, Qt::Key_F9, "nine"));
        // F8 still has to work after F9 arrived, which shows that the tab's own rule was kept.
        QVERIFY(keyRuns(a, Qt::Key_F8, "eight"));
    }

    // Two sessions edited at once: the rule the user adds lands in each, beside each
    // session's own rules, not the first one's list over the second's.
    void aRuleAddedToSeveralSessionsKeepsEachOnesOwnRules()
    {
        // The two lists have no rule in common, so a list copied from one session to the other
        // would be noticed.
        QJsonObject x = shellRecord("X", rule("F1", "one"));
        x.insert("id", "11111111-1111-4111-8111-111111111111");
        QJsonObject y = shellRecord("Y", rule("F2", "two"));
        y.insert("id", "22222222-2222-4222-8222-222222222222");
        QVERIFY(window->config.putSession(x) && window->config.putSession(y));
        window->refreshTree();
        for (const QString name : {"X", "Y"}) {
            const QList<QTreeWidgetItem *> found = window->sessionTree->findItems(name, Qt::MatchRecursive);
            QCOMPARE(found.size(), 1);
            // setSelected() adds the item to the selection. setCurrentItem() could drop the first
            // item again, and only one session would be edited.
            found.first()->setSelected(true);
        }
        ModalDriver driver({ModalDriver::fill<FieldEditor>([&](FieldEditor &form) {
            auto *keys = form.findChild<QPlainTextEdit *>("keymap");
            // Appends to whatever the form shows for two sessions with different lists, so that
            // only F7 counts as the user's change.
            keys->setPlainText(keys->toPlainText() + '\n' + rule("F7", "seven"));
            return true;
        })});
        window->editSession(false);
        QTRY_VERIFY(driver.steps.isEmpty());
        QTRY_VERIFY(!QApplication::activeModalWidget());
        // Each session keeps its own rule, F1 or F2, and gains F7; neither gets the other's.
        QCOMPARE(rulesOf(window->config.session(x.value("id").toString())),
                 (QStringList{rule("F1", "one"), rule("F7", "seven")}));
        QCOMPARE(rulesOf(window->config.session(y.value("id").toString())),
                 (QStringList{rule("F2", "two"), rule("F7", "seven")}));
    }

    // A script adds a logon pair on its tab while the sync brings the saved session
    // another; saving the tab's profile writes the script's pair beside the synced one.
    void aScriptsProfileSaveWritesTheItemsItChanged()
    {
        QJsonObject record = shellRecord("A");
        record.insert("id", savedId);
        // The one pair that both sides start from. The script then adds "mine" on the tab and the
        // sync adds "synced" to the saved session.
        record.insert("expectSend", "first:\tone");
        QVERIFY(window->config.putSession(record));
        SessionPage *a = openShell(window->config.session(savedId));
        QVERIFY(a);
        QCOMPARE(apiCall(*window, {{"op", "config.set"},
                                   {"tab", a->tabId},
                                   {"key", "expectSend"},
                                   {"value", "first:\tone\nmine:\ttwo"}})
                     .value("ok"),
                 QJsonValue(true));
        // Read again from the configuration and not taken from the tab, whose copy already has the
        // script's pair.
        QJsonObject synced = window->config.session(savedId);
        synced.insert("expectSend", "first:\tone\nsynced:\tthree");
        QVERIFY(window->config.putSession(synced));
        window->refreshTree();
        QCOMPARE(apiCall(*window, {{"op", "profile.save"}, {"tab", a->tabId}}).value("ok"), QJsonValue(true));
        // The order is checked here as well: the common pair first, then the script's, then the
        // synced one. Writing the tab's list as it stands would lose "synced".
        QCOMPARE(window->config.session(savedId).value("expectSend").toString(),
                 QString("first:\tone\nmine:\ttwo\nsynced:\tthree"));
    }

    void theTabFormOfAnUnsavedTabWritesToTheSessionSavedMeanwhile_data()
    {
        // The value chooses the branch in the test, so its text has to match the comparisons
        // there.
        QTest::addColumn<QString>("saver");
        QTest::newRow("a script saves the tab") << "profile.save";
        QTest::newRow("Save current session, the tab in its own window") << "Save current session";
    }

    void theTabFormOfAnUnsavedTabWritesToTheSessionSavedMeanwhile()
    {
        QFETCH(QString, saver);
        SessionPage *tab = openShell(shellRecord("loose"));
        QVERIFY(tab);
        if (saver == "Save current session") {
            // Moves the tab out of the main window, so that saving has to find it in a group that
            // belongs to another window.
            window->detachTab(tab, QPoint(40, 40));
            QTRY_COMPARE(window->detachedCount(), 1);
            QTRY_VERIFY(window->groupFor(tab) && window->groupFor(tab)->window() != window.get());
        }
        // Asked for after the detach, as the tab's group is a different one by then.
        window->activeGroup = window->groupFor(tab);
        window->activeGroup->setCurrentWidget(tab);
        ModalDriver driver({ModalDriver::fill<FieldEditor>([&](FieldEditor &form) {
            if (saver == "profile.save") {
                // The session is created while the form is already open. The form started on a tab
                // with no saved session behind it and must notice the new one at OK.
                if (apiCall(*window, {{"op", "profile.save"}, {"tab", tab->tabId}}).value("ok") != QJsonValue(true))
                    return false;
            } else {
                window->saveAdHoc();
                // saveAdHoc() returns with its question for the name still open. The question is a
                // child of the tab and is answered here, so that the session is saved before the
                // form is.
                auto *name = tab->findChild<QInputDialog *>();
                if (!name)
                    return false;
                name->setTextValue("kept");
                name->accept();
            }
            // The edit comes after the save, so the saved session can have this text only if the
            // form's OK wrote it there.
            form.findChild<QPlainTextEdit *>("description")->setPlainText("edited here");
            return true;
        })});
        QVERIFY(triggerMenuEntry(*window, "Options", "Session properties…"));
        QTRY_VERIFY(driver.steps.isEmpty());
        QTRY_VERIFY(!QApplication::activeModalWidget());

        // Read only now, because shellRecord() gives no id and the tab gets one when it is saved.
        const QString id = tab->profile.value("id").toString();
        const QJsonObject stored = window->config.session(id);
        QVERIFY2(!stored.isEmpty(), qPrintable(id));
        QCOMPARE(stored.value("description").toString(), QString("edited here"));
        // The open tab and the saved session must agree, or a later save from the tab could bring
        // the old description back.
        QCOMPARE(tab->profile.value("description").toString(), QString("edited here"));
    }

    void snapshotOpenRestoresTheSnapshotAsItIsAtTheAnswer_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QStringList>("tabs");  // the tabs open afterwards
        // "saved" replaces the open tab with the one from the newer snapshot; "removed" leaves the
        // current tab as it was.
        QTest::newRow("saved again by a script") << "saved" << QStringList{"newer"};
        QTest::newRow("removed by a script") << "removed" << QStringList{"current"};
    }

    void snapshotOpenRestoresTheSnapshotAsItIsAtTheAnswer()
    {
        QFETCH(QString, meanwhile);
        QFETCH(QStringList, tabs);
        // Both versions are called "S" and differ only in the name of their one tab, so the tab
        // that opens tells which version was read.
        const auto snapshot = [](const QString &tabName) {
            const QJsonObject tab{{"profile", shellRecord(tabName)}, {"savedId", ""}, {"connected", false}};
            const QJsonObject group{{"tabs", QJsonArray{tab}}, {"active", 0}, {"broadcast", false}};
            return QJsonObject{{"name", "S"}, {"workspace", QJsonObject{{"groups", QJsonArray{group}}}}};
        };
        window->config.setSnapshots(QJsonArray{snapshot("older")});
        QVERIFY(openShell(shellRecord("current")));
        QPointer<QDialog> manager;
        // The first step picks the snapshot and presses Open. The second changes the stored
        // snapshots before it presses Yes, so the list held "older" when the question appeared and
        // something else when it was answered. The Ok is given apart from these steps, as only the
        // removed case is checked for a message.
        ModalDriver driver({[&](QWidget *shown) {
                                manager = qobject_cast<QDialog *>(shown);
                                shown->findChild<QListWidget *>()->setCurrentRow(0);
                                for (QPushButton *push : shown->findChildren<QPushButton *>()) {
                                    if (push->text() == "Open")
                                        push->click();
                                }
                                return true;
                            },
                            [&](QWidget *shown) {
                                window->config.setSnapshots(meanwhile == "saved" ? QJsonArray{snapshot("newer")}
                                                                                 : QJsonArray());
                                return ModalDriver::press(QMessageBox::Yes)(shown);
                            }},
                           {ModalDriver::press(QMessageBox::Ok)});
        window->manageSnapshots();
        QTRY_VERIFY(driver.steps.isEmpty());
        QTRY_VERIFY(!QApplication::activeModalWidget());
        const auto openNames = [&] {
            // Collected anew on each call, so QTRY_COMPARE sees the tabs change while the restore
            // goes on.
            QStringList names;
            for (SessionPage *page : window->sessions())
                names << page->profile.value("name").toString();
            return names;
        };
        QTRY_COMPARE(openNames(), tabs);
        // Here the user has to be told why nothing was opened. On a failure the dialogs seen so
        // far are printed.
        if (meanwhile == "removed")
            QVERIFY2(driver.seen("QMessageBox").last().contains("removed meanwhile"),
                     qPrintable(driver.seen().join('\n')));
    }
};

QTEST_MAIN(FormListsTest)
#include "tst_form_lists.moc"
