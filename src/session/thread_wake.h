#pragma once

#include <poll.h>

// Wakes a thread that sleeps in poll() beside its device: an eventfd it polls as well.
class ThreadWake {
public:
    ThreadWake();
    ~ThreadWake();
    ThreadWake(const ThreadWake &) = delete;
    ThreadWake &operator=(const ThreadWake &) = delete;

    void wake() const;
    // Its entry for poll(), to be cleared once poll() says it was woken; ignored by
    // poll() when the system gave no eventfd, and then the thread looks every `pollMs()`.
    pollfd look() const { return {fd, POLLIN, 0}; }
    void clear() const;
    int pollMs() const { return fd >= 0 ? -1 : 50; }

private:
    const int fd;
};
