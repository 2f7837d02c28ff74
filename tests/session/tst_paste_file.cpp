/*
 * Checks what sending a file through a tab puts on the wire. Text files are decoded, get CR line
 * ends and are paced like a paste, while binary files go out unchanged in one write whatever the
 * pacing. One test compares the bytes a real shell stores; others use a recording transport for
 * the size limit, cancelling and empty files. Tests that look at user messages first clear the
 * shared list and point the page's onMessage at it.
 */
#include "feature_fixture.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTest>

using Pieces = QList<QByteArray>;

namespace {

// The size must be a multiple of 4: the generator fills size / 4 words of 32 bits, and up to three
// bytes at the end would otherwise stay uninitialized. The fixed seed gives the same bytes in each
// run.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// Compared word for word with what the page reports. The limit of 8 MB is 8388608 bytes, and that
// size itself is still accepted.
const QString tooLarge = QStringLiteral("Terminal file sends are limited to 8 MB. Use SFTP for larger files.");

} // namespace

class PasteFileTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theShellReceivesTheFileExactly_data();
    void theShellReceivesTheFileExactly();
    void oneByteOverTheLimitIsRefused_data();
    void oneByteOverTheLimitIsRefused();
    void aTextFileIsPacedAndCanBeCancelled();
    void aBinaryFileIsNeverPaced();
    void anEmptyFileSendsNothing_data();
    void anEmptyFileSendsNothing();
    void problemsAreReported();

private:
    // One test object serves all tests and rows, so this list carries over from one to the next
    // unless it is cleared.
    QStringList messages;
};

void PasteFileTest::theShellReceivesTheFileExactly_data()
{
    QTest::addColumn<bool>("asText");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("received");
    QTest::newRow("text with CR LF and LF") << true << QByteArray("one\r\ntwo\nthree\r\n") << QByteArray("one\rtwo\rthree\r");
    // A lone 0xE9 is not valid UTF-8. Text mode decodes the file, so the byte arrives as the
    // replacement character U+FFFD, which is EF BF BD; only binary mode keeps such bytes.
    QTest::newRow("legacy 8-bit text") << true << QByteArray("caf\xe9\n") << QByteArray("caf\xef\xbf\xbd\r");
    // The length is given because the data holds a NUL, where a plain C string would end.
    QTest::newRow("binary with line feeds") << false << QByteArray("a\nb\r\n\x00\xff", 7) << QByteArray("a\nb\r\n\x00\xff", 7);
    const QByteArray full = randomBytes(8388608, 21);
    QTest::newRow("binary of exactly 8 MiB") << false << full << full;
}

// The shell turns into a plain byte sink (raw, no echo) that stores what arrives.
void PasteFileTest::theShellReceivesTheFileExactly()
{
    QFETCH(bool, asText);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, received);
    TabFixture tab({{"shell", "/bin/sh"}});
    const QString source = writeTestFile(tab.dir.filePath("source"), content);
    const QString sink = tab.dir.filePath("sink");
    tab.page->connectSession();
    // Without raw mode the terminal would turn CR into LF and act on control bytes such as Ctrl-C
    // and Ctrl-D, which the random data contains. exec puts cat in the shell's place, so the
    // file's bytes are not read as commands.
    tab.page->send("stty raw -echo -iexten; echo SINK-READY; exec cat > '" + sink.toUtf8() + "'\r", false);
    // Raw mode also stops LF from being written as CR LF, so a bare "\n" after the word shows that
    // stty has taken effect. The echoed command has a semicolon there and does not match.
    QTRY_VERIFY_WITH_TIMEOUT(tab.page->capture.contains("SINK-READY\n"), 5000);
    messages.clear();
    tab.page->onMessage = [this](const QString &text) { messages.append(text); };
    tab.page->sendFile(source, asText);
    // The size only tells when to stop waiting; the full comparison below then catches wrong
    // bytes.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(sink).size() >= received.size(), 10000);
    QFile file(sink);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY2(file.readAll() == received, "the sink holds other bytes than were sent");
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join('|')));
}

void PasteFileTest::oneByteOverTheLimitIsRefused_data()
{
    QTest::addColumn<bool>("asText");
    QTest::newRow("text") << true;
    QTest::newRow("binary") << false;
}

void PasteFileTest::oneByteOverTheLimitIsRefused()
{
    QFETCH(bool, asText);
    TabFixture tab({});
    PieceTransport *wire = attachPieces(tab);
    messages.clear();
    tab.page->onMessage = [this](const QString &text) { messages.append(text); };
    tab.page->sendFile(writeTestFile(tab.dir.filePath("big"), QByteArray(8388609, 'x')), asText);
    // Compared without a retry, so the refusal must be reported before sendFile() returns, and
    // only once.
    QCOMPARE(messages, QStringList{tooLarge});
    QVERIFY(wireStaysQuiet(wire));
    QVERIFY(wire->sent.isEmpty());
}

void PasteFileTest::aTextFileIsPacedAndCanBeCancelled()
{
    TabFixture tab({{"lineDelay", 100}});
    PieceTransport *wire = attachPieces(tab);
    tab.page->sendFile(writeTestFile(tab.dir.filePath("lines"), "a\r\nb\r\nc\r\n"), true);
    QCOMPARE(wire->pieces, Pieces{"a\r"});
    QTRY_COMPARE(wire->pieces.size(), 2);
    // At this point "c\r" is still queued, so the quiet period shows that cancelling drops it.
    tab.page->cancelSend();
    QVERIFY(wireStaysQuiet(wire, 300));  // the next line was due after 100 ms
    QCOMPARE(wire->pieces, (Pieces{"a\r", "b\r"}));
}

void PasteFileTest::aBinaryFileIsNeverPaced()
{
    // All the settings that would cut up a paste are on, yet the bytes must leave in a single
    // write, with their line ends untouched, before sendFile() returns.
    TabFixture tab({{"lineDelay", 100}, {"characterDelay", 100}, {"pastePrompt", "$ "}});
    PieceTransport *wire = attachPieces(tab);
    const QByteArray bytes("a\nb\r\nc\n", 7);
    tab.page->sendFile(writeTestFile(tab.dir.filePath("binary"), bytes), false);
    QCOMPARE(wire->pieces, Pieces{bytes});
    QVERIFY(wireStaysQuiet(wire, 300));
}

void PasteFileTest::anEmptyFileSendsNothing_data()
{
    // Borrows the same two rows, text and binary, since the column asText is all this test needs.
    oneByteOverTheLimitIsRefused_data();
}

void PasteFileTest::anEmptyFileSendsNothing()
{
    QFETCH(bool, asText);
    TabFixture tab({});
    PieceTransport *wire = attachPieces(tab);
    messages.clear();
    tab.page->onMessage = [this](const QString &text) { messages.append(text); };
    tab.page->sendFile(writeTestFile(tab.dir.filePath("empty"), QByteArray()), asText);
    // Gives queued events a chance to run, so a send or message that was merely put off would be
    // seen.
    QCoreApplication::processEvents();
    QVERIFY(wire->sent.isEmpty());
    QVERIFY(messages.isEmpty());
}

void PasteFileTest::problemsAreReported()
{
    TabFixture tab({});
    attachPieces(tab);
    messages.clear();
    tab.page->onMessage = [this](const QString &text) { messages.append(text); };
    tab.page->sendFile(tab.dir.filePath("missing"), false);
    QCOMPARE(messages, QStringList{"No such file or directory"});

    // This tab gets no transport at all: the protocol alone decides the refusal.
    TabFixture rdp({{"protocol", "RDP"}});
    rdp.page->onMessage = [this](const QString &text) { messages.append(text); };
    rdp.page->sendFile(writeTestFile(rdp.dir.filePath("any"), "x"), true);
    // The list was not cleared in between and still holds the first message, hence last().
    QCOMPARE(messages.last(), QStringLiteral("Sending a file is not available on RDP tabs."));
}

QTEST_MAIN(PasteFileTest)
#include "tst_paste_file.moc"
