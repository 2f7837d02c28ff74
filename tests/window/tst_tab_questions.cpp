// Questions and forms about a tab, a saved session or a snapshot, answered after what
// they are about changed under them: the tab closed by itself or by a script, another
// tab opened in its place, the record or the list changed by a script or a sync.
#include "../api/api_client.h"
#include "menu_entry.h"
#include "modal_driver.h"
#include "session/session.h"
#include "session/transport.h"
#include "sessions/field_editor.h"
#include "terminal/terminal.h"
#include "window/window.h"
#include "window_fixtures.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

namespace {

// Waits with the event loop running, deferred deletes included; false when `done`
// did not come true within `ms`.
bool waitUntil(const std::function<bool()> &done, int ms = 15000)
{
    QElapsedTimer waited;
    waited.start();
    // The condition comes first, so nothing is waited for when it already holds. It is called
    // again for the result, which means `done` has to give the same answer twice and must not have
    // effects of its own.
    while (!done() && waited.elapsed() < ms)
        QTest::qWait(10);
    return done();
}

QJsonObject shellRecord(const QString &name, const QString &id = QString())
{
    // The prompt set here is what tests look for on the screen to know that the shell is up, and
    // closeOnDisconnect is what makes a tab go away when its shell exits, which one of the endings
    // below relies on.
    QJsonObject record{{"name", name},        {"protocol", "Local Shell"},   {"shell", "/bin/sh"},
                       {"shellArgs", ""},     {"environment", "PS1=ready$ "}, {"closeOnDisconnect", true}};
    if (!id.isEmpty())
        record.insert("id", id);
    return record;
}

QStringList snapshotNames(const MainWindow &window)
{
    QStringList names;
    for (const QJsonValue &snapshot : window.config.root.value("snapshots").toArray())
        names << snapshot.toObject().value("name").toString();
    return names;
}

// The session of that id as settings.json holds it, in compact JSON.
QByteArray storedSession(const QString &profile, const QString &id)
{
    // Empty for a file that cannot be read as well as for an unknown id. Qt keeps the keys of an
    // object sorted, so two records with the same contents give the same bytes and can be compared
    // directly.
    QFile file(profile + "/settings.json");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QJsonValue &value : QJsonDocument::fromJson(file.readAll()).object().value("sessions").toArray()) {
        if (value.toObject().value("id").toString() == id)
            return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    }
    return {};
}

// Runs the entry of a popup menu that `open` shows, as a click on it would.
void chooseFromPopup(const std::function<void()> &open, const QString &entry)
{
    bool chosen = false;
    QTimer poller;
    QObject::connect(&poller, &QTimer::timeout, &poller, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        // Stopped before the entry runs: the entry may open a dialog with its own event loop,
        // where the timer would fire again on whatever popup is up then.
        poller.stop();
        chosen = true;
        for (QAction *action : menu->actions()) {
            if (action->text() == entry) {
                menu->close();
                action->trigger();
                return;
            }
        }
        menu->close();
    });
    // The poller has to run before open() is called, because showing the menu can block in an
    // event loop of its own; the timer fires inside that loop and makes the choice.
    poller.start(5);
    open();
    QVERIFY(waitUntil([&] { return chosen; }));
}

} // namespace

// Qt Test calls init() and cleanup() around each row, so each row has a window of its own, while
// the two directories last for the whole run and files in `work` have to be removed by the test
// that uses them again.
class TabQuestionsTest : public QObject {
    Q_OBJECT

    QTemporaryDir profile;
    QTemporaryDir work;
    std::unique_ptr<MainWindow> window;
    const QString savedId = QStringLiteral("0b8a1f7e-5c1d-4a57-9d0e-3f2b6c4d8e11");

    // A running local shell tab of the saved session "A", current in its group.
    SessionPage *openA()
    {
        if (!window->config.putSession(shellRecord("A", savedId)))
            return nullptr;
        // Forced, so the session is in settings.json when this returns; the form test reads its
        // bytes from the disk straight afterwards.
        window->save(true);
        SessionPage *page = window->open(window->config.session(savedId), true, nullptr);
        if (!page || !waitUntil([page] { return page->terminal->screenText(true).contains("ready$"); }))
            return nullptr;
        return page;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(profile.isValid() && work.isValid());
        window = freshWindow(profile);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanup()
    {
        closeWindow(window);
        QTRY_COMPARE(dialogsLeft(), 0);
    }

    void aQuestionAboutATabNeverActsOnAnotherTab_data()
    {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("ending");
        const QList<QPair<QString, QString>> entries{{"Options", "Session properties…"},
                                                     {"Options", "Key mappings…"},
                                                     {"File", "Close tab"},
                                                     {"Script", "Run…"},
                                                     {"File", "Save current session…"},
                                                     {"tab", "Rename tab…"},
                                                     {"Script", "Stop and save recording…"},
                                                     {"Edit", "Paste"},
                                                     {"window", "close"}};
        // Nine entries with three endings each make 27 rows. "tab" and "window" are not menus of
        // the menu bar; the test opens the tab's popup for the first and closes the window for the
        // second.
        for (const auto &[menu, entry] : entries) {
            for (const QString ending : {"the shell exits", "closed by a script", "another tab opened"})
                QTest::addRow("%s > %s, %s", qPrintable(menu), qPrintable(entry), qPrintable(ending))
                    << menu << entry << ending;
        }
    }

    // The question goes with its tab; only a recording outlives it, and is still saved.
    void aQuestionAboutATabNeverActsOnAnotherTab()
    {
        QFETCH(QString, menu);
        QFETCH(QString, entry);
        QFETCH(QString, ending);
        SessionPage *a = openA();
        QVERIFY(a);
        // Turns null when the tab is deleted. The raw pointer `a` dangles from then on, so it is
        // used only up to the point where the tab is ended.
        const QPointer<SessionPage> tabA(a);
        const QString marker = work.filePath("script-ran");
        const QString script = work.filePath("mark.py");
        QFile scriptFile(script);
        QVERIFY(scriptFile.open(QIODevice::WriteOnly));
        // The path becomes a Python string literal by way of JSON: ["/tmp/x/script-ran"] loses its
        // first and last character and leaves "/tmp/x/script-ran", quoted and escaped. The
        // script's only effect is to create that file, so its existence shows that the script ran.
        scriptFile.write("open(" + QJsonDocument(QJsonArray{marker}).toJson(QJsonDocument::Compact).mid(1).chopped(1)
                         + ", 'w').close()\n");
        scriptFile.close();
        const QString recording = work.filePath("recorded.py");
        QFile::remove(recording);
        QFile::remove(marker);
        const bool recordingRow = entry.contains("recording") || menu == "window";
        if (recordingRow) {
            a->startRecord();
            a->send("echo recorded-step\r", false);
        }
        // Several lines make the paste ask first; "pasted-1" is looked for in tab B at the end.
        if (menu == "Edit")
            QGuiApplication::clipboard()->setText("pasted-1\npasted-2\npasted-3\n");
        if (menu == "window")
            window->config.setGlobal("confirmClose", false);

        QPointer<SessionPage> tabB;
        bool ended = false;
        bool goneWithTab = false;
        // Runs while the question is open and ends the tab underneath it. A check that fails in
        // here leaves only the lambda, before `ended` is set, so the test also stops at its wait
        // for `ended`.
        const auto endTab = [&](QWidget *question) {
            const QPointer<QWidget> asked = question;
            if (ending == "the shell exits")
                a->send("exit\r", false);
            else
                QCOMPARE(apiCall(*window, {{"op", "close"}, {"tab", a->tabId}}).value("ok"), QJsonValue(true));
            // Waits for the tab object to be destroyed, not just taken out of the window, because
            // the answer has to come when the pointer to it is no longer valid.
            QVERIFY(waitUntil([&] { return !tabA; }));
            if (ending == "another tab opened") {
                // B takes A's place, so an answer that went to the current tab, and not to the one
                // asked about, would now hit B.
                tabB = window->open(shellRecord("B"), true, nullptr);
                QVERIFY(tabB && waitUntil([&] { return tabB->terminal->screenText(true).contains("ready$"); }));
            }
            goneWithTab = !asked;
            ended = true;
        };
        // Each answers as a user would, if its dialog is still there to answer.
        const auto first = [&](QWidget *shown) {
            // endTab() may destroy the dialog, so `shown` must not be touched after it; a dialog
            // that is gone or hidden counts as answered.
            const QPointer<QWidget> asked = shown;
            endTab(shown);
            QWidget *question = asked.data();
            if (!question || !question->isVisible())
                return true;
            // The order matters: message boxes, file choosers and input dialogs are QDialogs as
            // well, so the general branch with an Ok button has to come last.
            if (auto *form = dynamic_cast<FieldEditor *>(question)) {
                form->findChild<QLineEdit *>("name")->setText("Renamed");
                form->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
            } else if (auto *box = qobject_cast<QMessageBox *>(question)) {
                box->button(QMessageBox::Yes)->click();
            } else if (auto *chooser = qobject_cast<QFileDialog *>(question)) {
                ModalDriver::choose(*chooser, entry == "Run…" ? script : recording);
            } else if (auto *input = qobject_cast<QInputDialog *>(question)) {
                input->setTextValue("Relabelled");
                input->accept();
            } else if (auto *dialog = qobject_cast<QDialog *>(question)) {
                dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
            }
            return true;
        };
        // The second step picks the file for a recording that is still to be saved. Rows without
        // that dialog leave it unused, so the test does not ask for all steps to be taken.
        ModalDriver driver({first, ModalDriver::chooseFile(recording)});

        if (menu == "tab")
            chooseFromPopup([&] { window->tabMenu(window->groupFor(a), window->groupFor(a)->tabBar()->tabRect(0).center()); },
                            entry);
        else if (menu == "window")
            window->close();
        else
            QVERIFY(triggerMenuEntry(*window, menu, entry));
        QTRY_VERIFY_WITH_TIMEOUT(ended, 20000);
        QTRY_VERIFY(!QApplication::activeModalWidget());

        if (recordingRow) {
            QFile saved(recording);
            QVERIFY2(saved.open(QIODevice::ReadOnly), "the recording was lost");
            QVERIFY(saved.readAll().contains("echo recorded-step"));
        } else {
            QVERIFY2(goneWithTab, "the question outlived its tab");
        }
        if (menu == "window") {
            QTRY_VERIFY(!window->isVisible());
            return;
        }
        // Nothing reached the other tab, the saved session or the settings.
        QCOMPARE(window->config.session(savedId).value("name").toString(), QString("A"));
        // Still one session: a late answer must not have stored B or a copy of A under "Renamed".
        QCOMPARE(window->config.sessions().size(), 1);
        QVERIFY(!QFile::exists(marker));
        for (SessionPage *page : window->sessions())
            QVERIFY(!page->scriptProcess);
        if (!tabB)
            return;
        QVERIFY(window->sessions().contains(tabB.data()));
        QCOMPARE(titleFor(tabB), QString("B"));
        QCOMPARE(tabB->profile.value("name").toString(), QString("B"));
        QVERIFY(tabB->profile.value("id").toString() != savedId);
        // The shell works out 6*7, so "sentinel-42" can come only from its output and not from the
        // echo of the typed line. Once it is there, anything sent to B earlier has been shown too,
        // which is what makes the missing "pasted-1" mean something.
        tabB->send("echo sentinel-$((6*7))\r", false);
        QVERIFY(waitUntil([&] { return tabB->terminal->screenText(true).contains("sentinel-42"); }));
        QVERIFY(!tabB->terminal->screenText(true).contains("pasted-1"));
    }

    void theTabFormWritesOnlyWhatTheUserChanged_data()
    {
        QTest::addColumn<QString>("meanwhile");  // what happens to the saved session while the form is open
        QTest::addColumn<bool>("edit");           // the user changes the description
        QTest::newRow("nothing changed, nothing written") << "" << false;
        QTest::newRow("a field synced in meanwhile is kept") << "sync" << true;
        QTest::newRow("a removed session stays removed") << "remove" << true;
    }

    void theTabFormWritesOnlyWhatTheUserChanged()
    {
        QFETCH(QString, meanwhile);
        QFETCH(bool, edit);
        SessionPage *a = openA();
        QVERIFY(a);
        const QByteArray before = storedSession(profile.path(), savedId);
        QVERIFY(!before.isEmpty());
        // The step runs with the form already open, so the form was filled before the session
        // changes. The Ok in the second list is for the message that only the "remove" row brings:
        // two dialogs there, one in the others.
        ModalDriver driver({ModalDriver::fill<FieldEditor>([&](FieldEditor &form) {
                               if (meanwhile == "sync") {
                                   QJsonObject record = window->config.session(savedId);
                                   record.insert("scrollback", 4321);
                                   if (!window->config.putSession(record))
                                       return false;
                                   window->save(false);
                               } else if (meanwhile == "remove") {
                                   window->config.removeSession(savedId);
                                   window->save(false);
                               }
                               if (edit)
                                   form.findChild<QPlainTextEdit *>("description")->setPlainText("edited here");
                               return true;
                           })},
                           {ModalDriver::press(QMessageBox::Ok)});
        QVERIFY(triggerMenuEntry(*window, "Options", "Session properties…"));
        QTRY_COMPARE(driver.shown.size(), meanwhile == "remove" ? 2 : 1);
        QTRY_VERIFY(!QApplication::activeModalWidget());

        if (!edit) {
            QCOMPARE(storedSession(profile.path(), savedId), before);
            return;
        }
        // The edit applies to the open tab in both remaining rows, even where the saved session is
        // gone and must not come back.
        QCOMPARE(a->profile.value("description").toString(), QString("edited here"));
        if (meanwhile == "remove") {
            QVERIFY(window->config.session(savedId).isEmpty());
            QVERIFY(storedSession(profile.path(), savedId).isEmpty());
            QVERIFY2(driver.seen("QMessageBox").value(0).contains("removed"), qPrintable(driver.seen().join('\n')));
            return;
        }
        const QJsonObject stored = QJsonDocument::fromJson(storedSession(profile.path(), savedId)).object();
        QCOMPARE(stored.value("description").toString(), QString("edited here"));
        QCOMPARE(stored.value("scrollback").toInt(), 4321);
        // Only the session's own keys: the defaults' values stay out of it.
        QCOMPARE(stored.size(), QJsonDocument::fromJson(before).object().size() + 2);
    }

    void aSnapshotIsFoundByNameWhenTheAnswerComes_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("after");
        // Delete starts from A, B; the script turns that into B, A, so row 1 now holds A, and
        // removing by row would leave B. Save has A, B, C after the script; replacing B takes it
        // out and appends it, which gives A, C, B.
        QTest::newRow("Delete") << "Delete" << QStringList{"A"};
        QTest::newRow("Rename") << "Rename" << QStringList{"A", "B2", "C"};
        QTest::newRow("Save snapshot, Replace?") << "Save" << QStringList{"A", "C", "B"};
    }

    // B is asked about while a script saves a snapshot: A again, which moves it to the
    // end, or a new one, C.
    void aSnapshotIsFoundByNameWhenTheAnswerComes()
    {
        QFETCH(QString, button);
        QFETCH(QStringList, after);
        const QJsonObject empty{{"groups", QJsonArray()}};
        window->config.setSnapshots(QJsonArray{QJsonObject{{"name", "A"}, {"workspace", empty}},
                                               QJsonObject{{"name", "B"}, {"workspace", empty}}});
        const auto scriptSaves = [&] {
            QJsonArray snapshots = window->config.root.value("snapshots").toArray();
            if (button == "Delete")
                snapshots.removeAt(0);
            snapshots.append(QJsonObject{{"name", button == "Delete" ? "A" : "C"}, {"workspace", empty}});
            window->config.setSnapshots(snapshots);
        };
        QPointer<QDialog> manager;
        ModalDriver driver({[&](QWidget *shown) {
                                if (button == "Save")
                                    return ModalDriver::type("B")(shown);
                                manager = qobject_cast<QDialog *>(shown);
                                auto *list = shown->findChild<QListWidget *>();
                                list->setCurrentRow(1);  // B
                                for (QPushButton *push : shown->findChildren<QPushButton *>()) {
                                    if (push->text() == button)
                                        push->click();
                                }
                                return true;
                            },
                            [&](QWidget *shown) {
                                // The list changes only now, with the second dialog open, so
                                // anything looked up before it opened is out of date when the
                                // answer comes.
                                scriptSaves();
                                if (button == "Rename")
                                    return ModalDriver::type("B2")(shown);
                                return ModalDriver::press(QMessageBox::Yes)(shown);
                            }},
                           {ModalDriver::cancel()});
        if (button == "Save")
            window->saveSnapshot();
        else
            window->manageSnapshots();
        QTRY_VERIFY(driver.steps.isEmpty());
        // The manager stays open after its question and has to be closed here; in the Save row
        // there is none and the pointer is null.
        if (manager)
            manager->reject();
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QCOMPARE(snapshotNames(*window), after);
    }

    // The tree is rebuilt under the question; Yes deletes the session selected, found by id.
    void theTreeDeletesBySessionIdAfterARebuild()
    {
        QJsonObject one = shellRecord("one", "11111111-1111-4111-8111-111111111111");
        QJsonObject two = shellRecord("two", "22222222-2222-4222-8222-222222222222");
        QVERIFY(window->config.putSession(one) && window->config.putSession(two));
        window->refreshTree();
        QList<QTreeWidgetItem *> found = window->sessionTree->findItems("one", Qt::MatchRecursive);
        QCOMPARE(found.size(), 1);
        window->sessionTree->setCurrentItem(found.first());
        ModalDriver driver({[&](QWidget *shown) {
            QJsonObject renamed = window->config.session(two.value("id").toString());
            renamed.insert("name", "another");
            if (!window->config.putSession(renamed))
                return false;
            window->refreshTree();
            // Carries out pending deleteLater() calls before Yes is pressed, so an object of the
            // old tree that was only waiting to be deleted is gone when the answer is handled.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return ModalDriver::press(QMessageBox::Yes)(shown);
        }});
        window->deleteSelected();
        QTRY_VERIFY(driver.steps.isEmpty());
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QVERIFY(window->config.session(one.value("id").toString()).isEmpty());
        // The other session must survive with its new name: the deletion may neither hit it nor
        // write back an older list.
        QCOMPARE(window->config.session(two.value("id").toString()).value("name").toString(), QString("another"));
    }
};

QTEST_MAIN(TabQuestionsTest)
#include "tst_tab_questions.moc"
