#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>
#include <limits>
#include <memory>

// How much output the tab takes in one slice, learned from how long the last slices
// took: a few milliseconds each, whatever the output costs. A line of `yes` that
// scrolls the screen costs a hundred times what a byte of a long line does.
class TransportRate {
public:
    static constexpr qsizetype smallestSlice = 1024;
    static constexpr qsizetype largestSlice = 32 * 1024;

    qsizetype slice() const { return sliceBytes; }
    void learn(qsizetype bytes, qint64 nanoseconds);

private:
    qsizetype sliceBytes = 4096;
};

// One turn of the GUI thread's event loop spent on a transport's output. A flood is
// handed over in slices until the turn's bytes or milliseconds are used up, so keys,
// repaints, timers and API requests get their turn in between.
class TransportTurn {
public:
    static constexpr qsizetype turnBytes = 512 * 1024;
    static constexpr int turnMs = 8;

    explicit TransportTurn(TransportRate &rate) : rate(rate) { clock.start(); }
    qsizetype slice() const { return rate.slice(); }
    // After each slice was delivered: counts it and times it.
    void took(qsizetype bytes);
    bool spent() const { return taken >= turnBytes || clock.elapsed() >= turnMs; }

private:
    TransportRate &rate;
    QElapsedTimer clock;
    qint64 sliceStart = 0;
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
    TransportRate rate;
    QTimer next;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};
