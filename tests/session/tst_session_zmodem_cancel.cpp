// A Zmodem transfer cancelled from the tab at its start and mid-file, against real
// lrzsz peers in a local tab and over Telnet: the peer ends, and the shell answers.
#include "zmodem_peer_tab.h"

#include <QtTest>

namespace {

enum class Moment { UploadStart, UploadMidFile, DownloadStart, DownloadMidFile };

constexpr qint64 cancelAfterBytes = 1024 * 1024;

} // namespace

class TstSessionZmodemCancel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aCancelInALocalTab_data() { moments(); }
    void aCancelInALocalTab() { cancelled(PeerLine::Local); }
    void aCancelOverTelnet_data() { moments(); }
    void aCancelOverTelnet() { cancelled(PeerLine::Socket); }
    void aCancelAfterThePeerDiedSendsNoAbortIntoTheShell();

private:
    static void moments();
    static void cancelled(PeerLine line);
};

void TstSessionZmodemCancel::moments()
{
    QTest::addColumn<Moment>("moment");
    QTest::newRow("rz at the start") << Moment::UploadStart;
    QTest::newRow("rz mid-file") << Moment::UploadMidFile;
    QTest::newRow("sz at the start") << Moment::DownloadStart;
    QTest::newRow("sz mid-file") << Moment::DownloadMidFile;
}

void TstSessionZmodemCancel::cancelled(PeerLine line)
{
    QFETCH(Moment, moment);
    ZmodemPeerTab peer;
    START_PEER_TAB(peer, line);
    QTemporaryDir local;
    const QString source = local.filePath("cmds.txt");
    QVERIFY(transferWrite(source, markerCommands(40000)));
    QVERIFY(transferWrite(peer.remote() + "/big.bin", transferFixture(8 * 1024 * 1024, 32)));
    const bool upload = moment == Moment::UploadStart || moment == Moment::UploadMidFile;
    if (upload) {
        peer.page()->setZmodemUploads({source});
        peer.run("rz");
    } else {
        peer.run("sz big.bin");
    }
    QVERIFY(peer.peerStarted());
    const bool midFile = moment == Moment::UploadMidFile || moment == Moment::DownloadMidFile;
    QVERIFY2(waitInEventLoop([&] {
                 return peer.page()->zmodem && (!midFile || (upload ? peer.sent : peer.received) >= cancelAfterBytes);
             }, 30000),
             qPrintable(peer.messages.join('\n')));
    peer.page()->cancelZmodem();
    QVERIFY(waitInEventLoop([&] { return !peer.page()->zmodem; }, 5000));
    QCOMPARE(peer.page()->property("lastTransfer").toString(), QString("Zmodem: Transfer cancelled."));

    QVERIFY2(waitInEventLoop([&] { return !peer.peerAlive(); }, 20000), "the peer still runs after the cancel");
    QVERIFY2(peer.shellAnswers(), peer.seen().right(2000).constData());
    QCOMPARE(QDir(peer.downloads()).entryList(QDir::Files), QStringList());
}

// rz killed mid-file, its shell printing, and the user cancels before the tab gave up:
// the CANs would be keys to bash, so none go out, and the shell answers.
void TstSessionZmodemCancel::aCancelAfterThePeerDiedSendsNoAbortIntoTheShell()
{
    ZmodemPeerTab peer;
    START_PEER_TAB(peer, PeerLine::Local);
    QTemporaryDir local;
    const QString source = local.filePath("cmds.txt");
    QVERIFY(transferWrite(source, markerCommands(24000)));
    QByteArray afterKill;
    bool killed = false;
    peer.beforeSend = [&](const QByteArray &out, qint64 sentBefore) {
        if (!killed && sentBefore >= cancelAfterBytes) {
            peer.killPeer();
            killed = true;
        }
        if (killed)
            afterKill += out;
    };
    peer.page()->setZmodemUploads({source});
    peer.run("rz");
    QVERIFY(peer.peerStarted());
    QVERIFY2(waitInEventLoop([&] { return peer.seen().contains("Killed"); }, 30000), peer.seen().right(2000).constData());
    QVERIFY(peer.page()->zmodem);
    peer.page()->cancelZmodem();
    QVERIFY(waitInEventLoop([&] { return !peer.page()->zmodem; }, 5000));
    QCOMPARE(peer.page()->property("lastTransfer").toString(), QString("Zmodem: Transfer cancelled."));
    QVERIFY2(!afterKill.contains(QByteArray(8, '\x18') + QByteArray(8, '\x08')), "the abort went into the shell");
    QVERIFY2(peer.shellAnswers(), peer.seen().right(2000).constData());
}

QTEST_MAIN(TstSessionZmodemCancel)
#include "tst_session_zmodem_cancel.moc"
