#pragma once

// Real peers for the socket and serial transports: a scripted TCP server in this
// process, socat listeners and pty pairs, and a recorder of what a transport reports.

#include "session/transport.h"
#include "transport_reports.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <functional>
#include <memory>

// A TCP server on 127.0.0.1 that the test scripts byte by byte: it records what the
// client sends and writes what the test tells it to. The newest connection counts.
class ScriptedPeer {
public:
    bool start()
    {
        if (server.listen(QHostAddress::LocalHost, 0))
            return true;
        error = server.errorString();
        return false;
    }
    QString lastError() const { return error; }
    quint16 port() const { return server.serverPort(); }

    // Waits for the client to connect, or to reconnect after a restart.
    bool accept(int timeoutMs = 5000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!server.hasPendingConnections()) {
            if (deadline.hasExpired()) {
                error = QStringLiteral("No client connected.");
                return false;
            }
            server.waitForNewConnection(20);
            QCoreApplication::processEvents();
        }
        while (server.hasPendingConnections())
            client.reset(server.nextPendingConnection());
        client->setParent(nullptr);
        received.clear();
        QObject::connect(client.get(), &QTcpSocket::readyRead, client.get(),
                         [this] { received += client->readAll(); });
        return true;
    }
    void write(const QByteArray &bytes)
    {
        client->write(bytes);
        client->flush();
    }
    // Waits until `bytes` have arrived at the end of what the client sent.
    bool receivedEndsWith(const QByteArray &bytes, int timeoutMs = 5000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!received.endsWith(bytes) && !deadline.hasExpired())
            QTest::qWait(5);
        return received.endsWith(bytes);
    }

    QTcpServer server;
    std::unique_ptr<QTcpSocket> client;
    QByteArray received;

private:
    QString error;
};

// What an RLogin server on `peer` hears from a tab: the handshake (NUL, client
// user, NUL, server user, NUL, terminal/speed, NUL), then whatever the tab answers
// to a "login:" prompt. Two status requests follow the prompt; the second answer
// comes after everything the tab sent in reply to it, so `heard` is complete
// without waiting for a silence.
inline bool rloginHeard(ScriptedPeer &peer, QByteArray &heard, QString &error, int timeoutMs = 15000)
{
    if (!peer.accept(timeoutMs)) {
        error = peer.lastError();
        return false;
    }
    const QByteArray status("\x1b[0n");
    QDeadlineTimer deadline(timeoutMs);
    const auto waitFor = [&](const std::function<bool()> &done, const char *what) {
        while (!done() && !deadline.hasExpired())
            QTest::qWait(5);
        if (!done())
            error = QLatin1String(what) + QStringLiteral(": ") + QString::fromLatin1(peer.received.toHex(' '));
        return done();
    };
    if (!waitFor([&] { return peer.received.count('\0') >= 4; }, "No RLogin handshake"))
        return false;
    peer.write(QByteArray(1, '\0') + "login: \x1b[5n");
    if (!waitFor([&] { return peer.received.count(status) >= 1; }, "No status answer"))
        return false;
    peer.write("\x1b[5n");
    if (!waitFor([&] { return peer.received.count(status) >= 2; }, "No second status answer"))
        return false;
    heard = peer.received;
    return true;
}

// A port on 127.0.0.1 that nobody listens on right now.
inline quint16 peerFreePort()
{
    QTcpServer probe;
    (void)probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// socat as a peer: a TCP listener (ready once it accepts) or a pty pair (ready once
// both device names are printed).
class SocatPeer {
public:
    ~SocatPeer() { kill(); }

    // `options` follow the port in socat's listen address, such as ",fork".
    // The free port is found before socat binds it, and a test running beside may take
    // it meanwhile: socat then leaves at once, and another port is tried.
    bool startListener(const QString &address, const QString &options = QString())
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            listenPort = peerFreePort();
            if (!launch({QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr").arg(listenPort) + options,
                         address}))
                return false;
            if (waitUntilListening())
                return true;
            if (process->state() != QProcess::NotRunning)
                return false;
        }
        return false;
    }

    // inetutils telnetd running `program`, handed the accepted connection itself as inetd
    // hands it over. Its Data Mark goes out as urgent data on that TCP connection; behind
    // a relay the relay's own socket would take the urgent byte out of the stream.
    bool startTelnetd(const QString &program)
    {
        return startListener(QStringLiteral("EXEC:'%1 -h -E %2',nofork").arg(telnetdPath(), program));
    }
    static QString telnetdPath() { return QStringLiteral("/usr/sbin/telnetd"); }

    bool startPtyPair()
    {
        if (!launch({QStringLiteral("-d"), QStringLiteral("-d"), QStringLiteral("pty,raw,echo=0"),
                     QStringLiteral("pty,raw,echo=0")}))
            return false;
        QDeadlineTimer deadline(5000);
        QByteArray log;
        static const QRegularExpression ptyLine(QStringLiteral("PTY is (\\S+)"));
        while (!deadline.hasExpired()) {
            process->waitForReadyRead(50);
            log += process->readAllStandardError();
            devices.clear();
            auto matches = ptyLine.globalMatch(QString::fromLocal8Bit(log));
            while (matches.hasNext())
                devices << matches.next().captured(1);
            if (devices.size() == 2 && log.contains("starting data transfer loop"))
                return true;
        }
        error = QStringLiteral("socat printed no pty pair: ") + QString::fromLocal8Bit(log);
        return false;
    }

    void kill()
    {
        if (!process)
            return;
        process->kill();
        process->waitForFinished(3000);
        process.reset();
    }

    QString lastError() const { return error; }
    quint16 listenPort = 0;
    QStringList devices;

private:
    bool launch(const QStringList &arguments)
    {
        const QString socat = QStandardPaths::findExecutable(QStringLiteral("socat"));
        if (socat.isEmpty()) {
            error = QStringLiteral("socat is not installed.");
            return false;
        }
        kill();
        process = std::make_unique<QProcess>();
        process->start(socat, arguments);
        if (process->waitForStarted(5000))
            return true;
        error = process->errorString();
        return false;
    }

    bool waitUntilListening()
    {
        // ss would do, but /proc is always there: a LISTEN row (state 0A) on our port.
        const QString portHex = QStringLiteral(":%1").arg(listenPort, 4, 16, QLatin1Char('0')).toUpper();
        QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired()) {
            QFile table(QStringLiteral("/proc/net/tcp"));
            if (table.open(QIODevice::ReadOnly)) {
                for (const QByteArray &line : table.readAll().split('\n')) {
                    const QString row = QString::fromLatin1(line);
                    const auto field = [&row](int n) {
                        return row.section(QLatin1Char(' '), n, n, QString::SectionSkipEmpty);
                    };
                    if (field(1).endsWith(portHex) && field(3) == QLatin1String("0A"))
                        return true;
                }
            }
            if (process->state() == QProcess::NotRunning) {
                error = QStringLiteral("socat left before it listened on port %1: ").arg(listenPort)
                        + QString::fromLocal8Bit(process->readAllStandardError());
                return false;
            }
            QTest::qWait(10);
        }
        error = QStringLiteral("socat did not start listening.");
        return false;
    }

    std::unique_ptr<QProcess> process;
    QString error;
};

// The test's QSKIP for a missing socat, else a failure with the peer's error.
#define START_SOCAT(call, peer)                                                               \
    do {                                                                                      \
        if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())                \
            QSKIP("socat is not installed");                                                  \
        QVERIFY2((peer).call, qPrintable((peer).lastError()));                                \
    } while (false)

// Flushes of the output of the server's terminal: each makes telnetd discard what it
// holds and send IAC DM as urgent data.
inline void telnetFlushRows()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("key");
    // The marker comes from the program the key is for, once it holds the terminal: a
    // Ctrl+C that reached bash while it started cat would leave cat reading for good.
    QTest::newRow("interrupt") << QByteArray("sh -c 'echo RE\"\"ADY; exec cat'") << QByteArray("\x03");
    // As a transfer program does when it ends.
    QTest::newRow("program flushes its output")
            << QByteArray("echo RE''ADY; python3 -c 'import termios; termios.tcflush(1, termios.TCOFLUSH)'")
            << QByteArray();
}

// inetutils telnetd running bash on `peer`, or the test's QSKIP when telnetd, bash or
// python3 (which the flush rows run) is missing.
#define START_TELNETD_BASH(peer)                                                                          \
    do {                                                                                                  \
        const QString bash = QStandardPaths::findExecutable(QStringLiteral("bash"));                      \
        if (!QFile::exists(SocatPeer::telnetdPath()) || bash.isEmpty()                                    \
            || QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())                       \
            QSKIP("inetutils-telnetd (/usr/sbin/telnetd), bash or python3 is not installed");             \
        START_SOCAT(startTelnetd(bash), peer);                                                            \
    } while (false)
