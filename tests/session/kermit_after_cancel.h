#pragma once

// Kermit peers after a cancel or a death, in a tab at a bash prompt: locally, over raw
// TCP and over Telnet (inetutils telnetd) to bash on a pty behind socat, and over SSH
// to sshd on 127.0.0.1 (the OpenSSH client, or the built-in engine where the test links it).

#include "sshd_server.h"
#include "transfer_deaths.h"

// kermit_filter.py MODE COUNT -- PROGRAM ARGS...
//   start: the sender dies once COUNT bytes from its first SOH on reached the terminal
//   answered: the sender dies as the answer to its COUNTth packet reaches it, unread
//   inside: the sender dies 4 bytes before the end of its COUNTth packet, whose rest
//           its shell's words then fill
//   hold:  the sender's COUNTth data packet stops halfway: the file "at-half" appears,
//          and the rest goes on once a file "go" exists
inline const char kermitFilterScript[] = R"(import os, pty, select, signal, subprocess, sys, time, tty
mode, count, program = sys.argv[1], int(sys.argv[2]), sys.argv[4:]
def die(pid):
    os.kill(pid, signal.SIGKILL)
    os.kill(os.getpid(), signal.SIGKILL)
if mode != 'hold':
    # On a terminal of its own: C-Kermit talks to its terminal, not to its output.
    # Packets end at their line end: neither sender puts a raw CR inside one.
    pid, inner = pty.fork()
    if pid == 0:
        os.execvp(program[0], program)
    tty.setraw(0)
    out = b''
    written = 0
    while True:
        ready, _, _ = select.select([inner, 0], [], [])
        if 0 in ready:
            os.write(inner, os.read(0, 4096))
        if inner not in ready:
            continue
        try:
            data = os.read(inner, 65536)
        except OSError:
            data = b''
        if not data:
            sys.exit(os.waitpid(pid, 0)[1] >> 8)
        out += data
        if mode == 'start':
            first = out.find(b'\x01')
            if first >= 0 and len(out) - first >= count:
                os.write(1, out[written:first + count])
                die(pid)
            os.write(1, out[written:])
            written = len(out)
            continue
        start = -1
        for _ in range(count):
            start = out.find(b'\x01', start + 1)
            if start < 0:
                break
        end = out.find(b'\r', start) if start >= 0 else -1
        if end < 0:
            limit = start if start >= 0 else len(out)
            os.write(1, out[written:limit])
            written = limit
            continue
        if mode == 'inside':
            os.write(1, out[written:end - 4])
            die(pid)
        os.write(1, out[written:end + 1])
        answer = b'-'
        while answer and b'\r' not in answer:
            answer = os.read(0, 4096)
        die(pid)
child = subprocess.Popen(program, stdout=subprocess.PIPE)
out = child.stdout.fileno()
seen = 0
while True:
    data = os.read(out, 65536)
    if not data:
        sys.exit(child.wait())
    at = data.find(b'\x01')
    while at >= 0 and at + 3 < len(data):
        if data[at + 3:at + 4] == b'D':
            seen += 1
            if seen == count:
                while len(data) < at + 2000:
                    data += os.read(out, 65536)
                os.write(1, data[:at + 1000])
                data = data[at + 1000:]
                open('at-half', 'w').close()
                while not os.path.exists('go'):
                    time.sleep(0.01)
                break
        at = data.find(b'\x01', at + 1)
    os.write(1, data)
)";

// Ssh: the OpenSSH client; BuiltInSsh: the built-in engine, for programs that install it.
enum class KermitLine { Local, Socket, Telnet, Ssh, BuiltInSsh };
Q_DECLARE_METATYPE(KermitLine)

// A tab at a bash prompt ("ready$ ") in its remote folder, over one kind of line.
struct KermitLineTab {
    ShellTab shell;
    SocatPeer socat;
    std::unique_ptr<SshdServer> sshd;
    QString error;

    bool start(KermitLine line)
    {
        QJsonObject extra;
        QString script;
        if (!prepareBash(shell, QStringLiteral("kermit_filter.py"), kermitFilterScript, extra,
                         line == KermitLine::Local ? nullptr : &script, error))
            return false;
        if (line != KermitLine::Local) {
            if (line == KermitLine::Ssh || line == KermitLine::BuiltInSsh) {
                if (const QString missing = SshdServer::missingProgram(); !missing.isEmpty()) {
                    error = missing + QStringLiteral(" is not installed");
                    return false;
                }
                sshd = std::make_unique<SshdServer>();
                sshd->settings = {QStringLiteral("ForceCommand ") + script};
                if (!sshd->start()) {
                    error = sshd->lastError();
                    return false;
                }
                const bool builtIn = line == KermitLine::BuiltInSsh;
                extra = {{"protocol", "SSH2"}, {"sshEngine", builtIn ? "Built-in (libssh)" : "OpenSSH"},
                         {"host", sshd->host()}, {"port", int(sshd->port())}, {"username", SshdServer::userName()},
                         {"keyFile", sshd->userKey()}};
                if (builtIn) {
                    extra.insert("sshOptions", "StrictHostKeyChecking accept-new");
                    extra.insert("knownHostsFile", sshd->path(QStringLiteral("known_hosts")));
                }
                return startShell(extra);
            }
            if (line == KermitLine::Telnet && !QFile::exists(SocatPeer::telnetdPath())) {
                error = QStringLiteral("inetutils-telnetd (/usr/sbin/telnetd) is not installed");
                return false;
            }
            const bool started = line == KermitLine::Telnet
                                         ? socat.startTelnetd(script)
                                         : socat.startListener(QStringLiteral("EXEC:") + script
                                                               + QStringLiteral(",pty,stderr,setsid,ctty"));
            if (!started) {
                error = socat.lastError();
                return false;
            }
            extra = {{"protocol", line == KermitLine::Telnet ? "Telnet" : "Raw TCP"},
                     {"host", "127.0.0.1"},
                     {"port", int(socat.listenPort)}};
        }
        return startShell(extra);
    }

    bool startShell(const QJsonObject &extra)
    {
        if (!shell.start(extra)) {
            error = shell.lastError();
            return false;
        }
        // OpenSSH asks about a host key it does not know yet.
        if (sshd && waitInEventLoop([this] { return shell.screen().contains(QLatin1String("yes/no")); }, 30000))
            shell.type(QStringLiteral("yes"));
        if (!shell.screenShows(QStringLiteral("ready$"), 30000)) {
            error = QStringLiteral("no prompt: ") + shell.screen();
            return false;
        }
        // Keys the engine would type into the shell show on its line: a packet's SOH, a
        // NAK, a backspace.
        shell.type(QStringLiteral("stty kill undef; bind '\"\\C-a\":\"SOH-''TYPED \"'; "
                                  "bind '\"\\C-u\":\"NAK-''TYPED \"'; bind '\"\\C-h\":\"BS-''TYPED \"'; echo BOU''ND"));
        if (!shell.screenShows(QStringLiteral("BOUND"), 30000)) {
            error = QStringLiteral("the bindings took no effect: ") + shell.screen();
            return false;
        }
        return true;
    }

    // The shell answers a new command line: the transfer has let the line go. Its answer
    // is looked for in what the tab handed the terminal: file data drawn after a cancel
    // may open a control string that keeps the answer off the screen.
    bool answersAfter()
    {
        const QByteArray before = shell.page()->terminal->rawCapture().right(64);
        shell.type(QStringLiteral("echo AL''IVE"));
        return drawnAfter(shell, before, "ALIVE", 30000);
    }

    // Everything the tab drew, history included.
    QString shown() const { return shell.page()->terminal->screenText(true); }

    // Nothing was typed into the shell: no packet, no bash complaint about one.
    QString typed() const
    {
        const QString screen = shown();
        for (const char *sign : {"-TYPED", "bash:", "not found", "Transfer cancelled"})
            if (screen.contains(QLatin1String(sign)))
                return QString::fromLatin1(sign);
        return QString();
    }
};

inline void kermitLineRows(bool remote = false)
{
    QTest::addColumn<KermitLine>("line");
    QTest::newRow("local") << KermitLine::Local;
    QTest::newRow("raw TCP") << KermitLine::Socket;
    if (remote) {
        QTest::newRow("Telnet") << KermitLine::Telnet;
        QTest::newRow("SSH") << KermitLine::Ssh;
    }
}

// Rows for every line and both Kermit senders: `add(line, the sender's command without
// its file, "local, gkermit" and the like)`.
template <typename Add>
void kermitSenderRows(Add add)
{
    for (const auto &[line, name] : {std::pair{KermitLine::Local, "local"}, std::pair{KermitLine::Socket, "raw TCP"},
                                     std::pair{KermitLine::Telnet, "Telnet"}, std::pair{KermitLine::Ssh, "SSH"}})
        for (const auto &[sender, who] : {std::pair{"gkermit -s", "gkermit"}, std::pair{"kermit -i -s", "C-Kermit"}})
            add(line, QString::fromLatin1(sender), QStringLiteral("%1, %2").arg(QLatin1String(name), QLatin1String(who)));
    add(KermitLine::BuiltInSsh, QStringLiteral("gkermit -s"), QStringLiteral("built-in SSH, gkermit"));
}

// An upload of a large cmds.txt from `local` to gkermit -r, started.
inline bool uploadToGkermit(ShellTab &shell, const QTemporaryDir &local)
{
    return transferWrite(local.filePath(QStringLiteral("cmds.txt")), markerCommands(3000000))
           && uploadToPeer(shell, QStringLiteral("gkermit -r"), SessionPage::TransferKind::KermitSend,
                           {local.filePath(QStringLiteral("cmds.txt"))});
}

#define START_KERMIT_LINE(tab, line)                                                    \
    SKIP_WITHOUT("gkermit");                                                            \
    SKIP_WITHOUT("python3");                                                            \
    KermitLineTab tab;                                                                  \
    if (!tab.start(line) && tab.error.contains(QLatin1String("not installed")))         \
        QSKIP(qPrintable(tab.error));                                                   \
    QVERIFY2(tab.error.isEmpty(), qPrintable(tab.error))

// As START_KERMIT_LINE, skipped when the program of the `sender` command line is missing.
#define START_KERMIT_SENDER_LINE(tab, line, sender)                                     \
    if (const QString missing = missingPeer(sender); !missing.isEmpty())                \
        QSKIP(qPrintable(missing + QStringLiteral(" is not installed")));               \
    START_KERMIT_LINE(tab, line)
