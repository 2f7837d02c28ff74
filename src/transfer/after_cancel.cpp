#include "transfer/after_cancel.h"

#include "transfer/xfer.h"

#include <QDeadlineTimer>

namespace {
// A shell echoes a key at once; over a slow line within a few seconds.
constexpr int echoMs = 5000;
constexpr qsizetype typedKept = 256;
constexpr qsizetype shownKept = 256;  // a prompt line, its escape sequences included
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
    typedKeys.clear();
    typedAt = -1;
    gaveUp = false;
    inCancel = false;
    shownTail.clear();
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
    return listening() && !gaveUp && heardAt >= 0 && clock() - heardAt < afterCancelHeardMs;
}

void AfterCancel::typed(QByteArrayView keys)
{
    if (!listening())
        return;
    typedKeys.append(keys);
    if (typedKeys.size() > typedKept)
        typedKeys.remove(0, typedKeys.size() - typedKept);
    typedAt = clock();
}

// A shell echoes what it reads: a typed 'C' comes back as 'C', a Ctrl-U that the line
// discipline does not take as itself. Only keys not yet echoed count, each once.
bool AfterCancel::echoes(QByteArrayView bytes)
{
    if (bytes.isEmpty() || typedAt < 0 || clock() - typedAt > echoMs)
        return false;
    QByteArray left = typedKeys;
    for (const char byte : bytes) {
        const qsizetype at = left.indexOf(byte);
        if (at < 0)
            return false;
        left.remove(at, 1);
    }
    typedKeys = left;
    return true;
}

void AfterCancel::peerCancelled()
{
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

void AfterCancel::shown(QByteArrayView bytes)
{
    if (bytes.isEmpty() || !listening())
        return;
    shownTail.append(bytes);
    if (shownTail.size() > shownKept)
        shownTail.remove(0, shownTail.size() - shownKept);
    if (xferEndsInPrompt(shownTail))
        stop();
}
