/*
 * Adds up the bytes of one transfer, starting from the resumed offset, and passes the running
 * count to the worker when its timer allows.
 */
#include "sshtools/sftp_progress.h"

#include "sshtools/sftp_worker.h"

SftpProgress::SftpProgress(SftpWorker &worker, const QString &name, qint64 done, qint64 total)
    : worker(worker), name(name), bytes(done), total(total)
{
    timer.start();
    report();
}

void SftpProgress::add(qint64 count)
{
    bytes += count;
    if (timer.elapsed() > 150) {
        report();
        timer.restart();
    }
}

void SftpProgress::report()
{
    worker.progress(name, bytes, total);
}
