// A Zmodem download from lrzsz's sz cancelled in a tab at a bash prompt, locally, over
// raw TCP, Telnet (inetutils telnetd) and SSH: what the shell and its programs print
// after the cancel reaches the screen whole, little of the file does, and a sender that
// prints its progress is cancelled too.
#include "kermit_after_cancel.h"

#include <QtTest>

namespace {

constexpr int fileBytes = 8 * 1024 * 1024;
constexpr qint64 cancelAfterBytes = 256 * 1024;

// A text file of shell-like prompts, as a log of a session would hold.
QByteArray promptLines(int size)
{
    QByteArray text;
    for (int n = 0; text.size() < size; ++n)
        text += "$ ls " + QByteArray::number(n) + "\n> \n# \n% \n";
    return text;
}

// Starts `command` (which sends a file and then runs what follows it), and cancels the
// download once part of the file arrived. Returns the last bytes drawn before the cancel.
QByteArray cancelledDownload(ShellTab &shell, const QString &command)
{
    shell.page()->setProperty("lastTransfer", QVariant());
    shell.type(command);
    if (!waitInEventLoop([&] { return downloadedBytes(shell) > cancelAfterBytes; }, 60000))
        return QByteArray();
    const QByteArray before = shell.page()->terminal->rawCapture().right(24);
    shell.page()->cancelZmodem();
    return before;
}

} // namespace

#define START_ZMODEM_LINE(tab, line)                                                    \
    SKIP_WITHOUT("sz");                                                                 \
    SKIP_WITHOUT("python3");                                                            \
    KermitLineTab tab;                                                                  \
    if (!tab.start(line) && tab.error.contains(QLatin1String("not installed")))         \
        QSKIP(qPrintable(tab.error));                                                   \
    QVERIFY2(tab.error.isEmpty(), qPrintable(tab.error))

class TstSessionZmodemAfterCancel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aCommandTypedRightAfterACancelShowsEveryLine_data() { kermitLineRows(true); }
    void aCommandTypedRightAfterACancelShowsEveryLine();
    void aProgramRightAfterTheSenderKeepsEveryLine_data() { kermitLineRows(true); }
    void aProgramRightAfterTheSenderKeepsEveryLine();
    void aCancelledTextFileOfPromptsDrawsLittle_data();
    void aCancelledTextFileOfPromptsDrawsLittle();
    void aSenderPrintingItsProgressIsCancelled_data() { kermitLineRows(true); }
    void aSenderPrintingItsProgressIsCancelled();
    void aNewDownloadRightAfterACancelArrivesWhole_data() { kermitLineRows(true); }
    void aNewDownloadRightAfterACancelArrivesWhole();
};

// `seq 1 3000` typed 0.1 s after the cancel, before the prompt is back: its echo, every
// line and the prompt after it reach the screen.
void TstSessionZmodemAfterCancel::aCommandTypedRightAfterACancelShowsEveryLine()
{
    QFETCH(KermitLine, line);
    START_ZMODEM_LINE(tab, line);
    ShellTab &shell = tab.shell;
    QVERIFY(transferWrite(shell.remote() + QStringLiteral("/big.bin"), transferFixture(fileBytes, 41)));
    const QByteArray before = cancelledDownload(shell, QStringLiteral("sz big.bin"));
    QVERIFY2(!before.isEmpty(), qPrintable(shell.screen()));
    QVERIFY(waitInEventLoop([&] { return !shell.page()->zmodem; }, 5000));
    QTest::qWait(100);  // the user types on, as a user does
    shell.type(QStringLiteral("seq 1 3000; echo SEQ''DONE"));
    QVERIFY2(waitInEventLoop([&] { return drawnUpToPeerGone(shell, before).contains("SEQDONE\r\n"); }, 30000),
             drawnUpToPeerGone(shell, before).right(2000).constData());
    QVERIFY2(waitInEventLoop([&] { return drawnUpToPeerGone(shell, before).endsWith("ready$ "); }, 30000),
             drawnUpToPeerGone(shell, before).right(200).constData());
    const QByteArray after = drawnUpToPeerGone(shell, before);
    const qsizetype echo = after.indexOf("seq 1 3000; echo SEQ''DONE");
    QVERIFY2(echo >= 0, after.left(3000).toHex(' ').constData());
    qsizetype at = echo;
    for (int number = 1; number <= 3000; ++number) {
        at = after.indexOf(QByteArray::number(number) + "\r\n", at + 1);
        QVERIFY2(at > 0 && (after.at(at - 1) == '\r' || after.at(at - 1) == '\n'), qPrintable(QStringLiteral("line %1 is missing").arg(number)));
    }
    QVERIFY(after.indexOf("SEQDONE", at) > at);
    QVERIFY2(tab.answersAfter(), qPrintable(shell.screen()));
}

// `sz …; prog` with no prompt between: every line the program prints shows.
void TstSessionZmodemAfterCancel::aProgramRightAfterTheSenderKeepsEveryLine()
{
    QFETCH(KermitLine, line);
    START_ZMODEM_LINE(tab, line);
    ShellTab &shell = tab.shell;
    QVERIFY(transferWrite(shell.remote() + QStringLiteral("/big.bin"), transferFixture(fileBytes, 42)));
    for (int run = 0; run < 3; ++run) {
        const QByteArray before = cancelledDownload(
                shell, QStringLiteral("sz big.bin; for n in 1 2 3 4 5 6 7; do echo PROG%1-LINE-$n; done").arg(run));
        QVERIFY2(!before.isEmpty(), qPrintable(shell.screen()));
        for (int n = 1; n <= 7; ++n) {
            const QByteArray printed = "PROG" + QByteArray::number(run) + "-LINE-" + QByteArray::number(n) + "\r\n";
            QVERIFY2(waitInEventLoop([&] { return drawnUpToPeerGone(shell, before).contains(printed); }, 30000),
                     drawnUpToPeerGone(shell, before).right(600).toHex(' ').constData());
        }
    }
    QVERIFY2(tab.answersAfter(), qPrintable(shell.screen()));
}

void TstSessionZmodemAfterCancel::aCancelledTextFileOfPromptsDrawsLittle_data()
{
    QTest::addColumn<KermitLine>("line");
    QTest::newRow("local") << KermitLine::Local;
    QTest::newRow("Telnet") << KermitLine::Telnet;
}

// A text file whose lines read like prompts: its data after the cancel verifies and is
// taken out, and at most what the cut subpacket held reaches the screen.
void TstSessionZmodemAfterCancel::aCancelledTextFileOfPromptsDrawsLittle()
{
    QFETCH(KermitLine, line);
    START_ZMODEM_LINE(tab, line);
    ShellTab &shell = tab.shell;
    QVERIFY(transferWrite(shell.remote() + QStringLiteral("/prompts.txt"), promptLines(fileBytes)));
    for (int run = 0; run < 3; ++run) {
        const QByteArray before = cancelledDownload(shell, QStringLiteral("sz prompts.txt; echo PEER''GONE%1").arg(run));
        QVERIFY2(!before.isEmpty(), qPrintable(shell.screen()));
        QVERIFY2(shell.screenShows(QStringLiteral("PEERGONE%1").arg(run), 30000), qPrintable(shell.screen()));
        const QByteArray drawn = drawnUpToPeerGone(shell, before);
        QVERIFY2(drawn.size() <= 4096, qPrintable(QStringLiteral("run %1: %2 bytes drawn: ").arg(run).arg(drawn.size())
                                                  + QString::fromLatin1(drawn.right(300))));
    }
    QVERIFY2(tab.answersAfter(), qPrintable(shell.screen()));
}

// sz -vv prints its progress between its frames; the cancel goes out all the same, and
// the sender ends within 3 s, having drawn little.
void TstSessionZmodemAfterCancel::aSenderPrintingItsProgressIsCancelled()
{
    QFETCH(KermitLine, line);
    START_ZMODEM_LINE(tab, line);
    ShellTab &shell = tab.shell;
    QVERIFY(transferWrite(shell.remote() + QStringLiteral("/big.bin"), transferFixture(4 * fileBytes, 43)));
    const QByteArray before = cancelledDownload(shell, QStringLiteral("sz -vv big.bin; echo PEER''GONE"));
    QVERIFY2(!before.isEmpty(), qPrintable(shell.screen()));
    QElapsedTimer clock;
    clock.start();
    QVERIFY2(shell.screenShows(QStringLiteral("PEERGONE"), 30000), qPrintable(shell.screen()));
    // A quiet machine needs under 3 s; a loaded one, beside other suites, several times that.
    QVERIFY2(clock.elapsed() < 20000, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
    QCOMPARE(shell.page()->property("lastTransfer").toString(), QStringLiteral("Zmodem: Transfer cancelled."));
    // Its progress lines are its words and show; of the file, little does.
    const QByteArray drawn = drawnUpToPeerGone(shell, before);
    const QByteArray file = QString::fromLatin1(drawn)
                                    .remove(QRegularExpression(QStringLiteral("\\rBytes Sent:[ 0-9/]+BPS:[ 0-9]+ETA [0-9:]+  ")))
                                    .toLatin1();
    QVERIFY2(file.size() <= 4096, qPrintable(QStringLiteral("%1 bytes of the file drawn").arg(file.size())));
    QVERIFY2(tab.answersAfter(), qPrintable(shell.screen()));
}

// A new sz typed right after the cancel starts a download of its own, which arrives whole.
void TstSessionZmodemAfterCancel::aNewDownloadRightAfterACancelArrivesWhole()
{
    QFETCH(KermitLine, line);
    START_ZMODEM_LINE(tab, line);
    ShellTab &shell = tab.shell;
    QVERIFY(transferWrite(shell.remote() + QStringLiteral("/big.bin"), transferFixture(fileBytes, 44)));
    const QByteArray small = transferFixture(300 * 1024, 45);
    QVERIFY(transferWrite(shell.remote() + QStringLiteral("/small.bin"), small));
    QVERIFY2(!cancelledDownload(shell, QStringLiteral("sz big.bin")).isEmpty(), qPrintable(shell.screen()));
    QVERIFY(waitInEventLoop([&] { return shell.page()->property("lastTransfer").isValid(); }, 5000));
    QCOMPARE(shell.page()->property("lastTransfer").toString(), QStringLiteral("Zmodem: Transfer cancelled."));
    shell.page()->setProperty("lastTransfer", QVariant());
    shell.type(QStringLiteral("sz small.bin"));
    QVERIFY2(shell.transferSucceeded(), qPrintable(shell.lastError() + QStringLiteral("\n") + shell.screen()));
    QCOMPARE(transferRead(shell.downloads() + QStringLiteral("/small.bin")), small);
    QVERIFY2(tab.answersAfter(), qPrintable(shell.screen()));
}

QTEST_MAIN(TstSessionZmodemAfterCancel)
#include "tst_session_zmodem_after_cancel.moc"
