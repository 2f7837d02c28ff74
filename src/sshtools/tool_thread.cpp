#include "sshtools/tool_thread.h"

#include <QCoreApplication>

#include <pthread.h>
#include <sys/socket.h>

#include <chrono>
#include <vector>

int ToolThread::closeWaitMs = 500;
int ToolThread::exitWaitMs = 2000;

namespace {

using Clock = std::chrono::steady_clock;

struct Leftover {
    std::shared_ptr<ToolStop> state;
    std::thread thread;
};

std::mutex leftoversMutex;
// Never destroyed: a process that ends without its application object must not meet a
// joinable thread in a static destructor.
std::vector<Leftover> &leftovers = *new std::vector<Leftover>;

} // namespace

bool ToolStop::useSocket(int fd)
{
    std::lock_guard lock(mutex);
    if (stop && fd >= 0)
        return false;
    socket = fd;
    return true;
}

bool ToolStop::requested()
{
    std::lock_guard lock(mutex);
    return stop;
}

bool ToolStop::waitEnd(Clock::time_point deadline)
{
    std::unique_lock lock(mutex);
    return ended.wait_until(lock, deadline, [this] { return finished; });
}

// At program exit every thread a window let go of gets until one common deadline; one
// still stuck in a login step then is left to the ending process.
void ToolStop::joinLeftovers()
{
    std::vector<Leftover> list;
    {
        std::lock_guard lock(leftoversMutex);
        list.swap(leftovers);
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ToolThread::exitWaitMs);
    for (Leftover &leftover : list) {
        if (leftover.state->waitEnd(deadline))
            leftover.thread.join();
        else
            leftover.thread.detach();
    }
}

ToolThread::~ToolThread()
{
    if (!thread.joinable())
        return;
    stop();
    if (state->waitEnd(Clock::now() + std::chrono::milliseconds(closeWaitMs))) {
        thread.join();
        return;
    }
    if (!QCoreApplication::instance()) {
        thread.detach();
        return;
    }
    std::lock_guard lock(leftoversMutex);
    if (leftovers.empty())
        qAddPostRoutine(&ToolStop::joinLeftovers);
    leftovers.push_back({state, std::move(thread)});
}

void ToolThread::start(const char *name, std::function<void(ToolStop &)> body)
{
    state = std::make_shared<ToolStop>();
    thread = std::thread([state = state, name, body = std::move(body)] {
        pthread_setname_np(pthread_self(), name);
        body(*state);
        std::lock_guard lock(state->mutex);
        state->finished = true;
        state->ended.notify_all();
    });
}

void ToolThread::stop()
{
    if (!state)
        return;
    std::lock_guard lock(state->mutex);
    state->stop = true;
    // Shut, not closed: the worker still owns the descriptor, and a closed number could
    // be taken by another thread before the worker lets go of it.
    if (state->socket >= 0)
        ::shutdown(state->socket, SHUT_RDWR);
}
