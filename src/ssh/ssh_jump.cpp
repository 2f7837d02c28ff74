/*
 * Relays bytes between a jump host's channel and one end of a socket pair in a single loop. Each
 * round moves socket data into the channel, then channel data through `pending` to the socket, and
 * sleeps in select when nothing moved. Once either side ends, jumpPump releases the channel, the
 * socket and the session, so the caller must not use them afterwards.
 */
#include "ssh/ssh_hooks.h"
#include "ssh/ssh_login.h"

#include <QByteArray>

#include <cerrno>
#include <fcntl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int chunkSize = 32768;
// Every byte and the end arrive as socket events; the timeout is only a safety net,
// so an idle relay costs no wake-ups.
constexpr int idleWaitMicroseconds = 1000000;

// Reads errno, so it must run right after the failed call.
bool wouldBlock()
{
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

// Writes every byte; libssh's blocking write returns short only when the window
// closes under it.
bool writeChannel(ssh_channel channel, const char *data, int size)
{
    while (size > 0) {
        const int written = ssh_channel_write(channel, data, uint32_t(size));
        if (written < 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

void waitIdle(int fd, int sessionFd, bool wantWrite)
{
    fd_set readable;
    fd_set writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_SET(fd, &readable);
    int highest = fd;
    // A negative descriptor must not reach FD_SET, which would write outside the set.
    if (sessionFd >= 0) {
        FD_SET(sessionFd, &readable);
        highest = std::max(highest, sessionFd);
    }
    // Asked for only while bytes are waiting: an idle socket is nearly always writable, and select
    // would return at once in a busy loop.
    if (wantWrite)
        FD_SET(fd, &writable);
    timeval wait{0, idleWaitMicroseconds};
    ::select(highest + 1, &readable, wantWrite ? &writable : nullptr, nullptr, &wait);
}

enum class Step { Continue, NextRound, Stop };

} // namespace

void jumpPump(ssh_session session, ssh_channel channel, int fd, std::shared_ptr<SshHooks> hooks)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    QByteArray pending;
    char buffer[chunkSize];
    const int sessionFd = ssh_get_fd(session);

    const auto fromSocket = [&](bool &moved) {
        const ssize_t got = ::recv(fd, buffer, chunkSize, 0);
        if (got == 0) {
            ssh_channel_send_eof(channel);
            return Step::Stop;
        }
        if (got > 0) {
            moved = true;
            return writeChannel(channel, buffer, int(got)) ? Step::Continue : Step::Stop;
        }
        return wouldBlock() ? Step::Continue : Step::Stop;
    };
    const auto toSocket = [&](bool &moved) {
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would
        // end the process.
        const ssize_t sent = ::send(fd, pending.constData(), size_t(pending.size()), MSG_NOSIGNAL);
        if (sent > 0) {
            pending.remove(0, sent);
            if (pending.isEmpty()) {
                moved = true;
                return Step::Continue;
            }
            // A partial send: of 32768 bytes, 20000 sent leaves 12768 for the next round. The
            // connection is checked here because NextRound skips the loop's own check.
            return ssh_is_connected(session) ? Step::NextRound : Step::Stop;
        }
        return wouldBlock() ? Step::Continue : Step::Stop;
    };

    for (;;) {
        bool moved = false;
        if (fromSocket(moved) == Step::Stop)
            break;
        // Reading only when `pending` is empty caps it at one chunk and lets a slow socket hold
        // the channel back.
        if (pending.isEmpty()) {
            const int got = ssh_channel_read_nonblocking(channel, buffer, chunkSize, 0);
            if (got == SSH_ERROR)
                break;
            if (got > 0) {
                pending.append(buffer, got);
                moved = true;
            }
        }
        if (!pending.isEmpty()) {
            const Step step = toSocket(moved);
            if (step == Step::Stop)
                break;
            if (step == Step::NextRound)
                continue;
        }
        // The channel's end counts only once its last bytes have reached the socket.
        if (pending.isEmpty() && (ssh_channel_is_eof(channel) || ssh_channel_is_closed(channel)))
            break;
        if (!ssh_is_connected(session))
            break;
        if (!moved)
            waitIdle(fd, sessionFd, !pending.isEmpty());
    }
    // The channel belongs to the session, so it goes first.
    ssh_channel_close(channel);
    ssh_channel_free(channel);
    ::close(fd);
    hooks->closeSession(session);
    hooks.reset();
}
