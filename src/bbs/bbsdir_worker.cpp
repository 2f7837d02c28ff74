#include "bbs/bbsdir_worker.h"

BbsWorker::BbsWorker(QObject *context)
    : context(context)
{
}

BbsWorker::~BbsWorker()
{
    if (thread.joinable())
        thread.join();
}

void BbsWorker::run(std::function<std::function<void()>()> job)
{
    // The previous job has handed its result over, so its thread is ending.
    if (thread.joinable())
        thread.join();
    thread = std::thread([context = context, job = std::move(job)] {
        QMetaObject::invokeMethod(context, job(), Qt::QueuedConnection);
    });
}
