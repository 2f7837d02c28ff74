// SSH2 tabs on the built-in engine against sshd on 127.0.0.1: the transport as the
// tab sees it, and the tab itself from login to the end of the remote session.
#include "ssh_login_fixture.h"
#include "../session/transport_reports.h"
#include "socket_no_delay.h"

#include "app/config.h"
#include "session/session.h"
#include "ssh/ssh_checks.h"
#include "ssh/tab/ssh_transport.h"
#include "ssh/tab/ssh_session_hook.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// Tests compare it with startsWith() only. The status goes on after the colon with details of the
// engine, which they leave open.
const QString connectedPrefix = QStringLiteral("Connected — SSH authenticated (built-in engine: ");

// The sshd processes serving clients: every descendant of the listener started
// with this server's own configuration file.
QList<qint64> connectionProcesses(const SshdServer &sshd)
{
    // With -f, pgrep matches the whole command line, and it never lists itself. The configuration
    // path therefore picks out this server and leaves other sshd processes on the machine alone.
    QProcess find;
    find.start(QStringLiteral("pgrep"), {QStringLiteral("-f"), sshd.path(QStringLiteral("sshd_config"))});
    find.waitForFinished(5000);
    QList<qint64> parents;
    for (const QByteArray &line : find.readAllStandardOutput().split('\n')) {
        if (!line.trimmed().isEmpty())
            parents << line.trimmed().toLongLong();
    }
    // The tree is walked level by level: a child that is found is also queued as a parent. With a
    // listener 100, its child 101 and grandchild 102, the result is 101 and 102. The listener
    // serves only as a starting point, so signals sent to the result leave it able to accept
    // connections.
    QList<qint64> found;
    while (!parents.isEmpty()) {
        QProcess children;
        children.start(QStringLiteral("pgrep"), {QStringLiteral("-P"), QString::number(parents.takeFirst())});
        children.waitForFinished(5000);
        for (const QByteArray &line : children.readAllStandardOutput().split('\n')) {
            // The output ends with a newline, so split() leaves an empty last piece. Read as a
            // number it would be 0, and kill() with pid 0 signals the caller's whole process
            // group.
            if (!line.trimmed().isEmpty()) {
                found << line.trimmed().toLongLong();
                parents << found.last();
            }
        }
    }
    return found;
}

} // namespace

// Tests of the transport attach a TransportReports before they call start(), because a refusal is
// reported from inside that call. Tests of the tab build a SessionPage and read its statusText and
// capture instead. Both kinds share the two servers, which run from initTestCase() to
// cleanupTestCase(), so known hosts written by one test are still there for the next.
class TestSshTab : public QObject {
    Q_OBJECT

    std::unique_ptr<SshdServer> keyServer;        // lets the test's own user in by key
    std::unique_ptr<SshdServer> passwordServer;   // lets passwordUser() in by password
    // One profile folder serves the whole run and is deleted together with the test object.
    QTemporaryDir profile;

    // A session of the test's user, logging in with the server's key.
    QJsonObject keySession(const QString &command = QString(), const QString &options = QString()) const
    {
        // Options are written one to a line, as in an OpenSSH configuration file. With accept-new
        // an unknown host key is taken without a question, so these sessions do not stop at a
        // prompt; IdentitiesOnly limits the login to the key named here.
        QString lines = QStringLiteral("StrictHostKeyChecking accept-new\nIdentitiesOnly yes\nIdentityFile ")
                        + keyServer->userKey();
        if (!options.isEmpty())
            lines += u'\n' + options;
        return {{"protocol", "SSH2"},     {"host", keyServer->host()},
                {"port", keyServer->port()}, {"username", SshdServer::userName()},
                {"sshOptions", lines},    {"remoteCommand", command},
                {"knownHostsFile", keyServer->path(QStringLiteral("known_hosts"))}};
    }

    // The default again avoids the host key question. Passing an empty string leaves the policy
    // out, which is how failuresNameTheHost() gets the question asked.
    QJsonObject passwordSession(const QString &options = QStringLiteral("StrictHostKeyChecking accept-new")) const
    {
        return {{"protocol", "SSH2"},
                {"host", passwordServer->host()},
                {"port", passwordServer->port()},
                {"username", passwordUser()},
                {"sshOptions", options},
                {"knownHostsFile", passwordServer->path(QStringLiteral("known_hosts"))}};
    }

    QString passwordPrompt() const { return passwordUser() + u'@' + passwordServer->host() + QStringLiteral("'s password: "); }

    // Ends with the transport's report, or fails the test after a minute.
    static void waitForEnd(const TransportReports &reports)
    {
        // On a timeout the macro by default returns from this helper only. The test is marked as
        // failed by then, but its caller still runs on to its next check.
        QTRY_VERIFY_WITH_TIMEOUT(reports.finishedCount > 0, 60000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip inside initTestCase() skips every test of the class, so the tests themselves need
        // not check for sshd or for the password account.
        if (const QString why = loginTestsUnavailable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        if (const QString why = ensurePasswordUser(); !why.isEmpty())
            QSKIP(qPrintable(why));
        // An agent belonging to whoever runs the tests could otherwise add its own keys to a login
        // and change which method succeeds.
        qunsetenv("SSH_AUTH_SOCK");
        keyServer = std::make_unique<SshdServer>();
        passwordServer = std::make_unique<SshdServer>();
        // Settings have to be in place before startServers() below starts the process.
        passwordServer->settings = {QStringLiteral("PasswordAuthentication yes")};
        const QString failed = startServers({keyServer.get(), passwordServer.get()});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        sshInstallSessionHook();
    }

    // No worker thread outlives its test.
    void cleanup() { QTRY_COMPARE_WITH_TIMEOUT(sshWorkers(), 0, 20000); }

    void cleanupTestCase()
    {
        // reset() does nothing on a null pointer, so this also holds when initTestCase() skipped
        // before the servers were made.
        keyServer.reset();
        passwordServer.reset();
    }

    // Each row holds only the fields that differ from a working keySession(). An empty reason
    // means that the expected text is taken from the forward parser itself.
    void refusalsHappenInsideStartWithoutAThread_data()
    {
        QTest::addColumn<QJsonObject>("change");
        QTest::addColumn<QString>("reason");
        QTest::newRow("unsupported option")
            << QJsonObject{{"sshOptions", "SendEnv LANG"}}
            << "The built-in SSH engine does not support the OpenSSH option SendEnv. Set Session properties → "
               "Connection → SSH2 → SSH engine to OpenSSH.";
        // A valid forward and a blank line come before the bad one. The expected reason belongs to
        // "L|nonsense", so the first two must pass without complaint.
        QTest::newRow("bad forward line") << QJsonObject{{"forwards", "L|8080:localhost:80\n\nL|nonsense"}} << "";
        // An ssh command line would read such a host as an option. The empty host in the next row
        // is refused with the same words.
        QTest::newRow("host with a dash")
            << QJsonObject{{"host", "-oProxyCommand=evil"}} << "Enter a hostname that does not start with a dash.";
        QTest::newRow("empty host") << QJsonObject{{"host", ""}} << "Enter a hostname that does not start with a dash.";
    }
    void refusalsHappenInsideStartWithoutAThread()
    {
        QFETCH(QJsonObject, change);
        QFETCH(QString, reason);
        QJsonObject session = keySession();
        // insert() replaces a field that is already there, so a changed host or sshOptions takes
        // the place of the one from keySession().
        for (auto it = change.begin(); it != change.end(); ++it)
            session.insert(it.key(), it.value());
        LibsshTransport transport;
        TransportReports reports;
        reports.attach(transport);
        transport.start(session, profile.path(), 80, 24);
        // The event loop has not run since start(), so a report that came through a queued signal
        // would still be missing here. A count of 1 shows that it was made during the call.
        QCOMPARE(reports.finishedCount, 1);
        QCOMPARE(reports.code, -1);
        if (reason.isEmpty()) {
            // The parser's message is fetched by giving it the same bad line, so rewording it does
            // not break this test.
            ForwardSpec spec;
            QString parserError;
            QVERIFY(!parseForward(QStringLiteral("L|nonsense"), spec, parserError));
            reason = parserError;
        }
        QCOMPARE(reports.reason, reason);
        QVERIFY(!transport.running);
        QVERIFY(reports.statuses.isEmpty());
        QCOMPARE(sshWorkers(), 0);
    }

    void theRemoteExitIsReported_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("reason");
        QTest::newRow("status 0") << "echo out; echo err >&2" << 0 << "Remote session ended";
        QTest::newRow("status 3") << "echo out; echo err >&2; exit 3" << 3 << "Remote session exited with status 3";
        // In this row the shell kills itself with $$. A process ended by a signal has no exit
        // status, so the code is -1 and the reason names the signal.
        QTest::newRow("killed by TERM") << "echo out; echo err >&2; kill -TERM $$" << -1
                                        << "Remote session ended by signal TERM";
    }
    void theRemoteExitIsReported()
    {
        QFETCH(QString, command);
        QFETCH(int, code);
        QFETCH(QString, reason);
        LibsshTransport transport;
        TransportReports reports;
        reports.attach(transport);
        // Without a remote terminal, stdout and stderr stay separate streams and a line ends in a
        // bare "\n", which the check on the data below depends on.
        transport.start(keySession(command, QStringLiteral("RequestTTY no")), profile.path(), 80, 24);
        // Checked before the event loop runs, so start() itself must set this status. value(0)
        // gives an empty string if there is none, where an index would assert.
        QCOMPARE(reports.statuses.value(0), QStringLiteral("Connecting…"));
        waitForEnd(reports);
        QCOMPARE(reports.reason, reason);
        QCOMPARE(reports.code, code);
        // The transport must already count as stopped when it reports the end, so that a receiver
        // may act on it at once. The end is no status of its own: the last one is still the
        // connected line.
        QVERIFY(!reports.runningAtFinish);
        QVERIFY(reports.statuses.last().startsWith(connectedPrefix));
        // Output buffered when the channel closed still arrives, both streams alike.
        QVERIFY2(reports.data.contains("out\n") && reports.data.contains("err\n"), reports.data.constData());
    }

    // The end of a command often arrives in one read with its last output; it must
    // end the tab then, not when the next keepalive wakes the session.
    void theEndIsSeenWithoutWaitingForAKeepalive_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("runs");
        QTest::newRow("a line") << "echo out" << QByteArray("out\n") << 8;
        QTest::newRow("a line on stderr") << "echo err >&2" << QByteArray("err\n") << 8;
        // 8388608 is 8 * 1024 * 1024. An end that follows this much output meets a busier session
        // than one after a single line, and the row gets twice as many runs.
        QTest::newRow("eight megabytes") << "head -c 8388608 /dev/zero" << QByteArray(8388608, '\0') << 16;
    }
    void theEndIsSeenWithoutWaitingForAKeepalive()
    {
        QFETCH(QString, command);
        QFETCH(QByteArray, output);
        QFETCH(int, runs);
        // One run in a few loses the race: enough runs that one surely does.
        for (int run = 0; run < runs; ++run) {
            QJsonObject session = keySession(command, QStringLiteral("RequestTTY no"));
            // An hour is far beyond the 30 seconds allowed below, so no keepalive can wake the
            // session and hide an end that was missed.
            session["keepaliveSeconds"] = 3600;
            LibsshTransport transport;
            TransportReports reports;
            reports.attach(transport);
            transport.start(session, profile.path(), 80, 24);
            // The message gives the run and the byte counts. All bytes present means that only the
            // end was missed; fewer means that output got stuck as well.
            QTRY_VERIFY2_WITH_TIMEOUT(reports.finishedCount > 0,
                                      qPrintable(QStringLiteral("run %1: %2 of %3 bytes, no end")
                                                     .arg(run)
                                                     .arg(reports.data.size())
                                                     .arg(output.size())),
                                      30000);
            QCOMPARE(reports.reason, QStringLiteral("Remote session ended"));
            QVERIFY(reports.data.endsWith(output));
        }
    }

    // The remote command prints its size, polls until that changes, says "grown" and then waits
    // for a line before it prints the size again. stty gives rows before columns while start() and
    // resize() take columns first: 80, 24 shows as "24 80", and 100, 30 as "30 100".
    void aResizeReachesTheRemoteTerminal()
    {
        LibsshTransport transport;
        TransportReports reports;
        reports.attach(transport);
        transport.start(keySession(QStringLiteral("stty size; while [ \"$(stty size)\" = '24 80' ]; do sleep 0.05; done; "
                                                  "echo grown; read line; stty size")),
                        profile.path(), 80, 24);
        // Resizing before this output could change the size ahead of the first stty, and the
        // loop's starting value would never be seen.
        QTRY_VERIFY_WITH_TIMEOUT(reports.data.contains("24 80"), 30000);
        QVERIFY(transport.ready);
        transport.resize(100, 30);
        QTRY_VERIFY_WITH_TIMEOUT(reports.data.contains("grown"), 30000);
        // The remote terminal turns the carriage return into the line end that `read` waits for,
        // as with the Enter key.
        transport.send("\r");
        waitForEnd(reports);
        QVERIFY2(reports.data.contains("30 100"), reports.data.constData());
        QCOMPARE(reports.code, 0);
    }

    // Keys and a transfer's acknowledgements are small writes that must not wait for
    // the server's delayed acknowledgement under Nagle's algorithm.
    void smallPacketsGoOutAtOnce()
    {
        LibsshTransport transport;
        TransportReports reports;
        reports.attach(transport);
        transport.start(keySession(QStringLiteral("echo waiting; read line")), profile.path(), 80, 24);
        QTRY_VERIFY_WITH_TIMEOUT(reports.data.contains("waiting"), 30000);
        // The command is still held at its `read`, so the connection is sure to be open while its
        // socket option is looked up by the server's port.
        QCOMPARE(noDelayTowards(keyServer->port()), 1);
        transport.send("\r");
        waitForEnd(reports);
        QCOMPARE(reports.code, 0);
    }

    void twentyMegabytesOfOutputArriveIntact()
    {
        QTemporaryDir dir;
        QFile source(dir.filePath(QStringLiteral("stream")));
        QVERIFY(source.open(QIODevice::WriteOnly));
        // 20 * 1024 * 1024 is 20971520 bytes, or exactly 5242880 words of four bytes, so
        // fillRange() below leaves no byte unset. The fixed seed gives the same data in each run.
        QByteArray bytes(20 * 1024 * 1024, Qt::Uninitialized);
        QRandomGenerator generator(35);
        generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        source.write(bytes);
        // Closing flushes the file's buffer; `cat` might otherwise read a file that lacks its last
        // part.
        source.close();

        LibsshTransport transport;
        TransportReports reports;
        reports.attach(transport);
        // A terminal would rewrite line ends within the random bytes, and the comparison could not
        // hold.
        transport.start(keySession(QStringLiteral("cat ") + source.fileName(), QStringLiteral("RequestTTY no")),
                        profile.path(), 80, 24);
        waitForEnd(reports);
        QCOMPARE(reports.reason, QStringLiteral("Remote session ended"));
        QCOMPARE(reports.data.size(), bytes.size());
        QVERIFY(reports.data == bytes);
        // A single delivery to the tab is at most 32 KiB, however fast the server sends.
        QVERIFY(reports.largestChunk <= 32768);
        QVERIFY(!reports.dataAfterFinish);
    }

    void theInputQueueTakesEightMebibytesAndNoMore()
    {
        // A server that accepts and never speaks keeps the worker in its connect, so
        // nothing drains the queue.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QJsonObject session = keySession();
        session["port"] = silent.serverPort();
        LibsshTransport transport;
        TransportReports reports;
        reports.attach(transport);
        transport.start(session, profile.path(), 80, 24);
        QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), 10000);
        // The server object is the parent of this socket. Being declared later, the pointer is
        // destroyed first, so the socket is deleted once only.
        std::unique_ptr<QTcpSocket> client(silent.nextPendingConnection());

        const QString full = QStringLiteral("Input queue is full; input rejected.");
        // The limit is 8 * 1024 * 1024 = 8388608 bytes. This call leaves room for one, "b" fills
        // it exactly and "c" is the first byte refused.
        transport.send(QByteArray(8388608 - 1, 'a'));
        transport.send("b");
        QVERIFY(!reports.statuses.contains(full));
        transport.send("c");
        QCOMPARE(reports.statuses.last(), full);
        // An empty send asks for no room, so even a full queue must not report it: the message
        // still counts 1.
        transport.send(QByteArray());
        QCOMPARE(reports.statuses.count(full), 1);

        // The order matters. If the socket closed first, the connect could fail while the
        // transport still reports, and a finish would be correct; after stop() nothing may arrive.
        transport.stop();
        client.reset();   // the worker's connect fails now and its thread ends
        // Reports from the worker need the event loop to be delivered. Without this wait the zero
        // below would prove nothing.
        QTest::qWait(50);
        QCOMPARE(reports.finishedCount, 0);
    }

    void keepaliveLossIsDetectedWithinItsBound()
    {
        LibsshTransport transport;
        TransportReports reports;
        reports.attach(transport);
        // A count of 0 allows no unanswered keepalive, so the first one without an answer within
        // the interval of one second ends the session.
        QJsonObject session = keySession(QStringLiteral("read line"), QStringLiteral("ServerAliveCountMax 0"));
        session["keepaliveSeconds"] = 1;
        transport.start(session, profile.path(), 80, 24);
        QTRY_VERIFY_WITH_TIMEOUT(transport.ready, 30000);
        // One keepalive answered in time first: the count stays at zero.
        QTest::qWait(2500);
        QCOMPARE(reports.finishedCount, 0);

        // Looked up only after login, when the processes that serve this connection exist.
        const QList<qint64> stopped = connectionProcesses(*keyServer);
        QVERIFY(!stopped.isEmpty());
        // A stopped process answers nothing, yet the kernel keeps its TCP connection open. Only
        // the keepalive can notice the loss, as no close or reset arrives.
        for (qint64 pid : stopped)
            ::kill(pid_t(pid), SIGSTOP);
        QElapsedTimer clock;
        clock.start();
        QTRY_VERIFY_WITH_TIMEOUT(reports.finishedCount > 0, 10000);
        // The expected worst case is 1 s idle plus 1 s waiting, 2 s in all. The limit of 3500 ms
        // leaves another 1.5 s for a slow machine.
        const qint64 took = clock.elapsed();
        // A stopped process cannot act on the closed connection, so these have to be continued
        // before they can end.
        for (qint64 pid : stopped)
            ::kill(pid_t(pid), SIGCONT);
        QCOMPARE(reports.reason, QStringLiteral("The server stopped answering keepalives; the connection was closed."));
        QCOMPARE(reports.code, -1);
        // At most one idle interval, then one interval waiting for the answer.
        QVERIFY2(took < 3500, qPrintable(QString::number(took)));
    }

    void stopWhileAPromptWaitsEndsTheWorkerSilently()
    {
        LibsshTransport transport;
        TransportReports reports;
        reports.attach(transport);
        transport.start(passwordSession(), profile.path(), 80, 24);
        QTRY_VERIFY_WITH_TIMEOUT(reports.data.endsWith(passwordPrompt().toUtf8()), 30000);
        // A copy taken while the prompt is up; data and statuses must be the same after stop().
        const TransportReports before = reports;
        transport.stop();
        QTRY_COMPARE_WITH_TIMEOUT(sshWorkers(), 0, 10000);
        // Delivers whatever the worker may have queued before it ended, so that a late report
        // would show in the checks below.
        QCoreApplication::processEvents();
        QCOMPARE(reports.data, before.data);
        QCOMPARE(reports.finishedCount, 0);
        QCOMPARE(reports.statuses, before.statuses);
    }

    // The tab itself, as MainWindow::open makes it.
    void aTabRunsAShellOnTheDefaultEngine()
    {
        Config config(profile.path());
        QJsonObject record = config.effective(keySession());
        QVERIFY(record.value("sshEngine").toString() != QLatin1String("OpenSSH"));
        SessionPage page(&config, record);
        page.connectSession();
        QTRY_VERIFY2_WITH_TIMEOUT(page.statusText.startsWith(connectedPrefix), qPrintable(page.statusText), 30000);
        QVERIFY(page.transport->running && page.transport->ready);
        // The typed line is echoed with the sum unsolved. Only the shell's own output can hold
        // "answer-42", so an echo alone does not pass.
        page.send("echo answer-$((6*7))\r", false);
        QTRY_VERIFY_WITH_TIMEOUT(page.capture.contains(QStringLiteral("answer-42")), 10000);
        page.disconnectSession();
        QCOMPARE(page.statusText, QStringLiteral("Disconnected"));
    }

    void withoutTheEngineTheTabSaysSo()
    {
        const auto installed = SessionPage::makeSshTransport;
        // This static member is shared by all pages. It is put back before the first check, since
        // a failed check returns at once and would leave later tests without an engine.
        SessionPage::makeSshTransport = nullptr;
        Config config(profile.path());
        SessionPage page(&config, config.effective(keySession()));
        page.connectSession();
        SessionPage::makeSshTransport = installed;
        QCOMPARE(page.statusText, QStringLiteral("The built-in SSH engine is not available yet."));
        QVERIFY(!page.transport);
    }

    void aRemoteCommandsOutputReachesTheSessionLog()
    {
        QTemporaryDir dir;
        Config config(profile.path());
        QJsonObject session = keySession(QStringLiteral("echo logged-$((40+2))"));
        session["logOnConnect"] = true;
        session["logPath"] = dir.filePath(QStringLiteral("tab.log"));
        SessionPage page(&config, config.effective(session));
        page.connectSession();
        QTRY_COMPARE_WITH_TIMEOUT(page.statusText, QStringLiteral("Remote session ended"), 30000);
        // Read while the page still exists: the output must be in the file by the time the tab
        // shows the end, not only once the page is destroyed.
        QFile log(dir.filePath(QStringLiteral("tab.log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("logged-42"));
    }

    // The typed line is the right password, then "xé", two erases and Enter. In UTF-8 "é" is two
    // bytes, so each erase must take a whole character: taking single bytes, the two would remove
    // only "é" and leave an "x" that spoils the password.
    void aPasswordTypedInTheTabIsNeverShown()
    {
        Config config(profile.path());
        QTemporaryDir dir;
        QJsonObject session = passwordSession();
        session["logOnConnect"] = true;
        session["logPath"] = dir.filePath(QStringLiteral("tab.log"));
        SessionPage page(&config, config.effective(session));
        page.connectSession();
        QTRY_VERIFY_WITH_TIMEOUT(page.capture.endsWith(passwordPrompt()), 30000);
        // Erased characters show nothing either; the line ends up as the right password.
        page.send((passwordUserPassword() + QStringLiteral("xé\x7f\x7f\r")).toUtf8(), false);
        // The account's shell refuses to run anything: the login got through.
        QTRY_VERIFY2_WITH_TIMEOUT(page.statusText.startsWith(QStringLiteral("Remote session exited with status 1")),
                                  qPrintable(page.statusText), 30000);
        QVERIFY(!page.capture.contains(passwordUserPassword()));
        // The line break follows the prompt directly, so neither the characters nor their erasure
        // drew anything in between.
        QVERIFY(page.capture.contains(passwordPrompt() + QStringLiteral("\r\n")));
        QFile log(dir.filePath(QStringLiteral("tab.log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(!log.readAll().contains(passwordUserPassword().toUtf8()));
    }

    // The wrong passwords end in "\r\n", "\r" and "\n", and each of these must end one answer.
    // Were "\r\n" taken as two, the second question would get an empty answer and the third
    // password would be left over.
    void failuresNameTheHost_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("shown");
        // Typed ahead at once: each answer waits for its own question.
        QTest::newRow("wrong password") << "password" << "nope-1\r\nnope-2\rnope-3\n"
                                        << "Permission denied (" << "Permission denied, please try again.";
        QTest::newRow("host key refused") << "hostkey" << "no\r"
                                          << "Host key verification failed: the key was not accepted."
                                          << "The authenticity of host '127.0.0.1'";
        // Nothing is typed in this row, so the wait for a question is left out. The empty last
        // column is contained in any screen text, which leaves the status to carry the check.
        QTest::newRow("nothing listens") << "port" << "" << "Could not connect to 127.0.0.1:" << "";
    }
    void failuresNameTheHost()
    {
        QFETCH(QString, kind);
        QFETCH(QString, typed);
        QFETCH(QString, status);
        QFETCH(QString, shown);
        QJsonObject session = passwordSession(kind == QLatin1String("hostkey") ? QString()
                                                                               : QStringLiteral("StrictHostKeyChecking accept-new"));
        // The server's own known_hosts may hold its key from an earlier login, and then no
        // question would come. This file is not written by the other tests.
        if (kind == QLatin1String("hostkey"))
            session["knownHostsFile"] = profile.filePath(QStringLiteral("empty_known_hosts"));
        if (kind == QLatin1String("port")) {
            // Listening yields a port that was free, and the end of this block closes it again, so
            // the connection is refused.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            session["port"] = closed.serverPort();
        }
        Config config(profile.path());
        SessionPage page(&config, config.effective(session));
        page.connectSession();
        if (!typed.isEmpty()) {
            // The password prompt and the host key question both end in a colon and a space, so
            // one wait serves both.
            QTRY_VERIFY_WITH_TIMEOUT(page.capture.endsWith(QStringLiteral(": ")), 30000);
            page.send(typed.toUtf8(), false);
        }
        QTRY_VERIFY2_WITH_TIMEOUT(page.statusText.startsWith(status), qPrintable(page.statusText), 30000);
        QVERIFY(!page.transport->running);
        QVERIFY2(page.capture.contains(shown), qPrintable(page.capture));
        QVERIFY2((page.statusText + page.capture).contains(QStringLiteral("127.0.0.1")), qPrintable(page.statusText));
        // All wrong passwords contain "nope", so this one check covers the three of them.
        QVERIFY(!page.capture.contains(QStringLiteral("nope")));
    }

    void quickReconnectsLeaveOneWorker()
    {
        Config config(profile.path());
        // `read line` keeps the remote side open. A command that ended would take the last worker
        // with it and the count could not stay at 1.
        SessionPage page(&config, config.effective(keySession(QStringLiteral("read line"))));
        // The event loop does not run between these calls, so each one replaces a session whose
        // login has hardly begun.
        for (int i = 0; i < 4; ++i)
            page.connectSession();
        QTRY_VERIFY2_WITH_TIMEOUT(page.statusText.startsWith(connectedPrefix), qPrintable(page.statusText), 30000);
        // Replaced workers may need a while to leave their connects, so the count is waited for
        // and not read once.
        QTRY_COMPARE_WITH_TIMEOUT(sshWorkers(), 1, 20000);
        page.disconnectSession();
    }
};

QTEST_MAIN(TestSshTab)
#include "tst_ssh_tab.moc"
