#include "session/transport_pty.h"
#include "child_probe.h"
#include "timer_barrier.h"
#include "transport_reports.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <csignal>
#include <memory>
#include <unistd.h>

namespace {

// A transport with its recorder, started on a session and run to its end.
struct Run {
    PtyTransport transport;
    TransportReports record;

    Run() { record.attach(transport); }
    void start(const QJsonObject &session, int cols = 80, int rows = 24)
    {
        transport.start(session, QString(), cols, rows);
    }
};

QJsonObject shellSession(const QString &script)
{
    return QJsonObject{{"protocol", "Local Shell"},
                       {"shell", "/bin/sh"},
                       {"shellArgs", QStringLiteral("-c \"%1\"").arg(script)}};
}

bool processGone(int pid)
{
    // A zombie still has its /proc entry, so this also proves the child was reaped.
    return !QFile::exists(QStringLiteral("/proc/%1").arg(pid));
}

// Launches one program and waits for its end; its output, read through the pty.
QByteArray launchAndRead(const QStringList &command)
{
    Run run;
    run.transport.launch(command.first(), command.mid(1), QProcessEnvironment::systemEnvironment(),
                         QString(), 80, 24);
    if (!QTest::qWaitFor([&] { return run.record.finishedCount > 0; }, 5000))
        return "(no end within 5 s)";
    return run.record.data;
}

// Descriptors of this process open on `path`.
int openDescriptors(const QString &path)
{
    int count = 0;
    const QString target = QFileInfo(path).canonicalFilePath();
    for (const QFileInfo &link : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System))
        count += link.symLinkTarget() == target;
    return count;
}

// Many times what the kernel holds of a pty (about 20 KiB), in a pattern that shows a
// lost or reordered piece.
QByteArray transferPattern()
{
    QByteArray bytes(256 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

// A transfer's peer: a script on a raw terminal, which passes every byte as it is, in a
// tab whose transfer has the line while `transferring` says so. Started once it says READY.
struct TransferPeer {
    QTemporaryDir dir;
    Run run;
    bool transferring = true;

    QString file(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }
    bool start(const QString &script)
    {
        run.transport.transferActive = [this] { return transferring; };
        run.start(shellSession(QStringLiteral("stty raw -echo -iexten; echo READY; ") + script));
        return QTest::qWaitFor([this] { return run.record.data.contains("READY\n"); }, 15000);
    }
};

// Holds this thread, the window's, with no event loop until `path` exists (at most 30 s).
bool busyUntilExists(const QString &path)
{
    QElapsedTimer busy;
    busy.start();
    while (!QFile::exists(path) && busy.elapsed() < 30000)
        QThread::msleep(10);
    return QFile::exists(path);
}

pid_t testPid = 0;
int hangupMarker = -1;

// Runs in a child only if a signal reached it before it was reset.
void markHangupInChild(int)
{
    if (::getpid() != testPid) {
        const char mark = '!';
        ssize_t written = ::write(hangupMarker, &mark, 1);
        (void)written;
    }
}

} // namespace

class TransportPtyTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theChildSeesTheSessionEnvironmentAndNoSizeVariables();
    void aResizeReachesTheChild();
    void aProgramIsNeverSearchedOnThePath_data();
    void aProgramIsNeverSearchedOnThePath();
    void theEndCarriesTheExitCode_data();
    void theEndCarriesTheExitCode();
    void lastOutputArrivesBeforeTheEnd();
    void theWorkingDirectoryIsEntered();
    void stopLeavesNoProcessWhenTheChildIgnoresHangupAndTerm();
    void stopAndDestructionReportNothing();
    void aLargeStreamArrivesWholeInBoundedChunks();
    void aTransfersPeerKeepsSendingWhileTheWindowIsBusy();
    void aTransfersPeerKeepsReceivingWhileTheWindowIsBusy();
    void inputStillWaitingWhenATransferEndsKeepsItsOrder();
    void theInputQueueRefusesWhatWouldPassEightMebibytes();
    void launchOnAFreshTransportIsConnectedAtOnce();
    void aRefusedOpenSshRunEndsBeforeStartReturns();
    void aLoginAppendedToTheTraceIsSeenInEveryRun();
    void theChildStartsWithDefaultSignalsAndNoInheritedDescriptor();
    void aHangupRightAfterTheForkRunsNoHandlerInTheChild();
    void stoppingWhileAKeyPassphraseIsAskedWritesNoKey();
};

void TransportPtyTest::theChildSeesTheSessionEnvironmentAndNoSizeVariables()
{
    qputenv("SSH_ASKPASS", "/usr/bin/some-askpass");
    qputenv("COLUMNS", "123");  // a size of the terminal this program was started from
    Run run;
    PtyTransport &transport = run.transport;
    TransportReports &record = run.record;
    // env itself, not a shell: shells drop variables whose names hold a blank.
    QJsonObject session{{"protocol", "Local Shell"}, {"shell", "/usr/bin/env"}};
    session["terminal"] = "vt220";
    session["environment"] = "FIRST=one\nnoequals\n=skipped\nSPACED = two \nLINES=99";
    transport.start(session, QString(), 100, 30);
    QVERIFY(transport.running);
    QTRY_COMPARE(record.finishedCount, 1);
    qunsetenv("SSH_ASKPASS");
    qunsetenv("COLUMNS");

    const QString out = QString::fromUtf8(record.data);
    const QStringList lines = out.split("\r\n");
    QVERIFY(lines.contains("TERM=vt220"));
    QVERIFY(lines.contains("COLORTERM=truecolor"));
    QVERIFY(lines.contains("SSH_ASKPASS_REQUIRE=never"));
    // Curses would trust these over the terminal's size and never follow a resize.
    QVERIFY2(!out.contains("COLUMNS="), qPrintable(out));
    QVERIFY2(lines.contains("LINES=99"), "a session line may still set them");
    QVERIFY(lines.contains("FIRST=one"));
    QVERIFY2(lines.contains("SPACED = two "), "names and values are not trimmed");
    QVERIFY(!out.contains("SSH_ASKPASS="));
    QVERIFY(!out.contains("skipped"));
    QCOMPARE(record.statuses.value(0), QStringLiteral("Starting local shell…"));
    QCOMPARE(record.statuses.value(1), QStringLiteral("Connected"));
    QCOMPARE(record.code, 0);
    QCOMPARE(record.reason, QStringLiteral("Process exited"));
}

void TransportPtyTest::aResizeReachesTheChild()
{
    PtyTransport transport;
    transport.resize(10, 10);  // before launch: nothing to resize, nothing breaks
    TransportReports record;
    record.attach(transport);
    transport.start(shellSession("stty size; read x; stty size"), QString(), 97, 31);
    QTRY_VERIFY(record.data.contains("31 97"));
    transport.resize(132, 43);
    transport.send("\r");
    QTRY_COMPARE(record.finishedCount, 1);
    QVERIFY2(record.data.contains("43 132"), record.data.constData());
    transport.stop();
    transport.resize(90, 20);
}

void TransportPtyTest::aProgramIsNeverSearchedOnThePath_data()
{
    QTest::addColumn<QString>("shell");
    QTest::newRow("bare name") << "sh";
    QTest::newRow("missing file") << "/nonexistent/corvaso-shell";
    QTest::newRow("not executable") << "/etc/hostname";
}

void TransportPtyTest::aProgramIsNeverSearchedOnThePath()
{
    QFETCH(QString, shell);
    Run run;
    PtyTransport &transport = run.transport;
    TransportReports &record = run.record;
    transport.start(QJsonObject{{"protocol", "Local Shell"}, {"shell", shell}}, QString(), 80, 24);
    QTRY_COMPARE(record.finishedCount, 1);
    // The child writes the 36 bytes text CR LF; the pty's output processing adds a
    // CR before the LF on the way to us.
    QCOMPARE(record.data, QByteArray("Unable to execute terminal process\r\r\n"));
    QCOMPARE(record.code, 127);
    QCOMPARE(record.reason, QStringLiteral("Process exited"));
}

void TransportPtyTest::theEndCarriesTheExitCode_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("code");
    QTest::newRow("clean exit") << "exit 0" << 0;
    QTest::newRow("exit status") << "exit 3" << 3;
    QTest::newRow("killed by a signal") << "kill -9 $$" << -1;
}

void TransportPtyTest::theEndCarriesTheExitCode()
{
    QFETCH(QString, script);
    QFETCH(int, code);
    Run run;
    run.start(shellSession(script));
    QTRY_COMPARE(run.record.finishedCount, 1);
    QCOMPARE(run.record.code, code);
    QCOMPARE(run.record.reason, QStringLiteral("Process exited"));
    QVERIFY(!run.record.runningAtFinish);
    QVERIFY(!run.transport.running);
}

void TransportPtyTest::lastOutputArrivesBeforeTheEnd()
{
    Run run;
    PtyTransport &transport = run.transport;
    TransportReports &record = run.record;
    transport.start(shellSession("printf last-words"), QString(), 80, 24);
    QTRY_COMPARE(record.finishedCount, 1);
    QVERIFY(record.data.endsWith("last-words"));
    QVERIFY(!record.dataAfterFinish);
    QVERIFY(runPastTimersDueWithin(250));  // the poll keeps running only while a child lives
    QCOMPARE(record.finishedCount, 1);
}

void TransportPtyTest::theWorkingDirectoryIsEntered()
{
    QTemporaryDir dir;
    Run run;
    PtyTransport &transport = run.transport;
    TransportReports &record = run.record;
    QJsonObject session = shellSession("pwd");
    session["workingDirectory"] = dir.path();
    transport.start(session, QString(), 80, 24);
    QTRY_COMPARE(record.finishedCount, 1);
    QVERIFY2(record.data.contains(QFile::encodeName(dir.path())), record.data.constData());

    // A directory that cannot be entered is ignored: the program still runs.
    TransportReports second;
    second.attach(transport);
    session["workingDirectory"] = dir.path() + "/missing";
    transport.start(session, QString(), 80, 24);
    QTRY_COMPARE(second.finishedCount, 1);
    QCOMPARE(second.code, 0);
}

void TransportPtyTest::stopLeavesNoProcessWhenTheChildIgnoresHangupAndTerm()
{
    Run run;
    PtyTransport &transport = run.transport;
    TransportReports &record = run.record;
    // exec keeps the ignored signals, so the pty's own child is the stubborn one.
    transport.start(shellSession("trap '' HUP TERM; echo armed; exec sleep 60"), QString(), 80, 24);
    QTRY_VERIFY(record.data.contains("armed"));  // both signals are ignored from here on
    const int child = transport.pid;
    QVERIFY(child > 0);
    const auto threads = [] { return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); };
    const qsizetype threadsBefore = threads();
    transport.stop();
    QCOMPARE(transport.pid, -1);
    QCOMPARE(threads(), threadsBefore);   // the grace is kept by a timer, not a waiting thread
    QVERIFY2(!processGone(child), "the child ignores HUP and TERM, so it outlives the first grace");
    QTRY_VERIFY_WITH_TIMEOUT(processGone(child), ptyKillGraceMs + 5000);
    QCOMPARE(record.finishedCount, 0);
}

void TransportPtyTest::stopAndDestructionReportNothing()
{
    {
        PtyTransport idle;
        TransportReports record;
        record.attach(idle);
        idle.stop();
        idle.stop();
        QCOMPARE(record.finishedCount, 0);
    }
    TransportReports record;
    int child = -1;
    {
        auto transport = std::make_unique<PtyTransport>();
        record.attach(*transport);
        transport->start(shellSession("while :; do echo tick; sleep 0.02; done"), QString(), 80, 24);
        QTRY_VERIFY(record.data.contains("tick"));
        child = transport->pid;
    }
    const qsizetype seen = record.data.size();
    QTRY_VERIFY(processGone(child));
    QCoreApplication::processEvents();
    QCOMPARE(record.data.size(), seen);
    QCOMPARE(record.finishedCount, 0);
}

void TransportPtyTest::aLargeStreamArrivesWholeInBoundedChunks()
{
    Run run;
    PtyTransport &transport = run.transport;
    TransportReports &record = run.record;
    // 300,000 lines; the pty turns each LF into CR LF.
    transport.start(shellSession("seq 1 300000"), QString(), 80, 24);
    QTRY_VERIFY_WITH_TIMEOUT(record.finishedCount == 1, 60000);
    QByteArray expected;
    for (int i = 1; i <= 300000; ++i)
        expected += QByteArray::number(i) + "\r\n";
    QCOMPARE(record.data.size(), expected.size());
    QVERIFY(record.data == expected);
    QVERIFY(record.largestChunk <= 32 * 32768);
}

void TransportPtyTest::aTransfersPeerKeepsSendingWhileTheWindowIsBusy()
{
    TransferPeer peer;
    const QByteArray sent = transferPattern();
    const QString payload = peer.file("payload");
    const QString done = peer.file("done");
    {
        QFile file(payload);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(sent), sent.size());
    }
    // The peer starts on a key.
    QVERIFY(peer.start(QStringLiteral("head -c 1 >/dev/null; cat '%1' && touch '%2'").arg(payload, done)));
    const qsizetype before = peer.run.record.data.size();
    peer.run.transport.send("g");
    QVERIFY2(busyUntilExists(done), "the peer stopped while the window was busy");

    // The transfer ends with most of it still held: what was read ahead still comes
    // first, in order, and the rest after it.
    peer.transferring = false;
    QTRY_VERIFY_WITH_TIMEOUT(peer.run.record.finishedCount == 1, 30000);
    const QByteArray arrived = peer.run.record.data.mid(before);
    QCOMPARE(arrived.size(), sent.size());
    QVERIFY(arrived == sent);
}

void TransportPtyTest::aTransfersPeerKeepsReceivingWhileTheWindowIsBusy()
{
    TransferPeer peer;
    const QByteArray sent = transferPattern();
    const QString received = peer.file("received");
    const QString done = peer.file("done");
    QVERIFY(peer.start(
        QStringLiteral("head -c %1 > '%2' && touch '%3'; sleep 60").arg(sent.size()).arg(received, done)));
    peer.run.transport.send(sent);
    QVERIFY2(busyUntilExists(done), "the peer got nothing more while the window was busy");
    QFile file(received);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == sent);
    QCOMPARE(peer.run.transport.queuedInput(), 0);
}

void TransportPtyTest::inputStillWaitingWhenATransferEndsKeepsItsOrder()
{
    TransferPeer peer;
    const QByteArray sent = transferPattern();
    const QString go = peer.file("go");
    const QString received = peer.file("received");
    // The peer reads nothing until told, so most of the transfer's last write still waits.
    QVERIFY(peer.start(QStringLiteral("while [ ! -e '%1' ]; do sleep 0.05; done; "
                                      "head -c %2 > '%3'; echo DONE; sleep 60")
                           .arg(go)
                           .arg(sent.size() + 1)
                           .arg(received)));
    peer.run.transport.send(sent);
    QVERIFY(peer.run.transport.queuedInput() > 0);

    peer.transferring = false;
    peer.run.transport.send("Z");
    QVERIFY(QFile(go).open(QIODevice::WriteOnly));
    QTRY_VERIFY_WITH_TIMEOUT(peer.run.record.data.contains("DONE"), 30000);
    QFile file(received);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == sent + "Z");
}

void TransportPtyTest::theInputQueueRefusesWhatWouldPassEightMebibytes()
{
    Run run;
    PtyTransport &transport = run.transport;
    TransportReports &record = run.record;
    transport.start(shellSession("echo waiting; exec sleep 60"), QString(), 80, 24);
    QTRY_VERIFY(record.data.contains("waiting"));
    record.statuses.clear();

    transport.send(QByteArray(PtyTransport::inputLimit + 1, 'a'));
    QCOMPARE(record.statuses, QStringList{"Input queue is full; input rejected."});
    QCOMPARE(transport.queuedInput(), 0);

    record.statuses.clear();
    transport.send(QByteArray(PtyTransport::inputLimit, 'b'));
    QVERIFY(record.statuses.isEmpty());
    const qsizetype queued = transport.queuedInput();
    QVERIFY2(queued > 0, "nobody reads, so most of it waits");
    transport.send(QByteArray(PtyTransport::inputLimit - queued + 1, 'c'));
    QCOMPARE(record.statuses, QStringList{"Input queue is full; input rejected."});
    QCOMPARE(transport.queuedInput(), queued);
    transport.stop();
    QCOMPARE(transport.queuedInput(), 0);
}

void TransportPtyTest::launchOnAFreshTransportIsConnectedAtOnce()
{
    Run run;
    PtyTransport &transport = run.transport;
    TransportReports &record = run.record;
    transport.launch("/bin/echo", {"tool", "ran"}, QProcessEnvironment::systemEnvironment(),
                     QString(), 80, 24);
    QVERIFY(transport.running);
    QVERIFY(transport.ready);
    QCOMPARE(record.statuses, QStringList{"Connected"});
    QTRY_COMPARE(record.finishedCount, 1);
    QCOMPARE(record.data, QByteArray("tool ran\r\n"));
}

// A setting the client must never see is refused inside start, before any process.
void TransportPtyTest::aRefusedOpenSshRunEndsBeforeStartReturns()
{
    QTemporaryDir profile;
    Run run;
    PtyTransport &transport = run.transport;
    TransportReports &record = run.record;
    transport.start(QJsonObject{{"protocol", "SSH2"}, {"host", "-oProxyCommand=touch /tmp/x"}},
                    profile.path(), 80, 24);
    QCOMPARE(record.finishedCount, 1);
    QCOMPARE(record.code, -1);
    QCOMPARE(record.reason, QStringLiteral("Enter a hostname that does not start with a dash."));
    QVERIFY(!transport.running);
    QCOMPARE(transport.pid, -1);
}

// A stand-in OpenSSH client first on PATH writes its trace in steps, as the real one
// does while the user answers prompts; the login line comes last.
void TransportPtyTest::aLoginAppendedToTheTraceIsSeenInEveryRun()
{
    QTemporaryDir profile;
    QVERIFY(QDir(profile.path()).mkpath("bin"));
    QFile client(profile.filePath("bin/ssh"));
    QVERIFY(client.open(QIODevice::WriteOnly));
    client.write("#!/bin/sh\n"
                 "while [ $# -gt 0 ]; do [ \"$1\" = -E ] && log=\"$2\"; shift; done\n"
                 "echo 'debug1: first' >> \"$log\"\n"
                 "sleep 0.4\n"
                 "echo 'debug1: second' >> \"$log\"\n"
                 "sleep 0.4\n"
                 "echo 'Authenticated to 127.0.0.1 ([127.0.0.1]:22) using \"publickey\".' >> \"$log\"\n"
                 "exec sleep 30\n");
    client.close();
    QVERIFY(client.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", profile.filePath("bin").toUtf8() + ":/usr/bin:/bin");
    const auto restore = qScopeGuard([&] { qputenv("PATH", savedPath); });

    Run run;
    const QJsonObject session{{"protocol", "SSH2"}, {"sshEngine", "OpenSSH"}, {"host", "127.0.0.1"}};
    for (int attempt = 1; attempt <= 2; ++attempt) {
        run.record.statuses.clear();
        run.start(session);
        QVERIFY(run.transport.running);
        QTRY_VERIFY_WITH_TIMEOUT(run.transport.property("traceTail").toByteArray().contains("debug1: first"), 5000);
        QVERIFY(!run.transport.ready);
        // Waiting for the login holds the log open rather than opening it at every look.
        QCOMPARE(openDescriptors(run.transport.trace.path), 1);
        QTRY_VERIFY_WITH_TIMEOUT(run.transport.ready, 5000);
        QVERIFY(run.transport.property("traceTail").toByteArray().startsWith("debug1: first\ndebug1: second\n"));
        QCOMPARE(run.record.statuses.last(), QStringLiteral("Connected — SSH authenticated"));
    }
    run.transport.stop();
}

void TransportPtyTest::theChildStartsWithDefaultSignalsAndNoInheritedDescriptor()
{
    ChildProbe probe;
    QVERIFY(probe.leaked >= 0);
    const QByteArray status = launchAndRead(ChildProbe::statusProgram());
    const QByteArray descriptors = launchAndRead(ChildProbe::descriptorProgram());
    const QString problems = probe.problems(status, descriptors);
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
    QVERIFY(ChildProbe::parentMaskKept());
}

// A tab closed at once sends SIGHUP while the child may not have reached exec yet; our
// handler must never run there (a test framework's handler once hung such a child).
// ssh-keygen takes a terminal that ends under its passphrase question for an empty
// answer and writes the key unencrypted; a closed tab must end it before that. The race
// is short, so it is run many times.
void TransportPtyTest::stoppingWhileAKeyPassphraseIsAskedWritesNoKey()
{
    const QString keygen = QStandardPaths::findExecutable("ssh-keygen");
    if (keygen.isEmpty())
        QSKIP("ssh-keygen is not installed");
    QTemporaryDir keys;
    QVERIFY(keys.isValid());
    for (int round = 0; round < 30; ++round) {
        const QString key = keys.filePath(QStringLiteral("key%1").arg(round));
        Run run;
        run.transport.launch(keygen, {"-q", "-t", "ed25519", "-f", key}, QProcessEnvironment::systemEnvironment(),
                             QString(), 80, 24);
        QTRY_VERIFY2_WITH_TIMEOUT(run.record.data.contains("passphrase"), run.record.data.constData(), 10000);
        const int child = run.transport.pid;
        run.transport.stop();
        QTRY_VERIFY_WITH_TIMEOUT(processGone(child), ptyKillGraceMs + 5000);
        QVERIFY2(!QFile::exists(key), qPrintable(QStringLiteral("round %1 left an unencrypted key").arg(round)));
    }
}

void TransportPtyTest::aHangupRightAfterTheForkRunsNoHandlerInTheChild()
{
    int marker[2];
    QVERIFY(::pipe2(marker, O_CLOEXEC | O_NONBLOCK) == 0);
    testPid = ::getpid();
    hangupMarker = marker[1];
    struct sigaction handler {}, old {};
    handler.sa_handler = markHangupInChild;
    ::sigaction(SIGHUP, &handler, &old);

    QList<int> children;
    for (int round = 0; round < 40; ++round) {
        PtyTransport transport;
        transport.launch("/bin/sleep", {"30"}, QProcessEnvironment::systemEnvironment(), QString(), 80, 24);
        children << transport.pid;
        transport.stop();
    }
    for (int child : children)
        QTRY_VERIFY2_WITH_TIMEOUT(processGone(child), qPrintable(QString::number(child)), ptyKillGraceMs + 5000);

    ::sigaction(SIGHUP, &old, nullptr);
    char mark = 0;
    const ssize_t got = ::read(marker[0], &mark, 1);
    ::close(marker[0]);
    ::close(marker[1]);
    QCOMPARE(got, ssize_t(-1));
}

QTEST_GUILESS_MAIN(TransportPtyTest)
#include "tst_transport_pty.moc"
