/*
 * Measures how fast a 16 MiB file moves between the engine and sz or rz, with sz feeding rz
 * directly as the yardstick. initTestCase writes the file once, and the three benchmarks read it
 * from the shared source folder. Each pass stores into a new temporary folder, so no earlier copy
 * of big.bin is in the way, and checks the size of what arrived but not its content.
 */
#include "engine_peer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

// Throughput of the engine against lrzsz over a pipe, beside lrzsz talking to itself
// through the same kind of relay. Run with -iterations N for steadier numbers.
class TstZmodemBench : public QObject {
    Q_OBJECT

    static constexpr qsizetype size = 16 * 1024 * 1024;
    QTemporaryDir root;
    QString source;

    // Counts in units of 10^6 bytes: 16777216 bytes in 200 ms print as 83.9 MB/s. A time of 0 ms
    // prints 0.0 instead of dividing by zero.
    void report(const char *what, qint64 ms)
    {
        qInfo("%s: %.1f MB/s", what, ms > 0 ? double(size) / 1e6 / (ms / 1000.0) : 0.0);
    }

private Q_SLOTS:
    // Runs before the benchmarks; a skip here skips them all.
    void initTestCase()
    {
        if (QStandardPaths::findExecutable("sz").isEmpty() || QStandardPaths::findExecutable("rz").isEmpty())
            QSKIP("sz and rz (lrzsz) are not installed");
        source = root.filePath("source");
        QVERIFY(QDir().mkpath(source));
        QVERIFY(writeFile(source + "/big.bin", randomBytes(size, 7)));
    }

    void download()
    {
        // The clock starts before sz does, so the rate includes starting the program and ending
        // the session.
        QBENCHMARK {
            QTemporaryDir target;
            QElapsedTimer clock;
            clock.start();
            LrzszPeer sz("sz");
            sz.engine.downloadDirectory = target.path();
            QVERIFY2(sz.start({"-q", "big.bin"}, source), qPrintable(sz.lastError()));
            QVERIFY2(sz.wait(), qPrintable(sz.lastError()));
            report("download from sz", clock.elapsed());
            QVERIFY2(sz.ok, qPrintable(sz.text));
            QCOMPARE(QFileInfo(target.filePath("big.bin")).size(), size);
        }
    }

    void upload()
    {
        QBENCHMARK {
            QTemporaryDir target;
            QElapsedTimer clock;
            clock.start();
            LrzszPeer rz("rz");
            rz.uploads = {source + "/big.bin"};
            QVERIFY2(rz.start({"-q"}, target.path()), qPrintable(rz.lastError()));
            QVERIFY2(rz.wait(), qPrintable(rz.lastError()));
            report("upload to rz", clock.elapsed());
            QVERIFY2(rz.ok, qPrintable(rz.text));
            QCOMPARE(QFileInfo(target.filePath("big.bin")).size(), size);
        }
    }

    void lrzszToItself()
    {
        QBENCHMARK {
            QTemporaryDir target;
            QElapsedTimer clock;
            clock.start();
            QProcess sz, rz;
            QObject::connect(&sz, &QProcess::readyReadStandardOutput, [&] { rz.write(sz.readAllStandardOutput()); });
            QObject::connect(&rz, &QProcess::readyReadStandardOutput, [&] { sz.write(rz.readAllStandardOutput()); });
            sz.setWorkingDirectory(source);
            rz.setWorkingDirectory(target.path());
            rz.start("rz", {"-q"});
            sz.start("sz", {"-q", "big.bin"});
            QVERIFY(sz.waitForStarted() && rz.waitForStarted());
            QEventLoop loop;
            QTimer check;
            QObject::connect(&check, &QTimer::timeout, [&] {
                // Both programs must have exited, as rz may still be writing after sz is done. The
                // check runs every 5 ms, which limits the precision of the time. After 60 s the
                // loop ends anyway, and a file that is not complete by then fails the size
                // comparison.
                if (sz.state() == QProcess::NotRunning && rz.state() == QProcess::NotRunning)
                    loop.quit();
            });
            QTimer::singleShot(60000, &loop, &QEventLoop::quit);
            check.start(5);
            loop.exec();
            report("sz to rz", clock.elapsed());
            QCOMPARE(QFileInfo(target.filePath("big.bin")).size(), size);
        }
    }
};

QTEST_GUILESS_MAIN(TstZmodemBench)
#include "tst_zmodem_bench.moc"
