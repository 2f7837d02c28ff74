#pragma once

#include "session/thread_wake.h"
#include "session/write_queue.h"

#include <QByteArray>

#include <mutex>
#include <thread>

// Writes to a device on a thread of its own what the device could not take at once, so
// a peer that reads fast is fed while the window is busy with other tabs. A pty holds
// about 20 KiB of input; a receiver such as rz empties that in half a millisecond and
// then waits for the window's next look. A write finds the device first: while nothing
// waits, what the device takes goes out at once, with no thread to wake in between.
class LineWriter {
public:
    // Writes to `fd` (non-blocking, left open) from now on.
    explicit LineWriter(int fd);
    ~LineWriter();
    LineWriter(const LineWriter &) = delete;
    LineWriter &operator=(const LineWriter &) = delete;

    // After what waits: written now as far as the device takes it, the rest by the
    // thread. A device that failed takes nothing more.
    void write(const QByteArray &bytes);
    qsizetype waiting() const;
    // Stops the thread and returns what was not written.
    QByteArray finish();

private:
    void run();
    // The lock is held.
    void writeWaiting();

    const int fd;
    ThreadWake wakeUp;
    mutable std::mutex mutex;  // guards the members up to the thread
    WriteQueue pending;
    bool failed = false;
    bool stopping = false;
    std::thread thread;  // last: it starts once the members it uses exist
};
