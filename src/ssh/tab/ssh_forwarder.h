#pragma once

#include "ssh/ssh_checks.h"

#include <QByteArray>
#include <QString>

#include <libssh/libssh.h>

#include <deque>
#include <functional>
#include <poll.h>
#include <vector>

// The local X server of a tab's X11 forwarding and the two cookies: the fake one the
// server was given and the real one the X server expects.
struct SshX11 {
    QString socket;   // Unix socket path; empty when the X server is reached over TCP
    QString host;
    int port = 0;
    int screen = 0;
    QByteArray fakeCookie;
    QByteArray realCookie;
    bool granted = false;
};

// Local, remote and dynamic (SOCKS) forwards plus the X11 and agent channels of one
// connection, all relayed inside the session loop of its worker. Nothing here blocks
// except channel writes, which run with the session in blocking mode.
class Forwarder {
public:
    enum class State { Socks, Opening, Connecting, Relaying };

    struct Listener {
        int fd = -1;
        char kind = 0;
        QString bind;
        QString host;
        int listenPort = 0;
        int hostPort = 0;
    };

    struct Pair {
        int fd = -1;
        ssh_channel channel = nullptr;
        State state = State::Socks;
        int socks = 0;   // 4 or 5 once the request is recognised
        QByteArray toChannel;
        QByteArray toSocket;
        QByteArray x11Setup;
        QString host;
        QString origin;
        int port = 0;
        int originPort = 0;
        bool localEof = false;
        bool channelEof = false;
        bool shutDown = false;
        bool closed = false;
        bool x11 = false;
    };

    Forwarder(ssh_session session, const SshX11 *x11, std::function<void(const QString &)> onMessage);
    ~Forwarder();
    Forwarder(const Forwarder &) = delete;
    Forwarder &operator=(const Forwarder &) = delete;

    void listen(const ForwardSpec &spec);
    // One round over everything; true when anything was done.
    bool step();
    // A channel the server opened (agent or X11), already connected to `fd`.
    void relay(int fd, ssh_channel channel, bool x11);
    // What the session loop waits on between idle rounds.
    void watch(std::vector<pollfd> &watched) const;
    // True while a round reads the session's socket (through channels or remote
    // forwards), so the loop may wake on it even when the shell's output waits.
    bool readsSession() const { return !pairs.empty() || !remotes.empty(); }

    std::vector<ForwardSpec> remotes;   // the server's agreed listen ports

private:
    bool acceptClients();
    bool takeRemoteChannels();
    bool advance(Pair &pair);
    bool openChannel(Pair &pair);
    bool relayBytes(Pair &pair);
    bool channelBytes(Pair &pair, int got);
    bool flush(Pair &pair);

    const SshX11 *x11 = nullptr;
    ssh_session session = nullptr;
    std::function<void(const QString &)> onMessage;
    std::vector<Listener> listeners;
    std::deque<Pair> pairs;
    QByteArray buffer;
};

// The forwards of a "forwards" text: one line each, blank lines skipped; false with
// the parser's error at the first line that does not parse.
[[nodiscard]] bool sshForwardLines(const QString &forwards, std::vector<ForwardSpec> &specs, QString &error);

// The SOCKS 4, 4a or 5 input a dynamic forward holds so far, read into `pair`: its
// destination once complete, replies queued in its `toSocket`.
enum class SocksStep { Wait, Ready, Refuse };
SocksStep sshSocksRead(Forwarder::Pair &pair);
