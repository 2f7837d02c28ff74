/*
 * Checks how a tab turns pasted text into writes on the wire: one block when no pacing is set, or
 * entry by entry under a line delay, a character delay or a wait for a prompt. Most tests put a
 * recording transport into the tab, paste, compare the recorded pieces and their times, and then
 * require the wire to stay quiet so that a late extra write is noticed too. Two tests run a real
 * shell with a Python line reader instead and judge the spacing by the times the child prints.
 */
#include "feature_fixture.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

using Pieces = QList<QByteArray>;

namespace {

// A line reader in the shell that answers each line after `pause` seconds with the
// prompt "ok> ", and says when each line arrived, on its own clock.
QByteArray promptingReader(double pause)
{
    // The "\n" escapes put real line feeds inside the single quotes, so the shell hands Python one
    // argument of several lines; the last "\r" is the Enter key that runs it. The terminal's echo
    // of this command holds READY followed by a quote, so waiting for "READY\r\nok> " matches only
    // the program's own output.
    return "python3 -c 'import sys, time\nprint(\"READY\")\nsys.stdout.write(\"ok> \"); sys.stdout.flush()\n"
           "start = time.monotonic()\nfor line in sys.stdin:\n"
           "    print(\"AT %d %s\" % (int((time.monotonic() - start) * 1000), line.strip()))\n"
           "    time.sleep("
        + QByteArray::number(pause) + ")\n    sys.stdout.write(\"ok> \"); sys.stdout.flush()'\r";
}

// The child's arrival times of the named lines, in milliseconds.
QList<int> arrivals(const QString &capture, const QStringList &lines)
{
    // The result keeps the order of `lines`, with -1 for a line that has not arrived, so a caller
    // can poll until no -1 is left and then subtract neighbours.
    QList<int> times;
    for (const QString &line : lines) {
        // Digits are required, so the echoed source text "AT %d" does not match, and the closing
        // CR LF rejects a line still coming in. "AT 312 two\r\n" gives 312 for "two". The names go
        // into the pattern unescaped and must hold no regular expression characters.
        const QRegularExpression at(QStringLiteral("AT (\\d+) ") + line + QStringLiteral("\r\n"));
        const QRegularExpressionMatch match = at.match(capture);
        times.append(match.hasMatch() ? match.captured(1).toInt() : -1);
    }
    return times;
}

} // namespace

// Qt Test runs the private slots as tests, and runs a test once for each row that the slot of the
// same name ending in _data sets up.
class PasteTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void anUnpacedPasteGoesOutAsOneBlock_data();
    void anUnpacedPasteGoesOutAsOneBlock();
    void aPacedPasteIsCutIntoEntries_data();
    void aPacedPasteIsCutIntoEntries();
    void aPacedPasteTellsABracketingProgramFirst();
    void characterPacingWaitsItsDelayAfterEachCharacter();
    void theChildSeesLinesAtTheLineDelay();
    void theChildIsAnsweredBeforeTheNextLine();
    void thePromptMustEndTheCaptureExactly_data();
    void thePromptMustEndTheCaptureExactly();
    void cancellingDuringThePromptWaitStopsEverything();
    void aSecondPasteQueuesBehindTheFirst();
    void aTabThatIsNotReadyIgnoresThePaste();
};

void PasteTest::anUnpacedPasteGoesOutAsOneBlock_data()
{
    QTest::addColumn<bool>("remoteAsked");
    QTest::addColumn<bool>("bracketed");
    QTest::addColumn<bool>("ignoreBracketed");
    QTest::addColumn<QByteArray>("sent");
    // Brackets need three things together: the remote program asked for them, the caller allows
    // them and the session does not ignore them. Each of the other rows takes away just one of the
    // three. CR LF and LF both go out as a single CR in every case.
    QTest::newRow("plain") << false << true << false << QByteArray("a\rb\rc");
    QTest::newRow("bracketed") << true << true << false << QByteArray("\x1b[200~a\rb\rc\x1b[201~");
    QTest::newRow("caller asked for none") << true << false << false << QByteArray("a\rb\rc");
    QTest::newRow("session ignores it") << true << true << true << QByteArray("a\rb\rc");
}

void PasteTest::anUnpacedPasteGoesOutAsOneBlock()
{
    QFETCH(bool, remoteAsked);
    QFETCH(bool, bracketed);
    QFETCH(bool, ignoreBracketed);
    QFETCH(QByteArray, sent);
    TabFixture tab({{"ignoreBracketed", ignoreBracketed}});
    PieceTransport *wire = attachPieces(tab);
    // This sequence is how a terminal program switches bracketed paste on.
    if (remoteAsked)
        tab.page->receive("\x1b[?2004h");
    tab.page->paste("a\r\nb\nc", bracketed);
    QTRY_COMPARE(wire->sent, sent);
    QVERIFY(wireStaysQuiet(wire));
    // The joined bytes would also be equal if the text went out in several writes, so the count is
    // what proves a single block.
    QCOMPARE(wire->pieces.size(), 1);
}

void PasteTest::aPacedPasteIsCutIntoEntries_data()
{
    QTest::addColumn<QJsonObject>("pacing");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Pieces>("pieces");
    const QJsonObject lines{{"lineDelay", 1}};
    const QJsonObject characters{{"characterDelay", 1}};
    // In line mode an entry is a line with its end turned into CR; the last one has no CR when the
    // text does not end in a line break.
    QTest::newRow("lines") << lines << "a\r\nb\nc" << Pieces{"a\r", "b\r", "c"};
    // Text after the last line end is an entry even when it is empty, so "a\n" makes two writes,
    // the second without bytes.
    QTest::newRow("a final line end leaves an empty entry") << lines << "a\n" << Pieces{"a\r", ""};
    QTest::newRow("an empty text is one empty entry") << lines << "" << Pieces{""};
    QTest::newRow("a negative delay still paces") << QJsonObject{{"lineDelay", -5}} << "a\nb" << Pieces{"a\r", "b"};
    // Naming a prompt is enough to turn pacing on without any delay. One entry has no successor,
    // so nothing here waits for the prompt.
    QTest::newRow("a prompt alone paces") << QJsonObject{{"pastePrompt", "$ "}, {"pasteWait", 0}} << "a"
                                          << Pieces{"a"};
    // An entry here is a whole character, not a byte: é stays together as two UTF-8 bytes and € as
    // three, while CR LF shrinks to one "\r" entry.
    QTest::newRow("characters") << characters << QStringLiteral("aé\r\nb€")
                                << Pieces{"a", "\xc3\xa9", "\r", "b", "\xe2\x82\xac"};
    // The emoji takes two UTF-16 units in the QString. Cutting between them would leave halves
    // that have no valid UTF-8 form, so both must leave as one piece of four bytes.
    QTest::newRow("a character beyond the BMP") << characters << QStringLiteral("x\U0001F600")
                                                << Pieces{"x", "\xf0\x9f\x98\x80"};
}

void PasteTest::aPacedPasteIsCutIntoEntries()
{
    QFETCH(QJsonObject, pacing);
    QFETCH(QString, text);
    QFETCH(Pieces, pieces);
    TabFixture tab(pacing);
    PieceTransport *wire = attachPieces(tab);
    tab.page->paste(text, false);
    // No retry here, so the write must happen inside paste() itself, before the event loop runs
    // again.
    QCOMPARE(wire->pieces.value(0), pieces.first());  // the first entry goes out at once
    QTRY_COMPARE(wire->pieces, pieces);
    QVERIFY(wireStaysQuiet(wire));
}

void PasteTest::aPacedPasteTellsABracketingProgramFirst()
{
    TabFixture tab({{"lineDelay", 1}});
    PieceTransport *wire = attachPieces(tab);
    tab.page->receive("\x1b[?2004h");
    tab.page->paste("a\nb", true);
    // A paced paste is not wrapped: an empty bracket pair goes first as a piece of its own, and
    // the lines follow outside it.
    QTRY_COMPARE(wire->pieces, (Pieces{"\x1b[200~\x1b[201~", "a\r", "b"}));
    QVERIFY(wireStaysQuiet(wire));
}

void PasteTest::characterPacingWaitsItsDelayAfterEachCharacter()
{
    TabFixture tab({{"characterDelay", 250}, {"lineDelay", 0}});
    PieceTransport *wire = attachPieces(tab);
    tab.page->paste("ab\rc", false);
    // Waiting for the fourth piece first makes sure that times[0] to times[3] exist before they
    // are subtracted.
    QTRY_COMPARE_WITH_TIMEOUT(wire->pieces.size(), 4, 5000);
    QCOMPARE(wire->pieces, (Pieces{"a", "b", "\r", "c"}));
    QVERIFY2(wire->times[1] - wire->times[0] >= 225, qPrintable(QString::number(wire->times[1] - wire->times[0])));
    QVERIFY(wire->times[2] - wire->times[1] >= 225);  // a coarse timer may fire 5 % early
    // After the line end the line rule holds: at least 1 ms, not the character delay.
    QVERIFY2(wire->times[3] - wire->times[2] < 200, qPrintable(QString::number(wire->times[3] - wire->times[2])));
}

void PasteTest::theChildSeesLinesAtTheLineDelay()
{
    if (QStandardPaths::findExecutable("python3").isEmpty())
        QSKIP("python3 is not installed");
    TabFixture tab({{"shell", "/bin/sh"}, {"lineDelay", 300}});
    tab.page->connectSession();
    tab.page->send(promptingReader(0), false);
    QTRY_VERIFY_WITH_TIMEOUT(tab.page->capture.contains("READY\r\nok> "), 8000);
    tab.page->paste("one\ntwo\nthree\n", true);
    QTRY_VERIFY_WITH_TIMEOUT(tab.page->capture.contains("AT"), 8000);
    QTRY_VERIFY_WITH_TIMEOUT(!arrivals(tab.page->capture, {"three"}).contains(-1), 8000);
    const QList<int> at = arrivals(tab.page->capture, {"one", "two", "three"});
    // The gap is set to 300 ms; 250 leaves room for timer and scheduling jitter. There is no upper
    // bound, as a busy machine may only make it longer.
    QVERIFY2(at[1] - at[0] >= 250 && at[2] - at[1] >= 250, qPrintable(tab.page->capture));
}

void PasteTest::theChildIsAnsweredBeforeTheNextLine()
{
    if (QStandardPaths::findExecutable("python3").isEmpty())
        QSKIP("python3 is not installed");
    // The line delay alone would put lines about 200 ms apart. The reader holds its prompt back
    // for 600 ms, so gaps of 550 ms or more show that the paste waited for the answer.
    TabFixture tab({{"shell", "/bin/sh"}, {"lineDelay", 200}, {"pastePrompt", "ok> "}, {"pasteWait", 8000}});
    tab.page->connectSession();
    tab.page->send(promptingReader(0.6), false);
    QTRY_VERIFY_WITH_TIMEOUT(tab.page->capture.contains("READY\r\nok> "), 8000);
    tab.page->paste("one\ntwo\nthree\n", true);
    QTRY_VERIFY_WITH_TIMEOUT(!arrivals(tab.page->capture, {"three"}).contains(-1), 8000);
    const QList<int> at = arrivals(tab.page->capture, {"one", "two", "three"});
    QVERIFY2(at[1] - at[0] >= 550 && at[2] - at[1] >= 550, qPrintable(tab.page->capture));
    // A prompt wait that ran out would have replaced this status text.
    QCOMPARE(tab.page->statusText, QStringLiteral("Connected"));
}

void PasteTest::thePromptMustEndTheCaptureExactly_data()
{
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<bool>("matches");
    QTest::newRow("prompt") << QByteArray("login ok\r\nok> ") << true;
    QTest::newRow("other case") << QByteArray("OK> ") << false;
    QTest::newRow("blank after it") << QByteArray("ok>  ") << false;
    // The comparison is made on the raw capture, so even an invisible colour reset after the
    // prompt counts as text behind it.
    QTest::newRow("escape after it") << QByteArray("ok> \x1b[0m") << false;
}

void PasteTest::thePromptMustEndTheCaptureExactly()
{
    QFETCH(QByteArray, received);
    QFETCH(bool, matches);
    TabFixture tab({{"pastePrompt", "ok> "}, {"pasteWait", 300}});
    PieceTransport *wire = attachPieces(tab);
    // The prompt arrives before the paste and nothing is fed in afterwards, so the wait after
    // "a\r" is decided by what the capture already ends with.
    tab.page->receive(received);
    tab.page->paste("a\nb", false);
    QCOMPARE(wire->pieces, Pieces{"a\r"});  // the next line waits for the prompt
    if (matches) {
        QTRY_COMPARE(wire->pieces, (Pieces{"a\r", "b"}));
        QVERIFY(wireStaysQuiet(wire));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(tab.page->statusText, QStringLiteral("Paste stopped: prompt wait timed out."),
                                  3000);
        QVERIFY(wireStaysQuiet(wire));
        QCOMPARE(wire->pieces, Pieces{"a\r"});
        QVERIFY(wire->times.last() >= 0);
        // A timeout gives up the rest of the paste but leaves the connection up.
        QVERIFY(tab.page->transport->running);
    }
}

void PasteTest::cancellingDuringThePromptWaitStopsEverything()
{
    TabFixture tab({{"pastePrompt", "$ "}, {"pasteWait", 0}});
    PieceTransport *wire = attachPieces(tab);
    tab.page->paste("a\nb\nc", false);
    QVERIFY(wireStaysQuiet(wire, 50));  // waiting for a prompt that does not come
    tab.page->cancelSend();
    QVERIFY(wireStaysQuiet(wire));
    QCOMPARE(wire->pieces, Pieces{"a\r"});
    // This text also has an empty second entry, which is held back for the prompt; that is why
    // only "z\r" is added.
    tab.page->paste("z\n", false);
    QCOMPARE(wire->pieces, (Pieces{"a\r", "z\r"}));  // fresh: no wait for the old prompt
}

void PasteTest::aSecondPasteQueuesBehindTheFirst()
{
    TabFixture tab({{"lineDelay", 150}});
    PieceTransport *wire = attachPieces(tab);
    tab.page->paste("a\nb", false);
    // The second paste must not send its first entry at once as a lone paste would: "c\r" has to
    // wait until "b" has gone.
    tab.page->paste("c\nd", false);
    QCOMPARE(wire->pieces, Pieces{"a\r"});
    QTRY_COMPARE_WITH_TIMEOUT(wire->pieces, (Pieces{"a\r", "b", "c\r", "d"}), 5000);
    QVERIFY(wireStaysQuiet(wire, 200));
    QVERIFY(wire->times[1] - wire->times[0] >= 135);  // a coarse timer may fire 5 % early
}

void PasteTest::aTabThatIsNotReadyIgnoresThePaste()
{
    TabFixture tab({{"lineDelay", 1}});
    PieceTransport *wire = attachPieces(tab);
    // Two separate reasons to refuse a paste are tried, a transport that is not ready and a locked
    // terminal. Both are lifted again before the quiet check, so an entry that had been queued
    // would now show up.
    wire->ready = false;
    tab.page->paste("a\nb", false);
    wire->ready = true;
    tab.page->terminal->setLocked(true);
    tab.page->paste("a\nb", false);
    tab.page->terminal->setLocked(false);
    QVERIFY(wireStaysQuiet(wire));
    QVERIFY(wire->pieces.isEmpty());

    // Going quiet mid-paste stalls the queue rather than losing it; the ignored
    // pastes above left nothing in it.
    tab.page->paste("a\nb\nc", false);
    wire->ready = false;
    QVERIFY(wireStaysQuiet(wire, 50));
    QCOMPARE(wire->pieces, Pieces{"a\r"});
    wire->ready = true;
    // "d" joins the queue behind the stalled "b\r" and "c", which must still go out first and in
    // order.
    tab.page->paste("d", false);
    QTRY_COMPARE(wire->pieces, (Pieces{"a\r", "b\r", "c", "d"}));
}

// The moc include that follows is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(PasteTest)
#include "tst_paste.moc"
