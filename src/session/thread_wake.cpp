/*
 * An eventfd counter makes wake() visible to poll(), and clear() reads it back to zero, so several
 * wakes before a clear merge into one.
 */
#include "session/thread_wake.h"

#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>

ThreadWake::ThreadWake() : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ThreadWake::~ThreadWake()
{
    if (fd >= 0)
        ::close(fd);
}

void ThreadWake::wake() const
{
    if (fd >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(fd, &one, sizeof one);
    }
}

void ThreadWake::clear() const
{
    std::uint64_t count = 0;
    (void)!::read(fd, &count, sizeof count);
}
