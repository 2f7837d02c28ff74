// Throughput of the socket transport's receive path, beside the same payload through a
// pseudo-terminal: raw TCP from a socat source, and the Telnet parser on plain text and
// on text dense with escaped bytes. Measurements only; nothing here is timed to pass.

#include "session/transport_pty.h"
#include "session/transport_socket.h"
#include "tst_transport_socket_peers.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr qint64 payloadBytes = 16 * 1024 * 1024;

QByteArray textBlock(qint64 bytes)
{
    QByteArray block;
    block.reserve(bytes + 128);
    for (qint64 n = 0; block.size() < bytes; ++n)
        block += "line " + QByteArray::number(n) + ": the quick brown fox jumps over the lazy dog\r\n";
    block.truncate(bytes);
    return block;
}

// Received bytes are counted, not kept, so the sink costs next to nothing.
struct ByteCounter {
    qint64 bytes = 0;
    bool finished = false;
    void attach(Transport &transport)
    {
        transport.onData = [this](const QByteArray &data) { bytes += data.size(); };
        transport.onFinished = [this](int, const QString &) { finished = true; };
    }
};

} // namespace

class TransportSocketBench : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void rawTcpFromSocat();
    void theSamePayloadThroughAPseudoTerminal();
    void telnetParse_data();
    void telnetParse();

private:
    QTemporaryDir dir;
    QString payloadPath;
};

void TransportSocketBench::initTestCase()
{
    QVERIFY(dir.isValid());
    payloadPath = dir.filePath("payload.txt");
    QFile payload(payloadPath);
    QVERIFY(payload.open(QIODevice::WriteOnly));
    QCOMPARE(payload.write(textBlock(payloadBytes)), payloadBytes);
}

void TransportSocketBench::rawTcpFromSocat()
{
    SocatPeer source;
    START_SOCAT(startListener(QStringLiteral("OPEN:%1,rdonly").arg(payloadPath)), source);
    SocketTransport transport(SocketTransport::Mode::Raw);
    ByteCounter counter;
    counter.attach(transport);
    QBENCHMARK_ONCE {
        transport.start(QJsonObject{{"host", "127.0.0.1"}, {"port", source.listenPort}}, QString(), 80, 24);
        QTRY_VERIFY_WITH_TIMEOUT(counter.finished, 60000);
    }
    QCOMPARE(counter.bytes, payloadBytes);
}

void TransportSocketBench::theSamePayloadThroughAPseudoTerminal()
{
    PtyTransport transport;
    ByteCounter counter;
    counter.attach(transport);
    QBENCHMARK_ONCE {
        transport.start(QJsonObject{{"protocol", "Local Shell"}, {"shell", "/bin/cat"}, {"shellArgs", payloadPath}},
                        QString(), 80, 24);
        QTRY_VERIFY_WITH_TIMEOUT(counter.finished, 60000);
    }
    QVERIFY(counter.bytes >= payloadBytes);
}

void TransportSocketBench::telnetParse_data()
{
    QTest::addColumn<QByteArray>("block");
    const QByteArray text = textBlock(1024 * 1024);
    QTest::newRow("plain text") << text;
    // Every line carries an escaped 255 and a CR NUL: the byte-by-byte path throughout.
    QTest::newRow("escaped text") << QByteArray(text).replace("\r\n", QByteArray("\xff\xff\r\0\n", 5));
}

void TransportSocketBench::telnetParse()
{
    QFETCH(QByteArray, block);
    SocketTransport transport(SocketTransport::Mode::Telnet);
    ByteCounter counter;
    counter.attach(transport);
    QBENCHMARK {
        transport.parse(block);
    }
    QVERIFY(counter.bytes > 0);
}

QTEST_GUILESS_MAIN(TransportSocketBench)
#include "tst_transport_socket_bench.moc"
