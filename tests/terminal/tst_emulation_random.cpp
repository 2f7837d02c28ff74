/*
 * Feeds pseudo-random streams to the ANSI-BBS filter and both translators and checks their limits.
 * Each seed yields one stream and one list of cuts, and a fresh pair of objects per parser takes
 * the stream whole and in pieces. The helpers watch the internal buffers after each byte and
 * report the first excess through a string, which the test turns into a failure. Output size and
 * CP437 conversion in both directions are checked on the same data.
 */
#include "terminal/emulation.h"
#include "tst_emulation_wire.h"

#include <QRandomGenerator>
#include <QtTest>

// Arbitrary host bytes must never hang, crash, grow state without bound or depend on where
// the transport happened to cut the stream. Run under the sanitizers as well.

namespace {

// Number of seeds, and so of streams; run time grows with it in proportion.
constexpr int rounds = 400;

// Mostly the bytes the parsers branch on, so random streams reach every state.
QByteArray randomStream(QRandomGenerator &random, int size)
{
    // Repeated characters are drawn more often, which is why ESC and [ appear three times. The
    // control bytes carry an explicit length, and NUL is added separately because it would end a C
    // string.
    static const QByteArray interesting = QByteArray("\x1b\x1b\x1b[[[;;=?0123456789RCFGHJMNmhlsu|aAcefx`q\r\n ")
                                          + QByteArray("\x0b\x0c\x0e\x1a\x1e\x7f\x01", 7) + QByteArray(1, '\0');
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &b : bytes) {
        // One byte in four is any value from 0 to 255, so unexpected bytes also turn up in the
        // middle of sequences.
        if (random.bounded(4) == 0)
            b = char(random.bounded(256));
        else
            b = interesting[random.bounded(int(interesting.size()))];
    }
    return bytes;
}

// The cuts are ascending offsets into the input, and an empty list means a single run. A broken
// limit is handed back as text because QVERIFY2 contains a plain return and cannot be used in a
// function that returns a value.
QByteArray filterChunks(AnsiBbsFilter &filter, const QByteArray &in, const QList<int> &cuts, QString &broken)
{
    QByteArray out;
    int from = 0;
    for (int i = 0; i <= cuts.size(); ++i) {
        // The round after the last cut runs to the end of the input; without it the tail would
        // never be fed.
        const int to = i < cuts.size() ? cuts[i] : int(in.size());
        for (int k = from; k < to; ++k) {
            filter.step(static_cast<unsigned char>(in[k]), out);
            // Checked after each byte, so the message names the exact offset at which the state
            // outgrew its limit.
            if (filter.sequence.size() > 65 || filter.musicCount > 4097) {
                broken = QString("filter state %1, sequence %2 bytes, music %3 after byte %4")
                             .arg(int(filter.state)).arg(filter.sequence.size()).arg(filter.musicCount).arg(k);
                return out;
            }
        }
        from = to;
    }
    return out;
}

template <typename Step>
QByteArray translateChunks(EmulationTranslator &t, const QByteArray &in, const QList<int> &cuts, Step step,
                           QString &broken)
{
    QByteArray out;
    int from = 0;
    for (int i = 0; i <= cuts.size(); ++i) {
        const int to = i < cuts.size() ? cuts[i] : int(in.size());
        for (int k = from; k < to; ++k) {
            step(t, static_cast<unsigned char>(in[k]), out);
            // The limits are those of the translators' own collecting: eight bytes for ESC a and
            // 128 parameter bytes for a CSI sequence.
            if (t.wyseAddress.size() > 8 || t.scoParams.size() > 128) {
                broken = QString("wyse state %1, address %2 bytes, sco state %3, params %4 bytes after byte %5")
                             .arg(int(t.wyseState)).arg(t.wyseAddress.size()).arg(int(t.scoState))
                             .arg(t.scoParams.size()).arg(k);
                return out;
            }
        }
        from = to;
    }
    return out;
}

// Steps are 1 to 64, so cuts strictly ascend, lie between 1 and size - 1 and never produce an
// empty piece. With size 10 and steps 4, 5 and 3 the result is 4 and 9, as 12 is past the end.
QList<int> randomCuts(QRandomGenerator &random, int size)
{
    QList<int> cuts;
    int at = 0;
    while (true) {
        at += 1 + random.bounded(64);
        if (at >= size)
            return cuts;
        cuts.append(at);
    }
}

} // namespace

class EmulationRandomTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void arbitraryBytesGiveTheSameOutputHoweverTheyAreCut()
    {
        for (int seed = 1; seed <= rounds; ++seed) {
            // The seed fixes the length, the bytes and the cuts, so the seed in a failure message
            // is enough to repeat it. Adding or reordering draws changes the streams for all
            // seeds.
            QRandomGenerator random{quint32(seed)};
            // Lengths run from 512 to 4607 bytes.
            const QByteArray in = randomStream(random, 512 + random.bounded(4096));
            const QList<int> cuts = randomCuts(random, int(in.size()));
            const QString where = QString("seed %1, %2 bytes").arg(seed).arg(in.size());
            QString broken;

            AnsiBbsFilter wholeFilter, splitFilter;
            const QByteArray filtered = filterChunks(wholeFilter, in, {}, broken);
            QVERIFY2(broken.isEmpty(), qPrintable(where + ": " + broken));
            QVERIFY2(filterChunks(splitFilter, in, cuts, broken) == filtered, qPrintable(where + ": filter"));
            QVERIFY2(broken.isEmpty(), qPrintable(where + ": " + broken));
            // FF, the largest rewrite, turns one byte into seven.
            QVERIFY2(filtered.size() <= 7 * in.size(), qPrintable(where));
            // State that outlives the stream must agree as well, since the output alone need not
            // show it.
            QCOMPARE(splitFilter.iceColours, wholeFilter.iceColours);

            const auto wyse = [](EmulationTranslator &t, unsigned char b, QByteArray &out) { t.wyseByte(b, out); };
            EmulationTranslator wholeWyse, splitWyse;
            const QByteArray wysed = translateChunks(wholeWyse, in, {}, wyse, broken);
            QVERIFY2(broken.isEmpty(), qPrintable(where + ": " + broken));
            QVERIFY2(translateChunks(splitWyse, in, cuts, wyse, broken) == wysed, qPrintable(where + ": wyse"));
            // SUB is one byte and becomes a home and a clear sequence, 3 + 4 = 7 bytes.
            QVERIFY2(wysed.size() <= 7 * in.size(), qPrintable(where));

            const auto sco = [](EmulationTranslator &t, unsigned char b, QByteArray &out) { t.scoByte(b, out); };
            EmulationTranslator wholeSco, splitSco;
            const QByteArray scoed = translateChunks(wholeSco, in, {}, sco, broken);
            QVERIFY2(broken.isEmpty(), qPrintable(where + ": " + broken));
            QVERIFY2(translateChunks(splitSco, in, cuts, sco, broken) == scoed, qPrintable(where + ": sco"));
            QCOMPARE(splitSco.shifted, wholeSco.shifted);

            // The filtered stream decodes as a BBS tab does, and back to bytes again.
            const QString text = cp437BbsToUnicode(filtered, cp437ToUnicode);
            // Decoding may drop or merge bytes but must not add UTF-16 units.
            QVERIFY2(text.size() <= filtered.size(), qPrintable(where));
            // Uses the raw input rather than the filtered one, so control and high bytes must
            // survive the round trip too.
            QCOMPARE(unicodeToCp437(cp437ToUnicode(in)), in);
        }
    }
};

QTEST_APPLESS_MAIN(EmulationRandomTest)
#include "tst_emulation_random.moc"
