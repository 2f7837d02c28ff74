#pragma once
// Scripts run in a tab: writing one, waiting for its end and reading its name=value report.

#include "session/session.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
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

// The script's path in `dir`, or "" when it could not be written.
inline QString writeScript(const QTemporaryDir &dir, const QString &name, const QByteArray &text)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return QString();
    return file.fileName();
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
