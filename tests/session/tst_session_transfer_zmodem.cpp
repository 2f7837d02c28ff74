/*
 * Checks how a session tab notices a ZMODEM start in its incoming bytes, hands the line to a
 * transfer engine and takes it back afterwards. Some tests run the real sz and rz in a ShellTab
 * and compare the files at both ends. The others feed hand-made headers to SessionPage::receive
 * through a TabFixture and read the answers from a recording transport. In both kinds page->zmodem
 * is set while a transfer owns the line, and much of the ending is asynchronous, so tests poll for
 * it to clear before they look at the screen, the messages or the status.
 */
#include "session_shell_tab.h"

#include "modal_driver.h"
#include "transfer/zmodem.h"

#include <QFileDialog>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <QtTest>

namespace {

// The literal is split after \x18 because a hex escape takes every hex digit that follows, and B00
// would be read as part of it. The six bytes are two asterisks, ZDLE, B for a hex header, and 00,
// the two hex digits of the ZRQINIT frame type.
const QByteArray downloadStart = QByteArray("**\x18" "B00", 6);
const QByteArray uploadStart = QByteArray("**\x18" "B01", 6);
// Eight CAN bytes, where ZMODEM takes five in a row as an abort, then eight backspaces.
const QByteArray abortSequence = QByteArray(8, '\x18') + QByteArray(8, '\x08');

// A sender's opening: "rz\r" and its ZRQINIT hex header.
QByteArray senderHello()
{
    return QByteArray("rz\r") + zmodemHexHeader(zm::ZRQINIT, 0);
}

// What a process has written, by the kernel's count; -1 once it is gone.
qint64 bytesWritten(const QString &pid)
{
    // An empty pid gives a path that does not exist, so it also ends as -1.
    QFile io(QStringLiteral("/proc/%1/io").arg(pid));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    // wchar counts the bytes passed to write calls, whatever they were written to, so protocol
    // bytes are included. The prefix is seven characters long: "wchar: 4096" gives 4096.
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("wchar: "))
            return line.mid(7).toLongLong();
    }
    return -1;
}

} // namespace

class TstSessionTransferZmodem : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void szOutputLandsInTheDownloadFolderWithTheTextAroundItShown();
    void szKeepsSendingWhileTheWindowIsBusy();
    void rzReceivesTheQueuedUploadsAndEmptiesTheQueue();
    void rzWithTheChooserCancelledEndsThePeerAndFreesTheTab();
    void rzGetsTheFilesChosenInTheChooser();
    void theChooserGoesWhenTheConnectionEnds();
    void rzKeepsItsGreetingWholeOnTheScreen();
    void disableZmodemLeavesTheStartOnTheScreen();
    // Qt Test finds the row builder by this _data suffix and runs the test once for each cut.
    void aStartSplitBetweenTwoChunksIsFound_data();
    void aStartSplitBetweenTwoChunksIsFound();
    void textBeforeTheStartReachesTheScreenAndTheRestTheEngine();
    void bytesAfterTheEndOfTheTransferReachTheScreen();
    void cancelSendsTheAbortAndReportsTheCancel();
    void aDisconnectDuringATransferFreesTheTab();
    void keysAreDroppedWhileATransferOwnsTheLine();
};

void TstSessionTransferZmodem::szOutputLandsInTheDownloadFolderWithTheTextAroundItShown()
{
    SKIP_WITHOUT("sz");
    ShellTab shell;
    QVERIFY2(shell.start(), qPrintable(shell.lastError()));
    const QByteArray data = transferFixture(300000, 20);
    QVERIFY(transferWrite(shell.remote() + "/report.bin", data));

    // The quotes keep the typed echo from matching what the shell prints.
    shell.type("echo BE''FORE; sz -q report.bin; echo AF''TER");
    // A quick transfer can begin and end between two polls, so the finished file counts as a start
    // too. Without this first wait, the next one could pass before sz had even begun.
    QTRY_VERIFY_WITH_TIMEOUT(shell.page()->zmodem || QFile::exists(shell.downloads() + "/report.bin"), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!shell.page()->zmodem, 8000);
    // The echo runs only after sz has exited. Seeing its output shows that the shell has its line
    // back and that the tab draws what comes after the transfer.
    QTRY_VERIFY(shell.screen().contains("AFTER"));

    QCOMPARE(transferRead(shell.downloads() + "/report.bin"), data);
    QVERIFY(shell.screen().contains("BEFORE"));
    // The raw capture holds the bytes given to the terminal, so this catches a start that was
    // drawn and then overwritten, which the screen text would miss.
    QVERIFY2(!shell.page()->terminal->rawCapture().contains(downloadStart), "the start reached the screen");
    QVERIFY2(shell.messages.join('\n').contains("report.bin"), qPrintable(shell.messages.join('\n')));
    QCOMPARE(shell.page()->statusText, QStringLiteral("Connected"));
    QVERIFY(!shownProgress(shell.page()));
    // The automation reads the end of a Zmodem transfer as it reads the others'.
    QVERIFY2(shell.page()->property("lastTransfer").toString().contains("report.bin"),
             qPrintable(shell.page()->property("lastTransfer").toString()));
    QCOMPARE(shell.page()->property("lastTransferOk"), QVariant(true));
}

void TstSessionTransferZmodem::szKeepsSendingWhileTheWindowIsBusy()
{
    SKIP_WITHOUT("sz");
    ShellTab shell;
    QVERIFY2(shell.start(), qPrintable(shell.lastError()));
    // Several times what the kernel holds of a pty, within what the tab reads ahead.
    const QByteArray data = transferFixture(384 * 1024, 21);
    QVERIFY(transferWrite(shell.remote() + "/big.bin", data));

    // The second slice the running transfer takes holds the window's thread, with no
    // event loop, until the sender has written the file or 30 s have passed.
    SessionPage *page = shell.page();
    int slices = 0;
    qint64 written = -1;
    // Wraps the transport's handler. The init capture keeps a copy of the old one, which must run
    // first so that the page takes the slice and page->zmodem is up to date when it is tested
    // below.
    page->transport->onData = [&, inner = page->transport->onData](const QByteArray &bytes) {
        inner(bytes);
        // Slices count only while a transfer runs. The first makes the count 1 and returns, the
        // second makes it 2 and stalls, and from the third on it is past 2, so the stall happens
        // once.
        if (!page->zmodem || ++slices != 2)
            return;
        QFile pidFile(shell.remote() + "/sz.pid");
        // If the pid file cannot be read the pid stays empty, bytesWritten gives -1, the loop ends
        // at once and the check on written fails.
        const QString pid =
            pidFile.open(QIODevice::ReadOnly) ? QString::fromLatin1(pidFile.readAll().trimmed()) : QString();
        QElapsedTimer busy;
        busy.start();
        // The count is stored before it is tested, so a sender that has gone leaves -1. The sleep
        // must not run the event loop, as QTest::qWait would, or the window would not be busy.
        // Reaching 393216 bytes, the size of the file, ends the wait.
        while ((written = bytesWritten(pid)) >= 0 && written < data.size() && busy.elapsed() < 30000)
            QThread::msleep(10);
    };
    // exec replaces the shell with sz under the same process id, so the $$ written to sz.pid is
    // the id of the sender itself.
    shell.type("sh -c 'echo $$ > sz.pid; exec sz -q big.bin'");
    // zmodem is also clear before the transfer starts, so the slice count is needed to tell the
    // end from the beginning. The 60 s leave room for the 30 s stall.
    QTRY_VERIFY_WITH_TIMEOUT(slices >= 2 && !page->zmodem, 60000);
    QVERIFY2(written >= data.size(),
             qPrintable(QStringLiteral("the sender stopped at %1 bytes while the window was busy").arg(written)));
    QCOMPARE(transferRead(shell.downloads() + "/big.bin"), data);
}

void TstSessionTransferZmodem::rzReceivesTheQueuedUploadsAndEmptiesTheQueue()
{
    SKIP_WITHOUT("rz");
    ShellTab shell;
    QVERIFY2(shell.start(), qPrintable(shell.lastError()));
    QTemporaryDir local;
    const QByteArray first = transferFixture(70000, 21);
    const QByteArray second = transferFixture(5, 22);
    QVERIFY(transferWrite(local.filePath("one.bin"), first));
    QVERIFY(transferWrite(local.filePath("two.bin"), second));
    // The queue must be filled before rz starts. With files waiting, the upload begins without a
    // chooser, which the last check of this test confirms.
    shell.page()->setZmodemUploads({local.filePath("one.bin"), local.filePath("two.bin")});

    shell.type("rz -q; echo DO''NE");
    // The files are compared only after rz has exited, since until then the second may not be
    // wholly written.
    QTRY_VERIFY_WITH_TIMEOUT(shell.screen().contains("DONE"), 8000);
    QCOMPARE(transferRead(shell.remote() + "/one.bin"), first);
    QCOMPARE(transferRead(shell.remote() + "/two.bin"), second);
    QVERIFY(shell.page()->queuedZmodemUploads().isEmpty());
    QVERIFY(!shell.page()->zmodem);
    QVERIFY(!shell.page()->findChild<QFileDialog *>());
}

void TstSessionTransferZmodem::rzWithTheChooserCancelledEndsThePeerAndFreesTheTab()
{
    SKIP_WITHOUT("rz");
    ShellTab shell;
    QVERIFY2(shell.start(), qPrintable(shell.lastError()));
    QString title;
    bool open = false;
    // The driver has to exist before rz is typed, because the chooser is modal and is answered
    // while it is open. A QCOMPARE inside the callback would only leave the lambda, so the values
    // are carried out and checked later.
    ModalDriver driver({ModalDriver::on<QFileDialog>([&](QFileDialog &chooser) {
        title = chooser.windowTitle();
        // Read while the dialog is up, since the flag must be true here and false again once the
        // chooser has been rejected.
        open = shell.page()->zmodemChooserOpen;
        chooser.reject();
    })});
    shell.type("rz; echo RZ''END");

    QTRY_VERIFY(shell.messages.contains("Zmodem upload cancelled."));
    QCOMPARE(title, QStringLiteral("Zmodem upload: choose files"));
    QVERIFY(open);
    QVERIFY(!shell.page()->zmodemChooserOpen);
    // The echo waits for rz to exit, so this text proves that cancelling the chooser also ended
    // the peer. The second echo then shows that typed keys reach the shell again.
    QTRY_VERIFY_WITH_TIMEOUT(shell.screen().contains("RZEND"), 8000);
    shell.type("echo BA''CK");
    QTRY_VERIFY(shell.screen().contains("BACK"));
}

void TstSessionTransferZmodem::rzGetsTheFilesChosenInTheChooser()
{
    SKIP_WITHOUT("rz");
    ShellTab shell;
    QVERIFY2(shell.start(), qPrintable(shell.lastError()));
    QTemporaryDir local;
    const QByteArray data = transferFixture(9000, 23);
    QVERIFY(transferWrite(local.filePath("picked.bin"), data));

    ModalDriver driver({ModalDriver::chooseFile(local.filePath("picked.bin"))});
    shell.type("rz -q; echo RZ''END");

    QTRY_VERIFY_WITH_TIMEOUT(shell.screen().contains("RZEND"), 8000);
    // The file is expected under its bare name in the remote folder, without the local directory
    // it was chosen from.
    QCOMPARE(transferRead(shell.remote() + "/picked.bin"), data);
}

// The host that asked for files is gone: the chooser closes by itself and the
// upload ends as cancelled, while the user had it up.
void TstSessionTransferZmodem::theChooserGoesWhenTheConnectionEnds()
{
    SKIP_WITHOUT("rz");
    ShellTab shell;
    QVERIFY2(shell.start(), qPrintable(shell.lastError()));
    QString shown;
    ModalDriver driver({}, {ModalDriver::leaveOpen<QFileDialog>(
                               [&](QFileDialog &chooser) { shown = chooser.windowTitle(); })});
    // Inside the parentheses $$ is still the id of the main shell, not of the subshell, so the
    // kill ends the session's own shell. Running it in the background lets rz start, and the two
    // seconds give the chooser time to open.
    shell.type("(sleep 2; kill -9 $$) & rz");

    // The page may drop its transport or keep one that has stopped, and either counts as the end
    // of the connection.
    QTRY_VERIFY_WITH_TIMEOUT(!shell.page()->transport || !shell.page()->transport->running, 15000);
    QTRY_VERIFY(shell.messages.contains("Zmodem upload cancelled."));
    QCOMPARE(shown, QStringLiteral("Zmodem upload: choose files"));
    QVERIFY(!shell.page()->zmodemChooserOpen);
    QTRY_VERIFY(!shell.page()->findChild<QFileDialog *>());
    QCOMPARE(shell.page()->property("lastTransferOk"), QVariant(false));
}

void TstSessionTransferZmodem::rzKeepsItsGreetingWholeOnTheScreen()
{
    SKIP_WITHOUT("rz");
    ShellTab shell;
    QVERIFY2(shell.start(), qPrintable(shell.lastError()));
    QTemporaryDir local;
    const QByteArray data = transferFixture(3000, 25);
    QVERIFY(transferWrite(local.filePath("greeting.bin"), data));
    shell.page()->setZmodemUploads({local.filePath("greeting.bin")});

    // No -q here, since that option would silence the greeting under test.
    shell.type("rz; echo RZ''END");
    QTRY_VERIFY_WITH_TIMEOUT(shell.screen().contains("RZEND"), 15000);
    QCOMPARE(transferRead(shell.remote() + "/greeting.bin"), data);
    // The headers' CR and 0x8A would return the cursor and draw over the first letter.
    QVERIFY2(shell.screen().contains("rz waiting to receive."), qPrintable(shell.screen()));
    // In code page 437 the byte 0x8A is è, U+00E8. The screen is searched for the letter and the
    // raw capture for the byte.
    QVERIFY2(!shell.screen().contains(QChar(0xE8)), qPrintable(shell.screen()));
    QVERIFY(!shell.page()->terminal->rawCapture().contains('\x8a'));
}

void TstSessionTransferZmodem::disableZmodemLeavesTheStartOnTheScreen()
{
    SKIP_WITHOUT("sz");
    ShellTab shell;
    QVERIFY2(shell.start({{"disableZmodem", true}}), qPrintable(shell.lastError()));
    QVERIFY(transferWrite(shell.remote() + "/kept.bin", "data"));
    shell.type("sz kept.bin");
    // Waiting for the start to arrive gives the checks below their meaning: before that, no
    // transfer could have begun in any case.
    QTRY_VERIFY_WITH_TIMEOUT(shell.page()->terminal->rawCapture().contains(downloadStart), 5000);
    QVERIFY(!shell.page()->zmodem);
    QVERIFY(!shownProgress(shell.page()));
    QVERIFY(!QFile::exists(shell.downloads() + "/kept.bin"));
    shell.page()->sendBytes(abortSequence);  // the keyboard still reaches the host
    // The first prompt gives one dollar sign and the typed command adds none. A second one means
    // that sz took the abort and the shell prompted again.
    QTRY_VERIFY_WITH_TIMEOUT(shell.screen().count("$") >= 2, 5000);
}

void TstSessionTransferZmodem::aStartSplitBetweenTwoChunksIsFound_data()
{
    QTest::addColumn<int>("cut");
    // The start is six bytes long, so the cuts run from 1 to 5 and leave at least one byte of it
    // on each side.
    for (int cut = 1; cut < downloadStart.size(); ++cut)
        QTest::addRow("cut after %d", cut) << cut;
}

void TstSessionTransferZmodem::aStartSplitBetweenTwoChunksIsFound()
{
    QFETCH(int, cut);
    TabFixture fixture({});
    fixture.record();
    const QByteArray stream = "text " + senderHello();
    // The start lies at index 8, after "text " and "rz\r". With a cut of 1 the first chunk is 9
    // bytes long and ends in a single asterisk, which must not start a transfer yet.
    const int at = int(stream.indexOf(downloadStart)) + cut;
    fixture.page->receive(stream.left(at));
    QVERIFY(!fixture.page->zmodem);
    fixture.page->receive(stream.mid(at));
    QVERIFY(fixture.page->zmodem);
    // No peer will answer this transfer, so the test ends it itself and waits until the page has
    // let go of it.
    fixture.page->cancelZmodem();
    QTRY_VERIFY(!fixture.page->zmodem);
}

void TstSessionTransferZmodem::textBeforeTheStartReachesTheScreenAndTheRestTheEngine()
{
    TabFixture fixture({});
    RecordingTransport *wire = fixture.record();
    fixture.page->receive("Sending the file now\r\n" + senderHello());
    // Checked without polling: the start has to be recognised before receive() returns.
    QVERIFY(fixture.page->zmodem);
    QVERIFY(fixture.screen().contains("Sending the file now"));
    QVERIFY(!fixture.page->terminal->rawCapture().contains(downloadStart));
    // The engine got the ZRQINIT and answered with its ZRINIT.
    QVERIFY(wire->sent.startsWith(zmodemHexHeader(zm::ZRINIT, zm::receiverFlags)));
    QCOMPARE(fixture.page->statusText, QStringLiteral("Zmodem download…"));
    QVERIFY(shownProgress(fixture.page.get()));
    QCOMPARE(shownProgress(fixture.page.get())->windowTitle(), QStringLiteral("Zmodem download"));
    QCOMPARE(shownProgress(fixture.page.get())->labelText(), QStringLiteral("Starting…"));
}

void TstSessionTransferZmodem::bytesAfterTheEndOfTheTransferReachTheScreen()
{
    TabFixture fixture({});
    QStringList messages;
    fixture.page->onMessage = [&](const QString &text) { messages << text; };
    fixture.record();
    fixture.page->receive(senderHello());
    QVERIFY(fixture.page->zmodem);
    // ZFIN, the closing "OO" and what the host prints next, all in one chunk.
    fixture.page->receive(zmodemHexHeader(zm::ZFIN, 0) + "OO" + "back at the prompt");
    // The page lets go of the transfer after receive() has returned, so the end is polled for, and
    // so is the text that followed the closing "OO".
    QTRY_VERIFY(!fixture.page->zmodem);
    QTRY_VERIFY(!shownProgress(fixture.page.get()));
    QTRY_VERIFY(fixture.screen().contains("back at the prompt"));
    // The sender closed the session without offering a file, so the end is reported as an empty
    // transfer and not as a failure.
    QCOMPARE(messages, QStringList{"Zmodem: nothing transferred."});
    QCOMPARE(fixture.page->statusText, QStringLiteral("Connected"));
}

void TstSessionTransferZmodem::cancelSendsTheAbortAndReportsTheCancel()
{
    TabFixture fixture({});
    QStringList messages;
    fixture.page->onMessage = [&](const QString &text) { messages << text; };
    RecordingTransport *wire = fixture.record();
    fixture.page->receive(senderHello());
    QVERIFY(shownProgress(fixture.page.get()));
    // The dialog's cancel button is the Transfer menu's cancel.
    QPushButton *cancel = shownProgress(fixture.page.get())->findChild<QPushButton *>();
    QVERIFY(cancel);
    QCOMPARE(cancel->text(), QStringLiteral("Cancel transfer"));
    cancel->click();
    // The abort must be on the wire as soon as the click returns, while the end of the transfer
    // and the closing of the dialog may come later.
    QVERIFY(wire->sent.endsWith(abortSequence));
    QTRY_VERIFY(!fixture.page->zmodem);
    QTRY_VERIFY(!shownProgress(fixture.page.get()));
    // The cancel has to be reported once, not again when the engine ends.
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages.first().contains("Transfer cancelled."), qPrintable(messages.first()));
    // Keys typed while the cancelled sender may still read them wait for the note to
    // end, then go out whole and in order.
    fixture.page->sendBytes("typed");
    QTRY_VERIFY_WITH_TIMEOUT(wire->sent.endsWith("typed"), 15000);
    QTRY_COMPARE(fixture.page->statusText, QStringLiteral("Connected"));
}

void TstSessionTransferZmodem::aDisconnectDuringATransferFreesTheTab()
{
    TabFixture fixture({});
    fixture.record();
    fixture.page->receive(senderHello());
    QVERIFY(fixture.page->zmodem);
    fixture.page->disconnectSession();
    // Disconnecting must end the engine too. If it stayed attached, it would take the output of
    // the next connection in place of the screen.
    QTRY_VERIFY(!fixture.page->zmodem);
    QCOMPARE(fixture.page->statusText, QStringLiteral("Disconnected"));

    // The next connection's output reaches the screen, and keys reach the host.
    RecordingTransport *next = fixture.record();
    fixture.page->receive("fresh output");
    QVERIFY(fixture.screen().contains("fresh output"));
    fixture.page->sendBytes("key");
    // Compared whole, so anything left over from the old transfer and sent on the new connection
    // would fail here.
    QCOMPARE(next->sent, QByteArray("key"));
}

void TstSessionTransferZmodem::keysAreDroppedWhileATransferOwnsTheLine()
{
    TabFixture fixture({});
    RecordingTransport *wire = fixture.record();
    QTemporaryDir local;
    QVERIFY(transferWrite(local.filePath("up.bin"), transferFixture(5000, 24)));
    fixture.page->setZmodemUploads({local.filePath("up.bin")});
    // A ZRINIT is what a waiting receiver sends, so it starts an upload. The file queued above
    // keeps a modal chooser from opening and blocking the test.
    fixture.page->receive(zmodemHexHeader(zm::ZRINIT, zm::receiverFlags));
    QVERIFY(fixture.page->zmodem);
    QCOMPARE(fixture.page->statusText, QStringLiteral("Zmodem upload…"));
    // Drops what the start of the upload has already sent, so the checks see only the bytes that
    // follow.
    wire->sent.clear();
    // Text and raw bytes enter the page through two different methods, and both must be held off
    // the line.
    fixture.page->send("typed", false);
    fixture.page->sendBytes("raw");
    QVERIFY(!wire->sent.contains("typed"));
    QVERIFY(!wire->sent.contains("raw"));
}

QTEST_MAIN(TstSessionTransferZmodem)
#include "tst_session_transfer_zmodem.moc"
