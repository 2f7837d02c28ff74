// What the sync does in the background while the user works: a question it brings
// waits in the status bar and takes none of the user's keys, a large merge is kept
// onto the settings as they are when it ends, and Sync Now during it follows it.
#include "sync/sync.h"
#include "sessions/field_editor.h"
#include "session/session.h"
#include "modal_driver.h"
#include "tools_fixture.h"
#include "profile_file.h"
#include "sync_helpers.h"

#include <QDateTime>
#include <QEventLoop>
#include <QJsonArray>
#include <QLineEdit>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QWindow>
#include <QtTest>

namespace {

using Driver = ModalDriver;

QJsonObject session(const QString &id, const QString &name)
{
    return QJsonObject{{"id", id}, {"name", name}, {"protocol", "SSH2"}, {"host", name + ".example"}};
}

// The other computer's profile of `count` sessions, merged into the folder.
bool shareMany(Config &other, const QString &folder, int count, const QJsonObject &extra = QJsonObject())
{
    QJsonArray many;
    for (int n = 0; n < count; ++n)
        many.append(session(QStringLiteral("s-%1").arg(n), QStringLiteral("h%1").arg(n)));
    if (!extra.isEmpty())
        many.append(extra);
    other.setSessions(many);
    return Sync::run(other, folder, now()).error.isEmpty();
}

// The text of the session's row in the tree; empty when it has none.
QString treeRowText(const MainWindow &window, const QString &id)
{
    for (QTreeWidgetItemIterator it(window.sessionTree); *it; ++it) {
        if ((*it)->data(0, Qt::UserRole).toString() == id)
            return (*it)->text(0);
    }
    return {};
}

} // namespace

class SyncBackgroundTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void aTimersQuestionTakesNoneOfTheKeysTypedIntoF2();
    void aLargeMergeIsKeptWhileAScriptSavesEverySecond();
    void syncNowDuringALargeMergeRunsAfterIt();
    void theTreeShowsWhatWasEditedWhileALargeJoinWasBeingShown();

private:
    std::unique_ptr<QTemporaryDir> temp;
    QString folder() const { return temp->filePath("sync"); }
};

void SyncBackgroundTest::init()
{
    temp = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir().mkpath(folder()));
    QVERIFY(writeProfileFile(temp->filePath("b"), QJsonObject()));
}

// The user types into F2's form of a tab when the timers' sync brings agent
// forwarding for a shared session: the keys stay in the form, nothing is answered,
// and the question waits until the user opens it.
void SyncBackgroundTest::aTimersQuestionTakesNoneOfTheKeysTypedIntoF2()
{
    Config other(temp->filePath("b"));
    QVERIFY(other.load());
    QJsonObject router = session("s-1", "router");
    other.setSessions(QJsonArray{router});
    QVERIFY(Sync::run(other, folder(), now()).error.isEmpty());

    MainWindow window(temp->filePath("a"), false);
    window.config.setGlobal("syncFolder", folder());
    window.syncNow(true);
    QVERIFY(hasSession(window.config.root, "s-1"));
    QVERIFY(!waitingQuestion(window));
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    SessionPage *tab = window.open(
        QJsonObject{{"name", "Local"}, {"protocol", "Local Shell"}, {"shell", "/bin/sh"}, {"shellArgs", ""}}, true,
        nullptr);
    QVERIFY(tab);

    router.insert("agentForward", true);
    other.setSessions(QJsonArray{router});
    QVERIFY(Sync::run(other, folder(), now()).error.isEmpty());

    QString typed;
    bool keptInForm = false;
    QStringList boxesMeanwhile;
    const auto typeWhileTheSyncRuns = [&](FieldEditor &form) {
        // The first text field the form shows, as a user would start typing there.
        QLineEdit *field = nullptr;
        for (QLineEdit *line : form.findChildren<QLineEdit *>()) {
            if (!field && line->isVisible() && line->isEnabled() && !line->isReadOnly()
                && !line->objectName().isEmpty() && line->text().isEmpty())
                field = line;
        }
        QVERIFY(field);
        field->setFocus();
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), field, 15000);
        window.syncNow(true);  // as the timer runs it, in the middle of the typing
        // Whatever it opened has the keyboard once the window system has moved it.
        QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::focusWindow(), 15000);
        // Each key goes to the window that has the keyboard now, as a user's would.
        const auto press = [](Qt::Key key) {
            QWindow *target = QGuiApplication::focusWindow();
            QVERIFY(target);
            QTest::keyClick(target, key);
            QCoreApplication::processEvents();
        };
        for (const Qt::Key key : {Qt::Key_A, Qt::Key_B, Qt::Key_C})
            press(key);
        typed = field->text();
        for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Space})
            press(key);
        keptInForm = form.isAncestorOf(QApplication::focusWidget());
        for (QMessageBox *box : window.findChildren<QMessageBox *>()) {
            if (box->isVisible())
                boxesMeanwhile << box->text();
        }
        form.reject();
    };
    Driver driver({Driver::on<FieldEditor>(typeWhileTheSyncRuns), Driver::press(QMessageBox::No)});
    window.editSession(true);  // what F2 runs
    QTRY_VERIFY_WITH_TIMEOUT(driver.steps.size() == 1, 15000);
    QVERIFY2(boxesMeanwhile.isEmpty(), qPrintable(boxesMeanwhile.join('\n')));
    QCOMPARE(typed, QString("abc"));
    QVERIFY(keptInForm);
    // Nothing was answered: not applied, not refused, and the question waits.
    QCOMPARE(window.config.session("s-1").value("agentForward").toBool(), false);
    QCOMPARE(window.config.globals().value("syncRefused").toArray(), QJsonArray());
    QVERIFY(waitingQuestion(window));

    // Opened when the user is ready, it asks; the No is the user's own.
    QTest::mouseClick(waitingQuestion(window), Qt::LeftButton);
    QVERIFY(answeredAll(driver));
    QVERIFY2(driver.seen("QMessageBox").size() == 1
                 && driver.seen("QMessageBox").at(0).contains("Session \"router\": agent forwarding — on"),
             qPrintable(driver.seen().join('\n')));
    QVERIFY(!waitingQuestion(window));
    QCOMPARE(window.config.globals().value("syncRefused").toArray().size(), 1);
    window.closeSession(tab, true);
}

// A script saves a session every second while the first join of thousands of
// sessions, one of which waits for trust, merges away from the window: the join is
// taken, and so is every save.
void SyncBackgroundTest::aLargeMergeIsKeptWhileAScriptSavesEverySecond()
{
    constexpr int count = 3000;
    Config other(temp->filePath("b"));
    QVERIFY(other.load());
    // One of them forwards the agent: judged apart from the rest, it waits for the user.
    QJsonObject jump = session("jump", "jump");
    jump.insert("agentForward", true);
    QVERIFY(shareMany(other, folder(), count, jump));

    MainWindow window(temp->filePath("a"), false);
    window.config.setGlobal("syncFolder", folder());
    QJsonObject mine = session("mine", "mine");
    int saves = 0;
    const auto save = [&] {
        mine.insert("description", QStringLiteral("save %1").arg(++saves));
        QVERIFY(window.config.putSession(mine));
        window.save(false);
    };
    QTimer script;
    script.setInterval(1000);
    QObject::connect(&script, &QTimer::timeout, &window, save);
    Driver unexpected;
    window.syncNow(true);
    save();  // while the merge runs
    script.start();
    // Bounded without a second, longer look: a merge that starves never ends.
    QVERIFY2(QTest::qWaitFor([&] { return hasSession(window.config.root, QStringLiteral("s-%1").arg(count - 1)); },
                             90000),
             qPrintable(QStringLiteral("not taken after %1 saves").arg(saves)));
    QCOMPARE(window.config.session("mine").value("description").toString(), QStringLiteral("save %1").arg(saves));
    QVERIFY(!hasSession(window.config.root, "jump"));
    QTRY_VERIFY_WITH_TIMEOUT(waitingQuestion(window), 30000);
    script.stop();
    QCOMPARE(window.config.root.value("sessions").toArray().size(), count + 1);
    // The file follows: the join and the last save, written away from the window.
    const auto savedAll = [&] {
        const QJsonArray sessions = savedSettings(temp->filePath("a")).value("sessions").toArray();
        QString mine;
        for (const QJsonValue &value : sessions) {
            if (value.toObject().value("id").toString() == "mine")
                mine = value.toObject().value("description").toString();
        }
        return QStringLiteral("%1 sessions, %2").arg(sessions.size()).arg(mine);
    };
    QTRY_COMPARE_WITH_TIMEOUT(savedAll(), QStringLiteral("%1 sessions, save %2").arg(count + 1).arg(saves), 30000);

    // The next sync shares the last save as the newer.
    const QString last = QStringLiteral("save %1").arg(saves);
    window.syncNow(true);
    QTRY_VERIFY_WITH_TIMEOUT(fileContent(folder() + "/corvaso-sync.json").contains(last.toUtf8()), 120000);
    QTRY_VERIFY_WITH_TIMEOUT(!QTest::currentTestFailed() && Sync::run(other, folder(), now()).error.isEmpty()
                                 && other.session("mine").value("description").toString() == last,
                             30000);
    QVERIFY2(unexpected.seen().isEmpty(), qPrintable(unexpected.seen().join(u'\n')));
}

// Sync Now chosen while a large merge runs away from the window says so, and runs
// once the merge has ended.
void SyncBackgroundTest::syncNowDuringALargeMergeRunsAfterIt()
{
    Config other(temp->filePath("b"));
    QVERIFY(other.load());
    QVERIFY(shareMany(other, folder(), 1000));
    MainWindow window(temp->filePath("a"), false);
    window.config.setGlobal("syncFolder", folder());
    window.syncNow(true);
    QVERIFY(!hasSession(window.config.root, "s-0"));  // still merging
    QVERIFY(triggerMenuEntry(window, "Tools", "Sync Now"));
    QCOMPARE(window.statusBar()->currentMessage(),
             QString("Sync: a merge is still running; Sync Now follows when it ends."));
    QTRY_VERIFY_WITH_TIMEOUT(hasSession(window.config.root, "s-999"), 120000);
    // The merge says what it took; then the user's own sync runs and says its own.
    QTRY_COMPARE_WITH_TIMEOUT(window.statusBar()->currentMessage(), QString("Sync: everything is up to date."),
                              120000);
}

// A large join is shown in the tree over several turns of the window; a script's edits
// made in any of them are what the tree shows at the end, never the join as first taken.
void SyncBackgroundTest::theTreeShowsWhatWasEditedWhileALargeJoinWasBeingShown()
{
    constexpr int count = 1000;
    Config other(temp->filePath("b"));
    QVERIFY(other.load());
    QVERIFY(shareMany(other, folder(), count));
    MainWindow window(temp->filePath("a"), false);
    window.config.setGlobal("syncFolder", folder());
    const QString last = QStringLiteral("s-%1").arg(count - 1);

    // Every turn of the event loop once the join is taken renames one arrival, as a
    // script might, until the last arrival has its row.
    int turnsBetween = 0;
    bool shown = false;
    QEventLoop loop;
    QTimer everyTurn;
    // A heartbeat, as a repaint or the API's socket would be: a timer that comes due is
    // served before work the window left for later, once the window takes a turn.
    everyTurn.setTimerType(Qt::PreciseTimer);
    everyTurn.setInterval(1);
    QObject::connect(&everyTurn, &QTimer::timeout, &window, [&] {
        if (!hasSession(window.config.root, last))
            return;
        if (!treeRowText(window, last).isEmpty()) {
            shown = true;
            everyTurn.stop();
            loop.quit();
            return;
        }
        ++turnsBetween;
        QJsonObject renamed = window.config.session("s-7");
        renamed.insert("name", QStringLiteral("renamed %1").arg(turnsBetween));
        QVERIFY(window.config.putSession(renamed));
    });
    everyTurn.start();
    Driver unexpected;
    window.syncNow(true);
    // The window's own loop: QTest's waits take their turns in an order of their own.
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    QVERIFY(shown);
    QVERIFY2(turnsBetween > 0, "the tree was filled in the same turn the join was taken");
    QCOMPARE(treeRowText(window, "s-7"), QStringLiteral("renamed %1").arg(turnsBetween));
    QCOMPARE(treeRowText(window, last), QStringLiteral("h%1").arg(count - 1));
    QTRY_COMPARE_WITH_TIMEOUT(window.statusBar()->currentMessage(),
                              QStringLiteral("Sync: %1 change(s) from other computers.").arg(count), 30000);
    QVERIFY2(unexpected.seen().isEmpty(), qPrintable(unexpected.seen().join(u'\n')));
}

QTEST_MAIN(SyncBackgroundTest)
#include "tst_sync_background.moc"
