// A Zmodem transfer cancelled from the tab at every phase, against real lrzsz peers in a
// local tab and over Telnet: the peer ends, what it sent before it read the cancel starts
// nothing, and the shell answers.
#include "zmodem_peer_tab.h"

#include "modal_driver.h"

#include <QtTest>

namespace {

enum class Moment {
    UploadStart, UploadMidFile, UploadBetweenFiles, UploadFileEnd, UploadBatchEnd,
    DownloadStart, DownloadMidFile, DownloadBetweenFiles, DownloadFileEnd, DownloadBatchEnd,
};

constexpr qint64 cancelAfterBytes = 1024 * 1024;
constexpr int smallFileBytes = 256 * 1024;
// lrzsz asks again after 10 s, twice at its goodbye; the bound is three times that.
constexpr int peerEndsMs = 60000;

bool isUpload(Moment moment)
{
    return moment < Moment::DownloadStart;
}

} // namespace

class TstSessionZmodemCancel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aCancelInALocalTab_data() { moments(); }
    void aCancelInALocalTab() { cancelled(PeerLine::Local); }
    void aCancelOverTelnet_data() { moments(); }
    void aCancelOverTelnet() { cancelled(PeerLine::Socket); }
    void aCancelAfterThePeerDiedSendsNoAbortIntoTheShell();
    void aCommandTypedAfterACancelShowsWhole_data();
    void aCommandTypedAfterACancelShowsWhole();

private:
    static void moments();
    static void cancelled(PeerLine line);
};

void TstSessionZmodemCancel::moments()
{
    QTest::addColumn<Moment>("moment");
    QTest::newRow("rz at the start") << Moment::UploadStart;
    QTest::newRow("rz mid-file") << Moment::UploadMidFile;
    QTest::newRow("rz between files") << Moment::UploadBetweenFiles;
    QTest::newRow("rz while the answer to ZEOF is due") << Moment::UploadFileEnd;
    QTest::newRow("rz at ZFIN") << Moment::UploadBatchEnd;
    QTest::newRow("sz at the start") << Moment::DownloadStart;
    QTest::newRow("sz mid-file") << Moment::DownloadMidFile;
    QTest::newRow("sz between files") << Moment::DownloadBetweenFiles;
    QTest::newRow("sz at its last ZEOF") << Moment::DownloadFileEnd;
    QTest::newRow("sz at ZFIN") << Moment::DownloadBatchEnd;
}

void TstSessionZmodemCancel::cancelled(PeerLine line)
{
    QFETCH(Moment, moment);
    ZmodemPeerTab peer;
    START_PEER_TAB(peer, line);
    QTemporaryDir local;
    const bool upload = isUpload(moment);
    const QString source = local.filePath("cmds.txt");
    const QString second = local.filePath("more.txt");
    const bool small = moment != Moment::UploadStart && moment != Moment::UploadMidFile
                       && moment != Moment::DownloadStart && moment != Moment::DownloadMidFile;
    QVERIFY(transferWrite(source, markerCommands(small ? smallFileBytes / markerLineBytes : 40000)));
    QVERIFY(transferWrite(second, markerCommands(100)));
    QVERIFY(transferWrite(peer.remote() + "/big.bin", transferFixture(8 * 1024 * 1024, 32)));
    QVERIFY(transferWrite(peer.remote() + "/one.bin", transferFixture(smallFileBytes, 33)));
    QVERIFY(transferWrite(peer.remote() + "/two.bin", transferFixture(1000, 34)));

    // What the engine sent tells where the transfer stands; the user's cancel lands as the
    // peer's answer to it arrives, and that answer reaches the tab only afterwards, as
    // over a line that takes its time (the peer sent it before it read the cancel).
    bool armed = false;
    bool endSent = false;
    bool nextFileSent = false;
    bool batchEndSent = false;
    bool fileAsked = false;
    bool fileTaken = false;
    peer.beforeSend = [&](const QByteArray &out, qint64) {
        nextFileSent = nextFileSent || (endSent && startsBinaryHeader(out, zm::ZFILE));
        endSent = endSent || startsBinaryHeader(out, zm::ZEOF);
        batchEndSent = batchEndSent || out == zmodemHexHeader(zm::ZFIN, 0);
        fileTaken = fileTaken || (fileAsked && out == zmodemHexHeader(zm::ZRINIT, zm::receiverFlags));
        fileAsked = fileAsked || out == zmodemHexHeader(zm::ZRPOS, 0);
        // The sender's "OO" may come in the read its ZFIN came in: the click lands before
        // anything after our answer is read.
        if (moment == Moment::DownloadBatchEnd && batchEndSent && !armed) {
            armed = true;
            peer.holdReads();
            QMetaObject::invokeMethod(peer.page(), [&peer] { peer.page()->cancelZmodem(); }, Qt::QueuedConnection);
        }
    };
    const auto hexHeader = [](const QByteArray &bytes, const char *type) {
        return bytes.contains(QByteArray("**\x18" "B") + type);
    };
    peer.beforeReceive = [&](const QByteArray &bytes) {
        bool answer = false;
        switch (moment) {
        case Moment::UploadBetweenFiles: answer = nextFileSent && hexHeader(bytes, "09"); break;
        case Moment::UploadFileEnd: answer = endSent && hexHeader(bytes, "01"); break;
        case Moment::UploadBatchEnd: answer = batchEndSent && hexHeader(bytes, "08"); break;
        case Moment::DownloadBetweenFiles:
            answer = fileTaken && (bytes.contains("*\x18" "C\x04") || bytes.contains("*\x18" "A\x04"));
            break;
        case Moment::DownloadFileEnd: answer = fileTaken && hexHeader(bytes, "08"); break;
        default: break;
        }
        if (!answer || armed)
            return false;
        armed = true;
        peer.page()->cancelZmodem();
        return true;
    };
    // A new upload request would open the chooser: seen, and turned down so nothing hangs.
    bool chooserSeen = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] { chooserSeen = chooserSeen || peer.page()->zmodemChooserOpen; });
    watch.start(1);
    ModalDriver driver({}, {ModalDriver::on<QFileDialog>([&](QFileDialog &chooser) {
        chooserSeen = true;
        chooser.reject();
    })});

    switch (moment) {
    case Moment::UploadStart:
    case Moment::UploadMidFile:
    case Moment::UploadFileEnd:
    case Moment::UploadBatchEnd:
        peer.page()->setZmodemUploads({source});
        break;
    case Moment::UploadBetweenFiles:
        peer.page()->setZmodemUploads({source, second});
        break;
    default:
        break;
    }
    if (upload)
        peer.run("rz");
    else if (moment == Moment::DownloadBetweenFiles)
        peer.run("sz one.bin two.bin");
    else
        peer.run(small ? "sz one.bin" : "sz big.bin");
    QVERIFY(peer.peerStarted());
    if (moment == Moment::UploadStart || moment == Moment::DownloadStart || moment == Moment::UploadMidFile
        || moment == Moment::DownloadMidFile) {
        const bool midFile = moment == Moment::UploadMidFile || moment == Moment::DownloadMidFile;
        QVERIFY2(waitInEventLoop([&] {
                     return peer.page()->zmodem && (!midFile || (upload ? peer.sent : peer.received) >= cancelAfterBytes);
                 }, 30000),
                 qPrintable(peer.messages.join('\n')));
        peer.page()->cancelZmodem();
        armed = true;
    }
    QVERIFY2(waitInEventLoop([&] { return armed && !peer.page()->zmodem; }, 30000), qPrintable(peer.messages.join('\n')));
    QCOMPARE(peer.page()->property("lastTransfer").toString(), QString("Zmodem: Transfer cancelled."));
    peer.deliverHeld();

    QVERIFY2(waitInEventLoop([&] { return !peer.peerAlive(); }, peerEndsMs), "the peer still runs after the cancel");
    QVERIFY2(!chooserSeen, "a late frame of the cancelled transfer opened the upload chooser");
    QVERIFY2(!peer.page()->zmodem, "a late frame of the cancelled transfer started another");
    QVERIFY2(peer.shellAnswers(), peer.seen().right(2000).constData());
    QVERIFY(!chooserSeen);
    QCOMPARE(peer.markerFiles(), 0);
    QCOMPARE(QDir(peer.downloads()).entryList({"*.part"}, QDir::Files), QStringList());
    if (moment == Moment::DownloadStart || moment == Moment::DownloadMidFile)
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

void TstSessionZmodemCancel::aCommandTypedAfterACancelShowsWhole_data()
{
    QTest::addColumn<PeerLine>("line");
    QTest::newRow("local") << PeerLine::Local;
    QTest::newRow("Telnet") << PeerLine::Socket;
}

// A download cancelled mid-file, and a command typed 0.3 s later: its echo, every line of
// its output and the prompts around it reach the screen, in order and at once; none of
// it is held for a quiet or cut to a length.
void TstSessionZmodemCancel::aCommandTypedAfterACancelShowsWhole()
{
    QFETCH(PeerLine, line);
    ZmodemPeerTab peer;
    START_PEER_TAB(peer, line);
    QVERIFY(transferWrite(peer.remote() + "/big.bin", transferFixture(8 * 1024 * 1024, 35)));
    peer.run("sz big.bin");
    QVERIFY(peer.peerStarted());
    QVERIFY2(waitInEventLoop([&] { return peer.page()->zmodem && peer.received >= cancelAfterBytes; }, 30000),
             qPrintable(peer.messages.join('\n')));
    const qsizetype from = peer.seen().size();
    peer.page()->cancelZmodem();
    QVERIFY(waitInEventLoop([&] { return !peer.page()->zmodem; }, 5000));
    QCOMPARE(peer.page()->property("lastTransfer").toString(), QString("Zmodem: Transfer cancelled."));
    QTest::qWait(300);
    peer.type("seq 1001 1300; echo SEQ''DONE");
    QVERIFY2(waitInEventLoop([&] { return peer.seen().mid(from).contains("SEQDONE\r\n"); }, 10000),
             peer.seen().mid(from).right(2000).constData());
    QVERIFY2(waitInEventLoop([&] { return peer.seen().mid(from).endsWith("ready$ "); }, 10000),
             peer.seen().mid(from).right(200).constData());
    const QByteArray after = peer.seen().mid(from);
    const qsizetype echo = after.indexOf("seq 1001 1300; echo SEQ''DONE");
    QVERIFY2(echo >= 0, after.left(2000).constData());
    QVERIFY2(after.left(echo).contains("ready$ "), after.left(echo).constData());  // the prompt it was typed at
    qsizetype at = echo;
    for (int number = 1001; number <= 1300; ++number) {
        at = after.indexOf(QByteArray::number(number) + "\r\n", at);
        QVERIFY2(at > 0 && (after.at(at - 1) == '\r' || after.at(at - 1) == '\n'),
                 qPrintable(QStringLiteral("line %1 is missing").arg(number)));
    }
    QVERIFY(after.indexOf("SEQDONE", at) > at);
    QVERIFY2(peer.shellAnswers(), peer.seen().right(2000).constData());
}

QTEST_MAIN(TstSessionZmodemCancel)
#include "tst_session_zmodem_cancel.moc"
