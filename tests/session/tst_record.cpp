#include "feature_fixture.h"

#include "session/session_record.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace {

// Both headers are compared byte for byte as the start of each script, so a change of wording in
// recordScript must be repeated here. An empty recording consists of the header alone.
const QByteArray luaHeader = "-- Corvaso Terminal automation\nlocal app = require('corvaso').app\n"
                             "local tab = app:GetScriptTab()\n";
const QByteArray pythonHeader = "# Corvaso Terminal automation\nfrom corvaso import app\ntab = app.GetScriptTab()\n";

QJsonObject sendStep(const QString &text) { return {{"send", text}}; }
// A JSON string cannot hold arbitrary bytes, so byte steps carry base64: ESC [ A, which is 1b 5b
// 41, becomes "G1tB".
QJsonObject bytesStep(const QByteArray &bytes) { return {{"bytes", QString::fromLatin1(bytes.toBase64())}}; }
const QJsonObject secretStep{{"secret", true}};

// Stand-ins for the two client modules that print what each call would send, as hex,
// so a replay shows the exact bytes the recorded literals read back to.
const QByteArray pythonModule = R"(class _Screen:
    def Send(self, text): print("text " + text.encode().hex())
    def SendBytes(self, data): print("bytes " + data.hex())
class _Tab:
    Screen = _Screen()
class _App:
    def GetScriptTab(self): return _Tab()
app = _App()
)";
// The parentheses around gsub keep only its first result; without them the replacement count would
// be returned too. Each byte becomes two hex digits, the same form Python's hex() prints, so one
// expected text serves both languages.
const QByteArray luaModule = R"(local function hex(s) return (s:gsub('.', function(c) return string.format('%02x', c:byte()) end)) end
local screen = {}
function screen:Send(t) print('text ' .. hex(t)) end
function screen:SendBytes(b) print('bytes ' .. hex(b)) end
return { app = { GetScriptTab = function(self) return { Screen = screen } end } }
)";

// Gives back everything the program printed. A timeout or a non-zero exit puts a marker in front,
// so a comparison with the expected output fails and shows the interpreter's own message.
QByteArray run(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    // Error text has to land in the same result, or a syntax error would be lost from the
    // comparison.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        return "<timed out>";
    return process.exitCode() == 0 ? process.readAll() : "<failed> " + process.readAll();
}

} // namespace

class RecordTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void eachStepBecomesOneLine_data();
    void eachStepBecomesOneLine();
    void theSuffixChoosesTheLanguage_data();
    void theSuffixChoosesTheLanguage();
    void savingEndsTheRecordingAndKeepsTheSteps();
    void aFileThatCannotBeWrittenKeepsTheRecordingGoing();
    void aShellSessionReplaysTheSameBytesWithoutThePassword();
};

void RecordTest::eachStepBecomesOneLine_data()
{
    QTest::addColumn<QJsonArray>("steps");
    QTest::addColumn<QByteArray>("lua");
    QTest::addColumn<QByteArray>("python");
    // Lua escapes are decimal, so a carriage return is \013 and not an octal number. Three digits
    // keep a digit that follows from being read as part of the escape.
    QTest::newRow("carriage return") << QJsonArray{sendStep("ls\r")} << QByteArray("tab.Screen:Send(\"ls\\013\")\n")
                                     << QByteArray("tab.Screen.Send(\"ls\\r\")\n");
    QTest::newRow("quote and backslash")
        << QJsonArray{sendStep("say \"a\\b\"")} << QByteArray("tab.Screen:Send(\"say \\\"a\\\\b\\\"\")\n")
        << QByteArray("tab.Screen.Send(\"say \\\"a\\\\b\\\"\")\n");
    // ESC is 0x1b, decimal 27, hence \027 in Lua. Python takes the same three bytes as hex.
    QTest::newRow("cursor up as bytes")
        << QJsonArray{bytesStep("\x1b[A")} << QByteArray("tab.Screen:SendBytes(\"\\027[A\")\n")
        << QByteArray("tab.Screen.SendBytes(bytes.fromhex(\"1b5b41\"))\n");
    // The letter is c3 a9 in UTF-8, which is 195 and 169 in Lua's escapes. Python keeps the letter
    // itself, as source text in UTF-8.
    QTest::newRow("non-ASCII letter") << QJsonArray{sendStep(QStringLiteral("é~"))}
                                      << QByteArray("tab.Screen:Send(\"\\195\\169~\")\n")
                                      << QByteArray("tab.Screen.Send(\"\xc3\xa9~\")\n");
    // The length is given because the literal begins with NUL, where a plain C string would end.
    QTest::newRow("NUL and DEL bytes") << QJsonArray{bytesStep(QByteArray("\x00\x7f", 2))}
                                       << QByteArray("tab.Screen:SendBytes(\"\\000\\127\")\n")
                                       << QByteArray("tab.Screen.SendBytes(bytes.fromhex(\"007f\"))\n");
    QTest::newRow("secret") << QJsonArray{secretStep}
                            << QByteArray("-- Sensitive prompt entry omitted. Supply it through a secure prompt if needed.\n")
                            << QByteArray("# Sensitive prompt entry omitted. Supply it through a secure prompt if needed.\n");
    // When a step holds both keys, the bytes win: "eQ==" decodes to 0x79, the letter y, and the x
    // is not written.
    QTest::newRow("send and bytes in one step")
        << QJsonArray{QJsonObject{{"send", "x"}, {"bytes", "eQ=="}}} << QByteArray("tab.Screen:SendBytes(\"y\")\n")
        << QByteArray("tab.Screen.SendBytes(bytes.fromhex(\"79\"))\n");
    // The secret mark outranks text in the same step, so "pw" must not reach the script.
    QTest::newRow("secret wins") << QJsonArray{QJsonObject{{"send", "pw"}, {"secret", true}}}
                                 << QByteArray("-- Sensitive prompt entry omitted. Supply it through a secure prompt if needed.\n")
                                 << QByteArray("# Sensitive prompt entry omitted. Supply it through a secure prompt if needed.\n");
    // Neither an object with an unfamiliar key nor a bare number adds a line, so only the header
    // remains.
    QTest::newRow("unknown steps are skipped") << QJsonArray{QJsonObject{{"wait", 3}}, 7} << QByteArray() << QByteArray();
}

void RecordTest::eachStepBecomesOneLine()
{
    QFETCH(QJsonArray, steps);
    QFETCH(QByteArray, lua);
    QFETCH(QByteArray, python);
    QCOMPARE(recordScript(steps, true), luaHeader + lua);
    QCOMPARE(recordScript(steps, false), pythonHeader + python);
}

void RecordTest::theSuffixChoosesTheLanguage_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("lua");
    QTest::newRow("lua") << "replay.lua" << true;
    // The suffix is matched without regard to case.
    QTest::newRow("LUA") << "REPLAY.LUA" << true;
    QTest::newRow("py") << "replay.py" << false;
    QTest::newRow("no suffix") << "replay" << false;
    // Only the last suffix counts, so this name gives Python.
    QTest::newRow("txt after lua") << "replay.lua.txt" << false;
}

void RecordTest::theSuffixChoosesTheLanguage()
{
    QFETCH(QString, name);
    QFETCH(bool, lua);
    TabFixture tab({});
    tab.page->startRecord();
    // The tab has no connection to type into, so the step is put in by hand.
    tab.page->recordedSteps.append(sendStep("x"));
    QVERIFY(tab.page->saveRecord(tab.dir.filePath(name)));
    QCOMPARE(readTestFile(tab.dir.filePath(name)), recordScript(tab.page->recordedSteps, lua));
}

void RecordTest::savingEndsTheRecordingAndKeepsTheSteps()
{
    TabFixture tab({});
    // A step left from before must be gone once startRecord has run.
    tab.page->recordedSteps.append(sendStep("stale"));
    tab.page->startRecord();
    QVERIFY(tab.page->recording);
    QVERIFY(tab.page->recordedSteps.isEmpty());
    QVERIFY(tab.page->saveRecord(tab.dir.filePath("empty.py")));
    QCOMPARE(readTestFile(tab.dir.filePath("empty.py")), pythonHeader);

    tab.page->startRecord();
    tab.page->recordedSteps.append(sendStep("pwd\r"));
    QVERIFY(tab.page->saveRecord(tab.dir.filePath("first.py")));
    QVERIFY(!tab.page->recording);
    QCOMPARE(tab.page->recordedSteps.size(), 1);
    // Saving has ended the recording but kept its steps, so a second save must write the same file
    // again.
    QVERIFY(tab.page->saveRecord(tab.dir.filePath("second.py")));
    QCOMPARE(readTestFile(tab.dir.filePath("second.py")), readTestFile(tab.dir.filePath("first.py")));
    QVERIFY(readTestFile(tab.dir.filePath("first.py")).endsWith("tab.Screen.Send(\"pwd\\r\")\n"));
}

void RecordTest::aFileThatCannotBeWrittenKeepsTheRecordingGoing()
{
    TabFixture tab({});
    // A plain file stands where the path needs a folder, so opening "plain/replay.py" fails
    // whatever the user's permissions are.
    writeTestFile(tab.dir.filePath("plain"), "not a folder");
    tab.page->startRecord();
    tab.page->recordedSteps.append(sendStep("x"));
    QVERIFY(!tab.page->saveRecord(tab.dir.filePath("plain/replay.py")));
    QVERIFY(tab.page->recording);
    QCOMPARE(tab.page->recordedSteps.size(), 1);
    QCOMPARE(readTestFile(tab.dir.filePath("plain")), QByteArray("not a folder"));
}

void RecordTest::aShellSessionReplaysTheSameBytesWithoutThePassword()
{
    const QString luac = QStandardPaths::findExecutable("luac5.4");
    const QString lua = QStandardPaths::findExecutable("lua5.4");
    const QString python = QStandardPaths::findExecutable("python3");
    if (luac.isEmpty() || lua.isEmpty())
        QSKIP("lua5.4 and luac5.4 are not installed");
    if (python.isEmpty())
        QSKIP("python3 is not installed");

    TabFixture tab({{"shell", "/bin/sh"}});
    tab.page->connectSession();
    tab.page->startRecord();
    tab.page->send("echo h\xc3\xa9 \"q\" \\\\ done\r", false);
    QTRY_VERIFY(tab.page->capture.contains("done\r\n"));
    // 0xff can occur nowhere in UTF-8, so this step survives only if it is kept as bytes. Its hex
    // form, 1b5b4115ff, is looked for below.
    tab.page->sendBytes(QByteArray("\x1b[A\x15\xff", 5));
    tab.page->send("stty -echo; printf 'Password: '; read secret; stty echo; echo read\r", false);
    // The password may be typed only after the tab has noticed the prompt, because that state
    // marks the keys as secret.
    QTRY_VERIFY(tab.page->property("sensitivePrompt").toBool());
    // The eight keys go one by one, as a person types them, and must still leave a single secret
    // step.
    for (const char key : QByteArray("hunter2\r"))
        tab.page->send(QByteArray(1, key), false);
    QTRY_VERIFY(tab.page->capture.contains("read\r\n"));
    tab.page->send("exit\r", false);

    const QString pyScript = tab.dir.filePath("replay.py");
    const QString luaScript = tab.dir.filePath("replay.lua");
    QVERIFY(tab.page->saveRecord(pyScript));
    QVERIFY(tab.page->saveRecord(luaScript));
    for (const QString &path : {pyScript, luaScript}) {
        const QByteArray script = readTestFile(path);
        // Two overlapping pieces are searched for, so a password that lost its first or its last
        // key is found as well.
        QVERIFY2(!script.contains("hunter") && !script.contains("unter2"), script.constData());
        QCOMPARE(script.count("Sensitive prompt entry omitted."), 1);
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With -p luac only parses, and py_compile only compiles; both are silent on success, so empty
    // output means valid syntax.
    QCOMPARE(run(luac, {"-p", luaScript}, environment), QByteArray());
    QCOMPARE(run(python, {"-m", "py_compile", pyScript}, environment), QByteArray());

    // The expected output is built from the steps themselves, with bytes taking precedence over
    // text as in recordScript. Secret steps add nothing, since they are only comments in the
    // scripts.
    QByteArray expected;
    for (const QJsonValue &value : tab.page->recordedSteps) {
        const QJsonObject step = value.toObject();
        if (step.contains("bytes"))
            expected += "bytes " + QByteArray::fromBase64(step.value("bytes").toString().toLatin1()).toHex() + "\n";
        else if (step.contains("send"))
            expected += "text " + step.value("send").toString().toUtf8().toHex() + "\n";
    }
    // These two checks keep the comparison meaningful: an empty recording would otherwise match an
    // empty replay.
    QVERIFY(expected.contains("bytes 1b5b4115ff\n"));
    QVERIFY(expected.contains("text " + QByteArray("echo h\xc3\xa9 \"q\" \\\\ done\r").toHex()));

    const QString modules = tab.dir.filePath("modules");
    QVERIFY(QDir().mkpath(modules));
    writeTestFile(modules + "/corvaso.py", pythonModule);
    writeTestFile(modules + "/corvaso.lua", luaModule);
    environment.insert("PYTHONPATH", modules);
    environment.insert("PYTHONDONTWRITEBYTECODE", "1");
    environment.insert("LUA_PATH", modules + "/?.lua");
    QCOMPARE(run(python, {pyScript}, environment), expected);
    QCOMPARE(run(lua, {luaScript}, environment), expected);
}

QTEST_MAIN(RecordTest)
#include "tst_record.moc"
