#include "kermit_script.h"
#include "file_bytes.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Nine fields, no CAPAS: check type 3, repeat prefix "~", normal packets, no attributes.
const QByteArray plainPeer("~* @-#Y3~");

// A receive cancelled once the file header was answered.
void cancelAfterTheFileHeader(KermitScript &k, const QTemporaryDir &dir)
{
    k.beginReceive(plainPeer, dir.path());
    k.give('F', 1, "b.txt");
    k.packets();
    k.take(k.engine.cancel("Transfer cancelled."));
}

// With CAPAS: long packets (up to 4000) and attribute packets as well.
const QByteArray capablePeer("~* @-#Y3~*!J*");

// Every data packet of a.txt was acknowledged, only its end was not.
const QString unconfirmedEnd("Kermit: The receiver ended before it confirmed a.txt. Every block of a.txt was "
                             "acknowledged, so it may be whole: check it on the receiving side.");

QStringList partFiles(const QString &folder)
{
    return QDir(folder).entryList({"*.part"}, QDir::Files);
}

QString decodedText(const Kermit &peer, const QByteArray &data)
{
    return QString::fromUtf8(peer.decode(data));
}

} // namespace

class TstKermitEngine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void receivedNamesAreLowerCasedOnlyWhenAllUpperCase_data()
    {
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("stored");
        QTest::newRow("upper case") << "README.TXT" << "readme.txt";
        QTest::newRow("mixed case stays") << "ReadMe.txt" << "ReadMe.txt";
        QTest::newRow("a path is cut off") << "../../ETC/PASSWD" << "passwd";
    }
    void receivedNamesAreLowerCasedOnlyWhenAllUpperCase()
    {
        QFETCH(QString, sent);
        QFETCH(QString, stored);
        QTemporaryDir dir;
        KermitScript k;
        k.beginReceive(plainPeer, dir.path());
        k.give('F', 1, k.peer.encode(sent.toUtf8()));
        const KermitPacket ack = k.only();
        QCOMPARE(ack.type, 'Y');
        QCOMPARE(decodedText(k.peer, ack.data), stored);
        k.give('D', 2, k.peer.encode("body\r\n"));
        k.give('Z', 3, {});
        k.give('B', 4, {});
        QVERIFY2(k.ok, qPrintable(k.text));
        QCOMPARE(fileBytes(dir.filePath(stored)), QByteArray("body\r\n"));
        QVERIFY2(k.text.endsWith(": " + dir.filePath(stored)), qPrintable(k.text));
        QCOMPARE(k.engine.finishedFiles, QStringList{dir.filePath(stored)});
    }

    void aRepeatedDataPacketIsAcknowledgedAgainAndStoredOnce()
    {
        QTemporaryDir dir;
        KermitScript k;
        k.beginReceive(plainPeer, dir.path());
        k.give('F', 1, "a.bin");
        k.packets();
        k.give('D', 2, "one");
        const QByteArray firstAck = k.sent;
        k.packets();
        k.give('D', 2, "one");  // our acknowledgement was lost
        QCOMPARE(k.sent, firstAck);
        k.packets();
        k.give('D', 3, "two");
        k.give('D', 5, "out of order");  // neither expected nor a repeat: ignored
        k.give('Z', 4, {});
        k.give('B', 5, {});
        QVERIFY2(k.ok, qPrintable(k.text));
        QCOMPARE(fileBytes(dir.filePath("a.bin")), QByteArray("onetwo"));
    }

    void aSkippedFileIsRefusedAndNotListed_data()
    {
        QTest::addColumn<QByteArray>("fields");
        QTest::addColumn<char>("refusedType");
        QTest::addColumn<QByteArray>("refusal");
        QTest::newRow("with attribute packets") << capablePeer << 'A' << QByteArray("N");
        QTest::newRow("without them") << plainPeer << 'D' << QByteArray("X");
    }
    void aSkippedFileIsRefusedAndNotListed()
    {
        QFETCH(QByteArray, fields);
        QFETCH(char, refusedType);
        QFETCH(QByteArray, refusal);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("taken.txt"), "keep me"));
        KermitScript k;
                k.engine.existingPolicy = "Skip";
        k.beginReceive(fields, dir.path());
        k.give('F', 1, "taken.txt");
        QCOMPARE(decodedText(k.peer, k.only().data), QString("taken.txt"));
        const QByteArray refused = refusedType == 'A' ? QByteArray("1\"12") : k.peer.encode("new data");
        k.give(refusedType, 2, refused);
        QCOMPARE(k.only().data, refusal);
        k.give('Z', 3, "D");
        k.give('B', 4, {});
        QVERIFY(k.ok);
        QCOMPARE(k.text, QString("Kermit: nothing transferred."));
        QCOMPARE(fileBytes(dir.filePath("taken.txt")), QByteArray("keep me"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"taken.txt"});
    }

    void attributesGiveTheSize()
    {
        QTemporaryDir dir;
        KermitScript k;
        k.beginReceive(capablePeer, dir.path());
        k.give('F', 1, "sized.bin");
        k.give('A', 2, QByteArray("\"") + Kermit::tochar(2) + "B8!" + Kermit::tochar(1) + "3");
        qint64 total = -1;
        k.packets();
        const std::vector<XferEvent> events = k.engine.feed(k.peer.build('D', 3, "xyz", 3));
        for (const XferEvent &event : events)
            if (event.kind == XferEvent::Progress)
                total = event.total;
        QCOMPARE(total, qint64(3 * 1024));
    }

    void aReceiverWithoutSenderNaksTenTimesThenGivesUp()
    {
        KermitScript k;
        k.take(k.engine.receive({}));
        QVERIFY(k.sent.isEmpty());
        QVERIFY(k.engine.tick().empty());  // the deadline has not passed yet
        const QByteArray nak = k.peer.build('N', 0, {}, 1);
        for (int i = 0; i < 10; ++i) {
            k.expire();
            k.take(k.engine.tick());
            QVERIFY2(k.sent == nak, qPrintable(QString("expiry %1: %2").arg(i).arg(k.sent)));
            k.sent.clear();
        }
        k.expire();
        k.take(k.engine.tick());
        QVERIFY(k.sent.isEmpty());  // no Kermit ever answered: no error packet into the line
        QCOMPARE(k.text, QString("Kermit: The transfer timed out."));
        QVERIFY(!k.ok);
        QVERIFY(!k.engine.active());
    }

    void aPeerErrorEndsTheTransferEvenWithTheFirstCheckType()
    {
        QTemporaryDir dir;
        KermitScript k;
        k.beginReceive(plainPeer, dir.path());
        k.give('F', 1, "partial.bin");
        k.give('D', 2, "some");
        k.packets();
        QCOMPARE(partFiles(dir.path()).size(), 1);
        k.give('E', 3, "Disk full", 1);
        QVERIFY(k.sent.isEmpty());
        QCOMPARE(k.text, QString("Kermit: The other Kermit reported an error: Disk full"));
        QVERIFY(!k.ok);
        QCOMPARE(partFiles(dir.path()), QStringList());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
    }

    void bytesAfterTheLastPacketComeBack()
    {
        QTemporaryDir dir;
        KermitScript k;
        k.beginReceive(plainPeer, dir.path());
        k.take(k.engine.feed(k.peer.build('B', 1, {}, 3) + "\r\nuser@host:~$ "));
        QVERIFY(k.ok);
        // The transfer ends with the check of the last packet: its end-of-line is shell output too.
        QCOMPARE(k.leftover, QByteArray("\r\r\nuser@host:~$ "));
        QCOMPARE(k.finishedEvents, 1);
        QVERIFY(k.finishedLast);
        QVERIFY(k.engine.feed("more").empty());
    }

    void anUnusableDownloadFolderEndsWithAnErrorPacket()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("plain-file"), "x"));
        KermitScript k;
        k.beginReceive(plainPeer, dir.filePath("plain-file/below"));
        k.give('F', 1, "a.txt");
        const KermitPacket error = k.only();
        QCOMPARE(error.type, 'E');
        const QString message = "The download folder " + dir.filePath("plain-file/below")
                                + " does not exist and cannot be created.";
        QVERIFY2(message.startsWith(decodedText(k.peer, error.data)), qPrintable(decodedText(k.peer, error.data)));
        QCOMPARE(k.text, "Kermit: " + message);
    }

    void dataBeforeAFileNameIsRefused()
    {
        KermitScript k;
        k.beginReceive(plainPeer);
        k.give('D', 1, "stray");
        QCOMPARE(k.only().type, 'E');
        QVERIFY(!k.ok);
        QCOMPARE(k.finishedEvents, 1);
    }

    void cancellingSendsAnErrorPacketAndRemovesThePartialFile()
    {
        QTemporaryDir dir;
        KermitScript k;
        QVERIFY(k.engine.cancel("Transfer cancelled.").empty());
        k.beginReceive(plainPeer, dir.path());
        k.give('F', 1, "a.txt");
        k.give('D', 2, "half");
        k.packets();
        k.take(k.engine.cancel("Transfer cancelled."));
        QVERIFY(k.sent.isEmpty());  // it could join our last answer in the sender's read
        k.take(k.engine.heardAfterCancel(k.peer.build('D', 3, "rest", 3)));
        const KermitPacket error = k.only();
        QCOMPARE(error.type, 'E');
        QCOMPARE(error.seq, 3);
        QCOMPARE(decodedText(k.peer, error.data), QString("Transfer cancelled."));
        QCOMPARE(k.text, QString("Kermit: Transfer cancelled."));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
        QVERIFY(k.engine.cancel("again").empty());
    }

    void aSenderWithoutReceiverRepeatsTheSendInitThenGivesUp()
    {
        KermitScript k;
        k.take(k.engine.upload({}, {}));
        const QByteArray init = k.sent;
        QCOMPARE(init, k.peer.build('S', 0, "~* @-#Y3~*!J*", 1));
        k.sent.clear();
        for (int i = 0; i < 10; ++i) {
            k.expire();
            k.take(k.engine.tick());
            QCOMPARE(k.sent, init);
            k.sent.clear();
        }
        k.expire();
        k.take(k.engine.tick());
        QVERIFY(k.sent.isEmpty());  // nobody answered: no error packet into what may be a shell
        QCOMPARE(k.text, QString("Kermit: The transfer timed out."));
    }

    void aCancelReachesOnlyAKermit_data()
    {
        QTest::addColumn<bool>("sending");
        QTest::addColumn<QString>("phase");  // "start", "file" or "shell" (its text came)
        QTest::addColumn<int>("errorAtOnce");  // sequence of the error packet sent at once, -1: none
        // What comes after the cancel, one read each: a packet as type and sequence, "~"
        // before it when the line was quiet for the peer's time-out first, "/" after it
        // when it comes in two reads, its header split; or text.
        QTest::addColumn<QStringList>("later");
        QTest::addColumn<QStringList>("answers");  // to each: the error packet's sequence, "-": none
        QTest::newRow("send before any receiver answered, then its answer")
                << true << "start" << -1 << QStringList{"Y0"} << QStringList{"E1"};
        QTest::newRow("send before any receiver answered, then its request after its time-out")
                << true << "start" << -1 << QStringList{"~N0"} << QStringList{"E0"};
        QTest::newRow("send with no receiver started: the shell echoes our packets")
                << true << "start" << -1 << QStringList{"S0", "~S0"} << QStringList{"-", "-"};
        QTest::newRow("send mid-file: the refusal of the packet in flight, then again after the time-out")
                << true << "file" << -1 << QStringList{"N3", "~N3"} << QStringList{"E3", "E3"};
        // The error packet waits for the answer to the packet in flight and is numbered
        // after it; a receiver that missed it anyway gets it again when it asks again.
        QTest::newRow("send mid-file: the packet in flight acknowledged, then again after the time-out")
                << true << "file" << -1 << QStringList{"Y3", "~Y3"} << QStringList{"E4", "E4"};
        QTest::newRow("send mid-file: the answer to the packet in flight comes late, then the receiver asks again")
                << true << "file" << -1 << QStringList{"~Y3", "~N4"} << QStringList{"E4", "E4"};
        QTest::newRow("send mid-file: a packet again without the peer's pause")
                << true << "file" << -1 << QStringList{"N3", "N3"} << QStringList{"E3", "E3"};
        QTest::newRow("send whose receiver's shell spoke") << true << "shell" << -1 << QStringList{"$ "}
                                                            << QStringList{"-"};
        QTest::newRow("send whose receiver printed text, then its packet")
                << true << "shell" << -1 << QStringList{"N3"} << QStringList{"E3"};
        QTest::newRow("receive before the sender spoke, then its Send-Init")
                << false << "start" << -1 << QStringList{"S0"} << QStringList{"E0"};
        // The owner cancels between the sender's packets: the error packet answers the
        // next one, numbered as the sender waits, and every one that verifies after it.
        QTest::newRow("receive mid-file: each packet that verifies is answered")
                << false << "file" << -1 << QStringList{"~D3", "D4", "~D5"} << QStringList{"E3", "E4", "E5"};
        QTest::newRow("receive mid-file: the data on its way, then again, however soon")
                << false << "file" << -1 << QStringList{"D3", "D3", "~D3"} << QStringList{"E3", "E3", "E3"};
        QTest::newRow("receive mid-file: the data again after the time-out, its header split between reads")
                << false << "file" << -1 << QStringList{"D3", "~D3/"} << QStringList{"E3", "E3"};
        QTest::newRow("receive mid-file: the last data again after the time-out")
                << false << "file" << -1 << QStringList{"~D2"} << QStringList{"E2"};
        QTest::newRow("receive mid-file: the shell echoes our acknowledgement")
                << false << "file" << -1 << QStringList{"~Y2", "~Y2"} << QStringList{"-", "-"};
        QTest::newRow("receive mid-file: the sender's own error packet ends the listening")
                << false << "file" << -1 << QStringList{"~E3", "~D2"} << QStringList{"-", "-"};
    }
    // A Kermit that missed the cancel sends its packet again and gets the error packet,
    // numbered as the packet it waits for; a shell never gets one typed into it, nor does
    // a peer that left while its packets were still on their way.
    void aCancelReachesOnlyAKermit()
    {
        QFETCH(bool, sending);
        QFETCH(QString, phase);
        QFETCH(int, errorAtOnce);
        QFETCH(QStringList, later);
        QFETCH(QStringList, answers);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("a.txt"), QByteArray(3000, 'a')));
        KermitScript k;
        if (phase == "start") {
            k.take(sending ? k.engine.upload({dir.filePath("a.txt")}, {}) : k.engine.receive({}));
        } else if (sending) {
            k.beginSend({dir.filePath("a.txt")}, plainPeer);
            k.give('Y', 1, {});  // the file header's answer: data packet 2 goes out
            k.give('Y', 2, {});
        } else {
            k.beginReceive(plainPeer, dir.filePath("in"));
            k.give('F', 1, "b.txt");
            k.give('D', 2, "half");
        }
        if (phase == "shell")
            k.take(k.engine.feed("\r\nKilled\r\n$ "));
        k.sent.clear();
        k.take(k.engine.cancel("Transfer cancelled."));
        QCOMPARE(k.finishedEvents, 1);
        const QList<KermitPacket> atOnce = k.packets();
        QCOMPARE(atOnce.size(), errorAtOnce < 0 ? 0 : 1);
        if (errorAtOnce >= 0)
            QCOMPARE(QString("%1 %2").arg(atOnce[0].type).arg(atOnce[0].seq), QString("E %1").arg(errorAtOnce));
        for (int i = 0; i < later.size(); ++i) {
            QString step = later[i];
            if (step.startsWith('~')) {
                k.expire();
                step.remove(0, 1);
            }
            const bool split = step.endsWith('/');
            if (split)
                step.chop(1);
            const bool packet = step.size() >= 2 && step[0].isUpper() && step[1].isDigit();
            // With the check in force: only a packet that checks is a Kermit's. A Send-Init
            // carries our own fields, as the shell's echo of ours would.
            const char type = packet ? step[0].toLatin1() : 0;
            const QByteArray heard = packet ? k.peer.build(type, step.mid(1).toInt(),
                                                           type == 'S' ? k.peer.initFields(nullptr) : QByteArray(),
                                                           type == 'S' ? 1 : k.peer.params.checkType)
                                            : step.toUtf8();
            if (split) {
                k.take(k.engine.heardAfterCancel(heard.left(2)));
                k.take(k.engine.heardAfterCancel(heard.mid(2)));
            } else {
                k.take(k.engine.heardAfterCancel(heard));
            }
            QStringList got;
            for (const KermitPacket &sent : k.packets()) {
                got << QString("%1%2").arg(sent.type).arg(sent.seq);
                if (sent.type == 'E')
                    QCOMPARE(decodedText(k.peer, sent.data), QString("Transfer cancelled."));
            }
            QCOMPARE(got.join(' '), answers[i] == "-" ? QString() : answers[i]);
        }
        QCOMPARE(k.finishedEvents, 1);
    }

    // A sender's packets still on their way after the cancel are taken out of what is
    // shown, a packet split between reads too; the shell's words after them stay.
    void latePacketsAreTakenOutOfWhatIsShown()
    {
        QTemporaryDir dir;
        KermitScript k;
        cancelAfterTheFileHeader(k, dir);
        const QByteArray late = k.peer.build('D', 2, QByteArray(60, 'd'), 3) + k.peer.build('D', 3, "x", 3);
        QByteArray shown;
        QByteArray rest;
        for (const QByteArray &read : {late.left(30), late.mid(30) + "\r\nready$ "}) {
            k.take(k.engine.heardAfterCancel(read, &rest));
            shown += rest;
        }
        QCOMPARE(shown, QByteArray("\r\nready$ "));
    }

    void howTheReadsSplitTheLineChangesNothing_data()
    {
        QTest::addColumn<int>("piece");  // bytes per read
        for (const int piece : {1, 2, 7, 100, 4099})
            QTest::newRow(qPrintable(QString::number(piece))) << piece;
    }
    // Packets long and short, a status line, and packets cut by our line end and by the
    // next mark: each read size gives what one read of it all gives.
    void howTheReadsSplitTheLineChangesNothing()
    {
        QFETCH(int, piece);
        QByteArray data;
        for (int i = 0; i < 3000; ++i)
            data += char('a' + i % 26);
        const auto receive = [&](int size, QTemporaryDir &dir) {
            auto k = std::make_unique<KermitScript>();
            k->beginReceive(capablePeer, dir.path());
            k->packets();
            const Kermit &peer = k->peer;
            const QByteArray line = peer.build('F', 1, "b.txt", 3) + "\r\nSending b.txt\r\n"
                                    + peer.build('D', 2, data, 3) + peer.build('D', 3, "cut", 3).left(5) + '\r'
                                    + peer.build('D', 3, data.left(90), 3) + peer.build('D', 4, data, 3).left(40)
                                    + peer.build('D', 4, "end", 3) + peer.build('Z', 5, {}, 3)
                                    + peer.build('B', 6, {}, 3) + "ready$ ";
            // Once the transfer ended the tab shows the reads itself.
            for (qsizetype at = 0; at < line.size(); at += size) {
                if (k->engine.active())
                    k->take(k->engine.feed(line.mid(at, size)));
                else
                    k->leftover += line.mid(at, size);
            }
            return k;
        };
        QTemporaryDir wholeDir;
        QTemporaryDir splitDir;
        const auto whole = receive(1 << 20, wholeDir);
        const auto split = receive(piece, splitDir);
        QVERIFY2(whole->ok, qPrintable(whole->text));
        QCOMPARE(fileBytes(wholeDir.filePath("b.txt")), data + data.left(90) + "end");
        QCOMPARE(split->sent, whole->sent);
        QCOMPARE(split->shown, whole->shown);
        QCOMPARE(split->leftover, whole->leftover);
        QCOMPARE(split->text.section(':', 0, 0), whole->text.section(':', 0, 0));
        QCOMPARE(fileBytes(splitDir.filePath("b.txt")), fileBytes(wholeDir.filePath("b.txt")));
    }

    // A Kermit that keeps missing the error packet is not answered for ever: its shell may
    // hold the line by the time its last request arrives.
    void theErrorPacketIsSentAgainAtMostFiveTimes()
    {
        QTemporaryDir dir;
        KermitScript k;
        cancelAfterTheFileHeader(k, dir);
        QVERIFY(k.sent.isEmpty());  // the error packet answers the sender's next packet
        int again = 0;
        for (int i = 0; i < 12; ++i) {
            k.expire();
            k.take(k.engine.heardAfterCancel(k.peer.build('D', 2, "x", 3)));
            again += int(k.packets().size());
        }
        QCOMPARE(again, 5);
        // Still the sender's packets: taken out, unanswered.
        QByteArray rest;
        k.take(k.engine.heardAfterCancel(k.peer.build('D', 2, "x", 3), &rest));
        QCOMPARE(rest, QByteArray());
        QVERIFY(k.packets().isEmpty());
    }

    void naksMoveTheSenderOnOrMakeItRepeat()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("a.txt"), "abc"));
        KermitScript k;
        k.beginSend({dir.filePath("a.txt")}, plainPeer);
        const KermitPacket header = k.only();
        QCOMPARE(header.type, 'F');
        QCOMPARE(header.seq, 1);
        k.give('N', 2, {});  // a NAK for the next packet: the header arrived
        const QByteArray data = k.sent;
        const KermitPacket first = k.only();
        QCOMPARE(first.type, 'D');
        QCOMPARE(first.seq, 2);
        QCOMPARE(first.data, QByteArray("abc"));
        k.give('N', 2, {});  // a NAK for the outstanding packet: the same bytes again
        QCOMPARE(k.sent, data);
        k.packets();
        k.give('Y', 1, {});  // an old acknowledgement changes nothing
        QVERIFY(k.sent.isEmpty());
        k.give('Y', 2, {});
        QCOMPARE(k.only().type, 'Z');
        k.give('Y', 3, {});
        QCOMPARE(k.only().type, 'B');
        k.give('Y', 4, {});
        QVERIFY2(k.ok, qPrintable(k.text));
        QVERIFY2(k.text.startsWith("Kermit: 1 file(s) in ") && k.text.endsWith(" s: a.txt"), qPrintable(k.text));
    }

    void aRunOfEqualBytesGoesOutInUnitsOf94()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("run.bin"), QByteArray(200, 'a') + "bb"));
        KermitScript k;
        k.beginSend({dir.filePath("run.bin")}, plainPeer);
        k.packets();
        k.give('Y', 1, {});
        QCOMPARE(k.only().data, QByteArray("~~a~~a~,abb"));
    }

    void theAttributePacketCarriesTypeAndSize()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("size.bin"), QByteArray(1500, 'z')));
        KermitScript k;
        k.beginSend({dir.path() + "/missing.bin", dir.filePath("size.bin")}, capablePeer);
        QCOMPARE(decodedText(k.peer, k.only().data), QString("size.bin"));
        k.give('Y', 1, {});
        const QByteArray expected = QByteArray("\"") + Kermit::tochar(2) + "B81" + Kermit::tochar(4)
                                    + "1500!" + Kermit::tochar(1) + "2";
        const KermitPacket attributes = k.only();
        QCOMPARE(attributes.type, 'A');
        QCOMPARE(attributes.data, expected);
    }

    void theReceiverCanRefuseAFileOrTheRestOfTheBatch_data()
    {
        QTest::addColumn<char>("refusedAt");  // 'A' or 'D'
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("filesOffered");
        QTest::newRow("attributes answered N") << 'A' << QByteArray("N") << 2;
        QTest::newRow("data answered X") << 'D' << QByteArray("X") << 2;
        QTest::newRow("data answered Z") << 'D' << QByteArray("Z") << 1;
    }
    void theReceiverCanRefuseAFileOrTheRestOfTheBatch()
    {
        QFETCH(char, refusedAt);
        QFETCH(QByteArray, answer);
        QFETCH(int, filesOffered);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("one.bin"), randomBytes(5000, 3)));
        QVERIFY(writeFile(dir.filePath("two.bin"), QByteArray()));
        KermitScript k;
        k.beginSend({dir.filePath("one.bin"), dir.filePath("two.bin")}, capablePeer);
        int seq = 1;
        int offered = 0;
        while (k.engine.active()) {
            const KermitPacket packet = k.only();
            QVERIFY2(packet.seq == seq, qPrintable(QString("%1 %2").arg(packet.type).arg(packet.seq)));
            offered += packet.type == 'F';
            if (packet.type == 'Z' && offered == 1)
                QCOMPARE(packet.data, QByteArray("D"));
            k.give('Y', seq, packet.type == refusedAt && offered == 1 ? answer : QByteArray());
            seq = (seq + 1) % 64;
        }
        QVERIFY2(k.ok, qPrintable(k.text));
        QCOMPARE(offered, filesOffered);
        QVERIFY2(!k.text.contains("one.bin"), qPrintable(k.text));
    }

    void anEmptyBatchEndsAfterTheBreakPacket()
    {
        KermitScript k;
        k.beginSend({}, plainPeer);
        QCOMPARE(k.only().type, 'B');
        k.give('Y', 1, {});
        QVERIFY(k.ok);
        QCOMPARE(k.text, QString("Kermit: nothing transferred."));
    }

    // Text outside the packets: a status line when a packet follows within the time-out,
    // else the peer's shell, where nothing more may be typed.
    void textOutsideThePacketsWhileSending_data()
    {
        QTest::addColumn<char>("due");  // the packet whose acknowledgement is awaited
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QString>("result");  // "" while it goes on
        QTest::newRow("status text, then the data's acknowledgement") << 'D' << true << "";
        QTest::newRow("status text, then the break's acknowledgement") << 'B' << true << "ok";
        QTest::newRow("shell text in place of the data's acknowledgement")
                << 'D' << false << "Kermit: The receiver ended before a.txt was sent.";
        QTest::newRow("shell text after the break packet") << 'B' << false << "ok";
        QTest::newRow("shell text in place of the end of file's acknowledgement")
                << 'Z' << false << unconfirmedEnd;
    }
    void textOutsideThePacketsWhileSending()
    {
        QFETCH(char, due);
        QFETCH(bool, answered);
        QFETCH(QString, result);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("a.txt"), "abc"));
        KermitScript k;
        k.beginSend({dir.filePath("a.txt")}, plainPeer);
        int seq = 1;
        for (KermitPacket packet = k.only(); packet.type != due; packet = k.only())
            k.give('Y', seq++, {});
        const QByteArray text = "\r\nEND\r\nready$ ";
        k.take(k.engine.feed(text));
        QCOMPARE(k.shown, "\r" + text);  // the last packet's end of line leads the text
        QVERIFY(k.engine.active());
        QVERIFY(k.sent.isEmpty());
        if (answered) {
            k.give('Y', seq, {});
        } else {
            k.expire();
            k.take(k.engine.tick());
        }
        if (result.isEmpty()) {
            QVERIFY(k.engine.active());
            QCOMPARE(k.only().type, 'Z');
            return;
        }
        QCOMPARE(k.finishedEvents, 1);
        QVERIFY(k.sent.isEmpty());  // no packet resent, no error packet into the shell
        if (result == "ok") {
            QVERIFY2(k.ok, qPrintable(k.text));
            QVERIFY2(k.text.endsWith(" s: a.txt"), qPrintable(k.text));
        } else {
            QCOMPARE(k.text, result);
        }
        k.expire();
        k.take(k.engine.tick());
        QVERIFY(k.sent.isEmpty());
        QCOMPARE(k.finishedEvents, 1);
    }

    // gkermit died halfway through a long data packet: its shell's words were taken for
    // the packet's rest. They reach the screen, and no NAK is typed into that shell.
    void aSenderKilledInsideAPacketLeavesItsShellTheLine_data()
    {
        QTest::addColumn<int>("size");     // data characters of the packet cut short
        QTest::addColumn<int>("missing");  // its characters that never come
        QTest::newRow("a long packet, its rest never comes") << 2000 << 1000;
        QTest::newRow("a short packet, completed by the shell's words") << 60 << 10;
        // Its check characters and end of line too: nothing follows the spoiled packet.
        QTest::newRow("a short packet, completed exactly by the shell's words") << 60 << 18;
    }
    void aSenderKilledInsideAPacketLeavesItsShellTheLine()
    {
        QFETCH(int, size);
        QFETCH(int, missing);
        QTemporaryDir dir;
        KermitScript k;
        const QByteArray packet = k.receiveUpToData(dir.filePath("in"), size);
        const QByteArray shell = "\r\nKilled\r\nready$ ";
        k.take(k.engine.feed(packet.left(packet.size() - missing) + shell));
        for (int i = 0; i < 30 && k.engine.active(); ++i) {
            k.expire();
            k.take(k.engine.tick());
        }
        // All of it, in order: what came of the packet, the words, the prompt.
        QVERIFY2(k.shown.endsWith(packet.mid(1, packet.size() - missing - 1) + shell), qPrintable(k.shown));
        QVERIFY(k.sent.isEmpty());
        QCOMPARE(k.text, QString("Kermit: The sender ended before b.txt was complete."));
    }

    void statusTextGivesTheAnswerItsTime_data()
    {
        QTest::addColumn<bool>("sending");
        QTest::addColumn<char>("due");  // sending: the packet whose acknowledgement is awaited
        QTest::newRow("sending, a data packet's answer") << true << 'D';
        QTest::newRow("sending, the break's answer") << true << 'B';
        QTest::newRow("receiving, in a file") << false << 'D';
    }
    // A Kermit prints its status line when the packet's own time is already up; the tab
    // ticks before the answer comes, and the answer still counts.
    void statusTextGivesTheAnswerItsTime()
    {
        QFETCH(bool, sending);
        QFETCH(char, due);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("a.txt"), "abc"));
        KermitScript k;
        int seq = 1;
        if (sending) {
            k.beginSend({dir.filePath("a.txt")}, plainPeer);
            for (KermitPacket packet = k.only(); packet.type != due; packet = k.only())
                k.give('Y', seq++, {});
        } else {
            k.beginReceive(plainPeer, dir.filePath("in"));
            k.give('F', seq++, "b.txt");
            k.give('D', seq++, "half");
            k.packets();
        }
        k.expire();
        k.take(k.engine.feed("\r\nstatus line\r\n"));
        k.take(k.engine.tick());
        k.take(k.engine.tick());
        QVERIFY2(k.engine.active(), qPrintable(k.text));
        QVERIFY(k.sent.isEmpty());
        if (sending) {
            k.give('Y', seq, {});
            if (due == 'B') {
                QVERIFY2(k.ok && k.text.endsWith(" s: a.txt"), qPrintable(k.text));
                return;
            }
            QCOMPARE(k.only().type, 'Z');
        } else {
            k.give('D', seq++, " more");
            k.give('Z', seq++, {});
            k.give('B', seq, {});
            QVERIFY2(k.ok, qPrintable(k.text));
            QCOMPARE(fileBytes(dir.filePath("in/b.txt")), QByteArray("half more"));
        }
    }

    // gkermit and C-Kermit flush their terminal as they exit: a connection that carries
    // only them can end before their last answer arrives.
    void theConnectionEndingWhileAnAnswerIsDue_data()
    {
        QTest::addColumn<bool>("sending");
        QTest::addColumn<char>("due");  // sending: the packet whose acknowledgement is awaited
        QTest::addColumn<bool>("inFile");  // receiving: a file was begun and not ended
        QTest::addColumn<QString>("result");  // "ok": a success listing the file
        QTest::newRow("the break's acknowledgement") << true << 'B' << false << "ok";
        QTest::newRow("a data packet's acknowledgement") << true << 'D' << false << "Kermit: Stopped.";
        QTest::newRow("the end of file's acknowledgement") << true << 'Z' << false << unconfirmedEnd;
        QTest::newRow("receiving between files") << false << 'B' << false << "ok";
        QTest::newRow("receiving in a file") << false << 'D' << true << "Kermit: Stopped.";
    }
    void theConnectionEndingWhileAnAnswerIsDue()
    {
        QFETCH(bool, sending);
        QFETCH(char, due);
        QFETCH(bool, inFile);
        QFETCH(QString, result);
        QTemporaryDir dir;
        KermitScript k;
        if (sending) {
            QVERIFY(writeFile(dir.filePath("a.txt"), "abc"));
            k.beginSend({dir.filePath("a.txt")}, plainPeer);
            int seq = 1;
            for (KermitPacket packet = k.only(); packet.type != due; packet = k.only())
                k.give('Y', seq++, {});
        } else {
            k.beginReceive(plainPeer, dir.path());
            k.give('F', 1, "a.txt");
            k.give('D', 2, "abc");
            if (!inFile)
                k.give('Z', 3, {});
            k.packets();
        }
        k.take(k.engine.connectionEnded(QStringLiteral("Stopped.")));
        QCOMPARE(k.finishedEvents, 1);
        QVERIFY(!k.engine.active());
        if (result == "ok") {
            QVERIFY2(k.ok, qPrintable(k.text));
            QVERIFY2(k.text.startsWith("Kermit: 1 file(s) in ") && k.text.contains("a.txt"), qPrintable(k.text));
        } else {
            QVERIFY(!k.ok);
            QCOMPARE(k.text, result);
        }
    }

    void textOutsideThePacketsWhileReceiving_data()
    {
        QTest::addColumn<bool>("inFile");
        QTest::addColumn<bool>("answered");
        QTest::newRow("status text, then the next data packet") << true << true;
        QTest::newRow("status text, then the next file") << false << true;
        QTest::newRow("shell text, then silence in a file") << true << false;
        QTest::newRow("shell text, then silence between files") << false << false;
    }
    void textOutsideThePacketsWhileReceiving()
    {
        QFETCH(bool, inFile);
        QFETCH(bool, answered);
        QTemporaryDir dir;
        KermitScript k;
        k.beginReceive(plainPeer, dir.path());
        k.give('F', 1, "one.txt");
        k.give('D', 2, "one");
        int seq = 3;
        if (!inFile)
            k.give('Z', seq++, {});
        k.packets();
        k.take(k.engine.feed("\r\nready$ "));
        QCOMPARE(k.shown, QByteArray("\r\r\nready$ "));  // the last packet's end of line first
        if (answered) {
            if (!inFile)
                k.give('F', seq++, "two.txt");
            k.give('D', seq++, "more");
            k.give('Z', seq++, {});
            k.give('B', seq, {});
            QVERIFY2(k.ok, qPrintable(k.text));
            QCOMPARE(fileBytes(dir.filePath(inFile ? "one.txt" : "two.txt")), QByteArray(inFile ? "onemore" : "more"));
            return;
        }
        k.expire();
        k.take(k.engine.tick());
        QVERIFY(k.sent.isEmpty());  // no NAK typed into the shell
        QCOMPARE(k.finishedEvents, 1);
        if (inFile) {
            QCOMPARE(k.text, QString("Kermit: The sender ended before one.txt was complete."));
            QVERIFY(!k.ok);
            QCOMPARE(partFiles(dir.path()), QStringList());
        } else {
            QVERIFY(k.ok);
            QVERIFY2(k.text.endsWith("one.txt (the sender did not end the batch)"), qPrintable(k.text));
        }
    }

    void aPacketAfterTextProvesItsKermitAlive_data()
    {
        QTest::addColumn<bool>("sending");
        // Bytes the packet lost on the line, its end of line taking their place as data;
        // 0: a status line, then a byte of the packet spoiled.
        QTest::addColumn<int>("lost");
        QTest::newRow("receiving, a spoiled data packet") << false << 0;
        QTest::newRow("sending, a spoiled acknowledgement") << true << 0;
        QTest::newRow("receiving, a data packet that lost a byte") << false << 1;
        QTest::newRow("sending, an acknowledgement that lost a byte") << true << 1;
        QTest::newRow("receiving, a data packet that lost two bytes") << false << 2;
        QTest::newRow("sending, an acknowledgement that lost two bytes") << true << 2;
    }
    // A packet the line spoiled: no check verifies it, so it is shown and answered by
    // nothing. After a status line the live Kermit sends it again on its own time-out,
    // which comes before ours ends the transfer; on a wordless line our time-out asks
    // for it. The transfer goes on and completes.
    void aPacketAfterTextProvesItsKermitAlive()
    {
        QFETCH(bool, sending);
        QFETCH(int, lost);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("a.txt"), "abc"));
        KermitScript k;
        int seq = 1;
        if (sending) {
            k.beginSend({dir.filePath("a.txt")}, plainPeer);
            k.packets();
            k.give('Y', seq++, {});
            QCOMPARE(k.only().type, 'D');
        } else {
            k.beginReceive(plainPeer, dir.filePath("in"));
            k.give('F', seq++, "a.txt");
            k.give('D', seq++, "ab");
            k.packets();
        }
        if (lost == 0)
            k.take(k.engine.feed("\r\nstatus line\r\n"));
        QByteArray spoiled = sending ? k.peer.build('Y', seq, {}, 3) : k.peer.build('D', seq, "c", 3);
        if (lost > 0)
            spoiled.remove(4, lost);
        else
            spoiled[spoiled.size() - 2] = char(spoiled[spoiled.size() - 2] ^ 0x04);
        k.take(k.engine.feed(spoiled));
        QVERIFY2(k.engine.active(), qPrintable(k.text));
        QVERIFY2(k.sent.isEmpty(), k.sent.constData());  // nothing answers the spoiled packet
        if (lost > 0) {
            // Cut short by its line end, with no text around it: the time-out asks again,
            // as the protocol always does on a wordless line.
            k.expire();
            k.take(k.engine.tick());
            QVERIFY(k.shown.contains(spoiled.mid(1, 3)));
            const QList<KermitPacket> asked = k.packets();
            QCOMPARE(asked.size(), 1);
            QCOMPARE(QString("%1%2").arg(asked[0].type).arg(asked[0].seq), sending ? QString("D2") : QString("N3"));
        } else {
            // After text the peer has its own time-out, twice, to send it again.
            QVERIFY(k.engine.deadline.remainingTime() > 1000 * k.engine.params.timeout);
        }
        if (sending) {
            k.give('Y', seq++, {});
            k.give('Y', seq++, {});
            k.give('Y', seq, {});
        } else {
            k.give('D', seq++, "c");
            k.give('Z', seq++, {});
            k.give('B', seq, {});
        }
        QVERIFY2(k.ok, qPrintable(k.text));
        QVERIFY2(k.text.contains("a.txt"), qPrintable(k.text));
        if (!sending)
            QCOMPARE(fileBytes(dir.filePath("in/a.txt")), QByteArray("abc"));
    }

    void aLongNameIsShortenedUnlessLongPacketsWereAgreed_data()
    {
        QTest::addColumn<QByteArray>("fields");
        QTest::addColumn<bool>("shortened");
        QTest::newRow("normal packets only") << plainPeer << true;
        QTest::newRow("long packets agreed") << capablePeer << false;
    }
    void aLongNameIsShortenedUnlessLongPacketsWereAgreed()
    {
        QFETCH(QByteArray, fields);
        QFETCH(bool, shortened);
        QTemporaryDir dir;
        const QString name = QString(120, QChar(0xe9)) + ".tar.gz";  // two UTF-8 bytes each
        QVERIFY(writeFile(dir.filePath(name), "x"));
        KermitScript k;
        k.beginSend({dir.filePath(name)}, fields);
        const QByteArray wire = k.sent;
        const QString sent = decodedText(k.peer, k.only().data);
        QCOMPARE(wire.at(1) == ' ', !shortened);  // LEN " " marks a long packet
        QVERIFY(wire.size() <= (shortened ? 1 + 94 + 2 : 4000));
        if (shortened) {
            QVERIFY2(sent.endsWith(".gz") && sent.size() < name.size() && name.startsWith(sent.chopped(3)),
                     qPrintable(sent));
        } else {
            QCOMPARE(sent, name);
        }
    }
};

QTEST_GUILESS_MAIN(TstKermitEngine)
#include "tst_kermit_engine.moc"
