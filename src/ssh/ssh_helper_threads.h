#pragma once

#include <functional>
#include <thread>
#include <vector>

// The helper threads of one connection: a jump host's relay, an in-process agent.
// Each serves one end of a socket pair and ends when that socket reports its end,
// so stopping one shuts its socket down and joins it.
class SshHelperThreads {
public:
    SshHelperThreads() = default;
    ~SshHelperThreads() { stopAll(); }
    SshHelperThreads(const SshHelperThreads &) = delete;
    SshHelperThreads &operator=(const SshHelperThreads &) = delete;

    // Runs `body`, which serves `socket` and closes it when done.
    void start(int socket, std::function<void()> body);
    // Newest first: a relay ends the jump host session the one before it serves.
    void stopAll();
    // Takes over `other`'s threads.
    void adopt(SshHelperThreads &other);

private:
    struct Helper {
        std::thread thread;
        int stopSocket = -1;   // a duplicate of the socket the thread serves
    };
    std::vector<Helper> helpers;
};
