#pragma once

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// The directory's thread for work that would stop the window on a list of
// hundreds of thousands of boards: reading and writing the file, merging a
// download, ordering the entries, listing them for a script. Jobs run one after
// another in the order given; everything a job needs goes over by value, and
// what it made comes back as a queued call to `context`, dropped with it.
class BbsWorker {
public:
    // What becomes of a job still waiting when the worker is destroyed.
    enum class OnClose { Drop, Finish };

    explicit BbsWorker(QObject *context);
    ~BbsWorker();  // finishes the job under way and the waiting jobs marked Finish
    BbsWorker(const BbsWorker &) = delete;
    BbsWorker &operator=(const BbsWorker &) = delete;

    // Runs `job` on the thread once the jobs given before it are done; the
    // closure it returns (if any) then runs on the GUI thread.
    void run(std::function<std::function<void()>()> job, OnClose onClose = OnClose::Drop);

private:
    struct Job {
        std::function<std::function<void()>()> work;
        OnClose onClose = OnClose::Drop;
    };
    void loop();

    QObject *context;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    bool stopping = false;
    std::thread thread;  // last: it starts once the members it uses exist
};
