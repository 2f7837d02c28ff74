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

void AfterCancel::start(bool sent)
{
    const qint64 at = clock();
    until = at + afterCancelListenMs;
    heardAt = sent ? at : -1;
    repeats = 0;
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

bool AfterCancel::cancelAgain()
{
    heardFrame();
    if (!listening() || gaveUp)
        return false;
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
