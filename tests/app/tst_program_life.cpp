// The real corvaso-terminal program at the two ends of a run: the size a tab's
// program starts with, and the end that a signal brings.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// Runs the built terminal as a child process on a throwaway profile and judges it from outside.
// Each test writes a settings.json, starts the program through Running, then reads what the run
// leaves: files written by its shells, its exit status, its standard error and the saved settings.
// The shells are small scripts that report their own size or pid through files, so the checks poll
// those files instead of asking the program. A test function takes its rows from the function of
// the same name ending in _data.
const QString program = QStringLiteral(CORVASO_BINARY_DIR "/corvaso-terminal");

// A missing or unreadable file reads the same as an empty one, so callers can poll a path before
// anything has created it.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces what the file held and counts a short write as failure. It creates no directories, so
// callers run mkpath first.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QProcessEnvironment programEnvironment(const QString &platform)
{
    // The test's own environment is the base, so DISPLAY, PATH and the temp directory reach the
    // program unchanged.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", platform);
    environment.insert("CORVASO_NO_UPDATE_CHECK", "1");
    return environment;
}

// The file the API server listens on, from the name "api.json" gives.
QString socketPath(const QString &name)
{
    // A bare name is joined to the temp directory, where QLocalServer puts its sockets on Unix;
    // "x" becomes "/tmp/x" when that directory is /tmp.
    return name.startsWith('/') ? name : QDir(QDir::tempPath()).filePath(name);
}

// A zombie counts as ended: reaping an orphan is its new parent's business.
bool processRuns(const QString &pid)
{
    const QByteArray stat = readBytes("/proc/" + pid + "/stat");
    // The command name stands in parentheses and may itself hold spaces or ')', so the search runs
    // from the end. In "1234 (sh) S 1" the last ')' is at 8 and the state letter at 10. A pid that
    // is gone gives empty text, index -1 and so false.
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && stat.size() > close + 2 && stat.at(close + 2) != 'Z';
}

// Ends a run that a failed check left behind.
struct Running {
    QProcess process;
    ~Running()
    {
        // A failed QVERIFY returns from the test function, which brings control here. Tests
        // declare their Running after the temporary directory, so the program is stopped before
        // its profile is deleted.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
};

} // namespace

class ProgramLifeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aStartUpTabStartsAtItsFinalSize_data();
    void aStartUpTabStartsAtItsFinalSize();
    void aSignalEndsTheRunAsClosingDoes_data();
    void aSignalEndsTheRunAsClosingDoes();
    void aLogLostAtTheEndIsToldOnStandardError_data();
    void aLogLostAtTheEndIsToldOnStandardError();
};

void ProgramLifeTest::aStartUpTabStartsAtItsFinalSize_data()
{
    QTest::addColumn<QString>("startup");  // how the tabs open
    QTest::addColumn<int>("tabs");
    QTest::newRow("--open-session") << "open" << 1;
    QTest::newRow("start-up local shell") << "local" << 1;
    // Three tabs in two panes: two in the first group, one in the second.
    QTest::newRow("restored workspace of two panes") << "restore" << 3;
}

// Each tab's shell notes the size it starts with and every size it is given later;
// one line per file means it started at the size it kept.
void ProgramLifeTest::aStartUpTabStartsAtItsFinalSize()
{
    QFETCH(QString, startup);
    QFETCH(int, tabs);
    // The xcb platform set below cannot start without a display.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X server: run the suite under xvfb-run");
    QTemporaryDir temp;
    const QString sizes = temp.filePath("sizes");
    QVERIFY(QDir().mkpath(sizes));
    const QString sizer = temp.filePath("sizer.sh");
    // The shell's pid names the file, so each tab writes its own. The first stty creates it and
    // each WINCH appends a line. A shell runs a trap only after its foreground command ends, so
    // the short sleeps keep the delay small while the loop keeps the shell alive for later
    // resizes.
    QVERIFY(writeBytes(sizer, "#!/bin/sh\n"
                              "f=\"" + sizes.toUtf8() + "/$$\"\n"
                              "stty size > \"$f\"\n"
                              "trap 'stty size >> \"$f\"' WINCH\n"
                              "while :; do sleep 0.05; done\n"));
    QVERIFY(QFile::setPermissions(sizer, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    const QJsonObject session{{"id", "0b0e8f1c-0000-4000-8000-0000000000a1"}, {"name", "Sizer"},
                              {"protocol", "Local Shell"}, {"shell", sizer}, {"shellArgs", ""}};
    QJsonObject global{{"reuseTabs", false}};
    QJsonObject root{{"schema", 1}, {"sessions", QJsonArray{session}}};
    // The run ends by itself, leaving time for late resizes to be noted before the files are read.
    QStringList arguments{"--config", temp.filePath("p"), "--quit-after", "4000"};
    if (startup == QLatin1String("open")) {
        arguments << "--open-session" << "Sizer";
    } else if (startup == QLatin1String("local")) {
        global.insert("startup", "Local shell");
    } else {
        global.insert("startup", "Restore previous");
        const QJsonObject tab{{"profile", session}, {"savedId", session.value("id")}, {"connected", true}};
        // The uneven panes, 300 to 900, make a tab that starts at an equal split differ from its
        // final size.
        root.insert("lastWorkspace",
                    QJsonObject{{"orientation", "horizontal"},
                                {"sizes", QJsonArray{300, 900}},
                                {"groups", QJsonArray{QJsonObject{{"tabs", QJsonArray{tab, tab}}, {"active", 0}},
                                                      QJsonObject{{"tabs", QJsonArray{tab}}, {"active", 0}}}}});
    }
    root.insert("global", global);
    QVERIFY(QDir().mkpath(temp.filePath("p")));
    QVERIFY(writeBytes(temp.filePath("p/settings.json"), QJsonDocument(root).toJson()));

    Running run;
    QProcessEnvironment environment = programEnvironment("xcb");
    environment.insert("SHELL", sizer);  // the start-up local shell
    run.process.setProcessEnvironment(environment);
    run.process.start(program, arguments);
    QVERIFY(run.process.waitForFinished(60000));
    QCOMPARE(run.process.exitCode(), 0);

    const QStringList files = QDir(sizes).entryList(QDir::Files);
    // Fewer files mean a tab whose shell did not start, more mean a shell started twice.
    QCOMPARE(files.size(), tabs);
    for (const QString &name : files) {
        // Dropping empty parts removes the piece after the last newline: "24 80\n" gives one line,
        // while "24 80\n30 100\n" gives two and fails with "24 80 then 30 100".
        const QStringList lines = QString::fromUtf8(readBytes(QDir(sizes).filePath(name))).split('\n', Qt::SkipEmptyParts);
        QVERIFY2(lines.size() == 1, qPrintable(lines.join(" then ")));
        QVERIFY2(QRegularExpression("^\\d+ \\d+$").match(lines.first()).hasMatch(), qPrintable(lines.first()));
    }
}

void ProgramLifeTest::aSignalEndsTheRunAsClosingDoes_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("warningOpen");
    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("SIGHUP") << int(SIGHUP) << false;
    // The box waits in its own event loop, and the signal has to end the run from inside it.
    QTest::newRow("SIGTERM over a warning box") << int(SIGTERM) << true;
}

// A connected tab would make closing ask; a signal asks nothing and still saves,
// removes the API socket and "api.json", and ends the tab's shell.
void ProgramLifeTest::aSignalEndsTheRunAsClosingDoes()
{
    QFETCH(int, signal);
    QFETCH(bool, warningOpen);
    QTemporaryDir temp;
    const QString profile = temp.filePath("p");
    const QString pidFile = temp.filePath("shell.pid");
    QVERIFY(QDir().mkpath(profile));
    // The shell writes its pid and then blocks in read, so it stays alive until its terminal goes
    // away. The inner quotes keep both commands in a single -c argument.
    const QJsonObject session{{"id", "0b0e8f1c-0000-4000-8000-0000000000b1"}, {"name", "Waiter"},
                              {"protocol", "Local Shell"}, {"shell", "/bin/sh"},
                              {"shellArgs", "-c \"echo $$ > " + pidFile + "; read line\""}};
    QVERIFY(writeBytes(profile + "/settings.json",
                       QJsonDocument(QJsonObject{{"schema", 1}, {"sessions", QJsonArray{session}}}).toJson()));

    Running run;
    run.process.setProcessEnvironment(programEnvironment("offscreen"));
    QStringList arguments{"--config", profile, "--open-session", "Waiter"};
    if (warningOpen)
        arguments << "--open-session" << "No such session";  // its warning waits for an OK
    run.process.start(program, arguments);
    QVERIFY(run.process.waitForStarted(10000));
    QJsonObject published;
    // An absent or half-written file parses to an empty object, whose pid is 0, so polling goes on
    // until the pid is this run's. The assignment keeps the last document read, and the socket
    // name is taken from it below.
    QTRY_VERIFY_WITH_TIMEOUT((published = QJsonDocument::fromJson(readBytes(profile + "/api.json")).object())
                                     .value("pid")
                                     .toInteger()
                                 == run.process.processId(),
                             20000);
    // The redirection creates the file before echo fills it, so the test waits for content, not
    // for existence.
    QTRY_VERIFY_WITH_TIMEOUT(!readBytes(pidFile).trimmed().isEmpty(), 20000);
    const QString shellPid = QString::fromLatin1(readBytes(pidFile).trimmed());
    const QString socket = socketPath(published.value("socket").toString());
    QVERIFY2(QFile::exists(socket), qPrintable(socket));
    // Shows the shell alive beforehand; otherwise its absence after the signal would prove
    // nothing.
    QVERIFY(processRuns(shellPid));

    QCOMPARE(::kill(pid_t(run.process.processId()), signal), 0);
    QVERIFY2(run.process.waitForFinished(60000), "the run did not end");
    // A process killed by the signal's default action would report CrashExit, so this shows that
    // the program handled it and returned.
    QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.process.exitCode(), 0);
    QVERIFY(!QFile::exists(profile + "/api.json"));
    QVERIFY2(!QFile::exists(socket), qPrintable(socket));
    // Polled, because the shell may outlive the program by a moment.
    QTRY_VERIFY_WITH_TIMEOUT(!processRuns(shellPid), 10000);

    const QJsonObject saved = QJsonDocument::fromJson(readBytes(profile + "/settings.json")).object();
    // The settings written above hold no lastWorkspace, so finding one shows that this run saved
    // it.
    const QJsonArray groups = saved.value("lastWorkspace").toObject().value("groups").toArray();
    QCOMPARE(groups.size(), 1);
    const QJsonArray tabs = groups.first().toObject().value("tabs").toArray();
    // Still one tab in the warning row: the unknown session name adds none.
    QCOMPARE(tabs.size(), 1);
    QCOMPARE(tabs.first().toObject().value("savedId"), session.value("id"));
    // The tab is recorded as connected although the same shutdown ends its shell.
    QCOMPARE(tabs.first().toObject().value("connected"), QJsonValue(true));
}

void ProgramLifeTest::aLogLostAtTheEndIsToldOnStandardError_data()
{
    QTest::addColumn<QString>("ending");
    QTest::newRow("SIGTERM") << "SIGTERM";
    QTest::newRow("--quit-after") << "--quit-after";
}

// No window is left to show why: the tab and the file are named on standard error.
// Only the disconnect line reaches the log, so its last flush is its first write.
void ProgramLifeTest::aLogLostAtTheEndIsToldOnStandardError()
{
    QFETCH(QString, ending);
    // This Linux device opens normally but fails writes with "no space left", so the log starts
    // well and loses its data at the flush.
    if (!QFile::exists("/dev/full"))
        QSKIP("/dev/full is missing");
    QTemporaryDir temp;
    const QString profile = temp.filePath("p");
    const QString pidFile = temp.filePath("shell.pid");
    QVERIFY(QDir().mkpath(profile));
    // The shell's echo goes to the pid file and read prints nothing, which keeps the terminal
    // silent until the disconnect text.
    const QJsonObject session{{"id", "0b0e8f1c-0000-4000-8000-0000000000b2"}, {"name", "Logged"},
                              {"protocol", "Local Shell"}, {"shell", "/bin/sh"},
                              {"shellArgs", "-c \"echo $$ > " + pidFile + "; read line\""},
                              {"logOnConnect", true}, {"logPath", "/dev/full"}, {"logRaw", true},
                              {"logDisconnect", "bye"}};
    QVERIFY(writeBytes(profile + "/settings.json",
                       QJsonDocument(QJsonObject{{"schema", 1}, {"sessions", QJsonArray{session}}}).toJson()));

    Running run;
    run.process.setProcessEnvironment(programEnvironment("offscreen"));
    QStringList arguments{"--config", profile, "--open-session", "Logged"};
    // Its timer is armed after the one that opens the session, so it always comes later.
    if (ending == "--quit-after")
        arguments << "--quit-after" << "500";
    run.process.start(program, arguments);
    QVERIFY(run.process.waitForStarted(10000));
    if (ending == "SIGTERM") {
        // The signal must find the session already open, or there would be no log to lose.
        QTRY_VERIFY_WITH_TIMEOUT(!readBytes(pidFile).trimmed().isEmpty(), 20000);
        QCOMPARE(::kill(pid_t(run.process.processId()), SIGTERM), 0);
    }
    QVERIFY2(run.process.waitForFinished(60000), "the run did not end");
    QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
    // A lost log does not change the exit code.
    QCOMPARE(run.process.exitCode(), 0);
    // Lines without the program's prefix, such as library messages, are left out; exactly one must
    // remain, so the loss is told once.
    const QStringList told = QString::fromLocal8Bit(run.process.readAllStandardError()).split('\n').filter("corvaso-terminal: ");
    QVERIFY2(told.size() == 1, qPrintable(told.join('\n')));
    // The system's reason follows the path and its wording varies, so the text is matched up to
    // there. The expected start itself ends in ": ", so the second condition rejects a message
    // that gives no reason.
    QVERIFY2(told.first().startsWith("corvaso-terminal: logging stopped as the program ended; the last output is "
                                     "lost. Tab \"Logged\": /dev/full: ")
                 && !told.first().endsWith(": "),
             qPrintable(told.first()));
}

// The test process needs an event loop for its timed waits but no display of its own; windows
// belong to the child.
QTEST_GUILESS_MAIN(ProgramLifeTest)
#include "tst_program_life.moc"
