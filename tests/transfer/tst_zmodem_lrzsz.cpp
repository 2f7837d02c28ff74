#include "lrzsz_peer.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

namespace {

struct Fixture {
    QTemporaryDir root;
    QString source;
    QString target;
    QStringList names{"notes.txt", "empty.bin", "random.bin"};

    bool make()
    {
        source = root.filePath("source");
        target = root.filePath("target");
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
    }

    void uploadsEveryFileToTheHost_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("binary") << QStringList{"-b"};
        QTest::newRow("escape asked for") << QStringList{"-e"};
        QTest::newRow("plain") << QStringList();
    }
    void uploadsEveryFileToTheHost()
    {
        QFETCH(QStringList, options);
        Fixture files;
        QVERIFY(files.make());
        LrzszPeer rz("rz");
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
};

QTEST_GUILESS_MAIN(TstZmodemLrzsz)
#include "tst_zmodem_lrzsz.moc"
