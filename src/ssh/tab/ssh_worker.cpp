/*
 * Carries one SSH session from login to teardown on the worker thread. run connects, opens the
 * session channel unless the profile wants forwarding only, reports the connection and then runs
 * the session loop in pump. Failures and status reach the GUI thread as posted calls, not direct
 * ones. Teardown goes from the inside out: the channel, then the counters, then the connection.
 */
#include "ssh/tab/ssh_worker.h"

#include "ssh/ssh_fips.h"
#include "ssh/ssh_hooks.h"
#include "ssh/tab/ssh_transport.h"
#include "ssh/tab/ssh_shared.h"

namespace {

// userdata points at the worker's exitSignal; a null name is stored as an empty string.
void onExitSignal(ssh_session, ssh_channel, const char *signal, int, const char *, const char *, void *userdata)
{
    *static_cast<QString *>(userdata) = QString::fromUtf8(signal ? signal : "");
}

} // namespace

Worker::Worker(std::shared_ptr<LibsshShared> shared, const QJsonObject &profile, const QString &configDir)
    : shared(std::move(shared)), profile(profile), configDir(configDir)
{
}

Worker::~Worker() = default;

void Worker::run()
{
    QString failure;
    connection = sshConnect(profile, configDir, *this, failure);
    if (!connection) {
        watchSocket(-1);
        // A stop is not a failure, so nothing is reported for it.
        if (!cancelled())
            fail(failure, -1);
        return;
    }
    sshSession = connection->session;
    const bool noShell = connection->options.value("noShell").toBool(false);
    // openChannel has already reported its own failure, so a false result needs no message here.
    if (!cancelled() && (noShell || openChannel())) {
        reportConnected();
        pump();
    }
    // Also reached when openChannel failed halfway, as it leaves the channel for this code to
    // free.
    if (channel) {
        if (ssh_channel_is_open(channel))
            ssh_channel_close(channel);
        ssh_channel_free(channel);
        channel = nullptr;
    }
    ssh_set_counters(sshSession, nullptr, nullptr);   // `received` is this worker's
    // Borrowed from the connection, so it is cleared before the connection is dropped; error()
    // then returns an empty text.
    sshSession = nullptr;
    connection.reset();
    watchSocket(-1);
}

// The session channel with its terminal, forwarding requests and shell or command;
// false once the failure is reported.
bool Worker::openChannel()
{
    const QJsonObject &options = connection->options;
    channel = ssh_channel_new(sshSession);
    if (!channel || ssh_channel_open_session(channel) != SSH_OK) {
        fail(QStringLiteral("Could not open a session channel: ") + error(), -1);
        return false;
    }
    // libssh keeps the pointer, not a copy, so the struct is a member that outlasts the channel.
    channelCallbacks = ssh_channel_callbacks_struct{};
    channelCallbacks.userdata = &exitSignal;
    channelCallbacks.channel_exit_signal_function = &onExitSignal;
    ssh_callbacks_init(&channelCallbacks);
    ssh_set_channel_callbacks(channel, &channelCallbacks);

    int cols = 80, rows = 24;
    {
        std::lock_guard lock(shared->mutex);
        cols = shared->cols;
        rows = shared->rows;
        // The terminal request below carries this size; a resize that comes after the unlock sets
        // the flag again and is not lost.
        shared->resizePending = false;
    }
    if (connection->extra.requestTty) {
        QString terminal = options.value("terminal").toString(QStringLiteral("xterm-256color"));
        if (terminal == QLatin1String("ansi-bbs"))
            terminal = QStringLiteral("ansi");
        if (ssh_channel_request_pty_size(channel, terminal.toUtf8().constData(), cols, rows) != SSH_OK) {
            fail(QStringLiteral("The server refused a terminal: ") + error(), -1);
            return false;
        }
    }
    (void)ssh_channel_request_env(channel, "COLORTERM", "truecolor");
    // Asked for before the shell or command starts, since a server sets up the agent and display
    // variables when it starts the program.
    requestForwarding();

    const QByteArray command = options.value("remoteCommand").toString().toUtf8();
    const int result = command.isEmpty() ? ssh_channel_request_shell(channel)
                                         : ssh_channel_request_exec(channel, command.constData());
    if (result != SSH_OK) {
        fail(QStringLiteral("The server refused the ") + (command.isEmpty() ? QStringLiteral("shell") : QStringLiteral("command"))
                 + QStringLiteral(": ") + error(),
             -1);
        return false;
    }
    return true;
}

void Worker::requestForwarding()
{
    if (connection->options.value("agentForward").toBool(false)) {
        connection->hooks->allowAgent = true;
        // A refusal only warns; the session goes on without agent forwarding.
        if (ssh_channel_request_auth_agent(channel) != SSH_OK)
            out(QStringLiteral("Warning: the server refused agent forwarding.\n"));
    }
    if (connection->options.value("x11").toBool(false))
        requestX11();
}

void Worker::reportConnected()
{
    // Read here on the worker thread, which uses the session; the posted call carries only the
    // finished text.
    QString algorithms = QStringLiteral("%1, %2, %3")
                             .arg(QString::fromUtf8(ssh_get_cipher_out(sshSession)),
                                  QString::fromUtf8(ssh_get_kex_algo(sshSession)),
                                  QString::fromUtf8(ssh_get_hmac_out(sshSession)));
    if (connection->options.value("fipsAlgorithms").toBool(false)) {
        algorithms += sshOpensslFipsActive() ? QStringLiteral(", FIPS algorithms, OpenSSL FIPS provider active")
                                             : QStringLiteral(", FIPS algorithms only");
    }
    shared->post([algorithms](LibsshTransport *transport) {
        transport->ready = true;
        if (transport->onStatus)
            transport->onStatus(QStringLiteral("Connected — SSH authenticated (built-in engine: ") + algorithms
                                + u')');
    });
    // No channel at this point means a profile with noShell, since a failed openChannel never gets
    // here.
    if (!channel)
        out(QStringLiteral("Forwarding only: no remote shell. Disconnect to stop the forwards.\r\n"));
}
