#pragma once

#include "session/byte_queue.h"
#include "session/descriptor_read.h"
#include "session/thread_wake.h"

#include <QByteArray>

#include <functional>
#include <mutex>
#include <thread>

class QObject;

// Reads a device on a thread of its own into a bounded buffer, so the device is emptied
// while the window is busy with other tabs. The kernel holds a few dozen kilobytes of a
// line; a fast peer fills them within a millisecond and then waits, and a line without
// flow control loses what comes next. Beyond `bufferLimit` the rest waits in the device.
// Taking reads the device as well: a window that waits on it learns of its bytes as
// soon as the thread does, and a thread woken from its sleep on a busy machine may be
// the later of the two by a millisecond, which a peer that answers block by block pays
// on every block. Every read is made under the lock, so the bytes keep their order.
class LineReader {
public:
    static constexpr qsizetype bufferLimit = 512 * 1024;

    // Reads `fd` (non-blocking, left open) from now on. `arrived` runs on the reader's
    // thread when bytes come to an empty buffer and when the device ends: it may only post.
    LineReader(int fd, std::function<void()> arrived);
    // An `arrived` that runs `call` from the event loop of `context`, the reader's owner.
    static std::function<void()> postTo(QObject *context, std::function<void()> call);
    ~LineReader();
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    // At most `limit` bytes: what was read, then what the device has now. `ended`: the
    // device hung up or failed, and this took the last of what it gave.
    QByteArray take(qsizetype limit, bool &ended);
    // Stops reading and returns all that was read, then what the device still gives, up
    // to `limit` bytes in all.
    QByteArray finish(qsizetype limit);

private:
    void run();
    void stopThread();

    const int fd;
    ThreadWake wakeUp;
    std::function<void()> arrived;
    std::mutex mutex;  // guards the members up to the thread
    // A line set to return at once reads nothing as zero bytes, not as its end.
    DescriptorRead reader{false};
    ByteQueue held;
    bool announced = false;  // `arrived` ran for what `held` has
    bool ended = false;
    bool stopping = false;
    std::thread thread;  // last: it starts once the members it uses exist
};
