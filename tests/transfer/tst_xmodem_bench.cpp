/*
 * Times whole-file transfers and then checks that the bytes arrived intact. One random file is
 * written once before the tests and is the source for each row; each test receives into its own
 * subfolder of the same temporary directory. The first test joins two engines in memory, the
 * second runs one engine against an external rb or sb process.
 */
#include "engine_peer.h"
#include "xmodem_pair.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

namespace {
enum Protocol { Xmodem, Xmodem1k, Ymodem };
}

// Throughput of the Xmodem and Ymodem engines: two engines back to back, and Ymodem
// against lrzsz over a pipe. Measured, never asserted.
class TstXmodemBench : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // The 77 bytes past 2 MiB leave the last block partly filled for 128-byte and 1024-byte
        // blocks alike, so the final comparison also covers the removal of padding.
        content = randomBytes(2 * 1024 * 1024 + 77, 42);
        QVERIFY(writeFile(dir.filePath("big.bin"), content));
    }

    void twoEngines_data()
    {
        QTest::addColumn<int>("protocol");
        QTest::newRow("Xmodem") << int(Xmodem);
        QTest::newRow("Xmodem-1K") << int(Xmodem1k);
        QTest::newRow("Ymodem") << int(Ymodem);
    }
    void twoEngines()
    {
        QFETCH(int, protocol);
        const QString in = dir.filePath("in");
        // The body may run several times. Without emptying the folder first, a repeat would meet
        // the earlier big.bin, and the comparison below could read a stale file.
        QBENCHMARK {
            QDir(in).removeRecursively();
            XmodemPair pair;
            pair.receiver.downloadDirectory = in;
            if (protocol == Ymodem)
                pair.run(pair.sender.upload({dir.filePath("big.bin")}, {}), pair.receiver.receive({}));
            else
                pair.run(pair.sender.uploadXmodem(dir.filePath("big.bin"),
                                                  protocol == Xmodem1k, {}),
                         pair.receiver.receiveXmodem("big.bin", {}));
            QVERIFY(XmodemPair::finishedOf(pair.receiverEvents)->ok);
        }
        QCOMPARE(fileBytes(in + "/big.bin"), content);
    }

    void ymodemOverAPipe_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("to rb") << "rb";
        QTest::newRow("from sb") << "sb";
    }
    void ymodemOverAPipe()
    {
        QFETCH(QString, program);
        // Skips just this row, so the other direction still runs if its program is found.
        if (QStandardPaths::findExecutable(program).isEmpty())
            QSKIP(qPrintable(program + " (lrzsz) is not installed"));
        const QString in = dir.filePath("pipe");
        QBENCHMARK {
            QDir(in).removeRecursively();
            QVERIFY(QDir().mkpath(in));
            XmodemPeer peer(program);
            peer.engine.downloadDirectory = in;
            const bool started = program == "rb"
                    ? peer.start({"-b"}, in, [&](XYmodem &e) { return e.upload({dir.filePath("big.bin")}, {}); })
                    : peer.start({"-b", "big.bin"}, dir.path(), [](XYmodem &e) { return e.receive({}); });
            QVERIFY2(started, qPrintable(peer.lastError()));
            QVERIFY2(peer.wait(60000), qPrintable(peer.lastError()));
            QVERIFY2(peer.ok, qPrintable(peer.text));
        }
        QCOMPARE(fileBytes(in + "/big.bin"), content);
    }

private:
    // Deleted with its contents when the test object is destroyed.
    QTemporaryDir dir;
    QByteArray content;
};

QTEST_GUILESS_MAIN(TstXmodemBench)
#include "tst_xmodem_bench.moc"
