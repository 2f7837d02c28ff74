/*
 * Times the ANSI-BBS filter, the filter plus CP437 decoding, and the two translators on one shared
 * payload, and prints MB/s for each. The payload is built once up front, then each test pushes it
 * through in chunks and sums what comes out. That sum is checked against a lower bound, so a
 * parser that drops nearly everything cannot pass as a fast one. The clock is read before the loop
 * and again in the report.
 */
#include "terminal/emulation.h"
#include "emulation_payloads.h"

#include <QtTest>

// Throughput of the receive path of BBS and legacy-terminal tabs. Measured, never asserted.

namespace {

// Exactly 4096 chunks of 4096 bytes, so no short chunk is left at the end.
constexpr qsizetype payloadSize = 16 * 1024 * 1024;
constexpr qsizetype chunkSize = 4096;  // what a socket read typically hands the tab

// Feeds the payload as a tab does; `count` says how much a chunk produced.
template <typename Step, typename Count>
qint64 runChunks(const QByteArray &payload, Step step, Count count)
{
    qint64 produced = 0;
    emulationpayload::eachChunk(payload, chunkSize, step, [&](const QByteArray &out) { produced += count(out); });
    return produced;
}

// Counts output bytes where no other measure is wanted.
template <typename Step>
qint64 runChunks(const QByteArray &payload, Step step)
{
    return runChunks(payload, step, [](const QByteArray &out) { return qint64(out.size()); });
}

void report(const char *what, qint64 startNanoseconds)
{
    // The clock is read before any formatting, so printing is not part of the measured time.
    const qint64 spent = emulationpayload::threadNanoseconds() - startNanoseconds;
    qInfo("%s: %.0f MB/s over %lld MiB", what, emulationpayload::megabytesPerSecond(payloadSize, spent),
          qlonglong(payloadSize / (1024 * 1024)));
}

} // namespace

class EmulationBench : public QObject
{
    Q_OBJECT

    QByteArray payload;

private Q_SLOTS:
    // Qt Test calls this once before the first test, which keeps building the payload out of the
    // timings.
    void initTestCase() { payload = emulationpayload::ansiArt(payloadSize); }

    void ansiBbsFilter()
    {
        AnsiBbsFilter filter;
        qint64 produced = 0;
        const qint64 start = emulationpayload::threadNanoseconds();
        // The total is assigned, not added to, so if the body is repeated the check below still
        // compares one pass with one payload.
        QBENCHMARK {
            produced = runChunks(payload, [&](unsigned char b, QByteArray &out) { filter.step(b, out); });
        }
        // A failed check returns here, before any speed is printed.
        QVERIFY(produced > payloadSize / 2);
        report("ANSI-BBS filter", start);
    }

    void ansiBbsFilterAndCp437Text()
    {
        AnsiBbsFilter filter;
        qint64 units = 0;
        const qint64 start = emulationpayload::threadNanoseconds();
        // Decoding sits in the count callback, so its cost falls inside the measurement. The total
        // is in UTF-16 units, not bytes.
        QBENCHMARK {
            units = runChunks(
                payload, [&](unsigned char b, QByteArray &out) { filter.step(b, out); },
                [](const QByteArray &out) { return qint64(cp437BbsToUnicode(out, cp437ToUnicode).size()); });
        }
        QVERIFY(units > payloadSize / 2);
        report("ANSI-BBS filter and CP437 text", start);
    }

    void scoTranslator()
    {
        measureTranslator("SCO ANSI translator", EmulationTranslator::Kind::Sco,
                          [](EmulationTranslator &t, unsigned char b, QByteArray &out) { t.scoByte(b, out); });
    }

    void wyseTranslator()
    {
        measureTranslator("Wyse translator", EmulationTranslator::Kind::Wyse,
                          [](EmulationTranslator &t, unsigned char b, QByteArray &out) { t.wyseByte(b, out); });
    }

private:
    // Lies outside the slots section, so Qt Test does not run it as a test. The step passed in,
    // not the kind, decides which byte method runs.
    template <typename Step>
    void measureTranslator(const char *what, EmulationTranslator::Kind kind, Step step)
    {
        EmulationTranslator translator;
        translator.kind = kind;
        qint64 produced = 0;
        const qint64 start = emulationpayload::threadNanoseconds();
        QBENCHMARK {
            produced = runChunks(payload, [&](unsigned char b, QByteArray &out) { step(translator, b, out); });
        }
        // Wyse reads the art's CSI sequences as commands it drops, so less comes out.
        QVERIFY(produced > payloadSize / 4);
        report(what, start);
    }
};

QTEST_APPLESS_MAIN(EmulationBench)
#include "tst_emulation_bench.moc"
