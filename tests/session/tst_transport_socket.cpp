/*
 * Drives SocketTransport over real loopback connections in its Raw, Telnet and RLogin modes and
 * checks what the peer receives against what the transport reports through its callbacks. Scripted
 * peers live in this process, so both ends advance only while the event loop runs: most checks
 * therefore wait with QTRY macros or the peer's own polling helpers. Byte-exact RLogin cases go
 * through RloginLink, which must be opened before its other helpers are used, since opening
 * creates the peer's client socket and sets the handshake aside. The flood cases use socat
 * processes as fast senders and measure how many bytes are delivered in one turn of the event
 * loop.
 */
#include "session/transport_socket.h"
#include "tst_transport_socket_peers.h"
#include "tst_transport_turns.h"
#include "socket_no_delay.h"

#include <QJsonObject>
#include <QTest>

#include <algorithm>
#include <array>
#include <memory>

#include <sys/socket.h>

namespace {

QJsonObject tcpSession(quint16 port, const QString &protocol = QStringLiteral("Raw TCP"))
{
    return QJsonObject{{"protocol", protocol}, {"host", "127.0.0.1"}, {"port", port}};
}

// A raw transport and the socat peer it connects to.
struct RawLink {
    // Members are destroyed in reverse order, so the transport goes before the peer it is
    // connected to.
    SocatPeer peer;
    SocketTransport transport{SocketTransport::Mode::Raw};
    TransportReports reports;

    void connect()
    {
        // Attached before start(), because the "Connecting…" status is expected as soon as start()
        // returns.
        reports.attach(transport);
        transport.start(tcpSession(peer.listenPort), QString(), 80, 24);
    }
};

// The length is given because the literal holds a NUL, which would otherwise end it after four
// bytes. The 255 bytes and the CR NUL are sequences a Telnet parser would alter; raw mode must
// not.
const QByteArray binaryBytes("\xff\r\n\r\0\xff\xfd\x18 end", 12);

// An RLogin server: takes the connection string, then acknowledges with one zero byte
// as the first byte of its first packet.
struct RloginLink {
    ScriptedPeer peer;
    SocketTransport transport{SocketTransport::Mode::RLogin};
    TransportReports reports;
    QString error;

    // Returns true once the whole handshake has arrived, leaving the connection open and the
    // acknowledgement unsent, so each test decides what the server's first packet holds.
    bool open(const QJsonObject &overrides = {}, int cols = 80, int rows = 24)
    {
        if (!peer.start()) {
            error = peer.lastError();
            return false;
        }
        reports.attach(transport);
        QJsonObject session = tcpSession(peer.port(), QStringLiteral("RLogin"));
        // insert() replaces an existing key, so an override wins over the default host, port or
        // protocol.
        for (auto it = overrides.begin(); it != overrides.end(); ++it)
            session.insert(it.key(), it.value());
        transport.start(session, QString(), cols, rows);
        if (!peer.accept())
            return false;
        QDeadlineTimer deadline(5000);
        // The handshake has exactly four NULs: one leading, then one after each of client user,
        // server user and terminal/speed. Counting them finds its end without knowing the field
        // lengths, which works because NULs inside fields are removed before sending.
        while (peer.received.count('\0') < 4 && !deadline.hasExpired())
            QTest::qWait(5);
        // Moved out of the peer's buffer, so that `received` afterwards holds only what the client
        // sends after the handshake.
        handshake = peer.received;
        peer.received.clear();
        return handshake.count('\0') == 4;
    }

    // Urgent data as an rlogind sends its control bytes.
    bool sendUrgent(char control)
    {
        // Goes straight to the descriptor because QTcpSocket offers no call for urgent data. The
        // byte bypasses Qt's write buffer, so earlier peer writes need their flush() to stay ahead
        // of it.
        return ::send(int(peer.client->socketDescriptor()), &control, 1, MSG_OOB) == 1;
    }

    // Whatever the client wrote once a marker sent by the client itself arrives.
    QByteArray sentBefore(const QByteArray &marker)
    {
        // TCP keeps order, so anything the transport wrote earlier stands before the marker. An
        // empty result therefore proves that nothing was sent, without waiting for a silence. The
        // marker stays in `received`; clear that before the next exact comparison.
        transport.send(marker);
        // The text returned here differs from anything a test expects, so a lost marker cannot
        // pass for "nothing was sent".
        if (!peer.receivedEndsWith(marker))
            return QByteArrayLiteral("<marker missing>");
        return peer.received.chopped(marker.size());
    }

    QByteArray handshake;
};

} // namespace

class TransportSocketTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rawTcpPassesEveryByteUnchanged();
    void smallPacketsGoOutAtOnce_data();
    void smallPacketsGoOutAtOnce();
    void aPeerThatClosesEndsTheConnectionInOrder();
    void socketErrorsNameThePeer_data();
    void socketErrorsNameThePeer();
    void stopAndDestructionReportNothing();
    void sendingWhileNotRunningWritesNothing();
    void theHandshakeFollowsTheSessionFields_data();
    void theHandshakeFollowsTheSessionFields();
    void theWindowMessageIsRowsThenColumns();
    void onlyTheFirstPacketLosesItsLeadingZero();
    void windowSizesFlowOnlyAfterTheServerAsks();
    void urgentBytesNeverReachTheTerminal();
    void garbageAfterTheHandshakeIsPlainData();
    void aFloodIsTakenInBoundedTurns();
    void fourFloodsShareOneTurn();
    void everyByteBeforeThePeersEndIsDeliveredBeforeTheEnd();
};

void TransportSocketTest::rawTcpPassesEveryByteUnchanged()
{
    RawLink echo;
    START_SOCAT(startListener(QStringLiteral("SYSTEM:cat")), echo.peer);
    echo.connect();
    // No event loop has run since start(), so the connection cannot have been reported yet and the
    // list must hold this one entry.
    QCOMPARE(echo.reports.statuses, QStringList({"Connecting…"}));
    QTRY_VERIFY(echo.transport.running);
    QVERIFY(echo.transport.ready);
    QCOMPARE(echo.reports.statuses, QStringList({"Connecting…", "Connected"}));
    echo.transport.send(binaryBytes);
    // The echo may come back in several pieces; the comparison is retried until the collected
    // bytes match.
    QTRY_COMPARE(echo.reports.data, binaryBytes);
}

void TransportSocketTest::smallPacketsGoOutAtOnce_data()
{
    QTest::addColumn<SocketTransport::Mode>("mode");
    QTest::addColumn<QString>("protocol");
    QTest::newRow("raw TCP") << SocketTransport::Mode::Raw << QStringLiteral("Raw TCP");
    QTest::newRow("Telnet") << SocketTransport::Mode::Telnet << QStringLiteral("Telnet");
    QTest::newRow("RLogin") << SocketTransport::Mode::RLogin << QStringLiteral("RLogin");
}

// A transfer's acknowledgements and a user's keys are small writes; held back under
// Nagle's algorithm they waited for the host's delayed acknowledgement, and a Zmodem
// upload over Telnet spent most of its time in those 40 ms waits.
void TransportSocketTest::smallPacketsGoOutAtOnce()
{
    QFETCH(SocketTransport::Mode, mode);
    QFETCH(QString, protocol);
    ScriptedPeer peer;
    QVERIFY2(peer.start(), qPrintable(peer.lastError()));
    SocketTransport transport(mode);
    TransportReports reports;
    reports.attach(transport);
    transport.start(tcpSession(peer.port(), protocol), QString(), 80, 24);
    QVERIFY2(peer.accept(), qPrintable(peer.lastError()));
    // The peer never writes here, so in the RLogin row this also shows that `running` follows from
    // the connection and does not wait for the server's zero byte.
    QTRY_VERIFY(transport.running);
    QCOMPARE(noDelayTowards(peer.port()), 1);
}

void TransportSocketTest::aPeerThatClosesEndsTheConnectionInOrder()
{
    RawLink once;
    START_SOCAT(startListener(QStringLiteral("SYSTEM:'printf last-words'")), once.peer);
    once.connect();
    const TransportReports &reports = once.reports;
    // The finish is awaited first and the data compared without a retry, so bytes that arrived
    // after the finish report would fail the test.
    QTRY_COMPARE(reports.finishedCount, 1);
    QCOMPARE(reports.data, QByteArray("last-words"));
    QCOMPARE(reports.code, 0);
    QCOMPARE(reports.reason, QStringLiteral("Remote endpoint closed the connection."));
    // `running` must already be false inside the finish callback, so that a handler which looks at
    // it there sees a dead connection.
    QVERIFY(!reports.runningAtFinish);
    // Gives a second finish report time to show up; one close must be reported once.
    QTest::qWait(50);
    QCOMPARE(reports.finishedCount, 1);
}

void TransportSocketTest::socketErrorsNameThePeer_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("reason");
    QTest::newRow("connection refused") << "127.0.0.1" << true << "Cannot connect to 127.0.0.1:%1: Connection refused";
    // The empty host leaves nothing before the colon: with port 23 the text becomes "Cannot
    // connect to :23: Host not found".
    QTest::newRow("no host name") << "" << false << "Cannot connect to :%1: Host not found";
}

void TransportSocketTest::socketErrorsNameThePeer()
{
    QFETCH(QString, host);
    QFETCH(bool, refused);
    QFETCH(QString, reason);
    SocketTransport transport(SocketTransport::Mode::Telnet);
    TransportReports reports;
    reports.attach(transport);
    // The refused row needs a port without a listener, picked at run time. The other row fails at
    // the name lookup, so its port matters only for the message.
    const int port = refused ? peerFreePort() : 23;
    transport.start(QJsonObject{{"host", host}, {"port", port}}, QString(), 80, 24);
    QTRY_COMPARE(reports.finishedCount, 1);
    // A failed connection ends with -1, while a close by the peer ends with 0.
    QCOMPARE(reports.code, -1);
    QCOMPARE(reports.reason, reason.arg(port));
    QVERIFY(!transport.running);
    QVERIFY(!reports.runningAtFinish);
    QTest::qWait(50);
    QCOMPARE(reports.finishedCount, 1);
}

void TransportSocketTest::stopAndDestructionReportNothing()
{
    SocketTransport idle(SocketTransport::Mode::RLogin);
    // stop() must be harmless before any start() and when repeated.
    idle.stop();
    idle.stop();
    QVERIFY(!idle.running);

    ScriptedPeer peer;
    QVERIFY2(peer.start(), qPrintable(peer.lastError()));
    // Declared outside the block so that it outlives the transport, and checked after the block so
    // that the destructor is covered as well as stop().
    TransportReports stopped;
    {
        auto transport = std::make_unique<SocketTransport>(SocketTransport::Mode::Raw);
        transport->start(tcpSession(peer.port()), QString(), 80, 24);
        QVERIFY(peer.accept());
        QTRY_VERIFY(transport->running);
        // Attached only after the connection is up: the "Connecting…" and "Connected" statuses
        // would otherwise break silent().
        stopped.attach(*transport);
        transport->stop();
        QVERIFY(!transport->running);
        transport->stop();
        // Written before the event loop has run again, so the peer may not have noticed the close
        // yet. Waiting for its disconnect also gives these bytes their chance to be delivered by
        // mistake.
        peer.write("too late");
        QTRY_COMPARE(peer.client->state(), QAbstractSocket::UnconnectedState);
    }
    QVERIFY(stopped.silent());

    TransportReports destroyed;
    auto transport = std::make_unique<SocketTransport>(SocketTransport::Mode::RLogin);
    transport->start(tcpSession(peer.port()), QString(), 80, 24);
    QVERIFY(peer.accept());
    QTRY_VERIFY(transport->running);
    destroyed.attach(*transport);
    // The transport is destroyed with no event loop turn in between, so data may be on its way to
    // a socket that is going away.
    peer.write(QByteArray("\0banner", 7));
    transport.reset();
    QTRY_COMPARE(peer.client->state(), QAbstractSocket::UnconnectedState);
    QTest::qWait(20);
    QVERIFY(destroyed.silent());
}

void TransportSocketTest::sendingWhileNotRunningWritesNothing()
{
    ScriptedPeer peer;
    QVERIFY2(peer.start(), qPrintable(peer.lastError()));
    SocketTransport transport(SocketTransport::Mode::Raw);
    transport.send("before start");
    transport.start(tcpSession(peer.port()), QString(), 80, 24);
    // Connecting needs the event loop, so this send falls between start() and `running`. It must
    // be dropped, not queued for later.
    transport.send("while connecting");
    QVERIFY(peer.accept());
    QTRY_VERIFY(transport.running);
    transport.send("open");
    QVERIFY(peer.receivedEndsWith("open"));
    transport.stop();
    transport.send("after stop");
    // Once the peer has seen the close, nothing more can arrive, which makes the exact comparison
    // below final.
    QTRY_COMPARE(peer.client->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(peer.received, QByteArray("open"));
}

void TransportSocketTest::theHandshakeFollowsTheSessionFields_data()
{
    QTest::addColumn<QJsonObject>("fields");
    QTest::addColumn<QByteArray>("handshake");

    // Both users are empty, so three NULs stand together: 3 + 15 for "ansi-bbs/115200" + 1 closing
    // NUL = 19 bytes.
    QTest::newRow("defaults") << QJsonObject() << QByteArray("\0\0\0ansi-bbs/115200\0", 19);
    QTest::newRow("all fields") << QJsonObject{{"rloginClientUser", "secret"}, {"username", "sysop"},
                                               {"terminal", "vt100"}, {"rloginSpeed", 9600}}
                                << QByteArray("\0secret\0sysop\0vt100/9600\0", 25);
    // Speeds of zero or below fall back to 115200.
    QTest::newRow("speed 0") << QJsonObject{{"rloginSpeed", 0}} << QByteArray("\0\0\0ansi-bbs/115200\0", 19);
    QTest::newRow("negative speed") << QJsonObject{{"rloginSpeed", -300}}
                                    << QByteArray("\0\0\0ansi-bbs/115200\0", 19);
    // A NUL kept inside a name would end the field early and shift those after it. The name
    // becomes "ab": 2 + 2 + 1 + 15 + 1 = 21 bytes.
    QTest::newRow("NUL characters are removed")
        << QJsonObject{{"username", QStringLiteral("a") + QChar(0) + QStringLiteral("b")}}
        << QByteArray("\0\0ab\0ansi-bbs/115200\0", 21);
    // The umlaut takes one byte, 0xf6, where UTF-8 would take two.
    QTest::newRow("Latin-1") << QJsonObject{{"username", QStringLiteral("J\u00f6rg")}}
                             << QByteArray("\0\0J\xf6rg\0ansi-bbs/115200\0", 23);
    QByteArray longName(300, 'n');
    QTest::newRow("a long user is cut to 255 bytes")
        << QJsonObject{{"username", QString::fromLatin1(longName)}}
        << QByteArray("\0\0", 2) + longName.left(255) + QByteArray("\0ansi-bbs/115200\0", 17);
    // The limit applies to "terminal/speed" as one field: 260 letters plus "/115200" are cut to
    // 255 letters, so the slash and speed vanish entirely.
    QTest::newRow("the terminal and speed are cut together")
        << QJsonObject{{"terminal", QString(260, 't')}}
        << QByteArray("\0\0\0", 3) + QByteArray(255, 't') + QByteArray(1, '\0');
}

// Through a live connection, so what is checked is what the server gets.
void TransportSocketTest::theHandshakeFollowsTheSessionFields()
{
    QFETCH(QJsonObject, fields);
    QFETCH(QByteArray, handshake);
    RloginLink link;
    QVERIFY2(link.open(fields), qPrintable(link.error));
    QCOMPARE(link.handshake, handshake);
    // The defaults are repeated because the builder takes plain values. Speeds 0 and -300 reach it
    // unchanged, so the fallback to 115200 must happen inside the builder.
    QCOMPARE(SocketTransport::rloginHandshake(fields.value("rloginClientUser").toString(),
                                              fields.value("username").toString(),
                                              fields.value("terminal").toString("ansi-bbs"),
                                              fields.value("rloginSpeed").toInt(115200)),
             handshake);
}

void TransportSocketTest::theWindowMessageIsRowsThenColumns()
{
    // Arguments are columns then rows, the message the reverse, each as two bytes with the high
    // byte first: 24 is 00 18, 80 is 00 50. Four zero bytes fill the rest.
    QCOMPARE(SocketTransport::rloginWindow(80, 24), QByteArray("\xff\xffss\0\x18\0\x50\0\0\0\0", 12));
    // Sizes keep only their low 16 bits: 0x11234 columns are sent as 12 34, and 300 rows as 01 2c.
    QCOMPARE(SocketTransport::rloginWindow(0x1234 + 0x10000, 300),
             QByteArray("\xff\xffss\x01\x2c\x12\x34\0\0\0\0", 12));
}

void TransportSocketTest::onlyTheFirstPacketLosesItsLeadingZero()
{
    RloginLink link;
    QVERIFY2(link.open(), qPrintable(link.error));
    link.peer.write(QByteArray("\0Welcome\r\n", 10));
    // Waiting here keeps the next write from being read together with this one, so its zero byte
    // really starts a later packet.
    QTRY_COMPARE(link.reports.data, QByteArray("Welcome\r\n"));
    link.peer.write(QByteArray("\0later", 6));
    QTRY_COMPARE(link.reports.data, QByteArray("Welcome\r\n\0later", 15));

    // A server that skips the acknowledgement: its first byte is kept.
    RloginLink bare;
    QVERIFY2(bare.open(), qPrintable(bare.error));
    bare.peer.write("login: ");
    QTRY_COMPARE(bare.reports.data, QByteArray("login: "));
}

void TransportSocketTest::windowSizesFlowOnlyAfterTheServerAsks()
{
    RloginLink link;
    QVERIFY2(link.open({}, 100, 30), qPrintable(link.error));
    link.peer.write(QByteArray("\0", 1));
    // Not sent yet, but it must be remembered: the answer to the request below carries 90 by 20,
    // not the 100 by 30 given at start.
    link.transport.resize(90, 20);
    QCOMPARE(link.sentBefore("|"), QByteArray());

    link.peer.received.clear();
    // The urgent byte 0x80 is the server's request for window sizes. It is answered at once and
    // leaves later resizes enabled.
    QVERIFY(link.sendUrgent('\x80'));
    QVERIFY(link.peer.receivedEndsWith(SocketTransport::rloginWindow(90, 20)));
    // Comparing the whole buffer, not just its end, shows that one request brings one message.
    QCOMPARE(link.peer.received, SocketTransport::rloginWindow(90, 20));
    link.peer.received.clear();
    link.transport.resize(132, 50);
    QCOMPARE(link.sentBefore("|"), SocketTransport::rloginWindow(132, 50));
    QVERIFY(link.transport.rloginWindowWanted);
}

void TransportSocketTest::urgentBytesNeverReachTheTerminal()
{
    RloginLink link;
    QVERIFY2(link.open(), qPrintable(link.error));
    link.peer.write(QByteArray("\0one ", 5));
    QTRY_COMPARE(link.reports.data, QByteArray("one "));
    // A flush byte (0x02) is read and dropped; no window is asked for.
    QVERIFY(link.sendUrgent('\x02'));
    link.peer.write("two");
    QTRY_COMPARE(link.reports.data, QByteArray("one two"));
    // Only the 0x80 request may switch window messages on; the marker check that follows confirms
    // that nothing was written either.
    QVERIFY(!link.transport.rloginWindowWanted);
    QCOMPARE(link.sentBefore("|"), QByteArray());
    // The notifier still listens after a byte it did not act on.
    link.peer.received.clear();
    QVERIFY(link.sendUrgent('\x80'));
    QVERIFY(link.peer.receivedEndsWith(SocketTransport::rloginWindow(80, 24)));
    QCOMPARE(link.reports.data, QByteArray("one two"));
}

void TransportSocketTest::garbageAfterTheHandshakeIsPlainData()
{
    RloginLink link;
    QVERIFY2(link.open(), qPrintable(link.error));
    QByteArray garbage;
    for (int i = 0; i < 4096; ++i)
        garbage.append(char((i * 131 + 7) & 0xff));
    // A nonzero first byte keeps the leading-zero rule out of play, so the output must equal the
    // input in full. The zeros further in must survive.
    garbage[0] = 'G';
    // Shaped like a window message but sent as ordinary data by the server, so it must reach the
    // terminal untouched.
    garbage += QByteArray("\xff\xffss\0\0\0\0\0\0\0\0", 12);
    link.peer.write(garbage);
    QTRY_COMPARE(link.reports.data.size(), garbage.size());
    QCOMPARE(link.reports.data, garbage);
    QVERIFY(link.transport.running);
    link.peer.client->disconnectFromHost();
    QTRY_COMPARE(link.reports.finishedCount, 1);
    QCOMPARE(link.reports.code, 0);
}

void TransportSocketTest::aFloodIsTakenInBoundedTurns()
{
    SocatPeer peer;
    START_SOCAT(startListener(QStringLiteral("SYSTEM:'exec yes'")), peer);
    SocketTransport transport(SocketTransport::Mode::Raw);
    FloodTurns turns;
    turns.attach(transport);
    transport.start(tcpSession(peer.listenPort), QString(), 80, 24);
    QVERIFY(turns.run(16 * 1024 * 1024, 60000));
    // Between turns the rest waits in the kernel and the peer, not in our buffer.
    QVERIFY2(turns.largestTurn <= FloodTurns::turnLimit, qPrintable(QString::number(turns.largestTurn)));
    // Bounds Qt's own read buffer too: without a limit there, the socket would keep pulling the
    // flood into memory between turns.
    QVERIFY(transport.socket.bytesAvailable() <= TransportTurn::turnBytes);
    QVERIFY(transport.running);
}

void TransportSocketTest::fourFloodsShareOneTurn()
{
    // Four tabs flooding at once take no more in one turn of the event loop than one
    // tab does; a budget per tab would let them take four times as much.
    std::array<SocatPeer, 4> peers;
    // Held by pointer so that each transport can be created with its mode once its own peer is
    // listening.
    std::array<std::unique_ptr<SocketTransport>, 4> transports;
    std::array<qint64, 4> received{};
    FloodTurns turns;
    for (size_t i = 0; i < peers.size(); ++i) {
        START_SOCAT(startListener(QStringLiteral("SYSTEM:'exec yes'")), peers[i]);
        transports[i] = std::make_unique<SocketTransport>(SocketTransport::Mode::Raw);
        // All four feed one shared counter, so a turn is measured as their sum. `received` is kept
        // per transport to tell when each has begun.
        transports[i]->onData = [&turns, &received, i](const QByteArray &bytes) {
            received[i] += bytes.size();
            turns.took(bytes.size());
        };
        transports[i]->start(tcpSession(peers[i].listenPort), QString(), 80, 24);
    }
    // Every peer has started its flood before the turns are measured.
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(received.begin(), received.end(), [](qint64 bytes) { return bytes > 0; }),
                             60000);
    // Measuring begins again with all four floods under way, and the target is the running total
    // plus 32 MiB.
    turns.restart();
    QVERIFY(turns.run(turns.received + 32 * 1024 * 1024, 120000));
    QVERIFY2(turns.largestTurn <= FloodTurns::turnLimit, qPrintable(QString::number(turns.largestTurn)));
    for (const std::unique_ptr<SocketTransport> &transport : transports)
        QVERIFY(transport->running);
}

void TransportSocketTest::everyByteBeforeThePeersEndIsDeliveredBeforeTheEnd()
{
    // The peer writes two megabytes and closes while most of it still waits here.
    SocatPeer peer;
    START_SOCAT(startListener(QStringLiteral("SYSTEM:'seq 1 300000'")), peer);
    SocketTransport transport(SocketTransport::Mode::Raw);
    TransportReports reports;
    reports.attach(transport);
    FloodTurns turns;
    // A copy of the recorder's callback, taken after attach() and before the replacement, so the
    // wrapper can pass bytes on to it and count them as well.
    const auto record = transport.onData;
    transport.onData = [&](const QByteArray &bytes) {
        record(bytes);
        turns.took(bytes.size());
    };
    transport.start(tcpSession(peer.listenPort), QString(), 80, 24);
    // The lines add up to 1,988,895 bytes; 200,001 of them are six digits and a newline, which is
    // 1,400,007 bytes alone.
    QByteArray expected;
    for (int i = 1; i <= 300000; ++i)
        expected += QByteArray::number(i) + '\n';
    turns.run(expected.size(), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(reports.finishedCount, 1, 10000);
    // Sizes come first, so a short delivery fails with two readable numbers before the contents
    // are compared.
    QCOMPARE(reports.data.size(), expected.size());
    QVERIFY(reports.data == expected);
    QVERIFY(!reports.dataAfterFinish);
    QVERIFY(!reports.runningAtFinish);
    QCOMPARE(reports.code, 0);
    QCOMPARE(reports.reason, QStringLiteral("Remote endpoint closed the connection."));
    // The limit also holds for what is drained around the close: the peer's end must not cause one
    // large final delivery.
    QVERIFY2(turns.largestTurn <= FloodTurns::turnLimit, qPrintable(QString::number(turns.largestTurn)));
}

// Runs on a core application without a GUI, so no display is needed.
QTEST_GUILESS_MAIN(TransportSocketTest)
#include "tst_transport_socket.moc"
