// Throughput of feed() for the payload kinds of bench/terminal_throughput, as
// Qt benchmarks (measured, never judged): run with -tickcounter or -callgrind
// for stable numbers.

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
};

QTEST_MAIN(TerminalBenchmark)
#include "tst_terminal_benchmark.moc"
