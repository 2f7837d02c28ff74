#include "session/transport_pace.h"

TransportPace::TransportPace(std::function<QByteArray(qsizetype)> take, std::function<void(const QByteArray &)> deliver)
    : take(std::move(take)), deliver(std::move(deliver))
{
    // A timer, not a posted call: posted calls made while posted calls run are taken
    // in the same pass on some dispatchers, which would let a flood run on.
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
        const QByteArray slice = take(TransportTurn::sliceBytes);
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
    TransportTurn budget;
    while (!budget.spent()) {
        const QByteArray slice = take(TransportTurn::sliceBytes);
        if (slice.isEmpty())
            return;
        budget.took(slice.size());
        deliver(slice);
        if (!*guard)
            return;
    }
    next.start();
}
