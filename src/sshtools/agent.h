#pragma once

#include <QString>

// The SSH agent that the program itself started, if any; published to later
// sessions through SSH_AUTH_SOCK and SSH_AGENT_PID.
struct Agent {
    static QString startedPid;
    static QString startedSocket;
    // Ends an agent this program started ("ssh-agent -k"); does nothing otherwise.
    static void stop();
};
