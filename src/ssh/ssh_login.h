#pragma once

#include "ssh/ssh_connection.h"

#include <libssh/libssh.h>

#include <memory>

struct SshHooks;

// One sshConnect call: every stage of the chain configured, connected, checked and
// logged in, in order.
class Login {
public:
    Login(SshIo &io, const QString &configDir) : io(io), configDir(configDir) {}

    std::shared_ptr<SshConnection> run(const QJsonObject &session, QString &error);

private:
    ssh_session configure(const QJsonObject &stage, const SshExtra &extra, bool last, bool viaJump,
                          SshHooks *hooks, QString &error);
    [[nodiscard]] bool verifyHost(ssh_session session, const QJsonObject &stage,
                                  const SshExtra &extra, QString &error);
    [[nodiscard]] bool authenticate(ssh_session session, const QJsonObject &stage,
                                    const SshExtra &extra, SshHooks *hooks, QString &error);
    int publicKey(ssh_session session, const QJsonObject &stage, const SshExtra &extra, SshHooks *hooks);
    int keyboardInteractive(ssh_session session, const QJsonObject &stage);
    int password(ssh_session session, const QJsonObject &stage);
    // The private key of an identity file, asking for its passphrase up to three times.
    ssh_key loadKey(const QString &file, SshHooks *hooks);
    int certificateLogin(ssh_session session, const QString &cert, ssh_key key);
    [[nodiscard]] bool acceptUnknown(ssh_session session, int policy, const QString &host, int port,
                                     const QString &keyType, const QString &fingerprint,
                                     QString &error);
    [[nodiscard]] bool saveHostKey(ssh_session session, const QString &host, const QString &keyType,
                                   QString &error);

    SshIo &io;
    QString configDir;
    bool agentAvailable = false;
    // Until the connection takes them; on a failed login they end with its sessions.
    SshHelperThreads helpers;
};

// Relays one jump host's channel to the next stage's end of a socket pair until
// either side ends, then frees the channel, the socket and the jump host's session.
void jumpPump(ssh_session session, ssh_channel channel, int fd, std::shared_ptr<SshHooks> hooks);

// True once the server is gone, with the reason in `cause`.
[[nodiscard]] bool sshConnectionLost(ssh_session session, QString &cause);

// libssh's last error of `session` as text.
QString sshErrorText(ssh_session session);
