#include "session/transport_pace.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>

namespace {

// A flood's slice takes about one visit.
constexpr qint64 sliceTargetNs = TransportTurn::visitNs;

} // namespace

// The one round of all paces that have output waiting. Each turn visits them in
// order, one share of time each, until the turn is spent; the next turn goes on where
// this one stopped, so no tab starves however many flood.
class TransportTurns : public QObject {
public:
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
        pace->queued = true;
        round.push_back(pace);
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
        while (!round.empty() && !budget.spent()) {
            TransportPace *pace = round.front();
            round.pop_front();
            pace->queued = false;
            if (pace->slicing) {
                pace->startedAgain = true;  // its own visit puts it back
                continue;
            }
            if (pace->visit(budget) == TransportPace::Slice::More && !pace->queued) {
                pace->queued = true;
                round.push_back(pace);
            }
        }
        --depth;
        if (!round.empty() && !next.isActive())
            next.start();
    }

    std::deque<TransportPace *> round;
    QTimer next;
    int depth = 0;
};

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

TransportPace::TransportPace(std::function<QByteArray(qsizetype)> take, std::function<void(const QByteArray &)> deliver)
    : take(std::move(take)), deliver(std::move(deliver))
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
    if (queued) {
        if (TransportTurns *turns = TransportTurns::instance())
            turns->remove(this);
        queued = false;
    }
}

TransportPace::Slice TransportPace::visit(TransportTurn &turn)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const qint64 before = delivered;
        const Slice result = slice(turn);
        // Gone: nothing of the pace may be touched. A slice that found nothing ends the
        // visit, and the producer wakes the pace again for a later turn.
        if (result != Slice::More || delivered == before || clock.nsecsElapsed() >= TransportTurn::visitNs
            || turn.spent())
            return result;
    }
}

TransportPace::Slice TransportPace::slice(TransportTurn &turn)
{
    // The tab may destroy the transport from inside a delivery or a call.
    const std::shared_ptr<bool> guard = alive;
    slicing = true;
    startedAgain = false;
    halted = false;
    QElapsedTimer clock;
    clock.start();
    const QByteArray bytes = take(rate.slice());
    if (!bytes.isEmpty()) {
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
