#pragma once

#include "session/byte_queue.h"

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class LibsshTransport;

// What a tab's transport and its worker thread share; every member below `mutex`
// is guarded by it. The worker sleeps in poll() on its sockets and `wakeFd`, which
// the GUI side signals whenever it leaves work: input, a resize, a break, a stop,
// or room for more output.
struct LibsshShared : std::enable_shared_from_this<LibsshShared> {
    LibsshShared();
    ~LibsshShared();
    LibsshShared(const LibsshShared &) = delete;
    LibsshShared &operator=(const LibsshShared &) = delete;

    const int wakeFd;   // an eventfd; -1 when the system gave none

    std::mutex mutex;
    std::condition_variable finished;
    LibsshTransport *transport = nullptr;   // cleared by stop: nothing more is posted
    quint64 generation = 0;
    std::deque<QByteArray> input;
    qint64 queued = 0;
    bool cancel = false;
    bool resizePending = false;
    int cols = 80;
    int rows = 24;
    int breakMs = 0;
    bool done = false;        // the worker's last act, after it let go of libssh
    int socketFd = -1;        // a duplicate of the connection's socket, for stop()
    // Remote output the tab has not taken yet. The worker reads no more while it
    // holds `outputLimit` bytes, so a flood waits in the server, not in memory.
    ByteQueue output;
    bool deliveryPosted = false;

    static constexpr qsizetype outputLimit = 512 * 1024;

    // Wakes the worker from its wait.
    void wakeWorker() const;
    // Worker thread: takes what the wake-ups signalled so far.
    void clearWakeups() const;

    // Worker thread: runs `fn` on the GUI thread unless the transport was stopped or
    // started anew in the meantime. Output posted before it reaches the tab first.
    void post(std::function<void(LibsshTransport *)> fn);
    // Worker thread: remote output for onData.
    void postData(const QByteArray &bytes);
    // Worker thread: true while the tab has room for more output.
    bool outputRoom();
    // GUI thread: how many bytes of output the tab has not taken yet.
    qsizetype waitingOutput();
    // GUI thread: at most `limit` bytes of the output; the worker is woken when that
    // makes room.
    QByteArray takeOutput(qsizetype limit);

    bool cancelled()
    {
        std::lock_guard lock(mutex);
        return cancel;
    }
};
