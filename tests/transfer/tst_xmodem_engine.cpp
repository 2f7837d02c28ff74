#include "file_bytes.h"
#include "xmodem_pair.h"

#include <QDateTime>
#include <algorithm>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr char SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18, SUB = 0x1a;

// A block as a sender puts it on the line, built here from the published layout.
QByteArray block(int number, QByteArray data, bool crc = true)
{
    data.append(QByteArray((data.size() <= 128 ? 128 : 1024) - data.size(), SUB));
    QByteArray out;
    out.append(data.size() == 1024 ? STX : SOH);
    out.append(char(number));
    out.append(char(255 - number));
    out.append(data);
    if (crc) {
        const quint16 check = XYmodem::crc16(data);
        out.append(char(check >> 8));
        out.append(char(check & 0xff));
    } else {
        quint8 sum = 0;
        for (const char c : std::as_const(data))
            sum += quint8(c);
        out.append(char(sum));
    }
    return out;
}

QByteArray header(const QByteArray &name, const QByteArray &fields)
{
    QByteArray data = name + '\0' + fields + '\0';
    data.append(QByteArray(128 - data.size(), '\0'));
    return block(0, data);
}

QByteArray sent(const std::vector<XferEvent> &events)
{
    QByteArray bytes;
    for (const XferEvent &event : events)
        if (event.kind == XferEvent::Send)
            bytes += event.bytes;
    return bytes;
}

const XferEvent *finished(const std::vector<XferEvent> &events)
{
    return XmodemPair::finishedOf(events);
}

const XferEvent *lastProgress(const std::vector<XferEvent> &events)
{
    const XferEvent *last = nullptr;
    for (const XferEvent &event : events)
        if (event.kind == XferEvent::Progress)
            last = &event;
    return last;
}

// The engines' clock in milliseconds: it moves only when a test says so.
qint64 now = 0;
const XYmodemSettings testClock{[] { return now; }};

// A minute passes, longer than any time-out: what the next tick does.
std::vector<XferEvent> expire(XYmodem &engine)
{
    now += 60001;
    return engine.tick();
}

// The tab's ticks for `ms` while the engine runs, their events after `events`.
void tickFor(XYmodem &engine, int ms, std::vector<XferEvent> &events)
{
    for (int waited = 0; waited < ms && engine.active(); waited += 200) {
        now += 200;
        const auto more = engine.tick();
        events.insert(events.end(), more.begin(), more.end());
    }
}

// What the events put on the screen, in order.
QByteArray shownBy(const std::vector<XferEvent> &events)
{
    QByteArray shown;
    for (const XferEvent &event : events)
        if (event.kind == XferEvent::Show || event.kind == XferEvent::Finished)
            shown += event.bytes;
    return shown;
}

const QByteArray batchEnd = block(0, QByteArray(128, '\0'));

// The failure of a file whose every block was acknowledged and whose end was not.
QString unconfirmed(const QString &name)
{
    return QStringLiteral("The receiver ended before it confirmed %1. Every block of %1 was acknowledged, "
                          "so it may be whole: check it on the receiving side.").arg(name);
}
const QByteArray cancelSequence = QByteArray(8, CAN) + QByteArray(8, 0x08);

enum Protocol { Xmodem, Xmodem1k, Ymodem };

// Starts an upload of `paths` and answers each packet as a receiver does until the one
// named by `due` ("header", "header 2", "block 3", "EOT", "batch end") goes out; returns it.
// "start": before the receiver's first request.
QByteArray sendUntil(XYmodem &engine, int protocol, const QStringList &paths, const QString &due)
{
    QByteArray packet = sent(protocol == Ymodem ? engine.upload(paths, {})
                                                : engine.uploadXmodem(paths[0], protocol == Xmodem1k, {}));
    if (due == "start")
        return packet;
    QByteArray answer = "C";
    int headers = 0;
    for (int step = 0; step < 40; ++step) {
        packet = sent(engine.feed(answer));
        const bool eot = packet == QByteArray(1, EOT);
        const bool end = packet == batchEnd;
        const bool head = !eot && !end && packet.at(1) == 0;
        headers += int(head);
        const QString what = eot ? "EOT" : end ? "batch end"
                : head ? (headers == 1 ? QString("header") : QString("header %1").arg(headers))
                       : QString("block %1").arg(int(quint8(packet.at(1))));
        if (what == due)
            break;
        answer = head || (eot && protocol == Ymodem) ? QByteArray("\x06" "C") : QByteArray(1, ACK);
    }
    return packet;
}

} // namespace

class TstXmodemEngine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every test gets a new receiving folder and a new engine that stores there.
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        engine = std::make_unique<XYmodem>(testClock);
        engine->downloadDirectory = dir->path();
    }

    void theChecksumIsCrc16Xmodem()
    {
        QCOMPARE(XYmodem::crc16("123456789"), quint16(0x31c3));
        QCOMPARE(XYmodem::crc16(QByteArray()), quint16(0));
    }

    void anXmodemReceiveAsksForCrcThreeTimesThenForSums()
    {
        QByteArray asked = sent(engine->receiveXmodem("file.bin", {}));
        for (int silence = 1; silence <= 10; ++silence)
            asked += sent(expire(*engine));
        QCOMPARE(asked, QByteArray("CCC") + QByteArray(8, NAK));
        QVERIFY(engine->active());

        const auto events = expire(*engine);
        QVERIFY(finished(events));
        QCOMPARE(finished(events)->text, QString("Xmodem: No response from the sender."));
        QCOMPARE(sent(events), QByteArray());  // nobody was heard: a cancel would be a shell's keys
        QCOMPARE(QDir(dir->path()).entryList(QDir::Files), QStringList());
    }

    void aChecksumBlockIsTakenAfterTheFallback()
    {
        (void)engine->receiveXmodem("file.bin", {});
        for (int silence = 1; silence <= 3; ++silence)
            (void)expire(*engine);
        QCOMPARE(sent(engine->feed(block(1, "summed", false))), QByteArray(1, ACK));
        const auto events = engine->feed(QByteArray(1, EOT));
        QVERIFY(finished(events) && finished(events)->ok);
        QCOMPARE(fileBytes(dir->filePath("file.bin")), QByteArray("summed"));
    }

    void aYmodemReceiveOnlyEverAsksForCrc()
    {
        QByteArray asked = sent(engine->receive({}));
        for (int silence = 1; silence <= 10; ++silence)
            asked += sent(expire(*engine));
        QCOMPARE(asked, QByteArray(11, 'C'));
        const auto events = expire(*engine);
        QCOMPARE(finished(events)->text, QString("Ymodem: No response from the sender."));
    }

    void aRepeatedBlockIsAcknowledgedAndStoredOnce()
    {
        (void)engine->receiveXmodem("file.bin", {});
        const QByteArray first(128, 'f');
        QByteArray answers;
        for (const QByteArray &chunk : {block(1, first), block(1, first), block(2, "second")})
            answers += sent(engine->feed(chunk));
        QCOMPARE(answers, QByteArray(3, ACK));
        const auto events = engine->feed(QByteArray(1, EOT));
        QCOMPARE(sent(events), QByteArray(1, ACK));
        QCOMPARE(fileBytes(dir->filePath("file.bin")), first + "second");
    }

    void aBlockThatFailsItsCheckIsAnsweredByNothing_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<int>("flip");
        QTest::newRow("complement") << 2 << 2;
        QTest::newRow("data") << 2 << 50;
        QTest::newRow("check") << 2 << 131;
        QTest::newRow("first block") << 1 << 50;
    }
    // A block that fails its check gets no refusal, which a shell would take for a key:
    // its bytes are shown, and the sender, waiting in vain, sends it again on its own
    // time-out; the copy that verifies is taken.
    void aBlockThatFailsItsCheckIsAnsweredByNothing()
    {
        QFETCH(int, number);
        QFETCH(int, flip);
        (void)engine->receiveXmodem("file.bin", {});
        if (number == 2)
            QCOMPARE(sent(engine->feed(block(1, QByteArray(128, 'a')))), QByteArray(1, ACK));
        QByteArray bad = block(number, "data");
        bad[flip] = char(bad[flip] ^ 1);
        const auto events = engine->feed(bad);
        QCOMPARE(sent(events), QByteArray());
        QVERIFY2(shownBy(events).contains("data"), shownBy(events).toHex(' ').constData());
        now += 9000;
        QCOMPARE(sent(engine->tick()), QByteArray());
        QCOMPARE(sent(engine->feed(block(number, "data"))), QByteArray(1, ACK));
        (void)engine->feed(QByteArray(1, EOT));
        QCOMPARE(fileBytes(dir->filePath("file.bin")),
                 (number == 2 ? QByteArray(128, 'a') : QByteArray()) + "data");
    }

    // A sender that says nothing at all is asked again on each time-out, the protocol's
    // own question on a line where no shell spoke, ten times.
    void elevenSilentTimeOutsInARowEndTheTransfer()
    {
        (void)engine->receiveXmodem("file.bin", {});
        (void)engine->feed(block(1, "good"));
        for (int i = 0; i < 10; ++i) {
            now += 10000;
            QCOMPARE(sent(engine->tick()), QByteArray(1, NAK));
        }
        now += 10000;
        const auto events = engine->tick();
        QVERIFY(finished(events));
        QCOMPARE(finished(events)->text, QString("Xmodem: Too many errors."));
        // Not heard in the protocol since: the cancel would reach whatever holds the line.
        QCOMPARE(sent(events), QByteArray());
        QCOMPARE(QDir(dir->path()).entryList(QDir::Files), QStringList());
    }

    void blocksOutOfSequenceEndTheTransfer()
    {
        (void)engine->receiveXmodem("file.bin", {});
        (void)engine->feed(block(1, "one"));
        const auto events = engine->feed(block(3, "three"));
        QCOMPARE(finished(events)->text, QString("Xmodem: Block numbers out of sequence."));
        QCOMPARE(QDir(dir->path()).entryList(QDir::Files), QStringList());
    }

    void aYmodemReceiveWantsAHeaderFirst()
    {
        (void)engine->receive({});
        const auto events = engine->feed(block(1, "data"));
        QCOMPARE(finished(events)->text,
                 QString("Ymodem: The sender did not send a Ymodem header (is it sending Xmodem?)."));
    }

    void theHeaderSizeCutsTheLastBlock()
    {
        (void)engine->receive({});
        QCOMPARE(sent(engine->feed(header("cut.bin", "1000 15307707130 100644"))), QByteArray("\x06" "C"));
        const QByteArray data = randomBytes(1024, 11);
        const auto events = engine->feed(block(1, data));
        QCOMPARE(lastProgress(events)->done, 1000);
        QCOMPARE(lastProgress(events)->total, 1000);
        QCOMPARE(sent(engine->feed(QByteArray(1, EOT))), QByteArray("\x06" "C"));
        QCOMPARE(fileBytes(dir->filePath("cut.bin")), data.left(1000));
    }

    void aHeaderWithoutSizeStripsThePadding()
    {
        (void)engine->receive({});
        (void)engine->feed(header("nosize.txt", ""));
        const auto events = engine->feed(block(1, "short text"));
        QCOMPARE(lastProgress(events)->total, 0);
        (void)engine->feed(QByteArray(1, EOT));
        QCOMPARE(fileBytes(dir->filePath("nosize.txt")), QByteArray("short text"));
    }

    void remoteNamesAreCleaned_data()
    {
        QTest::addColumn<QByteArray>("remote");
        QTest::addColumn<QString>("stored");
        QTest::newRow("climbing out") << QByteArray("../../outside.txt") << "outside.txt";
        QTest::newRow("absolute") << QByteArray("/etc/cron.d/job") << "job";
        QTest::newRow("windows path") << QByteArray("C:\\dir\\a?b.txt") << "ab.txt";
        QTest::newRow("only dots") << QByteArray(" .. ") << "download";
        QTest::newRow("control characters") << QByteArray("a\tb\x7f" "c") << "abc";
    }
    void remoteNamesAreCleaned()
    {
        QFETCH(QByteArray, remote);
        QFETCH(QString, stored);
        QTemporaryDir root;
        const QString folder = root.filePath("in/downloads");
        engine->downloadDirectory = folder;
        (void)engine->receive({});
        (void)engine->feed(header(remote, "5"));
        (void)engine->feed(block(1, "hello"));
        (void)engine->feed(QByteArray(1, EOT));
        const auto events = engine->feed(batchEnd);
        QVERIFY(finished(events) && finished(events)->ok);
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{stored});
        QCOMPARE(QDir(root.path()).entryList(QDir::Files), QStringList());
        QCOMPARE(QDir(root.filePath("in")).entryList(QDir::Files), QStringList());
    }

    void anExistingFileIsSkippedWhenAskedTo()
    {
        QVERIFY(writeFile(dir->filePath("kept.txt"), "old"));
        engine->existingPolicy = "Skip";
        (void)engine->receive({});
        QCOMPARE(sent(engine->feed(header("kept.txt", "3"))), QByteArray("\x06" "C"));
        QCOMPARE(sent(engine->feed(block(1, "new"))), QByteArray(1, ACK));
        (void)engine->feed(QByteArray(1, EOT));
        const auto events = engine->feed(batchEnd);
        QCOMPARE(finished(events)->text, QString("Ymodem: nothing transferred."));
        QVERIFY(finished(events)->ok);
        QCOMPARE(fileBytes(dir->filePath("kept.txt")), QByteArray("old"));
        QCOMPARE(QDir(dir->path()).entryList(QDir::Files), QStringList{"kept.txt"});
    }

    void anXmodemTargetThatExistsIsSkipped()
    {
        QVERIFY(writeFile(dir->filePath("kept.txt"), "old"));
        engine->existingPolicy = "Skip";
        const auto events = engine->receiveXmodem("kept.txt", {});
        QCOMPARE(finished(events)->text, QString("Xmodem: kept.txt exists, skipped."));
        QCOMPARE(sent(events), QByteArray());  // owed to the sender's first block
    }

    void anEotBeforeAnyBlockStoresAnEmptyFile()
    {
        (void)engine->receiveXmodem("empty.bin", {});
        const auto events = engine->feed(QByteArray(1, EOT));
        QVERIFY(finished(events) && finished(events)->ok);
        QVERIFY2(finished(events)->text.endsWith(" s: " + dir->filePath("empty.bin")),
                 qPrintable(finished(events)->text));
        QVERIFY(QFileInfo(dir->filePath("empty.bin")).isFile());
        QCOMPARE(QFileInfo(dir->filePath("empty.bin")).size(), 0);
    }

    void bytesAfterTheEndGoBackToTheTerminal()
    {
        (void)engine->receiveXmodem("f.bin", {});
        (void)engine->feed(block(1, "x"));
        const auto events = engine->feed(QByteArray(1, EOT) + "\r\nuser@host:~$ ");
        QCOMPARE(finished(events)->bytes, QByteArray("\r\nuser@host:~$ "));
        QCOMPARE(&events.back(), finished(events));
        QVERIFY(engine->feed("more").empty());
    }

    // lrzsz prints "Sending: name" while the next header is due, and a shell prints its
    // prompt where the sender has gone: what follows the text tells which it was.
    void textWhileTheReceiverWaits_data()
    {
        QTest::addColumn<bool>("betweenFiles");  // else in the middle of the first file
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("silenceMs");
        QTest::addColumn<bool>("then");  // the sender goes on after the silence
        const QByteArray status = "\r\nSending: two.txt\r\n";
        QTest::newRow("status text, then the next header") << true << status << 0 << true;
        QTest::newRow("status text, then the header 9 s later") << true << status << 9000 << true;
        QTest::newRow("status text, then the next block") << false << QByteArray("\rBytes Sent: 128\r") << 0 << true;
        QTest::newRow("the shell's text, then silence between files") << true << QByteArray("ready$ ") << 60000 << false;
        QTest::newRow("the shell's text, then silence in a file") << false << QByteArray("\r\nready$ ") << 60000 << false;
    }
    void textWhileTheReceiverWaits()
    {
        QFETCH(bool, betweenFiles);
        QFETCH(QByteArray, text);
        QFETCH(int, silenceMs);
        QFETCH(bool, then);
        (void)engine->receive({});
        (void)engine->feed(header("one.txt", "131"));
        (void)engine->feed(block(1, QByteArray(128, 'o')));
        if (betweenFiles)
            QCOMPARE(sent(engine->feed(QByteArray(1, EOT))), QByteArray("\x06" "C"));
        // A line end alone is no sign: a sender may send one between its packets.
        QVERIFY(engine->feed("\r\n").empty());
        std::vector<XferEvent> events = engine->feed(text);
        tickFor(*engine, silenceMs, events);
        QCOMPARE(shownBy(events), "\r\n" + text);
        QCOMPARE(sent(events), QByteArray());  // no 'C' or NAK typed into a shell
        if (!then) {
            const XferEvent *end = finished(events);
            QVERIFY(end);
            QVERIFY(expire(*engine).empty());
            if (betweenFiles) {
                QVERIFY(end->ok);
                QVERIFY2(end->text.endsWith("one.txt (the sender did not end the batch)"), qPrintable(end->text));
                QCOMPARE(fileBytes(dir->filePath("one.txt")), QByteArray(128, 'o'));
            } else {
                QCOMPARE(end->text, QString("Ymodem: The sender ended before one.txt was complete."));
                QCOMPARE(QDir(dir->path()).entryList(QDir::Files), QStringList());
            }
            return;
        }
        QVERIFY(engine->active());
        if (betweenFiles) {
            QCOMPARE(sent(engine->feed(header("two.txt", "3"))), QByteArray("\x06" "C"));
            (void)engine->feed(block(1, "two"));
        } else {
            (void)engine->feed(block(2, "one"));
        }
        (void)engine->feed(QByteArray(1, EOT));
        events = engine->feed(batchEnd);
        QVERIFY(finished(events) && finished(events)->ok);
        QCOMPARE(fileBytes(dir->filePath("one.txt")), QByteArray(128, 'o') + (betweenFiles ? "" : "one"));
        if (betweenFiles)
            QCOMPARE(fileBytes(dir->filePath("two.txt")), QByteArray("two"));
    }

    // The sender died inside a block: its shell's words were taken for the block's rest,
    // and when they were longer than that rest, the block was complete and failed its
    // check. The block's bytes and the words reach the screen in order, and nothing is
    // typed into that shell.
    void aSenderKilledInsideABlockLeavesItsShellTheLine_data()
    {
        QTest::addColumn<QByteArray>("status");  // what the sender printed before the block
        QTest::addColumn<int>("cut");            // bytes of the 1029-byte block sent before it died
        QTest::addColumn<int>("promptMs");       // the prompt comes in a later read (-1: in the same)
        QTest::newRow("a quiet sender") << QByteArray() << 300 << -1;
        QTest::newRow("after its status line") << QByteArray("\rXmodem sectors/kbytes sent:   8/ 1k") << 300 << -1;
        QTest::newRow("10 bytes before the end: the words complete the block, the prompt follows")
                << QByteArray() << 1019 << 300;
        QTest::newRow("... the prompt on a loaded machine") << QByteArray() << 1019 << 1600;
        QTest::newRow("12 bytes before the end, the prompt in the same read") << QByteArray() << 1017 << -1;
        QTest::newRow("20 bytes before the end, the prompt in the next read") << QByteArray() << 1009 << 0;
        // The words and the prompt are the block's rest exactly: nothing follows the block.
        QTest::newRow("the words and the prompt fill the block's rest") << QByteArray() << 1012 << -1;
    }
    void aSenderKilledInsideABlockLeavesItsShellTheLine()
    {
        QFETCH(QByteArray, status);
        QFETCH(int, cut);
        QFETCH(int, promptMs);
        (void)engine->receive({});
        (void)engine->feed(header("one.txt", "5000"));
        (void)engine->feed(block(1, QByteArray(1024, 'o')));
        (void)engine->feed(status);
        const QByteArray words = "\r\nKilled\r\n";
        const QByteArray prompt = "ready$ ";
        const QByteArray cutBlock = block(2, QByteArray(1024, 'p')).left(cut);
        std::vector<XferEvent> events;
        if (promptMs < 0) {
            events = engine->feed(cutBlock + words + prompt);
        } else {
            events = engine->feed(cutBlock + words);
            tickFor(*engine, promptMs, events);
            const auto more = engine->feed(prompt);
            events.insert(events.end(), more.begin(), more.end());
        }
        tickFor(*engine, 60000, events);
        const QByteArray shown = shownBy(events);
        // All of it, in order: what came of the block, the words, the prompt.
        QVERIFY2(shown.endsWith(QByteArray(cut - 3, 'p') + words + prompt), qPrintable(shown));
        QCOMPARE(sent(events), QByteArray());
        QVERIFY(finished(events));
        QCOMPARE(finished(events)->text, QString("Ymodem: The sender ended before one.txt was complete."));
    }

    // A live sender's block that line noise damaged is shown and not answered: the sender
    // sends it again on its own time-out and the copy is taken; with nothing that verifies
    // after it, the sender has gone, and nothing more is sent, neither refusals nor a cancel.
    void aDamagedBlockWaitsForTheSendersOwnRepeat_data()
    {
        QTest::addColumn<int>("repeatMs");  // -1: the sender never sends it again
        QTest::newRow("sent again after the sender's 10 s") << 10000;
        QTest::newRow("... on a loaded machine") << 16000;
        QTest::newRow("never sent again") << -1;
    }
    void aDamagedBlockWaitsForTheSendersOwnRepeat()
    {
        QFETCH(int, repeatMs);
        (void)engine->receiveXmodem("file.txt", {});
        QCOMPARE(sent(engine->feed(block(1, QByteArray(128, 'a')))), QByteArray(1, ACK));
        const QByteArray line = QByteArray(122, 'b') + "text\r\n";
        QByteArray damaged = block(2, line);
        damaged[131] = damaged[132] = '\n';  // the check bytes
        std::vector<XferEvent> events = engine->feed(damaged);
        tickFor(*engine, repeatMs < 0 ? 60000 : repeatMs, events);
        QCOMPARE(sent(events), QByteArray());
        QVERIFY2(shownBy(events).contains(QByteArray(122, 'b') + "text\r\n"), shownBy(events).constData());
        if (repeatMs < 0) {
            QVERIFY(finished(events));
            QCOMPARE(finished(events)->text, QString("Xmodem: The sender ended before file.txt was complete."));
            return;
        }
        QVERIFY(engine->active());
        QCOMPARE(sent(engine->feed(block(2, line))), QByteArray(1, ACK));
        QCOMPARE(sent(engine->feed(QByteArray(1, EOT))), QByteArray(1, ACK));
        QCOMPARE(fileBytes(dir->filePath("file.txt")), QByteArray(128, 'a') + line);
    }

    // A download's blocks still on their way after the cancel verify and are taken out,
    // however the reads split them. The first copy was on its way as the sender read the
    // cancel; a copy again is a sender that missed it, and only that gets the cancel.
    void lateBlocksAreTakenOutOfWhatIsShown()
    {
        cancelTo(false, Ymodem, "block 2", {});
        QCOMPARE(sent(engine->cancel("Transfer cancelled.")), cancelSequence);
        const QByteArray late = block(2, QByteArray(1024, 't'));
        QByteArray shown;
        QByteArray rest;
        for (const QByteArray &read : {late.left(700), late.mid(700) + late.left(1000)}) {
            QVERIFY(sent(engine->heardAfterCancel(read, &rest)).isEmpty());
            shown += rest;
        }
        QCOMPARE(sent(engine->heardAfterCancel(late.mid(1000) + "\r\nready$ ", &rest)), cancelSequence);
        shown += rest;
        QCOMPARE(shown, QByteArray("\r\nready$ "));
    }

    // The peer gave up with its own cancel, which lrzsz repeats between its words: every
    // one is taken out, only the words are shown, and nothing more is answered.
    void thePeersOwnCancelIsTakenOutAndEndsTheAnswers_data()
    {
        QTest::addColumn<bool>("sending");
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("rx after an upload's cancel") << true << QByteArray(1, NAK);
        QTest::newRow("sb after a download's cancel") << false << block(2, "more");
    }
    void thePeersOwnCancelIsTakenOutAndEndsTheAnswers()
    {
        QFETCH(bool, sending);
        QFETCH(QByteArray, request);
        cancelTo(sending, Ymodem, "block 2", {});
        // An upload's cancel waits for the receiver's answer to the block on its way.
        QCOMPARE(sent(engine->cancel("Transfer cancelled.")), sending ? QByteArray() : cancelSequence);
        const QByteArray peersCancel = QByteArray(10, CAN) + QByteArray(10, '\b');
        const QByteArray words = "\r\nrb: cmds.txt removed.\r\n";
        QByteArray shown;
        QByteArray rest;
        // Split inside its cancel, between its CANs and its BSs.
        for (const QByteArray &read : {peersCancel.left(10), peersCancel.mid(10) + words + peersCancel.left(4),
                                       peersCancel.mid(4)}) {
            now += 100;
            QVERIFY(sent(engine->heardAfterCancel(read, &rest)).isEmpty());
            shown += rest;
        }
        QCOMPARE(shown, words);
        // Its cancel is its last word, not its exit: keys wait a little longer.
        QVERIFY(engine->peerStopping());
        now += 3000;
        QVERIFY(!engine->peerStopping());
        now += 10000;
        QVERIFY(sent(engine->heardAfterCancel(request, &rest)).isEmpty());
        QVERIFY(sent(engine->heardAfterCancel(request, &rest)).isEmpty());
    }

    // After a cancel only what verifies is taken out: a block with the expected number,
    // its complement and its check, the block cut at the cancel checked with its first
    // part, the peer's own cancel. Everything else reaches the screen in order, a
    // possible block once its length has come, and nothing a program prints is answered.
    void afterACancelOnlyWhatVerifiesIsTakenOut_data()
    {
        QTest::addColumn<bool>("sending");
        QTest::addColumn<QByteArray>("inFlight");  // of the next block, before the cancel
        QTest::addColumn<QByteArrayList>("reads");   // after the cancel, 300 ms apart
        QTest::addColumn<QByteArray>("shown");
        QTest::addColumn<QByteArray>("answer");      // all that is sent after the cancel
        const QByteArray next = block(2, QByteArray(1024, '\0'));
        const QByteArray prompt = "PEERGONE\r\n\x1b[?2004hready$ ";
        const QByteArray peersCancel = QByteArray(10, CAN) + QByteArray(10, '\b');
        const QByteArray none;
        const QByteArray typed = QByteArray(400, 'x');
        // lrzsz throws away what it has not written yet as it exits; nothing but the
        // block's length tells its rest from the shell's words, which are held that long.
        QTest::newRow("a block whose rest never comes: shown whole once its length has come")
                << false << next.left(600) << QByteArrayList{next.mid(600, 100), prompt, typed}
                << next.left(700) + prompt + typed << none;
        QTest::newRow("a block whose rest comes, then the prompt")
                << false << next.left(600) << QByteArrayList{next.mid(600, 300), next.mid(900) + prompt} << prompt
                << none;
        QTest::newRow("a block whose rest comes with the prompt in one read")
                << false << next.left(3) << QByteArrayList{next.mid(3) + prompt} << prompt << none;
        QTest::newRow("two EOTs a program prints after its command line's echo")
                << false << none << QByteArrayList{"printf x\r\n", "\x04\x04", "\r\nready$ "}
                << QByteArray("printf x\r\n\x04\x04\r\nready$ ") << none;
        QTest::newRow("two lone EOTs")
                << false << none << QByteArrayList{"\x04", "\x04", "\r\nready$ "} << QByteArray("\x04\x04\r\nready$ ")
                << none;
        QTest::newRow("text a program prints, led by SOH")
                << false << none << QByteArrayList{"\x01hello\r\n", "ready$ "} << QByteArray("\x01hello\r\nready$ ")
                << none;
        QTest::newRow("an SOH that ends a read, its text in the next")
                << false << none << QByteArrayList{"text\x01", "\x02world\r\n"} << QByteArray("text\x01\x02world\r\n")
                << none;
        QTest::newRow("a block start with the expected number, then text")
                << false << none << QByteArrayList{QByteArray("\x02\x02\xfd", 3), prompt, QByteArray(1100, 'y')}
                << QByteArray("\x02\x02\xfd", 3) + prompt + QByteArray(1100, 'y') << none;
        QTest::newRow("a block that does not check, then a copy that does")
                << false << none << QByteArrayList{next.chopped(1) + "!", next + prompt}
                << next.chopped(1) + "!" + prompt << none;
        // sx takes the requests queued before it started for refusals of its first block:
        // each gets it a block ahead of our answers.
        QTest::newRow("the next block and the one after it, sent ahead")
                << false << none << QByteArrayList{next, block(3, QByteArray(1024, 'z')) + prompt} << prompt << none;
        QTest::newRow("a block further ahead than the next is shown")
                << false << none << QByteArrayList{next, block(4, QByteArray(1024, 'z')) + prompt}
                << block(4, QByteArray(1024, 'z')) + prompt << none;
        QTest::newRow("the prompt, then a program's EOTs one by one")
                << false << none << QByteArrayList{prompt, "\x04", "\x04"} << prompt + "\x04\x04" << none;
        QTest::newRow("the receiver's late ACK with its cancel and words in one read")
                << true << none << QByteArrayList{QByteArray(1, ACK) + peersCancel + prompt}
                << QByteArray(1, ACK) + prompt << none;
        QTest::newRow("the receiver's answer to the block on its way gets the cancel")
                << true << none << QByteArrayList{"\x06", "\x15", "\x15"} << QByteArray("\x15\x15")
                << cancelSequence;
        // Words change nothing: the receiver still heard answers the block on its way.
        QTest::newRow("the receiver's answer after words gets the cancel")
                << true << none << QByteArrayList{"words\r\n", "\x06x"} << QByteArray("words\r\nx") << cancelSequence;
    }
    void afterACancelOnlyWhatVerifiesIsTakenOut()
    {
        QFETCH(bool, sending);
        QFETCH(QByteArray, inFlight);
        QFETCH(QByteArrayList, reads);
        QFETCH(QByteArray, shown);
        QFETCH(QByteArray, answer);
        cancelTo(sending, Ymodem, "block 2", {});
        QVERIFY(sent(engine->feed(inFlight)).isEmpty());
        QCOMPARE(sent(engine->cancel("Transfer cancelled.")), sending ? QByteArray() : cancelSequence);
        QByteArray drawn;
        QByteArray rest;
        QByteArray out;
        for (const QByteArray &read : std::as_const(reads)) {
            now += 300;
            out += sent(engine->heardAfterCancel(read, &rest));
            drawn += rest;
        }
        QCOMPARE(drawn, shown);
        QCOMPARE(out, answer);
    }

    // The tab says the peer is being stopped only while it is heard in the protocol: the
    // cancel itself, a block that verifies, a receiver's own request; it ends within
    // 3 s of the last, whatever words come.
    void theStoppingEndsThreeSecondsAfterThePeerWasLastHeard_data()
    {
        QTest::addColumn<bool>("sending");
        QTest::addColumn<QByteArray>("heard");  // the peer in the protocol, 2 s after the cancel
        QTest::newRow("rx asking again") << true << QByteArray(1, NAK);
        QTest::newRow("sx repeating its block") << false << block(2, "more");
    }
    void theStoppingEndsThreeSecondsAfterThePeerWasLastHeard()
    {
        QFETCH(bool, sending);
        QFETCH(QByteArray, heard);
        cancelTo(sending, Xmodem, "block 2", {});
        (void)engine->cancel("Transfer cancelled.");
        QVERIFY(engine->peerStopping());
        now += 2000;
        (void)engine->heardAfterCancel(heard);
        (void)engine->heardAfterCancel("\r\nwords\r\n");
        now += 2900;
        QVERIFY(engine->peerStopping());
        QCOMPARE(sent(engine->heardAfterCancel("\x1b[?2004hready$ ")), QByteArray());
        now += 200;
        QVERIFY(!engine->peerStopping());
        QVERIFY(engine->listensAfterCancel());  // its blocks are still taken out
    }

    // A cancel with nobody heard in the protocol is not sent, and a receiver's request
    // that comes later never gets it: a 'C' is a shell's letter as well.
    void aRequestAfterACancelIsNeverAnswered()
    {
        QVERIFY(writeFile(dir->filePath("f0.bin"), randomBytes(3000, 9)));
        (void)engine->uploadXmodem(dir->filePath("f0.bin"), false, {});
        QCOMPARE(sent(engine->cancel("Transfer cancelled.")), QByteArray());
        QVERIFY(!engine->peerStopping());
        for (int ask = 0; ask < 3; ++ask) {
            now += 10000;
            QByteArray rest;
            QCOMPARE(sent(engine->heardAfterCancel("C", &rest)), QByteArray());
            QCOMPARE(rest, QByteArray("C"));
        }
    }

    void theSenderCancellingEndsTheReceive()
    {
        (void)engine->receive({});
        (void)engine->feed(header("part.bin", "100000"));
        (void)engine->feed(block(1, randomBytes(1024, 1)));
        // A CAN inside a block is data; only two outside one cancel.
        QCOMPARE(sent(engine->feed(block(2, QByteArray(1024, CAN)))), QByteArray(1, ACK));
        const auto events = engine->feed(QByteArray(2, CAN));
        QCOMPARE(finished(events)->text, QString("Ymodem: The sender cancelled the transfer."));
        QCOMPARE(QDir(dir->path()).entryList(QDir::Files), QStringList());
    }

    void cancellingWhileReceivingRemovesThePartialFile()
    {
        (void)engine->receiveXmodem("f.bin", {});
        (void)engine->feed(block(1, "x"));
        QCOMPARE(QDir(dir->path()).entryList(QDir::Files), QStringList{"f.bin.part"});
        const auto events = engine->cancel("Transfer cancelled.");
        QCOMPARE(sent(events), cancelSequence);
        QCOMPARE(finished(events)->text, QString("Xmodem: Transfer cancelled."));
        QCOMPARE(QDir(dir->path()).entryList(QDir::Files), QStringList());
        QVERIFY(engine->cancel("again").empty());
        XYmodem idle;
        QVERIFY(idle.cancel("Transfer cancelled.").empty());
        QVERIFY(idle.tick().empty());
    }

    void oneKBlocksOnlyWithCrcAndMoreThan896BytesLeft_data()
    {
        QTest::addColumn<char>("start");
        QTest::addColumn<QByteArray>("starts");
        QTest::newRow("CRC receiver") << 'C' << QByteArray("\x02\x01\x01\x01\x01");
        QTest::newRow("checksum receiver") << NAK << QByteArray(12, SOH);
    }
    void oneKBlocksOnlyWithCrcAndMoreThan896BytesLeft()
    {
        QFETCH(char, start);
        QFETCH(QByteArray, starts);
        const QByteArray content = randomBytes(1500, 12);
        QVERIFY(writeFile(dir->filePath("f.bin"), content));
        QByteArray line = sent(engine->uploadXmodem(dir->filePath("f.bin"), true, {}));
        QVERIFY(line.isEmpty());
        line = sent(engine->feed(QByteArray(1, start)));
        QByteArray seen, data;
        while (!line.startsWith(EOT)) {
            QVERIFY(line.size() == 1029 || line.size() == 133 || line.size() == 132);
            seen += line.at(0);
            data += line.mid(3, line.at(0) == STX ? 1024 : 128);
            line = sent(engine->feed(QByteArray(1, ACK)));
        }
        QCOMPARE(seen, starts);
        QCOMPARE(data.left(1500), content);
        QCOMPARE(data.mid(1500), QByteArray(data.size() - 1500, SUB));
        const auto events = engine->feed(QByteArray(1, ACK));
        QVERIFY2(finished(events)->text.startsWith("Xmodem-1K: 1 file(s) in "),
                 qPrintable(finished(events)->text));
    }

    void aLongNameMakesA1KHeader()
    {
        const QString name = QString(120, 'n') + ".txt";
        QVERIFY(writeFile(dir->filePath(name), "x"));
        (void)engine->upload({dir->filePath(name)}, {});
        const QByteArray line = sent(engine->feed("C"));
        QCOMPARE(line.size(), 1029);
        QCOMPARE(line.at(0), STX);
        QCOMPARE(line.mid(3, name.size() + 3), name.toUtf8() + QByteArray("\0" "1 ", 3));
    }

    void theHeaderCarriesSizeAndOctalTime()
    {
        QVERIFY(writeFile(dir->filePath("t.txt"), QByteArray(300, 'a')));
        QFile file(dir->filePath("t.txt"));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::fromSecsSinceEpoch(1700000000),
                                 QFileDevice::FileModificationTime));
        file.close();
        (void)engine->upload({dir->filePath("t.txt")}, {});
        const QByteArray line = sent(engine->feed("C"));
        QCOMPARE(line, header("t.txt", "300 " + QByteArray::number(1700000000, 8) + " 100644"));
    }

    void aYmodemSendEndsWellWhenNoNextRequestComes()
    {
        QVERIFY(writeFile(dir->filePath("a.txt"), "abc"));
        (void)engine->upload({dir->filePath("a.txt")}, {});
        (void)engine->feed("C");         // the header goes out
        (void)engine->feed("\x06" "C");  // the data block
        (void)engine->feed("\x06");      // EOT
        QCOMPARE(sent(engine->feed("\x06")), QByteArray());  // and now it waits for a "C"
        const auto events = expire(*engine);
        QVERIFY(finished(events) && finished(events)->ok);
        QVERIFY2(finished(events)->text.endsWith(" s: a.txt"), qPrintable(finished(events)->text));
    }

    // A receiver's repeated request, its silence, its status text or its shell's text,
    // met while the sender waits for an answer: what the sender does with it.
    void theSenderAnswersWhatTheReceiverSaysWhileWaiting_data()
    {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<int>("files");
        QTest::addColumn<QString>("due");  // the packet whose answer is awaited
        QTest::addColumn<int>("beforeMs");  // time passes in the tab's ticks, then the input,
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("cut");       // read in two pieces cut here (0: in one),
        QTest::addColumn<int>("gapMs");     // with this time between them
        QTest::addColumn<int>("afterMs");   // and time passes again
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QByteArray>("screen");  // what reaches the screen, in order
        const QByteArray shell = "END\r\nready$ ";
        const QByteArray status = "\r\nTransfer complete\r\n";  // rx -vv, before its ACK
        const QByteArray none;
        // rb asks again after 10 s without an answer and a second of quiet.
        const int rbAsksAgain = 1200;
        QTest::newRow("'C' while the header's answer is due -> header resent")
                << int(Ymodem) << 1 << "header" << rbAsksAgain << QByteArray("C") << 0 << 0 << 0 << "resent" << none;
        QTest::newRow("'C' while the second header's answer is due -> header resent")
                << int(Ymodem) << 2 << "header 2" << rbAsksAgain << QByteArray("C") << 0 << 0 << 0 << "resent" << none;
        QTest::newRow("'C' queued behind the one answered -> not answered twice")
                << int(Ymodem) << 1 << "header" << 0 << QByteArray("C") << 0 << 0 << 0 << "waiting" << none;
        QTest::newRow("'C' while block 1's answer is due -> block 1 resent")
                << int(Xmodem1k) << 1 << "block 1" << rbAsksAgain << QByteArray("C") << 0 << 0 << 0 << "resent" << none;
        QTest::newRow("'C' while Ymodem's block 1 answer is due -> block 1 resent")
                << int(Ymodem) << 1 << "block 1" << rbAsksAgain << QByteArray("C") << 0 << 0 << 0 << "resent" << none;
        QTest::newRow("'C' while block 2's answer is due -> ignored")
                << int(Xmodem1k) << 1 << "block 2" << rbAsksAgain << QByteArray("C") << 0 << 0 << 0 << "waiting" << none;
        // rx -b -c acknowledges the EOT and exits: its ACK and the shell's prompt in one read.
        QTest::newRow("the EOT's ACK and the prompt in one read -> ends well")
                << int(Xmodem) << 1 << "EOT" << 0 << "\x06" + shell << 0 << 0 << 0 << "acknowledged" << shell;
        QTest::newRow("... Xmodem-1K")
                << int(Xmodem1k) << 1 << "EOT" << 0 << "\x06" + shell << 0 << 0 << 0 << "acknowledged" << shell;
        QTest::newRow("status text, then the EOT's ACK -> ends well")
                << int(Xmodem) << 1 << "EOT" << 0 << status + "\x06" << 0 << 0 << 0 << "acknowledged" << status;
        QTest::newRow("status text, then the EOT's ACK and 'C' -> next header sent")
                << int(Ymodem) << 2 << "EOT" << 0 << status + "\x06" "C" << 0 << 0 << 0 << "next header" << status;
        QTest::newRow("status text in one read, the ACK 9 s later -> next header sent")
                << int(Ymodem) << 2 << "EOT" << 0 << status + "\x06" "C" << int(status.size()) << 9000 << 0 << "next header" << status;
        QTest::newRow("status text, then the header's ACK and 'C' -> block 1 sent")
                << int(Ymodem) << 1 << "header" << 0 << QByteArray("\r\nReceiving: f0.bin\r\n\x06" "C") << 0 << 0 << 0 << "block 1" << QByteArray("\r\nReceiving: f0.bin\r\n");
        QTest::newRow("shell text while the EOT's answer is due -> fails after its time, no EOT")
                << int(Xmodem1k) << 1 << "EOT" << 0 << shell << 0 << 0 << 60000 << "unconfirmed" << shell;
        QTest::newRow("shell text while the last EOT's answer is due -> fails")
                << int(Ymodem) << 1 << "EOT" << 0 << shell << 0 << 0 << 60000 << "unconfirmed" << shell;
        QTest::newRow("shell text only once the EOT went out again -> fails")
                << int(Xmodem) << 1 << "EOT" << 10200 << shell << 0 << 0 << 60000 << "unconfirmed" << shell;
        QTest::newRow("shell text with a file left to send -> fails, confirming none")
                << int(Ymodem) << 2 << "EOT" << 0 << shell << 0 << 0 << 60000 << "unconfirmed" << shell;
        QTest::newRow("the next file's request, then shell text -> fails, naming the file confirmed")
                << int(Ymodem) << 2 << "EOT" << 0 << "\x06" + shell << 0 << 0 << 60000 << "failed" << shell;
        // The receiver took the EOT and exited; its shell's line is cut after its 'C'.
        QTest::newRow("a shell line split after its 'C' between files -> no header into the shell")
                << int(Ymodem) << 2 << "EOT" << 0 << QByteArray("\x06\r\nCommand not found\r\n$ ") << 4 << 0
                << 60000 << "failed" << QByteArray("\r\nCommand not found\r\n$ ");
        QTest::newRow("... also when its rest comes 300 ms later")
                << int(Ymodem) << 2 << "EOT" << 0 << QByteArray("\x06\r\nCommand not found\r\n$ ") << 4 << 300
                << 60000 << "failed" << QByteArray("\r\nCommand not found\r\n$ ");
        QTest::newRow("a shell line split after its 'C' at the start -> no header into the shell")
                << int(Ymodem) << 1 << "start" << 0 << QByteArray("\r\nCommand not found\r\n$ ") << 3 << 300
                << 0 << "waiting" << QByteArray("\r\nCommand not found\r\n$ ");
        QTest::newRow("a 'C' after a line end, then quiet -> next header sent")
                << int(Ymodem) << 2 << "EOT" << 0 << QByteArray("\x06\r\nC") << 0 << 0 << 1200 << "next header" << none;
        QTest::newRow("shell text in place of a block's answer -> no resend, fails")
                << int(Xmodem) << 1 << "block 2" << 0 << shell << 0 << 0 << 120000 << "died" << shell;
        QTest::newRow("shell text, then a NAK -> the block is resent")
                << int(Xmodem) << 1 << "block 2" << 0 << shell + "\x15" << 0 << 0 << 0 << "resent" << shell;
        QTest::newRow("shell text, then a 'C' alone for a while -> not taken for a request")
                << int(Ymodem) << 1 << "header" << rbAsksAgain << shell + "C" << 0 << 0 << 5000 << "waiting" << shell;
        QTest::newRow("shell text, then a 'C' and another after the receiver's time-out -> header resent")
                << int(Ymodem) << 1 << "header" << rbAsksAgain << shell + "CC" << int(shell.size()) + 1 << 10000 << 0
                << "resent" << shell;
        QTest::newRow("shell text, then a 'C' the rest of its line follows -> shown, no resend")
                << int(Ymodem) << 1 << "header" << rbAsksAgain << shell + "Command not found" << int(shell.size()) + 1
                << 0 << 0 << "waiting" << shell + "Command not found";
        QTest::newRow("a line end while the EOT's answer is due -> ignored")
                << int(Xmodem) << 1 << "EOT" << 0 << QByteArray("\r\n") << 0 << 0 << 0 << "waiting" << none;
        QTest::newRow("'C' while the EOT's answer is due -> ignored")
                << int(Xmodem) << 1 << "EOT" << rbAsksAgain << QByteArray("C") << 0 << 0 << 0 << "waiting" << none;
        QTest::newRow("a shell line beginning with 'C' while the EOT's answer is due keeps its 'C'")
                << int(Xmodem) << 1 << "EOT" << 0 << QByteArray("\r\nCommand not found\r\n$ ") << 0 << 0 << 60000 << "unconfirmed" << QByteArray("\r\nCommand not found\r\n$ ");
        QTest::newRow("... also when the read ends after the 'C'")
                << int(Xmodem) << 1 << "EOT" << 0 << QByteArray("\r\nCommand not found\r\n$ ") << 3 << 0 << 60000 << "unconfirmed" << QByteArray("\r\nCommand not found\r\n$ ");
        QTest::newRow("a shell line of only a 'C' keeps it before its line end")
                << int(Xmodem) << 1 << "EOT" << 0 << QByteArray("\r\nC\r\n$ ") << 3 << 0 << 60000
                << "unconfirmed" << QByteArray("\r\nC\r\n$ ");
        QTest::newRow("silence after EOT -> EOT resent")
                << int(Xmodem) << 1 << "EOT" << 10000 << QByteArray() << 0 << 0 << 0 << "resent" << none;
        QTest::newRow("'C' at the batch end -> block 0 resent")
                << int(Ymodem) << 1 << "batch end" << rbAsksAgain << QByteArray("C") << 0 << 0 << 0 << "resent" << none;
        QTest::newRow("'C' at the batch end after 11 s of silence -> block 0 resent")
                << int(Ymodem) << 1 << "batch end" << 11000 << QByteArray("C") << 0 << 0 << 0 << "resent" << none;
        QTest::newRow("shell text at the batch end -> ends, text to the screen")
                << int(Ymodem) << 1 << "batch end" << 0 << shell << 0 << 0 << 60000 << "ended well" << shell;
        QTest::newRow("shell text beginning with 'C' at the batch end -> ends, text to the screen")
                << int(Ymodem) << 1 << "batch end" << rbAsksAgain << QByteArray("Connection closed.\r\n$ ") << 0 << 0
                << 60000 << "ended well" << QByteArray("Connection closed.\r\n$ ");
        QTest::newRow("'C' and the ACK in one chunk at the batch end -> ends, nothing resent")
                << int(Ymodem) << 1 << "batch end" << rbAsksAgain << QByteArray("C\x06") << 0 << 0 << 60000 << "acknowledged" << none;
        QTest::newRow("silence at the batch end past rb's asking again -> ends")
                << int(Ymodem) << 1 << "batch end" << 30000 << QByteArray() << 0 << 0 << 0 << "ended quietly" << none;
    }
    void theSenderAnswersWhatTheReceiverSaysWhileWaiting()
    {
        QFETCH(int, protocol);
        QFETCH(int, files);
        QFETCH(QString, due);
        QFETCH(int, beforeMs);
        QFETCH(QByteArray, input);
        QFETCH(int, cut);
        QFETCH(int, gapMs);
        QFETCH(int, afterMs);
        QFETCH(QString, outcome);
        QFETCH(QByteArray, screen);
        QStringList paths;
        for (int i = 0; i < files; ++i) {
            paths << dir->filePath(QStringLiteral("f%1.bin").arg(i));
            QVERIFY(writeFile(paths.last(), randomBytes(2000, 40 + i)));
        }
        const QByteArray packet = sendUntil(*engine, protocol, paths, due);

        std::vector<XferEvent> events;
        auto keep = [&](const std::vector<XferEvent> &more) {
            events.insert(events.end(), more.begin(), more.end());
        };
        auto pass = [&](int ms) { tickFor(*engine, ms, events); };
        pass(beforeMs);
        const size_t before = events.size();
        if (cut > 0) {
            keep(engine->feed(input.left(cut)));
            pass(gapMs);
            keep(engine->feed(input.mid(cut)));
        } else {
            keep(engine->feed(input));
        }
        pass(afterMs);
        const std::vector<XferEvent> after(events.begin() + before, events.end());
        QCOMPARE(shownBy(events), screen);
        const XferEvent *end = finished(events);
        if (outcome == "resent") {
            QCOMPARE(sent(events), packet);
            QVERIFY(!end);
        } else if (outcome == "acknowledged") {
            QVERIFY(end && end->ok);
            QVERIFY2(end->text.endsWith(" s: f0.bin"), qPrintable(end->text));
            QCOMPARE(sent(events), QByteArray());
        } else if (outcome == "waiting") {
            QCOMPARE(sent(events), QByteArray());
            QVERIFY(engine->active());
        } else if (outcome == "next header") {
            QVERIFY(!end);
            QCOMPARE(sent(events).mid(3, 7), QByteArray("f1.bin\0", 7));
        } else if (outcome == "block 1") {
            QVERIFY(!end);
            QCOMPARE(sent(events).left(3), QByteArray("\x02\x01\xfe"));
        } else {
            QVERIFY(end);
            // Nothing goes to what is now the receiver's shell.
            QCOMPARE(sent(after), QByteArray());
            QCOMPARE(end->ok, outcome != "failed" && outcome != "died" && outcome != "unconfirmed");
            if (outcome == "ended well" || outcome == "ended quietly")
                QVERIFY2(end->text.endsWith(" s: f0.bin"), qPrintable(end->text));
            // An EOT is confirmed by its ACK alone: the receiver may have died reading it,
            // or flushed its ACK away as it exited.
            if (outcome == "unconfirmed")
                QCOMPARE(end->text.section(": ", 1), unconfirmed("f0.bin"));
            if (outcome == "failed")
                QCOMPARE(end->text, QString("Ymodem: The receiver ended before all files were sent. Confirmed: f0.bin."));
            if (outcome == "died")
                QCOMPARE(end->text, QString("Xmodem: The receiver ended before f0.bin was sent."));
            QVERIFY(expire(*engine).empty());
        }
    }

    void aCancelReachesOnlyTheTransferProgram_data()
    {
        QTest::addColumn<bool>("sending");
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QString>("phase");       // the packet whose answer is due (receiving: "start", "block 2" or "EOT")
        QTest::addColumn<QByteArray>("before");   // what the peer said before the cancel
        QTest::addColumn<bool>("cancelledAtOnce");
        QTest::addColumn<int>("laterMs");         // time passes after the cancel
        QTest::addColumn<QByteArray>("between");  // what the peer says meanwhile
        QTest::addColumn<QByteArray>("later");    // what the peer says then
        QTest::addColumn<QByteArray>("answer");
        const QByteArray shell = "\r\nKilled\r\n$ ";
        const QByteArray status = "Ymodem sectors/kbytes sent:   1/ 0k\r";
        const QByteArray none;
        const QByteArray ack(1, ACK);
        const QByteArray rbHello = "rb waiting to receive.";
        const QByteArray rxHello = "\nrx: ready to receive got.txt\r\nC";
        // rx and rb ask every 10 s: the first request may have come before the transfer.
        // Their requests are single bytes that nothing verifies, never answered.
        QTest::newRow("upload before the receiver asked, then its 'C'")
                << true << int(Ymodem) << "start" << none << false << 10000 << none << QByteArray("C") << none;
        QTest::newRow("upload before the receiver asked, then a shell's line")
                << true << int(Ymodem) << "start" << none << false << 0 << none << QByteArray("Command not found") << none;
        QTest::newRow("upload after rb announced itself, then its first 'C'")
                << true << int(Ymodem) << "start" << rbHello << false << 1000 << none << QByteArray("C") << none;
        QTest::newRow("upload after rx announced itself and asked, then its 'C' again")
                << true << int(Xmodem) << "start" << rxHello << false << 14000 << none << QByteArray("C") << none;
        // The cancel goes out after the receiver's answer to the block on its way, which
        // rx and rb follow by emptying their input.
        QTest::newRow("upload mid-file, the receiver's NAK to the block on its way")
                << true << int(Ymodem) << "block 2" << none << false << 2000 << none << QByteArray(1, NAK)
                << cancelSequence;
        QTest::newRow("upload mid-file, words where the receiver's answer was due, then a NAK")
                << true << int(Ymodem) << "block 2" << none << false << 10000 << QByteArray("\r\nKilled\r\n")
                << QByteArray(1, NAK) << none;
        QTest::newRow("upload mid-file, its ACK to the block on its way")
                << true << int(Ymodem) << "block 2" << none << false << 0 << none << ack << cancelSequence;
        QTest::newRow("upload with every block sent, the EOT acknowledged: the receiver has ended")
                << true << int(Xmodem) << "EOT" << none << false << 0 << none << ack << none;
        QTest::newRow("upload with every block sent, the EOT refused")
                << true << int(Xmodem) << "EOT" << none << false << 0 << none << QByteArray(1, NAK) << cancelSequence;
        QTest::newRow("upload with every block sent, then the receiver asks again")
                << true << int(Ymodem) << "EOT" << QByteArray(1, ACK) << true << 10000 << none << QByteArray("C") << none;
        QTest::newRow("upload whose receiver's shell spoke")
                << true << int(Ymodem) << "block 2" << shell << false << 0 << none << QByteArray("$ ") << none;
        QTest::newRow("upload whose receiver's shell spoke, then an ACK")
                << true << int(Ymodem) << "block 2" << shell << false << 5000 << none << ack << none;
        // A sender is in the protocol once a block of its verifies: the cancel is owed to it.
        QTest::newRow("download before the sender spoke, then its header")
                << false << int(Ymodem) << "start" << none << false << 10000 << none << header("late.bin", "3")
                << cancelSequence;
        QTest::newRow("download before the sender spoke, then a shell's words")
                << false << int(Ymodem) << "start" << none << false << 1000 << none << QByteArray("\r\nready$ ")
                << none;
        QTest::newRow("download mid-file, its next block on its way, arriving 2 s late")
                << false << int(Ymodem) << "block 2" << none << true << 2000 << none << block(2, "more") << none;
        QTest::newRow("download mid-file, its next block, then again after the sender's time-out")
                << false << int(Ymodem) << "block 2" << none << true << 10000 << block(2, "more") << block(2, "more")
                << cancelSequence;
        // lrzsz prints a status line before each block: the cancel goes at once all the same.
        QTest::newRow("download after the sender's status line, then its block")
                << false << int(Ymodem) << "block 2" << status << true << 0 << none << block(2, "more") << none;
        QTest::newRow("download after the sender's status line, then a block that does not check")
                << false << int(Ymodem) << "block 2" << status << true << 0 << none << block(2, "more").chopped(1) + "$ "
                << none;
        QTest::newRow("download whose sender's shell spoke")
                << false << int(Ymodem) << "block 2" << shell << true << 0 << none << QByteArray("$ ") << none;
        // An EOT is no block: whoever sends it, it is never answered.
        QTest::newRow("Xmodem download at the EOT, the EOT again")
                << false << int(Xmodem) << "EOT" << none << true << 0 << QByteArray(1, EOT) << QByteArray(1, EOT) << none;
        QTest::newRow("Ymodem download at the EOT, the EOT again")
                << false << int(Ymodem) << "EOT" << none << true << 0 << QByteArray(1, EOT) << QByteArray(1, EOT) << none;
        QTest::newRow("Xmodem download at the EOT, the EOT after the sender's time-out")
                << false << int(Xmodem) << "EOT" << none << true << 10000 << QByteArray(1, EOT) << QByteArray(1, EOT)
                << none;
    }
    // A peer that missed the cancel (not yet listening, or reading it as block data) asks
    // again and is cancelled again; a shell never gets CAN and BS typed into it.
    void aCancelReachesOnlyTheTransferProgram()
    {
        QFETCH(bool, sending);
        QFETCH(int, protocol);
        QFETCH(QString, phase);
        QFETCH(QByteArray, before);
        QFETCH(bool, cancelledAtOnce);
        QFETCH(int, laterMs);
        QFETCH(QByteArray, between);
        QFETCH(QByteArray, later);
        QFETCH(QByteArray, answer);
        cancelTo(sending, protocol, phase, before);
        const auto events = engine->cancel("Transfer cancelled.");
        QVERIFY(finished(events));
        QCOMPARE(sent(events), cancelledAtOnce ? cancelSequence : QByteArray());
        QVERIFY(!engine->active());
        QCOMPARE(sent(engine->heardAfterCancel(between)), QByteArray());
        now += laterMs;
        QCOMPARE(sent(engine->heardAfterCancel(later)), answer);
        QVERIFY(engine->tick().empty());
        QCOMPARE(QDir(dir->path()).entryList(QDir::Files).filter(QRegularExpression("^(one|late)")), QStringList());
    }

    // A peer that keeps asking never gets more than five more cancels: past them it is
    // not taken to be listening, and what comes is left to the screen.
    void aCancelIsSentAgainAtMostFiveTimes_data()
    {
        QTest::addColumn<bool>("sending");
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QByteArray>("asking");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("answers");
        QTest::newRow("a receiver that keeps refusing: the cancel after its first answer")
                << true << int(Ymodem) << "block 2" << QByteArray(1, NAK) << cancelSequence << 1;
        QTest::newRow("a sender that keeps sending its block: the first copy was on its way")
                << false << int(Ymodem) << "block 2" << block(2, "more") << cancelSequence << 5;
        QTest::newRow("a sender that keeps sending its EOT") << false << int(Xmodem) << "EOT" << QByteArray(1, EOT)
                                                             << QByteArray() << 0;
    }
    void aCancelIsSentAgainAtMostFiveTimes()
    {
        QFETCH(bool, sending);
        QFETCH(int, protocol);
        QFETCH(QString, phase);
        QFETCH(QByteArray, asking);
        QFETCH(QByteArray, answer);
        QFETCH(int, answers);
        cancelTo(sending, protocol, phase, {});
        (void)engine->cancel("Transfer cancelled.");
        int answered = 0;
        for (int ask = 0; ask < 8; ++ask) {
            now += 2000;
            const QByteArray out = sent(engine->heardAfterCancel(asking));
            QVERIFY2(out.isEmpty() || out == answer, out.toHex().constData());
            answered += int(!out.isEmpty());
        }
        QCOMPARE(answered, answers);
    }

    // rx and rb flush their terminal as they exit: a connection that carries only them
    // can end before their answer to the EOT arrives.
    void theConnectionEndingWhileAnAnswerIsDue_data()
    {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<int>("files");
        QTest::addColumn<QString>("due");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("result");  // after "<protocol>: " and before the time
        QTest::newRow("the EOT's answer -> the file is not confirmed")
                << int(Xmodem1k) << 1 << "EOT" << false << "The receiver ended before it confirmed f0.bin.";
        QTest::newRow("the last EOT's answer of a batch")
                << int(Ymodem) << 1 << "EOT" << false << "The receiver ended before it confirmed f0.bin.";
        QTest::newRow("the batch end's answer") << int(Ymodem) << 1 << "batch end" << true << "1 file(s) in";
        QTest::newRow("an EOT's answer with a file left")
                << int(Ymodem) << 2 << "EOT" << false << "The receiver ended before it confirmed f0.bin.";
        QTest::newRow("a block's answer") << int(Xmodem) << 1 << "block 2" << false << "Stopped.";
    }
    void theConnectionEndingWhileAnAnswerIsDue()
    {
        QFETCH(int, protocol);
        QFETCH(int, files);
        QFETCH(QString, due);
        QFETCH(bool, ok);
        QFETCH(QString, result);
        QStringList paths;
        for (int i = 0; i < files; ++i) {
            paths << dir->filePath(QStringLiteral("f%1.bin").arg(i));
            QVERIFY(writeFile(paths.last(), randomBytes(2000, 40 + i)));
        }
        (void)sendUntil(*engine, protocol, paths, due);
        const auto events = engine->connectionEnded(QStringLiteral("Stopped."));
        const XferEvent *end = finished(events);
        QVERIFY(end);
        QCOMPARE(end->ok, ok);
        const QString name = protocol == Ymodem ? "Ymodem: " : protocol == Xmodem1k ? "Xmodem-1K: " : "Xmodem: ";
        QVERIFY2(end->text.startsWith(name + result), qPrintable(end->text));
        if (ok)
            QVERIFY2(end->text.endsWith(" s: f0.bin"), qPrintable(end->text));
        QVERIFY(!engine->active());
    }

    // A receiver that refuses or never answers the EOT had acknowledged every block: the
    // failure says the file may be whole.
    void anEotNeverConfirmedSaysEveryBlockWasAcknowledged_data()
    {
        QTest::addColumn<QByteArray>("answer");  // to each EOT; empty: silence
        QTest::newRow("refused") << QByteArray(1, NAK);
        QTest::newRow("unanswered") << QByteArray();
    }
    void anEotNeverConfirmedSaysEveryBlockWasAcknowledged()
    {
        QFETCH(QByteArray, answer);
        QVERIFY(writeFile(dir->filePath("f0.bin"), randomBytes(300, 12)));
        QCOMPARE(sendUntil(*engine, Xmodem, {dir->filePath("f0.bin")}, "EOT"), QByteArray(1, EOT));
        std::vector<XferEvent> events;
        for (int round = 0; round < 11 && engine->active(); ++round) {
            const auto more = answer.isEmpty() ? expire(*engine) : engine->feed(answer);
            events.insert(events.end(), more.begin(), more.end());
        }
        QVERIFY(finished(events));
        QCOMPARE(finished(events)->text, "Xmodem: " + unconfirmed("f0.bin"));
        QVERIFY(!finished(events)->ok);
    }

    // rx and rb empty their input right after each answer: what the sender answers with
    // must reach them after that, or it is lost and they sit out their time-out.
    void whatAnswersTheReceiverWaitsForItsInputToBeEmptied()
    {
        QVERIFY(writeFile(dir->filePath("a.bin"), randomBytes(200, 7)));
        (void)engine->uploadXmodem(dir->filePath("a.bin"), false, {});
        for (const QByteArray &answer : {QByteArray("C"), QByteArray(1, ACK), QByteArray(1, ACK), QByteArray(1, NAK)}) {
            const std::vector<XferEvent> events = engine->feed(answer);
            const auto packet = std::find_if(events.begin(), events.end(),
                                             [](const XferEvent &event) { return event.kind == XferEvent::Send; });
            QVERIFY(packet != events.end());
            QVERIFY2(packet->pauseUs >= 100, qPrintable(QStringLiteral("%1 µs after %2").arg(packet->pauseUs).arg(answer.toHex())));
        }
    }

    void aSendFailsWhenTheReceiverNeverStarts()
    {
        QVERIFY(writeFile(dir->filePath("a.txt"), "abc"));
        (void)engine->uploadXmodem(dir->filePath("a.txt"), false, {});
        QVERIFY(engine->tick().empty());
        const auto events = expire(*engine);
        QCOMPARE(finished(events)->text, QString("Xmodem: The receiver did not start."));
        QCOMPARE(sent(events), QByteArray());  // nothing answered: no program to cancel
    }

    void aMissingFileCannotBeSent()
    {
        const auto events = engine->uploadXmodem("/nonexistent/file.bin", false, {});
        QVERIFY(finished(events));
        QVERIFY2(finished(events)->text.startsWith("Xmodem: Could not open /nonexistent/file.bin: "),
                 qPrintable(finished(events)->text));
        QVERIFY(!engine->active());
    }

    void theReceiverCancellingSendsNothingBack()
    {
        QVERIFY(writeFile(dir->filePath("a.txt"), randomBytes(5000, 3)));
        (void)engine->uploadXmodem(dir->filePath("a.txt"), false, {});
        (void)engine->feed("C");
        const auto events = engine->feed(QByteArray(2, CAN));
        QCOMPARE(finished(events)->text, QString("Xmodem: The receiver cancelled the transfer."));
        QCOMPARE(sent(events), QByteArray());
    }

    void shellOutputAfterTheBatchEndIsLeftOver()
    {
        QVERIFY(writeFile(dir->filePath("a.txt"), "abc"));
        XmodemPair pair;
        pair.receiver.downloadDirectory = dir->filePath("in");
        pair.towardsSender = [&](QByteArray &bytes) {
            if (!pair.receiver.active())
                bytes += "$ ";
        };
        pair.run(pair.sender.upload({dir->filePath("a.txt")}, {}), pair.receiver.receive({}));
        const XferEvent *end = XmodemPair::finishedOf(pair.senderEvents);
        QVERIFY(end && end->ok);
        QCOMPARE(end->bytes, QByteArray("$ "));
    }

    void twoEnginesAgree_data()
    {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<int>("chunk");
        QTest::addColumn<int>("size");
        for (int protocol : {0, 1, 2})
            for (int chunk : {0, 1, 7, 200})
                for (int size : {0, 896, 897, 1024, 33333})
                    QTest::addRow("protocol %d, chunks of %d, %d bytes", protocol, chunk, size)
                            << protocol << chunk << size;
    }
    void twoEnginesAgree()
    {
        QFETCH(int, protocol);
        QFETCH(int, chunk);
        QFETCH(int, size);
        const QByteArray content = randomBytes(size, size + 1) + "end";
        QVERIFY(writeFile(dir->filePath("a.bin"), content));
        XmodemPair pair;
        pair.chunkLimit = chunk;
        pair.receiver.downloadDirectory = dir->filePath("in");
        const QString path = dir->filePath("a.bin");
        if (protocol == Ymodem)
            pair.run(pair.sender.upload({path, path}, {}), pair.receiver.receive({}));
        else
            pair.run(pair.sender.uploadXmodem(path, protocol == Xmodem1k, {}),
                     pair.receiver.receiveXmodem("a.bin", {}));
        const XferEvent *sent = XmodemPair::finishedOf(pair.senderEvents);
        const XferEvent *got = XmodemPair::finishedOf(pair.receiverEvents);
        QVERIFY(sent && sent->ok);
        QVERIFY(got && got->ok);
        QCOMPARE(pair.silences, 0);
        QCOMPARE(fileBytes(dir->filePath("in/a.bin")), content);
        if (protocol == Ymodem)
            QCOMPARE(fileBytes(dir->filePath("in/a (1).bin")), content);
    }

    void aLostBlockOrAckIsRecoveredByTimeouts_data()
    {
        QTest::addColumn<bool>("loseAck");
        QTest::addColumn<int>("which");
        // To the receiver: header, 16 data blocks, EOT, batch end.
        QTest::newRow("lost start request") << true << 1;
        QTest::newRow("lost header ACK") << true << 2;
        QTest::newRow("lost block") << false << 5;
        QTest::newRow("lost ACK") << true << 5;
        QTest::newRow("lost EOT") << false << 18;
    }
    void aLostBlockOrAckIsRecoveredByTimeouts()
    {
        QFETCH(bool, loseAck);
        QFETCH(int, which);
        const QByteArray content = randomBytes(10000, 14);
        QVERIFY(writeFile(dir->filePath("a.bin"), content));
        XmodemPair pair;
        pair.receiver.downloadDirectory = dir->filePath("in");
        int count = 0;
        auto lose = [&](QByteArray &bytes) {
            if (++count == which)
                bytes.clear();
        };
        if (loseAck)
            pair.towardsSender = lose;
        else
            pair.towardsReceiver = lose;
        pair.run(pair.sender.upload({dir->filePath("a.bin")}, {}), pair.receiver.receive({}));
        QVERIFY(XmodemPair::finishedOf(pair.senderEvents)->ok);
        QVERIFY(XmodemPair::finishedOf(pair.receiverEvents)->ok);
        QVERIFY(pair.silences > 0);
        QCOMPARE(fileBytes(dir->filePath("in/a.bin")), content);
    }

    // Random lines, cuts and silences: never a crash, one result at the end of its
    // list, nothing after it, and no partial file left behind.
    void randomInputNeverBreaksTheEngine()
    {
        QVERIFY(writeFile(dir->filePath("a.bin"), randomBytes(3000, 15)));
        QRandomGenerator random(20261214);
        const QByteArray pieces[] = {block(0, QByteArray("x\0" "100", 5)), block(1, "data"),
                                     block(1, "data", false), header("h.txt", "7 1 100644"),
                                     batchEnd, QByteArray(1, EOT), "C",
                                     QByteArray(1, ACK), QByteArray(1, NAK), QByteArray(1, CAN),
                                     QByteArray(1, STX), QByteArray(1, SOH)};
        for (int round = 0; round < 400; ++round) {
            XYmodem fuzzed(testClock);
            fuzzed.downloadDirectory = dir->filePath("in");
            std::vector<XferEvent> events;
            switch (round % 4) {
            case 0: events = fuzzed.receive({}); break;
            case 1: events = fuzzed.receiveXmodem("x.bin", {}); break;
            case 2: events = fuzzed.upload({dir->filePath("a.bin")}, {}); break;
            default: events = fuzzed.uploadXmodem(dir->filePath("a.bin"), true, {}); break;
            }
            int results = 0;
            for (int step = 0; step < 300 && fuzzed.active(); ++step) {
                const quint32 pick = random.bounded(16);
                if (pick < 12) {
                    QByteArray piece = pieces[pick];
                    if (random.bounded(3) == 0)
                        piece[random.bounded(int(piece.size()))] = char(random.generate());
                    events = fuzzed.feed(piece.left(random.bounded(int(piece.size())) + 1));
                } else if (pick < 14) {
                    events = fuzzed.feed(randomBytes(random.bounded(1100), random.generate()));
                } else {
                    events = expire(fuzzed);
                }
                for (const XferEvent &event : events)
                    results += event.kind == XferEvent::Finished;
                if (finished(events))
                    QVERIFY2(&events.back() == finished(events), qPrintable(QString::number(round)));
            }
            if (fuzzed.active())
                results += int(finished(fuzzed.cancel("stop")) != nullptr);
            QVERIFY2(results == 1, qPrintable(QStringLiteral("round %1: %2 results").arg(round).arg(results)));
            QVERIFY(fuzzed.feed("after").empty());
            QVERIFY(fuzzed.tick().empty());
            QCOMPARE(QDir(dir->filePath("in")).entryList({"*.part"}, QDir::Files), QStringList());
        }
    }

private:
    // Brings the engine to `phase` of an upload of one file or a download of one.bin,
    // the peer having said `before`.
    void cancelTo(bool sending, int protocol, const QString &phase, const QByteArray &before)
    {
        if (sending) {
            QVERIFY(writeFile(dir->filePath("f0.bin"), randomBytes(3000, 9)));
            (void)sendUntil(*engine, protocol, {dir->filePath("f0.bin")}, phase);
        } else {
            (void)(protocol == Ymodem ? engine->receive({}) : engine->receiveXmodem("one.bin", {}));
            if (phase != "start") {
                if (protocol == Ymodem)
                    (void)engine->feed(header("one.bin", "5000"));
                QCOMPARE(sent(engine->feed(block(1, randomBytes(128, 2)))), QByteArray(1, ACK));
            }
        }
        (void)engine->feed(before);
    }

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<XYmodem> engine;
};

QTEST_GUILESS_MAIN(TstXmodemEngine)
#include "tst_xmodem_engine.moc"
