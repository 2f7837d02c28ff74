/*
 * Runs a tab's SSH session from the GUI thread while a worker thread does the network work. start
 * checks the session, fills a new LibsshShared and launches the worker; send, resize and sendBreak
 * leave their work there under its mutex and then wake the worker. stop cancels, wakes and joins
 * within a bound, handing a worker that is still stuck to a process-wide list. Each run has its
 * own shared state and generation number, so late calls from an older run find no match.
 */
#include "ssh/tab/ssh_transport.h"

#include "ssh/ssh_checks.h"
#include "ssh/ssh_fips.h"
#include "ssh/ssh_options.h"
#include "ssh/tab/ssh_forwarder.h"
#include "ssh/tab/ssh_shared.h"
#include "ssh/tab/ssh_worker.h"

#include <libssh/libssh.h>

#include <chrono>
#include <mutex>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace {

constexpr qint64 inputLimit = 8388608;
// A stopped worker normally ends at once, closing its session cleanly; one still in
// a blocking libssh call after this long gets its socket shut down under it.
constexpr auto cleanEndWait = std::chrono::milliseconds(300);
constexpr auto forcedEndWait = std::chrono::milliseconds(1200);

// Workers that outlived their stop's bound (stuck where even a shut-down socket does
// not reach, as in a name lookup): joined once ended, the rest at program exit as
// far as a short bound allows, so quitting never hangs on them.
class StragglerWorkers {
public:
    void adopt(std::thread thread, std::shared_ptr<LibsshShared> shared)
    {
        std::lock_guard lock(mutex);
        joinEnded(std::chrono::milliseconds(0));
        workers.push_back({std::move(thread), std::move(shared)});
    }

    ~StragglerWorkers()
    {
        std::lock_guard lock(mutex);
        joinEnded(std::chrono::milliseconds(1000));
        // Destroying a joinable std::thread ends the program, so those still running are let go.
        for (Straggler &straggler : workers)
            straggler.thread.detach();
    }

private:
    struct Straggler {
        std::thread thread;
        std::shared_ptr<LibsshShared> shared;
    };

    void joinEnded(std::chrono::milliseconds bound)
    {
        // One deadline for the whole list: with 1000 ms, three stuck workers cost one second
        // together, not three.
        const auto deadline = std::chrono::steady_clock::now() + bound;
        std::erase_if(workers, [deadline](Straggler &straggler) {
            std::unique_lock lock(straggler.shared->mutex);
            if (!straggler.shared->finished.wait_until(lock, deadline, [&] { return straggler.shared->done; }))
                return false;
            lock.unlock();
            // done is set after the Worker is gone, so this join waits only for the thread's last
            // lines.
            straggler.thread.join();
            return true;
        });
    }

    std::mutex mutex;
    std::vector<Straggler> workers;
};

StragglerWorkers &stragglerWorkers()
{
    static StragglerWorkers workers;
    return workers;
}

} // namespace

LibsshTransport::LibsshTransport(QObject *parent)
    : Transport(parent),
      pace([this](qsizetype limit) { return shared ? shared->takeOutput(limit) : QByteArray(); },
           [this](const QByteArray &bytes) { reportData(bytes); })
{
    static std::once_flag libsshReady;
    std::call_once(libsshReady, [] { ssh_init(); });
}

LibsshTransport::~LibsshTransport()
{
    silence();
    LibsshTransport::stop();
}

void LibsshTransport::refuse(const QString &reason)
{
    running = false;
    reportFinished(-1, reason);
}

void LibsshTransport::start(const QJsonObject &session, const QString &configDir, int cols, int rows)
{
    // Ends an earlier run first; the refusals below then leave no worker and no shared state
    // behind.
    stop();
    if (const QString gap = unsupported(session); !gap.isEmpty()) {
        refuse(QStringLiteral("The built-in SSH engine does not support ") + gap
               + QStringLiteral(". Set Session properties → Connection → SSH2 → SSH engine to OpenSSH."));
        return;
    }
    QJsonObject mapped;
    SshExtra extra;
    QString ignored;
    (void)sshApplyOptions(session, mapped, extra, ignored);
    std::vector<ForwardSpec> forwards;   // parsed again by the worker's session loop
    if (QString problem; !sshForwardLines(mapped.value("forwards").toString(), forwards, problem)) {
        refuse(problem);
        return;
    }
    if (const QString problem = sshFipsProblem(session); !problem.isEmpty()) {
        refuse(problem);
        return;
    }
    const QString host = mapped.value("host").toString();
    if (host.isEmpty() || host.startsWith(u'-')) {
        refuse(QStringLiteral("Enter a hostname that does not start with a dash."));
        return;
    }

    shared = std::make_shared<LibsshShared>();
    shared->transport = this;
    // A first start gets 1, stop raises it to 2 and the next start to 3, so a call still queued
    // with 1 is dropped.
    shared->generation = ++generation;
    shared->cols = cols;
    shared->rows = rows;
    running = true;
    ready = false;
    reportStatus(QStringLiteral("Connecting…"));

    (void)stragglerWorkers();   // made before any worker, so it outlives them at exit
    auto job = std::make_unique<Worker>(shared, session, configDir);
    // The thread keeps its own reference, so the mutex and condition variable last until its end
    // even after stop drops the transport's.
    worker = std::thread([job = std::move(job), common = shared]() mutable {
        // Named, so a debugger or a test can tell the SSH workers apart.
        pthread_setname_np(pthread_self(), "ssh worker");
        job->run();
        // Frees the Worker before done is set, as whoever sees done takes it that libssh is no
        // longer in use.
        job.reset();
        {
            std::lock_guard lock(common->mutex);
            common->done = true;
        }
        common->finished.notify_all();
    });
}

void LibsshTransport::send(const QByteArray &bytes)
{
    if (!shared || !running)
        return;
    bool accepted = false;
    {
        std::lock_guard lock(shared->mutex);
        // A chunk is taken whole or not at all: with 8388600 bytes queued, 8 more fit and 9 are
        // rejected.
        accepted = shared->queued + bytes.size() <= inputLimit;
        if (accepted) {
            shared->input.push_back(bytes);
            shared->queued += bytes.size();
        }
    }
    if (!accepted) {
        // Outside the lock: the status callback may call back into the transport.
        reportStatus(QStringLiteral("Input queue is full; input rejected."));
        return;
    }
    shared->wakeWorker();
    pace.wrote(bytes.size());
}

void LibsshTransport::resize(int cols, int rows)
{
    if (!shared)
        return;
    {
        std::lock_guard lock(shared->mutex);
        // Only the latest size is kept, so several resizes before the worker wakes count as one.
        shared->cols = cols;
        shared->rows = rows;
        shared->resizePending = true;
    }
    shared->wakeWorker();
}

void LibsshTransport::sendBreak(int ms)
{
    if (!shared)
        return;
    {
        std::lock_guard lock(shared->mutex);
        // Zero is the field's resting value, so a length of zero or less is raised to 1 to still
        // count as a request.
        shared->breakMs = ms > 0 ? ms : 1;
    }
    shared->wakeWorker();
}

void LibsshTransport::stop()
{
    running = false;
    ready = false;
    pace.stop();
    if (!shared)
        return;
    {
        std::lock_guard lock(shared->mutex);
        shared->cancel = true;
        // Cleared under the lock that post takes, so the worker can queue nothing more; calls
        // queued earlier are dropped by the generation raised below.
        shared->transport = nullptr;
    }
    shared->wakeWorker();
    joinWorker();
    shared.reset();
    ++generation;
}

void LibsshTransport::joinWorker()
{
    if (!worker.joinable())
        return;
    // Waits up to 300 ms for a clean end, then 1200 ms more after the shutdown, so about 1.5 s at
    // most. The waits release the mutex, which the worker needs to set done.
    std::unique_lock lock(shared->mutex);
    const auto ended = [this] { return shared->done; };
    if (!shared->finished.wait_for(lock, cleanEndWait, ended)) {
        // A shutdown acts on the socket itself, so using the duplicate also frees a libssh call
        // blocked on its own descriptor.
        if (shared->socketFd >= 0)
            ::shutdown(shared->socketFd, SHUT_RDWR);
        (void)shared->finished.wait_for(lock, forcedEndWait, ended);
    }
    const bool done = shared->done;
    lock.unlock();
    if (done)
        worker.join();
    else
        stragglerWorkers().adopt(std::move(worker), shared);
}

void LibsshTransport::outputArrived()
{
    pace.start();
}

void LibsshTransport::afterOutput(std::function<void()> call)
{
    pace.after(shared ? shared->waitingOutput() : 0, std::move(call));
}
