// Desktop launchers for a saved session chosen in the tree: what may be chosen,
// the proposed file, and a launcher that really opens its session under X.
#include "../common/session_tree_helpers.h"
#include "../session/tst_transport_socket_peers.h"
#include "app/launch.h"
#include "modal_driver.h"
#include "profile_file.h"
#include "window/window.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// The default port is only a filler for tests that never open the session; the launcher test
// passes the port its peer listens on.
QJsonObject saved(const QString &id, const QString &name, const QString &folder, quint16 port = 1)
{
    return QJsonObject{{"id", id},       {"name", name},          {"folder", folder},
                       {"host", "127.0.0.1"}, {"protocol", "Raw TCP"}, {"port", port}};
}

void selectKeys(MainWindow &window, const QStringList &keys)
{
    // Refreshing comes before the lookup, so the items selected are those of the current tree.
    window.refreshTree();
    for (const QString &key : keys) {
        QTreeWidgetItem *item = treeItemByKey(window.sessionTree, key);
        // A missing key ends this helper only, not the calling test, though the failure is
        // recorded.
        QVERIFY2(item, qPrintable(key));
        item->setSelected(true);
    }
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    // The members are initialised before the body runs, so the old value is read before it is
    // replaced. The name is kept as a pointer and has to outlive the object, as the string
    // literals used here do.
    ScopedEnv(const char *name, const QByteArray &value) : name(name), old(qgetenv(name)), had(qEnvironmentVariableIsSet(name))
    {
        // A null value removes the variable, while an empty but non-null one sets it to an empty
        // text.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedEnv()
    {
        // Whether the variable was set is remembered apart from its value, so one that was set but
        // empty does not end up removed.
        if (had)
            qputenv(name, old);
        else
            qunsetenv(name);
    }

private:
    const char *name;
    QByteArray old;
    bool had;
};

} // namespace

// The tests select sessions in the tree, call createSessionShortcut and answer the file chooser
// through a ModalDriver, following the path from a refused selection through the proposed name to
// the written launcher. The last one hands a launcher to the desktop's own starter and waits for
// the session to connect to a local peer. HOME and PATH are changed for single scopes, while the
// configuration folder is set once for the whole run, before any dialog opens.
class SessionShortcutTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void onlyOneSavedSessionCanBeChosen_data();
    void onlyOneSavedSessionCanBeChosen();
    void theChooserProposesASafeNameOnTheDesktopOrAtHome_data();
    void theChooserProposesASafeNameOnTheDesktopOrAtHome();
    void theChosenFileGetsTheSuffixOnce_data();
    void theChosenFileGetsTheSuffixOnce();
    void theLauncherOpensItsSessionWhenRunUnderX();

private:
    QTemporaryDir temp;
};

// Qt keeps the first configuration folder it sees for the life of the process, and
// its file dialog writes there whenever one closes. An empty folder of the test's
// own, set before any dialog: no user-dirs file names another desktop, and nothing
// is written into a temporary home that a row has already removed.
void SessionShortcutTest::initTestCase()
{
    QVERIFY(QDir().mkpath(temp.filePath("config")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(temp.filePath("config")));
}

void SessionShortcutTest::init()
{
    QFile::remove(temp.filePath("settings.json"));
}

void SessionShortcutTest::onlyOneSavedSessionCanBeChosen_data()
{
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QString>("box");
    // Choosing nothing and choosing too much lead to the same message; a single folder gets its
    // own.
    const QString one = "Session shortcut|Select one saved session in the Sessions pane first.";
    QTest::newRow("nothing") << QStringList() << one;
    QTest::newRow("two sessions") << QStringList{"a", "b"} << one;
    QTest::newRow("a folder") << QStringList{"folder:Lab"}
                              << "Session shortcut|Choose a saved session rather than a folder.";
}

void SessionShortcutTest::onlyOneSavedSessionCanBeChosen()
{
    QFETCH(QStringList, selected);
    QFETCH(QString, box);
    QVERIFY(writeProfileFile(temp.path(), {{"sessions", QJsonArray{saved("a", "one", "Lab"), saved("b", "two", "")}}}));
    MainWindow window(temp.path(), true);
    selectKeys(window, selected);
    ModalDriver answers({}, {ModalDriver::press(QMessageBox::Yes)});
    window.createSessionShortcut();
    QVERIFY(answeredAll(answers));
    QCOMPARE(answers.seen("QMessageBox"), QStringList(box));
    // The refusal has to come before the chooser, so the user is not asked for a file that will
    // not be written.
    QCOMPARE(answers.seen("QFileDialog").size(), 0);
}

void SessionShortcutTest::theChooserProposesASafeNameOnTheDesktopOrAtHome_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("desktop");
    QTest::addColumn<QString>("proposed");  // relative to the home folder
    // Slash and colon each become an underscore and the space stays: "web/prod: main" gives
    // "web_prod_ main".
    QTest::newRow("slash and colon, on the desktop") << "web/prod: main" << true << "Desktop/web_prod_ main.desktop";
    // Eight characters, the tab among them, separate nine letters, and each one turns into a
    // single underscore.
    QTest::newRow("every refused character, at home") << "a\\b*c?d\"e<f>g|h\ti" << false
                                                      << "a_b_c_d_e_f_g_h_i.desktop";
}

void SessionShortcutTest::theChooserProposesASafeNameOnTheDesktopOrAtHome()
{
    QFETCH(QString, name);
    QFETCH(bool, desktop);
    QFETCH(QString, proposed);
    QTemporaryDir home;
    // Whether this folder exists decides between the two proposals; without it the file goes
    // directly into the home folder.
    if (desktop)
        QVERIFY(QDir(home.path()).mkdir("Desktop"));
    // Declared after the temporary home, so HOME gets its old value back before that folder is
    // removed.
    const ScopedEnv homeEnv("HOME", QFile::encodeName(home.path()));
    QVERIFY(writeProfileFile(temp.path(), {{"sessions", QJsonArray{saved("a", name, "")}}}));
    MainWindow window(temp.path(), true);
    selectKeys(window, {"a"});
    QString title;
    QStringList filters;
    QString file;
    // The step writes into the locals above through references, so they have to live until the
    // chooser has been answered. Rejecting it ends the test without a file.
    const ModalDriver::Step answerFile = ModalDriver::on<QFileDialog>([&](QFileDialog &chooser) {
        title = chooser.windowTitle();
        filters = chooser.nameFilters();
        file = chooser.selectedFiles().value(0);
        chooser.reject();
    });
    ModalDriver answers({}, {ModalDriver::press(QMessageBox::Yes), answerFile});
    window.createSessionShortcut();
    // The Yes is ready in case a message box opens, but a name that needs replacing must not cause
    // one.
    QCOMPARE(answers.seen("QMessageBox"), QStringList());
    QVERIFY(answeredAll(answers));
    QCOMPARE(title, QString("Create saved-session shortcut"));
    QCOMPARE(filters, QStringList("Session shortcut (*.desktop)"));
    QCOMPARE(file, QDir(home.path()).filePath(proposed));
}

void SessionShortcutTest::theChosenFileGetsTheSuffixOnce_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written");
    QTest::addColumn<bool>("withEnv");
    QTest::addColumn<QString>("box");
    // "launcher" gains the suffix, while "mine.DESKTOP" already has it in capitals and must not
    // become "mine.DESKTOP.desktop".
    QTest::newRow("suffix added") << "launcher" << "launcher.desktop" << true << "";
    QTest::newRow("suffix in capitals kept") << "mine.DESKTOP" << "mine.DESKTOP" << true << "";
    QTest::newRow("no env utility") << "noenv" << "" << false
                                    << "Session shortcut|The system env utility is required for desktop shortcuts.";
}

void SessionShortcutTest::theChosenFileGetsTheSuffixOnce()
{
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    QFETCH(bool, withEnv);
    QFETCH(QString, box);
    QTemporaryDir target;
    // A search path naming only this empty folder makes env impossible to find.
    QTemporaryDir emptyPath;
    QVERIFY(writeProfileFile(temp.path(), {{"sessions", QJsonArray{saved("the-id", "one", "")}}}));
    MainWindow window(temp.path(), true);
    selectKeys(window, {"the-id"});
    const ModalDriver::Step answerFile = ModalDriver::on<QFileDialog>([&](QFileDialog &chooser) {
        ModalDriver::choose(chooser, target.filePath(chosen));
    });
    ModalDriver answers({}, {ModalDriver::press(QMessageBox::Yes), answerFile});
    {
        const ScopedEnv path("PATH", withEnv ? qgetenv("PATH") : QFile::encodeName(emptyPath.path()));
        window.createSessionShortcut();
        // The file is written when the chooser is answered, so the search path stays as set till then.
        QVERIFY(answeredAll(answers));
    }
    // The third row expects the message and no file, the others a file and no message.
    QCOMPARE(answers.seen("QMessageBox"), box.isEmpty() ? QStringList() : QStringList(box));
    // Listing the folder, rather than looking for one name, also shows a second file written
    // without the suffix.
    QCOMPARE(QDir(target.path()).entryList(QDir::Files), written.isEmpty() ? QStringList() : QStringList(written));
    if (written.isEmpty())
        return;
    // The launcher refers to the session by its id, not by its name "one".
    QVERIFY(fileBytes(target.filePath(written)).contains("--open-session \"the-id\""));
    QCOMPARE(window.statusBar()->currentMessage(), "Saved session shortcut: " + target.filePath(written));
}

// The launcher names this test program; a copy naming the real program is started
// the way desktops start it (gio parses the Exec line) and must reach the peer.
void SessionShortcutTest::theLauncherOpensItsSessionWhenRunUnderX()
{
    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    if (validator.isEmpty())
        QSKIP("desktop-file-validate (desktop-file-utils) is not installed");
    const QString gio = QStandardPaths::findExecutable("gio");
    if (gio.isEmpty())
        QSKIP("gio (libglib2.0-bin) is not installed");
    // The started program is told to use the xcb platform further down, which needs an X server.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("no X server (DISPLAY is not set); run the suite under xvfb-run");
    const QString program = QStringLiteral(CORVASO_BINARY_DIR "/corvaso-terminal");
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));

    // The peer has to listen before the profile is written, as its port goes into the session
    // record.
    ScriptedPeer peer;
    QVERIFY2(peer.start(), qPrintable(peer.lastError()));
    QVERIFY(writeProfileFile(temp.path(),
                             {{"sessions", QJsonArray{saved("launch-id", "Board: main", "Lab", peer.port())}}}));
    MainWindow window(temp.path(), false);
    selectKeys(window, {"launch-id"});
    const QString launcher = temp.filePath("board.desktop");
    const ModalDriver::Step answerFile = ModalDriver::on<QFileDialog>([&](QFileDialog &chooser) {
        ModalDriver::choose(chooser, launcher);
    });
    ModalDriver answers({}, {ModalDriver::press(QMessageBox::Yes), answerFile});
    window.createSessionShortcut();
    QVERIFY(answeredAll(answers));
    QCOMPARE(answers.seen("QMessageBox"), QStringList());

    QProcess validate;
    validate.start(validator, {launcher});
    QVERIFY(validate.waitForFinished(30000));
    // The validator may write to either stream. An exit code of 0 and no "error:" in the text are
    // both required; its other remarks do not fail the test.
    const QByteArray report = validate.readAllStandardOutput() + validate.readAllStandardError();
    QVERIFY2(validate.exitCode() == 0 && !report.contains("error:"), report.constData());

    QByteArray text = fileBytes(launcher);
    // Quoted with the same function for the search and for the replacement, so the text to be
    // swapped matches whole.
    const QByteArray self = desktopArgument(QCoreApplication::applicationFilePath()).toUtf8();
    // The line break in the expected text pins the session id as the last argument, which the
    // replacement below relies on when it appends more.
    QVERIFY2(text.contains(" " + self + " --config " + desktopArgument(temp.path()).toUtf8()
                           + " --open-session \"launch-id\"\n"),
             text.constData());
    text.replace(self, desktopArgument(program).toUtf8());
    // The copy is not to write to the profile this test's window is using, and it is to quit by
    // itself should the signal at the end not be sent.
    text.replace("--open-session \"launch-id\"\n", "--open-session \"launch-id\" --no-save --quit-after 30000\n");
    const QString copy = temp.filePath("board-real.desktop");
    {
        // The block closes the file, which writes out its buffer, before gio reads it.
        QFile file(copy);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    QProcess launch;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Overrides whatever platform the test run itself was given, since the program should open
    // under X.
    environment.insert("QT_QPA_PLATFORM", "xcb");
    launch.setProcessEnvironment(environment);
    // A file, not a pipe: the program outlives gio and would die writing to a closed pipe.
    const QString log = temp.filePath("launch.log");
    launch.setStandardOutputFile(log);
    // Both streams share one log; opening it a second time without Append would truncate it.
    launch.setStandardErrorFile(log, QIODevice::Append);
    launch.start(gio, {"launch", copy});
    QVERIFY(launch.waitForFinished(30000));
    QVERIFY2(launch.exitCode() == 0, fileBytes(log).constData());

    // The started program publishes its process id in the profile; it is ours to end.
    qint64 pid = 0;
    QTRY_VERIFY_WITH_TIMEOUT(
        (pid = QJsonDocument::fromJson(fileBytes(temp.filePath("api.json"))).object().value("pid").toInteger())
            != QCoreApplication::applicationPid(),
        20000);
    // Only remembered at first: a failing check here would return at once and leave the started
    // program running.
    const bool reached = peer.accept(20000);
    // The signal goes out only if the process id belongs to the program under test. An id of 0,
    // which kill() takes as the caller's own process group, has no such entry under /proc and is
    // passed over.
    if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() == QFileInfo(program).canonicalFilePath())
        ::kill(pid_t(pid), SIGTERM);
    QVERIFY2(reached, qPrintable(peer.lastError() + '\n' + fileBytes(log)));
}

QTEST_MAIN(SessionShortcutTest)
#include "tst_session_shortcut.moc"
