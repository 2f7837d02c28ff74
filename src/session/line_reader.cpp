#include "session/line_reader.h"

#include <QMetaObject>
#include <QObject>

#include <cerrno>

#include <pthread.h>

namespace {

// One read's share of the buffer: the thread hands on what it has at least this often.
constexpr qsizetype chunkLimit = 64 * 1024;

} // namespace

LineReader::LineReader(int fd, std::function<void()> arrived)
    : fd(fd), arrived(std::move(arrived)), thread([this] { run(); })
{
}

std::function<void()> LineReader::postTo(QObject *context, std::function<void()> call)
{
    // The owner stops its reader before it goes, so `context` lives while the thread
    // runs; a call posted just before is dropped by Qt with its object.
    return [context, call = std::move(call)] { QMetaObject::invokeMethod(context, call, Qt::QueuedConnection); };
}

LineReader::~LineReader()
{
    stopThread();
}

void LineReader::stopThread()
{
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wakeUp.wake();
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
        wakeUp.wake();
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
        pollfd looks[2] = {{room > 0 ? fd : -1, POLLIN, 0}, wakeUp.look()};
        const int ready = ::poll(looks, 2, wakeUp.pollMs());
        if (ready < 0 && errno != EINTR)
            return;
        if (looks[1].revents & POLLIN)
            wakeUp.clear();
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
