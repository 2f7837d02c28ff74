#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

struct SshExtra;

// FIPS-approved SSH algorithms, in the order of preference handed on.
extern const QStringList fipsKex;
extern const QStringList fipsCiphers;
extern const QStringList fipsMacs;
extern const QStringList fipsKeys;   // host keys and user public keys
extern const QStringList fipsCa;     // signatures accepted from certificate authorities

// The five algorithm lists the built-in engine gives libssh; "" means libssh's default.
struct Algorithms {
    QString kex;
    QString ciphers;
    QString macs;
    QString hostKeys;
    QString publicKeys;
};

// Cuts an OpenSSH-style list (plain, "+", "-" or "^" form) down to `allowed`;
// a blank list means all of `allowed`. "" when nothing approved is left.
QString fipsList(const QString &spec, const QStringList &allowed);

// The built-in engine's lists for an effective session; cut down when the session
// is held to FIPS algorithms, false with a sentence when a list keeps nothing.
[[nodiscard]] bool algorithmsFor(const QJsonObject &session, const SshExtra &extra,
                                 Algorithms &algorithms, QString &error);

// "" when the stored session is acceptable under the FIPS policy, else why not.
QString sshFipsProblem(const QJsonObject &session);

// "-o Name=value" pairs that hold the OpenSSH client to the FIPS lists; empty
// unless the session asks for FIPS algorithms.
QStringList sshOpenSshFipsArguments(const QJsonObject &session);

// Whether OpenSSL runs with its FIPS provider; computed once per process.
bool sshOpensslFipsActive();
