/*
 * Builds one unconnected libssh session for one stage of a login, either a jump host or the
 * target, from that stage's JSON record. Algorithm lists are settled first, then the session is
 * created, given its callbacks and filled option by option. On success the caller owns the
 * returned session; on failure the result is null, `error` is set and nothing is left to free.
 */
#include "ssh/ssh_agent_socket.h"
#include "ssh/ssh_fips.h"
#include "ssh/ssh_hooks.h"
#include "ssh/ssh_login.h"

#include <QDir>
#include <QFile>

namespace {

// A missing key or a value that is not a string comes back as empty text, which the callers treat
// as "not set".
QString trimmedText(const QJsonObject &stage, const char *key)
{
    return stage.value(QLatin1StringView(key)).toString().trimmed();
}

// Ties an algorithm list to the libssh options it fills. `list` is a reference, so a row must not
// outlive the Algorithms object it points into.
struct AlgorithmRow {
    const QString &list;
    const char *label;
    ssh_options_e first;
    ssh_options_e second;   // == first when the list has one option
};

} // namespace

// `hooks` must outlive the returned session, whose callbacks point into it. `viaJump` says that
// the caller will supply a ready socket.
ssh_session Login::configure(const QJsonObject &stage, const SshExtra &extra, bool last, bool viaJump,
                             SshHooks *hooks, QString &error)
{
    Algorithms algorithms;
    // Done before ssh_new() so that a rejected list leaves no session to clean up.
    if (!algorithmsFor(stage, extra, algorithms, error))
        return nullptr;
    ssh_session session = ssh_new();
    if (!session) {
        error = QStringLiteral("Could not create an SSH session.");
        return nullptr;
    }
    hooks->install(session);
    // Handed to libssh, which would otherwise read the environment on this thread.
    const QByteArray agentSocket = QFile::encodeName(sshAgentSocket());
    agentAvailable = !agentSocket.isEmpty();
    if (agentAvailable)
        ssh_options_set(session, SSH_OPTIONS_IDENTITY_AGENT, agentSocket.constData());

    // Every setting comes from the session, none from ~/.ssh/config.
    const bool processConfig = false;
    ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &processConfig);
    // Seconds; a missing or non-positive setting falls back to 15.
    const long timeout = extra.connectTimeout > 0 ? extra.connectTimeout : 15;
    ssh_options_set(session, SSH_OPTIONS_HOST, trimmedText(stage, "host").toUtf8().constData());
    const int port = stage.value(QStringLiteral("port")).toInt(22);
    ssh_options_set(session, SSH_OPTIONS_PORT, &port);
    const QString user = trimmedText(stage, "username");
    // With no user set, libssh falls back to the local account's name.
    if (!user.isEmpty())
        ssh_options_set(session, SSH_OPTIONS_USER, user.toUtf8().constData());

    const QString sshFolder = configDir + QStringLiteral("/ssh");
    QDir().mkpath(sshFolder);
    QFile::setPermissions(sshFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                         | QFileDevice::ExeOwner);
    const QString knownHosts = trimmedText(stage, "knownHostsFile");
    const QString knownHostsPath = knownHosts.isEmpty()
        ? sshFolder + QStringLiteral("/known_hosts")
        : QDir::toNativeSeparators(expandHome(knownHosts));
    ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, knownHostsPath.toUtf8().constData());
    // Keeps the system-wide list out, so host keys are judged by the one file chosen above.
    ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout);

    const bool fips = stage.value(QStringLiteral("fipsAlgorithms")).toBool(false);
    const AlgorithmRow rows[] = {
        {algorithms.kex, "key exchange", SSH_OPTIONS_KEY_EXCHANGE, SSH_OPTIONS_KEY_EXCHANGE},
        {algorithms.ciphers, "cipher", SSH_OPTIONS_CIPHERS_C_S, SSH_OPTIONS_CIPHERS_S_C},
        {algorithms.macs, "MAC", SSH_OPTIONS_HMAC_C_S, SSH_OPTIONS_HMAC_S_C},
        {algorithms.hostKeys, "host key", SSH_OPTIONS_HOSTKEYS, SSH_OPTIONS_HOSTKEYS},
        {algorithms.publicKeys, "public key", SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES,
         SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES},
    };
    for (const AlgorithmRow &row : rows) {
        // Empty means libssh keeps its defaults. This cannot happen in FIPS mode, where
        // algorithmsFor fails rather than deliver an empty list.
        if (row.list.isEmpty())
            continue;
        const QByteArray list = row.list.toUtf8();
        bool refused = ssh_options_set(session, row.first, list.constData()) < 0;
        // Ciphers and MACs are negotiated separately for each direction, so the same list has to
        // be set twice.
        if (!refused && row.second != row.first)
            refused = ssh_options_set(session, row.second, list.constData()) < 0;
        if (refused) {
            error = QStringLiteral("Unsupported %1 algorithm list: %2%3")
                        .arg(QLatin1StringView(row.label), row.list,
                             fips ? QStringLiteral(" (FIPS mode)") : QString());
            ssh_free(session);
            return nullptr;
        }
    }
    if (fips) {
        const int rsaMinimum = 2048;
        ssh_options_set(session, SSH_OPTIONS_RSA_MIN_SIZE, &rsaMinimum);
    }
    // A jump host's session carries the next session's encrypted bytes, which do not shrink, so
    // compression is left to the target.
    if (last && stage.value(QStringLiteral("compression")).toBool(false))
        ssh_options_set(session, SSH_OPTIONS_COMPRESSION, "yes");
    if (stage.value(QStringLiteral("gssapi")).toBool(false)
        && stage.value(QStringLiteral("gssapiDelegate")).toBool(false)) {
        const int delegate = 1;
        ssh_options_set(session, SSH_OPTIONS_GSSAPI_DELEGATE_CREDENTIALS, &delegate);
    }
    const QString proxyCommand = trimmedText(stage, "proxyCommand");
    // The target's record keeps its proxy command even when there are jump hosts. Behind a jump
    // the connection runs over the relay's socket, so the command must not be set as well.
    if (!viaJump && !proxyCommand.isEmpty())
        ssh_options_set(session, SSH_OPTIONS_PROXYCOMMAND, proxyCommand.toUtf8().constData());
    return session;
}
