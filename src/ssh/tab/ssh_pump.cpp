#include "ssh/tab/ssh_worker.h"

#include "ssh/tab/ssh_transport.h"
#include "ssh/tab/ssh_shared.h"

#include <QElapsedTimer>

#include <libssh/server.h>   // ssh_send_keepalive, which libssh declares there for clients too

#include <deque>
#include <poll.h>
#include <vector>

namespace {

constexpr int readSize = 32768;

// False on a channel write error; partial writes are repeated until all is written.
bool writeAll(ssh_channel channel, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const int written = ssh_channel_write(channel, bytes.constData() + done, uint32_t(bytes.size() - done));
        if (written < 0)
            return false;
        done += written;
    }
    return true;
}

void setTimeout(ssh_session session, long seconds)
{
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &seconds);
}

} // namespace

// The forwards of the session's "forwards" lines; false once a line that does not
// parse has ended the session.
bool Worker::setUpForwards(Forwarder &forwarder)
{
    std::vector<ForwardSpec> specs;
    if (QString problem; !sshForwardLines(connection->options.value("forwards").toString(), specs, problem)) {
        fail(problem, -1);
        return false;
    }
    for (ForwardSpec &spec : specs) {
        if (spec.kind != 'R') {
            forwarder.listen(spec);
            continue;
        }
        const QByteArray bind = spec.bind.isEmpty() ? QByteArray("localhost") : spec.bind.toUtf8();
        int bound = 0;
        if (ssh_channel_listen_forward(sshSession, bind.constData(), spec.listenPort, &bound) != SSH_OK) {
            out(QStringLiteral("Warning: remote port forwarding failed for listen port ")
                + QString::number(spec.listenPort) + QStringLiteral(": ") + error() + u'\n');
            continue;
        }
        if (bound != 0)
            spec.listenPort = bound;
        forwarder.remotes.push_back(spec);
    }
    return true;
}

void Worker::pump()
{
    if (channel && !pending.isEmpty()) {
        (void)ssh_channel_write(channel, pending.constData(), uint32_t(pending.size()));
        pending.clear();
    }
    Forwarder forwarder(sshSession, x11.granted ? &x11 : nullptr,
                        [this](const QString &line) { out(line + u'\n'); });
    if (!setUpForwards(forwarder))
        return;
    const QJsonObject &options = connection->options;
    const SshExtra &extra = connection->extra;
    const qint64 keepaliveSeconds = options.value("keepaliveSeconds").toInt(60);
    int missedKeepalives = 0;
    QElapsedTimer idle;
    idle.start();
    QByteArray buffer(readSize, Qt::Uninitialized);
    const QString lost = QStringLiteral("Connection lost: ");
    ssh_set_counters(sshSession, &received, nullptr);

    for (;;) {
        // What libssh read off the socket before this round began.
        const uint64_t readBefore = received.in_bytes;
        std::deque<QByteArray> taken;
        bool resize = false;
        int cols = 0, rows = 0, breakMs = 0;
        {
            std::lock_guard lock(shared->mutex);
            if (shared->cancel)
                return;
            taken.swap(shared->input);
            shared->queued = 0;
            resize = shared->resizePending;
            cols = shared->cols;
            rows = shared->rows;
            shared->resizePending = false;
            breakMs = shared->breakMs;
            shared->breakMs = 0;
        }
        bool active = false;
        // While the tab has not taken what it was given, the server's output waits
        // in libssh and the server (the channel window fills), not in the tab.
        const bool room = shared->outputRoom();
        if (channel) {
            for (const QByteArray &chunk : taken) {
                if (!writeAll(channel, chunk)) {
                    fail(lost + error(), -1);
                    return;
                }
                active = true;
            }
            if (resize)
                (void)ssh_channel_change_pty_size(channel, cols, rows);
            if (breakMs > 0)
                (void)ssh_channel_request_send_break(channel, uint32_t(breakMs));
            for (int stream = 0; stream < 2 && room; ++stream) {
                const int got = ssh_channel_read_nonblocking(channel, buffer.data(), readSize, stream);
                if (got == SSH_ERROR) {
                    fail(lost + error(), -1);
                    return;
                }
                if (got > 0) {
                    shared->postData(QByteArray(buffer.constData(), got));
                    active = true;
                }
            }
            if (room && !active && (ssh_channel_is_eof(channel) || ssh_channel_is_closed(channel))
                && ssh_channel_poll(channel, 0) <= 0 && ssh_channel_poll(channel, 1) <= 0) {
                endOfSession();
                return;
            }
        }
        active = connectServerChannels(forwarder) || active;
        active = forwarder.step() || active;
        if (!ssh_is_connected(sshSession)) {
            fail(lost + error(), -1);
            return;
        }
        if (active || !room) {
            idle.restart();
            if (active)
                continue;
        }
        // Any libssh call of this round may have read more off the socket than it
        // handled (the shell's last output and its end, a forwarded channel's bytes):
        // the socket then stays quiet however much waits in libssh, so look again.
        if (received.in_bytes != readBefore)
            continue;
        // Nothing to do: sleep until the server, a forwarded socket or the tab has
        // something, or a keepalive is due.
        std::vector<pollfd> watched;
        if (shared->wakeFd >= 0)
            watched.push_back(pollfd{shared->wakeFd, POLLIN, 0});
        const int sessionSocket = ssh_get_fd(sshSession);
        // Only what a round reads from may wake it: the shell's channel while the tab
        // has room, forwarded channels always. Anything else would leave the socket
        // readable and spin the loop.
        if (sessionSocket >= 0 && ((channel && room) || forwarder.readsSession()))
            watched.push_back(pollfd{sessionSocket, POLLIN, 0});
        forwarder.watch(watched);
        int waitMs = -1;
        if (keepaliveSeconds > 0)
            waitMs = int(qBound<qint64>(0, keepaliveSeconds * 1000 - idle.elapsed() + 1, qint64(3600) * 1000));
        if (shared->wakeFd < 0)
            waitMs = waitMs < 0 ? 10 : qMin(waitMs, 10);
        (void)::poll(watched.data(), nfds_t(watched.size()), waitMs);
        shared->clearWakeups();

        if (keepaliveSeconds <= 0 || idle.elapsed() <= keepaliveSeconds * 1000)
            continue;
        if (extra.serverAliveCountMax < 0) {
            if (ssh_send_ignore(sshSession, "") != SSH_OK) {
                fail(lost + error(), -1);
                return;
            }
        } else {
            setTimeout(sshSession, long(keepaliveSeconds));
            QElapsedTimer took;
            took.start();
            (void)ssh_send_keepalive(sshSession);
            const qint64 elapsed = took.elapsed();
            setTimeout(sshSession, extra.connectTimeout > 0 ? extra.connectTimeout : 15);
            if (elapsed < keepaliveSeconds * 900 && ssh_is_connected(sshSession)) {
                missedKeepalives = 0;
            } else if (++missedKeepalives > extra.serverAliveCountMax) {
                fail(QStringLiteral("The server stopped answering keepalives; the connection was closed."), -1);
                return;
            }
        }
        idle.restart();
    }
}

void Worker::endOfSession()
{
    (void)ssh_channel_send_eof(channel);
#if LIBSSH_VERSION_INT >= SSH_VERSION_INT(0, 11, 0)
    uint32_t status = 0;
    char *signal = nullptr;
    int core = 0;
    const bool known = ssh_channel_get_exit_state(channel, &status, &signal, &core) == SSH_OK;
    if (signal) {
        exitSignal = QString::fromUtf8(signal);
        ssh_string_free_char(signal);
    }
    if (!known)
        status = 0;
#else
    // Waits until the status arrives or the channel closes; -1 when the server sent none.
    const int reported = ssh_channel_get_exit_status(channel);
    const uint32_t status = reported < 0 ? 0 : uint32_t(reported);
#endif
    if (!exitSignal.isEmpty())
        fail(QStringLiteral("Remote session ended by signal ") + exitSignal, -1);
    else if (status != 0)
        fail(QStringLiteral("Remote session exited with status ") + QString::number(status), int(status));
    else
        fail(QStringLiteral("Remote session ended"), 0);
}
