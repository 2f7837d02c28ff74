#pragma once

// A tab at a bash prompt, over a local pseudo-terminal or Telnet to a telnetd on
// 127.0.0.1, where lrzsz peers are started, killed and cancelled while a Zmodem
// transfer runs.

#include "session_shell_tab.h"
#include "transfer/zmodem.h"
#include "tst_transport_socket_peers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <csignal>
#include <functional>

// How long the engine waits in these tests: the protocol's silence, and its answer
// after the peer's text. A live peer sends frames far more often than either.
constexpr int peerProtocolWaitMs = 6000;
constexpr int peerAnswerWaitMs = 3000;
// The transfer ends within its waits after the peer died; the bound leaves room for a
// loaded machine and stays below what the old rule (four silences) would need.
constexpr int peerGoneBoundMs = 20000;

enum class PeerLine { Local, Socket };

struct ZmodemPeerTab {
    QTemporaryDir work;
    SocatPeer server;
    std::unique_ptr<TabFixture> tab;
    QStringList messages;
    QString error;
    qint64 pid = 0;
    qint64 sent = 0;      // bytes the engine put on the line
    qint64 received = 0;  // bytes the tab read while the engine ran
    bool tuned = false;
    QByteArray lastRead;
    // Runs before each write of the engine; the test kills its peer here.
    std::function<void(const QByteArray &, qint64 sentBefore)> beforeSend;
    std::function<void(qint64 received)> afterReceive;
    // Runs with each read of a running transfer before the engine sees it; true holds
    // the read, and every read after it, back until deliverHeld().
    std::function<bool(const QByteArray &)> beforeReceive;

    ~ZmodemPeerTab()
    {
        // The test's hooks look at its own locals, which are gone by now.
        beforeSend = nullptr;
        afterReceive = nullptr;
        beforeReceive = nullptr;
        tab.reset();
    }

    SessionPage *page() const { return tab->page.get(); }
    QString downloads() const { return work.filePath(QStringLiteral("downloads")); }
    QString remote() const { return work.filePath(QStringLiteral("remote")); }
    // Everything received lately, so that words the shell printed before a flood of
    // errors scrolled them off are still found.
    QByteArray seen() const { return page()->terminal->rawCapture(); }

    bool start(PeerLine line)
    {
        if (!work.isValid() || !QDir().mkpath(downloads()) || !QDir().mkpath(remote())) {
            error = QStringLiteral("no temporary folder");
            return false;
        }
        const QString bash = QStandardPaths::findExecutable(QStringLiteral("bash"));
        if (bash.isEmpty()) {
            error = QStringLiteral("bash is not installed");
            return false;
        }
        QJsonObject session{{"downloadDirectory", downloads()}};
        if (line == PeerLine::Local) {
            session.insert("shell", bash);
            session.insert("shellArgs", "--norc --noprofile");
            session.insert("workingDirectory", remote());
        } else {
            // telnetd owns the shell's pty and never blocks on it: socat alone would stop
            // relaying the shell's words while its write to a full pty waits.
            const QString telnetd = QStringLiteral("/usr/sbin/telnetd");
            if (!QFile::exists(telnetd)) {
                error = QStringLiteral("inetutils-telnetd (/usr/sbin/telnetd) is not installed");
                return false;
            }
            if (!server.startTelnetd(bash)) {
                error = server.lastError();
                return false;
            }
            session.insert("protocol", "Telnet");
            session.insert("host", "127.0.0.1");
            session.insert("port", server.listenPort);
        }
        tab = std::make_unique<TabFixture>(session);
        page()->onMessage = [this](const QString &text) { messages << text; };
        page()->connectSession();
        if (!waitInEventLoop([this] { return page()->transport && page()->transport->running; }, 10000)) {
            error = QStringLiteral("the tab did not connect: ") + page()->statusText;
            return false;
        }
        // A killed peer leaves its raw terminal behind, and what reaches bash then may
        // hold a Ctrl-D, which must not end the shell.
        type(QStringLiteral("cd '%1'; PS1='ready$ '; IGNOREEOF=1000000; echo SET''UP").arg(remote()));
        if (!waitInEventLoop([this] { return seen().contains("SETUP"); }, 10000)) {
            error = QStringLiteral("the shell did not answer: ") + QString::fromLatin1(seen());
            return false;
        }
        watch();
        return true;
    }

    void type(const QString &line) { page()->send(line.toUtf8() + '\r', false); }

    // The peer runs under a shell that writes its process id first.
    void run(const QString &command)
    {
        type(QStringLiteral("sh -c 'echo $$ > peer.pid; exec %1'").arg(command));
    }

    // The shell creates the file before echo writes to it.
    bool peerStarted()
    {
        return waitInEventLoop([this] { return readPid(); }, 10000);
    }

    bool readPid()
    {
        QFile file(remote() + "/peer.pid");
        const QByteArray text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        pid = text.endsWith('\n') ? text.trimmed().toLongLong() : 0;
        return pid > 0;
    }

    // Gone, or a zombie its shell has still to reap.
    bool peerAlive() const
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        return close > 0 && line.mid(close + 2, 1) != "Z";
    }

    // A process killed while blocked in a read takes nothing more from its input.
    // The transfer may reach its point before peerStarted() has read the file; a pid of
    // 0 would be the test's own process group.
    void killPeer()
    {
        if (pid > 0 || readPid())
            ::kill(pid_t(pid), SIGKILL);
    }

    // The shell answers a command typed after the transfer. What reached it from the
    // dead peer may have left a quote or a search open; the user's way out is tried.
    bool shellAnswers()
    {
        const QStringList closers{"", "'", "\"", "`", ")", "}", "fi", "done", "EOF"};
        for (const QString &closer : closers) {
            page()->sendBytes("\x07\x15");
            type(closer);
            type(QStringLiteral("echo AL''IVE"));
            // The first time, bash may still be running every line of the window.
            if (waitInEventLoop([this] { return seen().contains("ALIVE"); }, closer.isEmpty() ? 60000 : 4000))
                return true;
        }
        return false;
    }

    int markerFiles() const
    {
        return QDir(remote()).entryList({"m-*"}, QDir::Files).size();
    }

    // From now on what the peer sends waits for deliverHeld().
    void holdReads() { holding = true; }

    // What the peer sent comes late, as over a slow line.
    void deliverHeld()
    {
        holding = false;
        const QByteArray late = std::exchange(held, QByteArray());
        if (!late.isEmpty())
            page()->transport->onData(late);
    }

private:
    QByteArray held;
    bool holding = false;

    // Wraps the engine's writes and the tab's reads once a transfer has started.
    void watch()
    {
        page()->transport->onData = [this, inner = page()->transport->onData](const QByteArray &bytes) {
            if (holding || (beforeReceive && page()->zmodem && beforeReceive(bytes))) {
                holding = true;
                held += bytes;
                return;
            }
            inner(bytes);
            Zmodem *engine = page()->zmodem;
            if (!engine)
                return;
            if (!tuned) {
                tuned = true;
                engine->setTimeouts(peerProtocolWaitMs, peerAnswerWaitMs);
                engine->onSend = [this, send = engine->onSend](const QByteArray &out) {
                    if (beforeSend)
                        beforeSend(out, sent);
                    sent += out.size();
                    send(out);
                };
            }
            received += bytes.size();
            lastRead = bytes.right(600);
            if (afterReceive)
                afterReceive(received);
        };
    }
};

// Whether `out`, something the engine sends, begins with a binary header of `type`.
inline bool startsBinaryHeader(const QByteArray &out, int type)
{
    return out.startsWith(zmodemBinaryHeader(type, 0, true).left(4))
           || out.startsWith(zmodemBinaryHeader(type, 0, false).left(4));
}

// Skips where lrzsz, bash or (over Telnet) socat and telnetd are missing, then opens
// the tab at its prompt.
#define START_PEER_TAB(peer, line)                                                                              \
    SKIP_WITHOUT("rz");                                                                                          \
    SKIP_WITHOUT("sz");                                                                                          \
    SKIP_WITHOUT("bash");                                                                                        \
    if ((line) == PeerLine::Socket                                                                               \
        && (QStandardPaths::findExecutable("socat").isEmpty() || !QFile::exists("/usr/sbin/telnetd")))           \
        QSKIP("socat or telnetd is not installed");                                                              \
    QVERIFY2((peer).start(line), qPrintable((peer).error))

// A text file of shell commands, each of which leaves a marker file when run. The
// comment makes each line long, so that a window of them runs quickly, and the first
// line puts every subpacket's end into a comment, where the checksum after it that
// reaches a shell is no command.
constexpr int markerLineBytes = 128;

inline QByteArray markerCommands(int lines)
{
    QByteArray text = QByteArray("#").leftJustified(markerLineBytes / 2 - 1, '-') + '\n';
    for (int n = 0; n < lines; ++n) {
        QByteArray line = "touch m-" + QByteArray::number(n) + " #";
        text += line.leftJustified(markerLineBytes - 1, '-') + '\n';
    }
    return text;
}
