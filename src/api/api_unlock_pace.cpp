/*
 * Spaces out password attempts on a locked tab. The failure count and the end of the waiting time
 * are kept as properties of the page, so all callers that unlock the same page share one delay,
 * and a success clears both.
 */
#include "api/api_unlock_pace.h"

#include "session/session.h"

#include <QElapsedTimer>

namespace {

// Monotonic milliseconds for the whole run: a changed wall clock must not open the lock.
qint64 nowMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

} // namespace

int apiUnlockDelayMs(int failures)
{
    if (failures <= 0)
        return 0;
    constexpr int firstMs = 500;
    constexpr int mostMs = 30000;
    // One failure gives 500 ms, two give 1000, six give 16000; seven would give 32000 and are held
    // at 30000. Stopping the shift at 6 keeps a large count from overflowing.
    return qMin(mostMs, firstMs << qMin(failures - 1, 6));
}

bool apiPacedUnlock(SessionPage &page, const QString &password)
{
    // An unset property reads as 0, so a first attempt goes through. An attempt made during the
    // wait is neither checked nor counted.
    if (nowMs() < page.property("unlockRefusedUntil").toLongLong())
        return false;
    if (page.unlock(password)) {
        page.setProperty("unlockFailures", QVariant());
        page.setProperty("unlockRefusedUntil", QVariant());
        return true;
    }
    const int failures = page.property("unlockFailures").toInt() + 1;
    page.setProperty("unlockFailures", failures);
    page.setProperty("unlockRefusedUntil", nowMs() + apiUnlockDelayMs(failures));
    return false;
}
