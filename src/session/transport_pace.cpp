#include "session/transport_pace.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <utility>

namespace {

std::function<qint64()> &paceClock()
{
    static std::function<qint64()> clock;
    return clock;
}

qint64 paceNow()
{
    if (const std::function<qint64()> &clock = paceClock())
        return clock();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A flood's slice takes about one visit.
constexpr qint64 sliceTargetNs = TransportTurn::visitNs;
// While a tab's peer is due to answer what the tab wrote, a flood's visit is cut into
// this many slices, and the waiting tabs are looked at between them: a peer that
// answers each packet (Kermit, Xmodem) gets its next one in a fraction of a
// millisecond, so its speed is the number of looks. A line of `yes` that scrolls a
// wide screen costs microseconds, so such a slice may be shorter than a slice ever is
// otherwise.
constexpr qsizetype slicesWhileWaited = 8;
constexpr qsizetype smallestWaitedSlice = 128;
// Tabs that share the round take their visits in this many slices: a visit ends after
// the slice that reaches its time, and a whole visit's slice would let each flood run
// on by half a visit at the others' cost.
constexpr qsizetype slicesWhenShared = 3;
// A peer that answers at once does so within half a flood's visit. One that takes
// longer (a distant host, a program that does not echo) is looked at after every
// flood visit, and the floods keep their whole slices: finer ones cost them a share
// of their speed.
constexpr int answerLookLimit = slicesWhileWaited / 2;
// Written between two turns, this much is an upload in bulk, such as a transfer's pump
// that writes from the event loop whenever the peer may take more.
constexpr qsizetype bulkBytes = 16 * 1024;

} // namespace

// The one round of all paces that have output waiting. Each turn visits them in
// order, one share of time each, until the turn is spent; the next turn goes on where
// this one stopped, so no tab starves however many flood. The paces that wait on their
// peer are not in the round: after every slice of a flood each of them is looked at,
// within the time that the floods' slices earned it, so it keeps the share of one
// member of the round but is answered within a part of one flood's visit.
class TransportTurns : public QObject {
public:
    // A waiting pace whose peer stayed silent this many looks is left to its producer
    // to wake it, so an idle tab costs the floods nothing.
    static constexpr int patience = 100;

    // Null once the application is gone.
    static TransportTurns *instance()
    {
        static QPointer<TransportTurns> turns;
        QCoreApplication *app = QCoreApplication::instance();
        if (!turns && app)
            turns = new TransportTurns(app);
        return turns;
    }

    void add(TransportPace *pace)
    {
        if (pace->queued)
            return;
        // A waiting pace is looked at in the coming turn, ahead of the floods.
        if (pace->waiting) {
            pace->woken = true;
        } else {
            pace->queued = true;
            round.push_back(pace);
        }
        if (next.isActive())
            return;
        // An idle window takes a burst at once: an echo is shown without a pass's delay.
        if (depth == 0)
            turn();
        else
            next.start();
    }

    void remove(TransportPace *pace)
    {
        std::erase(round, pace);
        pace->queued = false;
        pace->visitLeftNs = 0;
        leaveWaiting(pace);
    }

    void wait(TransportPace *pace)
    {
        pace->misses = 0;
        if (pace->queued || pace->waiting)
            return;
        pace->waiting = true;
        pace->creditNs = 0;
        waiting.push_back(pace);
    }

    void wrote(qsizetype bytes) { writtenSinceTurn += bytes; }

    bool othersInRound() const { return !round.empty(); }

    // A waiting pace's answer is due: floods' slices are cut finer.
    bool answerDue() const
    {
        return std::any_of(waiting.begin(), waiting.end(), [](const TransportPace *pace) { return pace->answerLooks > 0; });
    }

    // After a slice of a member of the round: the time it took earns each waiting pace
    // its share, which it may take now.
    void betweenSlices(TransportTurn &budget)
    {
        const qint64 earned = share.nsecsElapsed() / members;
        for (TransportPace *waiter : waiting)
            waiter->creditNs = qMin(waiter->creditNs + earned, TransportTurn::visitNs);
        serveWaiting(budget);
        share.start();
    }

private:
    explicit TransportTurns(QObject *parent) : QObject(parent)
    {
        // A timer, not a posted call: a call posted while posted calls run may be taken
        // in the same pass, which would let a flood run on.
        next.setSingleShot(true);
        next.setInterval(0);
        QObject::connect(&next, &QTimer::timeout, this, [this] { turn(); });
    }

    void turn()
    {
        // A delivery may open a dialog whose event loop runs turns inside this one.
        ++depth;
        TransportTurn budget;
        // An upload in bulk writes again only once the event loop comes round: the round
        // gets one visit in this turn, so the upload's next writes follow as soon as an
        // answer would, and it keeps the share of one flood.
        const bool bulk = std::exchange(writtenSinceTurn, 0) >= bulkBytes;
        int visits = 0;
        serveWaiting(budget);
        while (!round.empty() && !budget.spent() && !(bulk && visits > 0)) {
            ++visits;
            TransportPace *pace = round.front();
            round.pop_front();
            pace->queued = false;
            if (pace->slicing) {
                pace->startedAgain = true;  // its own visit puts it back
                continue;
            }
            const qint64 before = pace->delivered;
            members = qMax<qsizetype>(qsizetype(round.size()) + 1, 1);
            share.start();
            const qint64 limit = pace->visitLeftNs > 0 ? std::exchange(pace->visitLeftNs, 0) : TransportTurn::visitNs;
            PaceTimer visitClock;
            visitClock.start();
            const TransportPace::Slice result = pace->visit(budget, limit, this);
            if (result != TransportPace::Slice::Gone) {
                settle(pace, result, pace->delivered != before);
                resumeCutVisit(pace, budget, limit - visitClock.nsecsElapsed());
            }
            betweenSlices(budget);
        }
        --depth;
        const bool woken =
            std::any_of(waiting.begin(), waiting.end(), [](const TransportPace *pace) { return pace->woken; });
        if ((!round.empty() || woken) && !next.isActive())
            next.start();
    }

    // A look at each waiting pace, within its credit; without floods there is no one
    // to share with, and it takes a whole visit.
    void serveWaiting(TransportTurn &budget)
    {
        if (waiting.empty())
            return;
        // A delivery may stop or destroy any pace, this list changes under it.
        std::vector<std::pair<TransportPace *, std::shared_ptr<bool>>> looks;
        looks.reserve(waiting.size());
        for (TransportPace *pace : waiting)
            looks.emplace_back(pace, pace->alive);
        for (const auto &[pace, alive] : looks) {
            if (budget.spent())
                return;
            if (!*alive || !pace->waiting || pace->slicing)
                continue;
            // Writing costs the window next to nothing, and the peer's answer waits on it:
            // it is due once the last byte went out.
            if (pace->push) {
                const bool waited = pace->writesWait;
                pace->writesWait = pace->push();
                if (!*alive || !pace->waiting)
                    continue;
                if (waited && !pace->writesWait)
                    pace->answerLooks = answerLookLimit;
            }
            const qint64 limit = round.empty() ? TransportTurn::visitNs : pace->creditNs;
            if (limit <= 0)
                continue;
            PaceTimer clock;
            clock.start();
            const qint64 before = pace->delivered;
            pace->woken = false;
            const TransportPace::Slice result = pace->visit(budget, limit, nullptr);
            if (!*alive || result == TransportPace::Slice::Gone)
                continue;
            pace->creditNs -= clock.nsecsElapsed();
            const bool took = pace->delivered != before;
            if (!took && pace->answerLooks > 0)
                --pace->answerLooks;
            settle(pace, result, took);
        }
    }

    // The turn's end cut this visit short: the rest of it opens the next turn. Sent to
    // the back, the member each turn's end falls on would lose it round after round, as
    // the round's order repeats from turn to turn.
    void resumeCutVisit(TransportPace *pace, const TransportTurn &budget, qint64 leftNs)
    {
        if (!budget.spent() || leftNs <= 0 || round.empty() || round.back() != pace)
            return;
        round.pop_back();
        round.push_front(pace);
        pace->visitLeftNs = leftNs;
    }

    // After a visit: a pace with more joins the round, one that took all its producer
    // had waits on its peer.
    void settle(TransportPace *pace, TransportPace::Slice result, bool took)
    {
        if (pace->halted)
            return;
        if (result == TransportPace::Slice::More) {
            leaveWaiting(pace);
            if (!pace->queued) {
                pace->queued = true;
                round.push_back(pace);
            }
        } else if (took) {
            wait(pace);
        } else if (pace->waiting && !pace->writesWait && ++pace->misses >= patience) {
            leaveWaiting(pace);
        }
    }

    void leaveWaiting(TransportPace *pace)
    {
        if (!pace->waiting)
            return;
        pace->waiting = false;
        std::erase(waiting, pace);
    }

    std::deque<TransportPace *> round;
    std::vector<TransportPace *> waiting;
    // The member being visited: its slices' time is shared among this many.
    PaceTimer share;
    qsizetype members = 1;
    QTimer next;
    int depth = 0;
    qsizetype writtenSinceTurn = 0;
};

void transportPaceSetClock(std::function<qint64()> nowNs)
{
    paceClock() = std::move(nowNs);
}

void PaceTimer::start()
{
    startNs = paceNow();
}

qint64 PaceTimer::nsecsElapsed() const
{
    return paceNow() - startNs;
}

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

TransportPace::TransportPace(std::function<QByteArray(qsizetype)> take, std::function<void(const QByteArray &)> deliver,
                             std::function<bool()> push)
    : take(std::move(take)), deliver(std::move(deliver)), push(std::move(push))
{
}

TransportPace::~TransportPace()
{
    *alive = false;
    stop();
}

void TransportPace::start()
{
    halted = false;
    if (slicing)
        startedAgain = true;
    if (TransportTurns *turns = TransportTurns::instance())
        turns->add(this);
}

void TransportPace::after(qsizetype waiting, std::function<void()> call)
{
    if (waiting <= 0 && calls.empty()) {
        call();
        return;
    }
    calls.push_back({delivered + qMax<qsizetype>(waiting, 0), std::move(call)});
    start();
}

void TransportPace::stop()
{
    calls.clear();
    halted = true;
    startedAgain = false;
    if (queued || waiting) {
        if (TransportTurns *turns = TransportTurns::instance())
            turns->remove(this);
        queued = false;
        waiting = false;
    }
}

void TransportPace::wrote(qsizetype bytes)
{
    if (halted)
        return;
    answerLooks = answerLookLimit;
    writesWait = push && push();
    if (TransportTurns *turns = TransportTurns::instance()) {
        turns->wrote(bytes);
        turns->wait(this);
    }
}

TransportPace::Slice TransportPace::visit(TransportTurn &turn, qint64 limitNs, TransportTurns *turns)
{
    const std::shared_ptr<bool> guard = alive;
    qint64 usedNs = 0;
    qint64 slices = 0;
    for (;;) {
        const qint64 before = delivered;
        const bool waitedOn = turns && turns->answerDue();
        const bool shared = turns && turns->othersInRound();
        const qsizetype limit = waitedOn ? qMax(smallestWaitedSlice, rate.slice() / slicesWhileWaited)
                                : shared ? qMax(smallestWaitedSlice, rate.slice() / slicesWhenShared)
                                         : rate.slice();
        PaceTimer clock;
        clock.start();
        const Slice result = slice(turn, limit);
        // Gone: nothing of the pace may be touched. A slice that found nothing ends the
        // visit, and the producer wakes the pace again for a later turn.
        if (result == Slice::Gone)
            return result;
        usedNs += clock.nsecsElapsed();
        ++slices;
        // The visit ends nearest its time: another slice like this visit's so far would
        // overrun it by more than stopping now falls short. A flood whose smallest slice
        // costs most of a visit (a wide screen scrolled line by line) would otherwise take
        // two, and the tabs that share the round, a transfer among them, would wait for
        // both. The visit's mean, not its last slice, so one slice that the machine's load
        // stretched does not cut short a visit of many.
        if (result != Slice::More || delivered == before || usedNs + usedNs / slices / 2 >= limitNs || turn.spent())
            return result;
        if (waitedOn) {
            turns->betweenSlices(turn);
            // A waiting tab's delivery may have stopped or destroyed this one.
            if (!*guard)
                return Slice::Gone;
            if (halted)
                return Slice::Idle;
        }
    }
}

TransportPace::Slice TransportPace::slice(TransportTurn &turn, qsizetype limit)
{
    // The tab may destroy the transport from inside a delivery or a call.
    const std::shared_ptr<bool> guard = alive;
    slicing = true;
    startedAgain = false;
    halted = false;
    PaceTimer clock;
    clock.start();
    const QByteArray bytes = take(limit);
    if (!bytes.isEmpty()) {
        answerLooks = 0;  // the answer came; a write in the delivery makes the next one due
        deliver(bytes);
        if (!*guard)
            return Slice::Gone;
        rate.learn(bytes.size(), clock.nsecsElapsed());
        turn.took(bytes.size());
        delivered += bytes.size();
    }
    if (!runDueCalls(bytes.isEmpty()))
        return Slice::Gone;
    slicing = false;
    if (halted)
        return Slice::Idle;
    return bytes.isEmpty() && !startedAgain ? Slice::Idle : Slice::More;
}

bool TransportPace::runDueCalls(bool nothingWaits)
{
    const std::shared_ptr<bool> guard = alive;
    while (!calls.empty() && (nothingWaits || calls.front().mark <= delivered)) {
        const std::function<void()> call = std::move(calls.front().call);
        calls.pop_front();
        call();
        if (!*guard)
            return false;
    }
    return true;
}
