/*
 * Logs in to a host through any number of jump hosts and gives back one object that owns the
 * result. Login::run turns the session into a list of stages, then configures, connects, verifies
 * and authenticates them in order. Once a jump host is logged in, a channel on it is joined by a
 * relay thread to a socket pair, and the next stage speaks SSH over the other end. At the target,
 * the session, its callbacks and the helper threads move into the SshConnection, whose destructor
 * takes them down in a fixed order.
 */
#include "ssh/ssh_connection.h"

#include "ssh/ssh_checks.h"
#include "ssh/ssh_hooks.h"
#include "ssh/ssh_login.h"

#include <QList>

#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

SshConnection::~SshConnection()
{
    // The session goes first: its callbacks point into `hooks`.
    if (session && hooks) {
        hooks->closeSession(session);
    } else if (session) {
        ssh_disconnect(session);
        ssh_free(session);
    }
    // Hooks go after the session that calls them. The helpers stop last because a relay carries
    // this session's traffic until it is closed.
    delete hooks;
    helpers.stopAll();
}

// libssh keeps the message inside the session, so call this before the session is freed or closed;
// the returned text is a copy.
QString sshErrorText(ssh_session session)
{
    return QString::fromUtf8(ssh_get_error(session));
}

std::shared_ptr<SshConnection> sshConnect(const QJsonObject &session, const QString &configDir,
                                          SshIo &io, QString &error)
{
    static std::once_flag libsshReady;
    std::call_once(libsshReady, [] { ssh_init(); });
    Login login(io, configDir);
    return login.run(session, error);
}

namespace {

// The record of every stage: each jump host, then the target itself.
QList<QJsonObject> stageRecords(const QJsonObject &options, const QList<SshHop> &hops)
{
    QList<QJsonObject> stages;
    // For hops a and b and target t this gives three records: a is dialled directly, b through a,
    // and t through b.
    for (qsizetype i = 0; i < hops.size(); ++i) {
        const SshHop &hop = hops.at(i);
        // Starting from the full options lets a hop inherit the session's other settings, such as
        // its algorithms and known-hosts file.
        QJsonObject stage = options;
        stage.insert(QStringLiteral("host"), hop.host);
        stage.insert(QStringLiteral("port"), hop.port);
        stage.insert(QStringLiteral("username"),
                     hop.user.isEmpty() ? options.value(QStringLiteral("username")).toString() : hop.user);
        stage.insert(QStringLiteral("proxyJump"), QString());
        // The first hop is the one connection made from this machine, so it alone among the hops
        // keeps the proxy command.
        if (i > 0)
            stage.insert(QStringLiteral("proxyCommand"), QString());
        stage.insert(QStringLiteral("compression"), false);
        stage.insert(QStringLiteral("certificateFile"), QString());
        stages.append(stage);
    }
    stages.append(options);
    return stages;
}

} // namespace

std::shared_ptr<SshConnection> Login::run(const QJsonObject &session, QString &error)
{
    auto connection = std::make_shared<SshConnection>();
    QString mapError;
    if (!sshApplyOptions(session, connection->options, connection->extra, mapError)) {
        error = QStringLiteral("The built-in SSH engine cannot use ") + mapError + u'.';
        return {};
    }
    QList<SshHop> hops;
    if (!sshParseJumps(connection->options.value(QStringLiteral("proxyJump")).toString(), hops, error))
        return {};
    const QList<QJsonObject> stages = stageRecords(connection->options, hops);

    // A jump session that is logged in but not yet given to a relay. While it is set, each failure
    // path here has to close it.
    ssh_session previous = nullptr;
    std::shared_ptr<SshHooks> previousHooks;
    QString previousLabel;
    for (qsizetype i = 0; i < stages.size(); ++i) {
        const QJsonObject &stage = stages.at(i);
        const bool last = i == stages.size() - 1;
        auto hooks = std::make_shared<SshHooks>();
        hooks->io = &io;
        ssh_session current = configure(stage, connection->extra, last, previous != nullptr,
                                        hooks.get(), error);
        if (!current) {
            if (previous)
                previousHooks->closeSession(previous);
            return {};
        }
        const QString host = stage.value(QStringLiteral("host")).toString().trimmed();
        const int port = stage.value(QStringLiteral("port")).toInt(22);
        const QString label = last ? QString() : QStringLiteral("the jump host ");

        if (previous) {
            ssh_channel channel = ssh_channel_new(previous);
            if (!channel
                || ssh_channel_open_forward(channel, host.toUtf8().constData(), port, "127.0.0.1", 0)
                    != SSH_OK) {
                // The text is composed before the clean-up below, which would take the session
                // holding libssh's message with it.
                error = QStringLiteral("The jump host ") + previousLabel + QStringLiteral(" could not connect to ")
                        + hostPort(host, port) + QStringLiteral(": ") + sshErrorText(previous);
                if (channel)
                    ssh_channel_free(channel);
                ssh_free(current);
                previousHooks->closeSession(previous);
                return {};
            }
            int pair[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
                error = QStringLiteral("Cannot set up the jump host connection.");
                ssh_channel_free(channel);
                ssh_free(current);
                previousHooks->closeSession(previous);
                return {};
            }
            ::fcntl(pair[0], F_SETFD, FD_CLOEXEC);
            ::fcntl(pair[1], F_SETFD, FD_CLOEXEC);
            // Makes ssh_connect use this end of the pair instead of opening a connection of its
            // own; the relay works on pair[0].
            ssh_options_set(current, SSH_OPTIONS_FD, &pair[1]);
            hooks->carrier.adopt(pair[1]);
            // The relay thread takes over these hooks, while SshIo may be called from the
            // connecting thread alone, so the link is cut before the thread starts.
            previousHooks->io = nullptr;
            // The captured shared pointer keeps the hooks alive for as long as the relay uses the
            // jump session.
            helpers.start(pair[0], [previous, channel, fd = pair[0], relayHooks = previousHooks] {
                jumpPump(previous, channel, fd, relayHooks);
            });
            // The relay owns the jump session from here on, so later failures must not close it a
            // second time.
            previous = nullptr;
            previousHooks.reset();
        }

        io.status(QStringLiteral("Connecting to ") + label + hostPort(host, port) + QChar(0x2026));
        if (ssh_connect(current) != SSH_OK) {
            // A cancelled attempt also surfaces as a failed connect; asking first avoids showing a
            // misleading network error.
            if (io.cancelled()) {
                error = QStringLiteral("Cancelled.");
            } else {
                error = QStringLiteral("Could not connect to ") + label + hostPort(host, port)
                        + QStringLiteral(": ") + sshErrorText(current);
                if (stage.value(QStringLiteral("fipsAlgorithms")).toBool(false))
                    error += QStringLiteral(
                        "\nFIPS mode is on: the server must offer FIPS-approved algorithms (ECDSA or RSA "
                        "host keys, AES ciphers, SHA-2 MACs, NIST curve or group 14/16/18 key exchange).");
            }
            ssh_free(current);
            hooks->carrier.release();
            return {};
        }
        // Keys, a transfer's acknowledgements and SFTP's requests are small packets that
        // must not wait for the server's delayed acknowledgement (40 ms) under Nagle's
        // algorithm. A jump host's relay is a socket pair, which has no such option.
        const int one = 1;
        ::setsockopt(ssh_get_fd(current), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        io.watchSocket(ssh_get_fd(current));
        // A stop that came before watchSocket had no socket to shut down, so it is looked for
        // again here.
        if (io.cancelled()) {
            error = QStringLiteral("Cancelled.");
            hooks->closeSession(current);
            return {};
        }
        // The order matters: the host key is checked first, and a refusal skips authenticate(), so
        // no credentials go to an unverified host.
        if (!verifyHost(current, stage, connection->extra, error)
            || !authenticate(current, stage, connection->extra, hooks.get(), error)) {
            if (io.cancelled())
                error = QStringLiteral("Cancelled.");
            hooks->closeSession(current);
            return {};
        }
        if (last) {
            connection->session = current;
            // The loop's hooks end with this iteration, so the connection gets a copy of its own,
            // and install() runs again to point the session's callbacks at that copy. `io` is
            // cleared because it serves the login and may be gone afterwards.
            connection->hooks = new SshHooks(*hooks);
            connection->hooks->install(current);
            connection->hooks->io = nullptr;
            // Hands the running relays to the connection, which needs them for as long as its
            // session lives.
            connection->helpers.adopt(helpers);
            return connection;
        }
        previous = current;
        previousHooks = hooks;
        previousLabel = hostPort(host, port);
    }
    // Not reached in practice: the stage list ends with the target, and that iteration returns on
    // each of its paths.
    return {};
}
