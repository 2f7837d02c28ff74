// Python scripts against the real API server: a real main window with a local shell
// tab, scripts started as the Script menu starts them, in the system's Python 3 with
// the corvaso module the program ships.
#include "bbs/bbsdir_dialog.h"
#include "menu_entry.h"
#include "modal_driver.h"
#include "script_report.h"
#include "session/script_output.h"
#include "terminal/terminal.h"
#include "window/window.h"

#include <QDockWidget>
#include <QFile>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString fixtureScript(const QString &name)
{
    return QStringLiteral(CORVASO_SOURCE_DIR "/tests/api/scripts/") + name;
}

} // namespace

// Each test starts with one open shell tab, so a session count of 1 at its end means that whatever
// the script opened is closed again. The profile and the script directory are shared by all tests,
// and files and settings in them outlast a single test.
class TstPythonScripts : public QObject {
    Q_OBJECT

    QTemporaryDir profile;
    QTemporaryDir scripts;
    std::unique_ptr<MainWindow> window;
    SessionPage *page = nullptr;

    // The activity log is where the output and errors of a script can be read; failed checks print
    // it to show what the script said.
    QString activity() const { return window->activityLog->toPlainText(); }

private Q_SLOTS:
    // A skip in initTestCase() skips every test of the class, so none of them has to look for
    // Python itself.
    void initTestCase()
    {
        if (QStandardPaths::findExecutable("python3").isEmpty())
            QSKIP("python3 is not installed");
    }

    void init()
    {
        window = std::make_unique<MainWindow>(profile.path(), true);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        page = openShellTab(*window, "Shell", "ready$ ");
        QVERIFY(page);
    }

    void cleanup()
    {
        for (SessionPage *open : window->sessions())
            window->closeSession(open, true);
        window.reset();
    }

    void aRecordedPythonScriptReplaysIntoAShellTab()
    {
        // Both ways of sending input are recorded, text through send() and bytes through
        // sendBytes(), and the quotes in the second line have to survive being written as a Python
        // string.
        page->startRecord();
        page->send("echo replayed-$((2+3))\r", false);
        page->sendBytes("echo raw-$((3+4)) \"q\"\r");
        // The typed line reads "raw-$((3+4))", so "raw-7 q" can only be the shell's answer and not
        // the echo of the command.
        QTRY_VERIFY_WITH_TIMEOUT(page->terminal->screenText(false).contains("raw-7 q"), 10000);
        const QString recorded = scripts.filePath("recorded.py");
        QVERIFY(page->saveRecord(recorded));
        QFile file(recorded);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().startsWith("# Corvaso Terminal automation\nfrom corvaso import app\n"));

        // The replay gets a tab of its own, so the results found on its screen cannot be left over
        // from the recording.
        SessionPage *replay = openShellTab(*window, "Replay", "again$ ");
        QVERIFY(replay);
        window->runScript(replay, recorded, {});
        QVERIFY(scriptEnded(*replay));
        QVERIFY2(replay->property("scriptExitCode").toInt() == 0, qPrintable(activity()));
        // The script only types, so the shell may answer after it ended, and its answer to
        // typed-ahead input may follow a prompt on the same row.
        QTRY_VERIFY2_WITH_TIMEOUT(replay->terminal->screenText(false).contains("replayed-5")
                                      && replay->terminal->screenText(false).contains("raw-7 q"),
                                  qPrintable(replay->terminal->screenText(false)), 20000);
    }

    void theModuleDrivesItsTabAndRefusesWhatTheProgramRefuses()
    {
        const QString report = scripts.filePath("checks.txt");
        window->runScript(page, fixtureScript("module_checks.py"), {report});
        QVERIFY(scriptEnded(*page));
        QVERIFY2(page->property("scriptExitCode").toInt() == 0, qPrintable(activity()));
        // The script writes one name and value for each check, and the hashes are compared whole:
        // order does not matter, but a missing or additional name fails just as a wrong value
        // does. A new check in the script needs its pair here. The "count" pair shows that the
        // script got one argument, the path of the report.
        const QHash<QString, QString> expected{
            {"first", "2"}, {"index", "2"}, {"between", "||"}, {"wide", "True"}, {"after", "CRLF"},
            {"escape", "yes"}, {"timeout", "False"}, {"index0", "0"}, {"keys", "True"}, {"negative", "yes"},
            {"empty", "yes"}, {"rows", "yes"}, {"case", "yes"}, {"float", "yes"}, {"unknown", "yes"},
            {"utf8", "yes"}, {"count", "1 first=" + report}, {"tabs", "1 version=0.6.0 rows=int index=1"},
            {"region", "True"}, {"caption", "Py tab"}, {"disconnected", "yes"}, {"closed", "yes"}};
        QCOMPARE(readPairs(report), expected);
        // The script has to leave only the tab it was started in.
        QCOMPARE(window->sessions().size(), 1);
    }

    void theScriptMenuRunsAPythonScriptThatOpensATabAndReadsItsScreen()
    {
        // The answer for the file dialog has to be in place before the menu entry opens it.
        ModalDriver driver({ModalDriver::chooseFile(fixtureScript("open_tab.py"))});
        QVERIFY(triggerMenuEntry(*window, "Script", QStringLiteral("Run…")));
        QVERIFY(answeredAll(driver));
        QCOMPARE(driver.seen(), QStringList{"Run script"});
        // The process belongs to the tab that was open when the entry was chosen, and it is still
        // running at this point.
        QVERIFY(page->scriptProcess);
        QVERIFY(scriptEnded(*page));
        QVERIFY2(page->property("scriptExitCode").toInt() == 0, qPrintable(activity()));
        QVERIFY2(activity().contains("screen row: second-42"), qPrintable(activity()));
        // The tab the script opened to read "second-42" is closed again.
        QCOMPARE(window->sessions().size(), 1);
        // The chosen path is remembered in the global settings, not in those of the tab.
        QCOMPARE(window->config.globals().value("lastScript").toString(), fixtureScript("open_tab.py"));
    }

    void anUncaughtErrorShowsItsLineAndMessageBeforeTheTraceback()
    {
        // The failing call stands on the second line, which is the 2 in the expected message.
        const QString script = writeScript(scripts, "fails.py", "from corvaso import app\n"
                                                       "app.GetTab(99)\n");
        QVERIFY(!script.isEmpty());
        // Only the script's end closes the block, however slow this machine is.
        const ScriptErrorGathering kept = std::exchange(ScriptOutput::gathering, {600000, 600000});
        // The gathering times are static and so shared by the whole process. The guard puts them
        // back even when a failed check returns early, so later tests do not run with the long
        // ones.
        const auto restore = qScopeGuard([kept] { ScriptOutput::gathering = kept; });
        // Hidden first, so that finding it visible at the end proves that the error brought it up.
        window->messagesDock->hide();
        window->runScript(page, script, {});
        QVERIFY(scriptEnded(*page));
        QCOMPARE(page->property("scriptExitCode").toInt(), 1);
        // The message leads with file and line, so the reader need not search the traceback, which
        // must follow later in the same block.
        const QString expected = "Script stderr:\n" + script + ":2: IndexError: Tab index is out of range (one-based)\n";
        QVERIFY2(activity().contains(expected), qPrintable(activity()));
        QVERIFY(activity().contains("Traceback (most recent call last):"));
        // One error, one block: the message and the traceback are written apart.
        QCOMPARE(activity().count("Script stderr:"), 1);
        QVERIFY(activity().indexOf(expected) < activity().indexOf("Traceback (most recent call last):"));
        QVERIFY(window->messagesDock->isVisible());
    }

    void aBoardThatAsksHowToLogInAnswersTheScriptOnceChosen_data()
    {
        QTest::addColumn<bool>("answered");  // else the script is stopped while the question is open
        QTest::newRow("answered after the module's time limit") << true;
        QTest::newRow("script stopped first") << false;
    }

    // "bbsdir.connect" on a board listed for SSH asks the user: the script waits for the
    // answer however long it takes, and a script that went away leaves nothing to happen.
    void aBoardThatAsksHowToLogInAnswersTheScriptOnceChosen()
    {
        QFETCH(bool, answered);
        // Only listens on a free local port. A connection made to it shows up as pending without
        // any code here accepting it.
        QTcpServer board;
        QVERIFY(board.listen(QHostAddress::LocalHost));
        window->openBbsDirectory();
        auto *directory = window->findChild<BbsDirectoryDialog *>("bbsDirectory");
        QVERIFY(directory);
        // The entry is added only after the directory has finished loading its list.
        QTRY_VERIFY_WITH_TIMEOUT(!directory->isLoading(), 10000);
        // Both rows work on the same profile, so the row's name goes into the board's name to keep
        // the two entries apart for the script.
        const QString name = QStringLiteral("Asking Board ") + QTest::currentDataTag();
        // Port 22 is only what the listing says. The test sets the real port in the question, so
        // nothing is contacted on 22.
        const QString id =
            directory->addEntry({{"name", name}, {"protocol", "SSH2"}, {"host", "127.0.0.1"}, {"port", 22}});
        // Turns null when the dialog is destroyed, which is how the second row sees that the
        // question went away.
        QPointer<QDialog> choice;
        ModalDriver driver({}, {ModalDriver::leaveOpen<QDialog>([&choice](QDialog &asked) { choice = &asked; })});
        const QString report = scripts.filePath("bbs_login.txt");
        // The rows share one report path, and a report left by the other row must not be read as
        // this one's.
        QFile::remove(report);
        window->runScript(page, fixtureScript("bbs_login.py"), {report, name});
        QTRY_VERIFY_WITH_TIMEOUT(choice, 20000);
        QCOMPARE(choice->objectName(), QString("bbsLoginChoice"));
        if (answered) {
            // The question stays open for two and a half seconds, after which the script must
            // still be waiting instead of having given up.
            QTest::qWait(2500);
            QVERIFY(page->scriptProcess);
            choice->findChild<QSpinBox *>()->setValue(board.serverPort());
            for (QPushButton *button : choice->findChildren<QPushButton *>()) {
                if (button->text() == QLatin1String("Connect with Telnet"))
                    button->click();
            }
            QVERIFY(scriptEnded(*page));
            QVERIFY2(page->property("scriptExitCode").toInt() == 0, qPrintable(activity()));
            QCOMPARE(readPairs(report), (QHash<QString, QString>{{"ok", "True"}}));
            // The original tab and the one opened for the board.
            QCOMPARE(window->sessions().size(), 2);
            // Shows that the answer led to a connection to the port entered in the question, not
            // to the one listed.
            QTRY_VERIFY_WITH_TIMEOUT(board.hasPendingConnections(), 10000);
            return;
        }
        // The script goes away while the question is open, and the question has to close without
        // anybody answering it.
        page->stopScript();
        QTRY_VERIFY_WITH_TIMEOUT(!choice, 10000);
        QVERIFY(scriptEnded(*page));
        // Leaves time for a late connection or tab to appear before their absence is checked.
        QTest::qWait(200);
        QCOMPARE(window->sessions().size(), 1);
        // A login choice that was never made must not be stored with the board's entry.
        QVERIFY(!directory->directory.entry(id).contains("override"));
        QVERIFY(!board.hasPendingConnections());
    }

    void aScriptOutsideTheProgramIsToldWhereToRunIt()
    {
        QProcess python;
        QProcessEnvironment environment = window->scriptEnvironment(*page, 0);
        // The environment is the one a script of this tab would get, less the token, so the
        // failure comes from the missing token and not from a module that cannot be found.
        environment.remove("CORVASO_TOKEN");
        python.setProcessEnvironment(environment);
        python.start("python3", {"-c", "from corvaso import app\nprint(app.Version)\n"});
        QVERIFY(python.waitForFinished(30000));
        // The exit code is that of an uncaught Python exception, and the message on standard error
        // tells the user where to start the script.
        QCOMPARE(python.exitCode(), 1);
        const QByteArray error = python.readAllStandardError();
        QVERIFY2(error.contains("CorvasoError: Run scripts from Corvaso Terminal's Script menu."), error.constData());
    }
};

QTEST_MAIN(TstPythonScripts)
#include "tst_python_scripts.moc"
