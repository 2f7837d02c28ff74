#include "kermit_script.h"
#include "file_bytes.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// Nine fields, no CAPAS: check type 3, repeat prefix "~", normal packets.
const QByteArray plainPeer("~* @-#Y3~");
// gkermit's own Send-Init fields.
const QByteArray gkermitInit("~' @-#Y3~*!J*0+++J\"U1");

QByteArray letters(int size)
{
    QByteArray data;  // no runs, so a packet is as long as its data
    for (int i = 0; i < size; ++i)
        data += char('a' + i % 26);
    return data;
}

QString sentTypes(KermitScript &k)
{
    QStringList got;
    for (const KermitPacket &sent : k.packets())
        got << QString("%1%2").arg(sent.type).arg(sent.seq);
    return got.join(' ');
}

} // namespace

class TstKermitAfterCancel : public QObject {
    Q_OBJECT

    // An upload cancelled mid-file, or a download cancelled between the sender's packets.
    static void cancelled(KermitScript &k, bool sending, const QTemporaryDir &dir, bool afterInit = false)
    {
        if (afterInit) {
            k.engine.downloadDirectory = dir.filePath("in");
            k.take(k.engine.receive(k.peer.build('S', 0, plainPeer, 1)));
        } else if (sending) {
            QVERIFY(writeFile(dir.filePath("a.txt"), QByteArray(3000, 'a')));
            k.beginSend({dir.filePath("a.txt")}, plainPeer);
            k.give('Y', 1, {});
            k.give('Y', 2, {});
        } else {
            k.beginReceive(plainPeer, dir.filePath("in"));
            k.give('F', 1, "b.txt");
            k.give('D', 2, "half");
        }
        k.sent.clear();
        k.take(k.engine.cancel("Transfer cancelled."));
    }

    // What of `reads` goes on to the screen or a new transfer, read after read.
    static QByteArray passedOn(KermitScript &k, const QList<QByteArray> &reads)
    {
        QByteArray passed;
        for (const QByteArray &read : reads) {
            QByteArray rest;
            k.take(k.engine.heardAfterCancel(read, &rest));
            passed += rest;
        }
        return passed;
    }

private Q_SLOTS:
    void aSendInitAfterACancelStartsANewTransfer_data()
    {
        QTest::addColumn<bool>("sending");
        QTest::addColumn<QByteArray>("before");  // shown before the Send-Init
        QTest::addColumn<bool>("ours");          // our own Send-Init, echoed
        QTest::addColumn<bool>("started");       // the Send-Init goes on, and what follows it
        QTest::newRow("an upload's, at once") << true << QByteArray() << false << true;
        QTest::newRow("an upload's, after the shell's words")
                << true << QByteArray("\r\nready$ gkermit -s f\r\nKERMIT READY TO SEND...\r\n") << false << true;
        QTest::newRow("an upload's own, echoed") << true << QByteArray() << true << false;
        QTest::newRow("a download's, after the shell's words")
                << false << QByteArray("\r\nready$ gkermit -s f\r\n") << false << true;
        QTest::newRow("a download's, at once") << false << QByteArray() << false << true;
        QTest::newRow("a download cancelled after the Send-Init, with the shell's words in the same read")
                << false << QByteArray("\r\nready$ gkermit -s f\r\n") << false << true;
    }
    // A new program's Send-Init after a cancel starts its transfer at once: it is not
    // taken for the cancelled one's, and nothing is sent to it from the old transfer.
    void aSendInitAfterACancelStartsANewTransfer()
    {
        QFETCH(bool, sending);
        QFETCH(QByteArray, before);
        QFETCH(bool, ours);
        QFETCH(bool, started);
        QTemporaryDir dir;
        KermitScript k;
        const bool oneRead = QByteArray(QTest::currentDataTag()).contains("same read");
        cancelled(k, sending, dir, oneRead);
        k.packets();
        Kermit fresh;
        const QByteArray init = fresh.build('S', 0, ours ? fresh.initFields(nullptr) : gkermitInit, 1);
        const QByteArray after = "more";
        const QByteArray passed = oneRead ? passedOn(k, {before + init + after})
                                          : passedOn(k, {before + init.left(5), init.mid(5) + after});
        QCOMPARE(passed, started ? before + init + after : before + after);
        QCOMPARE(sentTypes(k), QString());
        QCOMPARE(k.engine.listensAfterCancel(), !started);
    }

    // The cancelled sender's own Send-Init again, with nothing shown since: it missed
    // the answer, and gets the error packet, numbered as it.
    void theCancelledSendersSendInitAgainIsNoNewTransfer()
    {
        KermitScript k;
        k.take(k.engine.receive(k.peer.build('S', 0, plainPeer, 1)));
        k.packets(1);
        k.take(k.engine.cancel("Transfer cancelled."));
        QCOMPARE(sentTypes(k), QString());
        k.expire();
        QCOMPARE(passedOn(k, {k.peer.build('S', 0, plainPeer, 1)}), QByteArray());
        QCOMPARE(sentTypes(k), QString("E0"));
        QVERIFY(k.engine.listensAfterCancel());
    }

    void aProgramsTextAfterACancelIsShownWhole_data()
    {
        QTest::addColumn<bool>("sending");
        QTest::addColumn<QByteArray>("printed");
        QTest::addColumn<int>("cut");  // where the reads split it
        const QByteArray line = "\x01" "5 D a line a program printed\r\n";
        QTest::newRow("an SOH-led line") << false << line << 3;
        QTest::newRow("an SOH-led line, while sending") << true << line << 3;
        QTest::newRow("SOH-led lines, split inside the second")
                << false << line + line + "ready$ " << int(line.size()) + 2;
        QByteArray long2085;
        while (long2085.size() < 2085)
            long2085 += "\x01" "~!D" + letters(300);
        QTest::newRow("2,085 bytes of SOH-led runs without a line end") << false << long2085.left(2085) << 700;
        // Shaped as the sender's next data packet, but its check does not verify.
        KermitScript shape;
        shape.peer.params.checkType = 3;
        QByteArray spoiled = shape.peer.build('D', 3, "data", 3);
        spoiled[spoiled.size() - 2] = spoiled[spoiled.size() - 2] == 'A' ? 'B' : 'A';
        QTest::newRow("a data packet whose check fails") << false << spoiled + "ready$ " << 4;
        QTest::newRow("a long packet's header whose check fails") << false << QByteArray("\x01 #D%*Xtext\r\n") << 2;
    }
    // What a program prints after a cancel is shown, all of it and in order, however it
    // begins, unless it is a packet whose check verifies; and it makes the tab send nothing.
    void aProgramsTextAfterACancelIsShownWhole()
    {
        QFETCH(bool, sending);
        QFETCH(QByteArray, printed);
        QFETCH(int, cut);
        QTemporaryDir dir;
        KermitScript k;
        cancelled(k, sending, dir);
        k.packets();
        k.expire();
        QCOMPARE(passedOn(k, {printed.left(cut), printed.mid(cut)}), printed);
        QCOMPARE(sentTypes(k), QString());
    }

    void theRestOfThePacketInFlightIsTakenOut_data()
    {
        QTest::addColumn<int>("size");  // data characters of the packet in flight
        QTest::addColumn<int>("atCancel");  // its bytes that came before the cancel
        QTest::addColumn<int>("reads");     // the reads its rest comes in
        QTest::addColumn<bool>("raw");      // control bytes in its data unprefixed, as C-Kermit sends them
        QTest::newRow("a long packet, half of it") << 2000 << 1000 << 1 << false;
        QTest::newRow("a long packet, its rest in three reads") << 2000 << 1000 << 3 << false;
        QTest::newRow("a long packet, its first byte") << 2000 << 1 << 2 << false;
        QTest::newRow("a short packet") << 60 << 20 << 1 << false;
        QTest::newRow("a long packet with raw control bytes, half of it") << 2000 << 1000 << 1 << true;
        QTest::newRow("a long packet with raw control bytes, its first byte") << 2000 << 1 << 3 << true;
        QTest::newRow("a short packet with raw control bytes") << 60 << 20 << 2 << true;
    }
    // A download cancelled while a packet is on its way: the packet's rest, up to its end
    // and check, is the cancelled transfer's; the shell's words after it are shown. The
    // sender waits for that packet's answer: the error packet answers it, numbered as it.
    void theRestOfThePacketInFlightIsTakenOut()
    {
        QFETCH(int, size);
        QFETCH(int, atCancel);
        QFETCH(int, reads);
        QFETCH(bool, raw);
        QTemporaryDir dir;
        KermitScript k;
        QByteArray packet = k.receiveUpToData(dir.filePath("in"), size);
        if (raw) {
            // Every control byte but the packet mark and the line end, and the C1 bytes.
            QByteArray data;
            for (int i = 0; data.size() < size; ++i) {
                const char byte = char(i % 160);
                if (byte != Kermit::SOH && byte != '\r')
                    data += byte;
            }
            packet = k.peer.build('D', 2, data, 3);
        }
        k.take(k.engine.feed(packet.left(atCancel)));
        k.take(k.engine.cancel("Transfer cancelled."));
        QCOMPARE(sentTypes(k), QString());  // not at once: it could join our last answer
        const QByteArray words = "\r\nready$ ";
        QByteArray tail = packet.mid(atCancel) + words;
        QList<QByteArray> split;
        const qsizetype piece = tail.size() / reads + 1;
        for (qsizetype at = 0; at < tail.size(); at += piece)
            split << tail.mid(at, piece);
        QCOMPARE(passedOn(k, split), words);
        QCOMPARE(sentTypes(k), QString("E2"));
        QCOMPARE(k.text, QString("Kermit: Transfer cancelled."));
    }

    // A sender that died inside the packet in flight never completes it: all that came of
    // it, before the cancel and after, is shown with its shell's words, and nothing is sent.
    void aPacketInFlightCutShortIsShown()
    {
        QTemporaryDir dir;
        KermitScript k;
        const QByteArray packet = k.receiveUpToData(dir.filePath("in"), 2000);
        k.take(k.engine.feed(packet.left(1000)));
        k.take(k.engine.cancel("Transfer cancelled."));
        const QByteArray after = packet.mid(1000, 300) + "\r\nKilled\r\nready$ ";
        QCOMPARE(passedOn(k, {after}), packet.left(1000) + after);
        QCOMPARE(sentTypes(k), QString());
    }

    void eachPacketOfThePeersIsTakenOutAndAnswered_data()
    {
        QTest::addColumn<QByteArray>("before");  // shown before the packets
        QTest::newRow("right after the cancel") << QByteArray();
        QTest::newRow("after text shaped as a prompt") << QByteArray("\r\nready$ ");
        QTest::newRow("after text ending in \"> \"") << QByteArray("data line > ");
    }
    // A packet whose check verifies is the peer's, whatever came before it, and it is
    // answered with the error packet, each time it comes: a stop-and-wait sender sends
    // again only a packet that went unanswered, however soon its time-out ends.
    void eachPacketOfThePeersIsTakenOutAndAnswered()
    {
        QFETCH(QByteArray, before);
        QTemporaryDir dir;
        KermitScript k;
        cancelled(k, false, dir);
        k.packets();
        const QByteArray packet = k.peer.build('D', 3, "x", 3);
        QCOMPARE(passedOn(k, {before + packet.left(4), packet.mid(4), packet}), before);
        QCOMPARE(sentTypes(k), QString("E3 E3"));
        QVERIFY(k.engine.peerStopping());
        k.now += 3000;
        QVERIFY(!k.engine.peerStopping());  // no packet of its for 3 s: it has left
    }

    // The peer's own error packet: it gave up too, and nothing more is answered.
    void nothingIsAnsweredOnceThePeerGaveUp()
    {
        QTemporaryDir dir;
        KermitScript k;
        cancelled(k, false, dir);
        k.packets();
        const QByteArray packets = k.peer.build('E', 3, "gave up", 3) + k.peer.build('D', 3, "x", 3);
        QCOMPARE(passedOn(k, {packets + "ready$ "}), QByteArray("ready$ "));
        QCOMPARE(sentTypes(k), QString());
        QVERIFY(!k.engine.peerStopping());
    }

    void aSenderKilledInItsSendInitIsNamed_data()
    {
        QTest::addColumn<int>("kept");  // bytes of the Send-Init that came
        QTest::newRow("its header") << 6;
        QTest::newRow("all but its check") << 22;
    }
    // A sender killed as it sends its Send-Init: its shell's words follow the start of
    // the packet. Nothing is typed into that shell, and the end names the sender's end.
    void aSenderKilledInItsSendInitIsNamed()
    {
        QFETCH(int, kept);
        QTemporaryDir dir;
        KermitScript k;
        k.engine.downloadDirectory = dir.path();
        const QByteArray init = k.peer.build('S', 0, gkermitInit, 1);
        QVERIFY(init.size() > kept + 2);
        k.take(k.engine.receive(init.left(kept) + "\r\nKilled\r\n\x1b[?2004hready$ "));
        for (int i = 0; i < 30 && k.engine.active(); ++i) {
            k.expire();
            k.take(k.engine.tick());
        }
        QVERIFY2(k.sent.isEmpty(), k.sent.constData());
        QVERIFY2(k.shown.endsWith("ready$ "), k.shown.constData());
        QCOMPARE(k.text, QString("Kermit: The sender ended before it sent a file."));
        QVERIFY(!k.ok);
    }
};

QTEST_MAIN(TstKermitAfterCancel)
#include "tst_kermit_after_cancel.moc"
