#pragma once

#include "session_fixture.h"
#include "timer_barrier.h"

#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QTest>

// A wire that keeps each send apart, with the moment it arrived, so pacing shows.
class PieceTransport : public RecordingTransport {
public:
    explicit PieceTransport(QObject *parent) : RecordingTransport(parent) { clock.start(); }
    void send(const QByteArray &bytes) override
    {
        RecordingTransport::send(bytes);
        pieces.append(bytes);
        times.append(clock.elapsed());
    }

    QList<QByteArray> pieces;
    QList<qint64> times;
    QElapsedTimer clock;
};

inline PieceTransport *attachPieces(TabFixture &tab)
{
    auto *wire = new PieceTransport(tab.page.get());
    wire->start({}, {}, 80, 24);
    tab.page->transport = wire;
    return wire;
}

// Nothing more goes out from the tab's timers due within `ms`: a paste is done,
// refused or cancelled.
inline bool wireStaysQuiet(const PieceTransport *wire, int ms = 100)
{
    const qsizetype before = wire->pieces.size();
    return runPastTimersDueWithin(ms) && wire->pieces.size() == before;
}

inline QString writeTestFile(const QString &path, const QByteArray &body)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(body);
    return path;
}

inline QByteArray readTestFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}
