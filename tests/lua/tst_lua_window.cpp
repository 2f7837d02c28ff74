// corvaso-lua against the real API server: a real main window with a local shell tab,
// and Lua scripts started from the window's Script menu that read and write that tab.
#include "../api/api_client.h"
#include "menu_entry.h"
#include "modal_driver.h"
#include "script_report.h"
#include "session/session.h"
#include "terminal/terminal.h"

#include <QAction>
#include <QFile>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A script of window_scripts/, run where it lies in the source tree.
QString fixtureScript(const QString &name)
{
    // The source folder is a string literal set by the build, so the scripts are found whatever
    // the working directory is.
    return QStringLiteral(CORVASO_SOURCE_DIR "/tests/lua/window_scripts/") + name;
}

// A file that cannot be opened gives the same empty result as an empty file. That lets a test call
// this again and again while it waits for a script to write the file.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Drives the whole chain: runScript or a menu entry starts the runner for a tab, the script talks
// to the window's API server, and it leaves name and value pairs in a report file for the test to
// read. The window and its shell tab are made anew for each test, while the two folders last as
// long as the test object. The script is another process, so a test waits with scriptEnded before
// it reads the exit code or the report, and polls for output of the shell.
class TstLuaWindow : public QObject {
    Q_OBJECT

    QTemporaryDir profile;
    // Shared by the tests, so files of an earlier one are still there. A test that appends to a
    // file or waits for it to appear removes it first.
    QTemporaryDir scripts;
    std::unique_ptr<MainWindow> window;
    // Belongs to the window, not to the test. It points to nothing valid between cleanup and the
    // next init.
    SessionPage *page = nullptr;

private Q_SLOTS:
    void init()
    {
        // The runner is expected beside the test's own executable. Without it the tests would fail
        // later, with less telling messages.
        QVERIFY(QFile::exists(QCoreApplication::applicationDirPath() + "/corvaso-lua"));
        window = std::make_unique<MainWindow>(profile.path(), true);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Shell tests compare what the prompt and the commands print, so the prompt is set to a
        // known text and not left to the user's own settings.
        page = openShellTab(*window, "Shell", "ready$ ");
        QVERIFY(page);
    }

    void cleanup()
    {
        // The tab is closed while its window still exists; the reset then destroys the window, so
        // the next init starts afresh.
        window->closeSession(page, true);
        window.reset();
    }

    void aScriptFromTheMenuReadsAndWritesItsTab()
    {
        const QString script = fixtureScript("tab.lua");
        const QString report = scripts.filePath("report.txt");
        // Taken before the start because the script's own input makes the stream grow. The script
        // must be given this very position as CORVASO_STREAM_START.
        const qint64 streamEnd = page->streamEnd();
        window->runScript(page, script, {report});
        QVERIFY(page->scriptProcess);
        QVERIFY(scriptEnded(*page));
        QCOMPARE(page->property("scriptExitCode").toInt(), 0);

        // The script reports the environment it was given under the variables' own names, so each
        // can be compared with what the window says of itself.
        const QHash<QString, QString> seen = readPairs(report);
        QCOMPARE(seen.value("seen"), QStringLiteral("yes"));
        QCOMPARE(seen.value("rows"), QStringLiteral("float"));
        QCOMPARE(seen.value("CORVASO_TAB"), page->tabId);
        QCOMPARE(seen.value("CORVASO_SOCKET"), window->apiName());
        QCOMPARE(seen.value("CORVASO_SOCKET_PATH"), window->apiServer().fullServerName());
        QCOMPARE(seen.value("CORVASO_STREAM_START"), QString::number(streamEnd));
        QVERIFY(seen.value("PYTHONPATH").endsWith("python"));
        // When the test's own environment has no PYTHONPATH, the value must be a single folder. A
        // colon would mean an empty entry was joined to it.
        QVERIFY(!seen.value("PYTHONPATH").contains(':') || !qEnvironmentVariableIsEmpty("PYTHONPATH"));
        // Each script has a token of its own, which dies with it.
        const QString token = seen.value("CORVASO_TOKEN");
        QCOMPARE(token.size(), 76);
        QVERIFY(token != window->apiToken());
        // The script has ended by now, so its token must be refused in the same words as an
        // unknown one.
        QCOMPARE(apiCall(*window, {{"op", "version"}, {"token", token}}),
                 (QJsonObject{{"ok", false}, {"error", "Invalid request or authentication"}}));

        const QString log = window->activityLog->toPlainText();
        QVERIFY2(log.contains("script done") && log.contains("Script finished (0)."), qPrintable(log));
        // The path and the arguments are kept in the settings, which is what running the last
        // script again depends on.
        const QJsonObject global = window->config.globals();
        QCOMPARE(global.value("lastScript").toString(), script);
        QCOMPARE(global.value("lastScriptArguments").toArray(), QJsonArray{report});
    }

    void eachPrintedLineShowsOnceInTheActivityDock()
    {
        // The third line is written in two parts with a flush between them, so the window may
        // receive it in pieces. It must still show as one line.
        const QString script = writeScript(scripts, "prints.lua", "print('first line')\n"
                                                                  "print('second line')\n"
                                                                  "io.write('split ') io.stdout:flush()\n"
                                                                  "io.write('line\\n')\n");
        QVERIFY(!script.isEmpty());
        // Earlier messages would otherwise stand in front of the four lines compared below.
        window->activityLog->clear();
        window->runScript(page, script, {});
        QVERIFY(scriptEnded(*page));
        QCOMPARE(page->property("scriptExitCode").toInt(), 0);
        // Each message starts with its time; the lines of one message follow without.
        static const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d "));
        QStringList lines = window->activityLog->toPlainText().split('\n');
        for (QString &line : lines)
            line.remove(time);
        // The exact list also catches a line shown twice, an empty line between messages and a
        // wrong order.
        QCOMPARE(lines, (QStringList{"first line", "second line", "split line", "Script finished (0)."}));
    }

    void runLastScriptAgainReusesTheArgumentsOfTheLastRun()
    {
        QAction *again = menuEntry(*window, "Script", QStringLiteral("Run Last Script Again"));
        QVERIFY(again);
        QCOMPARE(again->shortcut(), QKeySequence(QStringLiteral("Ctrl+F12")));
        // No script has run in this window yet, so the entry must start nothing.
        again->trigger();
        QVERIFY(!page->scriptProcess);

        // The file is opened for appending, so each run leaves one more line and the number of
        // lines tells how often the script ran.
        const QString script = writeScript(scripts, "again.lua", "local out = io.open(arg[1], 'a') out:write('ran ', arg[2], '\\n') out:close()\n");
        QVERIFY(!script.isEmpty());
        const QString report = scripts.filePath("again.txt");
        QFile::remove(report);
        // The first run is started through the API and the second from the menu, which shows that
        // runs of either kind are remembered, arguments included.
        QVERIFY(apiResult(*window, {{"op", "script.run"}, {"tab", page->tabId}, {"path", script},
                                    {"arguments", QJsonArray{report, "via-api"}}})
                    .value("running")
                    .toBool());
        QVERIFY(scriptEnded(*page));
        again->trigger();
        QVERIFY(scriptEnded(*page));
        QFile file(report);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("ran via-api\nran via-api\n"));
    }

    void aLockedTabStartsNoScriptAndASecondScriptWaits()
    {
        // The script leaves its token behind, so the test can see it die with the script.
        const QString tokenFile = scripts.filePath("slow-token.txt");
        QFile::remove(tokenFile);
        // The token file is closed before the sleep begins, so its text is on disk while the
        // script is still alive. The sleep keeps the process running for the checks that need it.
        const QString script = writeScript(scripts, "slow.lua",
                                           "local out = io.open('" + tokenFile.toUtf8()
                                               + "', 'w') out:write(os.getenv('CORVASO_TOKEN')) out:close()\n"
                                                 "__corvaso_native.sleep(3000)\n");
        QVERIFY(!script.isEmpty());
        page->lock(QStringLiteral("pw"));
        // A locked tab refuses silently: the call returns and no process exists. The same call
        // works once the tab is unlocked.
        window->runScript(page, script, {});
        QVERIFY(!page->scriptProcess);
        QVERIFY(page->unlock(QStringLiteral("pw")));

        window->runScript(page, script, {});
        QVERIFY(page->scriptProcess);
        // The file does not exist, yet the answer speaks of the running script, so that check
        // comes before the path is looked at.
        QCOMPARE(apiCall(*window, {{"op", "script.run"}, {"path", "/no/such.lua"}}).value("error").toString(),
                 QStringLiteral("A script is already running in this session."));
        QCOMPARE(apiResult(*window, {{"op", "info"}}).value("scriptRunning"), QJsonValue(true));
        QByteArray token;
        // Waits for the full 76 characters and not just for the file, because opening it for
        // writing creates it empty.
        QTRY_VERIFY_WITH_TIMEOUT((token = readFile(tokenFile)).size() == 76, 20000);
        const QJsonObject version{{"op", "version"}, {"token", QString::fromLatin1(token)}};
        // Shows that the token works while the script lives. Without this the refusal at the end
        // would prove nothing.
        QCOMPARE(apiCall(*window, version).value("ok"), QJsonValue(true));
        QAction *cancel = menuEntry(*window, "Script", QStringLiteral("Cancel"));
        QVERIFY(cancel);
        cancel->trigger();
        QVERIFY(!page->scriptProcess);
        QVERIFY(window->activityLog->toPlainText().contains("Script cancelled."));
        // Polled, because the token need not be gone at the very moment the cancel entry returns.
        QTRY_COMPARE_WITH_TIMEOUT(apiCall(*window, version),
                                  (QJsonObject{{"ok", false}, {"error", "Invalid request or authentication"}}), 5000);
    }

    void aRecordedLuaScriptReplaysIntoTheTab()
    {
        page->startRecord();
        // The shell works out the product, so "rec-9" can come only from its output and not from
        // the echo of the typed command. The two lines are sent through different methods, and the
        // recording must hold both.
        page->send("echo rec-$((3*3))\r", false);
        page->sendBytes("echo raw-$((2*2))\r");
        const QString recorded = scripts.filePath("recorded.lua");
        QVERIFY(page->saveRecord(recorded));
        // The first output has to be on screen before the position is taken, or it could arrive
        // later and be mistaken for the replay.
        QTRY_VERIFY_WITH_TIMEOUT(page->terminal->screenText(false).contains("raw-4"), 5000);
        const qint64 before = page->streamEnd();
        window->runScript(page, recorded, {});
        QVERIFY(scriptEnded(*page));
        QCOMPARE(page->property("scriptExitCode").toInt(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(page->stream(before).value("text").toString().contains("raw-4"), 5000);
        // Needs no wait of its own: the shell runs the commands in order, so rec-9 comes before
        // the raw-4 just seen.
        QVERIFY(page->stream(before).value("text").toString().contains("rec-9"));
    }

    void theModuleWaitsForPromptsAndChecksItsArguments()
    {
        const QString script = fixtureScript("waits.lua");
        const QString report = scripts.filePath("waits.txt");
        window->runScript(page, script, {report});
        QVERIFY(scriptEnded(*page));
        QVERIFY2(page->property("scriptExitCode").toInt() == 0, qPrintable(window->activityLog->toPlainText()));
        // The whole map is compared, so a pair that is missing or not expected fails the test too.
        // The count value contains an equals sign itself, so only the first one in a report line
        // separates name from value.
        const QHash<QString, QString> expected{
            {"first", "2"}, {"index", "2"}, {"between", "||"}, {"timeout", "false"}, {"index0", "0"},
            {"keys", "true"}, {"negative", "yes"}, {"empty", "yes"}, {"rows", "yes"}, {"case", "yes"},
            {"float", "yes"}, {"count", "1 first=" + report}, {"tabs", "1 version=0.6.0 rows=float"}};
        QCOMPARE(readPairs(report), expected);
    }

    void aLogonScriptSeesThePromptThatCameBeforeIt()
    {
        page->send("echo login-$((1+1)):\r", false);
        // The text must have arrived before the script starts, since finding output from before
        // its start is the point of the test.
        QTRY_VERIFY_WITH_TIMEOUT(page->terminal->screenText(false).contains("login-2:"), 5000);
        const QString script = writeScript(scripts, "logon.lua", "local screen = require('corvaso').app:GetScriptTab().Screen\n"
                     "local out = assert(io.open(arg[1], 'w'))\n"
                     "out:write('found=', tostring(screen:WaitForString('login-2:', 3)), '\\n')\n"
                     "out:close()\n");
        QVERIFY(!script.isEmpty());
        const QString report = scripts.filePath("logon.txt");
        // As the tab runs its logon script: the script's view starts with the connection.
        page->logonScriptRunning = true;
        window->runScript(page, script, {report});
        // The flag matters only during the call that starts the script, so it is taken back at
        // once and the script runs on without it.
        page->logonScriptRunning = false;
        QVERIFY(scriptEnded(*page));
        QCOMPARE(readPairs(report).value("found"), QStringLiteral("true"));
    }

    void aSyncTermScriptAnswersALoginDialogueInCp437()
    {
        // This test opens a tab of its own because the one from init is not set to CP437.
        SessionPage *bbs = window->open(QJsonObject{{"name", "Old BBS"}, {"protocol", "Local Shell"}, {"shell", "/bin/sh"},
                                                    {"shellArgs", ""}, {"environment", "PS1=ready$ "},
                                                    {"encoding", "CP437"}},
                                        true, nullptr);
        QVERIFY(bbs);
        QTRY_VERIFY_WITH_TIMEOUT(bbs->terminal->screenText(false).contains("ready$"), 5000);
        // Written as for SyncTERM: globals only, nothing required.
        const QString script = fixtureScript("bbs.lua");
        const QString report = scripts.filePath("bbs.txt");
        ModalDriver driver;  // the pre-set answers mean no dialog may show
        window->runScript(bbs, script, {report});
        QVERIFY(scriptEnded(*bbs));
        QVERIFY2(bbs->property("scriptExitCode").toInt() == 0, qPrintable(window->activityLog->toPlainText()));
        // Checked after the script has ended, when no further dialog can come from it.
        QCOMPARE(driver.shown.size(), 0);
        const QHash<QString, QString> expected{
            {"bbs", "Old BBS/Local Shell"}, {"index", "2"}, {"matched", "cp437"}, {"second", "nil"},
            {"done", "1"}, {"fired", "1"}, {"off", "true/false"}, {"timeout", "timeout"}};
        QCOMPARE(readPairs(report), expected);
        // The cleanup closes only the tab made by init, so this one is closed here.
        window->closeSession(bbs, true);
    }

    void runAsksForTheFileAndACancelledChoiceRemembersNothing()
    {
        QAction *run = menuEntry(*window, "Script", QStringLiteral("Run…"));
        QVERIFY(run);
        QCOMPARE(run->shortcut(), QKeySequence(QStringLiteral("F12")));
        // Made before the entry is triggered, because a modal dialog holds the call until it is
        // answered, and only the driver can do that.
        ModalDriver driver({ModalDriver::cancel()});
        run->trigger();
        QVERIFY(answeredAll(driver));
        QCOMPARE(driver.seen(), QStringList{"Run script"});
        // A cancelled choice must leave no path behind, or running the last script again would
        // have something to start.
        QVERIFY(!window->config.globals().contains("lastScript"));
        QVERIFY(!page->scriptProcess);
    }
};

// Starts a full application with a user interface, which the window and the menus need, so a
// display platform must be available.
QTEST_MAIN(TstLuaWindow)
#include "tst_lua_window.moc"
