#include "bbs/bbsdir_worker.h"

BbsWorker::BbsWorker(QObject *context)
    : context(context), thread([this] { loop(); })
{
}

BbsWorker::~BbsWorker()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    thread.join();
}

void BbsWorker::run(std::function<std::function<void()>()> job, OnClose onClose)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        jobs.push_back(Job{std::move(job), onClose});
    }
    wake.notify_one();
}

void BbsWorker::loop()
{
    for (;;) {
        Job job;
        bool closing = false;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return stopping || !jobs.empty(); });
            if (jobs.empty())
                return;
            job = std::move(jobs.front());
            jobs.pop_front();
            closing = stopping;
        }
        // A save still waiting when the window closes is written all the same.
        if (closing && job.onClose == OnClose::Drop)
            continue;
        std::function<void()> done = job.work();
        // While the owner is being destroyed its context still stands, and the
        // queued call is dropped with it.
        if (done)
            QMetaObject::invokeMethod(context, std::move(done), Qt::QueuedConnection);
    }
}
