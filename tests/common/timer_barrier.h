#pragma once
// For checks that something does NOT happen when a timer of the program comes due
// (no reconnect, no second open): the event loop runs until a timer armed here for
// `ms` has fired. Qt fires due timers in the order they come due, so every timer armed
// before this call and due within `ms` has fired by then, however late the loop runs.

#include <QObject>
#include <QTest>
#include <QTimer>

[[nodiscard]] inline bool runPastTimersDueWithin(int ms, int bound = 60000)
{
    bool fired = false;
    QObject context;
    QTimer::singleShot(ms, Qt::PreciseTimer, &context, [&fired] { fired = true; });
    return QTest::qWaitFor([&fired] { return fired; }, ms + bound);
}
