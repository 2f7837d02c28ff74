// Runs the real corvaso-terminal program and checks what a user or ssh-add sees.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The folder is fixed when the test is compiled, so no other copy found through PATH can be run.
// The macro must be a string literal for the two parts to join.
QString program()
{
    return QStringLiteral(CORVASO_BINARY_DIR "/corvaso-terminal");
}

// The starting values describe a run that never finished. An exit code of -1 means it timed out or
// did not start, and -2 that it crashed.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    qint64 elapsedMs = 0;
};

// Waits for the program to end and only then reads its output. QProcess gathers both streams
// during the wait, so a child that writes much does not block on a full pipe.
Run run(const QStringList &arguments, const QProcessEnvironment &environment, int timeoutMs = 20000)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    process.start(program(), arguments);
    Run result;
    // This is false after a timeout and also when the program could not start. The second wait
    // lets the killed process end before QProcess is destroyed, and the caller gets the starting
    // values without any output.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.elapsedMs = clock.elapsed();
    // exitCode() means something only after a normal exit, so a crash gets a value no test
    // expects.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// Starts from the caller's environment but takes out CORVASO_ASKPASS. Were it inherited, the
// program would print a passphrase and leave instead of opening its window.
QProcessEnvironment headless()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("CORVASO_NO_UPDATE_CHECK", "1");
    environment.remove("CORVASO_ASKPASS");
    return environment;
}

// A missing or unreadable file gives the same empty bytes as an empty one, so callers must compare
// with content or test for the file itself.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// QtTest runs the private slots in the order declared here, and a slot ending in _data supplies
// the rows of its namesake. Tests that need a profile make a temporary folder of their own, so
// none depends on what another saved.
class ProgramTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void askpassAnswersWithoutADisplay_data();
    void askpassAnswersWithoutADisplay();
    void sshAddLoadsAProtectedKeyThroughAskpass();
    void versionAndBadOptions_data();
    void versionAndBadOptions();
    void badQuitAfterValuesExitTwoAtOnce_data();
    void badQuitAfterValuesExitTwoAtOnce();
    void aDamagedProfileIsNeverOverwritten();
    void quitAfterSavesTheProfile();
    void aWindowedRunTakesAScreenshotUnderX();
    void commandLineSessionsOpenAsTabs();
    void theStartupScriptReadsFromTheConnectionsStart();
    void connectTakesWhatTheConnectFieldTakes_data();
    void connectTakesWhatTheConnectFieldTakes();
};

// The passphrase is a QVariant so that a row can leave the variable out altogether. The answer
// then is a bare newline, still with exit code 0.
void ProgramTest::askpassAnswersWithoutADisplay_data()
{
    QTest::addColumn<QString>("askpass");
    QTest::addColumn<QVariant>("passphrase");  // invalid: unset
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("empty selector, passphrase set") << "" << QVariant("s3cret pass") << QByteArray("s3cret pass\n");
    QTest::newRow("passphrase unset") << "1" << QVariant() << QByteArray("\n");
    QTest::newRow("non-ascii passphrase") << "yes" << QVariant("pässwörd") << QString("pässwörd\n").toUtf8();
}

void ProgramTest::askpassAnswersWithoutADisplay()
{
    QFETCH(QString, askpass);
    QFETCH(QVariant, passphrase);
    QFETCH(QByteArray, expected);
    QProcessEnvironment environment;  // no DISPLAY, no platform: no application may be made
    // PATH is the only setting taken over from the caller, so nothing else in the tester's session
    // can affect the answer.
    environment.insert("PATH", qEnvironmentVariable("PATH"));
    environment.insert("CORVASO_ASKPASS", askpass);
    if (passphrase.isValid())
        environment.insert("CORVASO_KEY_PASSPHRASE", passphrase.toString());
    // The first argument is a prompt of the kind ssh passes. The second would end a normal start
    // with exit code 1, so exit code 0 shows that askpass answers before options are parsed.
    const Run result = run({"Enter passphrase for /tmp/key:", "--no-such-option"}, environment);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, expected);
    QCOMPARE(result.err, QByteArray());
}

// Makes a passphrase-protected key, starts a private agent and lets the real ssh-add call the
// program for the passphrase. The agent's own list then tells whether the key arrived.
void ProgramTest::sshAddLoadsAProtectedKeyThroughAskpass()
{
    const QString keygen = QStandardPaths::findExecutable("ssh-keygen");
    const QString agent = QStandardPaths::findExecutable("ssh-agent");
    const QString add = QStandardPaths::findExecutable("ssh-add");
    if (keygen.isEmpty() || agent.isEmpty() || add.isEmpty())
        QSKIP("ssh-keygen, ssh-agent and ssh-add (openssh-client) are needed");

    QTemporaryDir temp;
    const QString key = temp.filePath("id_ed25519");
    // The comment corvaso-test is the text looked for in the agent's list at the end.
    QCOMPARE(QProcess::execute(keygen, {"-q", "-t", "ed25519", "-N", "correct horse", "-C", "corvaso-test", "-f", key}), 0);

    const QString socket = temp.filePath("agent.sock");
    QProcess agentProcess;
    // With -D the agent stays in the foreground as a child of this test and can be killed through
    // agentProcess. With -a its socket path is known beforehand and need not be read from its
    // output.
    agentProcess.start(agent, {"-D", "-a", socket});
    QVERIFY(agentProcess.waitForStarted());
    // A started process may not be listening yet, so wait for the socket before ssh-add needs it.
    QTRY_VERIFY(QFile::exists(socket));
    // A failed check returns from the function at once, and the guard stops the agent on that path
    // too. It is declared after temp and agentProcess, so it runs before either is destroyed.
    auto stopAgent = qScopeGuard([&] {
        agentProcess.kill();
        agentProcess.waitForFinished();
    });

    // Returns ssh-add's exit code, or -1 if it did not finish within 20 seconds.
    auto addKey = [&](const QString &passphrase) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("SSH_AUTH_SOCK", socket);
        environment.insert("SSH_ASKPASS", program());
        // ssh-add would otherwise prefer a terminal, or need DISPLAY to be set, before it asks an
        // askpass program. With force it does so in both cases.
        environment.insert("SSH_ASKPASS_REQUIRE", "force");
        environment.insert("CORVASO_ASKPASS", "1");
        environment.insert("CORVASO_KEY_PASSPHRASE", passphrase);
        environment.remove("DISPLAY");
        QProcess process;
        process.setProcessEnvironment(environment);
        // An empty standard input leaves ssh-add nothing to read or wait for there.
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(add, {key});
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        return process.exitCode();
    };
    QCOMPARE(addKey("correct horse"), 0);
    QProcess list;
    QProcessEnvironment listEnvironment = QProcessEnvironment::systemEnvironment();
    listEnvironment.insert("SSH_AUTH_SOCK", socket);
    list.setProcessEnvironment(listEnvironment);
    // The list shows each key's fingerprint and comment, which proves more than the exit code of
    // the add.
    list.start(add, {"-l"});
    QVERIFY(list.waitForFinished());
    QVERIFY2(list.readAllStandardOutput().contains("corvaso-test"), "the key is not in the agent");
}

// Standard output must match exactly, while for the error stream a part is enough. The version row
// gives no error text, and every output contains empty bytes, so that row does not check the
// stream.
void ProgramTest::versionAndBadOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("errContains");
    // This text changes with each release and must be raised together with the program's version.
    QTest::newRow("version") << QStringList{"--version"} << 0 << QByteArray("CorvasoTerminal 0.6.0\n") << QByteArray();
    QTest::newRow("unknown option") << QStringList{"--frobnicate"} << 1 << QByteArray() << QByteArray("Unknown option 'frobnicate'");
    QTest::newRow("missing value") << QStringList{"--config"} << 1 << QByteArray() << QByteArray("Missing value after '--config'");
}

void ProgramTest::versionAndBadOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, errContains);
    const Run result = run(arguments, headless());
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(result.out, out);
    QVERIFY2(result.err.contains(errContains), result.err.constData());
}

void ProgramTest::badQuitAfterValuesExitTwoAtOnce_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("negative") << "-5";
    QTest::newRow("not a number") << "later";
    // One more than 2147483647, the largest 32-bit signed integer.
    QTest::newRow("too large") << "2147483648";
}

// Exit code 2 tells a bad value apart from the 1 that an unknown option or a missing value gives.
// The run must also end before a profile is written.
void ProgramTest::badQuitAfterValuesExitTwoAtOnce()
{
    QFETCH(QString, value);
    QTemporaryDir temp;
    const Run result = run({"--config", temp.path(), "--quit-after", value}, headless());
    QCOMPARE(result.exitCode, 2);
    // Leaving out the first letter matches both Error and error.
    QVERIFY2(!result.out.contains("CorvasoTerminal") && result.err.indexOf("rror") < 0, result.err.constData());
    QVERIFY(!QFile::exists(temp.filePath("settings.json")));
}

void ProgramTest::aDamagedProfileIsNeverOverwritten()
{
    QTemporaryDir temp;
    // The JSON breaks off inside a string, so it cannot be parsed at all.
    const QByteArray damaged = R"({"schema": 1, "sessions": [ {"name": "cut off)";
    QFile file(temp.filePath("settings.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(damaged);
    // Closing writes out the buffered bytes, so the program started next reads the whole text.
    file.close();
    const Run result = run({"--config", temp.path(), "--quit-after", "400"}, headless());
    QCOMPARE(result.exitCode, 0);
    // The run ends in the ordinary way, which for a fresh profile writes settings.json. Here the
    // very same bytes must still be there.
    QCOMPARE(readBytes(temp.filePath("settings.json")), damaged);
}

void ProgramTest::quitAfterSavesTheProfile()
{
    QTemporaryDir temp;
    const QString profile = temp.filePath("fresh");
    const Run result = run({"--config", profile, "--quit-after", "300"}, headless());
    QCOMPARE(result.exitCode, 0);
    // If the file is missing or not JSON, this is an empty object and the schema reads as 0, so
    // the next check fails without a crash.
    const QJsonObject saved = QJsonDocument::fromJson(readBytes(profile + "/settings.json")).object();
    QCOMPARE(saved.value("schema").toInt(), 1);
    QVERIFY(!QByteArray::fromBase64(saved.value("windowGeometry").toString().toLatin1()).isEmpty());
    // Docks and toolbars are stored by object name (UTF-16 in the state blob).
    const QByteArray state = QByteArray::fromBase64(saved.value("windowState").toString().toLatin1());
    // A dock or toolbar whose object name changes no longer finds its place in a saved layout, so
    // these names have to stay as they are.
    for (const char *name : {"sessionsDock", "activeDock", "commandsDock", "commandDock", "messagesDock",
                             "mainToolbar", "buttonBar"}) {
        const QString text = QString::fromLatin1(name);
        QByteArray utf16;
        for (QChar c : text)
            utf16.append(char(0)).append(char(c.unicode()));
        QVERIFY2(state.contains(utf16), name);
    }
    // A window in which nothing was opened still saves one group, with no tabs in it.
    const QJsonArray groups = saved.value("lastWorkspace").toObject().value("groups").toArray();
    QCOMPARE(groups.size(), 1);
    QCOMPARE(groups.first().toObject().value("tabs").toArray().size(), 0);

    const Run noSave = run({"--config", temp.filePath("other"), "--no-save", "--quit-after", "300"}, headless());
    QCOMPARE(noSave.exitCode, 0);
    QVERIFY(!QFile::exists(temp.filePath("other/settings.json")));
}

// Two runs bracket the moment the picture is taken: 2500 ms is long enough for it and 300 ms is
// not. A change to the program's screenshot delay has to stay between the two.
void ProgramTest::aWindowedRunTakesAScreenshotUnderX()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X server: run the suite under xvfb-run");
    QTemporaryDir temp;
    QProcessEnvironment environment = headless();
    // Replaces the offscreen platform that headless() sets, so that a real X window is drawn.
    environment.insert("QT_QPA_PLATFORM", "xcb");
    const QString picture = temp.filePath("window.png");
    const Run result = run({"--config", temp.filePath("p"), "--screenshot", picture, "--quit-after", "2500"}, environment);
    QCOMPARE(result.exitCode, 0);
    const QImage image(picture);
    QVERIFY2(!image.isNull(), "no screenshot was written");
    QVERIFY(image.width() >= 800 && image.height() >= 500);

    const QString early = temp.filePath("early.png");
    QCOMPARE(run({"--config", temp.filePath("p"), "--screenshot", early, "--quit-after", "300"}, environment).exitCode, 0);
    QVERIFY(!QFile::exists(early));  // the run ended before the screenshot time
}

// Opens one tab from --local and one from a saved session, then reads both back from the workspace
// saved on quitting. The tabs must stand in the order of the arguments.
void ProgramTest::commandLineSessionsOpenAsTabs()
{
    QTemporaryDir temp;
    const QString profile = temp.filePath("p");
    const QByteArray settings = R"({"schema": 1, "global": {"reuseTabs": false}, "sessions": [
        {"id": "0b0e8f1c-0000-4000-8000-000000000001", "name": "Router", "folder": "Lab",
         "protocol": "Local Shell", "shell": "/bin/sh", "shellArgs": ""}]})";
    // QFile does not create folders, so the profile folder has to exist before the file is opened.
    QDir().mkpath(profile);
    QFile file(profile + "/settings.json");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(settings);
    file.close();

    const Run result = run({"--config", profile, "--local", "--session=Lab/Router", "--quit-after", "1500"}, headless());
    QCOMPARE(result.exitCode, 0);
    const QJsonObject saved = QJsonDocument::fromJson(readBytes(profile + "/settings.json")).object();
    // Looking up a missing member gives an empty value at each step, so a workspace that was not
    // saved shows up as a tab count of 0.
    const QJsonArray tabs =
        saved.value("lastWorkspace").toObject().value("groups").toArray().first().toObject().value("tabs").toArray();
    QCOMPARE(tabs.size(), 2);
    QCOMPARE(tabs.at(0).toObject().value("profile").toObject().value("name").toString(), QString("Local shell"));
    QVERIFY(tabs.at(0).toObject().value("connected").toBool());
    QCOMPARE(tabs.at(1).toObject().value("savedId").toString(), QString("0b0e8f1c-0000-4000-8000-000000000001"));
    // Only the session opened from the saved list counts as recent; the plain local shell leaves
    // no entry.
    QCOMPARE(saved.value("recent").toArray(), QJsonArray({"0b0e8f1c-0000-4000-8000-000000000001"}));
}

// The banner arrives before the script starts; a script reading from the current end
// would never see it.
void ProgramTest::theStartupScriptReadsFromTheConnectionsStart()
{
    QTemporaryDir temp;
    const QString profile = temp.filePath("p");
    const QString shell = temp.filePath("banner.sh");
    const QString script = temp.filePath("where.py");
    const QString answer = temp.filePath("start.txt");
    QFile shellFile(shell);
    QVERIFY(shellFile.open(QIODevice::WriteOnly));
    // After the banner cat takes the shell's place and waits for input, so the session stays open
    // while the script starts.
    shellFile.write("#!/bin/sh\necho WELCOME-TO-THE-LAB\nexec cat\n");
    shellFile.close();
    // A newly written file is not executable, and the session starts this one as its shell.
    QVERIFY(shellFile.setPermissions(shellFile.permissions() | QFileDevice::ExeOwner));
    QFile scriptFile(script);
    QVERIFY(scriptFile.open(QIODevice::WriteOnly));
    // The script writes the stream start it was given to the path in its first argument, which
    // --arg supplies below.
    scriptFile.write("import os, sys\nopen(sys.argv[1], 'w').write(os.environ['CORVASO_STREAM_START'])\n");
    scriptFile.close();
    QDir().mkpath(profile);
    QFile file(profile + "/settings.json");
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Built from objects, not as a literal, because the shell's path is known only at run time and
    // has to be escaped properly.
    file.write(QJsonDocument(QJsonObject{
        {"schema", 1},
        {"sessions", QJsonArray{QJsonObject{{"id", "0b0e8f1c-0000-4000-8000-000000000002"}, {"name", "Banner"},
                                            {"protocol", "Local Shell"}, {"shell", shell}, {"shellArgs", ""}}}}})
                   .toJson());
    file.close();

    // The script's answer is the event: Python behind a version manager may take
    // seconds to start on a loaded machine, so no fixed run time would do.
    QProcess running;
    running.setProcessEnvironment(headless());
    running.start(program(), {"--config", profile, "--session=Banner", "--script", script, "--arg", answer});
    // Also stops waiting when the program has ended, so an early exit is reported by the next
    // check and not after a full minute.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(answer) || running.state() == QProcess::NotRunning, 60000);
    // Python creates the file before the text reaches it, so its existence is not enough and the
    // content is polled as well. The value 0 is the very start of the connection's output.
    QTRY_COMPARE_WITH_TIMEOUT(readBytes(answer), QByteArray("0"), 10000);
    // There is no --quit-after in this run, so the program is asked to end and killed if it has
    // not done so in 10 seconds.
    running.terminate();
    if (!running.waitForFinished(10000)) {
        running.kill();
        running.waitForFinished();
    }
}

void ProgramTest::connectTakesWhatTheConnectFieldTakes_data()
{
    QTest::addColumn<QString>("value");
    // protocol|host|port|user of the one tab; empty: none opens. A URI without a user
    // logs in as the defaults' user, as the toolbar's field does.
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QByteArray>("err");
    const QByteArray schemes = "is not one of ssh, ssh2, sftp, telnet, rlogin, tcp, raw, rdp.";
    // Without a scheme the protocol is SSH2, and without a port it is 22.
    QTest::newRow("bare address") << "127.0.0.1" << "SSH2|127.0.0.1|22|deskuser" << QByteArray();
    QTest::newRow("host and port") << "myhost:2323" << "SSH2|myhost|2323|deskuser" << QByteArray();
    // The user in the URI goes before deskuser, and the port is Telnet's 23.
    QTest::newRow("telnet uri") << "telnet://pat@bbs" << "Telnet|bbs|23|pat" << QByteArray();
    QTest::newRow("unknown scheme") << "foo://bar" << ""
                                    << "--connect foo://bar: Unsupported protocol URI. \"foo\" " + schemes + "\n";
    QTest::newRow("port not a number") << "myhost:notaport" << ""
        << QByteArray("--connect myhost:notaport: The port \"notaport\" is not a number from 1 to 65535.\n");
    QTest::newRow("port out of range") << "telnet://bbs:99999" << ""
        << QByteArray("--connect telnet://bbs:99999: The port \"99999\" is not a number from 1 to 65535.\n");
    // The value is shown between the option and the colon, so here only a blank stands there.
    QTest::newRow("empty") << "" << ""
                           << QByteArray("--connect : Enter a hostname or a supported URI such as ssh://user@host:22.\n");
    // A saved session's name opens that session, as the toolbar's field opens it,
    // before any reading as a host or URI.
    QTest::newRow("a saved session's name") << "Router" << "Telnet|router.lab|2323|deskuser" << QByteArray();
    // The blanks around the value are dropped before the folder and name are looked up.
    QTest::newRow("a saved session's folder and name")
        << " Lab/Router " << "Telnet|router.lab|2323|deskuser" << QByteArray();
    // Read as a URI this would be SSH2 to the host mail on port 22. The saved session of that name
    // wins, with its own protocol, host and port.
    QTest::newRow("a saved name that reads as a URI") << "ssh://mail" << "Raw TCP|mail.lab|110|deskuser" << QByteArray();
}

// The tabs are read back from the workspace the quit handler saves; a pre-connect
// program that cannot start keeps every tab off the network.
void ProgramTest::connectTakesWhatTheConnectFieldTakes()
{
    QFETCH(QString, value);
    QFETCH(QString, tab);
    QFETCH(QByteArray, err);
    QTemporaryDir temp;
    const QString profile = temp.filePath("p");
    QDir().mkpath(profile);
    QFile file(profile + "/settings.json");
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Neither session names a user, so both take deskuser from the defaults, as the expected tabs
    // show.
    file.write(R"({"schema": 1, "folders": ["Lab"],
                   "defaults": {"preConnect": "/nonexistent/corvaso-no-connect", "username": "deskuser"},
                   "sessions": [{"id": "s-router", "name": "Router", "folder": "Lab", "protocol": "Telnet",
                                 "host": "router.lab", "port": 2323},
                                {"id": "s-mail", "name": "ssh://mail", "folder": "", "protocol": "Raw TCP",
                                 "host": "mail.lab", "port": 110}]})");
    file.close();

    const Run result = run({"--config", profile, "--connect", value, "--quit-after", "1500"}, headless());
    // A refused value does not end the program: the window runs on until the quit time, and the
    // message is the only sign.
    QCOMPARE(result.exitCode, 0);
    QByteArray told;  // the toolkit may add warnings of its own
    // Only lines that start with the option are kept, each with the newline that split() took
    // away. A message running over two lines would lose its second one here.
    for (const QByteArray &line : result.err.split('\n')) {
        if (line.startsWith("--connect "))
            told += line + '\n';
    }
    QCOMPARE(told, err);
    const QJsonObject saved = QJsonDocument::fromJson(readBytes(profile + "/settings.json")).object();
    QStringList tabs;
    // Every group is searched, so a tab too many fails the comparison wherever it was opened.
    for (const QJsonValue &group : saved.value("lastWorkspace").toObject().value("groups").toArray()) {
        for (const QJsonValue &one : group.toObject().value("tabs").toArray()) {
            const QJsonObject record = one.toObject().value("profile").toObject();
            tabs << record.value("protocol").toString() + '|' + record.value("host").toString() + '|'
                        + QString::number(record.value("port").toInt()) + '|' + record.value("username").toString();
        }
    }
    // QStringList(tab) would hold one empty entry for a refused value, so that case needs a list
    // with none.
    QCOMPARE(tabs, tab.isEmpty() ? QStringList() : QStringList(tab));
}

QTEST_GUILESS_MAIN(ProgramTest)
#include "tst_program.moc"
