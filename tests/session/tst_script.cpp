/*
 * Runs small scripts through a tab and checks what the tab reports about them. runScript starts an
 * interpreter as a child process, its output and end arrive through onMessage, and the result is
 * left in the scriptExitCode property. The tests write a script into the fixture's folder, start
 * it, let the event loop turn until scriptProcess is null, and then compare the collected
 * messages. ScriptOutput::gathering is shared by all tests: initTestCase sets it very high so that
 * error text is held until the script ends, and one test swaps it for the defaults and puts it
 * back.
 */
#include "feature_fixture.h"

#include "session/script_output.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <utility>

namespace {

// What a tab's caller hands over: a few variables of its own and the search path,
// so the interpreter itself can be found.
QProcessEnvironment callerEnvironment(const SessionPage &page)
{
    // A default-constructed environment is empty and inherits nothing, so what a script sees
    // beyond these four variables was added by runScript or by the interpreter's start.
    QProcessEnvironment environment;
    environment.insert("PATH", qEnvironmentVariable("PATH"));
    environment.insert("HOME", qEnvironmentVariable("HOME"));
    environment.insert("CORVASO_TAB", page.tabId);
    environment.insert("CORVASO_STREAM_START", "17");
    return environment;
}

// Writes its arguments and environment as JSON, speaks on both channels, exits 3.
const QByteArray reportingScript = R"(import json, os, sys
with open(sys.argv[1], "w") as out:
    json.dump({"argv": sys.argv[1:], "env": dict(os.environ)}, out)
sys.stdout.write("to stdout\n")
sys.stdout.flush()
sys.stderr.write("to stderr\n")
sys.exit(3)
)";

// Says its process id, then waits on its input, which the tab never writes to.
const QByteArray waitingScript = R"(import os, sys
print(os.getpid(), flush=True)
sys.stdin.read()
print("stdin ended", flush=True)
)";

// Writes a first piece of error, says so in a file, waits for the test's go file
// (at most 20 s), then fails.
const QByteArray waitingErrorScript = R"(import os, sys, time
sys.stderr.write("first piece\n")
sys.stderr.flush()
open(sys.argv[1], "w").close()
deadline = time.time() + 20
while not os.path.exists(sys.argv[2]) and time.time() < deadline:
    time.sleep(0.01)
raise ValueError("boom")
)";

// Reads the process state from Linux's /proc. A missing entry means the process has been reaped;
// state Z means it was killed and only waits to be reaped, which counts as gone too.
bool processGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray fields = stat.readAll();
    // The command name stands in parentheses and may itself hold blanks or parentheses, so the
    // search starts from the last one. In "4711 (python3) Z 1" the state letter is two places
    // after it.
    return fields.mid(fields.lastIndexOf(')') + 2, 1) == "Z";
}

} // namespace

class ScriptTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void aPythonScriptGetsExactlyTheCallersEnvironmentAndKeepsItsExitCode();
    void aScriptWithoutSuffixRunsInPython();
    void printedLinesComeWholeAndAnErrorAsOneBlock();
    void anErrorReadInPiecesIsOneBlock();
    void errorsOfAScriptThatGoesOnShowMeanwhile();
    void aSecondScriptIsRefusedAndStopKillsTheFirst();
    void aDisconnectEndsTheScript();
    void aLuaScriptNeedsTheBundledRunner_data();
    void aLuaScriptNeedsTheBundledRunner();
    void aPythonThatCannotStartLeavesMinusOne();

private:
    // Shared by all tests of this object, so each test has to call listen before it starts a
    // script; that also empties the list.
    QStringList messages;
    void listen(TabFixture &tab)
    {
        messages.clear();
        tab.page->onMessage = [this](const QString &text) { messages.append(text); };
    }
};

// A skip here skips every test of the class, since they need the interpreter.
void ScriptTest::initTestCase()
{
    if (QStandardPaths::findExecutable("python3").isEmpty())
        QSKIP("python3 is not installed");
    // Set only in the test program's own environment. A script that sees it has inherited more
    // than its caller handed over.
    qputenv("CORVASO_OUTSIDE_ONLY", "1");
    // Only a script's end closes a block of errors here, however slow this machine is.
    ScriptOutput::gathering = {600000, 600000};
}

void ScriptTest::aPythonScriptGetsExactlyTheCallersEnvironmentAndKeepsItsExitCode()
{
    TabFixture tab({{"shell", "/bin/sh"}});
    listen(tab);
    // An old result, so that the check after the start proves runScript cleared it.
    tab.page->setProperty("scriptExitCode", 99);
    int changes = 0;
    tab.page->onChanged = [&] { ++changes; };
    const QString script = writeTestFile(tab.dir.filePath("report.py"), reportingScript);
    const QString report = tab.dir.filePath("report.json");

    // The argument with a blank must stay one argument, and the empty one must not be dropped.
    QVERIFY(tab.page->runScript(script, {report, "two words", ""}, callerEnvironment(*tab.page)));
    QVERIFY(tab.page->scriptProcess);
    // While a script runs the property is invalid instead of 0, which would read as success.
    QVERIFY(!tab.page->property("scriptExitCode").isValid());
    QVERIFY(changes > 0);
    // The pointer turning null marks the script's end; waiting for it also turns the event loop
    // that delivers the output.
    QTRY_VERIFY_WITH_TIMEOUT(!tab.page->scriptProcess, 30000);

    QCOMPARE(tab.page->property("scriptExitCode").toInt(), 3);
    QVERIFY2(messages.contains("to stdout"), qPrintable(messages.join('|')));
    // Text from stderr carries a heading and loses its final line break. Output and errors come
    // through separate pipes, so only their presence is checked, not their order.
    QVERIFY2(messages.contains("Script stderr:\nto stderr"), qPrintable(messages.join('|')));
    // The finish line must come after all output, so it has to be the last message.
    QCOMPARE(messages.last(), QStringLiteral("Script finished (3)."));

    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject written = QJsonDocument::fromJson(file.readAll()).object();
    QCOMPARE(written.value("argv").toArray(), (QJsonArray{report, "two words", ""}));
    const QJsonObject env = written.value("env").toObject();
    QCOMPARE(env.value("CORVASO_TAB").toString(), tab.page->tabId);
    // Two empty ids would pass the comparison above; the length rules that out.
    QCOMPARE(env.value("CORVASO_TAB").toString().size(), 36);
    QCOMPARE(env.value("CORVASO_STREAM_START").toString(), QStringLiteral("17"));
    // The caller did not set this variable, so runScript must have added it.
    QCOMPARE(env.value("PYTHONDONTWRITEBYTECODE").toString(), QStringLiteral("1"));
    QVERIFY2(!env.contains("CORVASO_OUTSIDE_ONLY"), "the program's own environment leaked in");
}

void ScriptTest::aScriptWithoutSuffixRunsInPython()
{
    TabFixture tab({});
    listen(tab);
    const QString script = writeTestFile(tab.dir.filePath("noSuffix"), "print('python ran')\n");
    QVERIFY(tab.page->runScript(script, {}, callerEnvironment(*tab.page)));
    QTRY_VERIFY_WITH_TIMEOUT(!tab.page->scriptProcess, 30000);
    // Comparing the whole list pins the number of messages and their order, and shows that print's
    // line break is cut off.
    QCOMPARE(messages, (QStringList{"python ran", "Script finished (0)."}));
    QCOMPARE(tab.page->property("scriptExitCode").toInt(), 0);
}

void ScriptTest::printedLinesComeWholeAndAnErrorAsOneBlock()
{
    TabFixture tab({});
    listen(tab);
    // A line written in two pieces, a line ending in a break, and an uncaught error,
    // whose traceback Python writes a line at a time.
    const QString script = writeTestFile(tab.dir.filePath("speaks.py"), "import sys\n"
                                                                          "sys.stdout.write('one ')\n"
                                                                          "sys.stdout.flush()\n"
                                                                          "sys.stdout.write('line\\ntwo\\n')\n"
                                                                          "sys.stdout.flush()\n"
                                                                          "raise ValueError('boom')\n");
    QVERIFY(tab.page->runScript(script, {}, callerEnvironment(*tab.page)));
    QTRY_VERIFY_WITH_TIMEOUT(!tab.page->scriptProcess, 30000);
    QCOMPARE(messages.size(), 3);
    // "one " has no line break yet, so it is held back. The next piece completes it, and "one
    // line" and "two" arrive as one message without the final break.
    QCOMPARE(messages.at(0), QStringLiteral("one line\ntwo"));
    // Only the two ends of the traceback are compared, because the part between names the
    // temporary script path. An uncaught error makes Python exit with 1.
    QVERIFY2(messages.at(1).startsWith("Script stderr:\nTraceback (most recent call last):\n")
                 && messages.at(1).endsWith("\nValueError: boom"),
             qPrintable(messages.at(1)));
    QCOMPARE(messages.at(2), QStringLiteral("Script finished (1)."));
}

void ScriptTest::anErrorReadInPiecesIsOneBlock()
{
    TabFixture tab({});
    listen(tab);
    const QString written = tab.dir.filePath("written");
    const QString go = tab.dir.filePath("go");
    const QString script = writeTestFile(tab.dir.filePath("pieces.py"), waitingErrorScript);
    QVERIFY(tab.page->runScript(script, {written, go}, callerEnvironment(*tab.page)));
    // The script creates this file after flushing its first piece of error, so from here on that
    // piece is known to be written.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(written), 30000);
    // The first piece lies in the pipe: the tab reads it before the rest is written.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    writeTestFile(go, "");
    // Without the go file the script would sit out its 20 seconds, and the test would prove
    // nothing about the order of events.
    QVERIFY(QFile::exists(go));
    QTRY_VERIFY_WITH_TIMEOUT(!tab.page->scriptProcess, 30000);
    // The first piece was held because the gathering limits are far off, so it joins the traceback
    // in one block, followed by the finish line.
    QCOMPARE(messages.size(), 2);
    QVERIFY2(messages.at(0).startsWith("Script stderr:\nfirst piece\nTraceback (most recent call last):\n")
                 && messages.at(0).endsWith("\nValueError: boom"),
             qPrintable(messages.at(0)));
    QCOMPARE(messages.at(1), QStringLiteral("Script finished (1)."));
}

void ScriptTest::errorsOfAScriptThatGoesOnShowMeanwhile()
{
    // With the default gathering an error must show while the script still runs; the limits set in
    // initTestCase would hold it until the end.
    const ScriptErrorGathering kept = std::exchange(ScriptOutput::gathering, ScriptErrorGathering{});
    // The test macros return from the function when they fail, so a guard restores the shared
    // setting for the later tests.
    const auto restore = qScopeGuard([kept] { ScriptOutput::gathering = kept; });
    TabFixture tab({});
    listen(tab);
    const QString go = tab.dir.filePath("go");
    const QString script = writeTestFile(tab.dir.filePath("pieces.py"), waitingErrorScript);
    QVERIFY(tab.page->runScript(script, {tab.dir.filePath("written"), go}, callerEnvironment(*tab.page)));
    // The script waits for the test, and the test for the error the script wrote.
    QTRY_COMPARE_WITH_TIMEOUT(messages, QStringList{"Script stderr:\nfirst piece"}, 30000);
    writeTestFile(go, "");
    QVERIFY(QFile::exists(go));
    QTRY_VERIFY_WITH_TIMEOUT(!tab.page->scriptProcess, 30000);
    // The first piece, the traceback as a block of its own, and the finish line.
    QCOMPARE(messages.size(), 3);
    QVERIFY2(messages.at(1).startsWith("Script stderr:\nTraceback"), qPrintable(messages.at(1)));
}

void ScriptTest::aSecondScriptIsRefusedAndStopKillsTheFirst()
{
    TabFixture tab({});
    listen(tab);
    const QString script = writeTestFile(tab.dir.filePath("wait.py"), waitingScript);
    QVERIFY(tab.page->runScript(script, {}, callerEnvironment(*tab.page)));
    // The script prints its process id and then blocks on its input, so it is surely still running
    // when the first message arrives.
    QTRY_VERIFY_WITH_TIMEOUT(!messages.isEmpty(), 30000);
    const qint64 pid = messages.first().trimmed().toLongLong();
    QVERIFY2(pid > 0, qPrintable(messages.first()));
    // Kept to show that the refused start leaves the running process in place.
    QProcess *first = tab.page->scriptProcess;

    QVERIFY(!tab.page->runScript(script, {}, callerEnvironment(*tab.page)));
    QCOMPARE(messages.last(), QStringLiteral("A script is already running in this session."));
    QCOMPARE(tab.page->scriptProcess, first);

    // Stopping takes effect within the call: the pointer and the message are checked before the
    // event loop turns again. The death of the process itself is waited for.
    tab.page->stopScript();
    QVERIFY(!tab.page->scriptProcess);
    QCOMPARE(messages.last(), QStringLiteral("Script cancelled."));
    // This wait also gives a late end notice the chance to arrive before the messages are counted.
    QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), 30000);
    QCOMPARE(messages.size(), 3);  // no finish line follows a cancel
    QVERIFY(!tab.page->property("scriptExitCode").isValid());

    // A cancelled script must not block the next one in the same tab.
    const QString quick = writeTestFile(tab.dir.filePath("quick.py"), "import sys\nsys.exit(5)\n");
    QVERIFY(tab.page->runScript(quick, {}, callerEnvironment(*tab.page)));
    // An invalid property reads as 0, so waiting for 5 cannot succeed too early.
    QTRY_COMPARE_WITH_TIMEOUT(tab.page->property("scriptExitCode").toInt(), 5, 30000);
    QCOMPARE(messages.last(), QStringLiteral("Script finished (5)."));
}

void ScriptTest::aDisconnectEndsTheScript()
{
    TabFixture tab({{"shell", "/bin/sh"}});
    listen(tab);
    tab.page->connectSession();
    const QString script = writeTestFile(tab.dir.filePath("wait.py"), waitingScript);
    QVERIFY(tab.page->runScript(script, {}, callerEnvironment(*tab.page)));
    QTRY_VERIFY_WITH_TIMEOUT(!messages.isEmpty(), 30000);
    const qint64 pid = messages.first().trimmed().toLongLong();
    // Closing the session must cancel its script just as stopScript does, with the process killed
    // and the pointer cleared at once.
    tab.page->disconnectSession();
    QVERIFY(!tab.page->scriptProcess);
    QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), 30000);
    QVERIFY(messages.contains("Script cancelled."));
}

void ScriptTest::aLuaScriptNeedsTheBundledRunner_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("lower case") << "replay.lua";
    QTest::newRow("capitals") << "REPLAY.LUA";
}

void ScriptTest::aLuaScriptNeedsTheBundledRunner()
{
    QFETCH(QString, name);
    // The runner is looked for beside the program. Where it exists the script would really run, so
    // the refusal cannot be tested.
    if (QFile::exists(QCoreApplication::applicationDirPath() + "/corvaso-lua"))
        QSKIP("a Lua runner lies beside the test program");
    TabFixture tab({});
    listen(tab);
    const QString script = writeTestFile(tab.dir.filePath(name), "print('never')\n");
    QVERIFY(!tab.page->runScript(script, {}, callerEnvironment(*tab.page)));
    QVERIFY(!tab.page->scriptProcess);
    QCOMPARE(messages, QStringList{"The bundled Lua runner was not found. Reinstall Corvaso Terminal or build "
                                   "the corvaso-lua target."});
    QVERIFY(!tab.page->property("scriptExitCode").isValid());
}

void ScriptTest::aPythonThatCannotStartLeavesMinusOne()
{
    TabFixture tab({});
    // The setting names a file that does not exist in the fixture's folder, so the start is bound
    // to fail.
    tab.config.setGlobal("python", tab.dir.filePath("no-such-python"));
    listen(tab);
    const QString script = writeTestFile(tab.dir.filePath("report.py"), reportingScript);
    // The failure may come during the start or just after it; either way it ends the script.
    (void)tab.page->runScript(script, {}, callerEnvironment(*tab.page));
    QTRY_VERIFY_WITH_TIMEOUT(!tab.page->scriptProcess, 30000);
    // An unset property would read as 0, so -1 shows that the failed start was recorded.
    QCOMPARE(tab.page->property("scriptExitCode").toInt(), -1);
    QCOMPARE(messages.size(), 1);
    // The heading "Script: " is 8 characters long, so a longer message must give a reason. With
    // one message in all, no finish line follows a start that failed.
    QVERIFY2(messages.first().startsWith("Script: ") && messages.first().size() > 8, qPrintable(messages.first()));
}

QTEST_MAIN(ScriptTest)
#include "tst_script.moc"
