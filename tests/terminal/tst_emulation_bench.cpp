#include "terminal/emulation.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QtTest>

// Throughput of the receive path of BBS and legacy-terminal tabs. Measured, never asserted.

namespace {

constexpr qsizetype payloadSize = 16 * 1024 * 1024;
constexpr qsizetype chunkSize = 4096;  // what a socket read typically hands the tab

// ANSI art as BBSes send it: colour changes every few cells, shaded blocks, cursor jumps,
// saved positions and now and then a tune.
QByteArray ansiArtPayload()
{
    QRandomGenerator random{20261214};
    static const char blocks[] = "\xdb\xdc\xdf\xdd\xde\xb0\xb1\xb2 ";
    QByteArray art;
    art.reserve(payloadSize + 256);
    art += "\x1b[?33h\x0c";
    while (art.size() < payloadSize) {
        for (int cell = 0; cell < 80;) {
            art += "\x1b[" + QByteArray::number(random.bounded(2)) + ';' + QByteArray::number(30 + random.bounded(8))
                   + ';' + QByteArray::number(40 + random.bounded(8)) + 'm';
            const int run = 1 + random.bounded(8);
            for (int i = 0; i < run; ++i)
                art += blocks[random.bounded(int(sizeof blocks - 1))];
            cell += run;
        }
        art += "\r\n";
        switch (random.bounded(16)) {
        case 0: art += "\x1b[s\x1b[10;20H\x1b[1;33m\xc9\xcd\xcd\xbb\x1b[u"; break;
        case 1: art += "\x1b[MFT120L8O3CDEFGAB\x0e"; break;
        case 2: art += "\x1b[2J"; break;
        default: break;
        }
    }
    art.truncate(payloadSize);
    return art;
}

// Feeds the payload chunk by chunk as a tab does; `count` says how much a chunk produced.
template <typename Step, typename Count>
qint64 runChunks(const QByteArray &payload, Step step, Count count)
{
    qint64 produced = 0;
    QByteArray out;
    for (qsizetype at = 0; at < payload.size(); at += chunkSize) {
        const QByteArrayView chunk = QByteArrayView(payload).sliced(at, qMin(chunkSize, payload.size() - at));
        out.resize(0);
        out.reserve(chunk.size() + 16);
        for (const char c : chunk)
            step(static_cast<unsigned char>(c), out);
        produced += count(out);
    }
    return produced;
}

template <typename Step>
qint64 runChunks(const QByteArray &payload, Step step)
{
    return runChunks(payload, step, [](const QByteArray &out) { return qint64(out.size()); });
}

void report(const char *what, qint64 nanoseconds)
{
    const double mbPerSecond = double(payloadSize) / (1024.0 * 1024.0) / (double(nanoseconds) / 1e9);
    qInfo("%s: %.0f MB/s over %lld MiB", what, mbPerSecond, qlonglong(payloadSize / (1024 * 1024)));
}

} // namespace

class EmulationBench : public QObject
{
    Q_OBJECT

    QByteArray payload;

private Q_SLOTS:
    void initTestCase() { payload = ansiArtPayload(); }

    void ansiBbsFilter()
    {
        AnsiBbsFilter filter;
        qint64 produced = 0;
        QElapsedTimer clock;
        clock.start();
        QBENCHMARK {
            produced = runChunks(payload, [&](unsigned char b, QByteArray &out) { filter.step(b, out); });
        }
        QVERIFY(produced > payloadSize / 2);
        report("ANSI-BBS filter", clock.nsecsElapsed());
    }

    void ansiBbsFilterAndCp437Text()
    {
        AnsiBbsFilter filter;
        qint64 units = 0;
        QElapsedTimer clock;
        clock.start();
        QBENCHMARK {
            units = runChunks(
                payload, [&](unsigned char b, QByteArray &out) { filter.step(b, out); },
                [](const QByteArray &out) { return qint64(cp437BbsToUnicode(out, cp437ToUnicode).size()); });
        }
        QVERIFY(units > payloadSize / 2);
        report("ANSI-BBS filter and CP437 text", clock.nsecsElapsed());
    }

    void scoTranslator()
    {
        measureTranslator("SCO ANSI translator", EmulationTranslator::Sco,
                          [](EmulationTranslator &t, unsigned char b, QByteArray &out) { t.scoByte(b, out); });
    }

    void wyseTranslator()
    {
        measureTranslator("Wyse translator", EmulationTranslator::Wyse,
                          [](EmulationTranslator &t, unsigned char b, QByteArray &out) { t.wyseByte(b, out); });
    }

private:
    template <typename Step>
    void measureTranslator(const char *what, int kind, Step step)
    {
        EmulationTranslator translator;
        translator.kind = kind;
        qint64 produced = 0;
        QElapsedTimer clock;
        clock.start();
        QBENCHMARK {
            produced = runChunks(payload, [&](unsigned char b, QByteArray &out) { step(translator, b, out); });
        }
        // Wyse reads the art's CSI sequences as commands it drops, so less comes out.
        QVERIFY(produced > payloadSize / 4);
        report(what, clock.nsecsElapsed());
    }
};

QTEST_APPLESS_MAIN(EmulationBench)
#include "tst_emulation_bench.moc"
