#pragma once

#include "ssh/ssh_helper_threads.h"
#include "ssh/ssh_options.h"

#include <QJsonObject>
#include <QString>

#include <memory>

struct ssh_session_struct;
struct SshHooks;

// How connection code shows texts and asks questions; it never touches a widget.
// Every call comes from the connecting thread.
class SshIo {
public:
    virtual ~SshIo() = default;
    virtual void say(const QString &text) = 0;
    // False when the question was abandoned (the user gave up, or the attempt is cancelled).
    [[nodiscard]] virtual bool ask(const QString &prompt, bool echo, QString &answer) = 0;
    virtual bool cancelled() = 0;
    virtual void status(const QString &text) = 0;
    // The socket of the connection being logged in, once it exists: a question may
    // stop waiting when the server hangs up, and a stop may shut the socket down.
    virtual void watchSocket(int socket) { (void)socket; }
};

// One connected and authenticated session; releasing the last reference closes it
// and, through their relays, every jump host it went through, and joins the relays.
struct SshConnection {
    SshConnection() = default;
    ~SshConnection();
    SshConnection(const SshConnection &) = delete;
    SshConnection &operator=(const SshConnection &) = delete;

    ssh_session_struct *session = nullptr;   // an ssh_session
    QJsonObject options;                     // the session after its OpenSSH option lines
    SshExtra extra;
    SshHooks *hooks = nullptr;               // owned; its io is already cleared
    SshHelperThreads helpers;                // jump relays, the certificate agent
};

// Connects and logs in to the session's host, through its jump hosts. Blocks; never
// call it on the GUI thread. An empty pointer with `error` set on failure.
std::shared_ptr<SshConnection> sshConnect(const QJsonObject &session, const QString &configDir,
                                          SshIo &io, QString &error);
