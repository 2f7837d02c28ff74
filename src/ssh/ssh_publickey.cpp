/*
 * Logs in with private keys and hands a libssh authentication code back to the caller. publicKey
 * gathers the key files, may try the agent first, then loads and offers the files in order until a
 * result is final. loadKey does the reading and the passphrase retries, and certificateLogin joins
 * a certificate to a loaded key before offering it. Each loaded key belongs to publicKey, which
 * frees it before moving on. With no files at all, or when they are used up, libssh's automatic
 * login may take over.
 */
#include "ssh/ssh_cert_login.h"
#include "ssh/ssh_hooks.h"
#include "ssh/ssh_login.h"

#include <QFile>
#include <QFileInfo>

namespace {

// Why a key may not be used under FIPS, as a noun phrase; "" when it may.
QString fipsRefusal(ssh_key key)
{
    switch (ssh_key_type(key)) {
    case SSH_KEYTYPE_DSS:
    case SSH_KEYTYPE_DSS_CERT01:
        return QStringLiteral("a DSA key");
    case SSH_KEYTYPE_SK_ECDSA:
    case SSH_KEYTYPE_SK_ECDSA_CERT01:
        return QStringLiteral("a security-key (FIDO) key");
    case SSH_KEYTYPE_ED25519:
    case SSH_KEYTYPE_ED25519_CERT01:
    case SSH_KEYTYPE_SK_ED25519:
    case SSH_KEYTYPE_SK_ED25519_CERT01:
        return QStringLiteral("an Ed25519 key");
    // Types not listed above, such as RSA and plain ECDSA, give the empty string and so pass.
    default:
        return QString();
    }
}

// Tells publicKey to stop trying files. A denial is not final, so the next key still gets its
// turn, while a partial success must go back to the caller for the next stage.
bool finalResult(int result)
{
    return result == SSH_AUTH_SUCCESS || result == SSH_AUTH_PARTIAL || result == SSH_AUTH_ERROR;
}

bool identitiesOnlyOption(ssh_session session, bool on)
{
#if LIBSSH_VERSION_INT >= SSH_VERSION_INT(0, 11, 0)
    const int value = on ? 1 : 0;
    return ssh_options_set(session, SSH_OPTIONS_IDENTITIES_ONLY, &value) == SSH_OK;
#else
    Q_UNUSED(session);
    Q_UNUSED(on);
    return false;   // this libssh cannot keep its automatic login away from the agent
#endif
}

} // namespace

// Returns a key the caller must free, or null after a failure or cancel. At most three imports are
// made, and keyPath is set just while they run.
ssh_key Login::loadKey(const QString &file, SshHooks *hooks)
{
    const QByteArray path = QFile::encodeName(expandHome(file));
    ssh_key key = nullptr;
    hooks->keyPath = file;
    for (int tries = 0; tries < 3 && !io.cancelled(); ++tries) {
        // Reset for each import, so that a failure without a prompt ends the loop instead of being
        // reported as a wrong passphrase.
        hooks->passphraseAsked = false;
        if (ssh_pki_import_privkey_file(path.constData(), nullptr, &SshHooks::passphrase, hooks, &key) == SSH_OK)
            break;
        key = nullptr;
        if (!hooks->passphraseAsked)
            break;   // not a key this program can read, whatever the passphrase
        if (!io.cancelled())
            io.say(QStringLiteral("Wrong passphrase, try again.\n"));
    }
    hooks->keyPath.clear();
    return key;
}

int Login::publicKey(ssh_session session, const QJsonObject &stage, const SshExtra &extra, SshHooks *hooks)
{
    const QString cert = stage.value(QStringLiteral("certificateFile")).toString().trimmed();
    QString keyFile = stage.value(QStringLiteral("keyFile")).toString().trimmed();
    if (!cert.isEmpty() && keyFile.isEmpty()) {
        if (!cert.endsWith(QStringLiteral("-cert.pub"))) {
            io.say(QStringLiteral("The certificate needs its private key: set the private key on the SSH2 page.\n"));
            return SSH_AUTH_DENIED;
        }
        // Drops the nine characters of "-cert.pub": "id_rsa-cert.pub" gives "id_rsa".
        keyFile = cert.chopped(9);
    }
    QStringList files;
    if (!keyFile.isEmpty())
        files.append(keyFile);
    for (const QString &identity : extra.identityFiles) {
        // Compares the text as written, so "~/k" and its full path count as two files.
        if (!files.contains(identity))
            files.append(identity);
    }
    const bool fips = stage.value(QStringLiteral("fipsAlgorithms")).toBool(false);

    if (files.isEmpty()) {
        // Where libssh cannot be told to leave the agent out, the automatic login
        // would offer agent keys, which IdentitiesOnly forbids.
        if (extra.identitiesOnly && !identitiesOnlyOption(session, true))
            return SSH_AUTH_DENIED;
        return ssh_userauth_publickey_auto(session, nullptr, nullptr);
    }
    // Any agent result other than success or partial falls through to the key files.
    if (agentAvailable && cert.isEmpty() && !extra.identitiesOnly) {
        const int result = ssh_userauth_agent(session, nullptr);
        if (result == SSH_AUTH_SUCCESS || result == SSH_AUTH_PARTIAL)
            return result;
    }

    int result = SSH_AUTH_DENIED;
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (io.cancelled())
            break;
        const QString &file = files.at(i);
        if (!QFileInfo(expandHome(file)).isFile()) {
            io.say(QStringLiteral("The key file ") + file + QStringLiteral(" does not exist.\n"));
            continue;
        }
        ssh_key key = loadKey(file, hooks);
        if (!key) {
            if (!io.cancelled())
                io.say(QStringLiteral("Could not load private key ") + file + QStringLiteral(".\n"));
            continue;
        }
        // The type is known once the key is loaded, so a refused key has to be freed here before
        // the loop goes on.
        if (fips) {
            if (const QString refusal = fipsRefusal(key); !refusal.isEmpty()) {
                io.say(QStringLiteral("FIPS mode: ") + file + QStringLiteral(" is ") + refusal
                       + QStringLiteral(", which is not a FIPS-approved algorithm. Use an ECDSA "
                                        "(nistp256/384/521) or RSA key.\n"));
                ssh_key_free(key);
                continue;
            }
        }
        // A certificate implies a non-empty keyFile, which was appended first, so index 0 is its
        // key. Later identities are offered plain.
        if (i == 0 && !cert.isEmpty())
            result = certificateLogin(session, cert, key);
        else
            result = ssh_userauth_publickey(session, nullptr, key);
        ssh_key_free(key);
        if (finalResult(result))
            return result;
    }
    // If no file could be offered, this is still the initial SSH_AUTH_DENIED.
    if (!cert.isEmpty() || extra.identitiesOnly)
        return result;
    return ssh_userauth_publickey_auto(session, nullptr, nullptr);
}

// Adds the certificate to the caller's key in place and does not free that key. An unusable
// certificate leaves the result at denied, so publicKey goes on to the next file.
int Login::certificateLogin(ssh_session session, const QString &cert, ssh_key key)
{
    if (sshIsEd25519Certificate(cert))
        return sshEd25519CertificateLogin(session, cert, key, io, helpers);
    ssh_key certificate = nullptr;
    const QByteArray path = QFile::encodeName(expandHome(cert));
    int result = SSH_AUTH_DENIED;
    if (ssh_pki_import_cert_file(path.constData(), &certificate) != SSH_OK
        || ssh_pki_copy_cert_to_privkey(certificate, key) != SSH_OK)
        io.say(QStringLiteral("Could not use certificate ") + cert + QStringLiteral(".\n"));
    else
        result = ssh_userauth_publickey(session, nullptr, key);
    // The key holds its own copy of the certificate by now, so this one can go on both paths.
    ssh_key_free(certificate);
    return result;
}
