#include "transfer/after_cancel.h"

#include <QDeadlineTimer>

namespace {
constexpr char can = 0x18;
constexpr char backspace = 0x08;
} // namespace

qint64 AfterCancel::clock() const
{
    return now ? now() : QDeadlineTimer::current(Qt::CoarseTimer).deadline();
}

void AfterCancel::start(bool sent, int request)
{
    const qint64 at = clock();
    until = at + afterCancelListenMs;
    cancelSent = sent ? at : -1;
    heardAt = sent ? at : -1;
    repeats = 0;
    lastRequest = request;
    lastRequestAt = at;
    lastReadAt = at;
    quietBefore = false;
    gaveUp = false;
    inCancel = false;
}

void AfterCancel::stop()
{
    until = -1;
}

bool AfterCancel::listening() const
{
    return until >= 0 && clock() < until;
}

void AfterCancel::read()
{
    const qint64 at = clock();
    quietBefore = at - lastReadAt >= afterCancelQuietMs;
    lastReadAt = at;
}

// A cancel that never went out (the peer's last words looked like a shell's) is owed to
// the first request: a whole, checked request proves the peer is there. Once it went
// out, the request must come again, on the peer's own time-out, after a quiet line: the
// first may have been sent before the peer read the cancel, and two in one burst were
// both on their way.
bool AfterCancel::answers(int request, bool waiting)
{
    if (!listening() || gaveUp)
        return false;
    const qint64 at = clock();
    const bool again = request == lastRequest && quietBefore && at - lastRequestAt >= afterCancelQuietMs
                       && at - cancelSent >= afterCancelQuietMs;
    lastRequest = request;
    lastRequestAt = at;
    quietBefore = false;
    if (cancelSent >= 0 && !again && !waiting)
        return false;
    cancelSent = at;
    heardAt = at;
    if (++repeats >= afterCancelRepeats)
        stop();
    return true;
}

void AfterCancel::heardFrame()
{
    heardAt = clock();
}

bool AfterCancel::peerStopping() const
{
    return listening() && heardAt >= 0 && clock() - heardAt < afterCancelHeardMs;
}



// A peer's own cancel is its last word in the protocol, not proof that it has left the
// line: rx writes it and only then exits, so what is typed right after would still be
// its input.
void AfterCancel::peerCancelled()
{
    if (!gaveUp)
        heardAt = clock();
    gaveUp = true;
}

QByteArray AfterCancel::withoutCancels(QByteArrayView bytes)
{
    QByteArray kept;
    kept.reserve(bytes.size());
    for (qsizetype at = 0; at < bytes.size(); ++at) {
        const char byte = bytes[at];
        const bool run = byte == can
                         && (inCancel || (at + 1 < bytes.size() && bytes[at + 1] == can) || (at > 0 && bytes[at - 1] == can));
        inCancel = run || (byte == backspace && inCancel);
        if (!inCancel)
            kept.append(byte);
    }
    return kept;
}
