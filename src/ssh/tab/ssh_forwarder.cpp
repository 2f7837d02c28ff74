/*
 * Relays bytes between local sockets and SSH channels for local, remote and SOCKS forwards and for
 * channels handed in through relay. The owner calls step repeatedly: it accepts new clients and
 * server-opened channels, advances each open pair through its states, then frees the closed ones.
 * A local client starts in Socks or Opening, a remote forward in Connecting or Relaying, and
 * relayBytes does the copying once both ends are up. Code that finds a pair finished just sets its
 * closed flag, and the sweep in step releases the socket and channel. Between idle rounds, watch
 * lists the sockets worth waiting for.
 */
#include "ssh/tab/ssh_forwarder.h"

#include "ssh/tab/ssh_x11.h"

#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int readSize = 32768;
constexpr qsizetype sendPiece = 65536;
// Checked before a read, so a plain pair can pass it by almost one read: 1048575 waiting bytes
// plus 32768 make 1081343.
constexpr qsizetype socketBacklog = 1048576;   // channel reads pause while this much waits

// Must be called right after the failed socket call, before anything else can change errno.
bool wouldBlock()
{
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS;
}

// One thread serves all the pairs, so a socket that blocked in accept, recv or send would stall
// the others. Close-on-exec keeps the descriptors out of programs started later.
void makeNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Repeats partial writes until all is sent. It expects the session in blocking mode, which
// openChannel restores after its own call.
bool writeChannel(ssh_channel channel, const char *data, qsizetype size)
{
    qsizetype done = 0;
    while (done < size) {
        const int written = ssh_channel_write(channel, data + done, uint32_t(size - done));
        if (written < 0)
            return false;
        done += written;
    }
    return true;
}

} // namespace

// Appends to specs as it goes, so after a false return the lines before the bad one are still in
// there.
bool sshForwardLines(const QString &forwards, std::vector<ForwardSpec> &specs, QString &error)
{
    for (const QString &piece : forwards.split(u'\n', Qt::SkipEmptyParts)) {
        const QString line = piece.trimmed();
        if (line.isEmpty())
            continue;
        ForwardSpec spec;
        if (!parseForward(line, spec, error))
            return false;
        specs.push_back(spec);
    }
    return true;
}

// The session and x11 are borrowed and must outlive this object; x11 may be null. The single
// buffer serves all pairs, so its bytes must be copied or written before the next read.
Forwarder::Forwarder(ssh_session session, const SshX11 *x11, std::function<void(const QString &)> onMessage)
    : x11(x11), session(session), onMessage(std::move(onMessage)), buffer(readSize, Qt::Uninitialized)
{
}

// Closes channels that are still open, so it has to run while the session exists.
Forwarder::~Forwarder()
{
    for (const Listener &listener : listeners)
        ::close(listener.fd);
    for (Pair &pair : pairs) {
        if (pair.fd >= 0)
            ::close(pair.fd);
        if (pair.channel) {
            if (ssh_channel_is_open(pair.channel))
                ssh_channel_close(pair.channel);
            ssh_channel_free(pair.channel);
        }
    }
}

// Opens one listening socket on the first address found. A failure is reported through onMessage
// and the forward is left out, while the others carry on.
void Forwarder::listen(const ForwardSpec &spec)
{
    // An empty bind address means loopback, so other machines can connect just when the forward
    // names an address or "*".
    const QString bind = spec.bind.isEmpty()                   ? QStringLiteral("127.0.0.1")
                         : spec.bind == QLatin1String("*") ? QStringLiteral("0.0.0.0")
                                                               : spec.bind;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo *found = nullptr;
    if (::getaddrinfo(bind.toUtf8().constData(), QByteArray::number(spec.listenPort).constData(), &hints, &found) != 0
        || !found) {
        onMessage(QStringLiteral("Warning: cannot resolve forward bind address ") + bind);
        return;
    }
    int fd = ::socket(found->ai_family, SOCK_STREAM, 0);
    const int yes = 1;
    const bool listening = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0
                           && ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, 16) == 0;
    ::freeaddrinfo(found);
    if (!listening) {
        if (fd >= 0)
            ::close(fd);
        const QString target = spec.kind == 'D' ? QStringLiteral("dynamic forwarding")
                                                : QStringLiteral("forwarding to ") + spec.host + u':'
                                                      + QString::number(spec.hostPort);
        onMessage(QStringLiteral("Warning: cannot listen on ") + bind + u':' + QString::number(spec.listenPort)
                  + QStringLiteral(" for ") + target + QStringLiteral(" (port in use or not permitted)."));
        return;
    }
    makeNonBlocking(fd);
    listeners.push_back(Listener{fd, spec.kind, spec.bind, spec.host, spec.listenPort, spec.hostPort});
}

// Takes over both the socket and the channel; step or the destructor closes them. The socket
// should already be non-blocking, because relayBytes calls recv without checking first.
void Forwarder::relay(int fd, ssh_channel channel, bool x11Pair)
{
    Pair pair;
    pair.fd = fd;
    pair.channel = channel;
    pair.state = State::Relaying;
    pair.x11 = x11Pair;
    pairs.push_back(std::move(pair));
}

void Forwarder::watch(std::vector<pollfd> &watched) const
{
    for (const Listener &listener : listeners)
        watched.push_back(pollfd{listener.fd, POLLIN, 0});
    for (const Pair &pair : pairs) {
        if (pair.fd < 0)
            continue;
        short events = 0;
        // A client in Opening is not watched for input: nothing reads it until the channel is
        // open, so its waiting bytes would wake poll again and again.
        if (!pair.localEof && (pair.state == State::Socks || pair.state == State::Relaying))
            events |= POLLIN;
        // For a connecting socket, becoming writable means the attempt has ended, well or badly.
        if (pair.state == State::Connecting || !pair.toSocket.isEmpty())
            events |= POLLOUT;
        // Pairs that want nothing are left out, since poll reports errors and hang-ups even when
        // no events are asked for.
        if (events)
            watched.push_back(pollfd{pair.fd, events, 0});
    }
}

bool Forwarder::step()
{
    bool worked = acceptClients();
    // The call stands before "|| worked" here and below; the other way round, earlier work would
    // skip it.
    worked = takeRemoteChannels() || worked;
    for (Pair &pair : pairs) {
        if (!pair.closed)
            worked = advance(pair) || worked;
    }
    // Erasing waits until all pairs have been advanced, so the references used above stay valid.
    for (auto it = pairs.begin(); it != pairs.end();) {
        if (!it->closed) {
            ++it;
            continue;
        }
        if (it->fd >= 0)
            ::close(it->fd);
        if (it->channel) {
            if (ssh_channel_is_open(it->channel))
                ssh_channel_close(it->channel);
            ssh_channel_free(it->channel);
        }
        it = pairs.erase(it);
        worked = true;
    }
    return worked;
}

bool Forwarder::acceptClients()
{
    bool worked = false;
    for (const Listener &listener : listeners) {
        // Takes all waiting clients; the non-blocking listener makes accept fail once the queue is
        // empty.
        for (;;) {
            sockaddr_storage address{};
            socklen_t length = sizeof address;
            const int fd = ::accept(listener.fd, reinterpret_cast<sockaddr *>(&address), &length);
            if (fd < 0)
                break;
            worked = true;
            makeNonBlocking(fd);
            Pair pair;
            pair.fd = fd;
            char host[NI_MAXHOST] = {};
            char service[NI_MAXSERV] = {};
            if (::getnameinfo(reinterpret_cast<sockaddr *>(&address), length, host, sizeof host, service,
                              sizeof service, NI_NUMERICHOST | NI_NUMERICSERV)
                == 0) {
                pair.origin = QString::fromLatin1(host);
                pair.originPort = QByteArray(service).toInt();
            }
            // A dynamic forward learns its destination from the client's SOCKS request, a local
            // one has it from the listener.
            if (listener.kind == 'D') {
                pair.state = State::Socks;
            } else {
                pair.state = State::Opening;
                pair.host = listener.host;
                pair.port = listener.hostPort;
            }
            pairs.push_back(std::move(pair));
        }
    }
    return worked;
}

bool Forwarder::takeRemoteChannels()
{
    if (remotes.empty())
        return false;
    bool worked = false;
    for (;;) {
        int listenPort = 0;
        // The zero timeout makes this return null when no channel waits, which ends the loop.
        ssh_channel channel = ssh_channel_open_forward_port(session, 0, &listenPort, nullptr, nullptr);
        if (!channel)
            return worked;
        worked = true;
        const ForwardSpec *match = nullptr;
        for (const ForwardSpec &remote : remotes) {
            // Channels are matched by the port the server listens on, so remotes must hold the
            // port it really bound. If two entries share a port, the last one wins.
            if (remote.listenPort == listenPort)
                match = &remote;
        }
        if (!match) {
            ssh_channel_close(channel);
            ssh_channel_free(channel);
            continue;
        }
        Pair pair;
        pair.channel = channel;
        pair.host = match->host;
        pair.port = match->hostPort;
        // Starts out closed, and a connect that succeeds or is under way clears the flag. After
        // any failure the sweep in step then releases the channel and socket with no separate
        // cleanup here.
        pair.closed = true;
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        if (::getaddrinfo(pair.host.toUtf8().constData(), QByteArray::number(pair.port).constData(), &hints, &found)
                == 0
            && found) {
            pair.fd = ::socket(found->ai_family, SOCK_STREAM, 0);
            if (pair.fd >= 0) {
                makeNonBlocking(pair.fd);
                if (::connect(pair.fd, found->ai_addr, found->ai_addrlen) == 0) {
                    pair.state = State::Relaying;
                    pair.closed = false;
                } else if (errno == EINPROGRESS || errno == EAGAIN) {
                    pair.state = State::Connecting;
                    pair.closed = false;
                }
            }
            ::freeaddrinfo(found);
        }
        pairs.push_back(std::move(pair));
    }
}

// Runs one pair as far as it can get in this round. The states are tested in order, so a pair
// whose channel opens goes straight on to relaying.
bool Forwarder::advance(Pair &pair)
{
    bool worked = false;
    if (pair.state == State::Socks) {
        const qint64 got = ::recv(pair.fd, buffer.data(), readSize, 0);
        if (got == 0 || (got < 0 && !wouldBlock())) {
            pair.closed = true;
            return true;
        }
        if (got > 0) {
            pair.toChannel.append(buffer.constData(), got);
            worked = true;
        }
        // The request is parsed from toChannel, and replies land in toSocket.
        const SocksStep socks = sshSocksRead(pair);
        // Flushed before a refusal closes the pair, so that the client can still receive the
        // reply.
        worked = flush(pair) || worked;
        if (socks == SocksStep::Refuse)
            pair.closed = true;
        if (socks != SocksStep::Ready || pair.closed)
            return worked;
        pair.state = State::Opening;
    }
    if (pair.state == State::Opening) {
        if (!openChannel(pair))
            return worked;
        if (pair.closed)
            return true;
        worked = true;
    }
    if (pair.state == State::Connecting) {
        pollfd writable{pair.fd, POLLOUT, 0};
        if (::poll(&writable, 1, 0) <= 0)
            return worked;
        int problem = 0;
        socklen_t length = sizeof problem;
        // Writable alone does not mean connected: SO_ERROR holds the outcome, and zero means
        // success.
        if (::getsockopt(pair.fd, SOL_SOCKET, SO_ERROR, &problem, &length) != 0 || problem != 0) {
            pair.closed = true;
            return true;
        }
        pair.state = State::Relaying;
        worked = true;
    }
    return relayBytes(pair) || worked;
}

// False while libssh still waits for the server's answer.
bool Forwarder::openChannel(Pair &pair)
{
    // Created once and kept over SSH_AGAIN, because the next round has to repeat the open request
    // on the same channel.
    if (!pair.channel)
        pair.channel = ssh_channel_new(session);
    int result = SSH_ERROR;
    if (pair.channel) {
        // Non-blocking for this one call, so a slow answer does not hold up the other pairs.
        // Blocking mode must come back for writeChannel.
        ssh_set_blocking(session, 0);
        const QByteArray origin = pair.origin.isEmpty() ? QByteArray("127.0.0.1") : pair.origin.toUtf8();
        result = ssh_channel_open_forward(pair.channel, pair.host.toUtf8().constData(), pair.port, origin.constData(),
                                          pair.originPort);
        ssh_set_blocking(session, 1);
    }
    if (result == SSH_AGAIN)
        return false;
    const bool opened = result == SSH_OK;
    // The second byte tells the client the outcome: 0x5A or 0x5B for version 4, 0 or 1 for version
    // 5. The lengths 8 and 10 are passed because the replies contain zero bytes, which would
    // otherwise end the string. Plain local forwards have socks at 0 and get no reply.
    if (pair.socks == 4)
        pair.toSocket += opened ? QByteArray("\x00\x5A\0\0\0\0\0\0", 8) : QByteArray("\x00\x5B\0\0\0\0\0\0", 8);
    else if (pair.socks == 5)
        pair.toSocket += opened ? QByteArray("\x05\x00\x00\x01\0\0\0\0\0\0", 10)
                                : QByteArray("\x05\x01\x00\x01\0\0\0\0\0\0", 10);
    if (!opened) {
        // The pair closes in this same round, so the refusal is sent now; what the socket does not
        // take at once is dropped.
        while (!pair.toSocket.isEmpty()) {
            const qint64 sent = ::send(pair.fd, pair.toSocket.constData(), qMin(pair.toSocket.size(), sendPiece),
                                       MSG_NOSIGNAL);
            if (sent <= 0)
                break;
            pair.toSocket.remove(0, sent);
        }
        pair.closed = true;
        return true;
    }
    pair.state = State::Relaying;
    // Bytes the client sent early go out before relayBytes reads more, which keeps the stream in
    // order.
    if (!pair.toChannel.isEmpty()) {
        if (!writeChannel(pair.channel, pair.toChannel.constData(), pair.toChannel.size()))
            pair.closed = true;
        pair.toChannel.clear();
    }
    return true;
}

// Moves at most one buffer each way per round, so a busy pair cannot starve the rest. Each
// direction ends separately, and the pair closes once both have ended and toSocket is empty.
bool Forwarder::relayBytes(Pair &pair)
{
    bool worked = false;
    if (!pair.localEof) {
        const qint64 got = ::recv(pair.fd, buffer.data(), readSize, 0);
        if (got > 0) {
            worked = true;
            if (!writeChannel(pair.channel, buffer.constData(), got)) {
                pair.closed = true;
                return true;
            }
        } else if (got == 0) {
            worked = true;
            // Stops further reads from the socket, while the server may go on sending through the
            // channel.
            pair.localEof = true;
            ssh_channel_send_eof(pair.channel);
        } else if (!wouldBlock()) {
            pair.closed = true;
            return true;
        }
    }
    // When the local program reads slowly, data is left in the channel instead of piling up here.
    if (pair.toSocket.size() < socketBacklog) {
        const int got = ssh_channel_read_nonblocking(pair.channel, buffer.data(), readSize, 0);
        if (got == SSH_ERROR) {
            pair.closed = true;
            return true;
        }
        if (got > 0) {
            worked = true;
            if (!channelBytes(pair, got))
                return true;
        }
    }
    worked = flush(pair) || worked;
    if (pair.closed)
        return true;
    if (!pair.channelEof) {
        // End of file counts once nothing is left to read in the channel, otherwise the last bytes
        // would be lost.
        if (!(ssh_channel_is_eof(pair.channel) || ssh_channel_is_closed(pair.channel))
            || ssh_channel_poll(pair.channel, 0) > 0)
            return worked;
        pair.channelEof = true;
        worked = true;
    }
    // The end is passed on after the queue has drained, since nothing can be sent after SHUT_WR.
    // The shutDown flag keeps this from repeating and reporting work each round.
    if (pair.toSocket.isEmpty() && !pair.shutDown) {
        ::shutdown(pair.fd, SHUT_WR);
        pair.shutDown = true;
        worked = true;
    }
    if (pair.toSocket.isEmpty() && pair.localEof)
        pair.closed = true;
    return worked;
}

// Channel bytes for the local socket; an X11 pair first has its setup packet's
// cookie exchanged. False when the pair was closed.
bool Forwarder::channelBytes(Pair &pair, int got)
{
    if (!pair.x11) {
        pair.toSocket.append(buffer.constData(), got);
        return true;
    }
    if (!x11) {
        pair.closed = true;
        return false;
    }
    // The setup packet may arrive in pieces. A result of 0 keeps them here for the next read, and
    // a negative one closes the pair.
    pair.x11Setup.append(buffer.constData(), got);
    QByteArray fixed;
    const int result = sshX11FixSetup(pair.x11Setup, x11->fakeCookie, x11->realCookie, fixed);
    if (result < 0) {
        pair.closed = true;
        return false;
    }
    if (result > 0) {
        pair.toSocket += fixed;
        // The exchange happens once; from now on this pair's bytes pass through unchanged.
        pair.x11 = false;
        pair.x11Setup.clear();
    }
    return true;
}

// Writes what waits for the local socket; true when anything was written.
bool Forwarder::flush(Pair &pair)
{
    bool worked = false;
    while (!pair.toSocket.isEmpty() && pair.fd >= 0) {
        const qint64 sent =
            ::send(pair.fd, pair.toSocket.constData(), qMin(pair.toSocket.size(), sendPiece), MSG_NOSIGNAL);
        if (sent < 0) {
            if (!wouldBlock())
                pair.closed = true;
            break;
        }
        // A send may take just part of the data, so what was sent is cut off the front and the
        // rest keeps its order.
        pair.toSocket.remove(0, sent);
        worked = true;
    }
    return worked;
}
