#pragma once

#include <QObject>

#include <functional>
#include <thread>

// The directory's thread for work that would stop the window on a list of
// hundreds of thousands of boards (merging a download, writing the file). One
// job at a time: everything it needs goes over by value, and what it made comes
// back as a queued call to `context`, which is dropped with it.
class BbsWorker {
public:
    explicit BbsWorker(QObject *context);
    ~BbsWorker();  // waits for a job under way
    BbsWorker(const BbsWorker &) = delete;
    BbsWorker &operator=(const BbsWorker &) = delete;

    // Runs `job` on the thread; the closure it returns then runs on the GUI
    // thread. The owner starts the next job only after that closure has run.
    void run(std::function<std::function<void()>()> job);

private:
    QObject *context;
    std::thread thread;
};
