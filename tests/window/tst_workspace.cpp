// Restoring workspaces at start and from snapshots, and the snapshot commands.
#include "session/session.h"
#include "session/transport_pty.h"
#include "window/window.h"
#include "modal_driver.h"
#include "window_fixtures.h"

#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QJsonDocument>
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
    QHash<QString, QMessageBox::StandardButton> answers;
    QStringList inputs;
    QList<QPair<int, QString>> presses;  // row, button text
    ModalDriver driver{{}, {ModalDriver::on<QMessageBox>([this](QMessageBox &box) {
                                ModalDriver::press(answers.value(box.windowTitle(), QMessageBox::No))(&box);
                            }),
                            ModalDriver::on<QInputDialog>([this](QInputDialog &input) {
                                if (inputs.isEmpty())
                                    input.reject();
                                else
                                    ModalDriver::type(inputs.takeFirst())(&input);
                            }),
                            ModalDriver::on<QDialog>([this](QDialog &dialog) { pressNext(dialog); })}};

    QStringList seen() const { return driver.seen().filter(QRegularExpression("^(?!Snapshots$)")); }

    void pressNext(QDialog &dialog)
    {
        if (dialog.windowTitle() != "Snapshots" || presses.isEmpty())
            return dialog.reject();
        const auto [row, text] = presses.takeFirst();
        dialog.findChild<QListWidget *>()->setCurrentRow(row);
        for (QPushButton *button : dialog.findChildren<QPushButton *>()) {
            if (button->text() == text)
                return button->click();
        }
    }
};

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
        if (auto *pty = dynamic_cast<PtyTransport *>(page->transport); pty && pty->running)
            pids.insert(pty->pid);
    }
    return pids;
}

QSet<int> childrenOfThisProcess()
{
    QSet<int> children;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(::getpid()));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(task + "/children"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &pid : file.readAll().split(' ')) {
            if (!pid.trimmed().isEmpty())
                children.insert(pid.trimmed().toInt());
        }
    }
    return children;
}

} // namespace

class WorkspaceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void lastWorkspaceOfTwoGroupsIsRestoredAtStart();
    void restoringOverOpenTabsAsksOnceAndClosesThemAll();
    void aWorkspaceWithoutGroupsChangesNothing();
    void snapshotsAreSavedReplacedRenamedDuplicatedAndDeleted();
    void aSnapshotOpensFromTheDialogAndAtStart();

private:
    QTemporaryDir temp;
};

void WorkspaceTest::init()
{
    QFile::remove(temp.filePath("settings.json"));
}

void WorkspaceTest::lastWorkspaceOfTwoGroupsIsRestoredAtStart()
{
    QJsonObject saved = shell("Saved A, changed since");
    saved.insert("id", "saved-a");
    QJsonObject savedThen = shell("Saved A");
    savedThen.insert("id", "saved-a");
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

    Dialogs dialogs;
    MainWindow window(temp.path(), false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(window.sessions().size(), 4);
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
    QTRY_VERIFY(window.splitter->sizes()[0] * 2 < window.splitter->sizes()[1]);
    QCOMPARE(window.config.globals().value("reuseTabs"), QJsonValue(true));

    // Exactly the two tabs stored as connected (or without the key) run a shell.
    QTRY_COMPARE(shellPids(window).size(), 2);
    const QSet<int> pids = shellPids(window);
    QVERIFY(childrenOfThisProcess().contains(pids));
    QVERIFY(window.sessions()[0]->transport && window.sessions()[2]->transport);
    QVERIFY(!window.sessions()[1]->transport || !window.sessions()[1]->transport->running);
    QVERIFY(!window.sessions()[3]->transport || !window.sessions()[3]->transport->running);
}

void WorkspaceTest::restoringOverOpenTabsAsksOnceAndClosesThemAll()
{
    MainWindow window(temp.path(), false);
    setGlobal(window, "reuseTabs", false);
    SessionPage *busy = window.open(shell("busy"), true, nullptr);
    QPointer<SessionPage> detached = window.open(shell("detached"), false, nullptr);
    QTRY_VERIFY(busy->transport && busy->transport->running);
    window.detachTab(detached, QPoint());
    QCOMPARE(window.detachedCount(), 1);
    const int busyPid = dynamic_cast<PtyTransport *>(busy->transport)->pid;
    const QJsonObject workspace{{"groups", QJsonArray{QJsonObject{{"tabs", QJsonArray{tab(shell("new"), "", false)}}}}}};

    Dialogs dialogs;
    window.restoreWorkspace(workspace);
    QCOMPARE(dialogs.seen(), QStringList({"Corvaso Terminal|Replace the open workspace with this snapshot?"}));
    QCOMPARE(window.sessions().size(), 2);

    dialogs.answers.insert("Corvaso Terminal", QMessageBox::Yes);
    window.restoreWorkspace(workspace);
    QCOMPARE(dialogs.seen().size(), 2);  // one question, no per-tab ones for the busy tab
    QCOMPARE(window.sessions().size(), 1);
    QCOMPARE(window.sessions()[0]->profile.value("name").toString(), QString("new"));
    QCOMPARE(window.groupFor(window.sessions()[0]), window.splitter->widget(0));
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
    setGlobal(window, "confirmClose", false);
    window.open(shell("first"), false, nullptr);
    const QString names = "[.snapshots[].name]";

    Dialogs dialogs;
    dialogs.inputs = QStringList({"  one ", "two", "one"});
    window.saveSnapshot();
    window.saveSnapshot();
    window.open(shell("second"), false, nullptr);  // replaces the idle tab
    window.saveSnapshot();  // replaces "one" without asking and moves it last
    window.saveSnapshot();  // cancelled: nothing changes
    QCOMPARE(jq(temp.path(), names), QString(R"(["two","one"])"));
    QCOMPARE(jq(temp.path(), "[.snapshots[].workspace.groups[0].tabs[0].profile.name]"),
             QString(R"(["first","second"])"));
    QVERIFY(dialogs.seen().filter("Corvaso Terminal").isEmpty());

    dialogs.driver.shown.clear();
    dialogs.presses = {{0, "Rename"}, {0, "Rename"}, {1, "Rename"}};
    dialogs.inputs = QStringList({"one", "renamed", "one"});
    window.manageSnapshots();
    QCOMPARE(dialogs.seen(), QStringList({"Rename snapshot|Name|two", "Snapshot|This name already exists.",
                                        "Rename snapshot|Name|two", "Rename snapshot|Name|one"}));
    QCOMPARE(jq(temp.path(), names), QString(R"(["renamed","one"])"));

    dialogs.driver.shown.clear();
    dialogs.presses = {{1, "Duplicate"}, {1, "Duplicate"}, {0, "Duplicate"}};
    dialogs.inputs = QStringList({"one copy", "one copy", "renamed"});
    window.manageSnapshots();
    QCOMPARE(dialogs.seen(), QStringList({"Duplicate snapshot|Name|one copy", "Duplicate snapshot|Name|one copy",
                                        "Snapshot|This name already exists.", "Duplicate snapshot|Name|renamed copy",
                                        "Snapshot|This name already exists."}));
    QCOMPARE(jq(temp.path(), names), QString(R"(["renamed","one","one copy"])"));
    QCOMPARE(jq(temp.path(), ".snapshots[2].workspace == .snapshots[1].workspace"), QString("true"));

    dialogs.driver.shown.clear();
    dialogs.presses = {{0, "Delete"}};
    window.manageSnapshots();
    QCOMPARE(jq(temp.path(), names), QString(R"(["one","one copy"])"));
}

void WorkspaceTest::aSnapshotOpensFromTheDialogAndAtStart()
{
    {
        MainWindow window(temp.path(), false);
        setGlobal(window, "confirmClose", false);
        setGlobal(window, "reuseTabs", false);
        window.open(shell("left"), false, nullptr);
        window.split(Qt::Horizontal);
        window.open(shell("right"), false, nullptr);
        Dialogs dialogs;
        dialogs.inputs = QStringList({"pair"});
        window.saveSnapshot();
        window.collapseGroups();

        dialogs.presses = {{0, "Open"}};
        window.manageSnapshots();
        QCOMPARE(window.tabGroups().size(), 2);
        QCOMPARE(tabNames(window.tabGroups()[0]), QStringList({"left"}));
        QCOMPARE(tabNames(window.tabGroups()[1]), QStringList({"right"}));

        setGlobal(window, "startup", "Snapshot");
        setGlobal(window, "startupSnapshot", "pair");
        window.save(true);
    }
    MainWindow window(temp.path(), false);
    QTRY_COMPARE(window.sessions().size(), 2);
    QCOMPARE(window.tabGroups().size(), 2);
}

QTEST_MAIN(WorkspaceTest)
#include "tst_workspace.moc"
