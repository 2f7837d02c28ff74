/*
 * Runs the engine against the real sz and rz programs and compares the files that arrive, the
 * result text and the program's exit. A Fixture provides a source and a target folder, and an
 * LrzszPeer joins one program to one engine. A test first sets the download folder, the uploads,
 * the policy or the hooks, then calls start() and wait(), and looks at the outcome after that. The
 * engine downloads when sz runs and uploads when rz runs. The later tests step in while data
 * flows, through onProgress to cancel and through the towards hooks to damage a byte.
 */
#include "engine_peer.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

namespace {

// The folders are removed with root when the Fixture is destroyed, so the tests create it before
// the peer, which is then destroyed first. make() has to succeed before sourcePaths() is used,
// since it sets source.
struct Fixture {
    QTemporaryDir root;
    QString source;
    QString target;
    QStringList names{"notes.txt", "empty.bin", "random.bin"};

    bool make()
    {
        source = root.filePath("source");
        target = root.filePath("target");
        // The chain stops at the first failure. notes.txt holds line ends and bytes that Zmodem
        // escapes, empty.bin has no data, and random.bin, 5243201 bytes long, is no multiple of 1
        // or 8 KiB, so it ends in a short block.
        return QDir().mkpath(source) && QDir().mkpath(target)
               && writeFile(source + "/notes.txt", "line one\r\nline two\n\x18\x11\x13\x8d\x90 end\n")
               && writeFile(source + "/empty.bin", QByteArray())
               && writeFile(source + "/random.bin", randomBytes(5 * 1024 * 1024 + 321, 16));
    }

    QStringList sourcePaths() const
    {
        QStringList paths;
        for (const QString &name : names)
            paths << source + "/" + name;
        return paths;
    }
};

QStringList partFiles(const QString &folder)
{
    return QDir(folder).entryList({"*.part"}, QDir::Files);
}

} // namespace

class TstZmodemLrzsz : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void downloadsEveryFileTheHostSends_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("binary") << QStringList{"-b"};
        QTest::newRow("every control character escaped") << QStringList{"-e"};
        QTest::newRow("8k subpackets") << QStringList{"-8"};
    }
    void downloadsEveryFileTheHostSends()
    {
        QFETCH(QStringList, options);
        Fixture files;
        QVERIFY(files.make());
        LrzszPeer sz("sz");
        sz.engine.downloadDirectory = files.target;
        // The names are relative, so sz has to run in the source folder. The download folder is
        // set before this call because the host may offer a file as soon as it runs.
        QVERIFY2(sz.start(options + files.names, files.source), qPrintable(sz.lastError()));
        QVERIFY2(sz.wait(), qPrintable(sz.lastError()));

        QVERIFY2(sz.ok, qPrintable(sz.text + QString::fromLocal8Bit(sz.peerLog.right(1500))));
        QCOMPARE(sz.started, Zmodem::Download);
        QVERIFY2(sz.text.startsWith("Zmodem: 3 file(s) in "), qPrintable(sz.text));
        for (const QString &name : files.names) {
            QVERIFY2(sz.text.contains(files.target + "/" + name), qPrintable(sz.text));
            QVERIFY2(fileBytes(files.target + "/" + name) == fileBytes(files.source + "/" + name),
                     qPrintable(name));
        }
        QCOMPARE(partFiles(files.target), QStringList());
        QCOMPARE(sz.process.exitCode(), 0);
        QCOMPARE(sz.leftover + sz.afterwards, QByteArray());  // nothing of the protocol reaches the terminal
    }

    void uploadsEveryFileToTheHost_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("binary") << QStringList{"-b"};
        // With -e, rz asks the sender to escape control characters, so here the host's ZRINIT
        // carries that request to the engine.
        QTest::newRow("escape asked for") << QStringList{"-e"};
        QTest::newRow("plain") << QStringList();
    }
    void uploadsEveryFileToTheHost()
    {
        QFETCH(QStringList, options);
        Fixture files;
        QVERIFY(files.make());
        LrzszPeer rz("rz");
        // rz is given no file names: it writes into its working folder under the names that the
        // engine sends for these paths.
        rz.uploads = files.sourcePaths();
        QVERIFY2(rz.start(options, files.target), qPrintable(rz.lastError()));
        QVERIFY2(rz.wait(), qPrintable(rz.lastError()));

        QVERIFY2(rz.ok, qPrintable(rz.text));
        QCOMPARE(rz.started, Zmodem::Upload);
        QVERIFY2(rz.text.startsWith("Zmodem: 3 file(s) in "), qPrintable(rz.text));
        for (const QString &name : files.names)
            QVERIFY2(fileBytes(files.target + "/" + name) == fileBytes(files.source + "/" + name),
                     qPrintable(name));
        QCOMPARE(rz.process.exitCode(), 0);
    }
    void aTakenNameFollowsThePolicy_data()
    {
        QTest::addColumn<QString>("policy");
        QTest::addColumn<QString>("landed");
        QTest::addColumn<QByteArray>("leftInPlace");
        // leftInPlace is what notes.txt must still hold afterwards. Empty means no such check, as
        // under Overwrite, where landed covers the same file. An empty landed means that the file
        // must not arrive.
        QTest::newRow("rename") << "Rename" << "notes (1).txt" << QByteArray("old");
        QTest::newRow("overwrite") << "Overwrite" << "notes.txt" << QByteArray();
        QTest::newRow("skip") << "Skip" << "" << QByteArray("old");
    }
    void aTakenNameFollowsThePolicy()
    {
        QFETCH(QString, policy);
        QFETCH(QString, landed);
        QFETCH(QByteArray, leftInPlace);
        Fixture files;
        QVERIFY(files.make());
        QVERIFY(writeFile(files.target + "/notes.txt", "old"));
        LrzszPeer sz("sz");
        sz.engine.downloadDirectory = files.target;
        sz.engine.existingPolicy = policy;
        // empty.bin comes after the taken name to show that the session goes on. Under Skip it is
        // the one file counted in the result text.
        QVERIFY2(sz.start({"notes.txt", "empty.bin"}, files.source), qPrintable(sz.lastError()));
        QVERIFY2(sz.wait(), qPrintable(sz.lastError()));

        QVERIFY2(sz.ok, qPrintable(sz.text));
        const QByteArray sent = fileBytes(files.source + "/notes.txt");
        if (landed.isEmpty()) {
            QVERIFY2(sz.text.startsWith("Zmodem: 1 file(s) in "), qPrintable(sz.text));
            QVERIFY2(!sz.text.contains("notes"), qPrintable(sz.text));
        } else {
            QVERIFY2(sz.text.contains(files.target + "/" + landed + ", "), qPrintable(sz.text));
            QCOMPARE(fileBytes(files.target + "/" + landed), sent);
        }
        if (!leftInPlace.isEmpty())
            QCOMPARE(fileBytes(files.target + "/notes.txt"), leftInPlace);
        QCOMPARE(fileBytes(files.target + "/empty.bin"), QByteArray());
        QCOMPARE(partFiles(files.target), QStringList());
    }

    void aHostileNameStaysInTheDownloadFolder_data()
    {
        QTest::addColumn<QString>("sourceName");
        QTest::addColumn<QString>("landed");
        // On Linux a backslash is an ordinary character in a file name, so this file can exist in
        // the source folder. The receiver still has to take what precedes the last backslash as a
        // path and drop it.
        QTest::newRow("backslash parents") << "..\\..\\evil.txt" << "evil.txt";
        QTest::newRow("control characters") << "a\x1b[2Jb\x07.txt" << "a[2Jb.txt";
        QTest::newRow("full path upwards") << "outside.txt" << "outside.txt";
    }
    void aHostileNameStaysInTheDownloadFolder()
    {
        QFETCH(QString, sourceName);
        QFETCH(QString, landed);
        Fixture files;
        QVERIFY(files.make());
        QVERIFY(QDir().mkpath(files.source + "/inner"));
        QVERIFY(writeFile(files.source + "/" + sourceName, "hostile"));
        // The folder lies two levels below root, so a file that climbed one or two levels would
        // land where the last two checks look. The fixture does not create this folder; the engine
        // is left to do so.
        const QString folder = files.target + "/in";
        LrzszPeer sz("sz");
        sz.engine.downloadDirectory = folder;
        // -f sends the path as given, so the far side names whatever it likes.
        QVERIFY2(sz.start({"-f", "../" + sourceName}, files.source + "/inner"), qPrintable(sz.lastError()));
        QVERIFY2(sz.wait(), qPrintable(sz.lastError()));

        QVERIFY2(sz.ok, qPrintable(sz.text));
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{landed});
        QCOMPARE(fileBytes(folder + "/" + landed), QByteArray("hostile"));
        QCOMPARE(QDir(files.target).entryList(QDir::Files), QStringList());
        QCOMPARE(QDir(files.root.path()).entryList(QDir::Files), QStringList());
    }

    void aCommandFromTheHostIsRefused()
    {
        Fixture files;
        QVERIFY(files.make());
        // If the command ran, touch would create this file, so its absence is checked apart from
        // the refusal text.
        const QString marker = files.root.filePath("ran");
        LrzszPeer sz("sz");
        sz.engine.downloadDirectory = files.target;
        QVERIFY2(sz.start({"-c", "touch " + marker}, files.source), qPrintable(sz.lastError()));
        QVERIFY2(sz.wait(20000), qPrintable(sz.lastError()));

        QVERIFY(!sz.ok);
        QCOMPARE(sz.text, QString("Zmodem: The host asked to run a command on this computer; refused."));
        QVERIFY(!QFileInfo::exists(marker));
        QVERIFY(sz.process.exitCode() != 0);
    }

    void aCancelEndsBothSides_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("byHost");
        QTest::addColumn<QString>("text");
        QTest::newRow("host sending") << "sz" << true << "Zmodem: The host cancelled the transfer.";
        QTest::newRow("host receiving") << "rz" << true << "Zmodem: The host cancelled the transfer.";
        QTest::newRow("we download") << "sz" << false << "Zmodem: Transfer cancelled.";
        QTest::newRow("we upload") << "rz" << false << "Zmodem: Transfer cancelled.";
    }
    void aCancelEndsBothSides()
    {
        QFETCH(QString, program);
        QFETCH(bool, byHost);
        QFETCH(QString, text);
        Fixture files;
        QVERIFY(files.make());
        LrzszPeer peer(program);
        peer.engine.downloadDirectory = files.target;
        peer.uploads = {files.source + "/random.bin"};
        bool cancelled = false;
        // Cancels once, after at least 1 MiB of the 5 MiB file, so that the transfer is well under
        // way. The flag is set before the cancel, so a report that came in during it would do
        // nothing.
        peer.onProgress = [&](qint64 done, qint64) {
            if (done < 1024 * 1024 || cancelled)
                return;
            cancelled = true;
            if (byHost)
                ::kill(pid_t(peer.process.processId()), SIGTERM);  // lrzsz gives up with its CAN sequence
            else
                peer.engine.cancel("Transfer cancelled.");
        };
        const QStringList arguments = program == "sz" ? QStringList{"random.bin"} : QStringList();
        QVERIFY2(peer.start(arguments, program == "sz" ? files.source : files.target), qPrintable(peer.lastError()));
        QVERIFY2(peer.wait(20000), qPrintable(peer.lastError()));

        QVERIFY(cancelled);
        QVERIFY(!peer.ok);
        QCOMPARE(peer.text, text);
        // A program ended by a signal has no valid exit code, so an abnormal exit is accepted as
        // well.
        QVERIFY(peer.process.exitCode() != 0 || peer.process.exitStatus() != QProcess::NormalExit);
        // With sz the engine writes into target and has to remove what it had received. With rz
        // the files there are written by rz, so they are not checked.
        if (program == "sz")
            QCOMPARE(QDir(files.target).entryList(QDir::Files), QStringList());
    }

    // Cancelled as a file ends: lrzsz answers the end before it reads the cancel. That
    // answer (rz's ZRINIT, sz's ZEOF) starts nothing and reaches no screen, and the
    // program ends.
    void aLateAnswerAfterACancelIsTakenOut_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("rz, its answer to ZEOF") << "rz";
        QTest::newRow("sz, its end of file") << "sz";
    }
    void aLateAnswerAfterACancelIsTakenOut()
    {
        QFETCH(QString, program);
        Fixture files;
        QVERIFY(files.make());
        LrzszPeer peer(program);
        peer.engine.downloadDirectory = files.target;
        peer.uploads = {files.source + "/random.bin", files.source + "/notes.txt"};
        bool cancelled = false;
        // done reaches total once the data of random.bin is through, while the exchange about its
        // end is still open. A total of 0 is passed over because done < total could not hold such
        // a report back.
        peer.onProgress = [&](qint64 done, qint64 total) {
            if (cancelled || done < total || total == 0)
                return;
            cancelled = true;
            peer.engine.cancel("Transfer cancelled.");
        };
        const QStringList arguments = program == "sz" ? QStringList{"random.bin", "notes.txt"} : QStringList();
        QVERIFY2(peer.start(arguments, program == "sz" ? files.source : files.target), qPrintable(peer.lastError()));
        QVERIFY2(peer.wait(3 * 10000), qPrintable(peer.lastError()));

        QVERIFY(cancelled);
        QCOMPARE(peer.text, QString("Zmodem: Transfer cancelled."));
        QVERIFY(peer.process.exitCode() != 0 || peer.process.exitStatus() != QProcess::NormalExit);
        // Zmodem headers contain * followed by ZDLE, so this pair in afterwards would mean that a
        // late header had got through. Percent-encoding makes control bytes readable in the
        // failure message.
        QVERIFY2(!peer.afterwards.contains("*\x18"), peer.afterwards.toPercentEncoding().constData());
        QCOMPARE(partFiles(files.target), QStringList());
    }

    void aCorruptedByteIsSentAgain_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<qint64>("offset");
        // The offset counts bytes on the wire in the direction of the file data, with headers and
        // escapes included; it is not a position in a file.
        QTest::newRow("download, in data") << "sz" << qint64(2000000);
        QTest::newRow("download, near the start") << "sz" << qint64(300);
        QTest::newRow("upload, in data") << "rz" << qint64(2000000);
        QTest::newRow("upload, near the start") << "rz" << qint64(300);
    }
    void aCorruptedByteIsSentAgain()
    {
        QFETCH(QString, program);
        QFETCH(qint64, offset);
        Fixture files;
        QVERIFY(files.make());
        LrzszPeer peer(program);
        peer.engine.downloadDirectory = files.target;
        peer.uploads = {files.source + "/notes.txt", files.source + "/random.bin"};
        qint64 seen = 0;
        bool flipped = false;
        // seen is the number of bytes in earlier chunks. With offset 300, seen 256 and a chunk of
        // 64, 320 > 300 and byte 44 has one bit flipped. flipped has to stop later chunks, for
        // which offset - seen would be negative. The chunk keeps its length, so the count stays
        // right.
        auto corrupt = [&](QByteArray &bytes) {
            if (!flipped && seen + bytes.size() > offset) {
                bytes[offset - seen] = char(bytes[offset - seen] ^ 0x04);
                flipped = true;
            }
            seen += bytes.size();
        };
        if (program == "sz")
            peer.towardsEngine = corrupt;
        else
            peer.towardsPeer = corrupt;
        const QStringList arguments = program == "sz" ? QStringList{"notes.txt", "random.bin"} : QStringList();
        QVERIFY2(peer.start(arguments, program == "sz" ? files.source : files.target), qPrintable(peer.lastError()));
        QVERIFY2(peer.wait(), qPrintable(peer.lastError()));

        // Without this check, a stream that ended before offset would go through undamaged and the
        // test would show nothing.
        QVERIFY(flipped);
        QVERIFY2(peer.ok, qPrintable(peer.text));
        QVERIFY2(peer.text.startsWith("Zmodem: 2 file(s) in "), qPrintable(peer.text));
        QVERIFY(fileBytes(files.target + "/random.bin") == fileBytes(files.source + "/random.bin"));
        QCOMPARE(fileBytes(files.target + "/notes.txt"), fileBytes(files.source + "/notes.txt"));
    }
};

QTEST_GUILESS_MAIN(TstZmodemLrzsz)
#include "tst_zmodem_lrzsz.moc"
