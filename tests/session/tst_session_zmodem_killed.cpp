// lrzsz peers killed in the middle of a Zmodem transfer, in a local tab and over a
// socket: the tab ends the transfer within its waits, names only what the peer
// confirmed, feeds the shell no more than one window, and gives the shell back.
#include "zmodem_peer_tab.h"

#include <QtTest>

namespace {

enum class Death { UploadMidFile, UploadFileEnd, UploadBatchEnd, DownloadMidFile };

constexpr qint64 killAfterBytes = 1024 * 1024;
// What the sender may have in flight past the last acknowledgement: its window and the
// subpacket that crosses it.
constexpr qint64 windowBytes = 65536 + 1024;

} // namespace

class TstSessionZmodemKilled : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aKilledPeerInALocalTab_data() { deaths(); }
    void aKilledPeerInALocalTab() { killedPeer(PeerLine::Local); }
    void aKilledPeerOverTelnet_data() { deaths(); }
    void aKilledPeerOverTelnet() { killedPeer(PeerLine::Socket); }

private:
    static void deaths();
    // The tab ends the transfer within its waits, names only what the peer confirmed,
    // feeds the shell no more than one window, and gives the shell back.
    static void killedPeer(PeerLine line);
};

void TstSessionZmodemKilled::deaths()
{
    QTest::addColumn<Death>("death");
    QTest::newRow("rz mid-file") << Death::UploadMidFile;
    QTest::newRow("rz at ZEOF") << Death::UploadFileEnd;
    QTest::newRow("rz at ZFIN") << Death::UploadBatchEnd;
    QTest::newRow("sz mid-file") << Death::DownloadMidFile;
}

void TstSessionZmodemKilled::killedPeer(PeerLine line)
{
    QFETCH(Death, death);
    ZmodemPeerTab peer;
    START_PEER_TAB(peer, line);
    QTemporaryDir local;
    const bool upload = death != Death::DownloadMidFile;
    const QString source = local.filePath("cmds.txt");
    QVERIFY(transferWrite(source, markerCommands(death == Death::UploadMidFile ? 24000 : 200)));
    QVERIFY(transferWrite(peer.remote() + "/big.bin", transferFixture(4 * 1024 * 1024, 31)));

    QElapsedTimer sinceKill;
    qint64 sentAtKill = -1;
    const auto kill = [&] {
        peer.killPeer();
        sinceKill.start();
    };
    QByteArray afterKill;
    peer.beforeSend = [&](const QByteArray &out, qint64 sentBefore) {
        if (sinceKill.isValid()) {
            afterKill += out;
            return;
        }
        if ((death == Death::UploadMidFile && sentBefore >= killAfterBytes)
            || (death == Death::UploadFileEnd && startsBinaryHeader(out, zm::ZEOF))
            || (death == Death::UploadBatchEnd && out == zmodemHexHeader(zm::ZFIN, 0))) {
            kill();
            afterKill += out;
            sentAtKill = sentBefore;
        }
    };
    peer.afterReceive = [&](qint64 received) {
        if (death == Death::DownloadMidFile && !sinceKill.isValid() && received >= killAfterBytes)
            kill();
    };
    if (upload) {
        peer.page()->setZmodemUploads({source});
        peer.run("rz");
    } else {
        peer.run("sz big.bin");
    }
    QVERIFY2(peer.peerStarted(), peer.seen().right(600).toPercentEncoding(" $'\"").constData());
    QVERIFY2(waitInEventLoop([&] { return sinceKill.isValid(); }, 60000), qPrintable(peer.messages.join('\n')));

    QVERIFY2(waitInEventLoop([&] { return !peer.page()->zmodem; }, peerGoneBoundMs),
             qPrintable("the transfer still runs after its waits; the screen: " + QString::fromLatin1(peer.seen().right(1500).toPercentEncoding(" $'\"")) + " sent after kill " + QString::number(peer.sent - sentAtKill) + " sent " + QString::fromLatin1(afterKill.left(200).toHex(' ')) + " last read " + QString::fromLatin1(peer.lastRead.toPercentEncoding(" $'\""))));
    const qint64 endedAfter = sinceKill.elapsed();
    QVERIFY2(endedAfter >= peerAnswerWaitMs / 2, qPrintable(QString::number(endedAfter)));

    const QString result = peer.page()->property("lastTransfer").toString();
    // rz killed at ZFIN had confirmed every file: only its goodbye is missing.
    QCOMPARE(peer.page()->property("lastTransferOk"), QVariant(death == Death::UploadBatchEnd));
    switch (death) {
    case Death::UploadMidFile:
    case Death::UploadFileEnd:
        QCOMPARE(result, QString("Zmodem: The receiver ended before cmds.txt was sent."));
        break;
    case Death::UploadBatchEnd:
        QVERIFY2(result.startsWith("Zmodem: 1 file(s) in ") && result.endsWith(" s: " + source), qPrintable(result));
        break;
    case Death::DownloadMidFile:
        QCOMPARE(result, QString("Zmodem: The sender ended before big.bin was complete."));
        QCOMPARE(QDir(peer.downloads()).entryList(QDir::Files), QStringList());
        break;
    }
    const QByteArray seen = peer.seen();
    const qsizetype killed = seen.lastIndexOf("Killed");
    QVERIFY2(killed >= 0, seen.right(2000).constData());
    QVERIFY2(seen.indexOf("ready$ ", killed) > killed, seen.right(2000).constData());
    QVERIFY2(peer.shellAnswers(), peer.seen().right(2000).constData());
    if (upload) {
        // The shell ran no more than what the window had on its way when rz died.
        const int bound = int(windowBytes / markerLineBytes) + 1;
        QVERIFY2(peer.markerFiles() <= bound, qPrintable(QString::number(peer.markerFiles())));
        QVERIFY2(peer.sent - sentAtKill <= windowBytes + 4096,
                 qPrintable(QString("%1 bytes after the kill").arg(peer.sent - sentAtKill)));
    }
}

QTEST_MAIN(TstSessionZmodemKilled)
#include "tst_session_zmodem_killed.moc"
