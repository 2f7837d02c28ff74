#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

// How long a script's errors are gathered: until a pause after the last piece (Python
// writes a traceback a line at a time, within milliseconds), and at most this long
// after the first, so a script that keeps writing errors still has them shown.
struct ScriptErrorGathering {
    int pauseMs = 100;
    int mostMs = 1000;
};

// A script's standard output and error as the tab's messages. Output goes out in
// whole lines: a line cut between two reads is joined, and the break that ends it
// adds no empty line to the Activity log. Errors are gathered for a moment, so an
// error written in pieces (a traceback, line by line) shows as one block.
class ScriptOutput : public QObject {
public:
    // Tests lengthen both, so that only a script's end decides.
    static inline ScriptErrorGathering gathering;

    ScriptOutput(std::function<void(const QString &)> report, QObject *parent);

    void addOutput(const QByteArray &bytes);
    void addError(const QByteArray &bytes);
    // Says everything still held, an unfinished last line included: the script ended.
    void flush();

private:
    void sayOutput(qsizetype end);
    void sayErrors(qsizetype end);

    std::function<void(const QString &)> report;
    QByteArray output;   // the unfinished last line
    QByteArray errors;   // gathered since the first unsaid piece
    const ScriptErrorGathering timing = gathering;
    QTimer errorPause;            // restarted by every piece
    QElapsedTimer errorsHeld;     // since the oldest unsaid piece
};
