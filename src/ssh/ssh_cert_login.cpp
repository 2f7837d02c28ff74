/*
 * Logs in with an Ed25519 certificate by running a small private agent that libssh then asks for
 * the signature. The login reads the certificate, extracts the seed from the private key and
 * checks that the two belong together. It then gives libssh one end of a socket pair, starts the
 * agent on the other end in a helper thread, and begins agent authentication. The seed passes to
 * that thread, which wipes it; failures before that point wipe it here.
 */
#include "ssh/ssh_cert_login.h"

#include "ssh/ssh_cert_agent.h"
#include "ssh/ssh_connection.h"
#include "ssh/ssh_helper_threads.h"
#include "ssh/ssh_wipe.h"

#include <QByteArrayView>
#include <QFile>
#include <QtEndian>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QByteArray ed25519CertificateType = QByteArrayLiteral("ssh-ed25519-cert-v01@openssh.com");

// On too little data pos and value stay as they were; unlike readString it reports failure by its
// return value.
bool readUint32(const QByteArray &data, int &pos, quint32 &value)
{
    if (pos < 0 || data.size() - pos < 4)
        return false;
    value = qFromBigEndian<quint32>(data.constData() + pos);
    pos += 4;
    return true;
}

// The key as the OpenSSH container libssh writes for it, unencrypted; empty on failure.
QByteArray exportedContainer(ssh_key key)
{
    char *base64 = nullptr;
#if LIBSSH_VERSION_INT >= SSH_VERSION_INT(0, 11, 0)
    const int rc = ssh_pki_export_privkey_base64_format(key, nullptr, nullptr, nullptr, &base64,
                                                        SSH_FILE_FORMAT_OPENSSH);
#else
    // Without a passphrase this libssh writes Ed25519 keys in the OpenSSH container.
    const int rc = ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &base64);
#endif
    if (rc != SSH_OK || !base64) {
        sshWipe(base64);
        ssh_string_free_char(base64);
        return {};
    }
    QByteArray text(base64);
    sshWipe(base64);
    ssh_string_free_char(base64);

    QByteArray joined;
    // The result cannot outgrow the text, so reserving its size up front avoids reallocations that
    // would leave key material in freed memory.
    joined.reserve(text.size());
    for (qsizetype start = 0; start < text.size();) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        const QByteArrayView line = QByteArrayView(text).sliced(start, end - start);
        // Drops the BEGIN and END lines and joins the rest into one Base64 text.
        if (!line.startsWith("-----"))
            joined.append(line.trimmed());
        start = end + 1;
    }
    sshWipe(text);
    QByteArray container = QByteArray::fromBase64(joined);
    sshWipe(joined);
    return container;
}

// The 32-byte seed and public key of an Ed25519 private key, read from the container.
bool ed25519Seed(ssh_key key, QByteArray &seed, QByteArray &publicKey)
{
    QByteArray container = exportedContainer(key);
    static const QByteArray magic("openssh-key-v1", 15);   // the NUL belongs to it
    int pos = int(magic.size());
    bool ok = container.startsWith(magic);
    quint32 keys = 0;
    // The cipher name; anything but "none" would mean an encrypted section. Once ok is false, the
    // later reads yield nothing, so the steps can run on without a check after each.
    ok = ok && readString(container, pos, ok) == "none";
    readString(container, pos, ok);   // KDF name
    readString(container, pos, ok);   // KDF options
    ok = ok && readUint32(container, pos, keys) && keys == 1;
    readString(container, pos, ok);   // public key
    QByteArray section = readString(container, pos, ok);
    sshWipe(container);

    int at = 0;
    quint32 check1 = 0;
    quint32 check2 = 0;
    // The private section opens with the same number twice; a mismatch means it cannot be read as
    // plain key data.
    ok = ok && readUint32(section, at, check1) && readUint32(section, at, check2) && check1 == check2;
    ok = ok && readString(section, at, ok) == "ssh-ed25519";
    publicKey = readString(section, at, ok);
    QByteArray secret = readString(section, at, ok);
    sshWipe(section);
    // OpenSSH stores the Ed25519 secret as the seed followed by the public key, 64 bytes in all,
    // so the first 32 are the seed.
    ok = ok && publicKey.size() == 32 && secret.size() >= 32;
    if (ok)
        seed = secret.left(32);
    sshWipe(secret);
    return ok;
}

struct CertificateText {
    QByteArray blob;
    QByteArray comment;
};

bool readCertificate(const QString &cert, CertificateText &certificate)
{
    QFile file(expandHome(cert));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A line "type AAAA my laptop" gives the blob from "AAAA" and the comment "my laptop". With
    // fewer than two fields the blob is empty, which the login refuses.
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    certificate.blob = QByteArray::fromBase64(fields.value(1));
    certificate.comment = fields.mid(2).join(' ');
    return true;
}

} // namespace

bool sshIsEd25519Certificate(const QString &cert)
{
    QFile file(expandHome(cert));
    return file.open(QIODevice::ReadOnly) && file.readAll().trimmed().startsWith(ed25519CertificateType);
}

int sshEd25519CertificateLogin(ssh_session session, const QString &cert, ssh_key key, SshIo &io,
                               SshHelperThreads &helpers)
{
    CertificateText certificate;
    if (!readCertificate(cert, certificate)) {
        io.say(QStringLiteral("Cannot read the certificate ") + cert + QStringLiteral(".\n"));
        return SSH_AUTH_DENIED;
    }
    QByteArray seed;
    QByteArray publicKey;
    // The order matters: the seed is extracted only after the blob and the key type have passed.
    if (certificate.blob.isEmpty() || ssh_key_type(key) != SSH_KEYTYPE_ED25519
        || !ed25519Seed(key, seed, publicKey)) {
        io.say(QStringLiteral("Cannot use the private key of the certificate ") + cert + QStringLiteral(".\n"));
        return SSH_AUTH_DENIED;
    }
    int pos = 0;
    bool ok = true;
    readString(certificate.blob, pos, ok);   // certificate type
    readString(certificate.blob, pos, ok);   // nonce
    // The certificate's third string is its public key. The read comes first in the condition, so
    // ok already reflects it when tested.
    if (readString(certificate.blob, pos, ok) != publicKey || !ok) {
        sshWipe(seed);
        io.say(QStringLiteral("The certificate ") + cert + QStringLiteral(" does not match its private key.\n"));
        return SSH_AUTH_DENIED;
    }
    int pair[2];
    // pair[0] is the agent's end and pair[1] the one libssh talks to.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        sshWipe(seed);
        return SSH_AUTH_DENIED;
    }
    ::fcntl(pair[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(pair[1], F_SETFD, FD_CLOEXEC);
    // Handed over before the agent starts: a refused socket then leaves no thread
    // behind holding the seed.
    if (ssh_set_agent_socket(session, pair[1]) != SSH_OK) {
        ::close(pair[0]);
        ::close(pair[1]);
        sshWipe(seed);
        io.say(QStringLiteral("Cannot offer the certificate to the server.\n"));
        return SSH_AUTH_DENIED;
    }
    // The seed is moved in, not copied, so ownership goes to the thread, and serveCertificateAgent
    // closes pair[0] when it ends. The lambda is mutable because its captures are moved on again.
    helpers.start(pair[0], [fd = pair[0], blob = std::move(certificate.blob),
                            comment = std::move(certificate.comment), seed = std::move(seed)]() mutable {
        serveCertificateAgent(fd, std::move(blob), std::move(comment), std::move(seed));
    });
#if LIBSSH_VERSION_INT >= SSH_VERSION_INT(0, 11, 0)
    // Switched off so that libssh also considers keys known only to the agent, which is where this
    // certificate is.
    const int identitiesOnly = 0;
    ssh_options_set(session, SSH_OPTIONS_IDENTITIES_ONLY, &identitiesOnly);
#endif
    // Must follow the thread's start: libssh waits here for the agent's answers, first the
    // identity list and then the signature.
    return ssh_userauth_agent(session, nullptr);
}
