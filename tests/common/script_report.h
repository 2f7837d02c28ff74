#pragma once
// Scripts run in a tab: a local shell tab to run them in, writing one, waiting for its
// end and reading its name=value report.

#include "session/session.h"
#include "terminal/terminal.h"
#include "window/window.h"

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

// A /bin/sh tab with its own prompt, once the prompt shows; none when it does not.
inline SessionPage *openShellTab(MainWindow &window, const QString &name, const QString &prompt)
{
    SessionPage *opened = window.open(QJsonObject{{"name", name}, {"protocol", "Local Shell"}, {"shell", "/bin/sh"},
                                                  {"shellArgs", ""}, {"environment", "PS1=" + prompt}},
                                      true, nullptr);
    if (!opened)
        return nullptr;
    // The screen's text ends its rows without their trailing blanks.
    const QString shown = prompt.trimmed();
    QElapsedTimer waited;
    waited.start();
    while (!opened->terminal->screenText(false).contains(shown) && waited.elapsed() < 10000)
        QTest::qWait(20);
    return opened->terminal->screenText(false).contains(shown) ? opened : nullptr;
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
inline bool scriptEnded(const SessionPage &page, int ms = 60000)
{
    QElapsedTimer waited;
    waited.start();
    while (page.scriptProcess && waited.elapsed() < ms)
        QTest::qWait(20);
    return !page.scriptProcess;
}
