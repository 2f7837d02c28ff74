#pragma once

#include <QByteArray>

#include <deque>
#include <functional>
#include <memory>

// The clock the tabs share the window's time by, in nanoseconds from a fixed start:
// the steady clock, unless `nowNs` is set. A test sets one that only the tabs' work
// moves, so the share each tab gets follows from what its output costs and not from
// how busy the machine is. Empty sets the steady clock again.
void transportPaceSetClock(std::function<qint64()> nowNs);

// A stopwatch on that clock.
class PaceTimer {
public:
    void start();
    qint64 nsecsElapsed() const;

private:
    qint64 startNs = 0;
};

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

// One turn of the GUI thread's event loop spent on the output of all tabs together.
// Ten flooding tabs share it as one does, so keys, repaints, timers and API requests
// wait no longer for ten floods than for one. The tabs share it by time, not by bytes:
// each visit lasts about as long as one slice of a flood, so a transfer whose bytes
// cost little takes many slices in its visit while a flood that scrolls takes one.
class TransportTurn {
public:
    static constexpr qsizetype turnBytes = 512 * 1024;
    static constexpr int turnMs = 8;
    static constexpr qint64 visitNs = 3000000;

    TransportTurn() { clock.start(); }
    void took(qsizetype bytes) { taken += bytes; }
    bool spent() const { return taken >= turnBytes || clock.nsecsElapsed() >= turnMs * qint64(1000000); }

private:
    PaceTimer clock;
    qsizetype taken = 0;
};

class TransportTurns;

// Hands output that waits in a bounded buffer (a socket's, a port's, a worker's, a
// pty's) to the tab in the shared turns, one visit each, the tabs taking turns.
// The producer stops while its buffer is full and goes on once a slice has taken
// from it; what is left over waits for a later turn.
// A tab that took all its producer had, or wrote to its peer, waits on the peer: a
// transfer's next block, a shell's echo. Such a tab is looked at again after every
// visit of a flood, within its share of the time, and not only after a whole round;
// what it wrote and the peer could not take yet goes out at the same looks.
class TransportPace {
public:
    // `take` removes and returns at most `limit` bytes (empty when nothing waits), read
    // from the peer's descriptor itself when the device keeps a buffer of its own;
    // `deliver` hands one slice to the tab; `push`, where the tab's writes can wait,
    // writes what the peer takes now and says whether some still waits.
    TransportPace(std::function<QByteArray(qsizetype limit)> take, std::function<void(const QByteArray &)> deliver,
                  std::function<bool()> push = {});
    ~TransportPace();
    TransportPace(const TransportPace &) = delete;
    TransportPace &operator=(const TransportPace &) = delete;

    // Output arrived: it goes out in the next turn (one now, when none is due).
    void start();
    // Runs `call` once the `waiting` bytes that wait now have gone out, or sooner when
    // nothing more waits; at once when nothing waits. A status or the connection's end
    // thus never overtakes the output before it, and never freezes the window for it.
    void after(qsizetype waiting, std::function<void()> call);
    // Leaves the turns; pending calls are dropped.
    void stop();
    // The tab wrote `bytes` to the peer: its answer is taken as soon as a flood's slice
    // ends, and for a while floods' slices are cut finer, so a peer that answers at once
    // is answered within a part of a flood's visit. Many bytes written between two turns
    // are an upload in bulk, whose next writes come after one flood visit.
    void wrote(qsizetype bytes);

private:
    friend class TransportTurns;
    enum class Slice { More, Idle, Gone };

    // One visit of a turn: slices until `limitNs` of the turn's time is used. A member
    // of the round (`turns` set) lets the waiting paces in between its slices.
    Slice visit(TransportTurn &turn, qint64 limitNs, TransportTurns *turns);
    // One slice of at most `limit` bytes, then the calls it made due.
    Slice slice(TransportTurn &turn, qsizetype limit);
    // False when a call destroyed the pace.
    bool runDueCalls(bool nothingWaits);

    struct Call {
        qint64 mark;  // due once this many bytes were delivered
        std::function<void()> call;
    };

    std::function<QByteArray(qsizetype)> take;
    std::function<void(const QByteArray &)> deliver;
    std::function<bool()> push;
    TransportRate rate;
    qint64 delivered = 0;
    std::deque<Call> calls;
    bool queued = false;    // in the round of the turns
    bool slicing = false;   // inside its own slice (a delivery may run a nested event loop)
    bool startedAgain = false;
    bool halted = false;    // stopped during its own slice: it leaves the round
    bool waiting = false;   // waits on its peer: looked at between the slices of floods
    bool woken = false;     // waiting, and its producer said output arrived
    int misses = 0;         // looks since it was waiting that found nothing
    int answerLooks = 0;    // looks left in which its peer's answer to a write is due
    bool writesWait = false;  // some of what it wrote waits for the peer to take it
    qint64 creditNs = 0;    // time it may still take between slices of floods
    qint64 visitLeftNs = 0;  // what the end of the last turn cut off its visit
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};
