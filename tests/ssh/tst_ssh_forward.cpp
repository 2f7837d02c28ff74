// Forwards of the built-in engine against sshd on 127.0.0.1 with real clients: socat
// and curl through local, dynamic (SOCKS) and remote forwards, a real ssh-agent, and
// an Xvfb display reached through X11 forwarding.
#include "free_display.h"
#include "ssh_login_fixture.h"
#include "../session/transport_reports.h"

#include "ssh/tab/ssh_transport.h"
#include "ssh/tab/ssh_x11.h"

#include <QCryptographicHash>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {

quint16 freePort()
{
    // The listener is closed when the function returns, which frees the port for the caller to
    // use. Zero means that no port could be had.
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}

QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// A program run to its end with the event loop turning; its standard output, or
// empty with a failed check when it did not finish.
QByteArray outputOf(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    QDeadlineTimer deadline(30000);
    // A program that could not be started is not running either, so the loop ends at once and the
    // output is empty.
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(20);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(3000);
        return QByteArray();
    }
    return process.readAllStandardOutput();
}

} // namespace

// All tests share one sshd and one socat web server, both started in initTestCase, while each test
// that logs in makes a transport of its own. Reports are attached before a transport starts, so
// that no early output is missed. After each test, cleanup waits until the count of workers is
// back at zero, which keeps a session from running on into the next test.
class TestSshForward : public QObject {
    Q_OBJECT

    std::unique_ptr<SshdServer> sshd;
    QTemporaryDir dir;
    QByteArray payload;   // 10 MiB, served over HTTP by socat
    QProcess web;
    quint16 webPort = 0;

    QJsonObject session(const QString &forwards, const QString &command = QString()) const
    {
        return {{"protocol", "SSH2"},
                {"host", sshd->host()},
                {"port", sshd->port()},
                {"username", SshdServer::userName()},
                {"sshOptions", QStringLiteral("StrictHostKeyChecking accept-new\nIdentitiesOnly yes\nIdentityFile ")
                                   + sshd->userKey()},
                {"knownHostsFile", sshd->path(QStringLiteral("known_hosts"))},
                {"forwards", forwards},
                {"noShell", command.isEmpty()},
                {"remoteCommand", command}};
    }

    // Fetches the payload through a forward with curl's extra arguments and checks it.
    void fetchThrough(const QStringList &arguments, const QString &url)
    {
        const QString saved = dir.filePath(QStringLiteral("fetched"));
        // Without this, a fetch that failed would leave the file of the one before it, and the
        // comparison would pass on old data.
        QFile::remove(saved);
        (void)outputOf(QStringLiteral("curl"), QStringList{QStringLiteral("-s"), QStringLiteral("-o"), saved} + arguments
                                                   + QStringList{url});
        QFile file(saved);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(url));
        // Hashes keep a failure message short, where comparing the data itself would involve 10
        // MiB. A failed check leaves only this helper; the test function goes on, but is marked as
        // failed.
        QCOMPARE(sha256(file.readAll()), sha256(payload));
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (const QString why = loginTestsUnavailable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        for (const char *tool : {"socat", "curl"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                QSKIP(qPrintable(QLatin1String(tool) + QStringLiteral(" is not installed")));
        }
        // An agent of whoever runs the tests must not take part in the logins. The agent test sets
        // the variable for itself and removes it again.
        qunsetenv("SSH_AUTH_SOCK");
        sshd = std::make_unique<SshdServer>();
        // Root's login scripts stay out of the sessions, and its X11 cookies go to a file here.
        sshd->settings = {QStringLiteral("SetEnv HOME=/nonexistent XAUTHORITY=") + dir.filePath(QStringLiteral("remote-xauth")),
                          QStringLiteral("X11Forwarding yes")};
        QVERIFY2(sshd->start(), qPrintable(sshd->lastError()));

        payload = QByteArray(10 * 1024 * 1024, Qt::Uninitialized);
        // The fixed seed gives the same bytes in every run. The generator fills 32-bit words, so
        // the size has to divide by four: 10485760 bytes are 2621440 words.
        QRandomGenerator generator(36);
        generator.fillRange(reinterpret_cast<quint32 *>(payload.data()), payload.size() / 4);
        QFile file(dir.filePath(QStringLiteral("payload")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(payload) == payload.size());
        file.close();
        // socat answers every connection with an HTTP response carrying the payload.
        QFile answer(dir.filePath(QStringLiteral("answer.sh")));
        QVERIFY(answer.open(QIODevice::WriteOnly));
        // The response names no length, so its body ends when the connection closes. curl
        // therefore takes a shortened body for a complete one, and only the hash comparison can
        // tell that a forward lost data.
        answer.write("#!/bin/sh\nprintf 'HTTP/1.0 200 OK\\r\\n\\r\\n'\nexec cat " + QFile::encodeName(file.fileName()) + '\n');
        answer.close();
        QVERIFY(answer.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
        webPort = freePort();
        web.start(QStringLiteral("socat"), {QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr,fork").arg(webPort),
                                            QStringLiteral("EXEC:") + answer.fileName()});
        QVERIFY(web.waitForStarted(5000));
        // A started process is not yet a listening one, so connections are tried until one is
        // accepted. Each try makes socat run the script once, which does no harm.
        QTRY_VERIFY_WITH_TIMEOUT(
            [this] {
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, webPort);
                return probe.waitForConnected(200);
            }(),
            10000);
    }

    // No worker thread outlives its test.
    void cleanup() { QTRY_COMPARE_WITH_TIMEOUT(sshWorkers(), 0, 20000); }

    void cleanupTestCase()
    {
        web.kill();
        web.waitForFinished(3000);
        // Members are destroyed in reverse order, so dir would go before sshd if this were left to
        // the destructor. Stopping the server here comes before the removal of the folder its
        // settings point into.
        sshd.reset();
    }

    void aFileArrivesWholeThroughEachKindOfForward()
    {
        const quint16 local = freePort(), dynamic = freePort(), remote = freePort();
        LibsshTransport transport;
        TransportReports reports;
        reports.attach(transport);
        const QString web = QString::number(webPort);
        // %2 stands twice in the text, and one arg call fills both places: the local and the
        // remote forward lead to the same web server.
        transport.start(session(QStringLiteral("L|%1:127.0.0.1:%2\nD|%3\nR|%4:127.0.0.1:%2")
                                    .arg(local)
                                    .arg(web)
                                    .arg(dynamic)
                                    .arg(remote)),
                        dir.path(), 80, 24);
        QTRY_VERIFY_WITH_TIMEOUT(reports.data.contains("Forwarding only: no remote shell."), 30000);
        QVERIFY(transport.ready);
        const QString proxy = QStringLiteral("127.0.0.1:") + QString::number(dynamic);
        fetchThrough({}, QStringLiteral("http://127.0.0.1:%1/").arg(local));
        // The four SOCKS fetches differ in who looks up the name. With socks5-hostname and socks4a
        // curl sends localhost for the other end to resolve; with socks5 and socks4 it sends an
        // address. Together they cover names and addresses in both protocol versions.
        fetchThrough({QStringLiteral("--socks5-hostname"), proxy}, QStringLiteral("http://localhost:%1/").arg(web));
        fetchThrough({QStringLiteral("--socks5"), proxy}, QStringLiteral("http://127.0.0.1:%1/").arg(web));
        fetchThrough({QStringLiteral("--socks4a"), proxy}, QStringLiteral("http://localhost:%1/").arg(web));
        fetchThrough({QStringLiteral("--socks4"), proxy}, QStringLiteral("http://127.0.0.1:%1/").arg(web));
        // The remote forward listens on the sshd side, which is this same machine. The request
        // enters there and comes back through the session to the web server.
        fetchThrough({}, QStringLiteral("http://127.0.0.1:%1/").arg(remote));
        // The six fetches each opened and closed connections, and none of that may have ended the
        // session itself.
        QCOMPARE(reports.finishedCount, 0);
        transport.stop();
    }

    void aSocksFiveClientWithoutAnAcceptableMethodIsTurnedAway()
    {
        const quint16 dynamic = freePort();
        LibsshTransport transport;
        TransportReports reports;
        reports.attach(transport);
        transport.start(session(QStringLiteral("D|%1").arg(dynamic)), dir.path(), 80, 24);
        QTRY_VERIFY_WITH_TIMEOUT(transport.ready, 30000);
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, dynamic);
        QVERIFY(client.waitForConnected(5000));
        // A SOCKS5 greeting holds the version, the number of methods and the methods: 5, 1, 2. The
        // length is given so that the closing zero of the literal is not sent.
        client.write(QByteArray("\x05\x01\x02", 3));   // username/password only
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::UnconnectedState, 10000);
        // The reply 5, 255 is the protocol's answer for no acceptable method. It can still be read
        // after the connection has closed, because the socket keeps what it has received.
        QCOMPARE(client.readAll(), QByteArray("\x05\xFF", 2));
        transport.stop();
    }

    void aBusyPortIsAWarningAndTheSessionStaysUp()
    {
        QTcpServer busy;
        QVERIFY(busy.listen(QHostAddress::LocalHost));
        LibsshTransport transport;
        TransportReports reports;
        reports.attach(transport);
        // The remote command waits for one line of input, which keeps the session open until the
        // test sends something.
        transport.start(session(QStringLiteral("L|%1:localhost:80").arg(busy.serverPort()), QStringLiteral("read line")),
                        dir.path(), 80, 24);
        const QByteArray warning = "Warning: cannot listen on 127.0.0.1:" + QByteArray::number(busy.serverPort())
                                   + " for forwarding to localhost:80 (port in use or not permitted).\r\n";
        QTRY_VERIFY2_WITH_TIMEOUT(reports.data.contains(warning), reports.data.constData(), 30000);
        // This line ends the remote read. That the session finishes only now, and with the normal
        // reason, shows that input still got through after the failed forward.
        transport.send("still-here\r");
        QTRY_VERIFY_WITH_TIMEOUT(reports.finishedCount == 1, 30000);
        QCOMPARE(reports.reason, QStringLiteral("Remote session ended"));
    }

    void theRemoteSideUsesTheLocalAgent()
    {
        const QString socket = dir.filePath(QStringLiteral("agent.sock"));
        const QString key = dir.filePath(QStringLiteral("agent_key"));
        QVERIFY(runQuietly(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                                                          QStringLiteral("-N"), QString(), QStringLiteral("-C"),
                                                          QStringLiteral("forwarded-agent-key"), QStringLiteral("-f"), key}));
        QProcess agent;
        // With -D the agent stays in the foreground, so the process started here is the agent
        // itself and kill reaches it. The socket appears a little later, hence the wait for the
        // file.
        agent.start(QStringLiteral("ssh-agent"), {QStringLiteral("-D"), QStringLiteral("-a"), socket});
        QVERIFY(agent.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 5000);
        qputenv("SSH_AUTH_SOCK", QFile::encodeName(socket));
        // The result is kept and checked only after the agent has been stopped and the variable
        // removed, so that a failure here leaves neither behind. If it is false, no session starts
        // and the wait below ends at once.
        const bool added = runQuietly(QStringLiteral("ssh-add"), {key});
        LibsshTransport transport;
        TransportReports reports;
        reports.attach(transport);
        // Run on the server, this lists the keys of whatever agent it can reach. The comment given
        // to the new key must appear in the output, which it can only do through the forwarded
        // agent.
        QJsonObject forwarding = session(QString(), QStringLiteral("ssh-add -l"));
        forwarding["agentForward"] = true;
        if (added)
            transport.start(forwarding, dir.path(), 80, 24);
        QTRY_VERIFY_WITH_TIMEOUT(!added || reports.finishedCount == 1, 30000);
        qunsetenv("SSH_AUTH_SOCK");
        agent.kill();
        agent.waitForFinished(3000);
        QVERIFY(added);
        QVERIFY2(reports.data.contains("forwarded-agent-key"), reports.data.constData());
        QCOMPARE(reports.code, 0);
    }

    // This Xvfb refuses cookies that `xauth generate` made, even to a local client, so
    // only the trusted row can show xdpyinfo through the forward; both rows show that
    // the server never sees the real cookie.
    void anXClientReachesXvfbWithAFakeCookieOnTheServer_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::newRow("trusted") << true;
        QTest::newRow("untrusted cookie from xauth") << false;
    }
    void anXClientReachesXvfbWithAFakeCookieOnTheServer()
    {
        QFETCH(bool, trusted);
        for (const char *tool : {"Xvfb", "xauth", "xdpyinfo"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                QSKIP(qPrintable(QLatin1String(tool) + QStringLiteral(" is not installed")));
        }
        const QString authority = dir.filePath(QStringLiteral("xauthority"));
        // A cookie of this kind is 16 bytes, written as 32 hex digits. The random number gives at
        // most 16 digits and the rest is filled with 7 on the left, so the text always has the
        // full length.
        const QByteArray realCookie = QByteArray::number(QRandomGenerator::global()->generate64(), 16).rightJustified(32, '7');
        QProcess xvfb;
        bool authorised = true;
        const QString display = startXvfbOnAFreeDisplay(
            xvfb, 90 + QRandomGenerator::global()->bounded(400),
            {QStringLiteral("-auth"), authority, QStringLiteral("-nolisten"), QStringLiteral("tcp")},
            [&](const QString &candidate) {
                // The cookie is stored for the very display about to be tried, since xauth keeps
                // cookies per display. The outcome is noted outside so that an xauth failure gets
                // its own message instead of looking like an Xvfb one.
                authorised = runQuietly(QStringLiteral("xauth"),
                                        {QStringLiteral("-f"), authority, QStringLiteral("add"), candidate,
                                         QStringLiteral("MIT-MAGIC-COOKIE-1"), QString::fromLatin1(realCookie)});
                return authorised;
            });
        QVERIFY2(authorised, "xauth could not add the cookie");
        QVERIFY2(!display.isEmpty(), "no Xvfb display could be started");
        const QByteArray oldDisplay = qgetenv("DISPLAY"), oldAuthority = qgetenv("XAUTHORITY");
        qputenv("DISPLAY", display.toLatin1());
        qputenv("XAUTHORITY", QFile::encodeName(authority));

        LibsshTransport transport;
        TransportReports reports;
        reports.attach(transport);
        // Both commands run on the server. The first prints the cookie stored there; the second
        // prints 1 when the display answers with its single screen.
        QJsonObject forwarding = session(QString(), QStringLiteral("xauth list \"$DISPLAY\"; xdpyinfo | grep -c 'number of screens'"));
        forwarding["x11"] = true;
        forwarding["x11Trusted"] = trusted;
        transport.start(forwarding, dir.path(), 80, 24);
        QTRY_VERIFY_WITH_TIMEOUT(reports.finishedCount == 1, 30000);
        // Put back before the checks that follow, as each of them leaves the function when it
        // fails.
        qputenv("DISPLAY", oldDisplay);
        qputenv("XAUTHORITY", oldAuthority);
        stopXvfb(xvfb);
        QVERIFY2(reports.data.contains("MIT-MAGIC-COOKIE-1"), reports.data.constData());
        // The line before proves that a cookie was listed on the server, so this one cannot pass
        // merely because the output was empty.
        QVERIFY(!reports.data.contains(realCookie));
        QVERIFY(!reports.data.contains("X11 forwarding:"));
        QVERIFY(!reports.data.contains("Warning"));
        if (trusted) {
            QVERIFY2(reports.data.endsWith("\n1\r\n"), reports.data.constData());
            QCOMPARE(reports.code, 0);
        }
        // Nothing made in the temporary folder under this prefix may be left once the session has
        // ended.
        QVERIFY(QDir::temp().entryList({QStringLiteral("corvaso-x11-*")}).isEmpty());
    }

    void theSetupPacketCarriesTheRealCookie_data()
    {
        QTest::addColumn<char>("order");
        QTest::newRow("little-endian client") << 'l';
        QTest::newRow("big-endian client") << 'B';
    }
    void theSetupPacketCarriesTheRealCookie()
    {
        QFETCH(char, order);
        const QByteArray fake(16, '\x11'), real(16, '\x22');
        // Writes a 16-bit number in the client's byte order. For 18, a big-endian client gets the
        // bytes 0 and 18, a little-endian one 18 and 0.
        const auto length = [order](int value) {
            QByteArray field(2, '\0');
            field[order == 'B' ? 0 : 1] = char(value >> 8);
            field[order == 'B' ? 1 : 0] = char(value & 0xFF);
            return field;
        };
        // X11 pads each field to a multiple of four: the name has 18 bytes and two zeros make it
        // 20, while the length field still says 18.
        const QByteArray name("MIT-MAGIC-COOKIE-1\0\0", 20);
        // The header takes 12 bytes: byte order, an unused byte, version 11.0, the two lengths and
        // two unused bytes. The name then fills bytes 12 to 31 and the cookie bytes 32 to 47. The
        // word at the end stands for client data that follows the setup and must pass through
        // unchanged.
        const QByteArray setup = QByteArray(1, order) + '\0' + length(11) + length(0) + length(18) + length(16)
                                 + QByteArray(2, '\0') + name + fake + "after";
        QByteArray out;
        // The whole text has 53 bytes and the setup 48, so the cuts from 0 to 47 all stop inside
        // the setup. Each must return 0, which asks for more data.
        for (qsizetype cut = 0; cut < setup.size() - 5; ++cut)
            QCOMPARE(sshX11FixSetup(setup.left(cut), fake, real, out), 0);
        QCOMPARE(sshX11FixSetup(setup, fake, real, out), 1);
        QCOMPARE(out, QByteArray(setup).replace(fake, real));
        QByteArray wrong = setup;
        // Byte 40 lies inside the cookie, so the client no longer presents the fake one and is
        // refused.
        wrong[40] = 'x';
        QCOMPARE(sshX11FixSetup(wrong, fake, real, out), -1);
        // Without a real cookie the name and the data are taken out and both lengths become zero,
        // which leaves the 12-byte header and the data after it.
        QCOMPARE(sshX11FixSetup(setup, fake, QByteArray(), out), 1);
        QCOMPARE(out, setup.left(6) + length(0) + length(0) + QByteArray(2, '\0') + "after");
    }

    void displaysAreRead_data()
    {
        QTest::addColumn<QString>("display");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("socket");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("screen");
        QTest::newRow(":0") << ":0" << true << "/tmp/.X11-unix/X0" << "" << 0 << 0;
        QTest::newRow("unix:1.2") << "unix:1.2" << true << "/tmp/.X11-unix/X1" << "" << 0 << 2;
        // TCP displays count from port 6000, so display 10 is port 6010. The number after the dot
        // is the screen.
        QTest::newRow("localhost:10.0") << "localhost:10.0" << true << "" << "localhost" << 6010 << 0;
        // A path is taken whole, with its :0 at the end as part of the socket's file name.
        QTest::newRow("socket path") << "/tmp/launch-x/org.x:0" << true << "/tmp/launch-x/org.x:0" << "" << 0 << 0;
        QTest::newRow("no colon") << "localhost" << false << "" << "" << 0 << 0;
        QTest::newRow("negative") << ":-1" << false << "" << "" << 0 << 0;
    }
    void displaysAreRead()
    {
        QFETCH(QString, display);
        QFETCH(bool, ok);
        QFETCH(QString, socket);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(int, screen);
        // These starting values match no row, so the checks also prove that every output is set,
        // and cleared when the text is refused.
        QString gotSocket = QStringLiteral("x"), gotHost = QStringLiteral("x");
        int gotPort = -1, gotScreen = -1;
        QCOMPARE(sshParseDisplay(display, gotSocket, gotHost, gotPort, gotScreen), ok);
        QCOMPARE(gotSocket, socket);
        QCOMPARE(gotHost, host);
        QCOMPARE(gotPort, port);
        QCOMPARE(gotScreen, screen);
    }

    void aSocketPathOf108BytesIsRefused()
    {
        // On Linux a socket address holds 108 bytes for the path including its closing zero, so
        // 107 is the longest path that fits.
        QCOMPARE(sshConnectUnix(QByteArray(108, 'a')), -1);
    }
};

QTEST_MAIN(TestSshForward)
#include "tst_ssh_forward.moc"
