#pragma once

#include "session/transport.h"
#include "session/transport_pace.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QObject>
#include <QThread>

// Runs the event loop against a flooding peer as a busy window does: one pass, then a
// pause as long as a slow paint, recording the most output one turn of the transports
// handed over. A turn runs inside one event the loop hands out (a descriptor's
// notifier, the turns' timer) and hands nothing over between events, so what arrives
// between two events is one turn's, as the transports count it. One pass of the loop
// may hand out several such events, each with a turn of its own (a first burst taken
// at once, then the turns' timer): counted per pass, they would add up.
struct FloodTurns : QObject {
    // The most one turn may hand over: the shared budget, overrun by at most the slice
    // that spent it.
    static constexpr qint64 turnLimit = TransportTurn::turnBytes + TransportRate::largestSlice;

    qint64 received = 0;
    qint64 largestTurn = 0;

    FloodTurns() { QCoreApplication::instance()->installEventFilter(this); }

    void attach(Transport &transport)
    {
        transport.onData = [this](const QByteArray &bytes) { took(bytes.size()); };
    }

    // Output handed to a tab.
    void took(qsizetype bytes)
    {
        received += bytes;
        inTurn += bytes;
        largestTurn = qMax(largestTurn, inTurn);
    }

    // Measures from now on.
    void restart() { largestTurn = 0; }

    // True once `total` bytes arrived within `ms`.
    bool run(qint64 total, int ms)
    {
        QDeadlineTimer deadline(ms);
        while (received < total && !deadline.hasExpired()) {
            QCoreApplication::processEvents();
            QThread::msleep(20);
        }
        return received >= total;
    }

protected:
    bool eventFilter(QObject *, QEvent *) override
    {
        inTurn = 0;
        return false;
    }

private:
    qint64 inTurn = 0;  // handed over since the loop last handed out an event
};
