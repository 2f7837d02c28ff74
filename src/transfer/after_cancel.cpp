#include "transfer/after_cancel.h"

#include <QDeadlineTimer>

namespace {
// A peer that keeps asking after as many cancels is not reading them.
constexpr int repeatLimit = 5;
// lrzsz asks again every 10 s; a busy machine stretches that.
constexpr int windowMs = 35000;
// A peer that reads the cancel has ended by then; what comes sooner was on its way.
constexpr int takenMs = 1000;
} // namespace

qint64 AfterCancel::clock() const
{
    return now ? now() : QDeadlineTimer::current(Qt::CoarseTimer).deadline();
}

void AfterCancel::start(bool sent)
{
    const qint64 at = clock();
    until = at + windowMs;
    cancelSent = sent ? at : -1;
    repeats = 0;
    lastRequest = -1;
    lastRequestAt = -1;
}

void AfterCancel::stop()
{
    until = -1;
}

bool AfterCancel::listening() const
{
    return until >= 0 && clock() < until;
}

// A cancel that never went out (the peer's last words looked like a shell's) is owed to
// the first request: a whole, checked request proves the peer is there. Once it went
// out, the request must come again, on the peer's own time-out: the first may have been
// sent before the peer read the cancel, and two in one burst were both on their way.
bool AfterCancel::answers(int request)
{
    if (!listening())
        return false;
    const qint64 at = clock();
    const bool again = request == lastRequest && at - lastRequestAt >= takenMs;
    lastRequest = request;
    lastRequestAt = at;
    if (cancelSent >= 0 && (!again || at - cancelSent < takenMs))
        return false;
    cancelSent = at;
    if (++repeats >= repeatLimit)
        stop();
    return true;
}
