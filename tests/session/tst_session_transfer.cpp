#include "session_shell_tab.h"
#include "session/session_transfer_progress.h"
#include "transfer/kermit.h"

#include <QProgressDialog>
#include <QtTest>

namespace {

const QString alreadyRunning = QStringLiteral("A file transfer is already running.");

// An Xmodem-1K upload whose every block was acknowledged and whose end was not.
QString unconfirmedUpload(const QString &name)
{
    return QStringLiteral("Xmodem-1K: The receiver ended before it confirmed %1. Every block of %1 was acknowledged, "
                          "so it may be whole: check it on the receiving side.").arg(name);
}

// A filter for a receiver's answers: passes them on up to the ACK counted by its
// argument, then exits, so the receiver's next answer is lost or kills it (SIGPIPE).
bool writeAckFilter(const QString &path)
{
    return transferWrite(path, "import os, sys\n"
                               "acks = 0\n"
                               "while acks < int(sys.argv[1]):\n"
                               "    byte = os.read(0, 1)\n"
                               "    if not byte:\n"
                               "        break\n"
                               "    os.write(1, byte)\n"
                               "    acks += byte == b'\\x06'\n");
}

// A started shell tab whose folder holds that filter as acks.py.
bool startWithAckFilter(ShellTab &shell)
{
    return shell.start() && writeAckFilter(shell.remote() + "/acks.py");
}

} // namespace

class TstSessionTransfer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ymodemSendsToRb();
    void xmodem1kUploadsToRxLeaveTheShellAnswering();
    void anUploadWhoseConnectionEndsBeforeItsEndIsConfirmedFails();
    void ymodemReceivesFromSb();
    void aTalkingSendersBatchArrivesWhole_data();
    void aTalkingSendersBatchArrivesWhole();
    void aTalkingReceiverGetsEveryFile_data();
    void aTalkingReceiverGetsEveryFile();
    void aReceiverThatDiesMidFileGetsNothingTypedIntoItsShell();
    void xmodemReceivesFromSxUnderTheGivenName();
    void xmodemSendsBlocksOfTheChosenSize_data();
    void xmodemSendsBlocksOfTheChosenSize();
    void kermitStartsByItselfWhenGkermitSends();
    void aTransferStartReadOneByteAtATimeIsSeen_data();
    void aTransferStartReadOneByteAtATimeIsSeen();
    void nothingLandsWhenKermitAutoStartIsOff();
    void aSendInitAnsweredByACancelStartsNoDownload();
    void kermitSendsToGkermit();
    void aStartedTransferShowsItsNameAndDialog_data();
    void aStartedTransferShowsItsNameAndDialog();
    void aSecondTransferWhileOneRunsIsRefused();
    void aTabWithoutAConnectionRefusesEveryKind_data();
    void aTabWithoutAConnectionRefusesEveryKind();
    void anRdpTabRefusesTransfers();
    void closingTheDialogCancelsTheTransfer();
    void aDisconnectDuringATransferFreesTheTab();
    void theEndOfTheConnectionEndsTheTransfer();
    void aFileThatCannotBeOpenedFinishesWithTheEngineError();
    void bytesAfterTheEndOfATransferReachTheScreen();
    void whatFollowsATransfersEndComesBeforeTheNextRead_data();
    void whatFollowsATransfersEndComesBeforeTheNextRead();
    void theProgressLabelAndBar_data();
    void theProgressLabelAndBar();
};

void TstSessionTransfer::ymodemSendsToRb()
{
    SKIP_WITHOUT("rb");
    ShellTab shell;
    QVERIFY2(shell.start(), qPrintable(shell.lastError()));
    QTemporaryDir local;
    const QByteArray first = transferFixture(40000, 30);
    const QByteArray second = transferFixture(1, 31);
    QVERIFY(transferWrite(local.filePath("a.bin"), first));
    QVERIFY(transferWrite(local.filePath("b.bin"), second));
    shell.type("rb -q; echo RB''END");
    QVERIFY(shell.page()->startTransfer(SessionPage::TransferKind::YmodemSend, {local.filePath("a.bin"), local.filePath("b.bin")}));
    // On a busy machine rb now and then throws an answer away and asks again after 11 s.
    QVERIFY2(shell.transferSucceeded(), qPrintable(shell.lastError()));
    QCOMPARE(transferRead(shell.remote() + "/a.bin"), first);
    QCOMPARE(transferRead(shell.remote() + "/b.bin"), second);
    QVERIFY(shell.screenShows("RBEND"));
    QCOMPARE(shell.page()->statusText, QStringLiteral("Connected"));
    QTRY_VERIFY(!shownProgress(shell.page()));
    QTRY_VERIFY(!shell.page()->xfer);
}

// Uploads to rx one after another, each followed by the shell. In the last one a filter
// passes rx's answers up to its ACK of the last block and no more: the shell's text comes
// where the EOT's ACK was due, and the file, though whole at the other end, is not
// confirmed.
void TstSessionTransfer::xmodem1kUploadsToRxLeaveTheShellAnswering()
{
    SKIP_WITHOUT("rx");
    SKIP_WITHOUT("python3");
    ShellTab shell;
    QVERIFY2(startWithAckFilter(shell), qPrintable(shell.lastError()));
    QTemporaryDir local;
    const QString unconfirmed = unconfirmedUpload(QStringLiteral("up.bin"));
    const int runs = 4;
    for (int run = 1; run <= runs; ++run) {
        const int blocks = 50 + 10 * run;
        const QByteArray data = transferFixture(1024 * blocks, 50 + run);
        QVERIFY(transferWrite(local.filePath("up.bin"), data));
        shell.page()->setProperty("lastTransfer", QVariant());
        QString command = QStringLiteral("rx -c up%1.bin").arg(run);
        if (run == runs)
            command += QStringLiteral(" | python3 acks.py %1").arg(blocks);
        shell.type(command + QStringLiteral("; echo END''%1").arg(run));
        QVERIFY(shell.screenShows(command));
        QVERIFY(shell.page()->startTransfer(SessionPage::TransferKind::Xmodem1kSend, {local.filePath("up.bin")}));
        // rx flushes its terminal as it exits (tcflush), which drops its ACK of the EOT
        // whenever it is not read within microseconds: then the end is not confirmed.
        const bool confirmed = shell.transferSucceeded();
        QVERIFY2(confirmed ? run < runs : shell.lastError() == unconfirmed,
                 qPrintable(QStringLiteral("upload %1: %2").arg(run).arg(shell.lastError())));
        const QByteArray stored = transferRead(shell.remote() + QStringLiteral("/up%1.bin").arg(run));
        QVERIFY2(stored == data, qPrintable(QStringLiteral("upload %1: %2 of %3 bytes stored; %4")
                                                    .arg(run).arg(stored.size()).arg(data.size()).arg(shell.lastError())));
        QVERIFY2(shell.screenShows(QStringLiteral("END%1").arg(run)),
                 qPrintable(QStringLiteral("upload %1: %2 / %3").arg(run).arg(shell.lastError(), shell.screen().right(300))));
        QTRY_VERIFY(!shell.page()->xfer);
    }
    QCOMPARE(shell.lastError(), unconfirmed);
    // What rx said as it went ("rx: caught signal 13; exiting") precedes the shell's words.
    const QString screen = shell.screen();
    QVERIFY2(!screen.contains("caught signal") || screen.lastIndexOf("caught signal") < screen.lastIndexOf("END4"),
             qPrintable(screen));
    shell.type("echo ALI''VE");
    QVERIFY(shell.screenShows("ALIVE"));
    QVERIFY(shell.page()->transport && shell.page()->transport->running);
}

// A connection that carries only the receiver ends with it before its ACK of the EOT:
// every block was confirmed, the end was not.
void TstSessionTransfer::anUploadWhoseConnectionEndsBeforeItsEndIsConfirmedFails()
{
    SKIP_WITHOUT("rx");
    SKIP_WITHOUT("python3");
    ShellTab shell;
    QVERIFY2(startWithAckFilter(shell), qPrintable(shell.lastError()));
    QTemporaryDir local;
    const int blocks = 20;
    const QByteArray data = transferFixture(1024 * blocks, 81);
    QVERIFY(transferWrite(local.filePath("up.bin"), data));
    shell.type(QStringLiteral("exec sh -c 'rx -c up.bin | python3 acks.py %1'").arg(blocks));
    QVERIFY(shell.screenShows(QStringLiteral("acks.py %1'").arg(blocks)));
    QVERIFY(shell.page()->startTransfer(SessionPage::TransferKind::Xmodem1kSend, {local.filePath("up.bin")}));
    QVERIFY(!shell.transferSucceeded());
    QCOMPARE(shell.lastError(), unconfirmedUpload(QStringLiteral("up.bin")));
    QCOMPARE(transferRead(shell.remote() + "/up.bin"), data);
    QTRY_VERIFY_WITH_TIMEOUT(!shell.page()->transport || !shell.page()->transport->running, 30000);
}

void TstSessionTransfer::ymodemReceivesFromSb()
{
    SKIP_WITHOUT("sb");
    ShellTab shell;
    QVERIFY2(shell.start(), qPrintable(shell.lastError()));
    const QByteArray data = transferFixture(150000, 32);
    QVERIFY(transferWrite(shell.remote() + "/sent.bin", data));
    shell.type("sb -q sent.bin; echo SB''END");
    QTRY_VERIFY(shell.screen().contains("sb -q sent.bin"));
    QVERIFY(shell.page()->startTransfer(SessionPage::TransferKind::YmodemReceive, {}));
    // sb may set its line raw after our first "C" arrived and flush it; the engine asks again.
    QVERIFY2(shell.transferSucceeded(25000), qPrintable(shell.lastError()));
    QCOMPARE(transferRead(shell.downloads() + "/sent.bin"), data);
    QVERIFY2(shell.screenShows("SBEND"), qPrintable(shell.lastError() + " / " + shell.screen()));
}

void TstSessionTransfer::aTalkingSendersBatchArrivesWhole_data()
{
    QTest::addColumn<QString>("verbosity");
    QTest::newRow("sb -v") << "-v";
    QTest::newRow("sb -vv") << "-vv";
}

// sb writes "Sending: name" to the terminal exactly while the next header is due: a
// status line, which the next header follows.
void TstSessionTransfer::aTalkingSendersBatchArrivesWhole()
{
    SKIP_WITHOUT("sb");
    QFETCH(QString, verbosity);
    ShellTab shell;
    QVERIFY2(shell.start(), qPrintable(shell.lastError()));
    const QList<QByteArray> data{transferFixture(3000, 60), transferFixture(40000, 61), transferFixture(700, 62)};
    for (int i = 0; i < data.size(); ++i)
        QVERIFY(transferWrite(shell.remote() + QStringLiteral("/y%1.bin").arg(i + 1), data[i]));
    const QString command = QStringLiteral("sb %1 y1.bin y2.bin y3.bin; echo SB''END").arg(verbosity);
    shell.type(command);
    QVERIFY(shell.screenShows(command));
    QVERIFY(shell.page()->startTransfer(SessionPage::TransferKind::YmodemReceive, {}));
    QVERIFY2(shell.transferSucceeded(), qPrintable(shell.lastError()));
    QVERIFY2(shell.lastError().contains(": 3 file(s) in ") && !shell.lastError().contains("did not"),
             qPrintable(shell.lastError()));
    for (int i = 0; i < data.size(); ++i)
        QVERIFY2(transferRead(shell.downloads() + QStringLiteral("/y%1.bin").arg(i + 1)) == data[i],
                 qPrintable(QStringLiteral("y%1.bin: %2").arg(i + 1).arg(shell.lastError())));
    QVERIFY2(shell.screenShows("SBEND"), qPrintable(shell.screen()));
    // sb's own lines reach the screen too, before the shell's.
    const QString screen = shell.screen();
    QVERIFY2(screen.contains("y3.bin") && screen.lastIndexOf("y3.bin") < screen.indexOf("SBEND"), qPrintable(screen));
}

void TstSessionTransfer::aTalkingReceiverGetsEveryFile_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<SessionPage::TransferKind>("kind");
    QTest::addColumn<int>("files");
    QTest::newRow("rb -vv, three files") << "rb -vv" << SessionPage::TransferKind::YmodemSend << 3;
    QTest::newRow("rx -vv") << "rx -vv -c up1.bin" << SessionPage::TransferKind::Xmodem1kSend << 1;
}

// A receiver that prints a status line before it acknowledges the EOT ("Transfer
// complete" from rx -vv) has not gone: the batch goes on. rx then exits, flushing its
// terminal (tcflush), which drops that ACK unless it was read at once: its file is whole,
// but the end is then not confirmed, and the upload says so.
void TstSessionTransfer::aTalkingReceiverGetsEveryFile()
{
    QFETCH(QString, command);
    QFETCH(SessionPage::TransferKind, kind);
    QFETCH(int, files);
    const QString program = command.section(' ', 0, 0);
    if (QStandardPaths::findExecutable(program).isEmpty())
        QSKIP(qPrintable(program + " is not installed"));
    ShellTab shell;
    QVERIFY2(shell.start(), qPrintable(shell.lastError()));
    QTemporaryDir local;
    QStringList paths;
    QList<QByteArray> data;
    for (int i = 1; i <= files; ++i) {
        data << transferFixture(5120 * i, 70 + i);  // whole blocks: rx keeps the padding
        paths << local.filePath(QStringLiteral("up%1.bin").arg(i));
        QVERIFY(transferWrite(paths.last(), data.last()));
    }
    shell.type(command + QStringLiteral("; echo RECEIVER''END"));
    QVERIFY(shell.screenShows(command));
    QVERIFY(shell.page()->startTransfer(kind, paths));
    const bool confirmed = shell.transferSucceeded();
    if (program == QLatin1String("rx") && !confirmed) {
        QCOMPARE(shell.lastError(), unconfirmedUpload(QStringLiteral("up1.bin")));
    } else {
        QVERIFY2(confirmed, qPrintable(shell.lastError()));
        QVERIFY2(shell.lastError().contains(QStringLiteral(": %1 file(s) in ").arg(files)), qPrintable(shell.lastError()));
        QVERIFY2(!shell.lastError().contains("did not"), qPrintable(shell.lastError()));
    }
    for (int i = 0; i < files; ++i)
        QVERIFY2(transferRead(shell.remote() + QStringLiteral("/up%1.bin").arg(i + 1)) == data[i],
                 qPrintable(QStringLiteral("up%1.bin: %2").arg(i + 1).arg(shell.lastError())));
    QVERIFY2(shell.screenShows("RECEIVEREND"), qPrintable(shell.screen()));
}

// rx dies after two blocks of a file of shell commands (its ACKs go through a filter
// that exits). Its shell speaks where the next ACK was due: nothing more is sent, so no
// line of the file reaches the shell, and the shell's own words reach the screen.
void TstSessionTransfer::aReceiverThatDiesMidFileGetsNothingTypedIntoItsShell()
{
    SKIP_WITHOUT("rx");
    SKIP_WITHOUT("python3");
    ShellTab shell;
    QVERIFY2(startWithAckFilter(shell), qPrintable(shell.lastError()));
    QByteArray commands;
    for (int line = 0; commands.size() < 128 * 8; ++line)
        commands += QStringLiteral("echo TY''PED%1\n").arg(line).toUtf8();
    QTemporaryDir local;
    QVERIFY(transferWrite(local.filePath("commands.txt"), commands));
    shell.type("rx commands.txt | python3 acks.py 2; echo GO''NE");
    QVERIFY(shell.screenShows("acks.py 2"));
    QVERIFY(shell.page()->startTransfer(SessionPage::TransferKind::XmodemSend, {local.filePath("commands.txt")}));
    QVERIFY(!shell.transferSucceeded(90000));
    QCOMPARE(shell.lastError(), QStringLiteral("Xmodem: The receiver ended before commands.txt was sent."));
    QVERIFY2(shell.screen().contains("GONE"), qPrintable(shell.screen()));
    shell.type("echo ALI''VE");
    QVERIFY(shell.screenShows("ALIVE"));
    QVERIFY2(!shell.screen().contains("TYPED"), qPrintable(shell.screen()));
}

void TstSessionTransfer::xmodemReceivesFromSxUnderTheGivenName()
{
    SKIP_WITHOUT("sx");
    ShellTab shell;
    QVERIFY2(shell.start(), qPrintable(shell.lastError()));
    const QByteArray data = transferFixture(128 * 40, 33);
    QVERIFY(transferWrite(shell.remote() + "/x.bin", data));
    shell.type("sx -q x.bin");
    QTRY_VERIFY(shell.screen().contains("sx -q x.bin"));
    QVERIFY(shell.page()->startTransfer(SessionPage::TransferKind::XmodemReceive, {"named.bin"}));
    QVERIFY2(shell.transferSucceeded(), qPrintable(shell.lastError()));
    QCOMPARE(transferRead(shell.downloads() + "/named.bin"), data);
}

void TstSessionTransfer::xmodemSendsBlocksOfTheChosenSize_data()
{
    QTest::addColumn<SessionPage::TransferKind>("kind");
    QTest::addColumn<char>("header");
    QTest::addColumn<int>("blockSize");
    QTest::newRow("xmodem") << SessionPage::TransferKind::XmodemSend << char(0x01) << 128;
    QTest::newRow("xmodem-1k") << SessionPage::TransferKind::Xmodem1kSend << char(0x02) << 1024;
}

// The receiver's "C" goes to the engine, and its first block goes out whole.
void TstSessionTransfer::xmodemSendsBlocksOfTheChosenSize()
{
    QFETCH(SessionPage::TransferKind, kind);
    QFETCH(char, header);
    QFETCH(int, blockSize);
    TabFixture fixture({});
    RecordingTransport *wire = fixture.record();
    QTemporaryDir local;
    const QByteArray data = transferFixture(3000, 37);
    QVERIFY(transferWrite(local.filePath("k.bin"), data));
    QVERIFY(fixture.page->startTransfer(kind, {local.filePath("k.bin")}));
    QVERIFY(wire->sent.isEmpty());
    fixture.page->receive("C");
    QCOMPARE(wire->sent.size(), 3 + blockSize + 2);
    QCOMPARE(wire->sent.at(0), header);
    QCOMPARE(wire->sent.mid(3, blockSize), data.left(blockSize));
    QVERIFY(fixture.screen().trimmed().isEmpty());
    fixture.page->cancelTransfer();
}

void TstSessionTransfer::kermitStartsByItselfWhenGkermitSends()
{
    SKIP_WITHOUT("gkermit");
    ShellTab shell;
    QVERIFY2(shell.start(), qPrintable(shell.lastError()));
    const QByteArray data = transferFixture(60000, 35);
    QVERIFY(transferWrite(shell.remote() + "/k.bin", data));
    QStringList statuses;
    shell.page()->onChanged = [&] {
        if (statuses.isEmpty() || statuses.last() != shell.page()->statusText)
            statuses << shell.page()->statusText;
    };
    shell.type("gkermit -q -s k.bin; echo GK''END");
    // Its end, not its engine: with long packets over a pty the whole download may begin
    // and end between two looks of a poll.
    QVERIFY2(shell.transferSucceeded(), qPrintable(shell.lastError()));
    QCOMPARE(transferRead(shell.downloads() + "/k.bin"), data);
    QTRY_VERIFY_WITH_TIMEOUT(shell.screen().contains("GKEND"), 30000);
    QVERIFY(!shell.page()->terminal->rawCapture().contains("\x01"));
    QVERIFY2(statuses.contains(QStringLiteral("Kermit download…")), qPrintable(statuses.join('|')));
}

void TstSessionTransfer::aTransferStartReadOneByteAtATimeIsSeen_data()
{
    QTest::addColumn<QByteArray>("start");
    Kermit host;
    QTest::newRow("kermit send-init") << host.build('S', 0, host.initFields(nullptr), 1);
    QTest::newRow("zmodem sz") << QByteArray("**\x18" "B00000000000000\r\x8a\x11");
}

// A pseudo-terminal may hand the host's announcement over in reads of any size.
void TstSessionTransfer::aTransferStartReadOneByteAtATimeIsSeen()
{
    QFETCH(QByteArray, start);
    TabFixture fixture({});
    fixture.record();
    for (const char byte : "banner\r\n" + start)
        fixture.page->receive(QByteArray(1, byte));
    QVERIFY(fixture.page->xfer || fixture.page->zmodem);
    QVERIFY(fixture.screen().contains("banner"));
    fixture.page->cancelZmodem();
}

void TstSessionTransfer::nothingLandsWhenKermitAutoStartIsOff()
{
    SKIP_WITHOUT("gkermit");
    ShellTab shell;
    QVERIFY2(shell.start({{"kermitAutoStart", false}}), qPrintable(shell.lastError()));
    QVERIFY(transferWrite(shell.remote() + "/k.bin", "data"));
    shell.type("gkermit -q -s k.bin");
    // The Send-Init packet reaches the screen instead of an engine.
    QTRY_VERIFY_WITH_TIMEOUT(shell.page()->terminal->rawCapture().contains("\x01"), 30000);
    QVERIFY(!shell.page()->xfer);
    QVERIFY(!shownProgress(shell.page()));
    QVERIFY(!QFile::exists(shell.downloads() + "/k.bin"));
    shell.page()->sendBytes("\x03");
}

// A Kermit receive cancelled before its sender spoke: the sender's Send-Init gets the
// error packet, and no automatic download answers it as well.
void TstSessionTransfer::aSendInitAnsweredByACancelStartsNoDownload()
{
    TabFixture fixture({});
    RecordingTransport *wire = fixture.record();
    QVERIFY(fixture.page->startTransfer(SessionPage::TransferKind::KermitReceive, {}));
    fixture.page->cancelTransfer();
    QCoreApplication::processEvents();
    wire->sent.clear();
    Kermit host;
    fixture.page->receive(host.build('S', 0, host.initFields(nullptr), 1));
    QCOMPARE(wire->sent.count(Kermit::SOH), 1);
    QVERIFY2(wire->sent.contains("ETransfer cancelled."), wire->sent.constData());
    QVERIFY(!fixture.page->xfer || !fixture.page->xfer->active());
    QVERIFY(!shownProgress(fixture.page.get()));
}

void TstSessionTransfer::kermitSendsToGkermit()
{
    SKIP_WITHOUT("gkermit");
    ShellTab shell;
    QVERIFY2(shell.start(), qPrintable(shell.lastError()));
    QTemporaryDir local;
    const QByteArray data = transferFixture(30000, 36);
    QVERIFY(transferWrite(local.filePath("up.bin"), data));
    shell.type("gkermit -q -r; echo GK''END");
    QTRY_VERIFY(shell.screen().contains("gkermit -q -r"));
    QVERIFY(shell.page()->startTransfer(SessionPage::TransferKind::KermitSend, {local.filePath("up.bin")}));
    QVERIFY2(shell.transferSucceeded(), qPrintable(shell.lastError()));
    QTRY_VERIFY_WITH_TIMEOUT(shell.screen().contains("GKEND"), 30000);
    QCOMPARE(transferRead(shell.remote() + "/up.bin"), data);
}

void TstSessionTransfer::aStartedTransferShowsItsNameAndDialog_data()
{
    QTest::addColumn<SessionPage::TransferKind>("kind");
    QTest::addColumn<QString>("name");
    QTest::newRow("xmodem receive") << SessionPage::TransferKind::XmodemReceive << "Xmodem download";
    QTest::newRow("ymodem receive") << SessionPage::TransferKind::YmodemReceive << "Ymodem download";
    QTest::newRow("kermit receive") << SessionPage::TransferKind::KermitReceive << "Kermit download";
}

void TstSessionTransfer::aStartedTransferShowsItsNameAndDialog()
{
    QFETCH(SessionPage::TransferKind, kind);
    QFETCH(QString, name);
    TabFixture fixture({});
    fixture.record();
    QVERIFY(fixture.page->startTransfer(kind, {}));
    QProgressDialog *dialog = shownProgress(fixture.page.get());
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), name);
    QCOMPARE(fixture.page->statusText, name + QStringLiteral("…"));
    QVERIFY(fixture.page->xfer && fixture.page->xfer->active());
    fixture.page->cancelTransfer();
    QTRY_VERIFY(!fixture.page->xfer);
}

void TstSessionTransfer::aSecondTransferWhileOneRunsIsRefused()
{
    TabFixture fixture({});
    QStringList messages;
    fixture.page->onMessage = [&](const QString &text) { messages << text; };
    fixture.record();
    QVERIFY(fixture.page->startTransfer(SessionPage::TransferKind::YmodemReceive, {}));
    Xfer *running = fixture.page->xfer.get();
    QVERIFY(!fixture.page->startTransfer(SessionPage::TransferKind::KermitReceive, {}));
    QCOMPARE(messages, QStringList{alreadyRunning});
    QCOMPARE(fixture.page->xfer.get(), running);
    QCOMPARE(fixture.page->statusText, QStringLiteral("Ymodem download…"));
    QVERIFY(running->active());

    // The Zmodem chooser counts as a running transfer too.
    fixture.page->cancelTransfer();
    fixture.page->zmodemChooserOpen = true;
    QVERIFY(!fixture.page->startTransfer(SessionPage::TransferKind::YmodemReceive, {}));
    QCOMPARE(messages.last(), alreadyRunning);
    fixture.page->zmodemChooserOpen = false;
}

void TstSessionTransfer::aTabWithoutAConnectionRefusesEveryKind_data()
{
    QTest::addColumn<int>("kind");
    for (int kind = int(SessionPage::TransferKind::XmodemSend); kind <= int(SessionPage::TransferKind::KermitReceive); ++kind)
        QTest::addRow("kind %d", kind) << kind;
}

void TstSessionTransfer::aTabWithoutAConnectionRefusesEveryKind()
{
    QFETCH(int, kind);
    TabFixture fixture({});
    QStringList messages;
    fixture.page->onMessage = [&](const QString &text) { messages << text; };
    QVERIFY(!fixture.page->startTransfer(SessionPage::TransferKind(kind), {"/etc/hostname"}));
    QCOMPARE(messages, QStringList{"Not connected."});
    QVERIFY(!fixture.page->xfer);
    QVERIFY(!shownProgress(fixture.page.get()));
    QCOMPARE(fixture.page->statusText, QStringLiteral("Disconnected"));
}

void TstSessionTransfer::anRdpTabRefusesTransfers()
{
    TabFixture fixture({{"protocol", "RDP"}});
    QStringList messages;
    fixture.page->onMessage = [&](const QString &text) { messages << text; };
    fixture.record();
    QVERIFY(!fixture.page->startTransfer(SessionPage::TransferKind::YmodemReceive, {}));
    QCOMPARE(messages, QStringList{"File transfer is not available on RDP tabs."});
}

void TstSessionTransfer::closingTheDialogCancelsTheTransfer()
{
    TabFixture fixture({});
    RecordingTransport *wire = fixture.record();
    qint64 clock = 1000000;
    fixture.page->xymodemClock = [&clock] { return clock; };
    QVERIFY(fixture.page->startTransfer(SessionPage::TransferKind::YmodemReceive, {}));
    QVERIFY(shownProgress(fixture.page.get())->close());
    QVERIFY(!fixture.page->xfer->active());
    QCOMPARE(fixture.page->property("lastTransferOk"), QVariant(false));
    QVERIFY2(fixture.page->property("lastTransfer").toString().contains("cancelled"),
             qPrintable(fixture.page->property("lastTransfer").toString()));
    // No sender was heard in the protocol: the cancel is owed to its first block, and
    // nobody is being stopped.
    QVERIFY(!wire->sent.contains("\x18\x18"));
    QTRY_VERIFY(!fixture.page->xfer);
    QTRY_VERIFY(!shownProgress(fixture.page.get()));
    QCOMPARE(fixture.page->statusText, QStringLiteral("Connected"));
}

void TstSessionTransfer::aDisconnectDuringATransferFreesTheTab()
{
    SKIP_WITHOUT("sb");
    ShellTab shell;
    QVERIFY2(shell.start(), qPrintable(shell.lastError()));
    QVERIFY(shell.page()->startTransfer(SessionPage::TransferKind::YmodemReceive, {}));
    shell.page()->disconnectSession();
    QVERIFY(!shell.page()->xfer->active());
    QCOMPARE(shell.page()->property("lastTransferOk"), QVariant(false));
    QCOMPARE(shell.page()->statusText, QStringLiteral("Disconnected"));
    QTRY_VERIFY(!shell.page()->xfer);

    // The next connection's output reaches the screen and keys reach its shell.
    shell.page()->connectSession();
    shell.type("echo AG''AIN");
    QTRY_VERIFY_WITH_TIMEOUT(shell.screen().contains("AGAIN"), 30000);
}

void TstSessionTransfer::theEndOfTheConnectionEndsTheTransfer()
{
    ShellTab shell;
    QVERIFY2(shell.start(), qPrintable(shell.lastError()));
    QVERIFY(shell.page()->startTransfer(SessionPage::TransferKind::KermitReceive, {}));
    // As the transport tells that the host went away.
    Transport *wire = shell.page()->transport;
    wire->running = false;
    wire->onFinished(0, QStringLiteral("The shell ended."));
    QVERIFY(!shell.page()->xfer->active());
    QCOMPARE(shell.page()->property("lastTransferOk"), QVariant(false));
    QCOMPARE(shell.page()->statusText, QStringLiteral("The shell ended."));
    QTRY_VERIFY(!shell.page()->xfer);
}

void TstSessionTransfer::aFileThatCannotBeOpenedFinishesWithTheEngineError()
{
    TabFixture fixture({});
    QStringList messages;
    fixture.page->onMessage = [&](const QString &text) { messages << text; };
    fixture.record();
    QVERIFY(fixture.page->startTransfer(SessionPage::TransferKind::XmodemSend, {"/nonexistent/corvaso.bin"}));
    QCOMPARE(fixture.page->property("lastTransferOk"), QVariant(false));
    const QString text = fixture.page->property("lastTransfer").toString();
    QVERIFY2(text.contains("Could not open /nonexistent/corvaso.bin"), qPrintable(text));
    QCOMPARE(messages, QStringList{text});
    QTRY_VERIFY(!shownProgress(fixture.page.get()));
    QTRY_VERIFY(!fixture.page->xfer);
}

void TstSessionTransfer::bytesAfterTheEndOfATransferReachTheScreen()
{
    TabFixture fixture({});
    fixture.record();
    QVERIFY(fixture.page->startTransfer(SessionPage::TransferKind::XmodemReceive, {}));
    // A sender that cancels at once (CAN CAN) and a shell prompt in the same chunk.
    fixture.page->receive(QByteArray("\x18\x18\x18\x18\x18") + "prompt after");
    QTRY_VERIFY(!fixture.page->xfer);
    QTRY_VERIFY(!shownProgress(fixture.page.get()));
    QTRY_VERIFY2(fixture.screen().contains("prompt after"), qPrintable(fixture.screen()));
}

void TstSessionTransfer::whatFollowsATransfersEndComesBeforeTheNextRead_data()
{
    QTest::addColumn<QByteArray>("after");  // in the read that ends the transfer, after its end
    QTest::addColumn<QByteArray>("next");   // the read after it, before the event loop turns
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("download");
    Kermit host;
    const QByteArray start = host.build('S', 0, host.initFields(nullptr), 1);
    QTest::newRow("the shell's text") << QByteArray("first-") << QByteArray("second") << "first-second" << false;
    QTest::newRow("a Kermit Send-Init split across the reads")
        << "ready$ " + start.left(2) << start.mid(2) << "ready$" << true;
}

// A read may follow in the same turn of the event loop (a pty hands its output over in
// slices); the bytes after the end of the transfer must not wait behind it.
void TstSessionTransfer::whatFollowsATransfersEndComesBeforeTheNextRead()
{
    QFETCH(QByteArray, after);
    QFETCH(QByteArray, next);
    QFETCH(QString, shown);
    QFETCH(bool, download);
    TabFixture fixture({});
    fixture.record();
    QVERIFY(fixture.page->startTransfer(SessionPage::TransferKind::XmodemReceive, {}));
    fixture.page->receive(QByteArray("\x18\x18\x18\x18\x18") + after);  // the sender cancels
    fixture.page->receive(next);
    QCOMPARE(fixture.page->xfer && fixture.page->xfer->active(), download);
    QTRY_VERIFY2(fixture.screen().contains(shown), qPrintable(fixture.screen()));
    if (download)
        QCOMPARE(fixture.page->statusText, QStringLiteral("Kermit download…"));
    fixture.page->cancelTransfer();
}

void TstSessionTransfer::theProgressLabelAndBar_data()
{
    QTest::addColumn<bool>("sending");
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("value");
    QTest::newRow("known size") << true << qint64(2048) << qint64(3 * 1048576)
                                << "Sending a.bin\n2.0 KB of 3.0 MB · " << 1000 << 0;
    QTest::newRow("half") << false << qint64(1572864) << qint64(3 * 1048576)
                          << "Receiving a.bin\n1.5 MB of 3.0 MB · " << 1000 << 500;
    QTest::newRow("unknown size") << false << qint64(512) << qint64(0)
                                  << "Receiving a.bin\n0.5 KB · " << 0 << -1;
    QTest::newRow("more than announced") << false << qint64(5000) << qint64(4000)
                                         << "Receiving a.bin\n4.9 KB of 3.9 KB · " << 1000 << 1000;
}

void TstSessionTransfer::theProgressLabelAndBar()
{
    QFETCH(bool, sending);
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(QString, start);
    QFETCH(int, maximum);
    QFETCH(int, value);
    const SessionTransferProgress view = sessionTransferProgress("a.bin", done, total, sending, 0);
    QVERIFY2(view.label.startsWith(start), qPrintable(view.label));
    QVERIFY2(QRegularExpression(R"(/s · \d+ s$)").match(view.label).hasMatch(), qPrintable(view.label));
    QCOMPARE(view.maximum, maximum);
    if (value >= 0)
        QCOMPARE(view.value, value);
}

QTEST_MAIN(TstSessionTransfer)
#include "tst_session_transfer.moc"
