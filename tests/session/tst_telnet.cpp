/*
 * Checks the Telnet side of SocketTransport: option negotiation, the escaping of data both ways,
 * window size, break and urgent data. Bytes reach the transport from a scripted peer on a local
 * socket or straight through parse(); the data it passes on gathers in TransportReports, and its
 * answers gather in peer.received. Most tests open a TelnetLink, note how much the peer has
 * received, provoke something and let settle() return what was sent since. settle() uses a refused
 * option as an end marker, so it needs a connection whose offer has already arrived. Two tests
 * talk to a real telnetd behind socat instead.
 */
#include "session/transport_socket.h"
#include "tst_transport_socket_peers.h"

#include <QJsonObject>
#include <QTest>

#include <sys/socket.h>

namespace {

const QByteArray offer("\xff\xfb\x03\xff\xfd\x03", 6);  // IAC WILL SGA, IAC DO SGA

// Lets the tests write protocol bytes as decimal numbers. It adds nothing itself: the leading 255
// of a command and the doubling of a data byte 255 must both be in the list.
QByteArray iac(std::initializer_list<int> bytes)
{
    QByteArray out;
    for (const int b : bytes)
        out.append(char(b));
    return out;
}

// A Telnet transport connected to a scripted server. Every open() is a fresh
// connection of the same transport, as a reconnect would be.
struct TelnetLink {
    ScriptedPeer peer;
    SocketTransport transport{SocketTransport::Mode::Telnet};
    TransportReports reports;
    // The option number for the next settle(). It has to be a new one each time, because an
    // earlier refusal of the same option could be mistaken for the answer, and the transport stops
    // refusing an option after three times.
    int nextSentinel = 100;
    QString error;

    // Returns true once the client's offer is in peer.received, so a test can pass offer.size() to
    // settle() to skip it. Keys in overrides replace the defaults of the same name.
    bool open(const QJsonObject &overrides = {}, int cols = 80, int rows = 24)
    {
        // The server starts listening on the first call only; later calls connect to the same
        // port.
        if (!peer.server.isListening() && !peer.start()) {
            error = peer.lastError();
            return false;
        }
        // Fresh reports are attached before start(), or the first status, "Connecting…", would be
        // missed.
        reports = TransportReports();
        reports.attach(transport);
        QJsonObject session{{"protocol", "Telnet"}, {"host", "127.0.0.1"}, {"port", peer.port()}};
        for (auto it = overrides.begin(); it != overrides.end(); ++it)
            session.insert(it.key(), it.value());
        transport.start(session, QString(), cols, rows);
        // The refusal counts start over with the connection, so the numbers may be used again.
        nextSentinel = 100;
        if (!peer.accept() || !peer.receivedEndsWith(offer)) {
            error = QStringLiteral("No Telnet offer arrived: ") + QString::fromLatin1(peer.received.toHex(' '));
            return false;
        }
        return true;
    }

    // What the client sent after `from`, once everything before a fresh sentinel
    // request has been answered: an unsupported DO is always refused at once.
    QByteArray settle(qsizetype from)
    {
        const int option = nextSentinel++;
        // 253 is DO, and the expected answer 252 is WONT. The transport handles its input in
        // order, so the replies to earlier bytes lie ahead of this refusal.
        peer.write(iac({255, 253, option}));
        const QByteArray refusal = iac({255, 252, option});
        // On a timeout the result is a readable text that matches no expected bytes, so the
        // caller's comparison fails and shows what did arrive.
        if (!peer.receivedEndsWith(refusal))
            return QByteArrayLiteral("<no answer to the sentinel>") + peer.received.toHex(' ');
        // With from = 6 and 12 bytes received, 12 - 6 - 3 leaves the 3 bytes between the offer and
        // the refusal. If nothing was sent in between, the result is empty.
        return peer.received.mid(from, peer.received.size() - from - refusal.size());
    }
};

} // namespace

class TelnetTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theOfferIsSentOnConnectAndNothingElse();
    void theParserSeparatesDataFromCommands_data();
    void theParserSeparatesDataFromCommands();
    void plainTextArrivesInOneCallPerBlock();
    void anOverlongSubnegotiationIsCutButStillEnds();
    void aSubnegotiationWithoutEndSwallowsNoMemoryAndNoLaterConnection();
    void sentDataIsPaddedAndEscaped_data();
    void sentDataIsPaddedAndEscaped();
    void aResizeSendsTheWindowOnlyOnceNawsIsAgreed();
    void aTerminalNameWithByte255IsSentDoubled();
    void aResizeBeforeStartIsReplacedByTheStartSize();
    void aBreakIsIacBrkOnlyInTelnetMode();
    void aFreshConnectionNegotiatesFromNothing();
    void aRealTelnetServerSeesTheTerminalTypeAndWindowSize();
    void urgentDataStaysInTheStream_data();
    void urgentDataStaysInTheStream();
    void aFlushOverARealTelnetServerLeavesNoStrayByte_data() { telnetFlushRows(); }
    void aFlushOverARealTelnetServerLeavesNoStrayByte();
};

void TelnetTest::theOfferIsSentOnConnectAndNothingElse()
{
    TelnetLink link;
    QVERIFY2(link.open(), qPrintable(link.error));
    QVERIFY(link.transport.running);
    QVERIFY(link.transport.ready);
    QCOMPARE(link.reports.statuses, QStringList({"Connecting…", "Connected"}));
    // Counting from 0 takes in the whole connection, so an extra byte before or after the offer
    // would show.
    QCOMPARE(link.settle(0), offer);
    // An offer is not an agreement: both sets stay empty until the server answers, and the refused
    // sentinel does not enter them either.
    QVERIFY(link.transport.localOptions.isEmpty());
    QVERIFY(link.transport.remoteOptions.isEmpty());
}

void TelnetTest::theParserSeparatesDataFromCommands_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("replies");
    QTest::addColumn<bool>("naws");

    // The size open() starts with, 80 columns by 24 rows, each as two bytes with the high one
    // first, between IAC SB NAWS and IAC SE.
    const QByteArray nawsSize = iac({255, 250, 31, 0, 80, 0, 24, 255, 240});
    // The explicit length is needed because the NUL would otherwise end the literal.
    QTest::newRow("CR NUL becomes CR") << QByteArray("a\r\0b", 4) << QByteArray("a\rb") << QByteArray() << true;
    QTest::newRow("CR LF stays") << QByteArray("a\r\nb") << QByteArray("a\r\nb") << QByteArray() << true;
    QTest::newRow("NUL not after CR is data") << QByteArray("a\0b", 3) << QByteArray("a\0b", 3) << QByteArray() << true;
    // WILL BINARY is accepted with DO, and from then on the NUL after a CR is data and has to get
    // through.
    QTest::newRow("CR NUL stays after the server's BINARY")
        << iac({255, 251, 0}) + QByteArray("\r\0", 2) << QByteArray("\r\0", 2) << iac({255, 253, 0}) << true;
    // The first two 255 make one data byte, so the 253 after them is data as well and not the
    // start of a DO.
    QTest::newRow("IAC IAC is one data byte") << iac({'x', 255, 255, 253, 'y'}) << iac({'x', 255, 253, 'y'})
                                              << QByteArray() << true;
    // The 255 stands between CR and NUL, so the NUL no longer belongs to the CR and is kept.
    QTest::newRow("an escaped 255 after CR does not start CR NUL")
        << iac({13, 255, 255, 0}) << iac({13, 255, 0}) << QByteArray() << true;
    QTest::newRow("NOP, GA and DM carry nothing")
        << iac({'a', 255, 241, 'b', 255, 249, 'c', 255, 242}) << QByteArray("abc") << QByteArray() << true;
    // The first DO is confirmed even though the client has already offered the option; the second
    // changes nothing and gets no answer, which keeps two sides from confirming each other without
    // end.
    QTest::newRow("DO SGA after our own offer is answered once")
        << iac({255, 253, 3, 255, 253, 3}) << QByteArray() << iac({255, 251, 3}) << true;
    QTest::newRow("WILL SGA after our own offer is answered once")
        << iac({255, 251, 3, 255, 251, 3}) << QByteArray() << iac({255, 253, 3}) << true;
    QTest::newRow("WILL ECHO between data") << iac({'o', 255, 251, 1, 'k'}) << QByteArray("ok") << iac({255, 253, 1})
                                            << true;
    QTest::newRow("DO NAWS brings the size at once")
        << iac({255, 253, 31}) << QByteArray() << iac({255, 251, 31}) + nawsSize << true;
    QTest::newRow("DO NAWS refused while naws is off")
        << iac({255, 253, 31}) << QByteArray() << iac({255, 252, 31}) << false;
    // The first DONT meets nothing agreed and stays unanswered, DO brings WILL, and the second
    // DONT then brings WONT.
    QTest::newRow("DONT withdraws only what was agreed")
        << iac({255, 254, 0, 255, 253, 0, 255, 254, 0}) << QByteArray() << iac({255, 251, 0, 255, 252, 0}) << true;
    QTest::newRow("WONT withdraws only what was agreed")
        << iac({255, 252, 1, 255, 251, 1, 255, 252, 1}) << QByteArray() << iac({255, 253, 1, 255, 254, 1}) << true;
    // The terminal type is something the client tells the server, so a server that offers it is
    // refused with DONT.
    QTest::newRow("the server may not do TTYPE")
        << iac({255, 251, 24}) << QByteArray() << iac({255, 254, 24}) << true;
    // Four DO and four WILL for option 5 alternate. Each direction has its own count of three, so
    // six answers go out and the last pair gets none.
    QTest::newRow("three refusals per direction, then silence")
        << iac({255, 253, 5, 255, 251, 5, 255, 253, 5, 255, 251, 5, 255, 253, 5, 255, 251, 5, 255, 253, 5, 255,
                251, 5})
        << QByteArray() << iac({255, 252, 5, 255, 254, 5, 255, 252, 5, 255, 254, 5, 255, 252, 5, 255, 254, 5})
        << true;
    QTest::newRow("TTYPE SEND is answered with the terminal")
        << iac({'[', 255, 250, 24, 1, 255, 240, ']'}) << QByteArray("[]")
        << iac({255, 250, 24, 0}) + QByteArray("xterm-256color") + iac({255, 240}) << true;
    // Unescaped, the content is 24 255 1. The byte after 24 is not 1, so this is no SEND and no
    // terminal name goes out.
    QTest::newRow("an escaped IAC inside a subnegotiation")
        << iac({255, 250, 24, 255, 255, 1, 255, 240, 'z'}) << QByteArray("z") << QByteArray() << true;
    // With 255 and 7 dropped, 24 1 is left, which is a valid SEND and is answered.
    QTest::newRow("IAC and a stray byte inside a subnegotiation are dropped")
        << iac({255, 250, 24, 255, 7, 1, 255, 240}) << QByteArray()
        << iac({255, 250, 24, 0}) + QByteArray("xterm-256color") + iac({255, 240}) << true;
    QTest::newRow("other subnegotiations are ignored")
        << iac({255, 250, 32, 1, 255, 240, 'q'}) << QByteArray("q") << QByteArray() << true;
}

// Every input is also fed cut in two at every position: a command split across
// received blocks must work as if it came whole.
void TelnetTest::theParserSeparatesDataFromCommands()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, replies);
    QFETCH(bool, naws);

    TelnetLink link;
    // Both ends are included: cut 0 and cut input.size() feed the whole input beside an empty
    // block.
    for (qsizetype cut = 0; cut <= input.size(); ++cut) {
        // A new connection for each cut, so that options agreed and refusals counted in one round
        // do not change the replies in the next.
        QVERIFY2(link.open(QJsonObject{{"naws", naws}}), qPrintable(link.error));
        // parse() is called directly because a socket could join the two parts again or split them
        // elsewhere.
        link.transport.parse(input.left(cut));
        link.transport.parse(input.mid(cut));
        const QByteArray sent = link.settle(offer.size());
        QVERIFY2(link.reports.data == data,
                 qPrintable(QStringLiteral("cut %1: data %2").arg(cut).arg(QString::fromLatin1(link.reports.data.toHex(' ')))));
        QVERIFY2(sent == replies,
                 qPrintable(QStringLiteral("cut %1: replies %2").arg(cut).arg(QString::fromLatin1(sent.toHex(' ')))));
    }
}

void TelnetTest::plainTextArrivesInOneCallPerBlock()
{
    TelnetLink link;
    QVERIFY2(link.open(), qPrintable(link.error));
    // The CR is passed on at once rather than held back; the NUL that opens the next block is then
    // recognised as its padding and dropped.
    link.transport.parse(QByteArray("one\r"));
    link.transport.parse(QByteArray("\0two\xff\xff", 6));
    // Neither the dropped NUL nor the escaped 255 splits the second block into more calls.
    QCOMPARE(link.reports.dataCalls, 2);
    QCOMPARE(link.reports.data, QByteArray("one\rtwo\xff"));
}

void TelnetTest::anOverlongSubnegotiationIsCutButStillEnds()
{
    TelnetLink link;
    QVERIFY2(link.open(QJsonObject{{"terminal", "vt100"}}), qPrintable(link.error));
    // TTYPE SEND followed by 5000 more bytes: the kept 4096 still begin with 24 1.
    const QByteArray body = iac({24, 1}) + QByteArray(5000, 'x');
    link.peer.write(iac({255, 250}) + body + iac({255, 240}) + QByteArray("after"));
    const QByteArray answer = iac({255, 250, 24, 0}) + QByteArray("vt100") + iac({255, 240});
    // The answer shows that the end was found past the limit and that the request was still read
    // from the bytes that were kept.
    QVERIFY(link.peer.receivedEndsWith(answer));
    QTRY_COMPARE(link.reports.data, QByteArray("after"));
    QCOMPARE(link.transport.subnegotiation.size(), telnet::subnegotiationLimit);
}

void TelnetTest::aSubnegotiationWithoutEndSwallowsNoMemoryAndNoLaterConnection()
{
    TelnetLink link;
    QVERIFY2(link.open(), qPrintable(link.error));
    // A megabyte with no IAC SE: the buffer must stop growing at the limit, and none of it may
    // come out as data.
    link.peer.write(iac({255, 250, 24}) + QByteArray(1 << 20, '\x01'));
    QTRY_COMPARE(link.transport.subnegotiation.size(), telnet::subnegotiationLimit);
    QVERIFY(link.reports.data.isEmpty());
    QVERIFY(link.transport.running);
    // The server gives up and closes: an orderly end, and the next connection starts clean.
    link.peer.client->disconnectFromHost();
    QTRY_COMPARE(link.reports.finishedCount, 1);
    QCOMPARE(link.reports.code, 0);
    QCOMPARE(link.reports.reason, QStringLiteral("Remote endpoint closed the connection."));
    QVERIFY2(link.open(), qPrintable(link.error));
    // If the open subnegotiation outlived its connection, this text would be swallowed and not
    // reported.
    link.peer.write(QByteArray("fresh"));
    QTRY_COMPARE(link.reports.data, QByteArray("fresh"));
}

void TelnetTest::sentDataIsPaddedAndEscaped_data()
{
    QTest::addColumn<bool>("bareCr");
    QTest::addColumn<bool>("binary");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("wire");

    QTest::newRow("CR LF stays") << false << false << QByteArray("ls\r\n") << QByteArray("ls\r\n");
    QTest::newRow("a lone CR gets a NUL") << false << false << QByteArray("a\rb") << QByteArray("a\r\0b", 4);
    QTest::newRow("a CR at the end gets a NUL") << false << false << QByteArray("ls\r") << QByteArray("ls\r\0", 4);
    // The first CR is not followed by LF and gets a NUL, while the second belongs to the LF and
    // stays as it is.
    QTest::newRow("CR CR LF") << false << false << QByteArray("\r\r\n") << QByteArray("\r\0\r\n", 4);
    QTest::newRow("255 is doubled") << false << false << iac({'a', 255, 'b'}) << iac({'a', 255, 255, 'b'});
    // Both rules at once: the CR is padded because no LF follows, and the 255 is doubled.
    QTest::newRow("CR before 255") << false << false << iac({13, 255}) << iac({13, 0, 255, 255});
    // The setting turns off the padding and nothing else; the next row shows 255 still doubled.
    QTest::newRow("bareCR keeps a lone CR") << true << false << QByteArray("a\rb\r") << QByteArray("a\rb\r");
    QTest::newRow("bareCR still doubles 255") << true << false << iac({255}) << iac({255, 255});
    QTest::newRow("our BINARY keeps a lone CR") << false << true << QByteArray("a\r") << QByteArray("a\r");
    QTest::newRow("our BINARY still doubles 255") << false << true << iac({255, 13}) << iac({255, 255, 13});
}

void TelnetTest::sentDataIsPaddedAndEscaped()
{
    QFETCH(bool, bareCr);
    QFETCH(bool, binary);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, wire);

    TelnetLink link;
    QVERIFY2(link.open(QJsonObject{{"bareCR", bareCr}}), qPrintable(link.error));
    // BINARY must be agreed before send(), or the CR would still be padded. Waiting for WILL makes
    // sure of that, and the mark below then leaves it out of the comparison.
    if (binary) {
        link.peer.write(iac({255, 253, 0}));
        QVERIFY(link.peer.receivedEndsWith(iac({255, 251, 0})));
    }
    const qsizetype mark = link.peer.received.size();
    link.transport.send(input);
    QCOMPARE(link.settle(mark), wire);
}

void TelnetTest::aResizeSendsTheWindowOnlyOnceNawsIsAgreed()
{
    TelnetLink link;
    QVERIFY2(link.open(), qPrintable(link.error));
    // Nothing is sent before the server asks, but the size is remembered: the DO NAWS below brings
    // 100 by 30 and not the 80 by 24 from the start.
    link.transport.resize(100, 30);
    QCOMPARE(link.settle(offer.size()), QByteArray());

    qsizetype mark = link.peer.received.size();
    link.peer.write(iac({255, 253, 31}));
    QCOMPARE(link.settle(mark), iac({255, 251, 31, 255, 250, 31, 0, 100, 0, 30, 255, 240}));

    // 255 rows: a size byte equal to IAC is doubled inside the subnegotiation too.
    mark = link.peer.received.size();
    // 300 is 1 * 256 + 44, hence the bytes 1 44; the height is 0 255, with the 255 written twice.
    link.transport.resize(300, 255);
    QCOMPARE(link.settle(mark), iac({255, 250, 31, 1, 44, 0, 255, 255, 255, 240}));
}

void TelnetTest::aTerminalNameWithByte255IsSentDoubled()
{
    TelnetLink link;
    // The literal is split because \xffb would be read as one hex escape.
    QVERIFY2(link.open(QJsonObject{{"terminal", QString::fromLatin1("a\xff" "b")}}), qPrintable(link.error));
    const qsizetype mark = link.peer.received.size();
    link.peer.write(iac({255, 250, 24, 1, 255, 240}));
    QCOMPARE(link.settle(mark), iac({255, 250, 24, 0, 'a', 255, 255, 'b', 255, 240}));
}

void TelnetTest::aResizeBeforeStartIsReplacedByTheStartSize()
{
    TelnetLink link;
    link.transport.resize(10, 10);
    QVERIFY2(link.open({}, 90, 40), qPrintable(link.error));
    const qsizetype mark = link.peer.received.size();
    // The size shows on the wire only after DO NAWS, so this is how the test learns which one was
    // kept: 90 by 40 from start(), not 10 by 10.
    link.peer.write(iac({255, 253, 31}));
    QCOMPARE(link.settle(mark), iac({255, 251, 31, 255, 250, 31, 0, 90, 0, 40, 255, 240}));
}

void TelnetTest::aBreakIsIacBrkOnlyInTelnetMode()
{
    TelnetLink link;
    link.transport.sendBreak(250);  // not running: nothing, and nothing breaks
    QVERIFY2(link.open(), qPrintable(link.error));
    link.transport.sendBreak(250);
    QCOMPARE(link.settle(offer.size()), iac({255, 243}));

    ScriptedPeer rawPeer;
    QVERIFY2(rawPeer.start(), qPrintable(rawPeer.lastError()));
    SocketTransport raw(SocketTransport::Mode::Raw);
    raw.start(QJsonObject{{"host", "127.0.0.1"}, {"port", rawPeer.port()}}, QString(), 80, 24);
    QVERIFY(rawPeer.accept());
    // Without this wait, sendBreak() could do nothing merely because the connection was not up
    // yet.
    QTRY_VERIFY(raw.running);
    raw.sendBreak(250);
    // Marks the end of the stream: if the break had sent anything, it would stand before these
    // three bytes.
    raw.send("end");
    QVERIFY(rawPeer.receivedEndsWith("end"));
    QCOMPARE(rawPeer.received, QByteArray("end"));
}

void TelnetTest::aFreshConnectionNegotiatesFromNothing()
{
    TelnetLink link;
    QVERIFY2(link.open(), qPrintable(link.error));
    // Leaves as much state behind as possible: one option agreed in each direction and the three
    // refusals of option 7 used up.
    link.peer.write(iac({255, 253, 31, 255, 251, 1}) + iac({255, 253, 7, 255, 253, 7, 255, 253, 7}));
    QVERIFY(link.peer.receivedEndsWith(iac({255, 252, 7, 255, 252, 7, 255, 252, 7})));
    link.transport.parse(QByteArray("\r"));  // a CR whose NUL would come in the next block

    QVERIFY2(link.open(), qPrintable(link.error));
    QVERIFY(link.transport.localOptions.isEmpty());
    QVERIFY(link.transport.remoteOptions.isEmpty());
    // The CR came in on the previous connection, so this NUL is ordinary data and must be
    // reported.
    link.transport.parse(QByteArray("\0x", 2));
    QCOMPARE(link.reports.data, QByteArray("\0x", 2));
    // A refusal here proves that the count of three began again.
    link.peer.write(iac({255, 253, 7}));
    QCOMPARE(link.settle(offer.size()), iac({255, 252, 7}));
}

// inetutils telnetd behind socat: the remote shell reports what it was told.
void TelnetTest::aRealTelnetServerSeesTheTerminalTypeAndWindowSize()
{
    const QString telnetd = QStringLiteral("/usr/sbin/telnetd");
    if (!QFile::exists(telnetd))
        QSKIP("inetutils-telnetd (/usr/sbin/telnetd) is not installed");
    SocatPeer server;
    START_SOCAT(startTelnetd(QStringLiteral("/bin/sh")), server);

    SocketTransport transport(SocketTransport::Mode::Telnet);
    TransportReports reports;
    reports.attach(transport);
    transport.start(QJsonObject{{"host", "127.0.0.1"}, {"port", server.listenPort}, {"terminal", "vt220"}},
                    QString(), 97, 33);
    QTRY_VERIFY(transport.running);
    // The quotes keep the marker out of the remote echo of the command line.
    transport.send("echo T=$TERM; stty size; echo DO\"\"NE\r");
    QTRY_VERIFY_WITH_TIMEOUT(reports.data.contains("DONE\r\n"), 10000);
    QVERIFY2(reports.data.contains("T=vt220"), reports.data.constData());
    // stty prints rows before columns, so 97 columns by 33 rows reads "33 97".
    QVERIFY2(reports.data.contains("33 97"), reports.data.constData());

    // The new size travels on the same stream ahead of the command, so the server has it before
    // the shell runs stty.
    transport.resize(120, 40);
    transport.send("stty size; exit\r");
    QTRY_VERIFY_WITH_TIMEOUT(reports.finishedCount == 1, 10000);
    QVERIFY2(reports.data.contains("40 120"), reports.data.constData());
    QCOMPARE(reports.code, 0);
    QCOMPARE(reports.reason, QStringLiteral("Remote endpoint closed the connection."));
    // The transport must already count as stopped when it reports the end.
    QVERIFY(!reports.runningAtFinish);
}

void TelnetTest::urgentDataStaysInTheStream_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("urgent");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QByteArray>("data");

    // inetutils telnetd sends the IAC of its Data Mark as the urgent byte, RFC 854 the DM.
    QTest::newRow("IAC urgent") << QByteArray("out") << iac({255}) << iac({242}) + "put" << QByteArray("output");
    // MSG_OOB makes just the last byte of a send urgent, so here the IAC goes as normal data and
    // the DM as the urgent byte.
    QTest::newRow("DM urgent") << QByteArray("out") << iac({255, 242}) << QByteArray("put") << QByteArray("output");
    // The urgent 255 and the normal 255 after it form one escaped data byte, so the pair must stay
    // together and in order.
    QTest::newRow("data byte 255 urgent") << QByteArray("a") << iac({255}) << iac({255}) + "b"
                                          << QByteArray("a\xff" "b");
    // DO 7 begins with the urgent byte and ends in normal data; it has to be taken out whole,
    // leaving the x.
    QTest::newRow("command after urgent IAC") << QByteArray() << iac({255}) << iac({253, 7}) + "x"
                                              << QByteArray("x");
}

// Urgent bytes arrive among the data, where the parser takes out what is a command.
void TelnetTest::urgentDataStaysInTheStream()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, urgent);
    QFETCH(QByteArray, after);
    QFETCH(QByteArray, data);
    TelnetLink link;
    QVERIFY2(link.open(), qPrintable(link.error));
    if (!before.isEmpty())
        link.peer.write(before);
    // The test calls the system's send() itself, as QTcpSocket offers no way to send urgent data.
    // This passes by the socket's write buffer, so what was written before must already have left
    // it for the order to hold.
    const auto fd = int(link.peer.client->socketDescriptor());
    QCOMPARE(::send(fd, urgent.constData(), size_t(urgent.size()), MSG_OOB), ssize_t(urgent.size()));
    link.peer.write(after + "END");
    // END arrives last, so nothing is still on its way when the data before it is compared.
    QTRY_VERIFY2(link.reports.data.endsWith("END"), link.reports.data.toHex(' ').constData());
    QCOMPARE(link.reports.data.chopped(3), data);
}

// A flush of the terminal's output makes the server discard what it holds and send IAC DM
// as urgent data; the prompt after it arrives whole, its escape sequence included.
void TelnetTest::aFlushOverARealTelnetServerLeavesNoStrayByte()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, key);
    SocatPeer server;
    START_TELNETD_BASH(server);

    SocketTransport transport(SocketTransport::Mode::Telnet);
    TransportReports reports;
    reports.attach(transport);
    transport.start(QJsonObject{{"host", "127.0.0.1"}, {"port", server.listenPort}}, QString(), 80, 24);
    QTRY_VERIFY(transport.running);
    // Holds real ESC bytes, whereas the echo of the command below shows a backslash and an e. A
    // match is therefore a printed prompt and not the echo.
    const QByteArray prompt("\x1b[7mP\x1b[0m> ");
    transport.send("PS1=$'\\e[7mP\\e[0m> '\r");
    QTRY_VERIFY_WITH_TIMEOUT(reports.data.contains(prompt), 10000);
    for (int round = 0; round < 3; ++round) {
        // Earlier rounds left the same texts in the data, so the search starts where this round
        // does.
        const qsizetype from = reports.data.size();
        transport.send(command + '\r');
        QTRY_VERIFY_WITH_TIMEOUT(reports.data.indexOf("READY\r\n", from) > 0, 10000);
        const qsizetype ready = reports.data.indexOf("READY\r\n", from);
        transport.send(key);
        QTRY_VERIFY_WITH_TIMEOUT(reports.data.indexOf(prompt, ready) > 0, 10000);
        const QByteArray shown = reports.data.mid(ready);
        // 0xf2 is the DM and 0xff the IAC; either one in the output would be part of a command
        // that was passed on as data.
        QVERIFY2(!shown.contains('\xf2') && !shown.contains('\xff'), shown.toHex(' ').constData());
    }
    QVERIFY(transport.running);
}

QTEST_GUILESS_MAIN(TelnetTest)
#include "tst_telnet.moc"
