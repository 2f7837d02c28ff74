#include "kermit_after_cancel.h"

#include "ssh/tab/ssh_session_hook.h"

// After an Xmodem or Ymodem transfer is cancelled the line is the user's again: nothing
// is typed into a program or its shell but a cancel to the transfer program, the tab
// says it is stopping the peer only while the peer is heard, and keys typed meanwhile
// reach the shell.

namespace {

// A program that prints two lone EOTs, then reports in hex what reached its input.
const char eotsScript[] = R"(import os, select, termios, time, tty
old = termios.tcgetattr(0)
tty.setraw(0)
try:
    for _ in range(2):
        time.sleep(0.3)
        os.write(1, b'\x04')
    got = b''
    end = time.monotonic() + 2
    while time.monotonic() < end:
        ready, _, _ = select.select([0], [], [], max(0.0, end - time.monotonic()))
        if ready:
            got += os.read(0, 4096)
finally:
    termios.tcsetattr(0, termios.TCSADRAIN, old)
print('GOT[' + got.hex() + ']')
)";

// batch.py SECONDS -- PROGRAM ARGS...: the program on a terminal of its own, whose
// input arrives in one write every SECONDS, as through a slow, batching link: a cancel
// sent right behind a block reaches it together with the block.
const char batchScript[] = R"(import os, pty, select, sys, time, tty
period, program = float(sys.argv[1]), sys.argv[3:]
pid, inner = pty.fork()
if pid == 0:
    os.execvp(program[0], program)
tty.setraw(0)
held = b''
due = time.monotonic() + period
while True:
    ready, _, _ = select.select([inner, 0], [], [], max(0.0, due - time.monotonic()))
    if 0 in ready:
        held += os.read(0, 65536)
    if inner in ready:
        try:
            data = os.read(inner, 65536)
        except OSError:
            data = b''
        if not data:
            break
        os.write(1, data)
    if time.monotonic() >= due:
        if held:
            os.write(inner, held)
            held = b''
        due = time.monotonic() + period
sys.exit(os.waitpid(pid, 0)[1] >> 8)
)";

using Kind = SessionPage::TransferKind;

const std::pair<const char *, KermitLine> everyLine[] = {
        {"local", KermitLine::Local}, {"raw TCP", KermitLine::Socket}, {"Telnet", KermitLine::Telnet},
        {"SSH", KermitLine::Ssh},     {"built-in SSH", KermitLine::BuiltInSsh}};

void downloadLineRows()
{
    QTest::addColumn<KermitLine>("line");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("sender");
    for (const auto &[name, line] : everyLine) {
        QTest::newRow(qPrintable(QStringLiteral("Xmodem, %1").arg(QLatin1String(name))))
                << line << Kind::XmodemReceive << "sx -k cmds.txt";
        QTest::newRow(qPrintable(QStringLiteral("Ymodem, %1").arg(QLatin1String(name))))
                << line << Kind::YmodemReceive << "sb -k cmds.txt";
    }
}

// Starts `sender` and then `after` in one command line, and a download from it; cancels
// it once data flows. The sender reads the cancel and leaves.
bool cancelDownload(KermitLineTab &tab, Kind kind, const QString &sender, const QString &after)
{
    ShellTab &shell = tab.shell;
    if (!transferWrite(shell.remote() + QStringLiteral("/cmds.txt"), markerCommands(3000000)))
        return false;
    shell.type(sender + QStringLiteral("; ") + after);
    if (!shell.screenShows(after, 30000))
        return false;
    if (!shell.page()->startTransfer(kind, kind == Kind::XmodemReceive ? QStringList{"got.txt"} : QStringList()))
        return false;
    if (!waitInEventLoop([&] { return downloadedBytes(shell) > 20000; }, 60000))
        return false;
    shell.page()->cancelTransfer();
    return !shell.transferSucceeded(1000)
           && shell.lastError().section(QStringLiteral(": "), 1) == QStringLiteral("Transfer cancelled.");
}

} // namespace

class TstSessionXymodemAfterCancel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { sshInstallSessionHook(); }

    void aProgramsTwoEotsAfterACancelGetNothingTyped_data() { downloadLineRows(); }
    // A program run right after the cancelled sender prints two lone EOTs: they are no
    // block, so nothing answers them, and its input stays empty.
    void aProgramsTwoEotsAfterACancelGetNothingTyped()
    {
        QFETCH(KermitLine, line);
        QFETCH(Kind, kind);
        QFETCH(QString, sender);
        SKIP_WITHOUT("sx");
        START_KERMIT_LINE(tab, line);
        ShellTab &shell = tab.shell;
        QVERIFY(transferWrite(shell.remote() + QStringLiteral("/eots.py"), eotsScript));
        QVERIFY2(cancelDownload(tab, kind, sender, QStringLiteral("python3 eots.py")), qPrintable(shell.screen()));
        QVERIFY2(shell.screenShows(QStringLiteral("GOT["), 30000), qPrintable(shell.screen()));
        QVERIFY2(tab.shown().contains(QLatin1String("GOT[]")), qPrintable(tab.shown()));
        QVERIFY2(tab.answersAfter(), qPrintable(shell.screen()));
        QVERIFY2(tab.typed().isEmpty(), qPrintable(tab.typed() + QStringLiteral(": ") + tab.shown()));
        QCOMPARE(markerCount(shell.remote()), 0);
    }

    void theStoppingNoteEndsOnceTheSenderLeft_data() { downloadLineRows(); }
    // The sender leaves as it reads the cancel, and a program after it prints words with
    // no line end: the status line stops saying the sender is being stopped within 3 s
    // of the last the sender was heard, not after the listening time.
    void theStoppingNoteEndsOnceTheSenderLeft()
    {
        QFETCH(KermitLine, line);
        QFETCH(Kind, kind);
        QFETCH(QString, sender);
        SKIP_WITHOUT("sx");
        START_KERMIT_LINE(tab, line);
        ShellTab &shell = tab.shell;
        QVERIFY2(cancelDownload(tab, kind, sender, QStringLiteral("printf LE''FT")), qPrintable(shell.screen()));
        QVERIFY2(shell.screenShows(QStringLiteral("LEFT"), 30000), qPrintable(shell.screen()));
        // Three times the 3 s, for a loaded machine; the listening lasts 35 s.
        QTRY_VERIFY2_WITH_TIMEOUT(shell.page()->statusText == QStringLiteral("Connected"),
                                  qPrintable(shell.page()->statusText), 9000);
        QVERIFY2(tab.answersAfter(), qPrintable(shell.screen()));
        QVERIFY2(tab.typed().isEmpty(), qPrintable(tab.typed() + QStringLiteral(": ") + tab.shown()));
    }

    void aCommandTypedAfterAnUploadCancelReachesTheShell_data()
    {
        QTest::addColumn<KermitLine>("line");
        for (const auto &[name, line] : everyLine)
            QTest::newRow(name) << line;
    }
    // An Xmodem-1K upload to rx, whose input comes in batches, cancelled while a block is
    // on its way: the cancel goes out after rx's answer, when rx reads again, so rx
    // leaves. A command typed half a second later waits while rx is stopped and then
    // reaches bash; no cancel reaches bash.
    void aCommandTypedAfterAnUploadCancelReachesTheShell()
    {
        QFETCH(KermitLine, line);
        SKIP_WITHOUT("rx");
        START_KERMIT_LINE(tab, line);
        ShellTab &shell = tab.shell;
        QVERIFY(transferWrite(shell.remote() + QStringLiteral("/batch.py"), batchScript));
        shell.type(QStringLiteral("bind '\"\\C-f\":\"ACK-''TYPED \"'; echo BOU''ND2"));
        QVERIFY2(shell.screenShows(QStringLiteral("BOUND2"), 30000), qPrintable(shell.screen()));
        QTemporaryDir local;
        QVERIFY(transferWrite(local.filePath(QStringLiteral("cmds.txt")), markerCommands(3000000)));
        QVERIFY(uploadToPeer(shell, QStringLiteral("python3 batch.py 0.3 -- rx -c got.txt"), Kind::Xmodem1kSend,
                             {local.filePath(QStringLiteral("cmds.txt"))}));
        const QString written = shell.remote() + QStringLiteral("/got.txt");
        QVERIFY2(waitInEventLoop([&] { return QFileInfo(written).size() > 8000; }, 60000), qPrintable(shell.screen()));
        shell.page()->cancelTransfer();
        QVERIFY(!shell.transferSucceeded(1000));
        QTest::qWait(500);  // as a user types the next command
        shell.type(QStringLiteral("echo TYPED''OK"));
        QVERIFY2(shell.screenShows(QStringLiteral("PEERGONE"), 30000), qPrintable(shell.screen()));
        QVERIFY2(shell.screenShows(QStringLiteral("TYPEDOK"), 30000), qPrintable(shell.screen()));
        QVERIFY2(tab.answersAfter(), qPrintable(shell.screen()));
        QVERIFY2(tab.typed().isEmpty(), qPrintable(tab.typed() + QStringLiteral(": ") + tab.shown()));
        QCOMPARE(markerCount(shell.remote()), 0);
    }

    void aDownloadCancelledInsideABlockKeepsTheLine_data()
    {
        QTest::addColumn<KermitLine>("line");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("command");  // after "python3 killer.py"
        // Local and raw TCP tabs run these in the transfer death rows.
        for (const auto &[name, line] : {std::pair{"Telnet", KermitLine::Telnet}, std::pair{"SSH", KermitLine::Ssh},
                                         std::pair{"built-in SSH", KermitLine::BuiltInSsh}}) {
            QTest::newRow(qPrintable(QStringLiteral("Xmodem, %1").arg(QLatin1String(name))))
                    << line << Kind::XmodemReceive << "cut 5 -- sx -q -k cmds.txt";
            QTest::newRow(qPrintable(QStringLiteral("Ymodem, %1").arg(QLatin1String(name))))
                    << line << Kind::YmodemReceive << "cut 5 -- sb -q -k cmds.txt";
        }
    }
    // A download cancelled inside a block its sender then cuts as it exits: the prompt
    // after it shows, and the next command's echo is not taken for the block's rest.
    void aDownloadCancelledInsideABlockKeepsTheLine()
    {
        QFETCH(KermitLine, line);
        QFETCH(Kind, kind);
        QFETCH(QString, command);
        SKIP_WITHOUT("sx");
        START_KERMIT_LINE(tab, line);
        QVERIFY(transferWrite(tab.shell.remote() + QStringLiteral("/killer.py"), killerScript));
        cancelInACutBlock(tab.shell, kind, command);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(tab.typed().isEmpty(), qPrintable(tab.typed() + QStringLiteral(": ") + tab.shown()));
    }
};

QTEST_MAIN(TstSessionXymodemAfterCancel)
#include "tst_session_xymodem_after_cancel.moc"
