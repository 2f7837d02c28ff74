#include "session/write_queue.h"

#include <cerrno>
#include <unistd.h>

namespace {

// What was written is cut off the front once it is this much and half of all.
constexpr qsizetype compactAfter = 64 * 1024;

} // namespace

bool WriteQueue::writeTo(int fd)
{
    bool failed = false;
    while (!failed && sent < data.size()) {
        const ssize_t written = ::write(fd, data.constData() + sent, size_t(data.size() - sent));
        if (written > 0) {
            sent += written;
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno == EAGAIN)
            break;
        failed = true;
    }
    if (failed || sent == data.size()) {
        clear();
    } else if (sent > compactAfter && sent * 2 > data.size()) {
        data.remove(0, sent);
        sent = 0;
    }
    return !failed;
}

QByteArray WriteQueue::takeAll()
{
    const QByteArray rest = data.mid(sent);
    clear();
    return rest;
}
