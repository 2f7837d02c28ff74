/*
 * Checks AnsiBbsFilter, which rewrites a BBS byte stream for the terminal one byte at a time.
 * Input goes through the filter's step and the collected output is compared with the expected
 * bytes; some tests also look at the filter's iceColours, state and sequence. A table covers the
 * single rewriting rules, and the other tests cover what has to survive between chunks, the length
 * limits on held sequences and music, and resets. The last test concerns the default of
 * EmulationTranslator instead.
 */
#include "terminal/emulation.h"
#include "tst_emulation_wire.h"

#include <QtTest>

using namespace wire;

namespace {

// The filter belongs to the caller and keeps its state between calls, while the output starts
// empty each time. Two calls on one filter thus act as two received chunks, and each result shows
// only what that chunk released.
QByteArray filterAll(AnsiBbsFilter &filter, const QByteArray &in)
{
    QByteArray out;
    out.reserve(in.size() + 8);
    for (const char c : in)
        filter.step(static_cast<unsigned char>(c), out);
    return out;
}

// Parameter bytes of an exact length, for the limit tests: digits(12) is 012345678901.
QByteArray digits(int count)
{
    QByteArray d;
    for (int i = 0; i < count; ++i)
        d += char('0' + i % 10);
    return d;
}

} // namespace

// QtTest runs each private slot as a test; a slot ending in _data fills the table for the slot of
// the same name, so the two must be renamed together.
class AnsiBbsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The last column is the iCE flag expected after the whole input, not at some point within it.
    void sequencesAreRewritten_data()
    {
        QTest::addColumn<QByteArray>("in");
        QTest::addColumn<Wire>("out");
        QTest::addColumn<bool>("ice");

        const QByteArray home = csi("H");
        QTest::newRow("plain text") << QByteArray("Hello\r\n") << Wire("Hello\r\n") << false;
        QTest::newRow("lone FF clears and homes") << FF << Wire(csi("2J") + home) << false;
        QTest::newRow("FF between text") << "a" + FF + "b" << Wire("a" + csi("2J") + home + "b") << false;
        QTest::newRow("iCE on is swallowed") << csi("?33h") << Wire() << true;
        QTest::newRow("iCE on then off") << csi("?33h") + csi("?33l") << Wire() << false;
        QTest::newRow("iCE with a second parameter passes") << csi("?33;1h") << Wire(csi("?33;1h")) << false;
        QTest::newRow("other private mode passes") << csi("?34h") << Wire(csi("?34h")) << false;
        QTest::newRow("save cursor") << csi("s") << Wire(ESC + "7") << false;
        QTest::newRow("restore cursor") << csi("u") << Wire(ESC + "8") << false;
        QTest::newRow("save with a parameter passes") << csi("1s") << Wire(csi("1s")) << false;
        QTest::newRow("restore with a parameter passes") << csi("0u") << Wire(csi("0u")) << false;
        QTest::newRow("clear screen also homes") << csi("2J") << Wire(csi("2J") + home) << false;
        QTest::newRow("clear below does not home") << csi("J") << Wire(csi("J")) << false;
        QTest::newRow("clear 0J does not home") << csi("0J") << Wire(csi("0J")) << false;
        // The parameter counts as written: 02 has the value 2, yet no homing is added.
        QTest::newRow("clear 02J does not home") << csi("02J") << Wire(csi("02J")) << false;
        QTest::newRow("delete two lines passes") << csi("2M") << Wire(csi("2M")) << false;
        // After CSI M the next byte decides. A music letter such as T starts a tune that is
        // swallowed through SO; the rows below with x, ESC or FF show the sequence given back as a
        // line deletion.
        QTest::newRow("music T120 up to SO is swallowed")
            << csi("M") + "T120" + SO + "ok" << Wire("ok") << false;
        QTest::newRow("music with notes and blanks")
            << csi("M") + "MFT120 L8 O3 C D E F#G+A-B.<>" + SO << Wire() << false;
        QTest::newRow("delete line before a letter")
            << csi("M") + "x" << Wire(csi("M") + "x") << false;
        QTest::newRow("delete line before another sequence")
            << csi("M") + csi("0m") << Wire(csi("M") + csi("0m")) << false;
        // The held CSI M comes out first, and the FF that ended the wait is still translated.
        QTest::newRow("delete line before FF")
            << csi("M") + FF << Wire(csi("M") + csi("2J") + home) << false;
        QTest::newRow("music by N") << csi("N") + "C" + SO + "z" << Wire("z") << false;
        QTest::newRow("music by bar") << csi("|") + "C" + SO + "z" << Wire("z") << false;
        // The bar starts music with a parameter as well, whereas N does so only without one, as
        // the next row shows.
        QTest::newRow("music by bar with a parameter") << csi("3|") + "C" + SO + "z" << Wire("z") << false;
        QTest::newRow("N with a parameter passes") << csi("1N") << Wire(csi("1N")) << false;
        QTest::newRow("music swallows escapes too")
            << csi("M") + "C" + ESC + "[31m" + SO + "!" << Wire("!") << false;
        QTest::newRow("colours pass") << csi("1;31;44m") + "X" << Wire(csi("1;31;44m") + "X") << false;
        QTest::newRow("two-byte escape passes") << ESC + "7" << Wire(ESC + "7") << false;
        QTest::newRow("double ESC flushes as a pair") << ESC + ESC + "x" << Wire(ESC + ESC + "x") << false;
        QTest::newRow("CR inside CSI flushes with it") << csi("1;") + CR + "A" << Wire(csi("1;") + CR + "A") << false;
        QTest::newRow("ESC inside CSI flushes with it")
            << csi("1") + ESC + "[m" << Wire(csi("1") + ESC + "[m") << false;
        QTest::newRow("high bytes inside CSI flush")
            << csi("1") + bytes({0xDB}) + "m" << Wire(csi("1") + bytes({0xDB}) + "m") << false;
        QTest::newRow("62 parameter bytes are one sequence")
            << csi(digits(62) + "m") << Wire(csi(digits(62) + "m")) << false;
        // The 63rd digit releases the held bytes and the m follows as text. The bytes look the
        // same as for an intact sequence; the FF behind them shows that translation goes on
        // afterwards.
        QTest::newRow("63 parameter bytes come out as text")
            << csi(digits(63) + "m") + FF << Wire(csi(digits(63) + "m") + csi("2J") + home) << false;
        QTest::newRow("CP437 art bytes pass") << bytes({0xDB, 0xB0, 0x00, 0x07}) << Wire(bytes({0xDB, 0xB0, 0x00, 0x07})) << false;
        // Nothing comes out while the end is open, since the filter cannot tell yet whether the
        // sequence needs rewriting.
        QTest::newRow("unfinished CSI is held back") << csi("31") << Wire() << false;
        QTest::newRow("lone ESC is held back") << ESC << Wire() << false;
    }
    void sequencesAreRewritten()
    {
        QFETCH(QByteArray, in);
        QFETCH(Wire, out);
        QFETCH(bool, ice);
        AnsiBbsFilter filter;
        QCOMPARE(Wire(filterAll(filter, in)), out);
        QCOMPARE(filter.iceColours, ice);
    }

    // A chunk boundary may fall anywhere, inside a sequence or a music string.
    void aCutAtAnyPositionGivesTheSameOutput()
    {
        // One stream with screen clears, iCE switches, cursor saves, tunes, a refused tune and an
        // overlong sequence, so that the cuts fall inside each of them.
        const QByteArray fixture = "A" + FF + csi("?33h") + csi("1;33;45m") + bytes({0xDB, 0xDC}) + csi("s")
                                   + csi("10C") + csi("M") + "T120L8CDE" + SO + csi("u") + csi("M") + "x"
                                   + csi("2J") + csi(digits(63)) + "m" + csi("1;") + CR + csi("N") + "C" + SO
                                   + csi("?33l") + "end";
        // The expectation is the filter's own uncut output. This test therefore shows only that
        // cuts make no difference; whether the output is right is up to the table above.
        AnsiBbsFilter whole;
        const QByteArray expected = filterAll(whole, fixture);
        // Both ends are included, so an empty first and an empty second chunk are tried too.
        for (int cut = 0; cut <= fixture.size(); ++cut) {
            AnsiBbsFilter split;
            QByteArray out = filterAll(split, fixture.left(cut));
            out += filterAll(split, fixture.mid(cut));
            QVERIFY2(out == expected, qPrintable(QString("cut at %1: %2").arg(cut).arg(QString::fromLatin1(wireText(out)))));
            QCOMPARE(split.iceColours, whole.iceColours);
            // Equal output is not enough: a filter left in another state would treat the next
            // bytes differently.
            QCOMPARE(split.state, whole.state);
        }
    }

    void aSplitCsiComesOutWithTheSecondChunk()
    {
        AnsiBbsFilter filter;
        QCOMPARE(Wire(filterAll(filter, ESC + "[3")), Wire());
        QCOMPARE(Wire(filterAll(filter, "1m")), Wire(csi("31m")));
    }

    // The flag changes with the final h or l, not while the parameters arrive.
    void iceColoursFollowTheStreamAcrossChunks()
    {
        AnsiBbsFilter filter;
        (void)filterAll(filter, csi("?3"));
        QVERIFY(!filter.iceColours);
        (void)filterAll(filter, "3h");
        QVERIFY(filter.iceColours);
        (void)filterAll(filter, csi("?33l"));
        QVERIFY(!filter.iceColours);
    }

    // The limit keeps a tune without its SO from swallowing the rest of the session. Of the 5000
    // tail bytes 4096 are lost with the F, which leaves 904.
    void musicWithoutSoEndsAfter4097Bytes()
    {
        QByteArray tail;
        for (int i = 0; i < 5000; ++i)
            tail += char('a' + i % 26);
        AnsiBbsFilter filter;
        const QByteArray out = filterAll(filter, csi("M") + "F" + tail);
        // The F and 4096 more bytes are music; the rest is screen text again.
        QCOMPARE(Wire(out), Wire(tail.mid(4096)));
        QCOMPARE(out.size(), 904);
        QCOMPARE(filter.state, AnsiBbsFilter::State::Text);
    }

    // After CSI N no letter is needed to decide, so the count starts with the first byte behind
    // it; again 4097 bytes are swallowed.
    void musicByNCountsFromZero()
    {
        AnsiBbsFilter filter;
        const QByteArray out = filterAll(filter, csi("N") + QByteArray(4097, 'C') + "after");
        QCOMPARE(Wire(out), Wire("after"));
    }

    // ESC, the bracket and 62 digits make 64 held bytes. One more parameter byte releases all 65
    // and returns the filter to Text.
    void theLongestHeldSequenceFlushesAtTheLimit()
    {
        AnsiBbsFilter filter;
        QByteArray out = filterAll(filter, ESC + "[" + digits(62));
        QCOMPARE(Wire(out), Wire());
        QCOMPARE(filter.sequence.size(), 64);
        out = filterAll(filter, "0");
        QCOMPARE(Wire(out), Wire(csi(digits(62) + "0")));
        QCOMPARE(filter.state, AnsiBbsFilter::State::Text);
    }

    // Assigning a fresh filter forgets both the held 1;3 and the iCE flag, so the late 1m is plain
    // text.
    void aResetFilterDropsThePendingSequence()
    {
        AnsiBbsFilter filter;
        (void)filterAll(filter, csi("?33h") + csi("1;3"));
        filter = AnsiBbsFilter();
        QCOMPARE(Wire(filterAll(filter, "1m")), Wire("1m"));
        QVERIFY(!filter.iceColours);
    }

    // A Csi state without stored bytes must not make the filter reach into an empty sequence: the
    // m comes out alone, and the following save is rewritten as usual.
    void aFilterResetOnlyInPartStaysWithinItsSequence()
    {
        AnsiBbsFilter filter;
        filter.state = AnsiBbsFilter::State::Csi;  // sequence left empty
        QCOMPARE(Wire(filterAll(filter, "m" + csi("s"))), Wire("m" + ESC + "7"));
    }

    // Callers may collect several steps in one buffer, so step has to leave what is already there.
    void outputIsAppendedNeverReplaced()
    {
        AnsiBbsFilter filter;
        QByteArray out = "kept";
        filter.step(0x0c, out);
        QCOMPARE(Wire(out), Wire("kept" + csi("2J") + csi("H")));
    }

    void defaultHighCharGivesTheByteItself()
    {
        const EmulationTranslator translator;
        QCOMPARE(Wire(translator.highChar(0xB3)), Wire(bytes({0xB3})));
        QCOMPARE(Wire(translator.highChar(0x80)), Wire(bytes({0x80})));
        QCOMPARE(Wire(translator.highChar(0xFF)), Wire(bytes({0xFF})));
    }
};

// No application object is created, as the tests handle only bytes. The moc include below is
// needed because the Q_OBJECT class is defined in a source file.
QTEST_APPLESS_MAIN(AnsiBbsTest)
#include "tst_ansibbs.moc"
