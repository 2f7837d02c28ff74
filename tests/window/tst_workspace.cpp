// Restoring workspaces at start and from snapshots, and the snapshot commands.
#include "session/session.h"
#include "session/transport_pty.h"
#include "window/window.h"
#include "menu_entry.h"
#include "modal_driver.h"
#include "profile_file.h"
#include "sessions/field_editor.h"
#include "window_fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QJsonDocument>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSplitter>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

// Builds one tab record of a stored workspace. Passing QJsonValue::Undefined leaves "connected"
// out altogether, which is not the same as false: a restored tab without the key is started.
QJsonObject tab(const QJsonObject &profile, const QString &savedId, const QJsonValue &connected)
{
    QJsonObject record{{"profile", profile}, {"savedId", savedId}};
    if (!connected.isUndefined())
        record.insert("connected", connected);
    return record;
}

// The workspace's dialogs: message boxes by title (default No, else OK), text prompts
// from a queue of answers (an empty queue cancels), the Snapshots dialog by pressing its
// next queued button. seen() leaves out the Snapshots dialog itself.
struct Dialogs {
    // Looked up by window title each time a box appears, so a test can change an answer between
    // two calls.
    QHash<QString, QMessageBox::StandardButton> answers;
    QStringList inputs;
    QList<QPair<int, QString>> presses;  // row, button text
    // The handlers capture this, so a Dialogs object must stay where it was created. The driver is
    // declared last: the answers and queues exist before it and are destroyed after it. The
    // general QDialog handler stands after those for message boxes and text prompts, which are
    // QDialogs too.
    ModalDriver driver{{}, {ModalDriver::on<QMessageBox>([this](QMessageBox &box) {
                                ModalDriver::press(answers.value(box.windowTitle(), QMessageBox::No))(&box);
                            }),
                            ModalDriver::on<QInputDialog>([this](QInputDialog &input) {
                                // Running out of answers is how a test cancels a prompt, so the
                                // queue must hold exactly as many texts as there are prompts to
                                // accept.
                                if (inputs.isEmpty())
                                    input.reject();
                                else
                                    ModalDriver::type(inputs.takeFirst())(&input);
                            }),
                            ModalDriver::on<QDialog>([this](QDialog &dialog) { pressNext(dialog); })}};

    // The pattern drops an entry that is exactly "Snapshots" and nothing longer or shorter:
    // "Snapshot|This name already exists." stays in the list.
    QStringList seen() const { return driver.seen().filter(QRegularExpression("^(?!Snapshots$)")); }

    // Handles one showing of a dialog per call. Any other dialog is rejected, and so is the
    // Snapshots dialog once the queue is empty, which is what ends manageSnapshots().
    void pressNext(QDialog &dialog)
    {
        if (dialog.windowTitle() != "Snapshots" || presses.isEmpty())
            return dialog.reject();
        // Taken off the queue before the click, because the click can open a further dialog before
        // it returns.
        const auto [row, text] = presses.takeFirst();
        // The row is selected first, since the buttons act on the selected snapshot.
        dialog.findChild<QListWidget *>()->setCurrentRow(row);
        for (QPushButton *button : dialog.findChildren<QPushButton *>()) {
            // The text must match exactly; without a match nothing is pressed and the dialog stays
            // open.
            if (button->text() == text)
                return button->click();
        }
    }
};

// Reads the file on disk with a separate program, so the checks do not depend on the window's own
// idea of what it saved. The -c option prints compact JSON on one line, such as ["two","one"],
// which can be compared as plain text. If the program cannot start, the result is an empty string.
QString jq(const QString &dir, const QString &filter)
{
    QProcess process;
    process.start("jq", {"-c", filter, dir + "/settings.json"});
    process.waitForFinished();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Local shells of the tabs' transports; each must be a live child of this process.
QSet<int> shellPids(const MainWindow &window)
{
    QSet<int> pids;
    for (SessionPage *page : window.sessions()) {
        // The cast gives null for a missing transport and for one of another kind. Transports no
        // longer running are skipped too, since their pid no longer stands for a live shell.
        if (auto *pty = dynamic_cast<PtyTransport *>(page->transport); pty && pty->running)
            pids.insert(pty->pid);
    }
    return pids;
}

// The programs the tabs run, by their process name.
QStringList tabPrograms(const MainWindow &window)
{
    QStringList names;
    for (const int pid : shellPids(window)) {
        // Linux keeps at most 15 characters of a process name here; "ssh-keygen" has 10 and is
        // read in full.
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        // A process may end between collecting its pid and opening this file; it is then left out.
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll().trimmed());
    }
    // A QSet has no fixed order, so the names are sorted to be comparable. Duplicates remain, so
    // two key generators appear as two entries.
    names.sort();
    return names;
}

// Tools > Generate SSH key… as far as its tab: the key generator waits at its
// passphrase question. The form is answered after the menu action returns.
SessionPage *keyGeneratorTab(MainWindow &window, const QString &keyPath)
{
    // The driver is created before the menu entry is triggered, so it is ready when the form
    // appears.
    ModalDriver form{{ModalDriver::fill<FieldEditor>([keyPath](FieldEditor &editor) {
        auto *file = editor.findChild<QLineEdit *>("file");
        if (file)
            file->setText(keyPath);
        return file != nullptr;
    })}};
    if (!triggerMenuEntry(window, "Tools", "Generate SSH key…") || !answeredAll(form))
        return nullptr;
    SessionPage *page = window.current();
    // Without the name check, a form that opened no tab would hand back whichever tab was current
    // before.
    if (!page || page->profile.value("name").toString() != "ssh-keygen")
        return nullptr;
    // Waiting for the question ensures that the program has started and is held up at its prompt,
    // with up to 20 seconds for a slow machine.
    if (!QTest::qWaitFor([page] { return page->capture.contains("passphrase"); }, 20000))
        return nullptr;
    return page;
}

// Linux lists children per thread, under the thread that created them, so the lists of all threads
// are joined. Reading only the main thread would miss processes started from another one.
QSet<int> childrenOfThisProcess()
{
    QSet<int> children;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(::getpid()));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(task + "/children"));
        // A thread can end between the listing and this open; its entry is then skipped.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &pid : file.readAll().split(' ')) {
            // The list ends with a space, so "12 34 " splits into "12", "34" and an empty piece,
            // which would otherwise become pid 0.
            if (!pid.trimmed().isEmpty())
                children.insert(pid.trimmed().toInt());
        }
    }
    return children;
}

} // namespace

// The tests reach a restore by three ways: the startup setting read by a new window, a direct
// restoreWorkspace() call, and the Snapshots dialog. Expected dialogs are checked by their text,
// and running programs through the process table instead of the window's word alone.
class WorkspaceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void lastWorkspaceOfTwoGroupsIsRestoredAtStart();
    void restoringOverOpenTabsAsksOnceAndClosesThemAll();
    void aWorkspaceWithoutGroupsChangesNothing();
    void snapshotsAreSavedReplacedRenamedDuplicatedAndDeleted();
    void aSnapshotOpensFromTheDialogAndAtStart();
    void aToolTabIsNeitherRestoredNorKeptInASnapshot_data();
    void aToolTabIsNeitherRestoredNorKeptInASnapshot();
    void aKeyGeneratorTabOfAnOlderWorkspaceIsNotRunAgain();

private:
    // Shared by all tests here, which also lets a second window in the same test start from what
    // the first one saved.
    QTemporaryDir temp;
};

void WorkspaceTest::init()
{
    // Without this, a startup setting saved by one test would make the next test's window restore
    // tabs of its own accord.
    QFile::remove(temp.filePath("settings.json"));
}

void WorkspaceTest::lastWorkspaceOfTwoGroupsIsRestoredAtStart()
{
    // Two versions of one session under the same id: the current one goes into the session list,
    // the older one into the workspace. The restored tab must show the current name.
    QJsonObject saved = shell("Saved A, changed since");
    saved.insert("id", "saved-a");
    QJsonObject savedThen = shell("Saved A");
    savedThen.insert("id", "saved-a");
    // Four tabs cover the cases: no saved session and connected, saved but idle, no "connected"
    // key, and a savedId that is not in the session list.
    const QJsonObject workspace{
        {"orientation", "vertical"},
        {"sizes", QJsonArray{150, 450}},
        {"groups",
         QJsonArray{QJsonObject{{"active", 1},
                                {"broadcast", false},
                                {"tabs", QJsonArray{tab(shell("one"), "", true), tab(savedThen, "saved-a", false)}}},
                    QJsonObject{{"active", 0},
                                {"broadcast", true},
                                {"tabs", QJsonArray{tab(shell("three"), "", QJsonValue::Undefined),
                                                    tab(shell("Gone"), "deleted-id", false)}}}}}};
    const QJsonObject document{{"schema", 1},
                               {"sessions", QJsonArray{saved}},
                               {"global", QJsonObject{{"startup", "Restore previous"}, {"reuseTabs", true}}},
                               {"lastWorkspace", workspace}};
    QFile file(temp.filePath("settings.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(document).toJson());
    file.close();

    // Created before the window, because the notice about missing sessions appears during the
    // restore at start.
    Dialogs dialogs;
    MainWindow window(temp.path(), false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(window.sessions().size(), 4);
    // Only "Gone" is listed: its id is not found, while an empty savedId means that the tab never
    // belonged to a saved session.
    QCOMPARE(dialogs.seen(), QStringList({"Missing saved sessions|These saved profiles are missing; stored snapshot "
                                        "settings will be used:\nGone"}));

    const QList<QTabWidget *> groups = window.tabGroups();
    QCOMPARE(groups.size(), 2);
    QCOMPARE(window.splitter->orientation(), Qt::Vertical);
    QCOMPARE(tabNames(groups[0]), QStringList({"one", "Saved A, changed since"}));
    QCOMPARE(tabNames(groups[1]), QStringList({"three", "Gone"}));
    QCOMPARE(groups[0]->currentIndex(), 1);
    QCOMPARE(groups[1]->currentIndex(), 0);
    QCOMPARE(groups[0]->property("broadcast").toBool(), false);
    QCOMPARE(groups[1]->property("broadcast").toBool(), true);
    // The stored sizes 150 and 450 stand at 1 to 3. Asking only for more than 1 to 2 leaves room
    // for the handle and rounding, yet fails for two equal panes.
    QTRY_VERIFY(window.splitter->sizes()[0] * 2 < window.splitter->sizes()[1]);
    // With reuseTabs on, opening a session can take over an idle tab. All four tabs must still
    // come back, and the user's setting must be unchanged afterwards.
    QCOMPARE(window.config.globals().value("reuseTabs"), QJsonValue(true));

    // Exactly the two tabs stored as connected (or without the key) run a shell.
    QTRY_COMPARE(shellPids(window).size(), 2);
    const QSet<int> pids = shellPids(window);
    // Checks against the process table that the pids kept by the transports belong to live
    // children of this process.
    QVERIFY(childrenOfThisProcess().contains(pids));
    // sessions() runs through the groups in order: 0 is "one", 1 the saved session, 2 "three" and
    // 3 "Gone". So 0 and 2 must be running, 1 and 3 idle; having no transport at all counts as
    // idle.
    QVERIFY(window.sessions()[0]->transport && window.sessions()[2]->transport);
    QVERIFY(!window.sessions()[1]->transport || !window.sessions()[1]->transport->running);
    QVERIFY(!window.sessions()[3]->transport || !window.sessions()[3]->transport->running);
}

void WorkspaceTest::restoringOverOpenTabsAsksOnceAndClosesThemAll()
{
    MainWindow window(temp.path(), false);
    setGlobal(window, "reuseTabs", false);
    SessionPage *busy = window.open(shell("busy"), true, nullptr);
    // A QPointer turns null when the page is deleted, which lets the test check that later without
    // touching a dangling pointer.
    QPointer<SessionPage> detached = window.open(shell("detached"), false, nullptr);
    QTRY_VERIFY(busy->transport && busy->transport->running);
    window.detachTab(detached, QPoint());
    QCOMPARE(window.detachedCount(), 1);
    // Kept as a number because the page and its transport are gone by the time the process is
    // looked for.
    const int busyPid = dynamic_cast<PtyTransport *>(busy->transport)->pid;
    const QJsonObject workspace{{"groups", QJsonArray{QJsonObject{{"tabs", QJsonArray{tab(shell("new"), "", false)}}}}}};

    Dialogs dialogs;
    // With no answer set, the box gets No and both tabs stay; the detached one counts among
    // sessions() as well.
    window.restoreWorkspace(workspace);
    QVERIFY(answeredAll(dialogs.driver));
    QCOMPARE(dialogs.seen(), QStringList({"Corvaso Terminal|Replace the open workspace with this snapshot?"}));
    QCOMPARE(window.sessions().size(), 2);

    dialogs.answers.insert("Corvaso Terminal", QMessageBox::Yes);
    window.restoreWorkspace(workspace);
    QVERIFY(answeredAll(dialogs.driver));
    // The list still holds the question from the first attempt, so two entries mean that the
    // second restore asked just once.
    QCOMPARE(dialogs.seen().size(), 2);  // one question, no per-tab ones for the busy tab
    QCOMPARE(window.sessions().size(), 1);
    QCOMPARE(window.sessions()[0]->profile.value("name").toString(), QString("new"));
    QCOMPARE(window.groupFor(window.sessions()[0]), window.splitter->widget(0));
    // Closing the detached window, deleting its page and ending the shell take effect through the
    // event loop, hence the waiting checks.
    QTRY_COMPARE(window.detachedCount(), 0);
    QTRY_VERIFY(!detached);
    QTRY_VERIFY(!childrenOfThisProcess().contains(busyPid));
    QCOMPARE(window.config.globals().value("reuseTabs"), QJsonValue(false));
}

void WorkspaceTest::aWorkspaceWithoutGroupsChangesNothing()
{
    MainWindow window(temp.path(), false);
    window.open(shell("kept"), false, nullptr);
    window.split(Qt::Horizontal);
    Dialogs dialogs;
    // An empty group list and a missing one are treated alike: no question is asked although a tab
    // is open, and the "vertical" in the record is not applied.
    window.restoreWorkspace(QJsonObject{{"groups", QJsonArray()}, {"orientation", "vertical"}});
    window.restoreWorkspace(QJsonObject());
    QVERIFY(dialogs.seen().isEmpty());
    QCOMPARE(window.sessions().size(), 1);
    QCOMPARE(window.tabGroups().size(), 2);
    QCOMPARE(window.splitter->orientation(), Qt::Horizontal);
}

void WorkspaceTest::snapshotsAreSavedReplacedRenamedDuplicatedAndDeleted()
{
    if (QStandardPaths::findExecutable("jq").isEmpty())
        QSKIP("jq is not installed");
    MainWindow window(temp.path(), false);
    // Keeps the question about replacing tabs out of the way, so the dialogs listed later come
    // from the snapshot commands alone.
    setGlobal(window, "confirmClose", false);
    window.open(shell("first"), false, nullptr);
    const QString names = "[.snapshots[].name]";

    Dialogs dialogs;
    // The first name is stored without its surrounding spaces, so the third input "one" meets an
    // existing snapshot. The fourth save finds the queue empty and is cancelled.
    dialogs.inputs = QStringList({"  one ", "two", "one"});
    window.saveSnapshot();
    QVERIFY(answeredAll(dialogs.driver));
    window.saveSnapshot();
    QVERIFY(answeredAll(dialogs.driver));
    window.open(shell("second"), false, nullptr);  // replaces the idle tab
    window.saveSnapshot();  // replaces "one" without asking and moves it last
    QVERIFY(answeredAll(dialogs.driver));
    window.saveSnapshot();  // cancelled: nothing changes
    QVERIFY(answeredAll(dialogs.driver));
    QCOMPARE(jq(temp.path(), names), QString(R"(["two","one"])"));
    // "two" still holds the tab open when it was saved, while "one" now holds the session opened
    // after it; this shows that the content was replaced along with the position.
    QCOMPARE(jq(temp.path(), "[.snapshots[].workspace.groups[0].tabs[0].profile.name]"),
             QString(R"(["first","second"])"));
    QVERIFY(dialogs.seen().filter("Corvaso Terminal").isEmpty());

    // The driver keeps adding to shown, so it is cleared to let each following check list only the
    // dialogs of its own step.
    dialogs.driver.shown.clear();
    // The list starts as two, one. Renaming "two" to "one" is refused, renaming it to "renamed"
    // works, and giving "one" its own name again is accepted without a message.
    dialogs.presses = {{0, "Rename"}, {0, "Rename"}, {1, "Rename"}};
    dialogs.inputs = QStringList({"one", "renamed", "one"});
    window.manageSnapshots();
    QVERIFY(answeredAll(dialogs.driver));
    QCOMPARE(dialogs.seen(), QStringList({"Rename snapshot|Name|two", "Snapshot|This name already exists.",
                                        "Rename snapshot|Name|two", "Rename snapshot|Name|one"}));
    QCOMPARE(jq(temp.path(), names), QString(R"(["renamed","one"])"));

    dialogs.driver.shown.clear();
    // The first press adds "one copy" at the end. The second is offered the same name again,
    // because the proposal does not look for a free one, and is refused. The third overwrites the
    // proposal "renamed copy" with the taken name "renamed" and is refused as well.
    dialogs.presses = {{1, "Duplicate"}, {1, "Duplicate"}, {0, "Duplicate"}};
    dialogs.inputs = QStringList({"one copy", "one copy", "renamed"});
    window.manageSnapshots();
    QVERIFY(answeredAll(dialogs.driver));
    QCOMPARE(dialogs.seen(), QStringList({"Duplicate snapshot|Name|one copy", "Duplicate snapshot|Name|one copy",
                                        "Snapshot|This name already exists.", "Duplicate snapshot|Name|renamed copy",
                                        "Snapshot|This name already exists."}));
    QCOMPARE(jq(temp.path(), names), QString(R"(["renamed","one","one copy"])"));
    QCOMPARE(jq(temp.path(), ".snapshots[2].workspace == .snapshots[1].workspace"), QString("true"));

    dialogs.driver.shown.clear();
    // No answer is set for any box, and the default is No, so the removal goes through without
    // needing a Yes.
    dialogs.presses = {{0, "Delete"}};
    window.manageSnapshots();
    QVERIFY(answeredAll(dialogs.driver));
    QCOMPARE(jq(temp.path(), names), QString(R"(["one","one copy"])"));
}

void WorkspaceTest::aSnapshotOpensFromTheDialogAndAtStart()
{
    {
        MainWindow window(temp.path(), false);
        // With the question left on, the default answer No would keep the collapsed layout when
        // the snapshot is opened below.
        setGlobal(window, "confirmClose", false);
        setGlobal(window, "reuseTabs", false);
        window.open(shell("left"), false, nullptr);
        window.split(Qt::Horizontal);
        window.open(shell("right"), false, nullptr);
        Dialogs dialogs;
        dialogs.inputs = QStringList({"pair"});
        window.saveSnapshot();
        QVERIFY(answeredAll(dialogs.driver));
        // Puts both tabs into one group, so that finding two groups afterwards can only come from
        // opening the snapshot.
        window.collapseGroups();

        dialogs.presses = {{0, "Open"}};
        window.manageSnapshots();
        QVERIFY(answeredAll(dialogs.driver));
        QCOMPARE(window.tabGroups().size(), 2);
        QCOMPARE(tabNames(window.tabGroups()[0]), QStringList({"left"}));
        QCOMPARE(tabNames(window.tabGroups()[1]), QStringList({"right"}));

        setGlobal(window, "startup", "Snapshot");
        setGlobal(window, "startupSnapshot", "pair");
        // Writes the startup choice together with the snapshot before this window goes; the second
        // window below reads them from the file.
        window.save(true);
    }
    MainWindow window(temp.path(), false);
    QTRY_COMPARE(window.sessions().size(), 2);
    QCOMPARE(window.tabGroups().size(), 2);
}

// The first two values are written as the startup setting itself. "Open" is the test's own word:
// startup is then set to "None" and the snapshot is opened through the dialog.
void WorkspaceTest::aToolTabIsNeitherRestoredNorKeptInASnapshot_data()
{
    QTest::addColumn<QString>("road");
    QTest::newRow("restore previous") << "Restore previous";
    QTest::newRow("snapshot at start") << "Snapshot";
    QTest::newRow("snapshot opened from the dialog") << "Open";
}

// A key generator in a pane of its own and one beside a shell, the current tab of its
// pane: what comes back is the shell alone, current, in one pane, and no key generator.
void WorkspaceTest::aToolTabIsNeitherRestoredNorKeptInASnapshot()
{
    QFETCH(QString, road);
    if (QStandardPaths::findExecutable("ssh-keygen").isEmpty())
        QSKIP("ssh-keygen is not installed");
    // Separate from the profile directory, so the later check for key files looks at nothing but
    // what the generators could have written.
    QTemporaryDir keys;
    {
        MainWindow window(temp.path(), false);
        setGlobal(window, "confirmClose", false);
        setGlobal(window, "reuseTabs", false);
        window.open(shell("left"), true, nullptr);
        QVERIFY(keyGeneratorTab(window, keys.filePath("first")));
        window.split(Qt::Horizontal);
        QVERIFY(keyGeneratorTab(window, keys.filePath("second")));
        QCOMPARE(tabNames(window.tabGroups()[0]), QStringList({"left", "ssh-keygen"}));
        // The tool tab is the current one, so the stored index has to be moved to the shell and
        // cannot simply be copied.
        QCOMPARE(window.tabGroups()[0]->currentIndex(), 1);
        // Both generators are really running when the snapshot is taken; otherwise their absence
        // later would prove little.
        QTRY_COMPARE(tabPrograms(window), QStringList({"sh", "ssh-keygen", "ssh-keygen"}));

        Dialogs dialogs;
        dialogs.inputs = QStringList({"keys"});
        window.saveSnapshot();
        QVERIFY(answeredAll(dialogs.driver));
        setGlobal(window, "startup", road == "Open" ? "None" : road);
        setGlobal(window, "startupSnapshot", "keys");
        window.save(true);
        QFile settings(temp.filePath("settings.json"));
        QVERIFY(settings.open(QIODevice::ReadOnly));
        // Searching the raw bytes covers the snapshot and the last workspace at once, whatever key
        // the name might be stored under.
        QVERIFY(!settings.readAll().contains("ssh-keygen"));  // neither in the workspace nor the snapshot
    }
    MainWindow window(temp.path(), false);
    Dialogs dialogs;
    if (road == "Open") {
        dialogs.presses = {{0, "Open"}};
        window.manageSnapshots();
        QVERIFY(answeredAll(dialogs.driver));
    }
    QTRY_COMPARE(window.sessions().size(), 1);
    // The second pane held nothing but a key generator, so it is dropped instead of coming back
    // empty.
    QCOMPARE(window.tabGroups().size(), 1);
    QCOMPARE(tabNames(window.tabGroups()[0]), QStringList({"left"}));
    QCOMPARE(window.tabGroups()[0]->currentIndex(), 0);
    QTRY_COMPARE(tabPrograms(window), QStringList({"sh"}));
    QVERIFY(dialogs.seen().isEmpty());
    // Both generators were ended at their passphrase question, and no later run may have written a
    // key in their place.
    QVERIFY(!QFile::exists(keys.filePath("first")) && !QFile::exists(keys.filePath("second")));
}

// Workspaces saved before hold the key generator's tab as the window made it. Such a
// tab is not started again, without a guess at any other: a session of the user's own
// that runs the program (saved, or under a name of its own) comes back.
void WorkspaceTest::aKeyGeneratorTabOfAnOlderWorkspaceIsNotRunAgain()
{
    if (QStandardPaths::findExecutable("ssh-keygen").isEmpty())
        QSKIP("ssh-keygen is not installed");
    QTemporaryDir keys;
    QJsonObject toolProfile;
    {
        MainWindow window(temp.path(), false);
        SessionPage *tool = keyGeneratorTab(window, keys.filePath("old"));
        QVERIFY(tool);
        // Copied out because the page is destroyed with its window at the end of the block.
        toolProfile = tool->profile;
    }
    const QString keygen = toolProfile.value("shell").toString();
    QCOMPARE(QFileInfo(keygen).fileName(), QString("ssh-keygen"));
    // One own session shares the name and the program but has an id; the other shares the program
    // under a different name. Neither the name alone nor the program alone may therefore mark a
    // tab as the tool's.
    QJsonObject ownSaved = shell("ssh-keygen");
    ownSaved.insert("id", "own-keygen");
    ownSaved.insert("shell", keygen);
    QJsonObject ownNamed = shell("make keys");
    ownNamed.insert("shell", keygen);
    // The first group holds only the tool tab and must vanish. The second loses its tab at index
    // 2, the active one, and keeps three; the third keeps its one. That leaves two groups and four
    // tabs.
    const QJsonObject workspace{
        {"orientation", "horizontal"},
        {"sizes", QJsonArray{400, 300, 500}},
        {"groups",
         QJsonArray{QJsonObject{{"active", 0}, {"tabs", QJsonArray{tab(toolProfile, "", true)}}},
                    QJsonObject{{"active", 2},
                                {"tabs", QJsonArray{tab(shell("one"), "", true), tab(ownSaved, "own-keygen", false),
                                                    tab(toolProfile, "", true), tab(ownNamed, "", false)}}},
                    QJsonObject{{"active", 0}, {"tabs", QJsonArray{tab(shell("two"), "", false)}}}}}};
    QVERIFY(writeProfileFile(temp.path(), {{"sessions", QJsonArray{ownSaved}},
                                           {"global", QJsonObject{{"startup", "Restore previous"}}},
                                           {"lastWorkspace", workspace}}));

    Dialogs dialogs;
    MainWindow window(temp.path(), false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(window.sessions().size(), 4);
    const QList<QTabWidget *> groups = window.tabGroups();
    QCOMPARE(groups.size(), 2);
    QCOMPARE(tabNames(groups[0]), QStringList({"one", "ssh-keygen", "make keys"}));
    QCOMPARE(tabNames(groups[1]), QStringList({"two"}));
    QCOMPARE(groups[0]->currentIndex(), 1);  // the tab before the one left out
    // Dropping the first pane must drop its size too, leaving 300 and 500, a ratio of 0.6. The
    // limit of 0.7 rejects equal panes as well as 400 to 500, which is 0.8, and 400 to 300.
    QTRY_VERIFY(window.splitter->sizes()[0] * 10 < window.splitter->sizes()[1] * 7);
    // Only "one" was stored as connected. Both sessions of the user's own come back idle, so no
    // key generator may show up among the running programs.
    QTRY_COMPARE(tabPrograms(window), QStringList({"sh"}));
    // The saved session with the id "own-keygen" is in the session list, so no notice about
    // missing sessions is due.
    QVERIFY(dialogs.seen().isEmpty());
    QVERIFY(!QFile::exists(keys.filePath("old")));
}

QTEST_MAIN(WorkspaceTest)
#include "tst_workspace.moc"
