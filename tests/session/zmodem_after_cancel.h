#pragma once

// A Zmodem download from lrzsz's sz cancelled in a tab at a bash prompt: what the shell
// and its programs print after the cancel reaches the screen whole, little of the file
// does, and the sender, whatever it prints, is cancelled and leaves. The rows run over
// every kind of line, the built-in SSH engine's among them.

#include "kermit_after_cancel.h"

#include <QRegularExpression>
#include <QtTest>

namespace zmodemAfterCancel {

constexpr int fileBytes = 8 * 1024 * 1024;
constexpr qint64 cancelAfterBytes = 256 * 1024;
// sz leaves within 3 s of a cancel it read; the bound is three times that, for a loaded
// machine.
constexpr qint64 senderLeavesMs = 9000;

// A text file of shell-like prompts, as a log of a session would hold.
inline QByteArray promptLines(int size)
{
    QByteArray text;
    for (int n = 0; text.size() < size; ++n)
        text += "$ ls " + QByteArray::number(n) + "\n> \n# \n% \n";
    return text;
}

// Starts `command` (which sends a file and then runs what follows it), and cancels the
// download once part of the file arrived. Returns the last bytes drawn before the cancel.
inline QByteArray cancelledDownload(ShellTab &shell, const QString &command)
{
    shell.page()->setProperty("lastTransfer", QVariant());
    const qint64 had = downloadedBytes(shell);  // what the runs before left
    shell.type(command);
    if (!waitInEventLoop([&] { return downloadedBytes(shell) - had > cancelAfterBytes; }, 60000))
        return QByteArray();
    const QByteArray before = shell.page()->terminal->rawCapture().right(24);
    shell.page()->cancelZmodem();
    return before;
}

// The file sent by name: a binary one, or a text one of prompt-like lines.
inline QString writeSent(ShellTab &shell, bool text, int seed)
{
    const QString name = text ? QStringLiteral("prompts.txt") : QStringLiteral("big.bin");
    const QByteArray data = text ? promptLines(fileBytes) : transferFixture(fileBytes, seed);
    return transferWrite(shell.remote() + u'/' + name, data) ? name : QString();
}

inline void fileRows(const std::vector<std::pair<KermitLine, const char *>> &lines)
{
    QTest::addColumn<KermitLine>("line");
    QTest::addColumn<bool>("text");
    for (const auto &[line, name] : lines) {
        QTest::newRow(qPrintable(QStringLiteral("%1, binary").arg(QLatin1String(name)))) << line << false;
        QTest::newRow(qPrintable(QStringLiteral("%1, text").arg(QLatin1String(name)))) << line << true;
    }
}

// Every line of `after`, from `from` on, holds the next number of first..last.
inline QString missingLine(const QByteArray &after, qsizetype from, int first, int last)
{
    qsizetype at = from;
    for (int number = first; number <= last; ++number) {
        at = after.indexOf(QByteArray::number(number) + "\r\n", at + 1);
        if (at <= 0 || (after.at(at - 1) != '\r' && after.at(at - 1) != '\n'))
            return QStringLiteral("line %1 is missing").arg(number);
    }
    return after.indexOf("SEQDONE", at) > at ? QString() : QStringLiteral("SEQDONE is missing");
}

} // namespace zmodemAfterCancel

#define START_ZMODEM_LINE(tab, line)                                                    \
    SKIP_WITHOUT("sz");                                                                 \
    SKIP_WITHOUT("python3");                                                            \
    KermitLineTab tab;                                                                  \
    if (!tab.start(line) && tab.error.contains(QLatin1String("not installed")))         \
        QSKIP(qPrintable(tab.error));                                                   \
    QVERIFY2(tab.error.isEmpty(), qPrintable(tab.error))

namespace zmodemAfterCancel {

// `seq 1 3000` typed 0.1 s after the cancel, before the prompt is back: its echo, every
// line and the prompt after it reach the screen.
inline void commandTypedRightAfter(KermitLine line, bool text)
{
    START_ZMODEM_LINE(tab, line);
    ShellTab &shell = tab.shell;
    const QString sent = writeSent(shell, text, 41);
    QVERIFY(!sent.isEmpty());
    const QByteArray before = cancelledDownload(shell, QStringLiteral("sz ") + sent);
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
    const QString missing = missingLine(after, echo, 1, 3000);
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
    QVERIFY2(tab.answersAfter(), qPrintable(shell.screen()));
}

// `sz …; prog` with no prompt between: every line the program prints shows.
inline void programRightAfter(KermitLine line)
{
    START_ZMODEM_LINE(tab, line);
    ShellTab &shell = tab.shell;
    const QString sent = writeSent(shell, false, 42);
    QVERIFY(!sent.isEmpty());
    for (int run = 0; run < 3; ++run) {
        const QByteArray before = cancelledDownload(
                shell, QStringLiteral("sz %1; for n in 1 2 3 4 5 6 7; do echo PROG%2-LINE-$n; done").arg(sent).arg(run));
        QVERIFY2(!before.isEmpty(), qPrintable(shell.screen()));
        for (int n = 1; n <= 7; ++n) {
            const QByteArray printed = "PROG" + QByteArray::number(run) + "-LINE-" + QByteArray::number(n) + "\r\n";
            QVERIFY2(waitInEventLoop([&] { return drawnUpToPeerGone(shell, before).contains(printed); }, 30000),
                     drawnUpToPeerGone(shell, before).right(600).toHex(' ').constData());
        }
    }
    QVERIFY2(tab.answersAfter(), qPrintable(shell.screen()));
}

// The sender reads the cancel and leaves at once, three times over: at most what the
// subpacket cut at the cancel held reaches the screen, whether the file's lines read
// like prompts or not.
inline void senderLeaves(KermitLine line, bool text)
{
    START_ZMODEM_LINE(tab, line);
    ShellTab &shell = tab.shell;
    const QString sent = writeSent(shell, text, 46);
    QVERIFY(!sent.isEmpty());
    for (int run = 0; run < 3; ++run) {
        const QByteArray before = cancelledDownload(shell, QStringLiteral("sz %1; echo PEER''GONE%2").arg(sent).arg(run));
        QVERIFY2(!before.isEmpty(), qPrintable(shell.screen()));
        QElapsedTimer clock;
        clock.start();
        QVERIFY2(drawnAfter(shell, before, "PEERGONE" + QByteArray::number(run) + "\r\n", 30000),
                 qPrintable(shell.screen()));
        const QString left = QStringLiteral("run %1: the sender left %2 ms after the cancel").arg(run).arg(clock.elapsed());
        qInfo("%s", qPrintable(left));
        QVERIFY2(clock.elapsed() < senderLeavesMs, qPrintable(left));
        const QByteArray drawn = drawnUpToPeerGone(shell, before);
        QVERIFY2(drawn.size() <= 4096, qPrintable(QStringLiteral("run %1: %2 bytes drawn: ").arg(run).arg(drawn.size())
                                                  + QString::fromLatin1(drawn.right(300))));
    }
    QVERIFY2(tab.answersAfter(), qPrintable(shell.screen()));
}

// sz -vv prints its progress between its frames; the cancel goes out all the same, and
// the sender ends within 3 s, having drawn little.
inline void senderPrintingItsProgress(KermitLine line)
{
    START_ZMODEM_LINE(tab, line);
    ShellTab &shell = tab.shell;
    QVERIFY(transferWrite(shell.remote() + QStringLiteral("/big.bin"), transferFixture(4 * fileBytes, 43)));
    const QByteArray before = cancelledDownload(shell, QStringLiteral("sz -vv big.bin; echo PEER''GONE"));
    QVERIFY2(!before.isEmpty(), qPrintable(shell.screen()));
    QElapsedTimer clock;
    clock.start();
    QVERIFY2(drawnAfter(shell, before, "PEERGONE\r\n", 30000), qPrintable(shell.screen()));
    const QString left = QStringLiteral("sz -vv left %1 ms after the cancel").arg(clock.elapsed());
    qInfo("%s", qPrintable(left));
    QVERIFY2(clock.elapsed() < senderLeavesMs, qPrintable(left));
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
inline void newDownloadArrivesWhole(KermitLine line)
{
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

} // namespace zmodemAfterCancel
