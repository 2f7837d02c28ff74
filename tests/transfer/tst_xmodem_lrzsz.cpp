/*
 * Runs the Xmodem and Ymodem engine against the lrzsz programs sx, sb, rx and rb and compares the
 * stored files, the result text and the exit code. A test creates its own folders, writes the
 * source files, sets the download folder and hooks on the peer, then calls start with the
 * program's arguments, its folder and a callback that begins the engine's side. Results are read
 * from the same peer object, so wait has to come between start and the checks. Rows from the _data
 * slots vary block size, check type, file size and the place of a fault.
 */
#include "engine_peer.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

namespace {

// Member order matters: source and target are computed from root, so root has to be declared
// first. The tree is deleted with the object, so it must outlive the peer that works in it; the
// tests declare it before the peer for that reason.
struct Folders {
    QTemporaryDir root;
    QString source = root.filePath("source");
    QString target = root.filePath("target");

    // The root is tested first, so no folder is made from paths of a root that could not be
    // created.
    bool make() { return root.isValid() && QDir().mkpath(source) && QDir().mkpath(target); }
    // Returns the full path, or a null string when the write failed, which is why callers test
    // isEmpty().
    QString put(const QString &name, const QByteArray &bytes) const
    {
        return writeFile(source + "/" + name, bytes) ? source + "/" + name : QString();
    }
};

// A folder that does not exist gives an empty list too, so an empty result alone does not prove
// that a transfer ran.
QStringList partFiles(const QString &folder)
{
    return QDir(folder).entryList({"*.part"}, QDir::Files);
}

// Joins the engine's result with the last 800 bytes of the program's log, so a failed check shows
// both sides.
QString peerSaid(const XmodemPeer &peer)
{
    return peer.text + " / " + QString::fromLocal8Bit(peer.peerLog.right(800));
}

// Flips one bit of the byte that is the `at`th on its way, once.
std::function<void(QByteArray &)> corruptOnce(qint64 at)
{
    // std::function copies its lambda, so the count lives behind a shared pointer: copies continue
    // one count instead of each starting at zero.
    auto seen = std::make_shared<qint64>(0);
    return [seen, at](QByteArray &bytes) {
        // The stream arrives in chunks of any size. With at = 20000 and a 1024-byte chunk that
        // starts at 19456, byte 544 of the chunk is flipped. The count then passes `at`, so the
        // block goes through unharmed when it is sent again.
        if (*seen <= at && at < *seen + bytes.size())
            bytes[at - *seen] = char(bytes[at - *seen] ^ 0x10);
        *seen += bytes.size();
    };
}

} // namespace

class TstXmodemLrzsz : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void receivesOneFileFromSx_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("stored");
        // 70001 is 546 * 128 + 113 and also 68 * 1024 + 369, so the last block is only partly
        // filled at either block size.
        const QByteArray odd = randomBytes(70001, 1);
        // 3072 bytes are 24 blocks of 128 or 3 of 1K, so the same content ends on a block boundary
        // in both rows that use it.
        const QByteArray exact = randomBytes(128 * 24, 2);
        // Xmodem carries no file length, so a file's own trailing 0x1a bytes look like padding. Of
        // these 30 bytes the first 25 are expected back.
        const QByteArray withSub = QByteArray("text that ends in padding") + QByteArray(5, 0x1a);
        QTest::newRow("128-byte blocks") << QStringList{"-b"} << odd << odd;
        QTest::newRow("1K blocks") << QStringList{"-k", "-b"} << odd << odd;
        QTest::newRow("exact multiple of 128") << QStringList{"-b"} << exact << exact;
        QTest::newRow("exact multiple of 1K") << QStringList{"-k", "-b"} << exact << exact;
        QTest::newRow("own trailing SUB bytes are lost") << QStringList{"-b"} << withSub
                                                         << withSub.left(withSub.size() - 5);
        QTest::newRow("empty file") << QStringList{"-b"} << QByteArray() << QByteArray();
    }
    // Xmodem does not transmit a name either: sx reads data.bin, and the engine stores under the
    // name passed to receiveXmodem. The different name shows which side chose it.
    void receivesOneFileFromSx()
    {
        QFETCH(QStringList, options);
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, stored);
        Folders folders;
        QVERIFY(folders.make());
        QVERIFY(!folders.put("data.bin", content).isEmpty());
        XmodemPeer sx("sx");
        sx.engine.downloadDirectory = folders.target;
        QVERIFY2(sx.start(options + QStringList{"data.bin"}, folders.source,
                          [](XYmodem &e) { return e.receiveXmodem("got.bin", {}); }),
                 qPrintable(sx.lastError()));
        QVERIFY2(sx.wait(), qPrintable(sx.lastError()));

        QVERIFY2(sx.ok, qPrintable(peerSaid(sx)));
        QVERIFY2(sx.text.startsWith("Xmodem: 1 file(s) in "), qPrintable(sx.text));
        QVERIFY2(sx.text.endsWith(": " + folders.target + "/got.bin"), qPrintable(sx.text));
        QCOMPARE(fileBytes(folders.target + "/got.bin"), stored);
        // The data must have ended up under its final name, with no ".part" file left beside it.
        QCOMPARE(partFiles(folders.target), QStringList());
        QCOMPARE(sx.finishedCount, 1);
        QVERIFY(sx.finishedLast);
        QCOMPARE(sx.process.exitCode(), 0);
    }

    // One batch covers a partly filled last block (150001 is 146 * 1024 + 497), an exact multiple
    // of 1K, an empty file and a file that ends in SUB bytes. Unlike plain Xmodem, the last one
    // must keep them.
    void receivesAYmodemBatchFromSb()
    {
        Folders folders;
        QVERIFY(folders.make());
        const QByteArray odd = randomBytes(150001, 3);
        const QByteArray exact = randomBytes(1024 * 16, 4);
        const QByteArray padded = QByteArray("ends in SUB") + QByteArray(3, 0x1a);
        QVERIFY(!folders.put("odd.bin", odd).isEmpty());
        QVERIFY(!folders.put("exact.bin", exact).isEmpty());
        QVERIFY(!folders.put("empty.txt", QByteArray()).isEmpty());
        QVERIFY(!folders.put("padded.txt", padded).isEmpty());
        XmodemPeer sb("sb");
        sb.engine.downloadDirectory = folders.target;
        QVERIFY2(sb.start({"-b", "odd.bin", "exact.bin", "empty.txt", "padded.txt"}, folders.source,
                          [](XYmodem &e) { return e.receive({}); }),
                 qPrintable(sb.lastError()));
        QVERIFY2(sb.wait(), qPrintable(sb.lastError()));

        QVERIFY2(sb.ok, qPrintable(peerSaid(sb)));
        QVERIFY2(sb.text.startsWith("Ymodem: 4 file(s) in "), qPrintable(sb.text));
        // The header's size cuts the padding, so every file arrives byte for byte.
        QCOMPARE(fileBytes(folders.target + "/odd.bin"), odd);
        QCOMPARE(fileBytes(folders.target + "/exact.bin"), exact);
        QCOMPARE(fileBytes(folders.target + "/empty.txt"), QByteArray());
        QCOMPARE(fileBytes(folders.target + "/padded.txt"), padded);
        // Progress has to end on the last file of the batch, with the total from its header: 14
        // bytes, not the 128 of the block that carried them.
        QCOMPARE(sb.progressNames.last(), QString("padded.txt"));
        QCOMPARE(sb.lastTotal, padded.size());
        QCOMPARE(partFiles(folders.target), QStringList());
        QCOMPARE(sb.process.exitCode(), 0);
    }

    void aPathFromTheSenderStaysInTheDownloadFolder()
    {
        Folders folders;
        QVERIFY(folders.make());
        // sb runs in this subfolder, so "../escape.txt" resolves to the file that put writes into
        // source.
        const QString inner = folders.source + "/inner";
        QVERIFY(QDir().mkpath(inner));
        QVERIFY(!folders.put("escape.txt", "should land in the download folder").isEmpty());
        XmodemPeer sb("sb");
        // One level below target, so a path followed literally would put the file in target
        // itself, where the checks below look. The test does not create this folder; the engine
        // has to.
        sb.engine.downloadDirectory = folders.target + "/downloads";
        // -f sends the path as given: "../escape.txt".
        QVERIFY2(sb.start({"-f", "-b", "../escape.txt"}, inner,
                          [](XYmodem &e) { return e.receive({}); }),
                 qPrintable(sb.lastError()));
        QVERIFY2(sb.wait(), qPrintable(sb.lastError()));

        QVERIFY2(sb.ok, qPrintable(peerSaid(sb)));
        QCOMPARE(fileBytes(folders.target + "/downloads/escape.txt"),
                 QByteArray("should land in the download folder"));
        QVERIFY(!QFile::exists(folders.target + "/escape.txt"));
        // QDir::Files leaves folders out, so "downloads" does not count here.
        QCOMPARE(QDir(folders.target).entryList(QDir::Files), QStringList());
    }

    // The receiver picks the check: -c asks for CRC, and without it rx uses the checksum. oneK is
    // only what the engine is asked to use, so the two can disagree, as in the fourth row.
    void sendsOneFileToRx_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("oneK");
        QTest::addColumn<int>("size");
        QTest::newRow("CRC, 128") << QStringList{"-b", "-c"} << false << 50001;
        QTest::newRow("CRC, 1K") << QStringList{"-b", "-c"} << true << 50001;
        QTest::newRow("checksum, 128") << QStringList{"-b"} << false << 50001;
        QTest::newRow("checksum receiver gets 128 even for 1K") << QStringList{"-b"} << true << 50001;
        QTest::newRow("exact multiple of 1K") << QStringList{"-b", "-c"} << true << 1024 * 8;
        QTest::newRow("exact multiple of 128") << QStringList{"-b"} << false << 128 * 9;
        QTest::newRow("empty file") << QStringList{"-b", "-c"} << false << 0;
    }
    void sendsOneFileToRx()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, oneK);
        QFETCH(int, size);
        Folders folders;
        QVERIFY(folders.make());
        const QByteArray content = randomBytes(size, size + 7);
        const QString path = folders.put("send.bin", content);
        QVERIFY(!path.isEmpty());
        XmodemPeer rx("rx");
        QVERIFY2(rx.start(options + QStringList{"got.bin"}, folders.target,
                          [&](XYmodem &e) { return e.uploadXmodem(path, oneK, {}); }),
                 qPrintable(rx.lastError()));
        QVERIFY2(rx.wait(), qPrintable(rx.lastError()));

        QVERIFY2(rx.ok, qPrintable(peerSaid(rx)));
        // The reported name follows the requested mode, even in the row where the receiver gets
        // 128-byte blocks.
        const QString protocol = oneK ? "Xmodem-1K" : "Xmodem";
        QVERIFY2(rx.text.startsWith(protocol + ": 1 file(s) in "), qPrintable(rx.text));
        QVERIFY2(rx.text.endsWith(" s: send.bin"), qPrintable(rx.text));
        // Xmodem pads the last block: the receiver's copy starts with the file, then SUBs.
        const QByteArray got = fileBytes(folders.target + "/got.bin");
        QCOMPARE(got.left(size), content);
        QCOMPARE(got.mid(size), QByteArray(got.size() - size, 0x1a));
        // 50001 is 48 * 1024 + 849. A last 1K block would add 175 SUBs and fail here; 849 bytes in
        // seven blocks of 128 add only 47. The bound therefore requires the tail of a 1K upload to
        // go out in short blocks.
        QVERIFY(got.size() - size < 128);
        // Progress counts bytes of the file, without the padding: 50001, not 50048.
        QCOMPARE(rx.lastDone, qint64(size));
        QCOMPARE(rx.process.exitCode(), 0);
    }

    // rb takes a second after each file's end, so each row keeps to a few files.
    void sendsAYmodemBatchToRb_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<int>>("sizes");
        QTest::addColumn<QString>("listed");
        QTest::newRow("odd size and exact multiple of 1K")
                << QStringList{"odd.bin", "exact.bin"} << QList<int>{120003, 1024 * 12}
                << "odd.bin, exact.bin";
        // A size of -1 means the file is never written, though its path is still handed to the
        // engine. 897 is 7 * 128 + 1, one byte more than seven short blocks hold.
        QTest::newRow("a missing file is passed over, then 897 bytes and an empty file")
                << QStringList{"missing.bin", "small.bin", "empty.bin"} << QList<int>{-1, 897, 0}
                << "small.bin, empty.bin";
    }
    void sendsAYmodemBatchToRb()
    {
        QFETCH(QStringList, names);
        QFETCH(QList<int>, sizes);
        QFETCH(QString, listed);
        Folders folders;
        QVERIFY(folders.make());
        QStringList paths;
        for (int i = 0; i < names.size(); ++i) {
            // The path is added before the size is looked at, so names, sizes and paths keep the
            // same index and a missing file stays in the upload list.
            paths << folders.source + "/" + names[i];
            if (sizes[i] >= 0)
                QVERIFY(writeFile(paths.last(), randomBytes(sizes[i], i + 5)));
        }
        XmodemPeer rb("rb");
        QVERIFY2(rb.start({"-b"}, folders.target, [&](XYmodem &e) { return e.upload(paths, {}); }),
                 qPrintable(rb.lastError()));
        QVERIFY2(rb.wait(), qPrintable(rb.lastError()));

        QVERIFY2(rb.ok, qPrintable(peerSaid(rb)));
        // The file count comes from the commas in the expected list: "small.bin, empty.bin" has
        // one, so two files are expected.
        QVERIFY2(rb.text.startsWith(QString("Ymodem: %1 file(s) in ").arg(listed.count(',') + 1)),
                 qPrintable(rb.text));
        QVERIFY2(rb.text.endsWith(" s: " + listed), qPrintable(rb.text));
        for (int i = 0; i < names.size(); ++i) {
            if (sizes[i] >= 0)
                QVERIFY2(fileBytes(folders.target + "/" + names[i]) == fileBytes(paths[i]),
                         qPrintable(names[i]));
            else
                QVERIFY(!QFile::exists(folders.target + "/" + names[i]));
        }
        QCOMPARE(rb.process.exitCode(), 0);
    }

    void aCorruptedBlockIsSentAgain_data()
    {
        QTest::addColumn<bool>("engineReceives");
        QTest::addColumn<qint64>("at");
        QTest::newRow("engine receives, data byte") << true << qint64(20000);
        QTest::newRow("engine receives, block number") << true << qint64(1030 * 3 + 1);
        QTest::newRow("engine sends, data byte") << false << qint64(20000);
        // A 1K block with CRC takes 3 + 1024 + 2 = 1029 bytes, so offset 4115 is the last byte of
        // the fourth block, the second half of its CRC.
        QTest::newRow("engine sends, check byte") << false << qint64(1029 * 4 - 1);
    }
    // The fault goes into the direction that carries the data blocks: towards the engine when it
    // receives, towards rx when it sends. The hook has to be set before start, or the first bytes
    // could pass uncounted.
    void aCorruptedBlockIsSentAgain()
    {
        QFETCH(bool, engineReceives);
        QFETCH(qint64, at);
        Folders folders;
        QVERIFY(folders.make());
        const QByteArray content = randomBytes(40000, 8);
        const QString path = folders.put("data.bin", content);
        XmodemPeer peer(engineReceives ? "sx" : "rx");
        peer.engine.downloadDirectory = folders.target;
        bool started = false;
        if (engineReceives) {
            peer.towardsEngine = corruptOnce(at);
            // Nothing answers a block that fails its check: sx sends it again on its own
            // time-out, here 3 s (its default, 60 s, is past the engine's wait).
            started = peer.start({"-k", "-b", "-t", "30", "data.bin"}, folders.source,
                                 [](XYmodem &e) { return e.receiveXmodem("data.bin", {}); });
        } else {
            peer.towardsPeer = corruptOnce(at);
            started = peer.start({"-b", "-c", "data.bin"}, folders.target,
                                 [&](XYmodem &e) { return e.uploadXmodem(path, true, {}); });
        }
        QVERIFY2(started, qPrintable(peer.lastError()));
        QVERIFY2(peer.wait(), qPrintable(peer.lastError()));

        QVERIFY2(peer.ok, qPrintable(peerSaid(peer)));
        const QByteArray got = fileBytes(folders.target + "/data.bin");
        QCOMPARE(got.left(content.size()), content);
        // 40000 is 39 * 1024 + 64. When the engine sends, rx keeps the 64 SUBs that fill the last
        // short block, so the size may exceed the content, but by less than 128.
        QVERIFY(got.size() - content.size() < 128);
    }

    void thePeerCancelling_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("expected");
        QTest::newRow("sender") << "sx" << "Xmodem: The sender cancelled the transfer.";
        QTest::newRow("batch sender") << "sb" << "Ymodem: The sender cancelled the transfer.";
        QTest::newRow("receiver") << "rx" << "Xmodem: The receiver cancelled the transfer.";
        QTest::newRow("batch receiver") << "rb" << "Ymodem: The receiver cancelled the transfer.";
    }
    void thePeerCancelling()
    {
        QFETCH(QString, program);
        QFETCH(QString, expected);
        Folders folders;
        QVERIFY(folders.make());
        // The file must be large enough for the transfer to be still running when the signal
        // reaches the program.
        const QString path = folders.put("big.bin", randomBytes(4 * 1024 * 1024, 9));
        XmodemPeer peer(program);
        peer.engine.downloadDirectory = folders.target;
        // lrzsz answers SIGINT with its CAN sequence, as a user's Ctrl-C on the host would.
        bool interrupted = false;
        peer.onProgress = [&](const XferEvent &event) {
            // Progress keeps being reported after the threshold, so the flag limits this to one
            // SIGINT.
            if (event.done >= 20000 && !interrupted) {
                interrupted = true;
                ::kill(pid_t(peer.process.processId()), SIGINT);
            }
        };
        // The order has to match the program list below, which supplies the index: sx, sb, rx, rb.
        const std::function<std::vector<XferEvent>(XYmodem &)> begins[] = {
            [](XYmodem &e) { return e.receiveXmodem("big.bin", {}); },
            [](XYmodem &e) { return e.receive({}); },
            [&](XYmodem &e) { return e.uploadXmodem(path, false, {}); },
            [&](XYmodem &e) { return e.upload({path}, {}); },
        };
        const int which = QStringList{"sx", "sb", "rx", "rb"}.indexOf(program);
        const QString folder = program.startsWith('s') ? folders.source : folders.target;
        // rx needs a file name because Xmodem sends none, while rb takes its names from the batch
        // headers.
        const QStringList arguments = program == "rx" ? QStringList{"-b", "-c", "big.bin"}
                                      : program == "rb" ? QStringList{"-b"}
                                                        : QStringList{"-b", "big.bin"};
        QVERIFY2(peer.start(arguments, folder, begins[which]), qPrintable(peer.lastError()));
        QVERIFY2(peer.wait(), qPrintable(peer.lastError()));

        QCOMPARE(peer.ok, false);
        QCOMPARE(peer.text, expected);
        QCOMPARE(peer.finishedCount, 1);
        // Only with sx and sb does the engine write to target. With rx and rb, whatever lies there
        // was stored by the program, so the engine is not held to it.
        if (program.startsWith('s')) {
            QCOMPARE(QDir(folders.target).entryList(QDir::Files), QStringList());
        }
    }

    void cancellingStopsThePeerAndRemovesThePartialFile()
    {
        Folders folders;
        QVERIFY(folders.make());
        QVERIFY(!folders.put("big.bin", randomBytes(4 * 1024 * 1024, 10)).isEmpty());
        XmodemPeer sb("sb");
        sb.engine.downloadDirectory = folders.target;
        std::vector<XferEvent> cancelEvents;
        bool cancelling = false;
        sb.onProgress = [&](const XferEvent &event) {
            // The flag is set before the call is queued, so progress reported in between cannot
            // queue a second cancel.
            if (event.done >= 30000 && !cancelling) {
                cancelling = true;
                // As the tab's cancel action does: after the engine's own list is handled.
                QTimer::singleShot(0, [&] {
                    cancelEvents = sb.engine.cancel("Transfer cancelled.");
                    // cancel returns its events instead of carrying them out, so they have to pass
                    // through handle for the abort bytes to reach sb.
                    sb.handle(cancelEvents);
                });
            }
        };
        QVERIFY2(sb.start({"-b", "big.bin"}, folders.source, [](XYmodem &e) { return e.receive({}); }),
                 qPrintable(sb.lastError()));
        QVERIFY2(sb.wait(), qPrintable(sb.lastError()));

        QCOMPARE(sb.text, QString("Ymodem: Transfer cancelled."));
        QCOMPARE(cancelEvents.size(), size_t(2));
        // The first of the two events carries the abort: eight CAN bytes, then eight backspaces.
        QCOMPARE(cancelEvents.front().bytes, QByteArray(8, 0x18) + QByteArray(8, 0x08));
        QCOMPARE(QDir(folders.target).entryList(QDir::Files), QStringList());
        QVERIFY(sb.process.exitCode() != 0);
    }
};

// A class with Q_OBJECT in a .cpp file needs its moc output included after the class. The guiless
// main still supplies the application object that processes and timers rely on, without needing a
// display.
QTEST_GUILESS_MAIN(TstXmodemLrzsz)
#include "tst_xmodem_lrzsz.moc"
