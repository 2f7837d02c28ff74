#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// What a tool window's worker shares with its owner to be stopped: the socket its
// blocking libssh calls wait on, which the owner shuts so that they fail at once.
class ToolStop {
public:
    // Worker thread: the connection's socket, or -1 before the connection is freed.
    // False when the stop came first: the worker should drop the connection and end.
    [[nodiscard]] bool useSocket(int fd);
    bool requested();

private:
    friend class ToolThread;

    // True when the body has returned by `deadline`.
    bool waitEnd(std::chrono::steady_clock::time_point deadline);
    static void joinLeftovers();

    std::mutex mutex;
    std::condition_variable ended;
    int socket = -1;
    bool stop = false;
    bool finished = false;
};

// A worker thread owned by a tool window. Stopping shuts the worker's socket; the
// destructor waits for the end. A worker still inside a login step that has no socket
// yet (connecting to a silent host) is joined at program exit instead, so closing the
// window never hangs on the server.
class ToolThread {
public:
    ToolThread() = default;
    ~ToolThread();
    ToolThread(const ToolThread &) = delete;
    ToolThread &operator=(const ToolThread &) = delete;

    // `name` is what debuggers and /proc show for the thread (15 characters at most).
    void start(const char *name, std::function<void(ToolStop &)> body);
    // Asks for the stop and unblocks the worker; does not wait.
    void stop();

    // How long the destructor waits before it leaves the join to program exit, and how
    // long program exit then waits for all such threads together.
    static int closeWaitMs;
    static int exitWaitMs;

private:
    std::shared_ptr<ToolStop> state;
    std::thread thread;
};
