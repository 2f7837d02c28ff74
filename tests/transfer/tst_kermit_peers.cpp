/*
 * Exchanges files between our Kermit engine and the real programs gkermit and C-Kermit, in both
 * directions. KermitFiles makes the source and target folders, and KermitPeer starts the program
 * and joins it to an engine until the transfer ends; the tests then compare the parameters, the
 * result text and the stored files. What a test sets on the peer, such as uploads, the download
 * folder or the damage done to the line, has to be in place before start(). Where a program is not
 * installed, its tests are skipped and do not fail.
 */
#include "kermit_files.h"
#include "engine_peer.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Whole rounds of 0 to 255 leave no two equal neighbours, so this part gives repeat counts nothing
// to do.
QByteArray everyByteValue(int rounds)
{
    QByteArray bytes;
    for (int round = 0; round < rounds; ++round)
        for (int value = 0; value < 256; ++value)
            bytes.append(char(value));
    return bytes;
}

// Runs of equal bytes, control characters and every prefix character, for the repeat
// counts and quoting of a real peer.
QByteArray awkwardBytes()
{
    QByteArray bytes = everyByteValue(3);
    // A repeat count is one printable character and goes up to 94. The runs are chosen around
    // that: 300 needs several counts, 95 is one more than fits, and 3 is short.
    bytes += QByteArray(300, '~') + QByteArray(95, '#') + QByteArray(3, '&') + QByteArray(200, '\0');
    // Bytes 0xff need the 8th-bit prefix and the control prefix as well as the count when the line
    // has seven bits.
    bytes += QByteArray(97, char(0xff)) + "\r\n\r\n" + randomBytes(70000, 18);
    return bytes;
}

using FileSet = QMap<QString, QByteArray>;

// The odd 7 bytes keep the random file from ending on a round size. The names hold no spaces or
// commas, since cKermit() commands are built from them.
FileSet batch(int randomKiB)
{
    return {{"notes.txt", "line one\nline two\r\n\tindented #hash ~tilde &amp\n"},
            {"empty.bin", QByteArray()},
            {"every-byte.bin", awkwardBytes()},
            {"random.bin", randomBytes(randomKiB * 1024 + 7, 24)}};
}

// C-Kermit applies -C settings only to commands given inside -C, so the action goes there too.
QStringList cKermit(const QString &settings, const QString &action)
{
    // The caller's settings come first and a comma separates the commands. With no settings and
    // the action receive, the end of the string is "set file type binary,receive,exit"; the exit
    // makes the program quit after the transfer.
    QString commands = settings.isEmpty() ? QString() : settings + ",";
    commands += "set delay 0,set transfer mode manual,set file type binary," + action + ",exit";
    return {"-H", "-C", commands};
}

// `checkType` -1: the row's own; a receiving peer answers whatever check type we ask for.
void compareParams(const Kermit::Params &params, int ownCheckType = -1)
{
    // QFETCH works here because it reads the row of the running test, so this helper can be called
    // only from tests whose rows come from peerSetups().
    QFETCH(int, checkType);
    if (ownCheckType > 0)
        checkType = ownCheckType;
    QFETCH(int, eighthBitPrefix);
    QFETCH(bool, longPackets);
    QFETCH(bool, attributes);
    // A failing QCOMPARE leaves only this function, not the test that called it, so callers have
    // to ask currentTestFailed() afterwards.
    QCOMPARE(params.checkType, checkType);
    QCOMPARE(params.eighthBitPrefix, eighthBitPrefix);
    QCOMPARE(params.longPackets, longPackets);
    QCOMPARE(params.attributes, attributes);
    // Not a column, because repeat counts with ~ are expected from each setup.
    QCOMPARE(params.repeatPrefix, int('~'));
}

QString describe(const KermitPeer &peer)
{
    // Only the last 800 bytes, so a long peer log does not bury the message.
    return peer.text + QStringLiteral(" | peer: ") + QString::fromLocal8Bit((peer.peerLog + peer.afterwards).right(800));
}

} // namespace

// Both directions share the rows of peerSetups(); the tests after them each cover one special
// case.
class TstKermitPeers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // One row per peer setup, with the parameters the exchange must end up with, so a row
    // whose settings the peer ignored cannot pass unnoticed.
    void peerSetups()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("settings");
        QTest::addColumn<int>("checkType");
        QTest::addColumn<int>("eighthBitPrefix");
        QTest::addColumn<bool>("longPackets");
        QTest::addColumn<bool>("attributes");
        QTest::addColumn<int>("randomKiB");  // smaller with short packets: one round trip each
        QTest::newRow("gkermit") << "gkermit" << "" << 3 << -1 << true << true << 300;
        QTest::newRow("C-Kermit, long packets and attributes")
            << "kermit" << "" << 3 << -1 << true << true << 300;
        // Space parity clears bit 7 on the line, so bytes above 0x7f survive only with a prefix.
        // That is why this row alone expects &.
        QTest::newRow("C-Kermit, 8th-bit prefix over space parity")
            << "kermit" << "set parity space" << 3 << int('&') << true << true << 300;
        // A limit of 60 also rules out long packets, and 30 KiB then already takes over 500 data
        // packets, each waiting for its answer.
        QTest::newRow("C-Kermit, check type 2, short packets")
            << "kermit" << "set block-check 2,set receive packet-length 60,set send packet-length 60"
            << 2 << -1 << false << true << 30;
        QTest::newRow("C-Kermit, check type 1, no attributes")
            << "kermit" << "set block-check 1,set attributes off" << 1 << -1 << true << false << 300;
    }

    void peerReceivesEveryFileWeSend_data() { peerSetups(); }
    void peerReceivesEveryFileWeSend()
    {
        QFETCH(QString, program);
        QFETCH(QString, settings);
        QFETCH(int, randomKiB);
        KermitFiles files;
        QVERIFY(files.make(batch(randomKiB)));
        KermitPeer peer(program);
        peer.uploads = files.sourcePaths();
        // For gkermit, -i means binary and -r receive; it has no settings, so that column is empty
        // in its row.
        const QStringList arguments = program == "gkermit"
                                          ? QStringList{"-i", "-r"}
                                          : cKermit(settings, "receive");
        // Checked before start(), so that a missing program is reported as skipped and not as a
        // failed start.
        if (QStandardPaths::findExecutable(program).isEmpty())
            QSKIP(qPrintable(program + " is not installed"));
        QVERIFY2(peer.start(arguments, files.target), qPrintable(peer.lastError()));
        QVERIFY2(peer.wait(), qPrintable(peer.lastError()));

        QVERIFY2(peer.ok, qPrintable(describe(peer)));
        QVERIFY2(peer.text.startsWith("Kermit: 4 file(s) in "), qPrintable(peer.text));
        // As the sender we ask for check type 3 and the peer agrees, whatever its own block-check
        // setting. The column's 2 or 1 would be wrong in this direction.
        compareParams(peer.engine.params, 3);
        // Stops here after a failed comparison in the helper, before later checks add misleading
        // messages.
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(files.mismatch(), QString());
        // The peer may still be shutting down when the transfer ends, so the exit code is polled
        // for a while and not read once.
        QTRY_COMPARE(peer.process.exitCode(), 0);
    }

    void weReceiveEveryFileThePeerSends_data() { peerSetups(); }
    void weReceiveEveryFileThePeerSends()
    {
        QFETCH(QString, program);
        QFETCH(QString, settings);
        QFETCH(int, randomKiB);
        KermitFiles files;
        QVERIFY(files.make(batch(randomKiB)));
        KermitPeer peer(program);
        peer.engine.downloadDirectory = files.target;
        const QStringList names = files.contents.keys();
        // The names have no folder in front, so the program has to be started in files.source; the
        // other direction starts it in files.target.
        const QStringList arguments = program == "gkermit"
                                          ? QStringList{"-i", "-s"} + names
                                          : cKermit(settings, "msend " + names.join(' '));
        if (QStandardPaths::findExecutable(program).isEmpty())
            QSKIP(qPrintable(program + " is not installed"));
        QVERIFY2(peer.start(arguments, files.source), qPrintable(peer.lastError()));
        QVERIFY2(peer.wait(), qPrintable(peer.lastError()));

        QVERIFY2(peer.ok, qPrintable(describe(peer)));
        QVERIFY2(peer.text.startsWith("Kermit: 4 file(s) in "), qPrintable(peer.text));
        // Here the peer opens with its own Send-Init, so its block-check setting does count and
        // the row's value is used.
        compareParams(peer.engine.params);
        if (QTest::currentTestFailed())
            return;
        // Kermits send names upper-cased; an all-upper-case name comes back lower-cased.
        QCOMPARE(files.mismatch(), QString());
        // The result text has to name each stored file with its full path.
        for (const QString &name : names)
            QVERIFY2(peer.text.contains(files.target + "/" + name), qPrintable(peer.text));
    }

    void detectFindsARealSendInitAfterTheBanner()
    {
        KermitFiles files;
        QVERIFY(files.make({{"a.txt", "a\n"}}));
        KermitPeer peer("kermit");
        peer.engine.downloadDirectory = files.target;
        if (QStandardPaths::findExecutable("kermit").isEmpty())
            QSKIP("kermit (C-Kermit) is not installed");
        QVERIFY2(peer.start(cKermit("", "send a.txt"), files.source), qPrintable(peer.lastError()));
        QVERIFY2(peer.wait(), qPrintable(peer.lastError()));
        QVERIFY2(peer.ok, qPrintable(describe(peer)));
        // 0 would mean that no banner came first, and a negative value that no Send-Init was
        // found; either way the test would not show what it is for.
        QVERIFY2(peer.detectedAt > 0, qPrintable(QString::number(peer.detectedAt)));
        // left(detectedAt) is what came before the SOH, so the banner must lie wholly in front of
        // the packet.
        QVERIFY(peer.firstBytes.left(peer.detectedAt).contains("KERMIT READY TO SEND"));
        QCOMPARE(peer.firstBytes.at(peer.detectedAt), Kermit::SOH);
        QCOMPARE(fileBytes(files.target + "/a.txt"), QByteArray("a\n"));
    }

    void aLongNameReachesAPeerWithoutLongPacketsShortened()
    {
        // 154 characters, more than fit into one packet of 90, while a file name has to go out in
        // a single packet.
        const QString name = QString(150, 'n') + ".txt";
        KermitFiles files;
        QVERIFY(files.make({{name, "short body\n"}}));
        KermitPeer peer("kermit");
        peer.uploads = files.sourcePaths();
        if (QStandardPaths::findExecutable("kermit").isEmpty())
            QSKIP("kermit (C-Kermit) is not installed");
        // The limit is what turns long packets off; the check of longPackets below makes sure that
        // it took effect.
        QVERIFY2(peer.start(cKermit("set receive packet-length 90", "receive"), files.target),
                 qPrintable(peer.lastError()));
        QVERIFY2(peer.wait(), qPrintable(peer.lastError()));

        QVERIFY2(peer.ok, qPrintable(describe(peer)));
        QCOMPARE(peer.engine.params.longPackets, false);
        const QStringList stored = files.targetFiles();
        QCOMPARE(stored.size(), 1);
        // The name is cut in front of its extension, so the type of the file can still be told.
        QVERIFY2(stored.first().endsWith(".txt") && stored.first().size() < name.size(),
                 qPrintable(stored.first()));
        // chopped(4) takes off .txt; what is left must be the beginning of the original name and
        // not a made-up one.
        QVERIFY2(name.startsWith(stored.first().chopped(4)), qPrintable(stored.first()));
        QCOMPARE(fileBytes(files.target + "/" + stored.first()), QByteArray("short body\n"));
    }

    void aPeerThatCannotStoreTheFileEndsTheTransferWithItsError()
    {
        KermitFiles files;
        QVERIFY(files.make({{"blocked.txt", "data\n"}}));
        // A folder where the file should go: the peer cannot create it and says so.
        QVERIFY(QDir().mkpath(files.target + "/blocked.txt"));
        KermitPeer peer("gkermit");
        peer.uploads = files.sourcePaths();
        if (QStandardPaths::findExecutable("gkermit").isEmpty())
            QSKIP("gkermit is not installed");
        // With -w gkermit writes over an existing name, so it tries blocked.txt itself and runs
        // into the folder.
        QVERIFY2(peer.start({"-i", "-w", "-r"}, files.target), qPrintable(peer.lastError()));
        QVERIFY2(peer.wait(), qPrintable(peer.lastError()));

        QVERIFY(!peer.ok);
        QVERIFY2(peer.text.startsWith("Kermit: The other Kermit reported an error: "),
                 qPrintable(peer.text));
        // Longer than the fixed text, so the peer's own message must follow it.
        QVERIFY2(peer.text.size() > int(strlen("Kermit: The other Kermit reported an error: ")),
                 qPrintable(peer.text));
    }

    void weRecoverFromALineThatDropsAndCorruptsBytes()
    {
        KermitFiles files;
        QVERIFY(files.make({{"random.bin", randomBytes(40 * 1024, 31)}}));
        KermitPeer peer("gkermit");
        peer.engine.downloadDirectory = files.target;
        int chunk = 0;
        // Every 7th chunk towards us loses a byte in its middle, every 11th gets one flipped.
        peer.towardsEngine = [&chunk](QByteArray &bytes) {
            ++chunk;
            // Chunks of 20 bytes or fewer pass unharmed. Chunk 77 is divisible by both 7 and 11
            // and only loses a byte, because the second branch is an else.
            if (bytes.size() > 20 && chunk % 7 == 0)
                bytes.remove(bytes.size() / 2, 1);
            else if (bytes.size() > 20 && chunk % 11 == 0)
                bytes[bytes.size() / 3] = char(bytes[bytes.size() / 3] ^ 0x04);
        };
        if (QStandardPaths::findExecutable("gkermit").isEmpty())
            QSKIP("gkermit is not installed");
        QVERIFY2(peer.start({"-i", "-s", "random.bin"}, files.source), qPrintable(peer.lastError()));
        // Two minutes, since lost bytes are made good by time-outs that pass in real time here.
        QVERIFY2(peer.wait(120000), qPrintable(peer.lastError()));
        QVERIFY2(peer.ok, qPrintable(describe(peer)));
        // Makes sure the transfer was long enough for both the 7th and the 11th chunk to come by.
        QVERIFY(chunk > 11);
        QCOMPARE(fileBytes(files.target + "/random.bin"), files.contents.value("random.bin"));
    }

    void throughputAgainstGkermit()
    {
        if (QStandardPaths::findExecutable("gkermit").isEmpty())
            QSKIP("gkermit is not installed");
        KermitFiles files;
        QVERIFY(files.make({{"big.bin", randomBytes(4 * 1024 * 1024, 44)}}));
        // Run once and not repeated, as a pass moves 4 MiB through a real process. The folder is
        // made inside the block, so the file does not meet an earlier copy.
        QBENCHMARK_ONCE {
            QTemporaryDir target;
            KermitPeer peer("gkermit");
            peer.engine.downloadDirectory = target.path();
            QVERIFY2(peer.start({"-i", "-s", "big.bin"}, files.source), qPrintable(peer.lastError()));
            QVERIFY2(peer.wait(), qPrintable(peer.lastError()));
            QVERIFY2(peer.ok, qPrintable(describe(peer)));
        }
    }
};

QTEST_GUILESS_MAIN(TstKermitPeers)
#include "tst_kermit_peers.moc"
