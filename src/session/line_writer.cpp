/*
 * Feeds a device from two sides that share `pending` under one mutex: write() tries at once on the
 * caller's thread, and run() polls for room and sends the rest. finish() sets `stopping`, wakes
 * the thread and joins it before handing back what is left.
 */
#include "session/line_writer.h"

#include <cerrno>

#include <pthread.h>

LineWriter::LineWriter(int fd) : fd(fd), thread([this] { run(); }) {}

LineWriter::~LineWriter()
{
    (void)finish();
}

void LineWriter::write(const QByteArray &bytes)
{
    std::lock_guard lock(mutex);
    if (failed || stopping)
        return;
    const bool idle = pending.isEmpty();
    pending.append(bytes);
    writeWaiting();
    // The thread leaves the device out of its poll while nothing waits, so it must be woken when
    // the first bytes stay behind.
    if (idle && !pending.isEmpty())
        wakeUp.wake();
}

qsizetype LineWriter::waiting() const
{
    std::lock_guard lock(mutex);
    return pending.size();
}

QByteArray LineWriter::finish()
{
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wakeUp.wake();
    // Joined without the lock, which run() needs to see `stopping`. A second finish(), as from the
    // destructor, finds nothing to join.
    if (thread.joinable())
        thread.join();
    std::lock_guard lock(mutex);
    return pending.takeAll();
}

void LineWriter::writeWaiting()
{
    // A device that failed is gone: nothing more reaches it.
    failed = !pending.writeTo(fd);
}

void LineWriter::run()
{
    pthread_setname_np(pthread_self(), "line writer");
    for (;;) {
        bool waits = false;
        {
            std::lock_guard lock(mutex);
            if (stopping)
                return;
            waits = !pending.isEmpty();
        }
        // Nothing to write leaves the device alone, its hang-up included.
        pollfd looks[2] = {{waits ? fd : -1, POLLOUT, 0}, wakeUp.look()};
        const int ready = ::poll(looks, 2, wakeUp.pollMs());
        if (ready < 0 && errno != EINTR)
            return;
        if (looks[1].revents & POLLIN)
            wakeUp.clear();
        if (!waits || !(looks[0].revents & (POLLOUT | POLLHUP | POLLERR | POLLNVAL)))
            continue;
        std::lock_guard lock(mutex);
        // finish() may have come during the poll; what waits is then its to return.
        if (stopping)
            return;
        writeWaiting();
    }
}
