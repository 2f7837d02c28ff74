/*
 * Decides whether the server's host key is accepted before login goes on. verifyHost reads the
 * key's type and fingerprint, asks libssh how the key compares with the known hosts, and passes
 * keys without a match to acceptUnknown. That applies the StrictHostKeyChecking policy or asks the
 * user, and acceptance ends in saveHostKey. A false result comes with a sentence in `error`.
 */
#include "ssh/ssh_login.h"

#include <QFile>

namespace {

QString changedKeyBanner(const QString &keyType, const QString &host, int port, const QString &fingerprint)
{
    // As wide as the warning line between the rules: 1 + 4 + 48 + 5 + 1 = 59 characters.
    const QString rule(59, u'@');
    return QStringLiteral("\n") + rule + QStringLiteral("\n@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\n")
        + rule + QStringLiteral("\nThe ") + keyType + QStringLiteral(" key for ") + host + QStringLiteral(" port ")
        + QString::number(port)
        + QStringLiteral(" is not the one saved for it.\n"
                         "Someone could be intercepting this connection, or the server was reinstalled.\n"
                         "New fingerprint: ")
        + fingerprint
        + QStringLiteral("\nCheck the fingerprint with the server's administrator. If it is genuine, remove the "
                         "old key in Tools \u2192 Manage host keys and connect again.\n");
}

// The key's SHA-256 hash in libssh's printable form, or an empty string when hashing fails. The
// hash and the text are libssh allocations, so both are released here once the text has been
// copied.
QString sha256Fingerprint(ssh_key key)
{
    unsigned char *hash = nullptr;
    size_t length = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != 0)
        return QString();
    char *text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    ssh_clean_pubkey_hash(&hash);
    const QString fingerprint = text ? QString::fromLatin1(text) : QString();
    ssh_string_free_char(text);
    return fingerprint;
}

// libssh appends with the umask's mode; a trust file is the owner's alone.
void restrictKnownHosts(ssh_session session)
{
    // libssh allocates the path, and it must be freed after use.
    char *path = nullptr;
    if (ssh_options_get(session, SSH_OPTIONS_KNOWNHOSTS, &path) != SSH_OK || !path)
        return;
    QFile::setPermissions(QString::fromUtf8(path), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ssh_string_free_char(path);
}

} // namespace

bool Login::verifyHost(ssh_session session, const QJsonObject &stage, const SshExtra &extra, QString &error)
{
    const QString host = stage.value(QStringLiteral("host")).toString().trimmed();
    const int port = stage.value(QStringLiteral("port")).toInt(22);
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session, &key) != SSH_OK || !key) {
        error = QStringLiteral("Host key verification failed: the server sent no host key.");
        return false;
    }
    // Type and fingerprint are copied into strings first, because the key is freed before the
    // messages below need them.
    const QString keyType = QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(key)));
    const QString fingerprint = sha256Fingerprint(key);
    ssh_key_free(key);

    switch (ssh_session_is_known_server(session)) {
    case SSH_KNOWN_HOSTS_OK:
        return true;
    // The policy is not consulted here: a changed key ends the login even with
    // StrictHostKeyChecking off, and the user has to remove the old key first.
    case SSH_KNOWN_HOSTS_CHANGED:
        io.say(changedKeyBanner(keyType, host, port, fingerprint));
        error = QStringLiteral("Host key verification failed: REMOTE HOST IDENTIFICATION HAS CHANGED.");
        return false;
    case SSH_KNOWN_HOSTS_OTHER:
        io.say(QStringLiteral("The saved host keys for '") + host
               + QStringLiteral("' are of a different type than the ") + keyType
               + QStringLiteral(" key the server offered now.\n"));
        return acceptUnknown(session, extra.strictHostKeyChecking, host, port, keyType, fingerprint, error);
    case SSH_KNOWN_HOSTS_UNKNOWN:
    // A missing known-hosts file counts the same as a file without this host.
    case SSH_KNOWN_HOSTS_NOT_FOUND:
        return acceptUnknown(session, extra.strictHostKeyChecking, host, port, keyType, fingerprint, error);
    default:
        error = QStringLiteral("Host key check failed: ") + sshErrorText(session);
        return false;
    }
}

// Policy 1 refuses, 2 and 3 save without a question, and any other value, such as the default 0,
// asks the user.
bool Login::acceptUnknown(ssh_session session, int policy, const QString &host, int port,
                          const QString &keyType, const QString &fingerprint, QString &error)
{
    if (policy == 1) {
        io.say(QStringLiteral("No matching host key is known for '") + host + QStringLiteral("' (fingerprint ")
               + fingerprint + QStringLiteral(") and StrictHostKeyChecking is on.\n"));
        error = QStringLiteral("Host key verification failed.");
        return false;
    }
    if (policy == 2 || policy == 3)
        return saveHostKey(session, host, keyType, error);
    io.say(QStringLiteral("The authenticity of host '") + host + QStringLiteral("' (port ") + QString::number(port)
           + QStringLiteral(") can't be established.\n") + keyType + QStringLiteral(" key fingerprint is ")
           + fingerprint + QStringLiteral(".\nThis key is not known by any other names.\n"));
    QString question = QStringLiteral("Accept and save this host key? (yes/no): ");
    for (;;) {
        QString answer;
        if (!io.ask(question, true, answer)) {
            // A server that gives up waiting ends the question too; nobody cancelled then.
            if (QString cause; sshConnectionLost(session, cause))
                error = QStringLiteral("Connection lost: ") + cause;
            else
                error = QStringLiteral("Host key verification failed: cancelled.");
            return false;
        }
        // " YES " counts as "yes", while "y" or an empty answer matches neither word and asks
        // again with the shorter question.
        answer = answer.trimmed().toLower();
        if (answer == u"yes")
            return saveHostKey(session, host, keyType, error);
        if (answer == u"no") {
            error = QStringLiteral("Host key verification failed: the key was not accepted.");
            return false;
        }
        question = QStringLiteral("Please type 'yes' or 'no': ");
    }
}

bool Login::saveHostKey(ssh_session session, const QString &host, const QString &keyType, QString &error)
{
    // A key that cannot be saved fails the login, even after the user said yes.
    if (ssh_session_update_known_hosts(session) != SSH_OK) {
        error = QStringLiteral("Could not save the host key: ") + sshErrorText(session);
        return false;
    }
    // Must follow the update, which may have just created the file.
    restrictKnownHosts(session);
    io.say(QStringLiteral("Saved the ") + keyType + QStringLiteral(" key for ") + host + QStringLiteral(".\n"));
    return true;
}
