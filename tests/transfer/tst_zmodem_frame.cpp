/*
 * Tests the Zmodem engine without a peer program: checksums, headers, escaping and start detection
 * on their own, then whole downloads fed in from memory. For a download, senderStream builds the
 * sender's side of the session in advance, and a Receiver's engine takes it through receive() for
 * the first chunk and feed() for the later ones. Answers and the result come back through onSend
 * and onFinished, which are set before the first chunk goes in so that nothing is missed.
 * WireReader turns encoded bytes back into frames where the tests look at their fields.
 */
#include "transfer/zmodem.h"
#include "zmodem_wire.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace zm;

namespace {

QByteArray bytes(const char *hex)
{
    return QByteArray::fromHex(hex);
}

// A receiving engine whose sent bytes and result are recorded.
struct Receiver {
    Zmodem engine;
    QByteArray sent;
    bool finished = false;
    bool ok = false;
    QString text;
    QByteArray leftover;

    explicit Receiver(const QString &folder)
    {
        engine.downloadDirectory = folder;
        // The callbacks capture this, so a Receiver must stay where it was built: a copy or a move
        // would leave them writing into the old object.
        engine.onSend = [this](const QByteArray &b) { sent += b; };
        engine.onFinished = [this](bool o, const QString &t, const QByteArray &l) {
            finished = true;
            ok = o;
            text = t;
            leftover = l;
        };
    }
};

// A whole download as a sender would stream it, not waiting for answers.
QByteArray senderStream(const QByteArray &name, const QList<QByteArray> &blocks, bool crc32)
{
    QByteArray out = zmodemHexHeader(ZRQINIT, 0);
    out += zmodemBinaryHeader(ZFILE, binaryFile, crc32);
    qint64 size = 0;
    for (const QByteArray &block : blocks)
        size += block.size();
    out += zmodemSubpacket(name + '\0' + QByteArray::number(size) + " 0 100644\0", ZCRCW, crc32);
    out += zmodemBinaryHeader(ZDATA, 0, crc32);
    // ZCRCG says that more data follows in the same frame, with no answer expected; ZCRCE ends the
    // frame so that a header can follow. Two blocks get ZCRCG and then ZCRCE, and an empty list
    // leaves the ZDATA header without a subpacket.
    for (int i = 0; i < blocks.size(); ++i)
        out += zmodemSubpacket(blocks[i], i + 1 == blocks.size() ? ZCRCE : ZCRCG, crc32);
    out += zmodemBinaryHeader(ZEOF, quint32(size), crc32);
    out += zmodemHexHeader(ZFIN, 0);
    return out;
}

} // namespace

class TstZmodemFrame : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void checksumsMatchTheirPublishedCheckValues()
    {
        QCOMPARE(zmodemCrc16("123456789", 9), quint16(0x31C3));
        QCOMPARE(zmodemCrc32("123456789", 9), quint32(0xCBF43926));
        // The third argument carries on from an earlier result, so a sum over 4 and then 5 bytes
        // has to equal the sum over the 9 at once.
        QCOMPARE(zmodemCrc32("56789", 5, zmodemCrc32("1234", 4)), quint32(0xCBF43926));
        QCOMPARE(zmodemCrc16("", 0), quint16(0));
    }

    void hexHeadersGoOutInLowerCase_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<quint32>("argument");
        QTest::addColumn<QByteArray>("wire");
        // The argument is written low byte first: 0x23000000 becomes 00000023, between the type 01
        // and the CRC be50. The literal is split after \x18 because the B would otherwise be read
        // as another hex digit.
        QTest::newRow("ZRINIT") << int(ZRINIT) << quint32(0x23000000)
                                << QByteArray("**\x18" "B0100000023be50\r\x8a\x11");
        QTest::newRow("ZACK has no XON") << int(ZACK) << quint32(0x2000)
                                         << QByteArray("**\x18" "B03002000006814\r\x8a");
        QTest::newRow("ZFIN has no XON") << int(ZFIN) << quint32(0) << QByteArray("**\x18" "B0800000000022d\r\x8a");
        QTest::newRow("ZRQINIT") << int(ZRQINIT) << quint32(0) << QByteArray("**\x18" "B00000000000000\r\x8a\x11");
    }
    void hexHeadersGoOutInLowerCase()
    {
        QFETCH(int, type);
        QFETCH(quint32, argument);
        QFETCH(QByteArray, wire);
        QCOMPARE(zmodemHexHeader(type, argument), wire);
        Zmodem engine;
        QByteArray sent;
        engine.onSend = [&](const QByteArray &b) { sent += b; };
        engine.sendHex(type, argument);
        QCOMPARE(sent, wire);
    }

    void binaryHeadersCarryTheirChecksum()
    {
        // After the type 0a, the argument 0x1234 goes out as 34 12 00 00. The CRC is 8D B5, and as
        // 0x8D is one of the escaped bytes it appears as 18 CD (0x8D ^ 0x40 = 0xCD).
        QCOMPARE(zmodemBinaryHeader(ZDATA, 0x1234, false), QByteArray("*\x18" "A") + bytes("0a3412000018cdb5"));
        const QByteArray bin32 = zmodemBinaryHeader(ZFILE, binaryFile, true);
        QCOMPARE(bin32.left(3), QByteArray("*\x18" "C"));
        const QList<WireFrame> frames = WireReader(bin32).frames();
        QVERIFY(!frames.isEmpty());
        QCOMPARE(frames[0].form, WireFrame::Bin32);
        QCOMPARE(frames[0].type, int(ZFILE));
        QCOMPARE(frames[0].argument, binaryFile);
        QVERIFY(frames[0].crcGood);
    }

    void exactlyNineBytesAreEscaped()
    {
        QByteArray all;
        for (int c = 0; c < 256; ++c)
            all.append(char(c));
        const QByteArray escaped = Zmodem::escape(all);
        // An escape puts 0x18 in front of the changed byte, so each one adds a byte: 265 in total.
        // The count catches a tenth escaped value, the loop below a missing one.
        QCOMPARE(escaped.size(), 256 + 9);
        QVERIFY(escaped.contains(bytes("1858")));
        QVERIFY(escaped.contains(bytes("184d")));
        QVERIFY(escaped.contains(bytes("18cd")));
        for (unsigned char c : {0x0D, 0x10, 0x11, 0x13, 0x18, 0x8D, 0x90, 0x91, 0x93})
            QVERIFY2(escaped.contains(QByteArray("\x18") + char(c ^ 0x40)), qPrintable(QString::number(c, 16)));
        QCOMPARE(Zmodem::escape(bytes("987f41ff")), bytes("987f41ff"));
    }

    void aReceiverAskingForItGetsEveryControlCharacterEscaped()
    {
        QByteArray all;
        for (int c = 0; c < 256; ++c)
            all.append(char(c));
        const QByteArray plain = zmodemSubpacket(all, ZCRCG, true, false);
        const QByteArray careful = zmodemSubpacket(all, ZCRCG, true, true);
        QVERIFY(WireReader::bareControlBytes(plain) > 0);
        QCOMPARE(WireReader::bareControlBytes(careful), 0);
        const QList<WireFrame> frames = WireReader(QByteArray("*\x18" "C") + zmodemBinaryHeader(ZDATA, 0, true).mid(3) + careful).frames();
        QCOMPARE(frames.size(), 2);
        QCOMPARE(frames[1].data, all);
        QVERIFY(frames[1].crcGood);
    }

    void escapedBytesDecode_data()
    {
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<QByteArray>("produced");
        QTest::addColumn<int>("frameEnds");
        // ZRUB0 and ZRUB1 stand for fixed bytes and do not follow the XOR rule: 0x6C ^ 0x40 would
        // be 0x2C, not 0x7F.
        QTest::newRow("ZRUB0") << bytes("186c") << bytes("7f") << 0;
        QTest::newRow("ZRUB1") << bytes("186d") << bytes("ff") << 0;
        QTest::newRow("ZCRCW") << bytes("186b") << bytes("6b") << 1;
        QTest::newRow("ZCRCE") << bytes("1868") << bytes("68") << 1;
        QTest::newRow("escaped ZDLE") << bytes("1858") << bytes("18") << 0;
        QTest::newRow("escaped CR") << bytes("184d") << bytes("0d") << 0;
        QTest::newRow("bare XON and XOFF dropped") << bytes("411191139342") << bytes("4142") << 0;
        QTest::newRow("plain bytes") << bytes("00987f") << bytes("00987f") << 0;
        // The second ZDLE yields nothing and leaves the escape open, so 0x41 is still decoded as
        // 0x41 ^ 0x40 = 0x01.
        QTest::newRow("two ZDLE in a row") << bytes("181841") << bytes("01") << 0;
    }
    void escapedBytesDecode()
    {
        QFETCH(QByteArray, received);
        QFETCH(QByteArray, produced);
        QFETCH(int, frameEnds);
        // One engine serves the whole row because it keeps the pending escape between calls.
        // escapedByte returns false for a byte that yields nothing, such as the ZDLE itself or a
        // dropped XON.
        Zmodem engine;
        QByteArray out;
        int ends = 0;
        for (const char c : received) {
            unsigned char b = 0;
            bool end = false;
            if (engine.escapedByte(static_cast<unsigned char>(c), b, end)) {
                out.append(char(b));
                ends += end;
            }
        }
        QCOMPARE(out, produced);
        QCOMPARE(ends, frameEnds);
    }

    void leReadsLittleEndian()
    {
        QCOMPARE(Zmodem::le(bytes("78563412")), quint32(0x12345678));
        QCOMPARE(Zmodem::le(bytes("7856")), quint32(0x5678));
        QCOMPARE(Zmodem::le(QByteArray()), quint32(0));
        QCOMPARE(Zmodem::le(bytes("0100000099")), quint32(1));
    }

    void detectFindsTheEarliestStart_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("kind");
        // The two starts differ in their sixth byte, so fewer bytes cannot tell them apart. That
        // is why the row cut to five expects no start.
        const QByteArray rqinit("**\x18" "B00", 6);
        const QByteArray rinit("**\x18" "B01", 6);
        QTest::newRow("download at 7") << QByteArray("rz\r\n...") + rqinit << 7 << int(Zmodem::Download);
        QTest::newRow("upload") << QByteArray("x") + rinit << 1 << int(Zmodem::Upload);
        QTest::newRow("both, upload first") << rinit + rqinit << 0 << int(Zmodem::Upload);
        QTest::newRow("both, download first") << QByteArray("ab") + rqinit + rinit << 2 << int(Zmodem::Download);
        QTest::newRow("neither") << QByteArray("**\x18" "B02", 6) << -1 << int(Zmodem::None);
        QTest::newRow("cut short") << rqinit.left(5) << -1 << int(Zmodem::None);
    }
    void detectFindsTheEarliestStart()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, index);
        QFETCH(int, kind);
        // 99 is none of the expected kinds, so the check on found shows that detect writes None
        // when nothing is found and does not leave the variable as it was.
        Zmodem::Start found = Zmodem::Start(99);
        QCOMPARE(Zmodem::detect(data, &found), index);
        QCOMPARE(int(found), kind);
        QCOMPARE(Zmodem::detect(data, nullptr), index);
    }

    void aWholeDownloadArrivesInAnySplit_data()
    {
        QTest::addColumn<bool>("crc32");
        QTest::newRow("CRC-32") << true;
        QTest::newRow("CRC-16") << false;
    }
    void aWholeDownloadArrivesInAnySplit()
    {
        QFETCH(bool, crc32);
        const QByteArray content = QByteArray("hello \x18\x11\x13\x7f\xff\x8d\x0d", 13) + " world";
        const QByteArray stream = senderStream("a.txt", {content.left(6), content.mid(6)}, crc32) + "OO$ prompt";
        // Both ends are included: cut 0 starts the engine with an empty chunk, and the last cut
        // feeds an empty one after the end. The folder is new each time so that a.txt is not a
        // taken name.
        for (int cut = 0; cut <= stream.size(); ++cut) {
            QTemporaryDir dir;
            Receiver rx(dir.path());
            rx.engine.receive(stream.left(cut));
            rx.engine.feed(stream.mid(cut));
            QVERIFY2(rx.finished && rx.ok, qPrintable(QString("cut %1: %2").arg(cut).arg(rx.text)));
            // Leftover is what followed the end in the chunk that ended it; the owner
            // passes later chunks to the terminal itself.
            const int end = stream.size() - 8;
            // A cut three bytes past the end gives "$ p", since receive() finished with that much
            // in hand. With a cut before the end, feed() finishes and has the whole prompt.
            QCOMPARE(rx.leftover, cut >= end ? stream.mid(end, cut - end) : QByteArray("$ prompt"));
            QFile file(dir.filePath("a.txt"));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), content);
            QVERIFY2(rx.text.startsWith("Zmodem: 1 file(s) in ") && rx.text.endsWith(" s: " + dir.filePath("a.txt")),
                     qPrintable(rx.text));
        }
    }

    void upperCaseHexIsAccepted()
    {
        QTemporaryDir dir;
        Receiver rx(dir.path());
        rx.engine.receive(zmodemHexHeader(ZRQINIT, 0).toUpper());
        QCOMPARE(rx.sent, zmodemHexHeader(ZRINIT, receiverFlags));
    }

    void aDamagedHexHeaderIsDroppedSilently()
    {
        QTemporaryDir dir;
        Receiver rx(dir.path());
        QByteArray header = zmodemHexHeader(ZRQINIT, 0);
        // Index 10 is a digit of the argument, after four bytes of prefix and two of type. The CRC
        // still belongs to the old digit 0, so the header fails its check and no ZRINIT goes out.
        header[10] = '1';
        rx.engine.receive(header);
        QCOMPARE(rx.sent, QByteArray());
    }

    void aDamagedBinaryHeaderIsAnsweredOnlyWhileReceiving()
    {
        QByteArray header = zmodemBinaryHeader(ZDATA, 0, true);
        header[5] = char(header[5] ^ 1);
        QTemporaryDir dir;
        Receiver rx(dir.path());
        rx.engine.receive(header);
        QCOMPARE(rx.sent, zmodemHexHeader(ZNAK, 0));

        Zmodem sender;
        QByteArray sent;
        sender.onSend = [&](const QByteArray &b) { sent += b; };
        sender.upload({}, header);
        QCOMPARE(sent, QByteArray());
    }

    void aSubpacketOf16KiBIsTheLargestAccepted_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("16384") << 16384 << true;
        QTest::newRow("16385") << 16385 << false;
    }
    void aSubpacketOf16KiBIsTheLargestAccepted()
    {
        QFETCH(int, size);
        QFETCH(bool, accepted);
        QTemporaryDir dir;
        Receiver rx(dir.path());
        QByteArray stream = senderStream("big.bin", {QByteArray(size, 'z')}, true);
        // Cut before ZEOF, so that the answers on record end with the file offer or the subpacket
        // and not with the end of the file.
        stream.truncate(stream.indexOf(zmodemBinaryHeader(ZEOF, quint32(size), true)));
        rx.engine.receive(stream);
        const QList<WireFrame> answers = WireReader(rx.sent).frames();
        QVERIFY(!answers.isEmpty());
        // ZRINIT, ZRPOS 0 for the file, and a second ZRPOS 0 only for the damaged subpacket
        QCOMPARE(answers.last().type, int(ZRPOS));
        QCOMPARE(answers.size(), accepted ? 2 : 3);
    }

    void randomGarbageNeverUpsetsTheReceiver()
    {
        const quint32 seed = QRandomGenerator::global()->generate();
        QRandomGenerator random(seed);
        // Bytes drawn mostly from the ones that mean something, so the machine gets far.
        const QByteArray alphabet("**\x18\x18" "ABCabhijklm0123456789\x11\x13\x0d\x8a\x4f", 26);
        QTemporaryDir dir;
        for (int round = 0; round < 200; ++round) {
            Receiver rx(dir.path() + "/in");
            // The valid 60 bytes get the engine past ZRQINIT, whose hex header takes 21 of them,
            // before the noise begins. Odd rounds use CRC-32, even ones CRC-16.
            rx.engine.receive(senderStream("a.bin", {QByteArray(100, 'x')}, round % 2).left(60));
            QByteArray noise(4096, Qt::Uninitialized);
            for (char &c : noise)
                c = random.bounded(4) ? alphabet[int(random.bounded(alphabet.size()))] : char(random.generate());
            for (qsizetype at = 0; at < noise.size() && !rx.finished;) {
                const int step = 1 + int(random.bounded(64));
                rx.engine.feed(noise.mid(at, step));
                at += step;
            }
            // The noise may have ended the transfer already; if not, the cancel has to. The check
            // below keeps the event loop running while it waits for the result.
            rx.engine.cancel("done");
            QTRY_VERIFY2(rx.finished, qPrintable(QString("seed %1 round %2").arg(seed).arg(round)));
        }
        // Downloads belong in the subfolder, so a file here would mean that a name had led out of
        // it. Inside, a finished file is allowed but a .part file is not.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
        const QStringList inside = QDir(dir.path() + "/in").entryList(QDir::Files);
        QVERIFY2(inside.filter(".part").isEmpty(), qPrintable(inside.join(',')));
    }

    void randomPayloadsSurviveEncodingAndDecoding()
    {
        const quint32 seed = QRandomGenerator::global()->generate();
        QRandomGenerator random(seed);
        for (int round = 0; round < 20; ++round) {
            QList<QByteArray> blocks;
            QByteArray content;
            const int count = 1 + int(random.bounded(20));
            for (int i = 0; i < count; ++i) {
                // Sizes run from 0 to 2048, so empty subpackets can occur. About one byte in three
                // is drawn from the eight listed values, which makes escapes far more frequent
                // than in plain random data.
                QByteArray block(int(random.bounded(2049)), Qt::Uninitialized);
                for (char &c : block)
                    c = random.bounded(3) ? char(random.generate()) : "\x18\x11\x13\x91\x93\x7f\xff\x0d"[random.bounded(8)];
                blocks << block;
                content += block;
            }
            const QByteArray stream = senderStream("p.bin", blocks, round % 2) + "OO";
            QTemporaryDir dir;
            Receiver rx(dir.path());
            // The empty chunk puts the engine into receiving. From then on the stream goes through
            // feed() alone, in steps of up to 3000 bytes that can cut through headers, escapes and
            // CRCs.
            rx.engine.receive(QByteArray());
            for (qsizetype at = 0; at < stream.size();) {
                const int step = 1 + int(random.bounded(3000));
                rx.engine.feed(stream.mid(at, step));
                at += step;
            }
            QVERIFY2(rx.ok, qPrintable(QString("seed %1 round %2: %3").arg(seed).arg(round).arg(rx.text)));
            QFile file(dir.filePath("p.bin"));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(file.readAll() == content, qPrintable(QString("seed %1 round %2").arg(seed).arg(round)));
        }
    }
};

QTEST_GUILESS_MAIN(TstZmodemFrame)
#include "tst_zmodem_frame.moc"
