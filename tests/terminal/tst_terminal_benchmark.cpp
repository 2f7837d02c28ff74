// Throughput of feed() for the payload kinds of bench/terminal_throughput, as
// Qt benchmarks (measured, never judged): run with -tickcounter or -callgrind
// for stable numbers.

#include "terminal/sixel.h"
#include "terminal/terminal.h"
#include "terminal_payloads.h"

#include <QtTest>

class TerminalBenchmark : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void feedingALargeStream_data()
    {
        QTest::addColumn<int>("kind");
        for (const auto kind : {terminalpayload::Ascii, terminalpayload::SgrDense, terminalpayload::CjkEmoji,
                                terminalpayload::Seq})
            QTest::newRow(terminalpayload::name(kind)) << int(kind);
    }

    void feedingALargeStream()
    {
        QFETCH(int, kind);
        const QByteArray payload = terminalpayload::make(terminalpayload::Kind(kind), 256 * 1024);
        Terminal t;
        t.configure({{"columns", 200}, {"rows", 50}, {"resizeMode", "Retain grid"}});
        QBENCHMARK {
            for (qsizetype at = 0; at < payload.size(); at += 4096)
                t.feed(payload.mid(at, 4096));
        }
        QVERIFY(t.historySize() > 0);
    }

    // A 1000 x 1002 picture in 167 bands of four colours; divide 1,002,000
    // pixels by the time per iteration for the throughput.
    void decodingALargeSixelPicture()
    {
        QByteArray data = "\"1;1;1000;1000";
        for (int colour = 0; colour < 4; ++colour)
            data += "#" + QByteArray::number(colour + 1) + ";2;" + QByteArray::number(colour * 30) + ";50;70";
        for (int band = 0; band < 167; ++band) {
            for (int colour = 0; colour < 4; ++colour) {
                data += "#" + QByteArray::number(colour + 1);
                for (int x = 0; x < 1000; x += 10)
                    data += (x / 10 + colour) % 4 ? "!10~" : "!10?";
                data += "$";
            }
            data += "-";
        }
        QImage image;
        QBENCHMARK {
            image = decodeSixel({}, data, 4096);
        }
        QCOMPARE(image.size(), QSize(1000, 1002));
    }
};

QTEST_MAIN(TerminalBenchmark)
#include "tst_terminal_benchmark.moc"
