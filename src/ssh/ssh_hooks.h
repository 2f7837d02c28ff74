#pragma once

#include <QString>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <sys/types.h>
#include <vector>

class SshIo;

// The socket-pair end a session runs over when a jump host carries it. libssh leaves
// such a socket open after a clean disconnect but closes it itself when the connection
// breaks inside a call, so it is closed here only while it is still the same socket.
struct SshCarrier {
    int fd = -1;
    ino_t inode = 0;

    void adopt(int socket);
    void release();   // after the session using it was freed
};

// The libssh callbacks of one session: key passphrases through an SshIo, and the
// server's X11 and agent channel requests queued for the session's loop.
struct SshHooks {
    ssh_callbacks_struct callbacks{};
    SshIo *io = nullptr;                  // not owned; cleared once no one may be asked
    QString keyPath;                      // identity file being loaded, as written
    bool passphraseAsked = false;
    bool allowAgent = false;
    bool allowX11 = false;
    ssh_session session = nullptr;
    std::vector<ssh_channel> agentChannels;
    std::vector<ssh_channel> x11Channels;
    SshCarrier carrier;                   // unused for a session with a network socket of its own

    // Points the callbacks at this record and registers them with `target`.
    void install(ssh_session target);

    // Disconnects and frees `target`, the session of these hooks, then its carrier.
    void closeSession(ssh_session target);

    static int passphrase(const char *prompt, char *buffer, size_t length, int echo, int verify,
                          void *userdata);
    static ssh_channel x11Channel(ssh_session session, const char *originator, int originatorPort,
                                  void *userdata);
    static ssh_channel agentChannel(ssh_session session, void *userdata);
};
