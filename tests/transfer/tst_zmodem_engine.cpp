#include "transfer/zmodem.h"
#include "zmodem_wire.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace zm;

namespace {

const QByteArray abortSequence = QByteArray(8, '\x18') + QByteArray(8, '\x08');

struct Recorder {
    Zmodem engine;
    QByteArray sent;
    int results = 0;
    bool ok = false;
    QString text;
    QByteArray leftover;
    QList<qint64> progress;
    QByteArray shown;
    int sendsAfterResult = 0;

    Recorder()
    {
        engine.onSend = [this](const QByteArray &b) {
            sent += b;
            sendsAfterResult += results;
        };
        engine.onShow = [this](const QByteArray &b) { shown += b; };
        engine.onProgress = [this](const QString &, qint64 done, qint64) { progress << done; };
        engine.onFinished = [this](bool o, const QString &t, const QByteArray &l) {
            ++results;
            ok = o;
            text = t;
            leftover = l;
        };
    }
    QByteArray take() { return std::exchange(sent, QByteArray()); }
    QList<WireFrame> frames() { return WireReader(take()).frames(); }
};

QByteArray fileFrame(const QByteArray &name, const QByteArray &info = "5 0 100644")
{
    return zmodemBinaryHeader(ZFILE, binaryFile, true) + zmodemSubpacket(name + '\0' + info + '\0', ZCRCW, true);
}

// One subpacket of file data from offset 0, as a sender that streams without waiting sends it.
QByteArray dataFrame(const QByteArray &bytes)
{
    return zmodemBinaryHeader(ZDATA, 0, true) + zmodemSubpacket(bytes, ZCRCE, true);
}

QByteArray receiverInit(bool crc32 = true)
{
    return zmodemHexHeader(ZRINIT, crc32 ? receiverFlags : 0x03000000);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// What passes of a late frame: at most the XON after it, which no screen shows.
bool onlyFlowControl(const QByteArray &passed)
{
    return std::all_of(passed.begin(), passed.end(), [](char c) { return c == '\x11'; });
}

// What a shell prints once the peer in front of it was killed.
const QByteArray shellAfterKill = "\r\nKilled\r\nready$ ";

// How long the tests let the engine wait: short enough to watch it, and the protocol's
// silence clearly longer than its wait after text.
constexpr int protocolWaitMs = 3000;
constexpr int answerWaitMs = 300;
constexpr int resultBoundMs = 10000;
// How long after a cancel a sender no longer heard keeps a frame it began from the screen.
constexpr int heardWaitMs = 300;

enum class Phase {
    UploadStart, UploadMidFile, UploadFileEnd, UploadFileEndAcknowledged, UploadBetweenFiles, UploadBatchEnd,
    DownloadStart, DownloadMidFile, DownloadInsideSubpacket, DownloadBetweenFiles,
};

QByteArray pattern(int size);

// Brings the engine to `phase` against a peer that answers everything so far, as a
// live lrzsz does, and forgets what it sent. Returns the paths of the uploads.
QStringList bringTo(Recorder &peer, Phase phase, const QTemporaryDir &dir)
{
    peer.engine.setTimeouts(protocolWaitMs, answerWaitMs);
    peer.engine.downloadDirectory = dir.filePath("in");
    const QStringList uploads{dir.filePath("a.txt"), dir.filePath("b.txt")};
    for (const QString &path : uploads) {
        QFile out(path);
        if (out.open(QIODevice::WriteOnly))
            out.write(pattern(phase == Phase::UploadMidFile ? 300 * 1024 : 3000));
    }
    const QByteArray fileStart = fileFrame("x.bin", "5000") + zmodemBinaryHeader(ZDATA, 0, true);
    switch (phase) {
    case Phase::UploadStart:
        peer.engine.upload(uploads, receiverInit());
        break;
    case Phase::UploadMidFile:
        peer.engine.upload(uploads, receiverInit() + zmodemHexHeader(ZRPOS, 0));
        peer.engine.feed(zmodemHexHeader(ZACK, 8192));
        break;
    case Phase::UploadFileEnd:
        peer.engine.upload(uploads, receiverInit() + zmodemHexHeader(ZRPOS, 0));
        break;
    case Phase::UploadFileEndAcknowledged:
        peer.engine.upload(uploads, receiverInit() + zmodemHexHeader(ZRPOS, 0));
        peer.engine.feed(zmodemHexHeader(ZACK, 3000));
        break;
    case Phase::UploadBetweenFiles:
        peer.engine.upload(uploads, receiverInit() + zmodemHexHeader(ZRPOS, 0) + receiverInit());
        break;
    case Phase::UploadBatchEnd:
        peer.engine.upload(uploads, receiverInit() + zmodemHexHeader(ZRPOS, 0) + receiverInit()
                                        + zmodemHexHeader(ZRPOS, 0) + receiverInit());
        break;
    case Phase::DownloadStart:
        peer.engine.receive(zmodemHexHeader(ZRQINIT, 0));
        break;
    case Phase::DownloadMidFile:
        peer.engine.receive(fileStart + zmodemSubpacket(pattern(1024), ZCRCW, true));
        break;
    case Phase::DownloadInsideSubpacket:
        peer.engine.receive(fileStart + zmodemSubpacket(pattern(1024), ZCRCG, true) + "touch m-1\ntouch m-2\n");
        break;
    case Phase::DownloadBetweenFiles:
        peer.engine.receive(fileFrame("x.bin", "3") + zmodemBinaryHeader(ZDATA, 0, true)
                            + zmodemSubpacket("abc", ZCRCE, true) + zmodemBinaryHeader(ZEOF, 3, true));
        break;
    }
    peer.take();  // what the engine said so far
    return uploads;
}

// As bringTo, with the engine's clock after a cancel reading `now`, then cancelled.
// Returns what the cancel sent.
QByteArray cancelledAt(Recorder &peer, Phase phase, const QTemporaryDir &dir, const qint64 &now)
{
    bringTo(peer, phase, dir);
    peer.engine.afterCancel.now = [&now] { return now; };
    peer.engine.cancel("Transfer cancelled.");
    return peer.take();
}

// One row for an upload and one for a download, each at its phase.
void bothWays(Phase upload, Phase download)
{
    QTest::addColumn<Phase>("phase");
    QTest::newRow("upload") << upload;
    QTest::newRow("download") << download;
}

QByteArray pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xFF);
    return bytes;
}

} // namespace

class TstZmodemEngine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // --- downloads ---

    void aHostileNameLandsInsideTheDownloadFolder_data()
    {
        QTest::addColumn<QByteArray>("remote");
        QTest::addColumn<QString>("local");
        QTest::newRow("parents") << QByteArray("../../etc/passwd") << "passwd";
        QTest::newRow("signs") << QByteArray("a<b>.txt") << "ab.txt";
        QTest::newRow("windows path") << QByteArray("C:\\dir\\x.bin") << "x.bin";
        QTest::newRow("dots") << QByteArray("..") << "download";
        QTest::newRow("absolute") << QByteArray("/etc/cron.d/job") << "job";
        QTest::newRow("escape sequence") << QByteArray("\x1b]0;x\x07y") << "]0;xy";
        QTest::newRow("no name at all") << QByteArray() << "download";
    }
    void aHostileNameLandsInsideTheDownloadFolder()
    {
        QFETCH(QByteArray, remote);
        QFETCH(QString, local);
        QTemporaryDir root;
        const QString folder = root.filePath("down");
        Recorder rx;
        rx.engine.downloadDirectory = folder;
        rx.engine.receive(zmodemHexHeader(ZRQINIT, 0) + fileFrame(remote)
                          + zmodemBinaryHeader(ZDATA, 0, true) + zmodemSubpacket("hello", ZCRCE, true)
                          + zmodemBinaryHeader(ZEOF, 5, true) + zmodemHexHeader(ZFIN, 0) + "OO");
        QVERIFY2(rx.ok, qPrintable(rx.text));
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{local});
        QCOMPARE(QDir(root.path()).entryList(QDir::Files), QStringList());
        QVERIFY2(rx.text.endsWith(": " + folder + "/" + local), qPrintable(rx.text));
    }

    void anEmptyFolderMeansTheDownloadFolder()
    {
        QTemporaryDir home;
        const QByteArray oldHome = qgetenv("HOME");
        const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", home.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
        Recorder rx;
        rx.engine.receive(fileFrame("a.bin") + zmodemBinaryHeader(ZDATA, 0, true)
                          + zmodemSubpacket("hello", ZCRCE, true) + zmodemBinaryHeader(ZEOF, 5, true));
        qputenv("HOME", oldHome);
        if (oldConfig.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", oldConfig);
        QVERIFY(QFileInfo::exists(home.filePath("Downloads/a.bin")));
    }

    void dataAtAnotherOffsetIsAskedForAgain()
    {
        QTemporaryDir dir;
        Recorder rx;
        rx.engine.downloadDirectory = dir.path();
        rx.engine.receive(fileFrame("a.bin") + zmodemBinaryHeader(ZDATA, 0, true) + zmodemSubpacket("abc", ZCRCG, true)
                          + zmodemSubpacket("de", ZCRCW, true));
        rx.take();
        rx.engine.feed(zmodemBinaryHeader(ZDATA, 100, true));
        QCOMPARE(rx.take(), zmodemHexHeader(ZRPOS, 5));
        rx.engine.feed(zmodemBinaryHeader(ZEOF, 4, true));  // not where we are: ignored
        QCOMPARE(rx.take(), QByteArray());
        QCOMPARE(rx.results, 0);
        rx.engine.feed(zmodemBinaryHeader(ZEOF, 5, true));
        QCOMPARE(rx.take(), zmodemHexHeader(ZRINIT, receiverFlags));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"a.bin"});
    }

    void aDamagedSubpacketIsAskedForFromTheLastGoodOffset()
    {
        QTemporaryDir dir;
        Recorder rx;
        rx.engine.downloadDirectory = dir.path();
        QByteArray bad = zmodemSubpacket("xyz", ZCRCG, true);
        bad[1] = 'Y';
        rx.engine.receive(fileFrame("a.bin") + zmodemBinaryHeader(ZDATA, 0, true) + zmodemSubpacket("ab", ZCRCG, true) + bad
                          + zmodemSubpacket("ignored while hunting", ZCRCG, true));
        const QList<WireFrame> frames = rx.frames();
        QCOMPARE(frames.last().type, int(ZRPOS));
        QCOMPARE(frames.last().argument, quint32(2));
        QCOMPARE(rx.progress.last(), qint64(2));
    }

    void everyAcknowledgementAsksAreAnswered_data()
    {
        QTest::addColumn<char>("kind");
        QTest::addColumn<bool>("acked");
        QTest::newRow("ZCRCG") << ZCRCG << false;
        QTest::newRow("ZCRCQ") << ZCRCQ << true;
        QTest::newRow("ZCRCW") << ZCRCW << true;
    }
    void everyAcknowledgementAsksAreAnswered()
    {
        QFETCH(char, kind);
        QFETCH(bool, acked);
        QTemporaryDir dir;
        Recorder rx;
        rx.engine.downloadDirectory = dir.path();
        rx.engine.receive(fileFrame("a.bin") + zmodemBinaryHeader(ZDATA, 0, true));
        rx.take();
        rx.engine.feed(zmodemSubpacket("1234", kind, true));
        QCOMPARE(rx.take(), acked ? zmodemHexHeader(ZACK, 4) : QByteArray());
    }

    void skipSendsZskipAndListsNothing()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("a.bin"), "old"));
        Recorder rx;
        rx.engine.downloadDirectory = dir.path();
        rx.engine.existingPolicy = "Skip";
        rx.engine.receive(zmodemHexHeader(ZRQINIT, 0));
        rx.take();
        rx.engine.feed(fileFrame("a.bin"));
        QCOMPARE(rx.take(), zmodemHexHeader(ZSKIP, 0));
        rx.engine.feed(zmodemHexHeader(ZFIN, 0) + "OO");
        QVERIFY(rx.ok);
        QCOMPARE(rx.text, QString("Zmodem: nothing transferred."));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"a.bin"});
    }

    void aCancelledDownloadLeavesNoPartFile()
    {
        QTemporaryDir dir;
        Recorder rx;
        rx.engine.downloadDirectory = dir.path();
        rx.engine.receive(fileFrame("a.bin") + zmodemBinaryHeader(ZDATA, 0, true) + zmodemSubpacket("abc", ZCRCG, true));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"a.bin.part"});
        rx.take();
        rx.engine.cancel("Transfer cancelled.");
        QCOMPARE(rx.take(), abortSequence);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
        QTRY_COMPARE(rx.results, 1);
        QVERIFY(!rx.ok);
        QCOMPARE(rx.text, QString("Zmodem: Transfer cancelled."));
        rx.engine.cancel("again");
        QCOMPARE(rx.take(), QByteArray());
    }

    void theHostEndingTheTransferIsAFailure_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("abortSent");
        QTest::newRow("five CAN") << QByteArray(5, '\x18') << "Zmodem: The host cancelled the transfer." << true;
        QTest::newRow("ZCAN") << zmodemHexHeader(ZCAN, 0) << "Zmodem: The host stopped the transfer." << false;
        QTest::newRow("ZABORT") << zmodemHexHeader(ZABORT, 0) << "Zmodem: The host stopped the transfer." << false;
        QTest::newRow("ZFERR") << zmodemBinaryHeader(ZFERR, 0, false) << "Zmodem: The host stopped the transfer." << false;
        QTest::newRow("ZCOMMAND") << zmodemBinaryHeader(ZCOMMAND, 0, true) + zmodemSubpacket("rm -rf ~", ZCRCW, true)
                                  << "Zmodem: The host asked to run a command on this computer; refused." << true;
    }
    void theHostEndingTheTransferIsAFailure()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, text);
        QFETCH(bool, abortSent);
        QTemporaryDir dir;
        Recorder rx;
        rx.engine.downloadDirectory = dir.path();
        rx.engine.receive(fileFrame("a.bin") + zmodemBinaryHeader(ZDATA, 0, true) + zmodemSubpacket("abc", ZCRCW, true));
        rx.take();
        rx.engine.feed(input + "rest");
        QCOMPARE(rx.results, 1);
        QVERIFY(!rx.ok);
        QCOMPARE(rx.text, text);
        QCOMPARE(rx.take(), abortSent ? abortSequence : QByteArray());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
        QVERIFY(rx.leftover.endsWith("rest"));
    }

    void theHeaderThatEndsTheTransferKeepsItsTrailer_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<QByteArray>("closing");
        QTest::newRow("upload answered by ZFIN") << true << zmodemHexHeader(ZFIN, 0);
        QTest::newRow("upload stopped by ZCAN") << true << zmodemHexHeader(ZCAN, 0);
        QTest::newRow("download stopped by ZABORT") << false << zmodemHexHeader(ZABORT, 0);
        QTest::newRow("trailer without the high bit") << true << zmodemHexHeader(ZFIN, 0).replace('\x8a', '\n');
    }
    void theHeaderThatEndsTheTransferKeepsItsTrailer()
    {
        QFETCH(bool, upload);
        QFETCH(QByteArray, closing);
        QTemporaryDir dir;
        Recorder peer;
        if (upload) {
            QVERIFY(writeFile(dir.filePath("a"), "abc"));
            peer.engine.upload({dir.filePath("a")}, receiverInit());
            peer.engine.feed(zmodemHexHeader(ZSKIP, 0));
        } else {
            peer.engine.downloadDirectory = dir.path();
            peer.engine.receive(zmodemHexHeader(ZRQINIT, 0));
        }
        peer.engine.feed(closing + "$ ");
        QCOMPARE(peer.results, 1);
        QCOMPARE(peer.leftover, QByteArray("$ "));
    }

    void theClosingOoEndsTheDownload_data()
    {
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<QByteArray>("leftover");
        QTest::newRow("OO") << QByteArray("OO") << QByteArray();
        QTest::newRow("O then text") << QByteArray("Ox$ ") << QByteArray("x$ ");
        QTest::newRow("no O at all") << QByteArray("$ ") << QByteArray("$ ");
    }
    void theClosingOoEndsTheDownload()
    {
        QFETCH(QByteArray, tail);
        QFETCH(QByteArray, leftover);
        Recorder rx;
        rx.engine.receive(zmodemHexHeader(ZRQINIT, 0));
        rx.take();
        rx.engine.feed(zmodemHexHeader(ZFIN, 0));
        QCOMPARE(rx.take(), zmodemHexHeader(ZFIN, 0));
        QCOMPARE(rx.results, 0);
        rx.engine.feed(tail);
        QCOMPARE(rx.results, 1);
        QVERIFY(rx.ok);
        QCOMPARE(rx.leftover, leftover);
    }

    void aSingleOEndsAfterAShortWait()
    {
        Recorder rx;
        rx.engine.receive(zmodemHexHeader(ZRQINIT, 0) + zmodemHexHeader(ZFIN, 0) + "O");
        QCOMPARE(rx.results, 0);
        QTRY_COMPARE_WITH_TIMEOUT(rx.results, 1, 3 * 1500);
        QVERIFY(rx.ok);
        QCOMPARE(rx.text, QString("Zmodem: nothing transferred."));
    }

    // A file the sender ends before the length its ZFILE declared is not the file that was
    // sent: the download fails, names it, and leaves no ".part" behind; other files stay.
    void aFileShorterThanItsDeclaredLengthFails_data()
    {
        QTest::addColumn<QByteArray>("info");
        QTest::addColumn<QByteArray>("ending");  // what the sender sends after 1 KiB of data
        QTest::addColumn<QString>("text");       // %1: the download folder
        QTest::addColumn<QStringList>("files");  // what the download folder holds afterwards
        const QByteArray declared = "100000 0 100644";
        const QByteArray finish = zmodemHexHeader(ZFIN, 0) + "OO";
        const QByteArray small = fileFrame("small.bin") + dataFrame("hello") + zmodemBinaryHeader(ZEOF, 5, true);
        const QString shortText = "Zmodem: big.bin is incomplete: 1024 of 100000 bytes arrived.";
        QTest::newRow("ZFIN without ZEOF") << declared << finish << shortText << QStringList();
        QTest::newRow("ZEOF short of the length") << declared << zmodemBinaryHeader(ZEOF, 1024, true) + finish
                                                  << shortText << QStringList();
        QTest::newRow("ZEOF short, then another file")
                << declared << zmodemBinaryHeader(ZEOF, 1024, true) + small + finish
                << shortText + " Received: %1/small.bin." << QStringList{"small.bin"};
        QTest::newRow("the next file without ZEOF") << declared << small + finish
                                                    << shortText + " Received: %1/small.bin." << QStringList{"small.bin"};
        QTest::newRow("no length, no ZEOF") << QByteArray() << finish
                                            << "Zmodem: big.bin is incomplete: the sender ended it after 1024 bytes."
                                            << QStringList();
    }
    void aFileShorterThanItsDeclaredLengthFails()
    {
        QFETCH(QByteArray, info);
        QFETCH(QByteArray, ending);
        QFETCH(QString, text);
        QFETCH(QStringList, files);
        QTemporaryDir dir;
        Recorder rx;
        rx.engine.downloadDirectory = dir.path();
        rx.engine.receive(zmodemHexHeader(ZRQINIT, 0) + fileFrame("big.bin", info) + dataFrame(pattern(1024)));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"big.bin.part"});
        rx.engine.feed(ending);
        QTRY_COMPARE(rx.results, 1);
        QVERIFY(!rx.ok);
        QCOMPARE(rx.text, text.arg(dir.path()));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), files);
        const QList<WireFrame> answers = rx.frames();  // the sender ended the batch: answered, not aborted
        QVERIFY(!answers.isEmpty());
        QCOMPARE(answers.last().type, int(ZFIN));
    }

    void aRepeatedFileHeaderBeforeAnyDataStartsTheFileAfresh()
    {
        QTemporaryDir dir;
        Recorder rx;
        rx.engine.downloadDirectory = dir.path();
        rx.engine.receive(zmodemHexHeader(ZRQINIT, 0) + fileFrame("a.bin") + fileFrame("a.bin") + dataFrame("hello")
                          + zmodemBinaryHeader(ZEOF, 5, true) + zmodemHexHeader(ZFIN, 0) + "OO");
        QVERIFY2(rx.ok, qPrintable(rx.text));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"a.bin"});
        QFile stored(dir.filePath("a.bin"));
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), QByteArray("hello"));
    }

    void smallHeadersAreAnswered_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("ZSINIT") << zmodemBinaryHeader(ZSINIT, 0, true) + zmodemSubpacket(QByteArray(1, '\0'), ZCRCW, true)
                                << zmodemHexHeader(ZACK, 0);
        QTest::newRow("ZSINIT as hex") << zmodemHexHeader(ZSINIT, 0x40) + zmodemSubpacket(QByteArray(1, '\0'), ZCRCW, false)
                                       << zmodemHexHeader(ZACK, 0);
        QTest::newRow("ZFREECNT") << zmodemHexHeader(ZFREECNT, 0) << zmodemHexHeader(ZACK, 0);
        QTest::newRow("ZDATA before a file") << zmodemBinaryHeader(ZDATA, 0, true) << zmodemHexHeader(ZRINIT, receiverFlags);
        QTest::newRow("ZNAK resends") << zmodemHexHeader(ZNAK, 0) << zmodemHexHeader(ZRINIT, receiverFlags);
    }
    void smallHeadersAreAnswered()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, answer);
        Recorder rx;
        rx.engine.receive(zmodemHexHeader(ZRQINIT, 0));
        rx.take();
        rx.engine.feed(input);
        QCOMPARE(rx.take(), answer);
    }

    void aFileOf4GiBIsRefused()
    {
        QTemporaryDir dir;
        Recorder rx;
        rx.engine.downloadDirectory = dir.path();
        rx.engine.receive(fileFrame("huge.iso", "4294967296 0 100644"));
        QCOMPARE(rx.results, 1);
        QVERIFY(!rx.ok);
        QCOMPARE(rx.text, QString("Zmodem: huge.iso is 4 GiB or larger; Zmodem cannot carry files of that size."));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
    }

    // --- uploads ---

    void anUploadSendsTheFileInKiBSubpackets()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("a.txt");
        QVERIFY(writeFile(path, pattern(3000)));
        const QDateTime modified = QDateTime::fromSecsSinceEpoch(1700000000);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
        }
        Recorder tx;
        tx.engine.upload({path}, receiverInit());
        QList<WireFrame> frames = tx.frames();
        QCOMPARE(frames.size(), 2);
        QCOMPARE(frames[0].form, WireFrame::Bin32);
        QCOMPARE(frames[0].type, int(ZFILE));
        QCOMPARE(frames[0].argument, binaryFile);
        QCOMPARE(frames[1].data, QByteArray("a.txt\0" "3000 14524770400 100644 0 1 3000\0", 39));
        QCOMPARE(frames[1].end, ZCRCW);
        QVERIFY(frames[1].crcGood);

        tx.engine.feed(zmodemHexHeader(ZRPOS, 0));
        frames = tx.frames();
        QCOMPARE(frames.size(), 5);
        QCOMPARE(frames[0].type, int(ZDATA));
        QCOMPARE(frames[0].argument, quint32(0));
        QCOMPARE(frames[1].data.size(), 1024);
        QCOMPARE(frames[1].end, ZCRCG);
        QCOMPARE(frames[2].data.size(), 1024);
        QCOMPARE(frames[2].end, ZCRCG);
        QCOMPARE(frames[3].data.size(), 952);
        QCOMPARE(frames[3].end, ZCRCE);
        QCOMPARE(frames[1].data + frames[2].data + frames[3].data, pattern(3000));
        QCOMPARE(frames[4].type, int(ZEOF));
        QCOMPARE(frames[4].argument, quint32(3000));

        tx.engine.feed(receiverInit());
        QCOMPARE(tx.take(), zmodemHexHeader(ZFIN, 0));
        tx.engine.feed(zmodemHexHeader(ZFIN, 0));
        QCOMPARE(tx.take(), QByteArray("OO"));
        QCOMPARE(tx.results, 1);
        QVERIFY(tx.ok);
        QVERIFY2(tx.text.endsWith(" s: " + path), qPrintable(tx.text));
        QVERIFY(QFileInfo::exists(path));  // the source stays where it was
    }

    void anEmptyFileIsOneEmptySubpacket()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("e"), QByteArray()));
        Recorder tx;
        tx.engine.upload({dir.filePath("e")}, receiverInit() + zmodemHexHeader(ZRPOS, 0));
        const QList<WireFrame> frames = tx.frames();
        QCOMPARE(frames.size(), 5);
        QCOMPARE(frames[3].data, QByteArray());
        QCOMPARE(frames[3].end, ZCRCE);
        QCOMPARE(frames[4].type, int(ZEOF));
        QCOMPARE(frames[4].argument, quint32(0));
    }

    void aLargeUploadWaitsForAcknowledgement()
    {
        QTemporaryDir dir;
        const QByteArray content = pattern(200 * 1024);
        QVERIFY(writeFile(dir.filePath("big"), content));
        Recorder tx;
        tx.engine.upload({dir.filePath("big")}, receiverInit());
        tx.take();
        tx.engine.feed(zmodemHexHeader(ZRPOS, 0));
        // The pump runs until the window is full, and stops there.
        const auto dataSent = [&tx] {
            qsizetype size = 0;
            for (const WireFrame &frame : WireReader(tx.sent).frames())
                size += frame.form == WireFrame::Data ? frame.data.size() : 0;
            return size;
        };
        QTRY_VERIFY_WITH_TIMEOUT(dataSent() >= 64 * 1024, 10000);
        QList<WireFrame> frames = tx.frames();
        QByteArray received;
        for (const WireFrame &frame : frames) {
            if (frame.form != WireFrame::Data)
                continue;
            QCOMPARE(frame.end, ((received.size() / 1024) + 1) % 8 == 0 ? ZCRCQ : ZCRCG);
            received += frame.data;
        }
        QCOMPARE(received.size(), 64 * 1024);  // more than 65535 bytes unacknowledged stop the stream
        QCOMPARE(received, content.left(received.size()));

        tx.engine.feed(zmodemHexHeader(ZACK, 64 * 1024));
        QTRY_VERIFY(!tx.sent.isEmpty());
        QTest::qWait(20);
        // The stream goes on where it stopped, without a new header.
        frames = WireReader(zmodemBinaryHeader(ZDATA, 0, true) + tx.take()).frames();
        QCOMPARE(frames.value(1).data, content.mid(64 * 1024, 1024));

        tx.engine.feed(zmodemHexHeader(ZRPOS, 4096));  // the receiver lost something: back to 4096
        frames = tx.frames();
        QCOMPARE(frames.first().type, int(ZDATA));
        QCOMPARE(frames.first().argument, quint32(4096));
        QCOMPARE(frames[1].data, content.mid(4096, 1024));
    }

    void aReceiverWithoutCrc32GetsCrc16()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("a"), "abc"));
        Recorder tx;
        tx.engine.upload({dir.filePath("a")}, receiverInit(false) + zmodemHexHeader(ZRPOS, 0));
        const QList<WireFrame> frames = tx.frames();
        QCOMPARE(frames.size(), 5);
        for (const WireFrame &frame : frames) {
            QVERIFY(frame.form != WireFrame::Bin32);
            QVERIFY(frame.crcGood);
        }
    }

    void skippedAndUnreadableFilesAreNotListed()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("a"), "abc"));
        Recorder tx;
        tx.engine.upload({dir.filePath("missing"), dir.filePath("a")}, receiverInit());
        QCOMPARE(tx.frames().size(), 2);
        tx.engine.feed(zmodemHexHeader(ZSKIP, 0));
        QCOMPARE(tx.take(), zmodemHexHeader(ZFIN, 0));
        tx.engine.feed(zmodemHexHeader(ZFIN, 0));
        QVERIFY(tx.ok);
        QCOMPARE(tx.text, QString("Zmodem: nothing transferred."));
        QVERIFY(QFileInfo::exists(dir.filePath("a")));
    }

    void aCommandIsIgnoredWhileUploading()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("a"), "abc"));
        Recorder tx;
        tx.engine.upload({dir.filePath("a")}, receiverInit());
        tx.take();
        tx.engine.feed(zmodemBinaryHeader(ZCOMMAND, 0, true) + zmodemSubpacket("ls", ZCRCW, true));
        QCOMPARE(tx.results, 0);
        QCOMPARE(tx.take(), QByteArray());
    }

    void anUploadOf4GiBIsRefused()
    {
        QTemporaryDir dir;
        QFile huge(dir.filePath("huge"));
        QVERIFY(huge.open(QIODevice::WriteOnly));
        if (!huge.resize(qint64(1) << 32))
            QSKIP("this file system cannot hold a sparse 4 GiB file");
        huge.close();
        Recorder tx;
        tx.engine.upload({huge.fileName()}, receiverInit());
        QCOMPARE(tx.take(), abortSequence);
        QTRY_COMPARE(tx.results, 1);
        QVERIFY(!tx.ok);
        QCOMPARE(tx.text, "Zmodem: " + huge.fileName() + " is 4 GiB or larger; Zmodem cannot carry files of that size.");
    }

    void aReadErrorFailsTheUpload()
    {
        // Memory of this process opens like a file, but reading from offset 0 fails (EIO).
        const QString path = "/proc/self/mem";
        QFile probe(path);
        char byte = 0;
        if (!probe.open(QIODevice::ReadOnly) || probe.read(&byte, 1) != -1)
            QSKIP("no file here opens but fails to read");
        probe.close();
        Recorder tx;
        tx.engine.upload({path}, receiverInit() + zmodemHexHeader(ZRPOS, 0));
        QTRY_COMPARE(tx.results, 1);
        QVERIFY(!tx.ok);
        QVERIFY2(tx.text.startsWith("Zmodem: Could not read " + path + ": "), qPrintable(tx.text));
        QVERIFY(tx.sent.endsWith(abortSequence));
    }

    void aReceiverAskingForEscapedControlsGetsThem()
    {
        QTemporaryDir dir;
        QByteArray all;
        for (int c = 0; c < 256; ++c)
            all.append(char(c));
        QVERIFY(writeFile(dir.filePath("all"), all));
        Recorder tx;
        tx.engine.upload({dir.filePath("all")}, zmodemHexHeader(ZRINIT, receiverFlags | escapeControlFlag));
        tx.take();
        tx.engine.feed(zmodemHexHeader(ZRPOS, 0));
        const QByteArray wire = tx.take();
        QCOMPARE(WireReader::bareControlBytes(wire), 0);
        QCOMPARE(WireReader(wire).frames().value(1).data, all);
    }

    void aCancelFromTheProgressHandlerSendsNothingAfterTheAbort()
    {
        QTemporaryDir dir;
        Recorder rx;
        rx.engine.downloadDirectory = dir.path();
        rx.engine.onProgress = [&](const QString &, qint64 done, qint64) {
            if (done > 0)
                rx.engine.cancel("Transfer cancelled.");
        };
        rx.engine.receive(fileFrame("a.bin") + zmodemBinaryHeader(ZDATA, 0, true));
        rx.take();
        rx.engine.feed(zmodemSubpacket("abc", ZCRCW, true) + "$ ");
        QCOMPARE(rx.take(), abortSequence);
        QCOMPARE(rx.results, 1);
        QVERIFY(rx.leftover.endsWith("$ "));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
    }

    // --- peers that stop answering ---

    void aPeerThatPrintsAndFallsSilentEndsTheTransfer_data()
    {
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QStringList>("confirmed");  // indexes into the uploads, or download names
        const QString aNotSent = "Zmodem: The receiver ended before a.txt was sent.";
        QTest::newRow("upload, first file announced") << Phase::UploadStart << false << aNotSent << QStringList();
        QTest::newRow("upload, mid-file") << Phase::UploadMidFile << false << aNotSent << QStringList();
        QTest::newRow("upload, end of file sent") << Phase::UploadFileEnd << false << aNotSent << QStringList();
        QTest::newRow("upload, every block acknowledged, end of file sent")
            << Phase::UploadFileEndAcknowledged << false
            << "Zmodem: The receiver ended before it confirmed a.txt. Every block of a.txt was acknowledged, so it "
               "may be whole: check it on the receiving side."
            << QStringList();
        QTest::newRow("upload, second file announced")
            << Phase::UploadBetweenFiles << false << "Zmodem: The receiver ended before b.txt was sent."
            << QStringList{"0"};
        // Every file was confirmed; only the receiver's goodbye is missing.
        QTest::newRow("upload, end of batch sent")
            << Phase::UploadBatchEnd << true << "Zmodem: 2 file(s) in " << QStringList{"0", "1"};
        QTest::newRow("download, receiver ready")
            << Phase::DownloadStart << false << "Zmodem: The sender ended before it sent a file." << QStringList();
        QTest::newRow("download, mid-file")
            << Phase::DownloadMidFile << false << "Zmodem: The sender ended before x.bin was complete."
            << QStringList();
        QTest::newRow("download, between files")
            << Phase::DownloadBetweenFiles << true << "the sender did not end the batch" << QStringList{"x.bin"};
    }

    // The shell of a killed peer speaks where the protocol's answer was due: its words
    // reach the screen at once, nothing more goes out, and the transfer ends after the
    // wait, naming only the files the peer confirmed.
    void aPeerThatPrintsAndFallsSilentEndsTheTransfer()
    {
        QFETCH(Phase, phase);
        QFETCH(bool, ok);
        QFETCH(QString, result);
        QFETCH(QStringList, confirmed);
        QTemporaryDir dir;
        Recorder peer;
        const QStringList uploads = bringTo(peer, phase, dir);
        QTest::qWait(20);  // an upload's stream fills its window
        QCOMPARE(peer.results, 0);
        peer.take();

        QElapsedTimer waited;
        waited.start();
        peer.engine.feed(shellAfterKill);
        QCOMPARE(peer.shown, shellAfterKill);
        QCOMPARE(peer.results, 0);
        QTRY_COMPARE_WITH_TIMEOUT(peer.results, 1, resultBoundMs);
        QVERIFY2(waited.elapsed() < protocolWaitMs, "the wait after text was the protocol's silence");
        QCOMPARE(peer.ok, ok);
        QVERIFY2(peer.text.startsWith(result) || (ok && peer.text.contains(result)), qPrintable(peer.text));
        QStringList named;
        for (const QString &file : confirmed)
            named << (phase < Phase::DownloadStart ? uploads.value(file.toInt()) : dir.filePath("in/" + file));
        const bool upload = phase < Phase::DownloadStart;
        if (!ok)
            QCOMPARE(peer.text, result + xferListed(upload ? "Confirmed" : "Received", named));
        else
            QVERIFY2(peer.text.contains(named.join(", ")), qPrintable(peer.text));
        // Only what the window had left may still have gone out, and no header again.
        const QByteArray after = peer.take();
        QVERIFY2(after.size() <= (phase == Phase::UploadMidFile ? 65 * 1024 : 0), qPrintable(QString::number(after.size())));
        QCOMPARE(peer.sendsAfterResult, 0);
        QCOMPARE(QDir(dir.filePath("in")).entryList({"*.part"}, QDir::Files), QStringList());
    }

    void aSenderGoneInsideASubpacketEndsAtTheTimeOut_data()
    {
        QTest::addColumn<QByteArray>("lastSent");
        QTest::newRow("after a data byte") << QByteArray();
        // The shell's first letter then reads as an escaped control character.
        QTest::newRow("right after a ZDLE") << QByteArray(1, char(ZDLE));
        QTest::newRow("after an escaped byte") << QByteArray("\x18X");
    }

    // sz killed inside a subpacket: its shell's words end up in the frame, and the
    // protocol's own time-out finds the frame unfinished, with no header sent again.
    void aSenderGoneInsideASubpacketEndsAtTheTimeOut()
    {
        QFETCH(QByteArray, lastSent);
        QTemporaryDir dir;
        Recorder peer;
        bringTo(peer, Phase::DownloadInsideSubpacket, dir);
        peer.engine.feed(lastSent + "Killed\r\nready$ ");
        QCOMPARE(peer.results, 0);
        QTRY_COMPARE_WITH_TIMEOUT(peer.results, 1, resultBoundMs);
        QVERIFY(!peer.ok);
        QCOMPARE(peer.text, QString("Zmodem: The sender ended before x.bin was complete."));
        QCOMPARE(peer.sent, QByteArray());
        QVERIFY2(peer.shown.endsWith("Killed\r\nready$ "), peer.shown.constData());
        QCOMPARE(QDir(dir.filePath("in")).entryList(QDir::Files), QStringList());
    }

    // A shell that echoes the stream back keeps printing; its bytes must not keep the
    // transfer alive.
    void aShellThatKeepsPrintingDoesNotHoldTheLine_data() { bothWays(Phase::UploadFileEnd, Phase::DownloadMidFile); }

    void aShellThatKeepsPrintingDoesNotHoldTheLine()
    {
        QFETCH(Phase, phase);
        QTemporaryDir dir;
        Recorder peer;
        bringTo(peer, phase, dir);
        QElapsedTimer printing;
        printing.start();
        while (peer.results == 0 && printing.elapsed() < resultBoundMs) {
            peer.engine.feed("bash: touch: command not found\r\n");
            QTest::qWait(answerWaitMs / 6);
        }
        QCOMPARE(peer.results, 1);
        QVERIFY(!peer.ok);
        QCOMPARE(peer.sent, QByteArray());
        QCOMPARE(peer.sendsAfterResult, 0);
    }

    // lrzsz prints status lines right before its answers: text that an answer follows
    // is the peer talking, and the transfer goes on to its end.
    void aPeerThatPrintsBeforeItsAnswerIsHeardOut_data() { bothWays(Phase::UploadFileEnd, Phase::DownloadStart); }

    void aPeerThatPrintsBeforeItsAnswerIsHeardOut()
    {
        QFETCH(Phase, phase);
        QTemporaryDir dir;
        Recorder peer;
        bringTo(peer, phase, dir);
        peer.engine.feed("\r\nrz: Transfer complete\r\n");
        QTest::qWait(answerWaitMs / 3);
        QCOMPARE(peer.results, 0);
        if (phase == Phase::UploadFileEnd) {
            peer.engine.feed(receiverInit() + zmodemHexHeader(ZRPOS, 0));
        } else {
            peer.engine.feed(fileFrame("x.bin", "3") + zmodemBinaryHeader(ZDATA, 0, true)
                             + zmodemSubpacket("abc", ZCRCE, true) + zmodemBinaryHeader(ZEOF, 3, true));
        }
        QTest::qWait(3 * answerWaitMs);  // the wait after the text would be over by now
        QCOMPARE(peer.results, 0);
        peer.take();
        peer.engine.feed(phase == Phase::UploadFileEnd ? receiverInit() : zmodemHexHeader(ZFIN, 0));
        peer.engine.feed(zmodemHexHeader(ZFIN, 0) + "OO");
        QTRY_COMPARE(peer.results, 1);
        QVERIFY2(peer.ok, qPrintable(peer.text));
        QVERIFY2(peer.shown.contains("rz: Transfer complete"), peer.shown.constData());
    }

    // The abort sequence is for a peer known to be Zmodem; once text came where its
    // answer was due, the line may be a shell's, and the CANs would be keys to it.
    void aCancelAfterUnansweredTextSendsNoAbort_data()
    {
        QTest::addColumn<QByteArray>("heard");
        QTest::addColumn<QByteArray>("abort");
        QTest::newRow("peer speaking the protocol") << QByteArray() << abortSequence;
        QTest::newRow("text since its last frame") << shellAfterKill << QByteArray();
        QTest::newRow("text then a frame") << shellAfterKill + zmodemHexHeader(ZRPOS, 0) << abortSequence;
        // A peer that prints between its frames (sz -vv): its last text is its own.
        QTest::newRow("text between frames") << "\rBytes Sent: 1024" + zmodemHexHeader(ZACK, 1024) + "\rBytes Sent: 2048"
                                             << abortSequence;
    }

    void aCancelAfterUnansweredTextSendsNoAbort()
    {
        QFETCH(QByteArray, heard);
        QFETCH(QByteArray, abort);
        QTemporaryDir dir;
        Recorder peer;
        bringTo(peer, Phase::UploadStart, dir);
        peer.engine.feed(heard);
        peer.take();
        peer.engine.cancel("Transfer cancelled.");
        const QByteArray sent = peer.take();
        QVERIFY2(abort.isEmpty() ? !sent.contains('\x18') : sent.endsWith(abort), sent.toHex().constData());
        QTRY_COMPARE(peer.results, 1);
        QCOMPARE(peer.text, QString("Zmodem: Transfer cancelled."));
    }

    // --- after a cancel ---

    // What the peer sent before it read the cancel arrives afterwards: a receiver's answer
    // to ZEOF, its goodbye, a sender's next file. It is no new transfer and no one's text;
    // only the same request made again since the cancel went out gets the cancel again,
    // whenever it comes: the peer is still there, waiting for its answer.
    void aLateFrameIsTakenOutAndAnsweredOnlyWhenAskedAgain_data()
    {
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<QByteArray>("late");
        QTest::newRow("upload, the answer to ZEOF") << Phase::UploadFileEnd << receiverInit();
        QTest::newRow("upload, the receiver's goodbye") << Phase::UploadBatchEnd << zmodemHexHeader(ZFIN, 0);
        QTest::newRow("upload, data asked for again") << Phase::UploadMidFile << zmodemHexHeader(ZRPOS, 8192);
        QTest::newRow("download, the next file") << Phase::DownloadBetweenFiles << fileFrame("y.bin");
        QTest::newRow("download, the sender's start") << Phase::DownloadStart << zmodemHexHeader(ZRQINIT, 0);
    }
    void aLateFrameIsTakenOutAndAnsweredOnlyWhenAskedAgain()
    {
        QFETCH(Phase, phase);
        QFETCH(QByteArray, late);
        QTemporaryDir dir;
        Recorder peer;
        qint64 now = 1000000;
        QVERIFY(cancelledAt(peer, phase, dir, now).endsWith(abortSequence));
        QVERIFY(peer.engine.listensAfterCancel());

        // On its way before the peer read the cancel.
        QVERIFY(onlyFlowControl(peer.engine.heardAfterCancel(late)));
        QCOMPARE(peer.take(), QByteArray());
        // It asks again, at once or after its time-out: it did not get the cancel.
        QVERIFY(onlyFlowControl(peer.engine.heardAfterCancel(late)));
        QCOMPARE(peer.take(), abortSequence);
        // What comes next may have been on its way as that went out; asked again, it is
        // answered again.
        now += 10000;
        QVERIFY(onlyFlowControl(peer.engine.heardAfterCancel(late)));
        QCOMPARE(peer.take(), QByteArray());
        QVERIFY(onlyFlowControl(peer.engine.heardAfterCancel(late)));
        QCOMPARE(peer.take(), abortSequence);
        QTRY_COMPARE(peer.results, 1);
        QCOMPARE(peer.text, QString("Zmodem: Transfer cancelled."));
    }

    // A cancel held back after text that looked like a shell's is owed to the peer the
    // moment it asks: a whole, checked frame says it is there.
    void aWithheldCancelGoesToTheFirstRequest()
    {
        QTemporaryDir dir;
        Recorder peer;
        bringTo(peer, Phase::UploadFileEnd, dir);
        qint64 now = 1000000;
        peer.engine.afterCancel.now = [&now] { return now; };
        peer.engine.feed("\r\nrz: writing\r\n");
        peer.engine.cancel("Transfer cancelled.");
        QCOMPARE(peer.take(), QByteArray());
        now += 2000;
        QVERIFY(onlyFlowControl(peer.engine.heardAfterCancel(receiverInit())));
        QCOMPARE(peer.take(), abortSequence);
        now += 200;
        QVERIFY(onlyFlowControl(peer.engine.heardAfterCancel(receiverInit())));
        QCOMPARE(peer.take(), QByteArray());  // its second copy was on its way
    }

    // Only the request the peer made before, made again, is the peer asking again, however
    // soon and whatever frames came between; another request, or text, is not. No time
    // decides it.
    void onlyTheSameRequestAgainGetsTheCancelAgain_data()
    {
        QTest::addColumn<QByteArray>("first");   // right after the cancel
        QTest::addColumn<QByteArray>("before");  // then, empty: nothing
        QTest::addColumn<QByteArray>("then");
        QTest::addColumn<bool>("answered");
        const QByteArray none;
        QTest::newRow("the same again") << receiverInit() << none << receiverInit() << true;
        QTest::newRow("another request") << receiverInit() << none << zmodemHexHeader(ZRPOS, 0) << false;
        QTest::newRow("the same again after other frames")
                << receiverInit() << zmodemHexHeader(ZACK, 0) << receiverInit() << true;
        QTest::newRow("the same again after text") << receiverInit() << QByteArray("rz waiting\r\n") << receiverInit()
                                                   << true;
        QTest::newRow("text between two others") << receiverInit() << QByteArray("\x18rz\r\n")
                                                  << zmodemHexHeader(ZRPOS, 0) << false;
        QTest::newRow("a damaged copy") << receiverInit() << none << receiverInit().replace(10, 1, "f") << false;
    }
    void onlyTheSameRequestAgainGetsTheCancelAgain()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, then);
        QFETCH(bool, answered);
        QTemporaryDir dir;
        Recorder peer;
        qint64 now = 1000000;
        QVERIFY(cancelledAt(peer, Phase::UploadFileEnd, dir, now).endsWith(abortSequence));
        peer.engine.heardAfterCancel(first);
        if (!before.isEmpty())
            peer.engine.heardAfterCancel(before);
        peer.engine.heardAfterCancel(then);
        QCOMPARE(peer.take(), answered ? abortSequence : QByteArray());
    }

    // A download cancelled inside the file's data: the subpackets still on their way,
    // the one cut at the cancel with them, verify and are taken out, however much their
    // text looks like a prompt. The last one, cut where the sender left, verifies never:
    // it and the prompt after it are held while the sender may still be heard, then go
    // to the screen whole.
    void theDataOnItsWayAfterACancelIsTakenOut()
    {
        QTemporaryDir dir;
        Recorder peer;
        bringTo(peer, Phase::DownloadMidFile, dir);
        peer.engine.setTimeouts(protocolWaitMs, answerWaitMs, heardWaitMs);
        peer.engine.feed(zmodemBinaryHeader(ZDATA, 1024, true) + zmodemSubpacket(pattern(1024), ZCRCG, true)
                         + zmodemSubpacket(pattern(1024), ZCRCG, true).left(300));
        peer.engine.cancel("Transfer cancelled.");
        QVERIFY(peer.take().endsWith(abortSequence));
        QByteArray passed;
        const QByteArray text = QByteArray("$ ls\n> \n# \n% ").repeated(200);  // a text file of prompts
        passed += peer.engine.heardAfterCancel(zmodemSubpacket(pattern(1024), ZCRCG, true).mid(300));
        passed += peer.engine.heardAfterCancel(zmodemSubpacket(text, ZCRCG, true));
        const QByteArray cut = zmodemSubpacket(text, ZCRCG, true).left(700);
        passed += peer.engine.heardAfterCancel(cut + "$ ");
        passed += peer.engine.heardAfterCancel("\r\nready$ ");
        QCOMPARE(passed, QByteArray());
        QVERIFY(peer.engine.peerStopping());
        QTRY_COMPARE_WITH_TIMEOUT(peer.shown, cut + "$ \r\nready$ ", 3 * heardWaitMs);
        QVERIFY(!peer.engine.peerStopping());
        QCOMPARE(peer.engine.takenAfterCancel(), zmodemSubpacket(pattern(1024), ZCRCG, true).size() - 300
                                                     + zmodemSubpacket(text, ZCRCG, true).size());
        QCOMPARE(peer.take(), QByteArray());
    }

    // A ZDLE followed by what no sender escapes to breaks the subpacket cut at the cancel:
    // it can never verify, and the sender's last words and its shell's show at once.
    void aBrokenEscapeInTheCutSubpacketShowsWhatFollowsAtOnce()
    {
        QTemporaryDir dir;
        Recorder peer;
        bringTo(peer, Phase::DownloadMidFile, dir);
        peer.engine.setTimeouts(protocolWaitMs, answerWaitMs, 600000);
        peer.engine.feed(zmodemBinaryHeader(ZDATA, 1024, true) + zmodemSubpacket(pattern(1024), ZCRCG, true).left(300));
        peer.engine.cancel("Transfer cancelled.");
        QVERIFY(peer.take().endsWith(abortSequence));
        const QByteArray words = "\r\r\nTransfer incomplete\r\nready$ ";
        const QByteArray passed = peer.engine.heardAfterCancel(zmodemSubpacket(pattern(1024), ZCRCG, true).mid(300, 200)
                                                               + "\x18\x0d" + words);
        QVERIFY2(passed.endsWith("\x0d" + words), passed.toHex(' ').constData());
        QCOMPARE(peer.take(), QByteArray());
    }

    // A shell's output after the cut subpacket is shown whole and in order: what the
    // subpacket can no longer hold at once, the rest once the sender is no longer heard.
    void aShellsOutputAfterACutSubpacketIsShownWhole_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("waitMs");  // how long the engine waits for a sender no longer heard
        QByteArray lines;
        for (int n = 1; n <= 3000; ++n)
            lines += QByteArray::number(n) + "\r\n";
        QTest::newRow("a program's few lines, then the prompt") << QByteArray("one\r\ntwo\r\nready$ ") << heardWaitMs;
        QTest::newRow("more than a subpacket holds") << "seq 1 3000\r\n" + lines + "ready$ " << 600000;
    }
    void aShellsOutputAfterACutSubpacketIsShownWhole()
    {
        QFETCH(QByteArray, output);
        QFETCH(int, waitMs);
        QTemporaryDir dir;
        Recorder peer;
        bringTo(peer, Phase::DownloadMidFile, dir);
        peer.engine.setTimeouts(protocolWaitMs, answerWaitMs, waitMs);
        const QByteArray data = zmodemSubpacket(pattern(1024), ZCRCG, true);
        peer.engine.feed(zmodemBinaryHeader(ZDATA, 1024, true) + data.left(200));
        peer.engine.cancel("Transfer cancelled.");
        QVERIFY(peer.take().endsWith(abortSequence));
        const QByteArray late = data.mid(200, 300) + output;
        QByteArray passed;
        for (qsizetype at = 0; at < late.size(); at += 1000)
            passed += peer.engine.heardAfterCancel(late.mid(at, 1000));
        QTRY_COMPARE_WITH_TIMEOUT(passed + peer.shown, late, 3 * heardWaitMs);
        QCOMPARE(peer.take(), QByteArray());
    }

    // sz reads an answer that sets it streaming together with what follows it, and then
    // streams without looking at what it read: a cancel right behind the answer is seen
    // only at the file's end. It goes with the sender's next header, the proof that it
    // read the answer, and not with the data it streamed before that.
    void aCancelRightAfterAnAnswerThatStartsAStreamWaitsForTheHeader_data()
    {
        QTest::addColumn<QByteArray>("before");    // read before the cancel: ends in our answer
        QTest::addColumn<QByteArray>("answer");    // what we sent in answer
        QTest::addColumn<QByteArray>("streamed");  // late, before the header
        QTest::addColumn<QByteArray>("header");
        const QByteArray ack = zmodemHexHeader(ZACK, 2048);
        QTest::newRow("the ZACK of a ZCRCW")
                << zmodemBinaryHeader(ZDATA, 1024, true) + zmodemSubpacket(pattern(1024), ZCRCW, true) << ack
                << QByteArray() << zmodemBinaryHeader(ZDATA, 2048, true);
        QByteArray damaged = zmodemSubpacket(pattern(1024), ZCRCG, true);
        damaged = damaged.left(damaged.lastIndexOf(QByteArray("\x18i", 2)) + 2) + "\x01\x02\x03\x04";  // a bad check
        QTest::newRow("a ZRPOS after damage")
                << zmodemBinaryHeader(ZDATA, 1024, true) + damaged << zmodemHexHeader(ZRPOS, 1024)
                << zmodemSubpacket(pattern(1024), ZCRCG, true) + zmodemSubpacket(pattern(1000), ZCRCG, true)
                           + zmodemSubpacket(QByteArray(), ZCRCE, true)  // as sz leaves its stream
                << zmodemBinaryHeader(ZDATA, 1024, true);
    }
    void aCancelRightAfterAnAnswerThatStartsAStreamWaitsForTheHeader()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, streamed);
        QFETCH(QByteArray, header);
        QTemporaryDir dir;
        Recorder peer;
        bringTo(peer, Phase::DownloadMidFile, dir);
        peer.engine.feed(before);
        const QByteArray answered = peer.take();
        QVERIFY2(answered.endsWith(answer), answered.constData());
        peer.engine.cancel("Transfer cancelled.");
        QCOMPARE(peer.take(), QByteArray());
        peer.engine.heardAfterCancel(streamed);
        QCOMPARE(peer.take(), QByteArray());
        QCOMPARE(peer.engine.heardAfterCancel(header + zmodemSubpacket(pattern(1024), ZCRCG, true)), QByteArray());
        QCOMPARE(peer.take(), abortSequence);
        // Streamed on past it, the sender is not answered again.
        QCOMPARE(peer.engine.heardAfterCancel(zmodemSubpacket(pattern(1024), ZCRCG, true)), QByteArray());
        QCOMPARE(peer.take(), QByteArray());
        QTRY_COMPARE(peer.results, 1);
        QCOMPARE(peer.text, QString("Zmodem: Transfer cancelled."));
    }

    // A cancel held back after text is owed to the first frame that verifies, whatever
    // frame it is: a sender that prints its progress between its subpackets streams on
    // until it reads the cancel.
    void aWithheldCancelGoesWithTheNextFrameOfAnyKind()
    {
        QTemporaryDir dir;
        Recorder peer;
        bringTo(peer, Phase::DownloadMidFile, dir);
        peer.engine.feed(zmodemBinaryHeader(ZDATA, 1024, true) + zmodemSubpacket(pattern(1024), ZCRCW, true));
        peer.engine.feed("\rBytes Sent:   2048   BPS:8192");
        peer.take();
        peer.engine.cancel("Transfer cancelled.");
        QCOMPARE(peer.take(), QByteArray());
        QCOMPARE(peer.engine.heardAfterCancel(zmodemBinaryHeader(ZDATA, 2048, true)), QByteArray());
        QCOMPARE(peer.take(), abortSequence);
        QCOMPARE(peer.engine.heardAfterCancel(zmodemSubpacket(pattern(1024), ZCRCG, true)), QByteArray());
        QCOMPARE(peer.take(), QByteArray());  // on its way before the sender read it
    }

    // A sender that prints its progress between its subpackets (sz -vv): the words are
    // shown, and the subpackets around them verify and are taken out.
    void aSendersProgressBetweenItsSubpacketsIsShown()
    {
        QTemporaryDir dir;
        Recorder peer;
        bringTo(peer, Phase::DownloadMidFile, dir);
        peer.engine.feed(zmodemBinaryHeader(ZDATA, 1024, true) + zmodemSubpacket(pattern(1024), ZCRCG, true).left(100));
        peer.engine.cancel("Transfer cancelled.");
        const QByteArray progress = "\rBytes Sent:   2048/33554432   BPS:8192    ETA 02:40  ";
        const QByteArray late = zmodemSubpacket(pattern(1024), ZCRCG, true).mid(100) + progress
                                + zmodemSubpacket(pattern(1000), ZCRCG, true) + progress
                                + zmodemSubpacket(pattern(10), ZCRCE, true) + "\r\nready$ ";
        QCOMPARE(peer.engine.heardAfterCancel(late), progress + progress + "\r\nready$ ");
    }

    // The line falls silent inside the subpacket cut at the cancel, long enough for what
    // is held to go to the screen, and then the sender streams on: the reader finds the
    // stream again at the next subpacket end that verifies, and of the file no more than
    // the cut subpacket and that one reaches the screen.
    void theStreamAfterASilenceInTheCutSubpacketIsFoundAgain_data()
    {
        QTest::addColumn<bool>("crc32");
        QTest::addColumn<bool>("text");
        QTest::newRow("CRC-32, binary") << true << false;
        QTest::newRow("CRC-32, a text file of prompts") << true << true;
        QTest::newRow("CRC-16, binary") << false << false;
    }
    void theStreamAfterASilenceInTheCutSubpacketIsFoundAgain()
    {
        QFETCH(bool, crc32);
        QFETCH(bool, text);
        QTemporaryDir dir;
        Recorder peer;
        bringTo(peer, Phase::DownloadMidFile, dir);
        const qint64 now = 1000000;
        peer.engine.afterCancel.now = [now] { return now; };
        peer.engine.setTimeouts(protocolWaitMs, answerWaitMs, heardWaitMs);
        const QByteArray data = text ? QByteArray("$ ls\n> \n# \n% ").repeated(80).left(1024) : pattern(1024);
        const QByteArray cut = zmodemSubpacket(data, ZCRCG, crc32);
        peer.engine.feed(zmodemBinaryHeader(ZDATA, 1024, crc32) + cut.left(300));
        peer.engine.cancel("Transfer cancelled.");
        QVERIFY(peer.take().endsWith(abortSequence));
        QCOMPARE(peer.engine.heardAfterCancel(cut.mid(300, 400)), QByteArray());
        // Nothing more comes for a while: the held part of the subpacket is shown.
        QTRY_COMPARE_WITH_TIMEOUT(peer.shown, cut.mid(300, 400), 10 * heardWaitMs);
        QByteArray late = cut.mid(700);
        QByteArray rest;
        for (int n = 0; n < 20; ++n)
            rest += zmodemSubpacket(data, ZCRCG, crc32);
        rest += zmodemSubpacket(data.left(10), ZCRCE, crc32) + zmodemBinaryHeader(ZEOF, 1024 * 23 + 10, crc32);
        const QByteArray found = zmodemSubpacket(data, ZCRCG, crc32);  // the one it is found again at
        const QByteArray words = "\r\nready$ ";
        QByteArray passed;
        for (const QByteArray &chunk : {late, found, rest, words})
            passed += peer.engine.heardAfterCancel(chunk);
        QVERIFY2(passed.endsWith(words), passed.right(64).toHex(' ').constData());
        const QByteArray drawn = passed.chopped(words.size());
        QVERIFY2(drawn.size() <= late.size() + found.size(),
                 qPrintable(QStringLiteral("%1 bytes drawn of a stream of %2").arg(drawn.size()).arg(rest.size())));
        QCOMPARE(peer.engine.takenAfterCancel() + drawn.size() + peer.shown.size() + words.size(),
                 qint64(400 + late.size() + found.size() + rest.size() + words.size()));
        QCOMPARE(peer.take(), QByteArray());
    }

    // Data a sender streams past the cancel, however much and however late, may all have
    // been in the line's buffers before the sender read the cancel, and its shell may hold
    // the line by now: it is taken out and never answered. The same request twice is.
    void aSenderStreamingPastTheCancelIsNeverAnswered()
    {
        QTemporaryDir dir;
        Recorder peer;
        bringTo(peer, Phase::DownloadMidFile, dir);
        qint64 now = 1000000;
        peer.engine.afterCancel.now = [&now] { return now; };
        const QByteArray subpacket = zmodemSubpacket(pattern(1024), ZCRCG, true);
        peer.engine.feed(zmodemBinaryHeader(ZDATA, 1024, true) + subpacket.left(300));
        peer.engine.cancel("Transfer cancelled.");
        QVERIFY(peer.take().endsWith(abortSequence));
        QCOMPARE(peer.engine.heardAfterCancel(subpacket.mid(300) + subpacket), QByteArray());
        const QByteArray megabytes = subpacket.repeated(4 << 10);
        const qsizetype cut = 200 * subpacket.size() + 333;  // reads end inside subpackets
        for (int second = 1; second <= 20; ++second) {
            now += 1000;
            QCOMPARE(peer.engine.heardAfterCancel(megabytes.mid((second - 1) * cut, cut)), QByteArray());
            QVERIFY(peer.engine.afterCancel.peerStopping());
        }
        const qsizetype fed = 20 * cut;
        QCOMPARE(peer.engine.heardAfterCancel(megabytes.mid(fed, subpacket.size() - fed % subpacket.size())), QByteArray());
        QCOMPARE(peer.take(), QByteArray());
        // Asked the same twice, checked: the sender waits on an answer and gets the cancel.
        const QByteArray eof = zmodemBinaryHeader(ZEOF, 4096, true);
        QCOMPARE(peer.engine.heardAfterCancel(zmodemSubpacket(pattern(16), ZCRCE, true) + eof + eof), QByteArray());
        QCOMPARE(peer.take(), abortSequence);
    }

    // A download cancelled at any byte of its file's first frames, as sz streams them
    // from its first ZRPOS; sz reads the cancel somewhat later and leaves, its unsent
    // output flushed, so its stream ends anywhere. What verifies is taken out; at most the
    // subpacket it left unfinished shows, then its shell's words, whole; nothing goes to
    // the shell. Cancelled before the ZDATA header is whole, the cancel goes with it.
    void aCancelAtAnyByteOfTheStreamShowsOnlyTheShellsWords()
    {
        const qsizetype header = zmodemBinaryHeader(ZDATA, 0, true).size();
        QByteArray stream = zmodemBinaryHeader(ZDATA, 0, true);
        for (int n = 0; n < 3; ++n)
            stream += zmodemSubpacket(pattern(1024).mid(n), ZCRCG, true);
        const QByteArray words = "PEERGONE\r\nready$ ";
        const qsizetype longest = zmodemSubpacket(pattern(1024), ZCRCG, true).size();
        std::vector<qsizetype> cuts;  // every byte of the header and around each frame end
        for (qsizetype at = 0; at <= stream.size(); ++at) {
            const qsizetype end = stream.indexOf(QByteArray("\x18i", 2), std::max<qsizetype>(0, at - 8));
            if (at < 24 || (end >= 0 && end - at <= 8) || at % 101 == 0 || at == stream.size())
                cuts.push_back(at);
        }
        for (const qsizetype cut : cuts) {
            for (const qsizetype left : {stream.size(), cut + 700, cut + 1500}) {
                const qsizetype sent = std::min(left, stream.size());
                const QString where = QStringLiteral("cancelled at %1, the sender left at %2: ").arg(cut).arg(sent);
                QTemporaryDir dir;
                Recorder peer;
                // Words after a whole subpacket are held until the line is quiet: briefly here.
                peer.engine.setTimeouts(protocolWaitMs, answerWaitMs, 10);
                peer.engine.downloadDirectory = dir.filePath("in");
                peer.engine.receive(fileFrame("x.bin", "100000"));
                peer.engine.feed(stream.left(cut));
                peer.engine.cancel("Transfer cancelled.");
                QCOMPARE(peer.take().endsWith(abortSequence), cut >= header);
                QByteArray passed = peer.engine.heardAfterCancel(stream.mid(cut, sent - cut));
                QCOMPARE(peer.take(), cut < header && sent >= header ? abortSequence : QByteArray());
                passed += peer.engine.heardAfterCancel(words);
                QVERIFY2(QTest::qWaitFor([&] { return (passed + peer.shown).endsWith(words); }, 5000),
                         qPrintable(where + QString::fromLatin1((passed + peer.shown).right(60).toHex(' '))));
                const QByteArray shown = passed + peer.shown;
                QVERIFY2(shown.size() <= words.size() + (sent == stream.size() ? 0 : longest),
                         qPrintable(where + QString::number(shown.size()) + " bytes shown"));
                QCOMPARE(peer.take(), QByteArray());
            }
        }
    }

    // A sender printing its progress while its data waits in a buffer (sz -vv) puts the
    // words inside a subpacket: they are shown, and none of the file's data is, whether
    // the transfer runs (the subpacket is asked for again) or was cancelled.
    void aSendersWordsInsideASubpacketAreShownAndItsDataNever_data()
    {
        QTest::addColumn<bool>("cancelled");
        QTest::newRow("running") << false;
        QTest::newRow("cancelled") << true;
    }
    void aSendersWordsInsideASubpacketAreShownAndItsDataNever()
    {
        QFETCH(bool, cancelled);
        QTemporaryDir dir;
        Recorder peer;
        bringTo(peer, Phase::DownloadMidFile, dir);
        const QByteArray progress = "\rBytes Sent:   2048/33554432   BPS:8192    ETA 02:40  ";
        const QByteArray text = QByteArray("$ ls\n> \n# \n% ").repeated(80).left(1024);
        QByteArray broken = zmodemSubpacket(text, ZCRCG, true);
        broken.insert(500, progress);
        const QByteArray next = zmodemSubpacket(text, ZCRCG, true);
        peer.engine.feed(zmodemBinaryHeader(ZDATA, 1024, true));
        if (cancelled) {
            peer.engine.cancel("Transfer cancelled.");
            peer.take();
            QCOMPARE(peer.engine.heardAfterCancel(broken + next + zmodemSubpacket(text, ZCRCE, true) + "\r\nready$ "),
                     progress + "\r\nready$ ");
            QCOMPARE(peer.take(), QByteArray());
            return;
        }
        peer.engine.feed(broken + next + next);
        QCOMPARE(peer.shown, progress);
        QCOMPARE(WireReader(peer.take()).frames().value(0).type, int(ZRPOS));
        peer.engine.feed(zmodemBinaryHeader(ZDATA, 1024, true) + zmodemSubpacket(text, ZCRCW, true));
        QCOMPARE(peer.progress.last(), qint64(2048));
        QCOMPARE(peer.shown, progress);
    }

    // A sender past its start never asks to start again: a start request after the
    // cancel is a new program's, handed on whole, with what follows it.
    void aNewSendersStartAfterACancelIsHandedOn()
    {
        QTemporaryDir dir;
        Recorder peer;
        bringTo(peer, Phase::DownloadMidFile, dir);
        peer.engine.feed(zmodemBinaryHeader(ZDATA, 1024, true));
        peer.engine.cancel("Transfer cancelled.");
        peer.take();
        const QByteArray start = zmodemHexHeader(ZRQINIT, 0);
        QVERIFY(onlyFlowControl(peer.engine.heardAfterCancel(zmodemSubpacket(pattern(1024), ZCRCW, true) + start.left(7))));
        QCOMPARE(peer.engine.heardAfterCancel(start.mid(7) + "more"), start + "more");
        QVERIFY(!peer.engine.listensAfterCancel());
        QCOMPARE(peer.take(), QByteArray());
    }

    // The sender read the cancel inside its subpacket and gave up with its own, which
    // lrzsz writes past the data it still buffers: the abort is taken out wherever it
    // falls, the subpacket goes on around it and verifies, and nothing is answered.
    void thePeersCancelInsideItsDataTakesTheRestOfIt_data()
    {
        QTest::addColumn<bool>("endFlushedAfter");
        QTest::newRow("the subpacket's end after the cancel") << true;
        QTest::newRow("words right after the cancel") << false;
    }
    void thePeersCancelInsideItsDataTakesTheRestOfIt()
    {
        QFETCH(bool, endFlushedAfter);
        QTemporaryDir dir;
        Recorder peer;
        bringTo(peer, Phase::DownloadMidFile, dir);
        peer.engine.setTimeouts(protocolWaitMs, answerWaitMs, heardWaitMs);
        const QByteArray data = zmodemSubpacket(pattern(1024), ZCRCE, true);
        const qsizetype endAt = data.lastIndexOf(QByteArray("\x18" "h"));
        QVERIFY(endAt > 300);
        peer.engine.feed(zmodemBinaryHeader(ZDATA, 1024, true) + data.left(300));
        peer.engine.cancel("Transfer cancelled.");
        QVERIFY(peer.take().endsWith(abortSequence));
        const QByteArray peersCancel = QByteArray(10, '\x18') + QByteArray(10, '\x08');
        const QByteArray words = "\r\nsz: cancelled";
        const QByteArray prompt = "\r\nready$ ";
        QByteArray passed = peer.engine.heardAfterCancel(data.mid(300, endAt - 300) + peersCancel);
        // It says so again between its words: taken out too.
        passed += peer.engine.heardAfterCancel((endFlushedAfter ? data.mid(endAt) : QByteArray()) + words
                                               + peersCancel + prompt);
        const QByteArray cut = endFlushedAfter ? QByteArray() : data.mid(300, endAt - 300);
        QTRY_COMPARE_WITH_TIMEOUT(passed + peer.shown, cut + words + prompt, 3 * heardWaitMs);
        QVERIFY(!peer.engine.peerStopping());
        const QByteArray more = peersCancel + "printed\r\n";
        QCOMPARE(peer.engine.heardAfterCancel(more), QByteArray("printed\r\n"));
        QCOMPARE(peer.take(), QByteArray());
    }

    // A peer that keeps asking is not reading the cancels: after five the line is left alone.
    void theCancelGoesAgainAtMostFiveTimes()
    {
        QTemporaryDir dir;
        Recorder peer;
        qint64 now = 1000000;
        cancelledAt(peer, Phase::UploadFileEnd, dir, now);
        QByteArray passed;
        // Every second request is one asked again since the last cancel went out.
        for (int ask = 0; ask < 12; ++ask)
            passed += peer.engine.heardAfterCancel(receiverInit());
        QCOMPARE(peer.take(), abortSequence.repeated(5));
        QVERIFY(!peer.engine.listensAfterCancel());
        QCOMPARE(passed.count("**\x18" "B01"), 2);  // what came after the last cancel is the screen's
    }

    // The peer's own cancel or stop frame means it gave up, and is taken out; a start
    // request after either is a new program's: it passes, unanswered. Words are shown
    // and end nothing.
    void thePeersCancelEndsTheAnswers_data()
    {
        QTest::addColumn<QByteArray>("heard");
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("the peer's own cancel") << QByteArray(10, '\x18') + QByteArray(10, '\x08') << QByteArray();
        QTest::newRow("the peer's stop frame") << zmodemHexHeader(ZCAN, 0) << QByteArray("\x11");
        QTest::newRow("words, then the peer's cancel")
                << "\r\nrz: cancelled" + QByteArray(10, '\x18') + QByteArray(10, '\x08') << QByteArray("\r\nrz: cancelled");
    }
    void thePeersCancelEndsTheAnswers()
    {
        QFETCH(QByteArray, heard);
        QFETCH(QByteArray, shown);
        QTemporaryDir dir;
        Recorder peer;
        qint64 now = 1000000;
        cancelledAt(peer, Phase::UploadFileEnd, dir, now);
        QCOMPARE(peer.engine.heardAfterCancel(heard), shown);
        now += 10000;
        const QByteArray newProgram = "rz waiting to receive." + receiverInit();
        QCOMPARE(peer.engine.heardAfterCancel(newProgram), newProgram);
        QCOMPARE(peer.take(), QByteArray());
    }

    // A late frame split between two reads is held back, so the start detection after
    // it never sees its first half; a header the cancel came in the middle of is read to
    // its end, not taken for words.
    void aFrameSplitAroundTheCancelIsReadWhole_data()
    {
        QTest::addColumn<bool>("firstHalfBeforeTheCancel");
        QTest::newRow("split between two late reads") << false;
        QTest::newRow("half read when the cancel came") << true;
    }
    void aFrameSplitAroundTheCancelIsReadWhole()
    {
        QFETCH(bool, firstHalfBeforeTheCancel);
        QTemporaryDir dir;
        Recorder peer;
        bringTo(peer, Phase::UploadFileEnd, dir);
        const QByteArray late = zmodemHexHeader(ZACK, 0x3e000);
        if (firstHalfBeforeTheCancel)
            peer.engine.feed(late.left(9));
        peer.engine.cancel("Transfer cancelled.");
        if (!firstHalfBeforeTheCancel)
            QCOMPARE(peer.engine.heardAfterCancel(late.left(9)), QByteArray());
        QVERIFY(onlyFlowControl(peer.engine.heardAfterCancel(late.mid(9))));
        QVERIFY(peer.engine.listensAfterCancel());
        QVERIFY(onlyFlowControl(peer.engine.heardAfterCancel(receiverInit())));
    }

    // Listening ends with its time; a peer's acknowledgements never earn a cancel.
    void listeningEndsWithItsTimeAndAcknowledgementsGetNothing()
    {
        QTemporaryDir dir;
        Recorder peer;
        qint64 now = 1000000;
        cancelledAt(peer, Phase::UploadMidFile, dir, now);
        for (int ack = 0; ack < 4; ++ack) {
            now += 3000;
            QVERIFY(onlyFlowControl(peer.engine.heardAfterCancel(zmodemHexHeader(ZACK, 8192))));
        }
        QCOMPARE(peer.take(), QByteArray());
        now += 35000;
        QVERIFY(!peer.engine.listensAfterCancel());
        QCOMPARE(peer.engine.heardAfterCancel(receiverInit()), receiverInit());
        QCOMPARE(peer.take(), QByteArray());
    }

    // --- a sender killed at a subpacket's end ---

    // sz killed after a subpacket's frame end: its shell's words stand where the checksum
    // was due, and the check fails. They go to the screen, no ZRPOS goes into the shell,
    // and the transfer ends after the wait. A sender that is alive gets its ZRPOS.
    void aDamagedSubpacketCompletedByWordsIsShownNotAnswered_data()
    {
        QTest::addColumn<int>("crcBytesSent");  // of the checksum, before the words
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<bool>("answered");
        QTest::newRow("killed at the frame end") << 0 << shellAfterKill << false;
        QTest::newRow("killed inside the checksum") << 2 << shellAfterKill << false;
        // Line noise made the checksum text; the peer's stream goes on, or it waits.
        QTest::newRow("alive, its stream goes on") << 0 << "\r\nKi" + zmodemSubpacket("more", ZCRCG, true) << true;
        QTest::newRow("alive, waiting") << 0 << QByteArray("\r\nKi") << true;
    }
    void aDamagedSubpacketCompletedByWordsIsShownNotAnswered()
    {
        QFETCH(int, crcBytesSent);
        QFETCH(QByteArray, after);
        QFETCH(bool, answered);
        QTemporaryDir dir;
        Recorder peer;
        bringTo(peer, Phase::DownloadMidFile, dir);
        const QByteArray whole = zmodemSubpacket(pattern(1024), ZCRCG, true);
        const qsizetype end = whole.lastIndexOf(QByteArray("\x18i", 2)) + 2;
        peer.engine.feed(zmodemBinaryHeader(ZDATA, 1024, true) + whole.left(end + crcBytesSent) + after);
        if (answered) {
            QTRY_COMPARE_WITH_TIMEOUT(WireReader(peer.sent).frames().value(0).type, int(ZRPOS), 3 * answerWaitMs);
            QCOMPARE(WireReader(peer.sent).frames().value(0).argument, quint32(1024));
            QCOMPARE(peer.results, 0);
            return;
        }
        QVERIFY2(peer.shown.contains("Killed\r\nready$ "), peer.shown.constData());
        QTRY_COMPARE_WITH_TIMEOUT(peer.results, 1, resultBoundMs);
        QVERIFY(!peer.ok);
        QCOMPARE(peer.text, QString("Zmodem: The sender ended before x.bin was complete."));
        QCOMPARE(peer.sent, QByteArray());
        QCOMPARE(QDir(dir.filePath("in")).entryList(QDir::Files), QStringList());
    }

    void cancelWhileIdleDoesNothing()
    {
        Recorder idle;
        idle.engine.cancel("Transfer cancelled.");
        QTest::qWait(10);
        QCOMPARE(idle.sent, QByteArray());
        QCOMPARE(idle.results, 0);
        idle.engine.feed(zmodemHexHeader(ZRQINIT, 0));
        QCOMPARE(idle.sent, QByteArray());
    }
};

QTEST_GUILESS_MAIN(TstZmodemEngine)
#include "tst_zmodem_engine.moc"
