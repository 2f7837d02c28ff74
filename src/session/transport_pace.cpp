#include "session/transport_pace.h"

#include <QtGlobal>

namespace {

constexpr qint64 sliceTargetNs = 3000000;

} // namespace

void TransportRate::learn(qsizetype bytes, qint64 nanoseconds)
{
    if (bytes <= 0)
        return;
    // Halfway towards the size that would have taken the target time, so one odd
    // slice (a repaint, a page fault) does not swing it.
    const double fitting = double(bytes) * double(sliceTargetNs) / double(qMax<qint64>(nanoseconds, 1000));
    const double next = (double(sliceBytes) + qMin(fitting, double(largestSlice))) / 2;
    sliceBytes = qBound(smallestSlice, qsizetype(next), largestSlice);
}

void TransportTurn::took(qsizetype bytes)
{
    const qint64 now = clock.nsecsElapsed();
    rate.learn(bytes, now - sliceStart);
    sliceStart = now;
    taken += bytes;
}

TransportPace::TransportPace(std::function<QByteArray(qsizetype)> take, std::function<void(const QByteArray &)> deliver)
    : take(std::move(take)), deliver(std::move(deliver))
{
    // A timer, not a posted call: a call posted while posted calls run may be taken
    // in the same pass, which would let a flood run on.
    next.setSingleShot(true);
    next.setInterval(0);
    QObject::connect(&next, &QTimer::timeout, [this] { turn(); });
}

TransportPace::~TransportPace()
{
    *alive = false;
}

void TransportPace::start()
{
    if (!next.isActive())
        turn();
}

void TransportPace::drainAll(qsizetype most)
{
    next.stop();
    const std::shared_ptr<bool> guard = alive;
    for (qsizetype taken = 0; *guard && taken < most;) {
        const QByteArray slice = take(TransportRate::largestSlice);
        if (slice.isEmpty())
            return;
        taken += slice.size();
        deliver(slice);
    }
    // Not all taken: the rest goes in later turns.
    if (*guard)
        next.start();
}

void TransportPace::turn()
{
    // The tab may destroy the transport from inside a delivery.
    const std::shared_ptr<bool> guard = alive;
    TransportTurn budget(rate);
    while (!budget.spent()) {
        const QByteArray slice = take(budget.slice());
        if (slice.isEmpty())
            return;
        deliver(slice);
        if (!*guard)
            return;
        budget.took(slice.size());
    }
    next.start();
}
