#include "sshtools/copy_key_worker.h"

#include "sshtools/login_panel.h"
#include "sshtools/tool_thread.h"

#include "ssh/ssh_connection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStringList>

#include <libssh/libssh.h>

namespace {

struct Outcome {
    bool ok = false;
    QString text;
    bool keyLogsIn = false;  // the check login with the new key alone worked
};

// The session as the check login sees it: only the new key, never the agent, the
// default keys or identities named in the options, so a key the server accepted
// already cannot pass for the new one.
QJsonObject checkSession(QJsonObject session, const QString &privateKey)
{
    static const QRegularExpression dropped(
        QStringLiteral("^\\s*(identityfile|identitiesonly|certificatefile|identityagent)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    QStringList lines;
    for (const QString &line : session.value(QStringLiteral("sshOptions")).toString().split(u'\n')) {
        if (!line.trimmed().isEmpty() && !dropped.match(line).hasMatch())
            lines.append(line);
    }
    lines.append(QStringLiteral("IdentitiesOnly yes"));
    session.insert(QStringLiteral("sshOptions"), lines.join(u'\n'));
    session.insert(QStringLiteral("auth"), QStringLiteral("publickey"));
    session.insert(QStringLiteral("gssapi"), false);
    session.insert(QStringLiteral("certificateFile"), QString());
    session.insert(QStringLiteral("keyFile"), privateKey);
    return session;
}

QString channelError(ssh_session session)
{
    return QString::fromUtf8(ssh_get_error(session));
}

const QString cancelledText = QStringLiteral("Cancelled.");

// Pipes the script into sh; Outcome.text is the output on success, else the failure.
Outcome runScript(ssh_session session, const QString &script, int limitMs, ToolStop &stop)
{
    ssh_channel channel = ssh_channel_new(session);
    if (!channel || ssh_channel_open_session(channel) != SSH_OK) {
        const QString reason = channelError(session);
        if (channel)
            ssh_channel_free(channel);
        return {false, QStringLiteral("Could not open a channel: ") + reason};
    }
    const auto close = [channel] {
        ssh_channel_close(channel);
        ssh_channel_free(channel);
    };
    if (ssh_channel_request_exec(channel, "sh") != SSH_OK) {
        const QString reason = channelError(session);
        close();
        return {false, QStringLiteral("The server refused to run a command: ") + reason};
    }
    // A server that ends the command at once (a forced command, a missing shell) may
    // close the channel before the script is written or read back: that is the command's
    // end, told by its exit status, and only a channel closed without one is a lost link.
    const auto endedByServer = [channel] {
        return ssh_channel_is_closed(channel) && ssh_channel_get_exit_status(channel) >= 0;
    };
    const QByteArray bytes = script.toUtf8();
    QByteArray output;
    QByteArray errors;
    bool ended = false;
    if (ssh_channel_write(channel, bytes.constData(), uint32_t(bytes.size())) != bytes.size()
        || ssh_channel_send_eof(channel) != SSH_OK) {
        const QString reason = channelError(session);
        if (!endedByServer()) {
            close();
            return {false, QStringLiteral("Connection lost: ") + reason};
        }
        ended = true;
    }
    QElapsedTimer timer;
    timer.start();
    char buffer[4096];
    while (!ended) {
        if (stop.requested()) {
            close();
            return {false, cancelledText};
        }
        bool got = false;
        for (const int isError : {0, 1}) {
            const int count = ssh_channel_read_timeout(channel, buffer, sizeof buffer, isError, 100);
            if (count == SSH_ERROR) {
                const QString reason = channelError(session);
                if (endedByServer()) {
                    ended = true;
                    break;
                }
                close();
                return {false, QStringLiteral("Connection lost: ") + reason};
            }
            if (count > 0) {
                (isError ? errors : output).append(buffer, count);
                got = true;
            }
        }
        if (ended || (!got && (ssh_channel_is_eof(channel) || ssh_channel_is_closed(channel))))
            break;
        if (timer.elapsed() > limitMs) {
            close();
            return {false, QStringLiteral("The server did not finish within 30 seconds.")};
        }
    }
    const int status = ssh_channel_get_exit_status(channel);
    close();
    const QString text = QString::fromUtf8(output);
    const QString errorText = QString::fromUtf8(errors).trimmed();
    if ((status == 0 || status == -1) && text.contains(QStringLiteral("CORVASO-")))
        return {true, text};
    if (status == 127)
        return {false, QStringLiteral("The server has no POSIX shell (sh). Windows servers keep keys elsewhere "
                                      "(administrators_authorized_keys for administrators); add the key there by "
                                      "hand.")};
    return {false, QStringLiteral("Adding the key failed (exit status %1)%2")
                       .arg(status)
                       .arg(errorText.isEmpty() ? QString() : QStringLiteral(": ") + errorText)};
}

// The connection's socket is named to the owner while it is in use, so closing the
// dialog can end a blocking call on it.
std::shared_ptr<SshConnection> connectStoppable(const QJsonObject &session, const CopyKeyJob &job, ToolStop &stop,
                                                QString &error)
{
    std::shared_ptr<SshConnection> connection = sshConnect(session, job.configDir, *job.io, error);
    if (connection && !stop.useSocket(ssh_get_fd(connection->session))) {
        error = cancelledText;
        return {};
    }
    return connection;
}

void dropConnection(std::shared_ptr<SshConnection> &connection, ToolStop &stop)
{
    (void)stop.useSocket(-1);
    connection.reset();
}

Outcome install(const CopyKeyJob &job, ToolStop &stop)
{
    const QString host = job.session.value(QStringLiteral("host")).toString();
    job.io->status(QStringLiteral("Logging in to ") + host + QStringLiteral("\u2026"));
    QString error;
    std::shared_ptr<SshConnection> connection = connectStoppable(job.session, job, stop, error);
    if (!connection)
        return {false, error};
    job.io->status(QStringLiteral("Adding the key\u2026"));
    const Outcome script = runScript(connection->session, copyKeyScript(job.key, job.folder), job.answerLimitMs, stop);
    dropConnection(connection, stop);
    if (!script.ok)
        return script;
    QStringList lines;
    lines << (script.text.contains(QStringLiteral("CORVASO-PRESENT"))
                  ? QStringLiteral("The key was already in authorized_keys; nothing was added.")
                  : QStringLiteral("The key was added to ~/.ssh/authorized_keys."));
    if (script.text.contains(QStringLiteral("CORVASO-MISSPELT")))
        lines << QStringLiteral("Note: the server had a file called authorised_keys (British spelling), which SSH "
                                "ignores. It was left alone; you can delete it.");
    if (job.privateKey.isEmpty()) {
        lines << QStringLiteral("The test login was skipped: there is no private key next to the .pub file to log "
                                "in with.");
        return {true, lines.join(u'\n')};
    }
    job.io->status(QStringLiteral("Checking that the key logs in\u2026"));
    error.clear();
    std::shared_ptr<SshConnection> check = connectStoppable(checkSession(job.session, job.privateKey), job, stop, error);
    const bool worked = check != nullptr;
    dropConnection(check, stop);
    // What a working key means for the session itself is the dialog's to say: only
    // the GUI thread may look at the saved session and change it.
    if (!worked)
        lines << QStringLiteral("But a test login with only the key failed (") + error
                     + QStringLiteral("). The server may keep keys in another place (AuthorizedKeysFile), not allow "
                                      "key logins, or the private key may not be next to the .pub file.");
    return {true, lines.join(u'\n'), worked};
}

} // namespace

void copyKeyLaunch(ToolThread &thread, CopyKeyJob job, std::function<void(bool, const QString &, bool)> finished)
{
    thread.start("copy key", [job = std::move(job), finished = std::move(finished)](ToolStop &stop) mutable {
        const Outcome outcome = install(job, stop);
        job.io.reset();
        if (QCoreApplication *application = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                application, [finished, outcome] { finished(outcome.ok, outcome.text, outcome.keyLogsIn); },
                Qt::QueuedConnection);
    });
}
