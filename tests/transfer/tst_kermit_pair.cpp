/*
 * Runs two Kermit engines against each other in memory, one uploading and one receiving, to see
 * whether whole batches arrive unchanged on good, noisy and dead lines. A Side holds an engine,
 * the bytes it wants to send and the result it reported; transfer() carries those bytes across in
 * random pieces and moves the deadlines forward when the line is idle, so time-outs cost no real
 * waiting. A further test throws random input at a single engine and checks that it ends once and
 * cleans up. Seeds are fixed, so a failing row can be run again with the same choices.
 */
#include "kermit_files.h"
#include "transfer/kermit.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <limits>

namespace {

// One end of the line. take() must get the events of each engine call, or bytes and results are
// lost.
struct Side {
    Kermit engine;
    // Bytes the engine has asked to send and transfer() has not yet delivered.
    QByteArray outgoing;
    // A count and not a flag, so that a second result from one transfer shows up.
    int finishedEvents = 0;
    bool ok = false;
    QString text;

    void take(const std::vector<XferEvent> &events)
    {
        for (const XferEvent &event : events) {
            if (event.kind == XferEvent::Send) {
                // Appends, since several calls may add packets before the next delivery.
                outgoing += event.bytes;
            } else if (event.kind == XferEvent::Finished) {
                ++finishedEvents;
                ok = event.ok;
                text = event.text;
            }
        }
    }
};

// Bytes on their way; may alter them. `towardsReceiver` tells the direction.
using Line = std::function<void(QByteArray &bytes, bool towardsReceiver)>;

// One engine sends the files to the other over `line`, fed in pieces of random size;
// when nothing is in flight time passes up to the nearer deadline, as ticks would let it.
void transfer(Side &sender, Side &receiver, const QStringList &files, const Line &line, quint32 seed)
{
    QRandomGenerator random(seed);
    auto deliver = [&](Side &from, Side &to, bool towardsReceiver) {
        // Empties the queue as it takes the bytes, so nothing is sent twice.
        QByteArray bytes = std::exchange(from.outgoing, {});
        if (line)
            line(bytes, towardsReceiver);
        while (!bytes.isEmpty()) {
            // bounded(n) gives 0 to n - 1, so 10 waiting bytes give a piece of 1 to 10. The loop
            // condition keeps n above 0, also when `line` has eaten all the bytes.
            const qsizetype piece = 1 + random.bounded(int(std::min<qsizetype>(bytes.size(), 6000)));
            to.take(to.engine.feed(bytes.left(piece)));
            bytes.remove(0, piece);
        }
    };
    sender.take(sender.engine.upload(files, {}));
    receiver.take(receiver.engine.receive({}));
    // The limit on rounds ends a run in which the two engines only keep each other busy; the
    // caller then sees that ok was not set.
    for (int round = 0; round < 200000 && (sender.engine.active() || receiver.engine.active()); ++round) {
        if (sender.outgoing.isEmpty() && receiver.outgoing.isEmpty()) {
            const auto left = [](const Side &side) {
                // An engine that is done or waits for nothing counts as infinitely far from its
                // deadline, so it does not decide how far time moves.
                return side.engine.active() && side.engine.deadlineArmed ? side.engine.deadline.remainingTime()
                                                                         : std::numeric_limits<qint64>::max();
            };
            // With 5000 ms left on one side and 3000 on the other, the step is 3000: the first
            // keeps about 2000 and the second reaches 0, so its tick() times out.
            const qint64 step = std::max<qint64>(0, std::min(left(sender), left(receiver)));
            for (Side *side : {&sender, &receiver})
                if (left(*side) != std::numeric_limits<qint64>::max())
                    side->engine.deadline.setRemainingTime(std::max<qint64>(0, left(*side) - step));
            sender.take(sender.engine.tick());
            receiver.take(receiver.engine.tick());
            // Back to the loop condition, since a tick may have ended a transfer; packets it
            // queued go out in the next round.
            continue;
        }
        deliver(sender, receiver, true);
        // The acknowledgement of the break packet is the receiver's last word; should the
        // line eat it, the sender could only time out, as with any stop-and-wait protocol.
        if (receiver.engine.active())
            deliver(receiver, sender, false);
        else
            sender.take(sender.engine.feed(std::exchange(receiver.outgoing, {})));
    }
}

// The loop counter is an int, as a byte would wrap before 256.
QByteArray everyByteValue()
{
    QByteArray bytes;
    for (int value = 0; value < 256; ++value)
        bytes.append(char(value));
    return bytes;
}

QMap<QString, QByteArray> mixedBatch()
{
    // Mixes the hard cases: runs to be sent as repeat counts, a file with no data at all, the
    // prefix characters as text, and a file that needs many packets.
    return {{"all-bytes.bin", everyByteValue().repeated(40) + QByteArray(500, '~') + QByteArray(97, '\0')},
            {"empty", QByteArray()},
            {"text.txt", "first line\nsecond line\r\n#~&\n"},
            {"random.bin", randomBytes(150 * 1024 + 3, 9)}};
}

} // namespace

class TstKermitPair : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void twoEnginesMoveABatchUnchanged()
    {
        KermitFiles batch;
        QVERIFY(batch.make(mixedBatch()));
        Side sender;
        Side receiver;
        // Must be set before transfer(), which starts the receiver.
        receiver.engine.downloadDirectory = batch.target;
        transfer(sender, receiver, batch.sourcePaths(), {}, 1);
        QVERIFY2(sender.ok && receiver.ok, qPrintable(sender.text + " / " + receiver.text));
        QVERIFY2(sender.text.startsWith("Kermit: 4 file(s) in "), qPrintable(sender.text));
        QVERIFY2(receiver.text.startsWith("Kermit: 4 file(s) in "), qPrintable(receiver.text));
        // contents is a QMap, so its keys are sorted; the files must have been finished in that
        // order.
        QCOMPARE(sender.engine.finishedFiles, batch.contents.keys());
        QCOMPARE(batch.mismatch(), QString());
        // Both engines make the same full offer, so anything less than long packets and check type
        // 3 would mean the negotiation lost something.
        QVERIFY(receiver.engine.params.longPackets);
        QCOMPARE(receiver.engine.params.checkType, 3);
    }

    void aNoisyLineStillDeliversEveryByte_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : {11u, 12u, 13u, 14u})
            QTest::addRow("seed %u", seed) << seed;
    }
    void aNoisyLineStillDeliversEveryByte()
    {
        QFETCH(quint32, seed);
        KermitFiles batch;
        QVERIFY(batch.make({{"random.bin", randomBytes(60 * 1024, seed)}, {"text.txt", "hello\n"}}));
        Side sender;
        Side receiver;
        receiver.engine.downloadDirectory = batch.target;
        // Separate from the generator in transfer(), so the choice of damage does not disturb the
        // choice of piece sizes.
        QRandomGenerator noise(seed);
        int damaged = 0;
        // About one chunk in six loses a byte, gets one flipped, or gains a stray SOH.
        const Line line = [&](QByteArray &bytes, bool) {
            // The line is also called when a side has nothing to send, and bounded() needs a range
            // above 0 further down.
            if (bytes.isEmpty() || noise.bounded(6) != 0)
                return;
            ++damaged;
            const qsizetype at = noise.bounded(int(bytes.size()));
            switch (noise.bounded(3)) {
            case 0:
                bytes.remove(at, 1);
                break;
            case 1:
                // Flips one of the bits 0 to 6; bit 7 is left alone.
                bytes[at] = char(bytes[at] ^ (1 << noise.bounded(7)));
                break;
            default:
                // A stray SOH looks like the start of a packet, so the receiver has to find the
                // real one again.
                bytes.insert(at, Kermit::SOH);
                break;
            }
        };
        transfer(sender, receiver, batch.sourcePaths(), line, seed);
        QVERIFY2(sender.ok && receiver.ok,
                 qPrintable(QString("seed %1: %2 / %3").arg(seed).arg(sender.text, receiver.text)));
        // Shows that the noise did strike; otherwise the test would pass on a nearly clean line.
        QVERIFY(damaged > 3);
        QCOMPARE(batch.mismatch(), QString());
        QCOMPARE(sender.finishedEvents, 1);
        QCOMPARE(receiver.finishedEvents, 1);
    }

    void aDeadLineEndsBothSidesWithoutLeftovers()
    {
        KermitFiles batch;
        QVERIFY(batch.make({{"random.bin", randomBytes(20 * 1024, 5)}}));
        Side sender;
        Side receiver;
        receiver.engine.downloadDirectory = batch.target;
        int delivered = 0;
        const Line line = [&](QByteArray &bytes, bool) {
            // Counts calls in both directions, about four round trips. A long packet holds at most
            // 4000 characters, so 20 KiB cannot have got through by then and the receiver is
            // stopped in the middle of the file.
            if (++delivered > 8)
                bytes.clear();
        };
        transfer(sender, receiver, batch.sourcePaths(), line, 2);
        QCOMPARE(sender.text, QString("Kermit: The transfer timed out."));
        QCOMPARE(receiver.text, QString("Kermit: The transfer timed out."));
        // Neither the file nor a partial one may stay behind.
        QCOMPARE(QDir(batch.target).entryList(QDir::Files), QStringList());
    }

    // Random bytes and damaged packets thrown at both directions: whatever happens, one
    // result at most, no crash, no partial file left behind. Run under the sanitizers too.
    void randomInputNeverBreaksTheEngine()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("source.bin"), randomBytes(3000, 1)));
        // Only builds packets, so one const engine can serve all seeds.
        const Kermit builder;
        const QByteArray types("SYNFADZBEIXQ");
        for (quint32 seed = 1; seed <= 300; ++seed) {
            QRandomGenerator random(seed);
            Side side;
            side.engine.downloadDirectory = dir.filePath("in");
            // Odd seeds test the receiving side, even ones the sending side.
            if (seed % 2)
                side.take(side.engine.receive({}));
            else
                side.take(side.engine.upload({dir.filePath("source.bin")}, {}));
            for (int step = 0; step < 60 && side.finishedEvents == 0; ++step) {
                QByteArray chunk;
                // A third of the chunks is plain noise. The others are well-formed packets with
                // random type, sequence and check type, which get past the framing and reach the
                // code behind it.
                if (random.bounded(3) == 0) {
                    chunk = randomBytes(random.bounded(300), random.generate());
                } else {
                    const QByteArray data = randomBytes(random.bounded(120), random.generate());
                    chunk = builder.build(types[random.bounded(int(types.size()))], random.bounded(64),
                                          data, 1 + random.bounded(3));
                    // Half of the packets get one byte overwritten, anywhere from SOH to the end
                    // of line.
                    if (random.bounded(2))
                        chunk[random.bounded(int(chunk.size()))] = char(random.generate());
                }
                side.take(side.engine.feed(chunk));
                if (random.bounded(8) == 0) {
                    // Lets the deadline expire now, so tick() takes the time-out path without
                    // waiting.
                    side.engine.deadline.setRemainingTime(0);
                    side.take(side.engine.tick());
                }
            }
            QVERIFY2(side.finishedEvents <= 1, qPrintable(QString("seed %1").arg(seed)));
            // An engine that survived all 60 steps is still running; cancelling must bring the one
            // result the next check asks for.
            if (side.engine.active())
                side.take(side.engine.cancel("Transfer cancelled."));
            QVERIFY2(side.finishedEvents == 1, qPrintable(QString("seed %1").arg(seed)));
            // After its end the engine must stay silent, even to a correct Send-Init.
            QVERIFY2(side.engine.feed("\x01" "0 S~* @-#Y3~*!J*'\r").empty(), qPrintable(QString("seed %1").arg(seed)));
            QVERIFY2(QDir(dir.filePath("in")).entryList({"*.part"}, QDir::Files).isEmpty(),
                     qPrintable(QString("seed %1").arg(seed)));
        }
    }

    void benchmarkEightMegabytesBetweenTwoEngines()
    {
        KermitFiles batch;
        QVERIFY(batch.make({{"big.bin", randomBytes(8 * 1024 * 1024, 77)}}));
        // The body may run several times, so the target folder is emptied and both engines are
        // made anew on each pass.
        QBENCHMARK {
            QDir(batch.target).removeRecursively();
            QDir().mkpath(batch.target);
            Side sender;
            Side receiver;
            receiver.engine.downloadDirectory = batch.target;
            transfer(sender, receiver, batch.sourcePaths(), {}, 3);
            QVERIFY2(sender.ok && receiver.ok, qPrintable(sender.text + " / " + receiver.text));
        }
        // Compares the files of the last pass, outside the measured part.
        QCOMPARE(batch.mismatch(), QString());
    }
};

QTEST_GUILESS_MAIN(TstKermitPair)
#include "tst_kermit_pair.moc"
