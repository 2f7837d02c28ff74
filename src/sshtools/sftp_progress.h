#pragma once

#include <QElapsedTimer>
#include <QString>

class SftpWorker;

// One file's progress: told at its start and end, and in between at most every
// 150 ms, so a fast transfer does not flood the GUI thread.
class SftpProgress {
public:
    SftpProgress(SftpWorker &worker, const QString &name, qint64 done, qint64 total);
    void add(qint64 count);
    void report();
    qint64 done() const { return bytes; }

private:
    SftpWorker &worker;
    QString name;
    qint64 bytes;
    qint64 total;
    QElapsedTimer timer;
};
