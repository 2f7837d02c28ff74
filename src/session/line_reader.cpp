#include "session/line_reader.h"

#include <cerrno>
#include <cstdint>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// One read's share of the buffer: the thread hands on what it has at least this often.
constexpr qsizetype chunkLimit = 64 * 1024;
// Without an eventfd the thread looks for a stop this often.
constexpr int fallbackPollMs = 50;

} // namespace

LineReader::LineReader(int fd, std::function<void()> arrived)
    : fd(fd), wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), arrived(std::move(arrived)),
      thread([this] { run(); })
{
}

LineReader::~LineReader()
{
    stopThread();
    if (wakeFd >= 0)
        ::close(wakeFd);
}

void LineReader::wake() const
{
    if (wakeFd >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(wakeFd, &one, sizeof one);
    }
}

void LineReader::stopThread()
{
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake();
    if (thread.joinable())
        thread.join();
}

QByteArray LineReader::take(qsizetype limit, bool &endedNow)
{
    std::lock_guard lock(mutex);
    const bool wasFull = held.size() >= bufferLimit;
    QByteArray slice = held.take(limit);
    if (!ended && slice.size() < limit) {
        bool gone = false;
        slice += reader.read(fd, limit - slice.size(), gone);
        ended = gone;
    }
    if (held.isEmpty())
        announced = false;
    endedNow = ended && held.isEmpty();
    if (wasFull && held.size() < bufferLimit)
        wake();
    return slice;
}

QByteArray LineReader::finish(qsizetype limit)
{
    stopThread();
    bool gone = false;
    return take(limit, gone);
}

void LineReader::run()
{
    pthread_setname_np(pthread_self(), "line reader");
    for (;;) {
        qsizetype room = 0;
        {
            std::lock_guard lock(mutex);
            if (stopping || ended)
                return;
            room = bufferLimit - held.size();
        }
        // A full buffer leaves the device alone, its hang-up included, until room is made.
        pollfd looks[2] = {{room > 0 ? fd : -1, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int ready = ::poll(looks, 2, wakeFd >= 0 ? -1 : fallbackPollMs);
        if (ready < 0 && errno != EINTR)
            return;
        if (looks[1].revents & POLLIN) {
            std::uint64_t count = 0;
            (void)!::read(wakeFd, &count, sizeof count);
        }
        if (room <= 0 || !(looks[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
            continue;
        bool announce = false;
        {
            std::lock_guard lock(mutex);
            if (stopping || ended)
                return;
            bool gone = false;
            const QByteArray bytes = reader.read(fd, qMin(bufferLimit - held.size(), chunkLimit), gone);
            gone = gone || (bytes.isEmpty() && (looks[0].revents & (POLLHUP | POLLERR | POLLNVAL)));
            held.append(bytes);
            ended = gone;
            announce = (gone || !held.isEmpty()) && !announced;
            announced = announced || announce;
        }
        if (announce)
            arrived();
    }
}
