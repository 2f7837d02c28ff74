#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

class QObject;

// How one run of a helper program ended.
struct ToolOutcome {
    enum class End { Finished, NotStarted, TimedOut };
    End end = End::NotStarted;
    bool normalExit = false;
    int exitCode = -1;
    QString startError;   // the process error text when it did not start
    QByteArray output;    // standard output; wiped after the callback returns
    QByteArray errors;    // standard error

    bool succeeded() const { return end == End::Finished && normalExit && exitCode == 0; }
};

struct ToolLimits {
    int startMs = 5000;
    int finishMs = 60000;
};

// Runs a helper program without waiting for it: started cleanly (childStart), given
// `input` on standard input and then end of input, killed when it does not start or
// finish in time. `done` runs once from the calling thread's event loop, never from
// inside toolRun, and not at all when `context` is destroyed first (the program is
// then killed). An empty `environment` means the program's own.
using ToolDone = std::function<void(ToolOutcome &outcome)>;
void toolRun(QObject *context, const QString &program, const QStringList &arguments,
             const QProcessEnvironment &environment, QByteArray input, ToolLimits limits, ToolDone done);
