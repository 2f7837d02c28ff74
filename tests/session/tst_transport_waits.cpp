// A transfer beside two floods, on every transport and both ways: the tab that waits on
// its peer is served within one flood visit, and the floods keep whole slices while a
// tab only prints now and then or is typed into without an echo.
#include "pace_slices.h"
#include "session/transport_pty.h"
#include "session/transport_serial.h"
#include "session/transport_socket.h"
#include "transfer/zmodem.h"
#include "tst_transport_socket_peers.h"

#include <QDir>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

enum class Way { Download, Upload };

// Blocks end with a line feed and are answered with "k", both ways.
QByteArray block(qsizetype bytes, char fill)
{
    return QByteArray(bytes - 1, fill) + '\n';
}

// The far end of a stop-and-wait transfer on a descriptor, in a thread of its own: a
// download sends a block and waits for the answer, an upload takes a block and answers.
// A download begins once the tab says "g". Everything else the tab sends (Telnet's
// offers) is passed over.
class BlockPeer {
public:
    ~BlockPeer() { stop(); }

    void run(int descriptor, Way way, qsizetype blockBytes)
    {
        fd = descriptor;
        worker = std::thread([this, way, blockBytes] {
            const QByteArray sent = block(blockBytes, 'd');
            if (way == Way::Download && !readUntil('g'))
                return;
            while (!stopping) {
                if (way == Way::Download) {
                    if (!writeAll(sent) || !readUntil('k'))
                        return;
                } else if (!readUntil('\n') || !writeAll("k")) {
                    return;
                }
            }
        });
    }

    void stop()
    {
        stopping = true;
        if (worker.joinable())
            worker.join();
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

private:
    // False once the test stops the peer or the line fails.
    bool wait(short events)
    {
        while (!stopping) {
            pollfd probe{fd, events, 0};
            const int ready = ::poll(&probe, 1, 50);
            if (ready > 0)
                return !(probe.revents & (POLLERR | POLLNVAL));
            if (ready < 0 && errno != EINTR)
                return false;
        }
        return false;
    }

    bool writeAll(const QByteArray &bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            if (!wait(POLLOUT))
                return false;
            const ssize_t wrote = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (wrote < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            done += qMax<ssize_t>(wrote, 0);
        }
        return true;
    }

    bool readUntil(char last)
    {
        char buffer[65536];
        for (;;) {
            if (!wait(POLLIN))
                return false;
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
                return false;
            // One block is in flight at a time: its end is the last byte of a read.
            if (got > 0 && buffer[got - 1] == last)
                return true;
        }
    }

    int fd = -1;
    std::atomic<bool> stopping{false};
    std::thread worker;
};

// A listening socket on 127.0.0.1 whose one client becomes a BlockPeer's descriptor.
struct Listener {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    quint16 port = 0;

    Listener()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), size) == 0 && ::listen(fd, 1) == 0
            && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
            port = ntohs(address.sin_port);
    }
    ~Listener() { ::close(fd); }

    // The client, once the tab has connected (the event loop runs meanwhile); -1 when none.
    int accept()
    {
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
                return client;
            QTest::qWait(5);
        }
        return -1;
    }
};

// The peer's side of the pty rows, a program in a raw terminal; "R" says it is raw.
QStringList ptyPeer(Way way, qsizetype blockBytes)
{
    const QString script = QStringLiteral(
        "import os, sys, tty\n"
        "tty.setraw(0)\n"
        "os.write(1, b'R')\n"
        "block = b'd' * (%1 - 1) + b'\\n'\n"
        "while not %2 and os.read(0, 1) != b'g':\n"
        "    pass\n"
        "while True:\n"
        "    if %2:\n"
        "        got = b''\n"
        "        while not got.endswith(b'\\n'):\n"
        "            got = os.read(0, 65536)\n"
        "        os.write(1, b'k')\n"
        "    else:\n"
        "        os.write(1, block)\n"
        "        while os.read(0, 1) != b'k':\n"
        "            pass\n");
    return {QStringLiteral("-c"), script.arg(blockBytes).arg(way == Way::Upload ? QStringLiteral("True") : QStringLiteral("False"))};
}

} // namespace

class TstTransportWaits : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aTransferBesideFloodsIsServedWithinAFloodVisit_data();
    void aTransferBesideFloodsIsServedWithinAFloodVisit();
    void floodsKeepWholeSlicesBesideATabThatOnlyPrintsOrIsNotAnswered_data();
    void floodsKeepWholeSlicesBesideATabThatOnlyPrintsOrIsNotAnswered();
    void anUploadWrittenInBulkWritesAgainAfterEachFloodVisit();
    void aZmodemUploadWritesAtTheLooksBetweenFloodSlices();
};

void TstTransportWaits::aTransferBesideFloodsIsServedWithinAFloodVisit_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<bool>("upload");
    QTest::addColumn<int>("blockBytes");

    for (const char *protocol : {"Raw TCP", "Telnet", "RLogin", "Serial", "Local Shell"}) {
        QTest::addRow("%s download", protocol) << QString::fromLatin1(protocol) << false << 1024;
        QTest::addRow("%s upload", protocol) << QString::fromLatin1(protocol) << true << 1024;
    }
    // More than the line's buffers take at once: the rest goes out at the tab's looks.
    QTest::addRow("Serial upload of blocks larger than the line takes")
        << QStringLiteral("Serial") << true << 16 * 1024;
    QTest::addRow("Local Shell upload of blocks larger than the terminal takes")
        << QStringLiteral("Local Shell") << true << 16 * 1024;
}

// Answers are counted in flood visits between them, not in time: a look that the
// machine's load stretched counts once, and the median passes over it.
void TstTransportWaits::aTransferBesideFloodsIsServedWithinAFloodVisit()
{
    QFETCH(QString, protocol);
    QFETCH(bool, upload);
    QFETCH(int, blockBytes);
    const Way way = upload ? Way::Upload : Way::Download;

    std::unique_ptr<Transport> transport;
    Listener listener;
    SocatPeer socat;
    BlockPeer peer;
    if (protocol == QLatin1String("Local Shell")) {
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (python.isEmpty())
            QSKIP("python3 is not installed");
        auto pty = std::make_unique<PtyTransport>();
        pty->launch(python, ptyPeer(way, blockBytes), QProcessEnvironment::systemEnvironment(), QString(), 80, 24);
        QVERIFY(pty->running);
        transport = std::move(pty);
    } else if (protocol == QLatin1String("Serial")) {
        START_SOCAT(startPtyPair(), socat);
        const int far = ::open(QFile::encodeName(socat.devices.value(1)).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(far >= 0);
        termios raw{};
        ::tcgetattr(far, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(far, TCSANOW, &raw);
        transport = std::make_unique<SerialTransport>();
        transport->start(QJsonObject{{"protocol", protocol}, {"device", socat.devices.value(0)}}, QString(), 80, 24);
        QVERIFY(transport->running);
        peer.run(far, way, blockBytes);
    } else {
        QVERIFY(listener.port != 0);
        const auto mode = protocol == QLatin1String("Telnet")   ? SocketTransport::Mode::Telnet
                          : protocol == QLatin1String("RLogin") ? SocketTransport::Mode::RLogin
                                                                : SocketTransport::Mode::Raw;
        transport = std::make_unique<SocketTransport>(mode);
        transport->start(QJsonObject{{"protocol", protocol}, {"host", "127.0.0.1"}, {"port", listener.port}},
                         QString(), 80, 24);
        const int client = listener.accept();
        QVERIFY(client >= 0);
        QTRY_VERIFY(transport->running);
        if (mode == SocketTransport::Mode::RLogin) {
            // The server's one zero byte acknowledges the connection string.
            QVERIFY(::write(client, "", 1) == 1);
        }
        peer.run(client, way, blockBytes);
    }

    Slices slices;
    int answers = 0;
    bool raw = protocol != QLatin1String("Local Shell");
    const QByteArray next = block(blockBytes, 'u');
    Transport *tab = transport.get();
    tab->onData = [&](const QByteArray &bytes) {
        slices += 'T';
        raw = raw || bytes.contains('R');
        const int ends = int(bytes.count(way == Way::Download ? '\n' : 'k'));
        for (int i = 0; i < ends; ++i) {
            ++answers;
            tab->send(way == Way::Download ? QByteArrayLiteral("k") : next);
        }
    };
    // The peer's terminal is raw before the first block.
    QTRY_VERIFY_WITH_TIMEOUT(raw, 10000);
    Flood first('A', 1000, slices);
    Flood second('B', 1000, slices);
    tab->send(way == Way::Upload ? next : QByteArrayLiteral("g"));
    // A peer that answers within microseconds may hold many answers in one visit.
    QTRY_VERIFY2_WITH_TIMEOUT(answers >= 60 && slices.count('A') >= 10 && slices.count('B') >= 10,
                              qPrintable(QStringLiteral("%1 answers: %2").arg(answers).arg(QString::fromLatin1(slices.left(300)))),
                              120000);
    first.pace.stop();
    second.pace.stop();
    tab->onData = nullptr;
    peer.stop();
    transport->stop();

    // One visit while the peer answers, and one more where the machine's load held the
    // peer back; an answer taken a turn later comes after five or more.
    const std::vector<int> between = visitsBetween(slices, 'T');
    QVERIFY2(median(between) <= 2, qPrintable(QStringLiteral("a median of %1 flood visits between two answers: %2")
                                                  .arg(median(between))
                                                  .arg(QString::fromLatin1(slices.left(300)))));
}

void TstTransportWaits::floodsKeepWholeSlicesBesideATabThatOnlyPrintsOrIsNotAnswered_data()
{
    QTest::addColumn<bool>("typed");
    QTest::addColumn<int>("everyMs");
    QTest::newRow("a tab that prints a line every 10 ms") << false << 10;
    QTest::newRow("a tab typed into, whose program does not echo") << true << 5;
}

// A flood's slices are cut finer only while a peer is about to answer: finer slices
// cost the floods their speed, for nothing when nobody waits for an answer.
void TstTransportWaits::floodsKeepWholeSlicesBesideATabThatOnlyPrintsOrIsNotAnswered()
{
    QFETCH(bool, typed);
    QFETCH(int, everyMs);
    Slices slices;
    Flood first('A', 1000, slices);
    Flood second('B', 1000, slices);
    // The floods alone first: the size their slices settle at.
    QTRY_VERIFY_WITH_TIMEOUT(first.sizes.size() >= 60, 60000);
    const int alone = median(std::vector<int>(first.sizes.begin() + 20, first.sizes.end()));
    first.sizes.clear();

    int lines = 0;
    bool lineWaits = false;
    TransportPace quiet(
        [&](qsizetype) {
            if (!lineWaits)
                return QByteArray();
            lineWaits = false;
            return QByteArrayLiteral("a line\r\n");
        },
        [&](const QByteArray &) { ++lines; });
    QTimer now;
    now.setInterval(everyMs);
    int events = 0;
    // Keys come every dozen flood slices, not by the clock: on a loaded machine a
    // flood's slice takes longer, and keys by the clock would then fall on every slice.
    qsizetype typedAt = 0;
    QObject::connect(&now, &QTimer::timeout, &now, [&] {
        if (typed && qsizetype(first.sizes.size()) < typedAt + 12)
            return;
        ++events;
        if (typed) {
            typedAt = first.sizes.size();
            quiet.wrote(1);
        } else {
            lineWaits = true;
            quiet.start();
        }
    });
    now.start();
    QTRY_VERIFY_WITH_TIMEOUT(events >= 20 && first.sizes.size() >= 100, 120000);
    now.stop();
    first.pace.stop();
    second.pace.stop();
    quiet.stop();
    QVERIFY(typed || lines > 0);
    const int beside = median(first.sizes);
    QVERIFY2(beside * 2 > alone, qPrintable(QStringLiteral("a flood's slices: %1 bytes alone, %2 beside the tab")
                                               .arg(alone)
                                               .arg(beside)));
}

// A transfer's pump writes from the event loop whenever the peer may take more, as a
// Zmodem upload does: it runs again after one flood visit, not after a whole turn.
void TstTransportWaits::anUploadWrittenInBulkWritesAgainAfterEachFloodVisit()
{
    Slices slices;
    TransportPace upload([](qsizetype) { return QByteArray(); }, [](const QByteArray &) {});
    Flood first('A', 1000, slices);
    Flood second('B', 1000, slices);
    int pumps = 0;
    QTimer pump;
    pump.setInterval(0);
    QObject::connect(&pump, &QTimer::timeout, &pump, [&] {
        slices += 'P';
        ++pumps;
        upload.wrote(32 * 1024);
    });
    pump.start();
    QTRY_VERIFY_WITH_TIMEOUT(pumps >= 100, 60000);
    pump.stop();
    first.pace.stop();
    second.pace.stop();
    upload.stop();
    const std::vector<int> between = visitsBetween(slices, 'P');
    QVERIFY2(median(between) <= 1, qPrintable(QStringLiteral("a median of %1 flood visits between two writes: %2")
                                                  .arg(median(between))
                                                  .arg(QString::fromLatin1(slices.left(300)))));
}

// A Zmodem upload to lrzsz's rz in a local tab beside two floods: the sender writes as
// the receiver's acknowledgements are read, at the tab's looks between the floods'
// slices, and not once per pass of the event loop, which holds a flood's visit.
void TstTransportWaits::aZmodemUploadWritesAtTheLooksBetweenFloodSlices()
{
    const QString rz = QStandardPaths::findExecutable(QStringLiteral("rz"));
    if (rz.isEmpty())
        QSKIP("lrzsz is not installed");
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString source = folder.filePath(QStringLiteral("upload.bin"));
    QByteArray bytes(4 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(82);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    {
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    }
    const QString target = folder.filePath(QStringLiteral("target"));
    QVERIFY(QDir().mkpath(target));

    PtyTransport tab;
    Zmodem engine;
    Slices slices;
    bool started = false;
    bool reading = false;
    qint64 written = 0;
    qint64 writtenWhileReading = 0;
    bool finished = false;
    bool ok = false;
    QString text;
    engine.onSend = [&](const QByteArray &sent) {
        // One letter per run of writes: a burst.
        if (engine.mode == Zmodem::Mode::Sending && !slices.endsWith('Z'))
            slices += 'Z';
        written += sent.size();
        if (reading)
            writtenWhileReading += sent.size();
        tab.send(sent);
    };
    engine.onFinished = [&](bool good, const QString &said, const QByteArray &) {
        finished = true;
        ok = good;
        text = said;
    };
    QByteArray waiting;
    tab.onData = [&](const QByteArray &chunk) {
        if (started) {
            reading = true;
            engine.feed(chunk);
            reading = false;
            return;
        }
        waiting += chunk;
        Zmodem::Start kind = Zmodem::None;
        const int at = Zmodem::detect(waiting, &kind);
        if (at >= 0 && kind == Zmodem::Upload) {
            started = true;
            engine.upload({source}, waiting.mid(at));
        }
    };
    Flood first('A', 1000, slices);
    Flood second('B', 1000, slices);
    tab.launch(rz, {QStringLiteral("-b"), QStringLiteral("-y")}, QProcessEnvironment::systemEnvironment(), target, 80, 24);
    QVERIFY(tab.running);
    QTRY_VERIFY_WITH_TIMEOUT(finished, 120000);
    first.pace.stop();
    second.pace.stop();
    tab.onData = nullptr;
    tab.stop();
    QVERIFY2(ok, qPrintable(text));
    QFile received(target + QStringLiteral("/upload.bin"));
    QVERIFY(received.open(QIODevice::ReadOnly));
    QVERIFY(received.readAll() == bytes);

    // Written from the event loop, a burst waits for a pass and with it a flood's visit:
    // then only the first burst, the answer to the receiver's first position, is written
    // while the tab reads.
    QVERIFY2(writtenWhileReading * 2 > written,
             qPrintable(QStringLiteral("%1 of %2 bytes written as the receiver's answers were read: %3")
                            .arg(writtenWhileReading)
                            .arg(written)
                            .arg(QString::fromLatin1(slices.left(300)))));
}

QTEST_GUILESS_MAIN(TstTransportWaits)
#include "tst_transport_waits.moc"
