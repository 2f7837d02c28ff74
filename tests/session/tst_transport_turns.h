#pragma once

#include "session/transport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

// Runs the event loop against a flooding peer as a busy window does: one pass, then a
// pause as long as a slow paint, recording the most output one pass handed over.
struct FloodTurns {
    qint64 received = 0;
    qint64 largestPass = 0;

    void attach(Transport &transport)
    {
        transport.onData = [this](const QByteArray &bytes) { received += bytes.size(); };
    }

    // True once `total` bytes arrived within `ms`.
    bool run(qint64 total, int ms)
    {
        QDeadlineTimer deadline(ms);
        while (received < total && !deadline.hasExpired()) {
            const qint64 before = received;
            QCoreApplication::processEvents();
            largestPass = qMax(largestPass, received - before);
            QThread::msleep(20);
        }
        return received >= total;
    }
};
