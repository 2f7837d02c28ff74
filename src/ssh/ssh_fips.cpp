/*
 * Holds a session to FIPS-approved SSH algorithms when its "fipsAlgorithms" switch is on.
 * Everything rests on fipsList, which cuts an OpenSSH-style list down to an approved one.
 * algorithmsFor applies it for the built-in engine and fails when nothing remains, sshFipsProblem
 * reports that failure in advance, and sshOpenSshFipsArguments builds the matching options for the
 * external ssh client. A separate check tells whether OpenSSL itself runs in FIPS mode; the lists
 * do not depend on it.
 */
#include "ssh/ssh_fips.h"

#include "ssh/ssh_options.h"

#include <libssh/libssh.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <atomic>
#include <mutex>

// The order in these lists counts: it is passed on as the order of preference whenever a session
// sets no list of its own.
const QStringList fipsKex = {
    QStringLiteral("ecdh-sha2-nistp256"),
    QStringLiteral("ecdh-sha2-nistp384"),
    QStringLiteral("ecdh-sha2-nistp521"),
    QStringLiteral("diffie-hellman-group14-sha256"),
    QStringLiteral("diffie-hellman-group16-sha512"),
    QStringLiteral("diffie-hellman-group18-sha512"),
};

const QStringList fipsCiphers = {
    QStringLiteral("aes256-gcm@openssh.com"),
    QStringLiteral("aes128-gcm@openssh.com"),
    QStringLiteral("aes256-ctr"),
    QStringLiteral("aes192-ctr"),
    QStringLiteral("aes128-ctr"),
};

const QStringList fipsMacs = {
    QStringLiteral("hmac-sha2-256-etm@openssh.com"),
    QStringLiteral("hmac-sha2-512-etm@openssh.com"),
    QStringLiteral("hmac-sha2-256"),
    QStringLiteral("hmac-sha2-512"),
};

// Serves both host keys and user keys. Certificate forms come first, so they are preferred over
// the plain keys.
const QStringList fipsKeys = {
    QStringLiteral("ecdsa-sha2-nistp256-cert-v01@openssh.com"),
    QStringLiteral("ecdsa-sha2-nistp384-cert-v01@openssh.com"),
    QStringLiteral("ecdsa-sha2-nistp521-cert-v01@openssh.com"),
    QStringLiteral("rsa-sha2-512-cert-v01@openssh.com"),
    QStringLiteral("rsa-sha2-256-cert-v01@openssh.com"),
    QStringLiteral("ecdsa-sha2-nistp256"),
    QStringLiteral("ecdsa-sha2-nistp384"),
    QStringLiteral("ecdsa-sha2-nistp521"),
    QStringLiteral("rsa-sha2-512"),
    QStringLiteral("rsa-sha2-256"),
};

// Signature algorithms a certificate authority may use, hence no certificate types here.
const QStringList fipsCa = {
    QStringLiteral("ecdsa-sha2-nistp256"),
    QStringLiteral("ecdsa-sha2-nistp384"),
    QStringLiteral("ecdsa-sha2-nistp521"),
    QStringLiteral("rsa-sha2-512"),
    QStringLiteral("rsa-sha2-256"),
};

namespace {

// Only a JSON boolean true switches this on; a missing value or the text "true" counts as off.
bool heldToFips(const QJsonObject &session)
{
    return session.value(QStringLiteral("fipsAlgorithms")).toBool(false);
}

QString text(const QJsonObject &session, const char *key)
{
    return session.value(QLatin1StringView(key)).toString();
}

// Applies only the algorithm options of "sshOptions", a later line replacing an
// earlier one; pubkeys follows `firstPubkeys` (OpenSSH's first-wins) or not.
void applyAlgorithmLines(QJsonObject &session, QString &pubkeys, bool firstPubkeys)
{
    const QStringList lines = text(session, "sshOptions").split(u'\n');
    for (const QString &line : lines) {
        const auto [key, value] = splitOption(line);
        const QString k = key.toLower();
        // The values land under the same keys as the session's own fields, so an option line
        // overrides the field.
        if (k == u"kexalgorithms")
            session.insert(QStringLiteral("kex"), value);
        else if (k == u"ciphers")
            session.insert(QStringLiteral("ciphers"), value);
        else if (k == u"macs")
            session.insert(QStringLiteral("macs"), value);
        else if (k == u"hostkeyalgorithms")
            session.insert(QStringLiteral("hostAlgorithms"), value);
        else if ((k == u"pubkeyacceptedalgorithms" || k == u"pubkeyacceptedkeytypes")
                 && (!firstPubkeys || pubkeys.isEmpty()))
            pubkeys = value;
    }
}

} // namespace

// Reads the OpenSSH prefixes: "+" adds, "-" removes, "^" moves to the front, and no prefix
// replaces the list. The result holds approved names alone and may be empty, which callers must
// handle. Names are compared whole and with case.
QString fipsList(const QString &spec, const QStringList &allowed)
{
    QString s = spec.trimmed();
    if (s.isEmpty())
        return allowed.join(u',');
    // Stays a null character when there is no prefix, which sends the text to the last branch as a
    // complete list.
    QChar mode;
    if (s.startsWith(u'+') || s.startsWith(u'-') || s.startsWith(u'^')) {
        mode = s.at(0);
        s.remove(0, 1);
    }
    QStringList names;
    for (const QString &part : s.split(u',')) {
        const QString name = part.trimmed();
        if (!name.isEmpty())
            names.append(name);
    }
    QStringList result;
    if (mode == u'+') {
        // Whatever is added beyond the approved set is not approved.
        result = allowed;
    } else if (mode == u'-') {
        for (const QString &name : allowed) {
            if (!names.contains(name))
                result.append(name);
        }
    } else {
        // Keeps the order of the given list, as it states a preference; unapproved names drop out.
        for (const QString &name : std::as_const(names)) {
            if (allowed.contains(name))
                result.append(name);
        }
        // The remaining approved names follow those moved up. With fipsCiphers,
        // "^aes128-ctr,3des-cbc" gives aes128-ctr, the two GCM ciphers, aes256-ctr and aes192-ctr.
        if (mode == u'^') {
            for (const QString &name : allowed) {
                if (!names.contains(name))
                    result.append(name);
            }
        }
    }
    return result.join(u',');
}

bool algorithmsFor(const QJsonObject &session, const SshExtra &extra, Algorithms &algorithms,
                   QString &error)
{
    // Outside FIPS mode the lists pass through merely trimmed, prefixes included; an empty one
    // means the library's defaults.
    if (!heldToFips(session)) {
        algorithms.kex = text(session, "kex").trimmed();
        algorithms.ciphers = text(session, "ciphers").trimmed();
        algorithms.macs = text(session, "macs").trimmed();
        algorithms.hostKeys = text(session, "hostAlgorithms").trimmed();
        algorithms.publicKeys = extra.pubkeyAlgorithms.trimmed();
        return true;
    }
    // `target` refers straight into the caller's Algorithms, so filling a row fills the result.
    struct Row {
        QString spec;
        const QStringList &allowed;
        const char *noun;
        QString &target;
    };
    const Row rows[] = {
        {text(session, "kex"), fipsKex, "key exchange methods", algorithms.kex},
        {text(session, "ciphers"), fipsCiphers, "ciphers", algorithms.ciphers},
        {text(session, "macs"), fipsMacs, "MAC algorithms", algorithms.macs},
        {text(session, "hostAlgorithms"), fipsKeys, "host key algorithms", algorithms.hostKeys},
        {extra.pubkeyAlgorithms, fipsKeys, "public key algorithms", algorithms.publicKeys},
    };
    for (const Row &row : rows) {
        row.target = fipsList(row.spec, row.allowed);
        // Happens when a plain list names nothing approved, or a "-" list removes everything. Rows
        // handled before this one have already been written, so `algorithms` is usable only after
        // a true result.
        if (row.target.isEmpty()) {
            error = QStringLiteral("FIPS mode: none of the %1 set for this session are FIPS-approved (%2).")
                        .arg(QLatin1StringView(row.noun), row.spec.trimmed());
            return false;
        }
    }
    return true;
}

// Empty text means no problem, either because FIPS mode is off or because every list keeps at
// least one approved name.
QString sshFipsProblem(const QJsonObject &session)
{
    if (!heldToFips(session))
        return QString();
    QJsonObject effective;
    SshExtra extra;
    QString ignored;
    if (!sshApplyOptions(session, effective, extra, ignored)) {
        // The OpenSSH client will run this session; its algorithm lines still count.
        effective = session;
        // Starts afresh, so nothing the failed sshApplyOptions call may have stored is mistaken
        // for a setting.
        extra = SshExtra();
        applyAlgorithmLines(effective, extra.pubkeyAlgorithms, false);
    }
    Algorithms algorithms;
    QString error;
    return algorithmsFor(effective, extra, algorithms, error) ? QString() : error;
}

QStringList sshOpenSshFipsArguments(const QJsonObject &session)
{
    if (!heldToFips(session))
        return {};
    QJsonObject effective = session;
    QString pubkeys;
    // With `true`, the first of several public key lines wins: for A followed by B, A is used.
    applyAlgorithmLines(effective, pubkeys, true);
    // An argument list is never left empty: nothing approved means all approved.
    const auto value = [](const QString &spec, const QStringList &allowed) {
        const QString cut = fipsList(spec, allowed);
        // For example, a cipher setting of just "3des-cbc" is cut to nothing and becomes the full
        // approved list, where algorithmsFor would report an error.
        return cut.isEmpty() ? allowed.join(u',') : cut;
    };
    // The last three entries ignore the session's settings. 2048 bits is the same RSA minimum that
    // Login::configure sets for the built-in engine.
    const std::pair<const char *, QString> pairs[] = {
        {"KexAlgorithms", value(text(effective, "kex"), fipsKex)},
        {"Ciphers", value(text(effective, "ciphers"), fipsCiphers)},
        {"MACs", value(text(effective, "macs"), fipsMacs)},
        {"HostKeyAlgorithms", value(text(effective, "hostAlgorithms"), fipsKeys)},
        {"PubkeyAcceptedAlgorithms", value(pubkeys, fipsKeys)},
        {"HostbasedAcceptedAlgorithms", fipsKeys.join(u',')},
        {"CASignatureAlgorithms", fipsCa.join(u',')},
        {"RequiredRSASize", QStringLiteral("2048")},
    };
    QStringList arguments;
    // Two arguments per pair, "-o" and then "Name=value", so the eight pairs make sixteen.
    for (const auto &[name, list] : pairs)
        arguments << QStringLiteral("-o") << QLatin1StringView(name) + u'=' + list;
    return arguments;
}

// The first answer is kept for the life of the process, so a later change to OpenSSL's
// configuration goes unnoticed.
bool sshOpensslFipsActive()
{
    // A plain cached answer: two threads racing here compute the same value.
    static std::atomic<int> known{-1};
    // -1 means not yet known. Relaxed ordering is enough because no other data is published along
    // with the number.
    const int cached = known.load(std::memory_order_relaxed);
    if (cached >= 0)
        return cached == 1;
    // libssh brings up the OpenSSL library it uses, so initialise it first.
    static std::once_flag libsshReady;
    std::call_once(libsshReady, [] { ssh_init(); });
    // Both must hold: algorithms are fetched with the FIPS property by default, and a provider
    // named "fips" is there to supply them.
    const bool active = EVP_default_properties_is_fips_enabled(nullptr) == 1
        && OSSL_PROVIDER_available(nullptr, "fips") == 1;
    known.store(active ? 1 : 0, std::memory_order_relaxed);
    return active;
}
