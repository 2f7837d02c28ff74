// Random and mutated host output, resizes and settings changes must never
// crash the terminal or break its invariants. Run long under the sanitizers
// with CORVASO_FUZZ_ROUNDS (see fuzz/README.md); the default run is short.
// CORVASO_FUZZ_DUMP names a file that receives each program before it runs
// (so it holds the failing one), which fuzz/terminal_fuzz replays as input.

#include "terminal_fuzz_driver.h"
#include "terminal_view.h"

#include <QtTest>

class TerminalFuzz : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void randomProgramsKeepTheTerminalSound()
    {
        const int count = qEnvironmentVariableIsSet("CORVASO_FUZZ_ROUNDS")
            ? qMax(1, qEnvironmentVariableIntValue("CORVASO_FUZZ_ROUNDS"))
            : 60;
        const quint32 firstSeed = quint32(qEnvironmentVariableIntValue("CORVASO_FUZZ_SEED")) + 1;
        for (int round = 0; round < count; ++round) {
            const quint32 seed = firstSeed + quint32(round);
            QRandomGenerator random(seed);
            const QByteArray program = terminalfuzz::randomProgram(random, 120);
            Terminal t;
            QByteArray replies;
            t.onInput = [&](const QByteArray &bytes) { replies += bytes; };
            if (qEnvironmentVariableIsSet("CORVASO_FUZZ_DUMP")) {
                QFile dump(qEnvironmentVariable("CORVASO_FUZZ_DUMP"));  // kept if the round crashes
                if (dump.open(QIODevice::WriteOnly))
                    dump.write(program);
            }
            const QString broken = terminalfuzz::run(t, reinterpret_cast<const uint8_t *>(program.constData()),
                                                     size_t(program.size()));
            QVERIFY2(broken.isEmpty(), qPrintable(QStringLiteral("seed %1: %2").arg(seed).arg(broken)));
        }
    }

    void aHugeUnterminatedSixelStringIsDroppedAndSkipped()
    {
        Terminal t;
        t.configure({{"resizeMode", "Retain grid"}});
        t.feed("A\x1bPq");
        const QByteArray block(1024 * 1024, '~');
        const qint64 heapBefore = terminalview::heapInUse();
        for (int i = 0; i < 33; ++i)
            t.feed(block);
        // Past 32 MiB nothing is held: the string's bytes are let go.
        const qint64 held = terminalview::heapInUse() - heapBefore;
        QVERIFY2(held < 4 * 1024 * 1024, qPrintable(QStringLiteral("%1 bytes held").arg(held)));
        t.feed(block + "\x1b\\B");
        QCOMPARE(t.screenText(false).section(u'\n', 0, 0), QStringLiteral("AB"));
    }
};

QTEST_MAIN(TerminalFuzz)
#include "tst_terminal_fuzz.moc"
