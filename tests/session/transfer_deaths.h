#pragma once

// Transfer peers (lrzsz, gkermit) that die or are cancelled in a tab: a filter between
// the program and its terminal kills it, and itself, at a chosen point, so the shell
// reports "Killed" and holds the line again, as after a user's kill -9.

#include "session_shell_tab.h"
#include "tst_transport_socket_peers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>

// killer.py MODE COUNT -- PROGRAM ARGS...
//   eot: the receiver dies as the COUNTth Xmodem/Ymodem EOT reaches it (CRC blocks)
//   Z:   the receiver dies as the COUNTth Kermit end-of-file packet reaches it
//   B:   the receiver dies as the COUNTth Kermit end-of-batch packet reaches it
//   in:  the receiver dies once COUNT bytes reached it
//   out: the sender dies once COUNT of its bytes reached the terminal
//   hold: the sender's COUNTth Xmodem/Ymodem EOT (CRC blocks) waits: the file "at-eot"
//         appears, and the EOT goes on, with all after it, once a file "go" exists
//   split: the sender's COUNTth Xmodem/Ymodem block stops halfway: the file "at-eot"
//          appears, and the rest goes on once a file "go" exists (what the sender
//          prints on its standard error is not held)
//   cut: as split, but once "go" exists the rest is thrown away, as lrzsz throws away
//        what it has not yet written when it exits
inline const char killerScript[] = R"(import os, signal, subprocess, sys, time, tty
mode, count, program = sys.argv[1], int(sys.argv[2]), sys.argv[4:]

def die(child):
    child.kill()
    child.wait()
    os.kill(os.getpid(), signal.SIGKILL)

if mode == 'out':
    child = subprocess.Popen(program, stdout=subprocess.PIPE)
    written = 0
    while True:
        data = os.read(child.stdout.fileno(), 4096)
        if not data:
            sys.exit(child.wait())
        if written + len(data) >= count:
            os.write(1, data[:count - written])
            die(child)
        os.write(1, data)
        written += len(data)

if mode in ('hold', 'split', 'cut'):
    # Raw before the sender starts, so that the mode it restores as it exits is raw too:
    # the block's rest the filter writes then reaches the terminal as the sender wrote it.
    if mode == 'split':
        tty.setraw(1)
    child = subprocess.Popen(program, stdout=subprocess.PIPE)
    signal.signal(signal.SIGTERM, lambda *_: die(child))
    skip = seen = 0
    while True:
        data = os.read(child.stdout.fileno(), 4096)
        if not data:
            sys.exit(child.wait())
        for at in range(len(data)):
            byte = data[at]
            start = False
            if skip:
                skip -= 1
            elif byte in (1, 2):
                skip = 132 if byte == 1 else 1028
                start = mode in ('split', 'cut')
            elif byte == 4:
                start = mode == 'hold'
            if start:
                seen += 1
                if seen == count:
                    cut = at + 1 + skip // 2 if mode != 'hold' else at
                    while len(data) < cut:
                        data += os.read(child.stdout.fileno(), 4096)
                    os.write(1, data[:cut])
                    data = data[cut:]
                    open('at-eot', 'w').close()
                    while not os.path.exists('go'):
                        time.sleep(0.01)
                    if mode == 'cut':
                        child.stdout.close()
                        sys.exit(child.wait())
                    break
        os.write(1, data)

tty.setraw(0)
child = subprocess.Popen(program, stdin=subprocess.PIPE, bufsize=0)
seen = skip = 0
tail = b''
forwarded = 0
while child.poll() is None:
    data = os.read(0, 4096)
    if not data:
        break
    for at in range(len(data)):
        byte = data[at]
        if mode == 'eot':
            if skip:
                skip -= 1
                continue
            if byte == 1:
                skip = 132
            elif byte == 2:
                skip = 1028
            elif byte == 4:
                seen += 1
        elif mode in ('Z', 'B'):
            tail = (tail + bytes([byte]))[-4:]
            if len(tail) == 4 and tail[0] == 1 and tail[3] == ord(mode):
                seen += 1
        elif mode == 'in' and forwarded + at >= count:
            seen = count
        if seen >= count:
            child.stdin.write(data[:at])
            die(child)
    child.stdin.write(data)
    forwarded += len(data)
sys.exit(child.wait())
)";

// A file of shell commands, each of which leaves a marker file: what the shell of a dead
// receiver was typed shows as markers.
inline QByteArray markerCommands(int bytes)
{
    QByteArray out;
    for (int line = 0; out.size() < bytes; ++line)
        out += QStringLiteral("touch m-%1\n").arg(line).toUtf8();
    return out;
}

inline int markerCount(const QString &folder)
{
    return int(QDir(folder).entryList({QStringLiteral("m-*")}, QDir::Files).size());
}

// Bash for `shell`: its remote folder with `filter` (a script run from there) in it, and
// the session keys that start bash there. `login`, when asked for, gets a script that
// starts it at the "ready$ " prompt there, for a remote login to run. False with `error`.
inline bool prepareBash(ShellTab &shell, const QString &filterName, const char *filter, QJsonObject &extra,
                        QString *login, QString &error)
{
    const QString bash = QStandardPaths::findExecutable(QStringLiteral("bash"));
    if (bash.isEmpty()) {
        error = QStringLiteral("bash is not installed");
        return false;
    }
    if (!shell.work.isValid() || !QDir().mkpath(shell.remote())) {
        error = QStringLiteral("no temporary folder");
        return false;
    }
    if (!transferWrite(shell.remote() + QLatin1Char('/') + filterName, filter)) {
        error = QStringLiteral("cannot write the filter");
        return false;
    }
    extra = {{"shell", bash}, {"shellArgs", "--norc --noprofile"}};
    if (!login)
        return true;
    *login = shell.work.filePath(QStringLiteral("login.sh"));
    const QByteArray body = "#!/bin/sh\ncd '" + shell.remote().toUtf8() + "'\nPS1='ready$ ' exec '" + bash.toUtf8()
                            + "' --norc --noprofile -i\n";
    if (!transferWrite(*login, body) || !QFile::setPermissions(*login, QFile::ReadOwner | QFile::ExeOwner)) {
        error = QStringLiteral("cannot write the login script");
        return false;
    }
    return true;
}

// A tab at a bash prompt: a local shell, or bash on a pty behind socat over raw TCP.
// Bash, because it takes its line again however a killed program left the terminal.
struct DeathTab {
    ShellTab shell;
    SocatPeer socat;
    QString error;

    bool start(bool socket, bool fast = true)
    {
        QJsonObject extra;
        QString script;
        if (!prepareBash(shell, QStringLiteral("killer.py"), killerScript, extra, socket ? &script : nullptr, error))
            return false;
        if (socket) {
            if (!socat.startListener(QStringLiteral("EXEC:") + script + QStringLiteral(",pty,stderr,setsid,ctty"))) {
                error = socat.lastError();
                return false;
            }
            extra = {{"protocol", "Raw TCP"}, {"host", "127.0.0.1"}, {"port", int(socat.listenPort)}};
        }
        if (!shell.start(extra)) {
            error = shell.lastError();
            return false;
        }
        // Xmodem and Ymodem time-outs pass three times as fast: a dead peer's row ends
        // in seconds, while lrzsz keeps its own pace.
        if (fast)
            shell.page()->xymodemClock = [] { return QDeadlineTimer::current().deadline() * 3; };
        return true;
    }

    // The shell answers a new command line once the transfer has let the line go.
    bool answers(const QString &mark)
    {
        shell.type(QStringLiteral("echo %1''%2").arg(mark.left(1), mark.mid(1)));
        return shell.screenShows(mark, 30000);
    }
};

// The rows both tab kinds run: a peer killed at a chosen point (`mode` and `count` of
// killer.py), after which the transfer fails naming what the peer confirmed.
enum class Death { ReceiverAtItsEnd, ReceiverMidFile, SenderMidFile };

// The first of python3 and the command line's program that is not installed, or nothing.
// What the tab has written into its download folder so far, partial files included.
inline qint64 downloadedBytes(ShellTab &shell)
{
    qint64 bytes = 0;
    for (const QFileInfo &file : QDir(shell.downloads()).entryInfoList(QDir::Files))
        bytes += file.size();
    return bytes;
}

// What reached the screen after `before` (the last bytes drawn before a cancel) up to
// the shell's PEERGONE, or all of it when PEERGONE never came.
inline QByteArray drawnUpToPeerGone(ShellTab &shell, const QByteArray &before)
{
    const QByteArray all = shell.page()->terminal->rawCapture();
    const qsizetype from = all.lastIndexOf(before);
    const QByteArray drawn = from < 0 ? all : all.mid(from + before.size());
    const qsizetype end = drawn.indexOf("PEERGONE");
    return end < 0 ? drawn : drawn.left(end);
}

// Waits for `words` among what the tab handed the terminal after `before`. The screen
// is no proof: file data drawn after a cancel may open a control string that keeps
// the shell's words off it, and a long line wraps them.
inline bool drawnAfter(ShellTab &shell, const QByteArray &before, const QByteArray &words, int ms)
{
    return waitInEventLoop(
            [&] {
                const QByteArray &all = shell.page()->terminal->rawCapture();
                const qsizetype from = all.lastIndexOf(before);
                return all.indexOf(words, from < 0 ? 0 : from + before.size()) >= 0;
            },
            ms);
}

// A byte of the protocols' own: a packet start, an answer, a cancel and its backspaces.
// None of them is the peer's words or its shell's.
inline bool holdsProtocolBytes(QByteArrayView drawn)
{
    return std::any_of(drawn.begin(), drawn.end(), [](char byte) {
        return byte == '\x01' || byte == '\x06' || byte == '\x08' || byte == '\x15' || byte == '\x18';
    });
}

inline QString missingPeer(const QString &commandLine)
{
    for (const QString &needed : {QStringLiteral("python3"), commandLine.section(QLatin1Char(' '), 0, 0)})
        if (QStandardPaths::findExecutable(needed).isEmpty())
            return needed;
    return QString();
}

inline void transferDeathRows(Death death)
{
    using Kind = SessionPage::TransferKind;
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("command");  // after "python3 killer.py"
    QTest::addColumn<QStringList>("uploads");  // from the local folder; empty: a download
    QTest::addColumn<QString>("result");   // how the failure begins
    QTest::addColumn<int>("window");       // bytes the engine may have on the wire at once
    // The kill lands on an exact byte of the sender's output: the engine keeps the real
    // pace of its time-outs, whose retries on a loaded machine would move the cut.
    QTest::addColumn<bool>("exact");
    const QStringList two{"one.txt", "cmds.txt"};
    if (death == Death::ReceiverAtItsEnd) {
    const QString unconfirmed = QStringLiteral("The receiver ended before it confirmed cmds.txt. Every block of "
                                               "cmds.txt was acknowledged, so it may be whole: check it on the "
                                               "receiving side.");
    QTest::newRow("rx killed at the EOT") << Kind::XmodemSend << "eot 1 -- rx -c cmds.txt" << QStringList{"cmds.txt"}
                                         << "Xmodem: " + unconfirmed << 128 << false;
    QTest::newRow("rb killed at the second EOT") << Kind::YmodemSend << "eot 2 -- rb" << two
                                                << "Ymodem: " + unconfirmed + " Confirmed: one.txt." << 1024 << false;
    QTest::newRow("gkermit -r killed at the second end of file") << Kind::KermitSend << "Z 2 -- gkermit -r" << two
            << "Kermit: The receiver ended before it confirmed cmds.txt. Every block of cmds.txt was acknowledged, "
               "so it may be whole: check it on the receiving side. Confirmed: one.txt." << 4096 << false;
    } else if (death == Death::ReceiverMidFile) {
    QTest::newRow("rx killed mid-file") << Kind::XmodemSend << "in 40000 -- rx -c cmds.txt" << QStringList{"cmds.txt"}
                                       << "Xmodem: The receiver ended before cmds.txt was sent." << 128 << false;
    QTest::newRow("rb killed mid-file") << Kind::YmodemSend << "in 40000 -- rb" << two
                                       << "Ymodem: The receiver ended before cmds.txt was sent. Confirmed: one.txt." << 1024 << false;
    QTest::newRow("gkermit -r killed mid-file") << Kind::KermitSend << "in 40000 -- gkermit -r" << two
            << "Kermit: The receiver ended before cmds.txt was sent. Confirmed: one.txt." << 4096 << false;
    } else {
    // Real time: on a loaded machine the shell's words after the kill may come later than
    // a quickened engine's time-outs, which would then end it as a silent sender.
    QTest::newRow("sx killed mid-file") << Kind::XmodemReceive << "out 40000 -- sx cmds.txt" << QStringList()
                                       << "Xmodem: The sender ended before got.txt was complete." << 0 << true;
    QTest::newRow("sb killed mid-file") << Kind::YmodemReceive << "out 40000 -- sb one.txt cmds.txt" << QStringList()
                                       << "Ymodem: The sender ended before cmds.txt was complete. Received: " << 0 << true;
    QTest::newRow("gkermit -s killed mid-file") << Kind::KermitReceive << "out 40000 -- gkermit -s one.txt cmds.txt"
                                               << QStringList() << "Kermit: The sender ended before cmds.txt was complete. Received: " << 0 << false;
    // The shell's words are longer than the block's rest: they complete it, and it fails
    // its check. 1K blocks of 1029 bytes, after sb's 133-byte header.
    QTest::newRow("sx cut 10 bytes before a block's end") << Kind::XmodemReceive << "out 20570 -- sx -k cmds.txt"
                                                         << QStringList() << "Xmodem: The sender ended before got.txt was complete." << 0 << true;
    QTest::newRow("sb cut 10 bytes before a block's end") << Kind::YmodemReceive << "out 20703 -- sb -k cmds.txt"
                                                         << QStringList() << "Ymodem: The sender ended before cmds.txt was complete." << 0 << true;
    QTest::newRow("sb cut 14 bytes before a block's end") << Kind::YmodemReceive << "out 20699 -- sb -k cmds.txt"
                                                         << QStringList() << "Ymodem: The sender ended before cmds.txt was complete." << 0 << true;
    }
}

// The words bash prints after a program it ran was killed: "Killed", its line end and
// the prompt, with what the prompt sets up first. Empty when they did not come.
inline QByteArray shellWordsAfterAKill(ShellTab &shell)
{
    shell.type(QStringLiteral("python3 -c 'import os, signal; os.kill(os.getpid(), signal.SIGKILL)'"));
    if (!shell.screenShows(QStringLiteral("Killed"), 30000))
        return {};
    const auto capture = [&shell] { return shell.page()->terminal->rawCapture(); };
    // The prompt follows; it is whole once nothing more came for a moment.
    QByteArray words;
    for (int calm = 0; calm < 5;) {
        QTest::qWait(100);
        const QByteArray now = capture().mid(capture().lastIndexOf("Killed"));
        calm = now == words ? calm + 1 : 0;
        words = now;
    }
    return words;
}

// A peer killed at its `command` (after "python3 killer.py"); the transfer ends with a
// failure beginning with `result` within `boundMs`. `words`: the shell's words after
// the kill, when the cut is computed from them.
inline void transferDeathRun(bool socket, SessionPage::TransferKind kind, QString command,
                             const QStringList &uploads, const QString &result, int window, int boundMs,
                             bool exact, qint64 cutBeforeWords = -1, const QString &prompt = QStringLiteral("ready$ "))
{
    using Kind = SessionPage::TransferKind;
    if (const QString missing = missingPeer(command.section(QStringLiteral(" -- "), 1)); !missing.isEmpty())
        QSKIP(qPrintable(missing + QStringLiteral(" is not installed")));
    DeathTab tab;
    QVERIFY2(tab.start(socket, !exact), qPrintable(tab.error));
    ShellTab &shell = tab.shell;
    if (prompt != QStringLiteral("ready$ ")) {
        shell.type(QStringLiteral("PS1='%1'; echo PS''SET").arg(prompt));
        QVERIFY2(shell.screenShows(QStringLiteral("PSSET"), 30000), qPrintable(shell.screen()));
    }
    if (cutBeforeWords >= 0) {
        const QByteArray words = shellWordsAfterAKill(shell);
        QVERIFY2(!words.isEmpty(), qPrintable(shell.screen()));
        command = command.arg(cutBeforeWords - words.size());
    }
    QTemporaryDir local;
    const QByteArray small = markerCommands(3000);
    const QByteArray commands = markerCommands(300000);
    const QString from = uploads.isEmpty() ? shell.remote() : local.path();
    QVERIFY(transferWrite(from + QStringLiteral("/one.txt"), small));
    QVERIFY(transferWrite(from + QStringLiteral("/cmds.txt"), commands));
    QStringList paths;
    for (const QString &name : std::as_const(uploads))
        paths << local.filePath(name);

    // A NAK (Ctrl-U) typed into the shell would silently empty its line: make it show.
    shell.type(QStringLiteral("stty kill undef; bind '\"\\C-u\":\"NAK-''TYPED \"'; echo BOU''ND"));
    QVERIFY2(shell.screenShows(QStringLiteral("BOUND")), qPrintable(shell.screen()));
    const QString line = QStringLiteral("python3 killer.py ") + command;
    shell.type(line);
    QVERIFY(shell.screenShows(line));
    // Where the cut lies counts every byte: sx waits for the first request as it starts,
    // and requests sent before it reads them make it repeat its first block.
    if (cutBeforeWords >= 0 && kind == Kind::XmodemReceive)
        QVERIFY2(shell.screenShows(QStringLiteral("receive command now")), qPrintable(shell.screen()));
    QElapsedTimer clock;
    clock.start();
    // A Kermit sender starts the download by itself.
    if (kind != Kind::KermitReceive)
        QVERIFY(shell.page()->startTransfer(kind, kind == Kind::XmodemReceive ? QStringList{"got.txt"} : paths));
    QVERIFY2(!shell.transferSucceeded(90000), qPrintable(shell.lastError()));
    const qint64 took = clock.elapsed();
    QVERIFY2(shell.lastError().startsWith(result), qPrintable(shell.lastError()));
    if (result.endsWith(QStringLiteral("Received: ")))
        QVERIFY2(shell.lastError().endsWith(QStringLiteral("one.txt.")), qPrintable(shell.lastError()));
    // The peer's own time-outs come after ours: the engine is not held by them.
    QVERIFY2(took < boundMs, qPrintable(QStringLiteral("%1 ms").arg(took)));
    // With the history: what the dead peer's shell echoes of the data after it can
    // scroll "Killed" off the screen.
    const auto shown = [&shell] { return shell.page()->terminal->screenText(true); };
    QTRY_VERIFY2_WITH_TIMEOUT(shown().contains(QStringLiteral("Killed")), qPrintable(shell.screen()), 10000);
    const QString screen = shown();
    QVERIFY2(screen.indexOf(prompt.trimmed(), screen.lastIndexOf(QStringLiteral("Killed"))) > 0, qPrintable(screen));
    QVERIFY2(tab.answers(QStringLiteral("ALIVE")), qPrintable(shell.screen()));
    QVERIFY2(!shown().contains(QStringLiteral("NAK-TYPED")), qPrintable(shown()));
    // Nothing past what was on the wire when the peer died reached its shell.
    const int markers = markerCount(shell.remote());
    QVERIFY2(markers <= window / 10, qPrintable(QStringLiteral("%1 marker files").arg(markers)));
    QVERIFY(!QFile::exists(shell.downloads() + QStringLiteral("/cmds.txt")));
    QVERIFY(!QFile::exists(shell.downloads() + QStringLiteral("/got.txt")));
}

inline void transferDeath(bool socket)
{
    using Kind = SessionPage::TransferKind;
    QFETCH(Kind, kind);
    QFETCH(QString, command);
    QFETCH(QStringList, uploads);
    QFETCH(QString, result);
    QFETCH(int, window);
    QFETCH(bool, exact);
    transferDeathRun(socket, kind, command, uploads, result, window, 60000, exact);
}

inline void wordsFillTheBlockRows()
{
    using Kind = SessionPage::TransferKind;
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("command");  // after "python3 killer.py"; %1: the cut
    QTest::addColumn<int>("blockEnd");     // bytes of the sender's output up to the block's end
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("prompt");  // the shell's
    const QString xmodemEnd = QStringLiteral("Xmodem: The sender ended before got.txt was complete.");
    const QString ymodemEnd = QStringLiteral("Ymodem: The sender ended before cmds.txt was complete.");
    // sb opens with a Zmodem start (21 bytes) before its Ymodem header.
    for (const QString &prompt : {QStringLiteral("ready$ "), QStringLiteral("ready: "), QStringLiteral("[ready]")}) {
        const QString of = QStringLiteral(", prompt \"%1\"").arg(prompt);
        QTest::newRow(qPrintable(QStringLiteral("sx, 128-byte blocks") + of))
                << Kind::XmodemReceive << "out %1 -- sx cmds.txt" << 20 * 133 << xmodemEnd << prompt;
        QTest::newRow(qPrintable(QStringLiteral("sx -k, 1K blocks") + of))
                << Kind::XmodemReceive << "out %1 -- sx -k cmds.txt" << 20 * 1029 << xmodemEnd << prompt;
        QTest::newRow(qPrintable(QStringLiteral("sb -k, after its header") + of))
                << Kind::YmodemReceive << "out %1 -- sb -k cmds.txt" << 21 + 133 + 20 * 1029 << ymodemEnd << prompt;
    }
}

// The sender dies where its shell's words ("Killed", the prompt) exactly complete the
// block: the block fails its check and nothing follows it. The words are shown, nothing
// is typed into the shell, whatever its prompt looks like, and the end names the
// sender's death.
inline void wordsFillTheBlock(bool socket)
{
    using Kind = SessionPage::TransferKind;
    QFETCH(Kind, kind);
    QFETCH(QString, command);
    QFETCH(int, blockEnd);
    QFETCH(QString, result);
    QFETCH(QString, prompt);
    transferDeathRun(socket, kind, command, {}, result, 0, 30000, true, blockEnd, prompt);
}

inline void transferCancelRows()
{
    using Kind = SessionPage::TransferKind;
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("written");  // the file the receiver writes, in the remote folder
    QTest::newRow("rx") << Kind::XmodemSend << "rx -c got.txt" << "got.txt";
    QTest::newRow("rb") << Kind::YmodemSend << "rb" << "cmds.txt";
    QTest::newRow("gkermit -r") << Kind::KermitSend << "gkermit -r" << "cmds.txt";
}

// The shell runs `command`, then says PEERGONE; an upload of `files` to it starts.
inline bool uploadToPeer(ShellTab &shell, const QString &command, SessionPage::TransferKind kind,
                         const QStringList &files)
{
    const QString line = command + QStringLiteral("; echo PEER''GONE");
    shell.type(line);
    return shell.screenShows(line) && shell.page()->startTransfer(kind, files);
}

// A cancel ends the receiver too, at the start (before it asked for anything) or
// mid-file, and the shell answers afterwards.
inline void transferCancel(bool socket, bool midFile)
{
    using Kind = SessionPage::TransferKind;
    QFETCH(Kind, kind);
    QFETCH(QString, command);
    QFETCH(QString, written);
    const QString program = command.section(QLatin1Char(' '), 0, 0);
    if (QStandardPaths::findExecutable(program).isEmpty())
        QSKIP(qPrintable(program + QStringLiteral(" is not installed")));
    DeathTab tab;
    // Real time: what is timed here is the peer asking again after the cancel.
    QVERIFY2(tab.start(socket, false), qPrintable(tab.error));
    ShellTab &shell = tab.shell;
    QTemporaryDir local;
    QVERIFY(transferWrite(local.filePath(QStringLiteral("cmds.txt")), markerCommands(3000000)));
    QVERIFY(uploadToPeer(shell, command, kind, {local.filePath(QStringLiteral("cmds.txt"))}));
    if (midFile) {
        const QString path = shell.remote() + QLatin1Char('/') + written;
        QVERIFY2(waitInEventLoop([&] { return QFileInfo(path).size() > 20000; }, 60000),
                 qPrintable(shell.screen()));
    } else if (kind == Kind::KermitSend) {
        QTest::qWait(500);  // as a user does: the peer has not yet asked, or only just
    } else {
        // An X/Y receiver's request is a single byte nothing verifies: it is in the
        // protocol once it answered packets, which its file's first bytes show.
        const QString path = shell.remote() + QLatin1Char('/') + written;
        QVERIFY2(waitInEventLoop([&] { return QFileInfo(path).size() > 0; }, 60000), qPrintable(shell.screen()));
    }
    const QByteArray before = shell.page()->terminal->rawCapture().right(24);
    shell.page()->cancelTransfer();
    QVERIFY(!shell.transferSucceeded(1000));
    QCOMPARE(shell.lastError().section(QStringLiteral(": "), 1), QStringLiteral("Transfer cancelled."));
    // lrzsz asks again every 10 s, gkermit after its time-out: each gets the cancel again.
    QVERIFY2(shell.screenShows(QStringLiteral("PEERGONE"), 45000), qPrintable(shell.screen()));
    // The receiver's late answers and its own cancels are taken out; its words are shown.
    const QByteArray drawn = drawnUpToPeerGone(shell, before);
    QVERIFY2(!holdsProtocolBytes(drawn), drawn.toHex(' ').constData());
    QVERIFY2(tab.answers(QStringLiteral("ALIVE")), qPrintable(shell.screen()));
    QCOMPARE(markerCount(shell.remote()), 0);
}

// lag.py SECONDS -- PROGRAM ARGS...
//   runs the program on a terminal of its own, whose output reaches ours SECONDS late, as
//   through a backed-up connection, while our input reaches it at once; once the program
//   has exited, the rest of its output follows in time and what we type stays for the shell.
inline const char lagScript[] = R"(import os, pty, select, sys, time, tty
delay, program = float(sys.argv[1]), sys.argv[3:]
pid, inner = pty.fork()
if pid == 0:
    os.execvp(program[0], program)
tty.setraw(0)
queue = []
alive = True
while alive or queue:
    now = time.monotonic()
    while queue and queue[0][0] <= now:
        os.write(1, queue.pop(0)[1])
    wait = max(0.0, queue[0][0] - now) if queue else 1.0
    ready, _, _ = select.select([inner, 0] if alive else [], [], [], wait)
    if 0 in ready:
        data = os.read(0, 4096)
        if data:
            os.write(inner, data)
    if inner in ready:
        try:
            data = os.read(inner, 65536)
        except OSError:
            data = b''
        if data:
            queue.append((time.monotonic() + delay, data))
        else:
            alive = False
sys.exit(os.waitpid(pid, 0)[1] >> 8)
)";

inline void cancelledDownloadRows()
{
    using Kind = SessionPage::TransferKind;
    QTest::addColumn<QString>("command");  // sends cmds.txt
    QTest::addColumn<Kind>("kind");        // a Kermit sender starts the download by itself
    QTest::newRow("C-Kermit") << "kermit -i -s cmds.txt" << Kind::KermitReceive;
    QTest::newRow("gkermit") << "gkermit -i -s cmds.txt" << Kind::KermitReceive;
    // 1K blocks: a block takes its two seconds, and the download is under way in seconds.
    QTest::newRow("sx") << "sx -k cmds.txt" << Kind::XmodemReceive;
    QTest::newRow("sb") << "sb -k cmds.txt" << Kind::YmodemReceive;
}

// A download cancelled mid-file while the sender's packets take two seconds to arrive:
// the sender reads the cancel at once and exits, and its packets on their way keep
// coming after its shell took the line. None of them is answered into that shell.
inline void cancelledDownload(bool socket)
{
    using Kind = SessionPage::TransferKind;
    QFETCH(QString, command);
    QFETCH(Kind, kind);
    if (const QString missing = missingPeer(command); !missing.isEmpty())
        QSKIP(qPrintable(missing + QStringLiteral(" is not installed")));
    DeathTab tab;
    QVERIFY2(tab.start(socket, false), qPrintable(tab.error));
    ShellTab &shell = tab.shell;
    QVERIFY(transferWrite(shell.remote() + QStringLiteral("/lag.py"), lagScript));
    QVERIFY(transferWrite(shell.remote() + QStringLiteral("/cmds.txt"), markerCommands(3000000)));
    // Keys an engine would type into the shell show on its line: CAN and BS of an X/Y
    // cancel, and a NAK.
    shell.type(QStringLiteral("stty kill undef; bind '\"\\C-h\":\"BS-''TYPED \"'; "
                              "bind '\"\\C-u\":\"NAK-''TYPED \"'; echo BOU''ND"));
    QVERIFY2(shell.screenShows(QStringLiteral("BOUND")), qPrintable(shell.screen()));
    const QString line = QStringLiteral("python3 lag.py 2 -- ") + command + QStringLiteral("; echo PEER''GONE");
    shell.type(line);
    QVERIFY(shell.screenShows(line));
    if (kind != Kind::KermitReceive)
        QVERIFY(shell.page()->startTransfer(kind, kind == Kind::XmodemReceive ? QStringList{"got.txt"} : QStringList()));
    // Each packet takes its two seconds.
    QVERIFY2(waitInEventLoop([&] { return downloadedBytes(shell) > 6000; }, 90000), qPrintable(shell.screen()));
    // Right after a packet was answered: the sender's next one is then on its way for two
    // seconds, twice the time a cancelled engine once allowed a peer to read the cancel.
    const auto label = [&shell] {
        const QProgressDialog *dialog = shownProgress(shell.page());
        return dialog ? dialog->labelText() : QString();
    };
    const QString before = label();
    QVERIFY2(waitInEventLoop([&] { return label() != before; }, 30000), qPrintable(before));
    shell.page()->cancelTransfer();
    QVERIFY(!shell.transferSucceeded(1000));
    QCOMPARE(shell.lastError().section(QStringLiteral(": "), 1), QStringLiteral("Transfer cancelled."));
    QVERIFY2(shell.screenShows(QStringLiteral("PEERGONE"), 45000), qPrintable(shell.screen()));
    // A line typed into the shell meanwhile is read before this one.
    QVERIFY2(tab.answers(QStringLiteral("ALIVE")), qPrintable(shell.screen()));
    // Bash takes an error packet for a command line ("8)ETransfer cancelled.$TC"): it
    // complains, or runs what it names.
    const QString screen = shell.page()->terminal->screenText(true);
    const QString after = screen.mid(screen.lastIndexOf(QStringLiteral("PEERGONE")));
    for (const char *complaint : {"bash:", "not found", "syntax error", "Transfer cancelled", "TYPED"})
        QVERIFY2(!after.contains(QLatin1String(complaint)), qPrintable(after));
    QCOMPARE(markerCount(shell.remote()), 0);
    QVERIFY(QDir(shell.downloads()).entryList(QDir::Files).isEmpty());
}

inline void batchEndRows()
{
    using Kind = SessionPage::TransferKind;
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("command");  // after "python3 killer.py"
    QTest::newRow("gkermit -r killed at the end of the batch") << Kind::KermitSend << "B 1 -- gkermit -r";
}

// A receiver that confirmed every file and dies at the end of the batch: nothing it was
// sent is in doubt, so the upload succeeds and lists every file.
inline void batchEnd(bool socket)
{
    using Kind = SessionPage::TransferKind;
    QFETCH(Kind, kind);
    QFETCH(QString, command);
    if (const QString missing = missingPeer(command.section(QStringLiteral(" -- "), 1)); !missing.isEmpty())
        QSKIP(qPrintable(missing + QStringLiteral(" is not installed")));
    DeathTab tab;
    QVERIFY2(tab.start(socket), qPrintable(tab.error));
    ShellTab &shell = tab.shell;
    QTemporaryDir local;
    const QByteArray one = markerCommands(3000);
    const QByteArray two = markerCommands(30000);
    QVERIFY(transferWrite(local.filePath(QStringLiteral("one.txt")), one));
    QVERIFY(transferWrite(local.filePath(QStringLiteral("cmds.txt")), two));
    const QString line = QStringLiteral("python3 killer.py ") + command;
    shell.type(line);
    QVERIFY(shell.screenShows(line));
    QVERIFY(shell.page()->startTransfer(kind, {local.filePath(QStringLiteral("one.txt")),
                                               local.filePath(QStringLiteral("cmds.txt"))}));
    QVERIFY2(shell.transferSucceeded(90000), qPrintable(shell.lastError()));
    QVERIFY2(shell.lastError().endsWith(QStringLiteral(": one.txt, cmds.txt")), qPrintable(shell.lastError()));
    QTRY_VERIFY2_WITH_TIMEOUT(shell.page()->terminal->screenText(true).contains(QStringLiteral("Killed")),
                              qPrintable(shell.screen()), 10000);
    QVERIFY2(tab.answers(QStringLiteral("ALIVE")), qPrintable(shell.screen()));
    QCOMPARE(transferRead(shell.remote() + QStringLiteral("/one.txt")), one);
    QCOMPARE(transferRead(shell.remote() + QStringLiteral("/cmds.txt")), two);
    QCOMPARE(markerCount(shell.remote()), 0);
}

inline void transferCancelAtTheEotRows()
{
    using Kind = SessionPage::TransferKind;
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("command");  // after "python3 killer.py"
    QTest::addColumn<QStringList>("kept");  // the files received before the cancelled one
    QTest::newRow("sx") << Kind::XmodemReceive << "hold 1 -- sx cmds.txt" << QStringList();
    QTest::newRow("sb, at the last file's EOT") << Kind::YmodemReceive << "hold 2 -- sb one.txt cmds.txt"
                                                << QStringList{"one.txt"};
    QTest::newRow("sb, with a file left") << Kind::YmodemReceive << "hold 1 -- sb one.txt cmds.txt" << QStringList();
}

// Runs killer.py `command` (a hold, split or cut) under bash, whose line shows the ACK,
// BS and NAK an engine would type into it; starts the download, cancels it where the
// filter holds the sender's output, and lets the filter go on.
inline void cancelAtTheHold(ShellTab &shell, SessionPage::TransferKind kind, const QString &command,
                            const QString &prefix = QString())
{
    shell.type(QStringLiteral("stty kill undef; bind '\"\\C-h\":\"BS-''TYPED \"'; bind '\"\\C-f\":\"ACK-''TYPED \"'; "
                              "bind '\"\\C-u\":\"NAK-''TYPED \"'; echo BOU''ND"));
    QVERIFY2(shell.screenShows(QStringLiteral("BOUND")), qPrintable(shell.screen()));
    const QString line = prefix + QStringLiteral("python3 killer.py ") + command + QStringLiteral("; echo PEER''GONE");
    shell.type(line);
    QVERIFY(shell.screenShows(line));
    QVERIFY(shell.page()->startTransfer(
            kind, kind == SessionPage::TransferKind::XmodemReceive ? QStringList{"got.txt"} : QStringList()));
    const QString held = shell.remote() + QStringLiteral("/at-eot");
    QVERIFY2(waitInEventLoop([&] { return QFile::exists(held); }, 60000), qPrintable(shell.screen()));
    shell.page()->cancelTransfer();
    QVERIFY(!shell.transferSucceeded(1000));
    QCOMPARE(shell.lastError().section(QStringLiteral(": "), 1), QStringLiteral("Transfer cancelled."));
    QVERIFY(transferWrite(shell.remote() + QStringLiteral("/go"), QByteArray()));
}

// A download cancelled while the sender's output is held at a point killer.py chose;
// it then goes on. The sender ends, nothing of its data is drawn or typed into its
// shell, and only the files received before stay.
inline void heldDownloadCancelled(bool socket, const QString &prefix = QString())
{
    using Kind = SessionPage::TransferKind;
    QFETCH(Kind, kind);
    QFETCH(QString, command);
    QFETCH(QStringList, kept);
    if (const QString missing = missingPeer(command.section(QStringLiteral(" -- "), 1)); !missing.isEmpty())
        QSKIP(qPrintable(missing + QStringLiteral(" is not installed")));
    DeathTab tab;
    // Real time: the listening after the cancel is what is timed.
    QVERIFY2(tab.start(socket, false), qPrintable(tab.error));
    ShellTab &shell = tab.shell;
    QVERIFY(transferWrite(shell.remote() + QStringLiteral("/one.txt"), markerCommands(3000)));
    QVERIFY(transferWrite(shell.remote() + QStringLiteral("/cmds.txt"), markerCommands(30000)));
    if (!prefix.isEmpty()) {
        // A short name keeps the command line on one screen line.
        shell.type(QStringLiteral("t() { timeout 20 \"$@\"; }; echo DEF''INED"));
        QVERIFY2(shell.screenShows(QStringLiteral("DEFINED")), qPrintable(shell.screen()));
    }
    cancelAtTheHold(shell, kind, command, prefix);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(shell.screenShows(QStringLiteral("PEERGONE"), 45000), qPrintable(shell.screen()));
    QVERIFY2(tab.answers(QStringLiteral("ALIVE")), qPrintable(shell.screen()));
    const QString screen = shell.page()->terminal->screenText(true);
    for (const char *drawn : {"touch m-", "-TYPED"})
        QVERIFY2(!screen.contains(QLatin1String(drawn)), qPrintable(screen));
    QCOMPARE(markerCount(shell.remote()), 0);
    QCOMPARE(QDir(shell.downloads()).entryList(QDir::Files), kept);
}

// A download cancelled with every block in and the sender's EOT on its way: lrzsz takes
// the cancel for a refusal of its EOT and sends it again, waiting for its ACK. An EOT is
// no block that verifies, so nothing answers it, and nothing is typed into the shell once
// the sender is ended (here by `timeout`, through the shell function `t`). Nothing of the file is kept.
inline void transferCancelAtTheEot(bool socket)
{
    heldDownloadCancelled(socket, QStringLiteral("t "));
}

inline void transferCancelMidBlockRows()
{
    using Kind = SessionPage::TransferKind;
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("command");  // after "python3 killer.py"
    QTest::addColumn<QStringList>("kept");
    // Quiet: the filter holds the block but not the sender's standard error, whose words
    // would come inside the block, which then does not check and is shown.
    QTest::newRow("sx") << Kind::XmodemReceive << "split 5 -- sx -q cmds.txt" << QStringList();
    QTest::newRow("sx -k") << Kind::XmodemReceive << "split 5 -- sx -q -k cmds.txt" << QStringList();
    QTest::newRow("sb") << Kind::YmodemReceive << "split 5 -- sb -q cmds.txt" << QStringList();
    QTest::newRow("sb -k") << Kind::YmodemReceive << "split 5 -- sb -q -k cmds.txt" << QStringList();
}

// A download cancelled while half a block has come: the sender reads the cancel, the
// block's rest is still on its way and is the cancelled transfer's, never the screen's,
// and the sender ends.
inline void transferCancelMidBlock(bool socket)
{
    heldDownloadCancelled(socket);
}

inline void aTypedCAfterACancelRows()
{
    QTest::addColumn<QString>("command");  // the receiver started first; empty: none
    QTest::addColumn<bool>("midFile");     // cancelled once data flows, else at once
    QTest::newRow("an upload cancelled with nothing heard") << QString() << false;
    QTest::newRow("an upload to rx cancelled mid-file") << "rx -c got.txt" << true;
}

// After a cancel the engine answers a receiver that asks again, but a 'C' the user types
// at the prompt, whose echo reads just like one, reaches the shell unchanged.
inline void aTypedCAfterACancel(bool socket)
{
    QFETCH(QString, command);
    QFETCH(bool, midFile);
    if (!command.isEmpty() && QStandardPaths::findExecutable(command.section(QLatin1Char(' '), 0, 0)).isEmpty())
        QSKIP("lrzsz is not installed");
    DeathTab tab;
    // Real time: rx asks again after its own 10 s, which the listening after the cancel
    // must outlast.
    QVERIFY2(tab.start(socket, false), qPrintable(tab.error));
    ShellTab &shell = tab.shell;
    QTemporaryDir local;
    QVERIFY(transferWrite(local.filePath(QStringLiteral("cmds.txt")), markerCommands(3000000)));
    if (!command.isEmpty()) {
        const QString line = command + QStringLiteral("; echo PEER''GONE");
        shell.type(line);
        QVERIFY(shell.screenShows(line));
    }
    QVERIFY(shell.page()->startTransfer(SessionPage::TransferKind::XmodemSend, {local.filePath(QStringLiteral("cmds.txt"))}));
    if (midFile) {
        const QString path = shell.remote() + QStringLiteral("/got.txt");
        QVERIFY2(waitInEventLoop([&] { return QFileInfo(path).size() > 20000; }, 60000), qPrintable(shell.screen()));
    }
    shell.page()->cancelTransfer();
    QVERIFY(!shell.transferSucceeded(1000));
    if (!command.isEmpty())
        QVERIFY2(shell.screenShows(QStringLiteral("PEERGONE"), 30000), qPrintable(shell.screen()));
    QTest::qWait(1700);  // past what was on its way at the cancel
    shell.page()->send("C", false);
    QVERIFY2(shell.screenShows(QStringLiteral("ready$ C"), 10000), qPrintable(shell.screen()));
    // Answered with CAN and BS, the 'C' would be gone from the line by now.
    shell.type(QStringLiteral("=7; echo V$C"));
    QVERIFY2(shell.screenShows(QStringLiteral("V7"), 10000), qPrintable(shell.screen()));
}

inline void kermitCancelRows()
{
    QTest::addColumn<QString>("moment");  // "start", "mid-file" or "between files"
    QTest::addColumn<bool>("keyTyped");   // a key typed a second after the cancel
    for (const char *moment : {"start", "mid-file", "between files"}) {
        QTest::newRow(moment) << QString::fromLatin1(moment) << false;
        QTest::newRow(qPrintable(QStringLiteral("%1, a key typed after").arg(QLatin1String(moment))))
                << QString::fromLatin1(moment) << true;
    }
}

// An upload to gkermit cancelled at any phase: its receiver takes the error packet as it
// comes, not after its own time-out, and a key the user types meanwhile strands nothing.
inline void kermitCancel(bool socket)
{
    QFETCH(QString, moment);
    QFETCH(bool, keyTyped);
    if (QStandardPaths::findExecutable(QStringLiteral("gkermit")).isEmpty())
        QSKIP("gkermit is not installed");
    DeathTab tab;
    QVERIFY2(tab.start(socket, false), qPrintable(tab.error));
    ShellTab &shell = tab.shell;
    QTemporaryDir local;
    QVERIFY(transferWrite(local.filePath(QStringLiteral("one.txt")), markerCommands(3000)));
    QVERIFY(transferWrite(local.filePath(QStringLiteral("cmds.txt")), markerCommands(3000000)));
    QVERIFY(uploadToPeer(shell, QStringLiteral("gkermit -r"), SessionPage::TransferKind::KermitSend,
                         {local.filePath(QStringLiteral("one.txt")), local.filePath(QStringLiteral("cmds.txt"))}));
    const auto label = [&shell] {
        const QProgressDialog *dialog = shownProgress(shell.page());
        return dialog ? dialog->labelText() : QString();
    };
    if (moment == QLatin1String("start")) {
        QTest::qWait(500);  // as a user does: the receiver has answered, or only just
    } else if (moment == QLatin1String("between files")) {
        QVERIFY2(waitInEventLoop([&] { return label().contains(QLatin1String("cmds.txt")); }, 60000),
                 qPrintable(label()));
    } else {
        const QString path = shell.remote() + QStringLiteral("/cmds.txt");
        QVERIFY2(waitInEventLoop([&] { return QFileInfo(path).size() > 20000; }, 60000), qPrintable(shell.screen()));
    }
    shell.page()->cancelTransfer();
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!shell.transferSucceeded(1000));
    QCOMPARE(shell.lastError().section(QStringLiteral(": "), 1), QStringLiteral("Transfer cancelled."));
    if (keyTyped) {
        QTest::qWait(1000);
        shell.page()->send(" ", false);  // a blank leads a command line harmlessly
    }
    // gkermit leaves as the error packet arrives: within 2 s of the cancel, key or not,
    // far below its own time-out (10 s), after which it would only leave on a repeat.
    QVERIFY2(shell.screenShows(QStringLiteral("PEERGONE"), int(std::max<qint64>(1, 2000 - clock.elapsed()))),
             qPrintable(QStringLiteral("%1 ms: ").arg(clock.elapsed()) + shell.screen()));
    QVERIFY2(tab.answers(QStringLiteral("ALIVE")), qPrintable(shell.screen()));
    QCOMPARE(markerCount(shell.remote()), 0);
}

inline void keyAfterCancelRows()
{
    using Kind = SessionPage::TransferKind;
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("written");  // the receiver's file: it answers packets
    QTest::newRow("rx -b -c") << Kind::XmodemSend << "rx -b -c f" << "f";
    QTest::newRow("rb") << Kind::YmodemSend << "rb" << "cmds.txt";
}

// An upload cancelled early, and a command typed a second later: the cancel goes out
// after the receiver's answer to the block on its way, and the receiver leaves. While it
// is still heard the status line says it is being stopped and the keys wait; they then
// reach the shell, and the status line says connected.
inline void keyAfterCancel(bool socket)
{
    using Kind = SessionPage::TransferKind;
    QFETCH(Kind, kind);
    QFETCH(QString, command);
    QFETCH(QString, written);
    if (const QString missing = missingPeer(command); !missing.isEmpty())
        QSKIP(qPrintable(missing + QStringLiteral(" is not installed")));
    DeathTab tab;
    // Real time: what is timed is the receiver asking again after the cancel.
    QVERIFY2(tab.start(socket, false), qPrintable(tab.error));
    ShellTab &shell = tab.shell;
    QTemporaryDir local;
    QVERIFY(transferWrite(local.filePath(QStringLiteral("cmds.txt")), markerCommands(300000)));
    QVERIFY(uploadToPeer(shell, command, kind, {local.filePath(QStringLiteral("cmds.txt"))}));
    const QString path = shell.remote() + QLatin1Char('/') + written;
    QVERIFY2(waitInEventLoop([&] { return QFileInfo(path).size() > 0; }, 60000), qPrintable(shell.screen()));
    shell.page()->cancelTransfer();
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!shell.transferSucceeded(1000));
    const auto stoppingShown = [&shell] {
        return shell.page()->terminal->rawCapture().contains("PEERGONE")
               || shell.page()->statusText == QStringLiteral("Stopping the receiver…");
    };
    QVERIFY2(stoppingShown(), qPrintable(shell.page()->statusText));
    QTest::qWait(1000);
    // A receiver that gave up with its own cancel is leaving: "Connected" may come a
    // moment before a loaded shell prints its words, never while the receiver stays.
    if (!stoppingShown())
        QVERIFY2(shell.screenShows(QStringLiteral("PEERGONE"), 10000), qPrintable(shell.page()->statusText));
    shell.type(QStringLiteral("ls"));
    // rx and rb ask again every 10 s; before the fix they held the shell for minutes.
    QVERIFY2(shell.screenShows(QStringLiteral("PEERGONE"), 25000),
             qPrintable(QStringLiteral("%1 ms: ").arg(clock.elapsed()) + shell.screen()));
    QTRY_COMPARE_WITH_TIMEOUT(shell.page()->statusText, QStringLiteral("Connected"), 5000);
    QVERIFY2(tab.answers(QStringLiteral("ALIVE")), qPrintable(shell.screen()));
    QCOMPARE(markerCount(shell.remote()), 0);
}

inline void downloadCancelledEarlyRows()
{
    QTest::addColumn<QString>("command");  // sends big.bin
    QTest::addColumn<QString>("protocol");
    QTest::newRow("sz") << "sz -b big.bin" << "Zmodem";
    QTest::newRow("sx") << "sx -k big.bin" << "Xmodem";
    QTest::newRow("sb") << "sb -k big.bin" << "Ymodem";
    QTest::newRow("gkermit") << "gkermit -i -s big.bin" << "Kermit";
}

// A download cancelled early in a large file: the data still on its way, and the
// sender's own cancel, are the cancelled transfer's and are taken out of the stream; only
// the sender's words and the shell's reach the screen, and nothing the data holds is
// answered into the shell.
inline void downloadCancelledEarly(bool socket)
{
    using Kind = SessionPage::TransferKind;
    QFETCH(QString, command);
    QFETCH(QString, protocol);
    if (const QString missing = missingPeer(command); !missing.isEmpty())
        QSKIP(qPrintable(missing + QStringLiteral(" is not installed")));
    DeathTab tab;
    QVERIFY2(tab.start(socket, false), qPrintable(tab.error));
    ShellTab &shell = tab.shell;
    QVERIFY(transferWrite(shell.remote() + QStringLiteral("/big.bin"), transferFixture(20 * 1024 * 1024, 7)));
    shell.type(QStringLiteral("stty kill undef; bind '\"\\C-h\":\"BS-''TYPED \"'; echo BOU''ND"));
    QVERIFY2(shell.screenShows(QStringLiteral("BOUND")), qPrintable(shell.screen()));
    const QString line = command + QStringLiteral("; echo PEER''GONE");
    shell.type(line);
    QVERIFY(shell.screenShows(line));
    // Zmodem and Kermit senders start the download by themselves.
    if (protocol == QLatin1String("Xmodem"))
        QVERIFY(shell.page()->startTransfer(Kind::XmodemReceive, {QStringLiteral("big.bin")}));
    else if (protocol == QLatin1String("Ymodem"))
        QVERIFY(shell.page()->startTransfer(Kind::YmodemReceive, {}));
    // Cancelled with most of the file still to come: on a fast machine a fixed wait can
    // outlast the whole file, which is then rightly kept.
    QVERIFY2(waitInEventLoop([&] { return downloadedBytes(shell) > 256 * 1024; }, 60000), qPrintable(shell.screen()));
    QVERIFY(shownProgress(shell.page()) != nullptr);
    const QByteArray before = shell.page()->terminal->rawCapture().right(24);
    if (protocol == QLatin1String("Zmodem"))
        shell.page()->cancelZmodem();
    else
        shell.page()->cancelTransfer();
    QVERIFY(!shell.transferSucceeded(1000));
    QCOMPARE(shell.lastError(), protocol + QStringLiteral(": Transfer cancelled."));
    QVERIFY2(shell.screenShows(QStringLiteral("PEERGONE"), 30000), qPrintable(shell.screen()));
    const QByteArray drawn = drawnUpToPeerGone(shell, before);
    // A Zmodem subpacket the sender left unfinished never verifies: it is shown as it
    // came, escapes and all, at most one subpacket.
    const bool zmodem = protocol == QLatin1String("Zmodem");
    QVERIFY2(drawn.size() < (zmodem ? 4096 : 500),
             qPrintable(QStringLiteral("%1 bytes drawn after the cancel").arg(drawn.size())));
    // Neither the sender's cancel (its CANs, then its BSs) nor the end of its last block
    // is drawn. A sender that leaves without either may leave a few bytes of the file
    // before its shell's words: nothing marks where they begin.
    const bool cancelDrawn = zmodem ? drawn.contains(QByteArray(5, '\x18')) || drawn.contains(QByteArray(5, '\b'))
                                    : drawn.contains('\x18') || drawn.contains("\b\b");
    QVERIFY2(!cancelDrawn, drawn.toHex(' ').constData());
    QVERIFY2(tab.answers(QStringLiteral("ALIVE")), qPrintable(shell.screen()));
    const QString screen = shell.page()->terminal->screenText(true);
    const QString after = screen.mid(screen.lastIndexOf(QStringLiteral("PEERGONE")));
    for (const char *complaint : {"bash:", "not found", "TYPED"})
        QVERIFY2(!after.contains(QLatin1String(complaint)), qPrintable(after));
    QVERIFY(QDir(shell.downloads()).entryList(QDir::Files).isEmpty());
}

inline void transferCancelCutBlockRows()
{
    using Kind = SessionPage::TransferKind;
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("command");  // after "python3 killer.py"
    // Quiet: a status line right before the block would hold the cancel back until the
    // block checks, and this block never ends.
    QTest::newRow("sx -q -k") << Kind::XmodemReceive << "cut 5 -- sx -q -k cmds.txt";
    QTest::newRow("sb -q -k") << Kind::YmodemReceive << "cut 5 -- sb -q -k cmds.txt";
}

// A download from killer.py's `command` (a cut) at the bash prompt of `shell`, whose remote
// folder holds killer.py, cancelled while half a block has come: the sender throws the
// rest away as it exits, its own cancel with it, so the block never ends, and the shell's
// words after it are not taken for its missing bytes. They show at once, and the protocol
// bytes a program prints next are the program's: shown, and nothing is typed for them.
inline void cancelInACutBlock(ShellTab &shell, SessionPage::TransferKind kind, const QString &command)
{
    QVERIFY(transferWrite(shell.remote() + QStringLiteral("/cmds.txt"), markerCommands(30000)));
    cancelAtTheHold(shell, kind, command);
    if (QTest::currentTestFailed())
        return;
    // Nothing but the block's length tells its missing rest from the shell's words: they
    // are held until that many bytes came (a long line's echo here), then shown whole.
    shell.type(QStringLiteral("echo ") + QString(1100, QLatin1Char('w')) + QStringLiteral(" >/dev/null"));
    QVERIFY2(shell.screenShows(QStringLiteral("PEERGONE"), 30000), qPrintable(shell.screen()));
    // Two EOTs in one read, then an SOH that ends a read with its text in the next.
    shell.type(QStringLiteral("printf '\\004\\004'; sleep 0.3; printf '\\001'; sleep 0.3; echo HELLO''THERE"));
    QVERIFY2(shell.screenShows(QStringLiteral("HELLOTHERE"), 5000), qPrintable(shell.screen()));
    QVERIFY2(shell.page()->terminal->rawCapture().contains("\x04\x04"), "the program's EOTs were not drawn");
    shell.type(QStringLiteral("echo AL''IVE"));
    QVERIFY2(shell.screenShows(QStringLiteral("ALIVE"), 30000), qPrintable(shell.screen()));
    const QString screen = shell.page()->terminal->screenText(true);
    QVERIFY2(!screen.contains(QLatin1String("-TYPED")), qPrintable(screen));
    QCOMPARE(markerCount(shell.remote()), 0);
    QVERIFY(QDir(shell.downloads()).entryList(QDir::Files).isEmpty());
}

inline void transferCancelCutBlock(bool socket)
{
    using Kind = SessionPage::TransferKind;
    QFETCH(Kind, kind);
    QFETCH(QString, command);
    if (const QString missing = missingPeer(command.section(QStringLiteral(" -- "), 1)); !missing.isEmpty())
        QSKIP(qPrintable(missing + QStringLiteral(" is not installed")));
    DeathTab tab;
    QVERIFY2(tab.start(socket, false), qPrintable(tab.error));
    cancelInACutBlock(tab.shell, kind, command);
}
