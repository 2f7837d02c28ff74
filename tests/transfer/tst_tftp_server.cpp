// The TFTP server driven by a small UDP client that speaks the protocol by hand, so
// each packet, error text and retransmission can be checked byte for byte.
#include "transfer/tftp_server.h"

#include <QDir>
#include <QFile>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Writes the high byte first, the network order TFTP uses: 1428 is 0x0594 and becomes the bytes 05
// 94.
QByteArray word(quint16 value)
{
    QByteArray bytes(2, '\0');
    bytes[0] = char(value >> 8);
    bytes[1] = char(value & 0xff);
    return bytes;
}

// Options form a flat list of name, value, name, value, each ended by a zero byte. The list is not
// checked for pairs, so a test can send a name without its value. For example, rrq("a") is 2 + 1 +
// 1 + 5 + 1 = 10 bytes long.
QByteArray requestPacket(quint16 opcode, const QByteArray &name, const QByteArray &mode = "octet",
                         const QList<QByteArray> &options = {})
{
    QByteArray packet = word(opcode) + name + '\0' + mode + '\0';
    for (const QByteArray &option : options)
        packet += option + '\0';
    return packet;
}

QByteArray rrq(const QByteArray &name, const QList<QByteArray> &options = {})
{
    return requestPacket(1, name, "octet", options);
}

QByteArray wrq(const QByteArray &name, const QList<QByteArray> &options = {})
{
    return requestPacket(2, name, "octet", options);
}

// A payload shorter than the block size marks the end of a transfer. An empty one gives a packet
// of just the four header bytes.
QByteArray dataPacket(quint16 block, const QByteArray &payload)
{
    return word(3) + word(block) + payload;
}

QByteArray ackPacket(quint16 block)
{
    return word(4) + word(block);
}

QByteArray errorPacket(quint16 code, const QByteArray &text)
{
    return word(5) + word(code) + text + '\0';
}

// Returns 0 for a packet too short to hold an opcode, including the empty array reply() gives
// after a timeout, so a comparison fails instead of reading past the end. The quint8 casts stop
// bytes above 0x7f from being sign-extended where char is signed.
quint16 opcodeOf(const QByteArray &packet)
{
    return packet.size() < 2 ? 0 : quint16((quint8(packet[0]) << 8) | quint8(packet[1]));
}

quint16 blockOf(const QByteArray &packet)
{
    return packet.size() < 4 ? 0 : quint16((quint8(packet[2]) << 8) | quint8(packet[3]));
}

// A fixed seed gives the same bytes in each run, and the server's output can be compared with them
// in full.
QByteArray randomBytes(int size, quint32 seed)
{
    QByteArray bytes(size, '\0');
    QRandomGenerator generator(seed);
    for (char &c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

// One client port on a loopback address; replies are awaited with the event loop
// running, because the server answers from the same thread.
struct Client {
    QUdpSocket socket;
    QNetworkDatagram lastReply;

    // Port 0 lets the system choose, so each Client has its own port. That port is what tells two
    // clients on one address apart.
    bool bind(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost))
    {
        return socket.bind(address, 0);
    }
    void send(quint16 port, const QByteArray &packet)
    {
        socket.writeDatagram(packet, QHostAddress(QHostAddress::LocalHost), port);
    }
    // Returns false on a timeout and then leaves lastReply as it was, so replyPort() goes on
    // naming the sender of the last packet that did arrive.
    bool wait(int timeoutMs = 3000)
    {
        // A datagram that is already waiting may have had its readyRead() emitted earlier.
        // Entering the loop then could sit out the whole timeout for a signal that has passed.
        if (!socket.hasPendingDatagrams()) {
            QEventLoop loop;
            QObject::connect(&socket, &QUdpSocket::readyRead, &loop, &QEventLoop::quit);
            QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
        // The loop ends through either signal, so this second look tells an arrival from a
        // timeout.
        if (!socket.hasPendingDatagrams())
            return false;
        lastReply = socket.receiveDatagram();
        return true;
    }
    // An empty array means that nothing came in time. Packets are taken one per call, in the order
    // they arrived.
    QByteArray reply(int timeoutMs = 3000)
    {
        return wait(timeoutMs) ? lastReply.data() : QByteArray();
    }
    // For an accepted request this is the port of the new transfer, where all further packets must
    // go. For a refused request it is the listening port.
    quint16 replyPort() const { return quint16(lastReply.senderPort()); }
    // The next DATA of a read, skipping repeats of the previous block: a busy machine may
    // stall the shared event loop past the server's retransmission time, as a real
    // network would.
    QByteArray nextData(quint16 expected)
    {
        QByteArray packet = reply();
        // The subtraction is done in int, so the cast back is needed after a wrap: for expected 0
        // it turns -1 into 65535. A timeout yields opcode 0 and ends the loop. Skipped repeats are
        // not acknowledged a second time.
        while (opcodeOf(packet) == 3 && blockOf(packet) == quint16(expected - 1))
            packet = reply();
        return packet;
    }
};

} // namespace

// init() prepares empty folders, a new server and a bound client for each row. A test then places
// files, calls startServer() and exchanges packets by hand: the request goes to port, everything
// after it to the port the first reply came from. Some tests also look into server->transfers, or
// set its retries count, for state that packets do not show.
class TftpServerTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString uploads;
    QString downloads;
    std::unique_ptr<TftpServer> server;
    std::unique_ptr<Client> client;
    // The listening port, set by startServer(). Tests keep the port of a running transfer in a
    // local transferPort.
    quint16 port = 0;

    // Changes are inserted after the defaults, so a key given by the test replaces the default
    // one. tftpOverwrite is absent unless a test sets it.
    QJsonObject settingsWith(const QJsonObject &changes = {}) const
    {
        QJsonObject settings{{"tftpPort", 0},
                             {"tftpUpload", uploads},
                             {"tftpDownload", downloads},
                             {"tftpRestrict", true}};
        for (auto it = changes.begin(); it != changes.end(); ++it)
            settings.insert(it.key(), it.value());
        return settings;
    }

    // Returns a bool so that the QVERIFY in the calling test ends that test. It may be called
    // again while the server runs, which restarts the same object and updates port.
    bool startServer(const QJsonObject &changes = {},
                     const QStringList &hosts = {QStringLiteral("127.0.0.1")})
    {
        QString error;
        if (!server->start(settingsWith(changes), hosts, error)) {
            qWarning("start failed: %s", qPrintable(error));
            return false;
        }
        port = server->socket.localPort();
        return true;
    }

    // Creates the parent folders too, so a test can write "/sub/file.bin" directly. An existing
    // file is truncated.
    void putFile(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    // The marker text differs from each content the tests expect, so a missing file cannot pass as
    // an empty one.
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Hidden files are included, so a partial file whose name starts with a dot is found as well.
    QStringList partFiles() const
    {
        return QDir(uploads).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(dir.isValid());
        uploads = dir.filePath(QStringLiteral("up-%1").arg(QTest::currentTestFunction()));
        downloads = dir.filePath(QStringLiteral("down-%1").arg(QTest::currentTestFunction()));
        // The folders are named after the test function, not the row, so all rows of one test
        // share them. Without this removal, a file or link from one row would still exist in the
        // next, and QFile::link() fails when the name is taken.
        QDir(uploads).removeRecursively();
        QDir(downloads).removeRecursively();
        QVERIFY(QDir().mkpath(uploads));
        QVERIFY(QDir().mkpath(downloads));
        server = std::make_unique<TftpServer>();
        client = std::make_unique<Client>();
        QVERIFY(client->bind());
    }

    // Runs after a failed test too, so no open transfer or bound port carries over into the next
    // row.
    void cleanup()
    {
        client.reset();
        server.reset();
    }

    void startNeedsBothFolders_data()
    {
        QTest::addColumn<QString>("upload");
        QTest::addColumn<QString>("download");
        QTest::addColumn<QString>("key");
        QTest::newRow("no upload folder") << QString() << "ok" << "tftpUpload";
        QTest::newRow("upload folder missing") << "missing" << "ok" << "tftpUpload";
        QTest::newRow("upload is a file") << "file" << "ok" << "tftpUpload";
        QTest::newRow("download folder missing") << "ok" << "missing" << "tftpDownload";
        QTest::newRow("both missing names the upload first") << "missing" << "missing" << "tftpUpload";
    }

    void startNeedsBothFolders()
    {
        QFETCH(QString, upload);
        QFETCH(QString, download);
        QFETCH(QString, key);
        putFile(dir.filePath("file"), "x");
        // Turns the words of the table into paths: "ok" is an existing folder, an empty text stays
        // empty, "file" is the regular file written above, and "missing" is a path that was not
        // created. Both settings may share uploads, as only its existence counts.
        const auto folder = [&](const QString &what) {
            return what == "ok" ? uploads : what.isEmpty() ? QString() : dir.filePath(what);
        };
        QString error;
        QVERIFY(!server->start(settingsWith({{"tftpUpload", folder(upload)}, {"tftpDownload", folder(download)}}),
                               {}, error));
        // The message names the setting at fault. With both folders missing it names tftpUpload,
        // so the upload folder has to be checked first.
        QCOMPARE(error, QStringLiteral("Select an existing %1 directory in Global Settings → TFTP Server.").arg(key));
        QVERIFY(!server->running());
    }

    void startReportsABusyPort()
    {
        QUdpSocket blocker;
        // Holds the port on all IPv4 addresses for the whole test, so the server's own bind has to
        // fail. The error must not be empty, but its wording is left open.
        QVERIFY(blocker.bind(QHostAddress::AnyIPv4, 0));
        QString error;
        QVERIFY(!server->start(settingsWith({{"tftpPort", blocker.localPort()}}), {}, error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!server->running());
    }

    void restartTakesTheNewSettingsAndStopIsFinal()
    {
        QVERIFY(startServer());
        QVERIFY(server->running());
        // Binding to port 0 finds a port that is free right now. The probe has to be closed before
        // the server can take the same number.
        QUdpSocket probe;
        QVERIFY(probe.bind(QHostAddress::AnyIPv4, 0));
        const quint16 newPort = probe.localPort();
        probe.close();
        // Starts again without a stop() in between, so start() itself has to let go of the old
        // socket and settings.
        QVERIFY(startServer({{"tftpPort", newPort}}));
        QCOMPARE(port, newPort);
        server->stop();
        QVERIFY(!server->running());
        // Stopping a server that is already stopped must be harmless.
        server->stop();
        QVERIFY(!server->running());
    }

    void readDeliversTheWholeFile_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<QList<QByteArray>>("options");
        QTest::addColumn<int>("blockSize");
        // Even an empty file takes one block: DATA 1 with no payload.
        QTest::newRow("empty file") << 0 << QByteArray("octet") << QList<QByteArray>{} << 512;
        QTest::newRow("511 bytes") << 511 << QByteArray("octet") << QList<QByteArray>{} << 512;
        // 1024 bytes fill two blocks of 512, so the client cannot know the file has ended until an
        // empty third block arrives.
        QTest::newRow("two full blocks end with an empty one") << 1024 << QByteArray("octet") << QList<QByteArray>{} << 512;
        QTest::newRow("mode in capitals") << 700 << QByteArray("OCTET") << QList<QByteArray>{} << 512;
        QTest::newRow("blksize 1428") << 5000 << QByteArray("octet") << QList<QByteArray>{"blksize", "1428"} << 1428;
        QTest::newRow("blksize multiple") << 2856 << QByteArray("octet") << QList<QByteArray>{"blksize", "1428"} << 1428;
        // The client asks for 20000 but is granted 8192, so the file arrives as blocks of 8192,
        // 8192 and 3616 bytes.
        QTest::newRow("blksize above the cap") << 20000 << QByteArray("octet") << QList<QByteArray>{"blksize", "20000"} << 8192;
    }

    void readDeliversTheWholeFile()
    {
        QFETCH(int, size);
        QFETCH(QByteArray, mode);
        QFETCH(QList<QByteArray>, options);
        QFETCH(int, blockSize);
        const QByteArray content = randomBytes(size, quint32(size));
        putFile(downloads + "/file.bin", content);
        QVERIFY(startServer());
        client->send(port, requestPacket(1, "file.bin", mode, options));
        QByteArray packet = client->reply();
        // Taken from the first reply, whether that is an OACK or DATA 1. The server must answer
        // from a new port, not from the one it listens on.
        const quint16 transferPort = client->replyPort();
        QVERIFY(transferPort != port);
        if (!options.isEmpty()) {
            // With an option granted, the server first sends an OACK naming the size. The client
            // confirms it with ACK 0, and DATA 1 comes after that.
            QCOMPARE(packet, word(6) + "blksize" + '\0' + QByteArray::number(blockSize) + '\0');
            client->send(transferPort, ackPacket(0));
            packet = client->reply();
        }
        QByteArray received;
        quint16 expected = 1;
        for (;;) {
            QCOMPARE(opcodeOf(packet), quint16(3));
            QCOMPARE(blockOf(packet), expected);
            QCOMPARE(client->replyPort(), transferPort);
            const QByteArray payload = packet.mid(4);
            QVERIFY(payload.size() <= blockSize);
            received += payload;
            // The acknowledgement goes out before the check for the end, so the last block is
            // acknowledged as well. Without it the server would keep the transfer open to send
            // that block again.
            client->send(transferPort, ackPacket(expected));
            if (payload.size() < blockSize)
                break;
            ++expected;
            packet = client->nextData(expected);
        }
        QCOMPARE(received, content);
        // One block more than the number of full ones, even when the size divides evenly: 5000 /
        // 1428 + 1 is 4, and 2856 / 1428 + 1 is 3.
        QCOMPARE(int(expected), size / blockSize + 1);
        // The last ACK is still on its way when the loop ends, so the event loop has to turn
        // before the transfer can go.
        QTRY_VERIFY_WITH_TIMEOUT(server->transfers.isEmpty(), 2000);
    }

    void blockSizeOptionIsNegotiated_data()
    {
        QTest::addColumn<QList<QByteArray>>("options");
        QTest::addColumn<int>("granted");  // 0: no OACK, DATA 1 of 512 bytes at once
        QTest::newRow("smallest") << QList<QByteArray>{"blksize", "8"} << 8;
        // 65464 is a valid request and is answered with the server's cap of 8192. 65465, three
        // rows down, is out of range and ignored.
        QTest::newRow("largest asked is capped") << QList<QByteArray>{"blksize", "65464"} << 8192;
        QTest::newRow("name in any case") << QList<QByteArray>{"BlkSize", "1024"} << 1024;
        // An invalid value is not rounded to the nearest valid one and causes no error. The
        // transfer goes on as if the option had not been sent, with blocks of 512 bytes.
        QTest::newRow("too small") << QList<QByteArray>{"blksize", "4"} << 0;
        QTest::newRow("too large") << QList<QByteArray>{"blksize", "65465"} << 0;
        QTest::newRow("not a number") << QList<QByteArray>{"blksize", "abc"} << 0;
        // The value must consist of digits alone, although many number parsers would accept the
        // sign.
        QTest::newRow("signed") << QList<QByteArray>{"blksize", "+1024"} << 0;
        QTest::newRow("unknown option only") << QList<QByteArray>{"tsize", "0"} << 0;
        // The OACK lists blksize by itself. Options the server does not know are left out rather
        // than refused.
        QTest::newRow("unknown option beside") << QList<QByteArray>{"tsize", "0", "blksize", "1024", "timeout", "1"} << 1024;
        // Of repeated options, the last valid one counts. The next row shows that an invalid one
        // does not cancel a valid one before it.
        QTest::newRow("later valid wins") << QList<QByteArray>{"blksize", "1024", "blksize", "2048"} << 2048;
        QTest::newRow("later invalid ignored") << QList<QByteArray>{"blksize", "1024", "blksize", "x"} << 1024;
        QTest::newRow("name without value") << QList<QByteArray>{"blksize"} << 0;
    }

    void blockSizeOptionIsNegotiated()
    {
        QFETCH(QList<QByteArray>, options);
        QFETCH(int, granted);
        const QByteArray content = randomBytes(10000, 7);
        putFile(downloads + "/file.bin", content);
        QVERIFY(startServer());
        client->send(port, rrq("file.bin", options));
        QByteArray packet = client->reply();
        if (granted > 0) {
            QCOMPARE(packet, word(6) + "blksize" + '\0' + QByteArray::number(granted) + '\0');
            // The 300 ms are well below the retransmission time, so a packet arriving here would
            // be DATA sent too early and not a repeated OACK.
            QVERIFY2(!client->wait(300), "DATA 1 must wait for ACK 0");
            client->send(client->replyPort(), ackPacket(0));
            packet = client->reply();
        }
        // The length of the first block shows the size in use: the granted one, or 512 when no
        // option was accepted.
        QCOMPARE(packet, dataPacket(1, content.left(granted > 0 ? granted : 512)));
    }

    void writeAfterBlockSizeOptionUsesTheGrantedSize()
    {
        QVERIFY(startServer());
        client->send(port, wrq("big.bin", {"blksize", "1024"}));
        // For a write the OACK takes the place of ACK 0, and the client answers it directly with
        // DATA 1.
        QCOMPARE(client->reply(), word(6) + "blksize" + '\0' + "1024" + '\0');
        const quint16 transferPort = client->replyPort();
        const QByteArray content = randomBytes(1024, 3);
        client->send(transferPort, dataPacket(1, content));
        QCOMPARE(client->reply(), ackPacket(1));
        // The 1024 bytes fill the granted block, so more may follow. A server still counting in
        // blocks of 512 would have mistaken the sizes here.
        QVERIFY2(!QFile::exists(uploads + "/big.bin"), "a full block is not the end");
        client->send(transferPort, dataPacket(2, {}));
        QCOMPARE(client->reply(), ackPacket(2));
        // There is no wait between the final ACK and this read: once the client sees the ACK, the
        // file must be in place.
        QCOMPARE(readFile(uploads + "/big.bin"), content);
    }

    // Three error codes are used: 4 for a packet that is no usable request, 2 for a path that is
    // not acceptable, and 6 for a name that is taken.
    void requestsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("packet");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        const QString notRequest = "Expected read or write request";
        const QString octet = "Use octet transfer mode";
        const QString outside = "Path outside transfer root or invalid file";
        QTest::newRow("one byte") << QByteArray(1, '\1') << 4 << notRequest;
        QTest::newRow("DATA to the listening port") << dataPacket(1, "x") << 4 << notRequest;
        QTest::newRow("opcode 9") << requestPacket(9, "file.bin") << 4 << notRequest;
        // An empty name and a mode without its closing zero get the same text as a wrong mode.
        QTest::newRow("empty name") << rrq("") << 4 << octet;
        QTest::newRow("netascii") << requestPacket(1, "file.bin", "netascii") << 4 << octet;
        QTest::newRow("mode without its zero") << word(1) + "file.bin" + '\0' + "octet" << 4 << octet;
        QTest::newRow("parent") << rrq("../x") << 2 << outside;
        QTest::newRow("parent after a folder") << rrq("sub/../../x") << 2 << outside;
        // A ".." is refused even where the path would end up at an existing file inside the root.
        QTest::newRow("parent inside the root") << rrq("sub/../file.bin") << 2 << outside;
        QTest::newRow("absolute") << rrq("/etc/passwd") << 2 << outside;
        QTest::newRow("backslash") << rrq("sub\\file.bin") << 2 << outside;
        QTest::newRow("the root itself") << rrq(".") << 2 << outside;
        // A symlink is refused even though its target lies inside the root.
        QTest::newRow("symlink inside the root") << rrq("inner-link") << 2 << outside;
        QTest::newRow("symlink out of the root") << rrq("outer-link") << 2 << outside;
        QTest::newRow("through a linked folder out") << rrq("outer-folder/secret") << 2 << outside;
        // A missing file gets the same code and text as a path that leaves the root.
        QTest::newRow("missing file") << rrq("nothing.bin") << 2 << outside;
        QTest::newRow("a folder") << rrq("sub") << 2 << outside;
        QTest::newRow("write parent") << wrq("../x") << 2 << outside;
        QTest::newRow("write absolute") << wrq("/tmp/x") << 2 << outside;
        QTest::newRow("write into a missing folder") << wrq("none/x") << 2 << outside;
        QTest::newRow("write onto a symlink") << wrq("up-link") << 2 << outside;
        QTest::newRow("write existing file") << wrq("existing.bin") << 6 << "File already exists";
    }

    void requestsAreRefused()
    {
        QFETCH(QByteArray, packet);
        QFETCH(int, code);
        QFETCH(QString, text);
        // The random name gives each row an untouched folder. init() does not clear this place, so
        // with a fixed name a second row would find the old files.
        const QString outside = dir.filePath("outside-" + QString::number(QRandomGenerator::global()->generate()));
        QVERIFY(QDir().mkpath(outside));
        putFile(outside + "/secret", "secret");
        putFile(downloads + "/file.bin", "data");
        putFile(downloads + "/sub/file.bin", "data");
        putFile(uploads + "/existing.bin", "old");
        QVERIFY(QFile::link(downloads + "/file.bin", downloads + "/inner-link"));
        QVERIFY(QFile::link(outside + "/secret", downloads + "/outer-link"));
        QVERIFY(QFile::link(outside, downloads + "/outer-folder"));
        // The target does not exist, so a write that followed this link would create "written"
        // outside the root, which the last check looks for.
        QVERIFY(QFile::link(outside + "/written", uploads + "/up-link"));
        // QDir::System lists the dangling up-link too. The listing is compared after the request
        // to show that a refusal adds and removes nothing.
        const QStringList uploadsBefore = QDir(uploads).entryList(QDir::AllEntries | QDir::System);

        QVERIFY(startServer());
        client->send(port, packet);
        QCOMPARE(client->reply(), errorPacket(quint16(code), text.toUtf8()));
        // The refusal comes from the listening port, because no transfer with a port of its own
        // was opened.
        QCOMPARE(client->replyPort(), port);
        QVERIFY(server->transfers.isEmpty());
        QCOMPARE(QDir(uploads).entryList(QDir::AllEntries | QDir::System), uploadsBefore);
        QCOMPARE(readFile(uploads + "/existing.bin"), QByteArray("old"));
        QVERIFY(!QFile::exists(outside + "/written"));
    }

    void safePathKeepsNamesInsideTheRoot_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("write");
        QTest::addColumn<QString>("expected");  // relative to the real root, empty: refused
        QTest::newRow("plain") << "a.bin" << false << "a.bin";
        QTest::newRow("dot folder") << "./a.bin" << false << "a.bin";
        QTest::newRow("subfolder") << "sub/b.bin" << false << "sub/b.bin";
        QTest::newRow("new file") << "new.bin" << true << "new.bin";
        QTest::newRow("new file in subfolder") << "sub/new.bin" << true << "sub/new.bin";
        // With its trailing slash the path names a folder and leaves no file name to create.
        QTest::newRow("trailing slash on a folder") << "sub/" << true << "";
        QTest::newRow("missing file for reading") << "new.bin" << false << "";
        // The link's target is missing, but the name itself is taken. Writing through it would
        // create the target instead of a new file.
        QTest::newRow("dangling symlink") << "dangling" << true << "";
        // The name holds a zero character after an existing file name. It must be refused as a
        // whole, not cut short to "a.bin".
        QTest::newRow("nul") << QStringLiteral("a.bin") + QChar(0) << false << "";
        QTest::newRow("home") << "~/a.bin" << false << "";
    }

    void safePathKeepsNamesInsideTheRoot()
    {
        QFETCH(QString, name);
        QFETCH(bool, write);
        QFETCH(QString, expected);
        // The root is reached through a symlink: names are checked against its real place.
        const QString real = dir.filePath("real-root");
        QDir(real).removeRecursively();
        putFile(real + "/a.bin", "a");
        putFile(real + "/sub/b.bin", "b");
        QFile::remove(real + "/dangling");
        QVERIFY(QFile::link(real + "/gone", real + "/dangling"));
        const QString linkedRoot = dir.filePath("linked-root");
        // Removes the link left by the previous row, not the folder it points to. QFile::link()
        // would fail if the name still existed.
        QFile::remove(linkedRoot);
        QVERIFY(QFile::link(real, linkedRoot));
        // The temporary folder may itself be reached through a symlink, so the expected path
        // starts from the resolved root. For "./a.bin" the result is that root plus "/a.bin",
        // without the dot.
        const QString canonical = QFileInfo(real).canonicalFilePath();
        QCOMPARE(TftpServer::safePath(linkedRoot, name, write),
                 expected.isEmpty() ? QString() : canonical + "/" + expected);
    }

    void writeStoresTheFileOnlyWhenComplete()
    {
        QVERIFY(startServer());
        client->send(port, wrq("up.bin"));
        QCOMPARE(client->reply(), ackPacket(0));
        const quint16 transferPort = client->replyPort();
        QVERIFY(transferPort != port);
        // 612 bytes make one full block of 512 and a last one of 100.
        const QByteArray content = randomBytes(512 + 100, 11);
        client->send(transferPort, dataPacket(1, content.left(512)));
        QCOMPARE(client->reply(), ackPacket(1));
        QVERIFY(!QFile::exists(uploads + "/up.bin"));
        // Until the last block arrives the data is collected in a .part file, and the final name
        // does not exist.
        QCOMPARE(partFiles().size(), 1);
        // Stands for a client that missed ACK 1. The block is acknowledged again but must not be
        // written again, or the file would come out at 1124 bytes instead of 612.
        client->send(transferPort, dataPacket(1, content.left(512)));
        QCOMPARE(client->reply(), ackPacket(1));
        client->send(transferPort, dataPacket(2, content.mid(512)));
        QCOMPARE(client->reply(), ackPacket(2));
        QCOMPARE(readFile(uploads + "/up.bin"), content);
        QVERIFY(partFiles().isEmpty());
        // The final ACK may get lost: a repeated last block is answered again.
        client->send(transferPort, dataPacket(2, content.mid(512)));
        QCOMPARE(client->reply(), ackPacket(2));
        // A finished upload stays in the list for a while so that it can answer such repeats. It
        // then goes away on its own, which the next line waits for.
        QCOMPARE(server->transfers.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(server->transfers.isEmpty(), 5000);
        QCOMPARE(readFile(uploads + "/up.bin"), content);
    }

    void overwriteReplacesTheFileAndKeepsItsPermissions()
    {
        const QString target = uploads + "/config.txt";
        putFile(target, "old contents");
        const auto permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
        QVERIFY(QFile::setPermissions(target, permissions));
        QVERIFY(startServer({{"tftpOverwrite", true}}));
        client->send(port, wrq("config.txt"));
        QCOMPARE(client->reply(), ackPacket(0));
        client->send(client->replyPort(), dataPacket(1, "new"));
        QCOMPARE(client->reply(), ackPacket(1));
        QCOMPARE(readFile(target), QByteArray("new"));
        // QFile::permissions() also reports the rights of the current user in separate bits. The
        // mask drops those and keeps owner, group and others, the sets the test assigned.
        QCOMPARE(QFile::permissions(target) & 0x7077, permissions);
    }

    void aNameTakenDuringTheUploadIsNotOverwritten()
    {
        QVERIFY(startServer());
        client->send(port, wrq("race.bin"));
        QCOMPARE(client->reply(), ackPacket(0));
        // The name was free when the request was accepted and is taken before the last block. The
        // server therefore has to check again when it stores the file, not just at the start.
        putFile(uploads + "/race.bin", "first");
        client->send(client->replyPort(), dataPacket(1, "second"));
        // Six bytes are a short and thus final block. The error takes the place of ACK 1, so the
        // client does not believe its file was stored.
        QCOMPARE(client->reply(), errorPacket(6, "File already exists"));
        QCOMPARE(readFile(uploads + "/race.bin"), QByteArray("first"));
        QVERIFY(partFiles().isEmpty());
        QVERIFY(server->transfers.isEmpty());
    }

    void anInterruptedUploadLeavesTheOldFile_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("client error") << "error";
        QTest::newRow("server stopped") << "stop";
        QTest::newRow("client silent") << "silent";
        QTest::newRow("unexpected operation") << "opcode";
    }

    void anInterruptedUploadLeavesTheOldFile()
    {
        QFETCH(QString, ending);
        putFile(uploads + "/firmware.bin", "old firmware");
        // A leftover under the obvious partial name. It must survive, so the server has to pick
        // another name for its own partial file.
        putFile(uploads + "/firmware.bin.part", "stale fragment");
        QVERIFY(startServer({{"tftpOverwrite", true}}));
        client->send(port, wrq("firmware.bin"));
        QCOMPARE(client->reply(), ackPacket(0));
        const quint16 transferPort = client->replyPort();
        client->send(transferPort, dataPacket(1, randomBytes(512, 5)));
        QCOMPARE(client->reply(), ackPacket(1));
        // The stale fragment and the partial file of this upload.
        QCOMPARE(partFiles().size(), 2);
        if (ending == "error") {
            client->send(transferPort, errorPacket(0, "cancelled"));
        } else if (ending == "stop") {
            server->stop();
        } else if (ending == "silent") {
            server->transfers.first()->retries = 5;  // the next expiry is the last
        } else {
            // A read request is a valid packet but has no place on the port of a running transfer.
            // It is answered with an error and ends the upload.
            client->send(transferPort, rrq("x"));
            QCOMPARE(client->reply(), errorPacket(4, "Unexpected operation"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(server->transfers.isEmpty(), 5000);
        QCOMPARE(readFile(uploads + "/firmware.bin"), QByteArray("old firmware"));
        // Whatever ended the upload, its own partial file is gone and the stale one is left with
        // its content unchanged.
        QCOMPARE(partFiles(), QStringList{"firmware.bin.part"});
        QCOMPARE(readFile(uploads + "/firmware.bin.part"), QByteArray("stale fragment"));
    }

    void aStrayPortGetsUnknownTransferIdAndTheTransferGoesOn()
    {
        putFile(downloads + "/file.bin", randomBytes(1500, 1));
        QVERIFY(startServer());
        // Binds to the same address as the regular client, so the port is the one thing that tells
        // them apart.
        Client stray;
        QVERIFY(stray.bind());
        client->send(port, rrq("file.bin"));
        QCOMPARE(blockOf(client->reply()), quint16(1));
        const quint16 transferPort = client->replyPort();
        // If the server took this ACK as the client's own, it would move on to block 2. The stray
        // sender must get error 5 from the transfer port instead, while the transfer stays where
        // it was.
        stray.send(transferPort, ackPacket(1));
        QCOMPARE(stray.reply(), errorPacket(5, "Unknown transfer ID"));
        QCOMPARE(stray.replyPort(), transferPort);
        client->send(transferPort, ackPacket(1));
        const QByteArray second = client->reply();
        QCOMPARE(opcodeOf(second), quint16(3));
        QCOMPARE(blockOf(second), quint16(2));
    }

    void aDuplicateAckSendsNothingTwice()
    {
        putFile(downloads + "/file.bin", randomBytes(1500, 2));
        QVERIFY(startServer());
        client->send(port, rrq("file.bin"));
        QCOMPARE(blockOf(client->reply()), quint16(1));
        const quint16 transferPort = client->replyPort();
        client->send(transferPort, ackPacket(1));
        QCOMPARE(blockOf(client->reply()), quint16(2));
        // Block 2 is already on its way when the old ACK 1 comes again. Answering it with another
        // block 2 would double each later block as well, since both copies would be acknowledged.
        client->send(transferPort, ackPacket(1));
        QVERIFY2(!client->wait(300), "an old ACK must not start a second stream of blocks");
        client->send(transferPort, ackPacket(2));
        // 1500 bytes are 512 + 512 + 476, so block 3 is the last, and its arrival shows that the
        // transfer was not disturbed.
        QCOMPARE(blockOf(client->reply()), quint16(3));
    }

    void aBrokenTransferPacketEndsTheTransfer_data()
    {
        QTest::addColumn<QByteArray>("packet");
        // One byte is too short to hold an opcode.
        QTest::newRow("one byte") << QByteArray(1, '\4');
        QTest::newRow("request on the transfer port") << rrq("file.bin");
        // OACK is a real opcode, but during a read it is the server that sends it.
        QTest::newRow("OACK from the client") << word(6);
    }

    void aBrokenTransferPacketEndsTheTransfer()
    {
        QFETCH(QByteArray, packet);
        putFile(downloads + "/file.bin", randomBytes(1500, 4));
        QVERIFY(startServer());
        client->send(port, rrq("file.bin"));
        QCOMPARE(blockOf(client->reply()), quint16(1));
        client->send(client->replyPort(), packet);
        QCOMPARE(client->reply(), errorPacket(4, "Unexpected operation"));
        QVERIFY(server->transfers.isEmpty());
    }

    void aSilentClientGetsARetransmissionThenIsDropped()
    {
        putFile(downloads + "/file.bin", randomBytes(700, 6));
        QVERIFY(startServer());
        QElapsedTimer clock;
        // Started before the request goes out, so the measured time covers the whole wait for the
        // repeat.
        clock.start();
        client->send(port, rrq("file.bin"));
        const QByteArray first = client->reply();
        QCOMPARE(blockOf(first), quint16(1));
        // The client stays silent, so the server has to send the same bytes again by itself. The
        // wait of 5 s is longer than the default to leave room for that.
        const QByteArray again = client->reply(5000);
        QCOMPARE(again, first);
        QVERIFY2(clock.elapsed() >= 2500, "a retransmission comes only after the client had time");
        QCOMPARE(server->transfers.size(), 1);
        QCOMPARE(server->transfers.first()->retries, 1);
        // Jumps to the last permitted retry, so the next expiry drops the transfer and the test
        // need not sit through the ones between.
        server->transfers.first()->retries = 5;
        QTRY_VERIFY_WITH_TIMEOUT(server->transfers.isEmpty(), 5000);
        QVERIFY2(!client->wait(100), "the transfer is dropped without a further packet");
    }

    void theClientAddressMustBeASessionHost_data()
    {
        QTest::addColumn<QStringList>("hosts");
        QTest::addColumn<bool>("restrict");
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("admitted");
        QTest::newRow("no tabs") << QStringList{} << true << "127.0.0.1" << false;
        QTest::newRow("other address") << QStringList{"127.0.0.1"} << true << "127.0.0.2" << false;
        QTest::newRow("listed address") << QStringList{"127.0.0.1"} << true << "127.0.0.1" << true;
        // An empty text in the list neither matches anything nor stops the entries after it from
        // counting.
        QTest::newRow("empty texts skipped") << QStringList{"", "127.0.0.2"} << true << "127.0.0.2" << true;
        QTest::newRow("host name looked up") << QStringList{"localhost"} << true << "127.0.0.1" << true;
        // Names ending in .invalid are reserved and do not resolve, so the list gains no address
        // from this entry.
        QTest::newRow("unknown host name") << QStringList{"no-such-host.invalid"} << true << "127.0.0.1" << false;
        QTest::newRow("restriction off") << QStringList{} << false << "127.0.0.2" << true;
    }

    void theClientAddressMustBeASessionHost()
    {
        QFETCH(QStringList, hosts);
        QFETCH(bool, restrict);
        QFETCH(QString, from);
        QFETCH(bool, admitted);
        putFile(downloads + "/file.bin", "data");
        QVERIFY(startServer({{"tftpRestrict", restrict}}, hosts));
        // The lookup of a host name may finish after start() has returned. A request sent before
        // that would be refused, so the test waits for the address to appear.
        if (hosts.contains("localhost"))
            QTRY_VERIFY(server->allowed.contains(QHostAddress(QHostAddress::LocalHost)));
        Client elsewhere;
        if (!elsewhere.bind(QHostAddress(from)))
            QSKIP(qPrintable("cannot bind to " + from + ": " + elsewhere.socket.errorString()));
        elsewhere.send(port, rrq("file.bin"));
        const QByteArray reply = elsewhere.reply();
        if (admitted)
            QCOMPARE(reply, dataPacket(1, "data"));
        else
            QCOMPARE(reply, errorPacket(2, "Client address is not an active session endpoint"));
    }

    void theThirtyThirdTransferIsRefused()
    {
        putFile(downloads + "/file.bin", randomBytes(2000, 8));
        QVERIFY(startServer());
        QList<quint16> transferPorts;
        // The same client port opens all 32 transfers, so each new request counts as a transfer of
        // its own. None is acknowledged, and each therefore stays open at block 1.
        for (int i = 0; i < 32; ++i) {
            client->send(port, rrq("file.bin"));
            QCOMPARE(blockOf(client->reply()), quint16(1));
            transferPorts << client->replyPort();
        }
        QCOMPARE(server->transfers.size(), 32);
        client->send(port, rrq("file.bin"));
        QCOMPARE(client->reply(), errorPacket(0, "Too many transfers"));
        QCOMPARE(server->transfers.size(), 32);
        // An error packet from the client ends its transfer without a reply, so the test polls the
        // count. The slot this frees is taken by the next request.
        client->send(transferPorts.first(), errorPacket(0, "done"));
        QTRY_COMPARE(server->transfers.size(), 31);
        client->send(port, rrq("file.bin"));
        QCOMPARE(blockOf(client->reply()), quint16(1));
        QCOMPARE(server->transfers.size(), 32);
    }

    void blockNumbersWrapAfter65535()
    {
        // 65536 blocks of 8 bytes: the block after 65535 is 0 again.
        const int blocks = 65536 + 2;
        // 65538 * 8 - 3 is 524301 bytes: 65537 full blocks and a last one of 5 bytes, which ends
        // the transfer without an empty block.
        const QByteArray content = randomBytes(blocks * 8 - 3, 9);
        putFile(downloads + "/wrap.bin", content);
        QVERIFY(startServer());
        // The smallest block size keeps the file at about half a megabyte. With 512-byte blocks it
        // would take more than 32 MiB to reach the wrap.
        client->send(port, rrq("wrap.bin", {"blksize", "8"}));
        QCOMPARE(opcodeOf(client->reply()), quint16(6));
        const quint16 transferPort = client->replyPort();
        client->send(transferPort, ackPacket(0));
        QByteArray received;
        quint16 expected = 1;
        for (;;) {
            // Repeats are skipped across the wrap too: while block 0 is awaited, a second copy of
            // 65535 is ignored.
            const QByteArray packet = client->nextData(expected);
            QVERIFY2(blockOf(packet) == expected, qPrintable(QStringLiteral("block %1 after %2 bytes, packet %3").arg(blockOf(packet)).arg(received.size()).arg(QString::fromLatin1(packet.toHex()))));
            received += packet.mid(4);
            client->send(transferPort, ackPacket(expected));
            if (packet.size() - 4 < 8)
                break;
            // The counter is a quint16, so it goes from 65535 to 0 just as the block number in the
            // packets does.
            ++expected;
        }
        QCOMPARE(received, content);
        // 65538 % 65536 is 2: after the wrap come blocks 0, 1 and 2. This confirms that the
        // transfer really passed 65535.
        QCOMPARE(expected, quint16(blocks % 65536));
    }
};

QTEST_GUILESS_MAIN(TftpServerTest)
#include "tst_tftp_server.moc"
