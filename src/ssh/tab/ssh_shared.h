#pragma once

#include <QByteArray>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class LibsshTransport;

// What a tab's transport and its worker thread share; every member below `mutex`
// is guarded by it, except the atomic count of output still on its way.
struct LibsshShared : std::enable_shared_from_this<LibsshShared> {
    std::mutex mutex;
    std::condition_variable wake;
    LibsshTransport *transport = nullptr;   // cleared by stop: nothing more is posted
    quint64 generation = 0;
    std::deque<QByteArray> input;
    qint64 queued = 0;
    bool cancel = false;
    bool resizePending = false;
    int cols = 80;
    int rows = 24;
    int breakMs = 0;

    // Remote output posted to the GUI thread and not delivered yet; the worker stops
    // reading while it is high, so a flood waits in the server instead of in memory.
    std::atomic<qint64> inFlight{0};

    // Worker thread: runs `fn` on the GUI thread unless the transport was stopped or
    // started anew in the meantime.
    void post(std::function<void(LibsshTransport *)> fn);
    // Worker thread: remote output for onData, counted in `inFlight` until delivered.
    void postData(const QByteArray &bytes);

    bool cancelled()
    {
        std::lock_guard lock(mutex);
        return cancel;
    }
};
