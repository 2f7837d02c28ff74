#pragma once
// Waits for `done` in a real event loop. QTest::qWait and QTRY sleep 10 ms between
// their turns, so a protocol that waits for each answer (an Xmodem or Kermit block and
// its ACK) crawls at a block per 10 ms there, and on a loaded machine past its bound.

#include <QEventLoop>
#include <QTimer>

#include <functional>

[[nodiscard]] inline bool waitInEventLoop(const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer check;  // the end may come from anywhere, so it is looked for often
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    deadline.start(timeoutMs);
    check.start(5);
    loop.exec();
    return done();
}
