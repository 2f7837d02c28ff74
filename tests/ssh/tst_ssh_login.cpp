/*
 * Logs in over SSH to servers on loopback addresses and checks what the client reports and what
 * the servers saw. A test takes a session record from sessionFor, changes the keys it is about,
 * and starts an attempt, which must be waited for before its connection, error, statuses or
 * questions are read. The servers start once in initTestCase and are shared, so their logs and
 * connection counts grow from test to test. Tests that count connections, threads or descriptors
 * therefore take a baseline first and compare against it.
 */
#include "ssh_login_fixture.h"

#include "ssh/ssh_checks.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

namespace {

// Adds user and system time for the whole process, so work done in other threads counts too. For
// example, 1 s 250000 us of user time and 0 s 500000 us of system time give 1.75.
double processCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QString hop(const SshdServer &server)
{
    return server.host() + u':' + QString::number(server.port());
}

} // namespace

// Qt Test runs initTestCase first, the tests in declaration order and cleanupTestCase last. A slot
// ending in _data supplies the rows for the slot of the same name without the suffix.
class TestSshLogin : public QObject {
    Q_OBJECT

    std::unique_ptr<SshdServer> first;    // 127.0.0.1
    std::unique_ptr<SshdServer> middle;   // 127.0.0.2
    std::unique_ptr<SshdServer> target;   // 127.0.0.3
    // Shared by the tests that do not need an empty folder of their own, so files left by one
    // attempt are there for the next.
    QTemporaryDir profile;

    // With accept-new an unknown host key is taken without a question, which an unattended run
    // needs. Inserting another sshOptions value replaces this line instead of adding to it.
    QJsonObject sessionFor(const SshdServer &server) const
    {
        return {{"protocol", "SSH2"},
                {"host", server.host()},
                {"port", server.port()},
                {"username", loginUser()},
                {"sshOptions", "StrictHostKeyChecking accept-new"}};
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip here skips every test in the class, so no test body runs without its servers.
        if (const QString why = loginTestsUnavailable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        first = noneLoginServer(QStringLiteral("127.0.0.1"));
        middle = noneLoginServer(QStringLiteral("127.0.0.2"));
        target = noneLoginServer(QStringLiteral("127.0.0.3"));
        // The list only borrows the servers; the members keep ownership. An empty string means
        // that all of them started.
        const QString failed = startServers({first.get(), middle.get(), target.get()});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }

    // Resetting an empty pointer does nothing, so this also works when initTestCase stopped before
    // making the servers.
    void cleanupTestCase()
    {
        first.reset();
        middle.reset();
        target.reset();
    }

    void aDirectConnectionLogsInWithTheOnlyStatusForItsHost()
    {
        auto attempt = startConnect(sessionFor(*target), profile.path());
        WAIT_FOR_CONNECT(attempt);
        QVERIFY2(attempt->connection, qPrintable(attempt->error));
        QCOMPARE(attempt->io->statuses.value(0), "Connecting to " + hop(*target) + QChar(0x2026));
        QVERIFY(attempt->connection->session);
        QCOMPARE(attempt->connection->options.value("username").toString(), loginUser());
        QVERIFY(QFileInfo(profile.filePath("ssh")).isDir());
        // Only the owner may read, write or enter the folder.
        QCOMPARE(fileMode(profile.filePath("ssh")), 0700);
    }

    void aTwoHopChainReachesTheTargetAndClosesOnRelease()
    {
        QTemporaryDir dir;
        QJsonObject session = sessionFor(*target);
        session.insert("proxyJump", hop(*first) + u',' + hop(*middle));
        session.insert("compression", true);
        // Both baselines are taken before the attempt starts, so whatever the chain opens has to
        // be gone again for the later comparisons to hold.
        const int descriptors = openDescriptors();
        const int threads = runningThreads();

        auto attempt = startConnect(session, dir.path());
        WAIT_FOR_CONNECT(attempt);
        QVERIFY2(attempt->connection, qPrintable(attempt->error));
        const QString ellipsis(QChar(0x2026));
        // The filter drops other status lines, and comparing the whole list fixes the order: first
        // jump host, second jump host, target.
        QCOMPARE(attempt->io->statuses.filter("Connecting to "),
                 (QStringList{"Connecting to the jump host " + hop(*first) + ellipsis,
                              "Connecting to the jump host " + hop(*middle) + ellipsis,
                              "Connecting to " + hop(*target) + ellipsis}));
        // Each hop asked the one before it for a channel to the next, as the session's user.
        const QString toMiddle = "target " + middle->host() + " port " + QString::number(middle->port());
        const QString toTarget = "target " + target->host() + " port " + QString::number(target->port());
        // The log is polled because a server may write its line a little after the client has its
        // result.
        QTRY_VERIFY_WITH_TIMEOUT(first->log().contains(toMiddle.toLatin1()), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(middle->log().contains(toTarget.toLatin1()), 5000);
        QVERIFY(middle->log().contains("direct-tcpip"));
        for (SshdServer *server : {first.get(), middle.get(), target.get()})
            QVERIFY(server->log().contains("Accepted none for " + loginUser().toLatin1()));
        // Only the target compresses.
        QVERIFY(target->log().contains("compression: zlib@openssh.com"));
        QVERIFY(!middle->log().contains("compression: zlib@openssh.com"));

        // An idle chain waits in select, it does not spin.
        const double cpuBefore = processCpuSeconds();
        // One thread spinning for this second would add about 1.0 s of processor time, so the
        // limit of 0.2 s catches it and still leaves room for the test's own event loop.
        QTest::qWait(1000);
        QVERIFY2(processCpuSeconds() - cpuBefore < 0.2, "the idle relays used the processor");

        // Releasing the connection has to end the whole chain. Threads and descriptors may take a
        // moment to go, so the counts are polled for up to five seconds.
        attempt->connection.reset();
        attempt.reset();
        QTRY_COMPARE_WITH_TIMEOUT(runningThreads(), threads, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(openDescriptors(), descriptors, 5000);
        // Every server saw its client go, the jump hosts included.
        const QRegularExpression gone(
            QStringLiteral("Disconnected from user|Closing connection to|Connection closed by|Connection reset by"));
        // Any one of the four wordings is enough, since the log line depends on how the connection
        // ended.
        for (SshdServer *server : {first.get(), middle.get(), target.get()})
            QTRY_VERIFY_WITH_TIMEOUT(QString::fromLocal8Bit(server->log()).contains(gone), 5000);
    }

    void aJumpHostThatCannotReachTheTargetClosesTheChain()
    {
        quint16 closedPort = 0;
        {
            // Listening on port 0 lets the system pick a free port. The probe closes at the end of
            // the block, which leaves a port number with no listener behind it.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress("127.0.0.4"), 0));
            closedPort = probe.serverPort();
        }
        QJsonObject session = sessionFor(*target);
        // The address differs from those of all three servers, and both jump hosts still work, so
        // only the last step of the chain can fail.
        session.insert("host", "127.0.0.4");
        session.insert("port", closedPort);
        session.insert("proxyJump", hop(*first) + u',' + hop(*middle));
        const int descriptors = openDescriptors();
        const int threads = runningThreads();

        auto attempt = startConnect(session, profile.path());
        WAIT_FOR_CONNECT(attempt);
        QVERIFY(!attempt->connection);
        const QString expected = "The jump host " + hop(*middle) + " could not connect to 127.0.0.4:"
            + QString::number(closedPort) + ": ";
        QVERIFY2(attempt->error.startsWith(expected), qPrintable(attempt->error));
        // Some reason must follow the prefix, but its wording is left open.
        QVERIFY(attempt->error.size() > expected.size());
        attempt.reset();
        QTRY_COMPARE_WITH_TIMEOUT(runningThreads(), threads, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(openDescriptors(), descriptors, 5000);
    }

    void anUnsupportedAlgorithmListIsRefusedBeforeConnecting_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("expected");
        QTest::newRow("cipher") << "Ciphers no-such-cipher" << "Unsupported cipher algorithm list: no-such-cipher";
        QTest::newRow("kex") << "KexAlgorithms no-such-kex" << "Unsupported key exchange algorithm list: no-such-kex";
        QTest::newRow("mac") << "MACs no-such-mac" << "Unsupported MAC algorithm list: no-such-mac";
        QTest::newRow("host key") << "HostKeyAlgorithms no-such-key"
                                  << "Unsupported host key algorithm list: no-such-key";
        QTest::newRow("public key") << "PubkeyAcceptedAlgorithms no-such-key"
                                    << "Unsupported public key algorithm list: no-such-key";
    }

    // The list has to be refused before any network use: no status is announced and the server's
    // connection count stays the same.
    void anUnsupportedAlgorithmListIsRefusedBeforeConnecting()
    {
        QFETCH(QString, option);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QJsonObject session = sessionFor(*first);
        session.insert("sshOptions", option);
        const int before = first->connectionCount();
        auto attempt = startConnect(session, dir.path());
        WAIT_FOR_CONNECT(attempt);
        QVERIFY(!attempt->connection);
        QCOMPARE(attempt->error, expected);
        QVERIFY(attempt->io->statuses.isEmpty());
        // Gives a connection made by mistake time to reach the server's count before it is
        // compared.
        QTest::qWait(200);
        QCOMPARE(first->connectionCount(), before);
        // The profile's folder for trust files is made before anything can fail.
        QCOMPARE(fileMode(dir.filePath("ssh")), 0700);
    }

    void aSessionTheEngineCannotRunFailsWithItsReason_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("option") << "sshOptions" << "SendEnv LANG"
                                << "The built-in SSH engine cannot use the OpenSSH option SendEnv.";
        // An empty expected text tells the test to take the message from the jump list parser.
        QTest::newRow("jump list") << "proxyJump" << "-oops" << QString();
    }

    void aSessionTheEngineCannotRunFailsWithItsReason()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QJsonObject session = sessionFor(*first);
        session.insert(key, value);
        QList<SshHop> hops;
        QString parserError;
        // The parser must reject the value itself, and its message becomes the expected one, so
        // the attempt has to pass that text on unchanged.
        if (expected.isEmpty()) {
            QVERIFY(!sshParseJumps(value, hops, parserError));
            expected = parserError;
        }
        const int before = first->connectionCount();
        auto attempt = startConnect(session, profile.path());
        WAIT_FOR_CONNECT(attempt);
        QVERIFY(!attempt->connection);
        QCOMPARE(attempt->error, expected);
        QCOMPARE(first->connectionCount(), before);
    }

    void aProxyCommandCarriesTheConnection()
    {
        if (QStandardPaths::findExecutable("socat").isEmpty())
            QSKIP("socat is not installed");
        QTemporaryDir dir;
        // A name nothing resolves: only the proxy command can reach the server.
        QJsonObject session = sessionFor(*first);
        session.insert("host", "unresolvable.invalid");
        // socat joins its standard input and output to the first server's port, so the session's
        // host name is never needed to get there.
        session.insert("proxyCommand", "socat - TCP:127.0.0.1:" + QString::number(first->port()));
        const int before = first->connectionCount();
        auto attempt = startConnect(session, dir.path());
        WAIT_FOR_CONNECT(attempt);
        QVERIFY2(attempt->connection, qPrintable(attempt->error));
        QCOMPARE(first->connectionCount(), before + 1);
        attempt.reset();
    }

    void aProxyCommandCarriesTheFirstJumpHostOnly()
    {
        if (QStandardPaths::findExecutable("socat").isEmpty())
            QSKIP("socat is not installed");
        QTemporaryDir dir;
        QJsonObject session = sessionFor(*target);
        // The jump host's name cannot be resolved either, so the first server is reachable only
        // through the proxy command, and the target only through a channel from that server.
        session.insert("proxyJump", "jump.invalid:" + QString::number(first->port()));
        session.insert("proxyCommand", "socat - TCP:127.0.0.1:" + QString::number(first->port()));
        const int before = target->connectionCount();
        auto attempt = startConnect(session, dir.path());
        WAIT_FOR_CONNECT(attempt);
        QVERIFY2(attempt->connection, qPrintable(attempt->error));
        QCOMPARE(target->connectionCount(), before + 1);
        // The other chains ask the first server only for the middle one, so this line can come
        // only from this test.
        QVERIFY(first->log().contains("target " + target->host().toLatin1() + " port "
                                      + QByteArray::number(target->port())));
    }

    void cancellingDuringTheConnectionGivesCancelled()
    {
        auto attempt = std::make_shared<ConnectAttempt>();
        // The flag is set before sshConnect is called directly on this thread, so the result does
        // not depend on timing and there is nothing to wait for.
        attempt->io->cancel = true;
        attempt->connection = sshConnect(sessionFor(*first), profile.path(), *attempt->io, attempt->error);
        QVERIFY(!attempt->connection);
        QCOMPARE(attempt->error, "Cancelled.");
    }

    void aServerRefusingEveryMethodIsNamedWithTheMethodsItOffers()
    {
        QJsonObject session = sessionFor(*first);
        session.insert("username", SshdServer::userName());
        auto attempt = startConnect(session, profile.path());
        WAIT_FOR_CONNECT(attempt);
        QVERIFY(!attempt->connection);
        QCOMPARE(attempt->error, "Permission denied (publickey,password).");
        // Comparing the whole list also proves that the password was asked for exactly once.
        QCOMPARE(attempt->io->questions, QStringList{SshdServer::userName() + "@" + first->host() + "'s password: "});
        QVERIFY(attempt->io->statuses.contains(QString::fromUtf8("Authenticating — follow the prompts…")));
    }
};

// The class is declared in a .cpp file, so the moc output has to be included after it for its
// slots to be found.
QTEST_GUILESS_MAIN(TestSshLogin)
#include "tst_ssh_login.moc"
