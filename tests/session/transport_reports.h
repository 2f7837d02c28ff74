#pragma once

#include "session/transport.h"

#include <QByteArray>
#include <QStringList>

// Everything a transport reported, in order, plus the flags seen at the end.
// runningAtFinish starts true so that a check of it fails when no end came.
struct TransportReports {
    QByteArray data;
    QStringList statuses;
    int finishedCount = 0;
    int code = 0;
    QString reason;
    bool runningAtFinish = true;
    bool dataAfterFinish = false;
    int dataCalls = 0;
    int largestChunk = 0;

    void attach(Transport &transport)
    {
        transport.onData = [this](const QByteArray &bytes) {
            data += bytes;
            ++dataCalls;
            largestChunk = qMax(largestChunk, int(bytes.size()));
            if (finishedCount)
                dataAfterFinish = true;
        };
        transport.onStatus = [this](const QString &text) { statuses << text; };
        transport.onFinished = [this, &transport](int c, const QString &r) {
            ++finishedCount;
            code = c;
            reason = r;
            runningAtFinish = transport.running;
        };
    }
    bool silent() const { return data.isEmpty() && statuses.isEmpty() && finishedCount == 0; }
};
