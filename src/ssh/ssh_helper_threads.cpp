/*
 * Starts helper threads, stops them by shutting their sockets down and joining them, and moves
 * them between owners. The vector keeps start order, which stopAll walks from the back.
 */
#include "ssh/ssh_helper_threads.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

void SshHelperThreads::start(int socket, std::function<void()> body)
{
    // A duplicate, so a shutdown never reaches a number the thread closed and the
    // process reused meanwhile.
    Helper helper;
    helper.stopSocket = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
    helper.thread = std::thread(std::move(body));
    helpers.push_back(std::move(helper));
}

void SshHelperThreads::stopAll()
{
    while (!helpers.empty()) {
        Helper &helper = helpers.back();
        // Shutdown acts on the socket itself, so the thread's own descriptor sees the end; closing
        // this duplicate alone would not wake it.
        if (helper.stopSocket >= 0)
            ::shutdown(helper.stopSocket, SHUT_RDWR);
        if (helper.thread.joinable())
            helper.thread.join();
        if (helper.stopSocket >= 0)
            ::close(helper.stopSocket);
        helpers.pop_back();
    }
}

void SshHelperThreads::adopt(SshHelperThreads &other)
{
    for (Helper &helper : other.helpers)
        helpers.push_back(std::move(helper));
    other.helpers.clear();
}
