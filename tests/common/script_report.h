#pragma once
// What a script run in a tab reports: its name=value lines, and the wait for its end.

#include "session/session.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTest>

inline QHash<QString, QString> readPairs(const QString &path)
{
    QHash<QString, QString> pairs;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return pairs;
    for (const QString &line : QString::fromUtf8(file.readAll()).split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0)
            pairs.insert(line.left(equals), line.mid(equals + 1));
    }
    return pairs;
}

// True when the tab's script ended within the bound.
inline bool scriptEnded(const SessionPage &page, int ms = 30000)
{
    QElapsedTimer waited;
    waited.start();
    while (page.scriptProcess && waited.elapsed() < ms)
        QTest::qWait(20);
    return !page.scriptProcess;
}
