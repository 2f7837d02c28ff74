#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>
#include <limits>
#include <memory>

// One turn of the GUI thread's event loop spent on a transport's output. A flood is
// handed over in slices until the turn's bytes or milliseconds are used up, so keys,
// repaints, timers and API requests get their turn in between.
class TransportTurn {
public:
    static constexpr qsizetype sliceBytes = 32 * 1024;
    static constexpr qsizetype turnBytes = 256 * 1024;
    static constexpr int turnMs = 8;

    TransportTurn() { clock.start(); }
    void took(qsizetype bytes) { taken += bytes; }
    bool spent() const { return taken >= turnBytes || clock.elapsed() >= turnMs; }

private:
    QElapsedTimer clock;
    qsizetype taken = 0;
};

// Hands output that waits in a bounded buffer (a socket's, a port's, a worker's) to
// the tab in turns. The producer stops while its buffer is full and goes on once a
// turn has taken from it; what is left over waits for the next turn, not this one.
class TransportPace {
public:
    // `take` removes and returns at most `limit` bytes (empty when nothing waits);
    // `deliver` hands one slice to the tab.
    TransportPace(std::function<QByteArray(qsizetype limit)> take, std::function<void(const QByteArray &)> deliver);
    ~TransportPace();
    TransportPace(const TransportPace &) = delete;
    TransportPace &operator=(const TransportPace &) = delete;

    // Output arrived: a turn now, unless one is already due.
    void start();
    // What waits, at once, up to `most` bytes: the last output before a connection's
    // end or a status that must not overtake it.
    void drainAll(qsizetype most = std::numeric_limits<qsizetype>::max());
    void stop() { next.stop(); }

private:
    void turn();

    std::function<QByteArray(qsizetype)> take;
    std::function<void(const QByteArray &)> deliver;
    QTimer next;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};
