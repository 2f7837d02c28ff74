/*
 * Stores and looks up server certificate fingerprints in a text file of the profile. Reading and
 * appending build the same key, so an entry written for a server is found again by its host and
 * port. A file that cannot be opened reads as no known certificate.
 */
#include "rdp/rdp_trust.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

namespace {

// Lower case makes every spelling of a host share one entry: "PC1" and 3389 give "pc1:3389".
QString trustKey(const QString &host, int port)
{
    return host.toLower() + QLatin1Char(':') + QString::number(port);
}

QString trustFile(const QString &profileDir)
{
    return profileDir + QStringLiteral("/known_rdp_certificates");
}

}  // namespace

QString rdpKnownCertificate(const QString &profileDir, const QString &host, int port)
{
    QFile file(trustFile(profileDir));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString key = trustKey(host, port);
    while (!file.atEnd()) {
        // simplified() also strips the line end, which would otherwise stay on the fingerprint.
        const QStringList fields = QString::fromUtf8(file.readLine()).simplified().split(QLatin1Char(' '));
        if (fields.size() >= 2 && fields.at(0) == key)
            return fields.at(1);
    }
    return {};
}

void rdpRememberCertificate(const QString &profileDir, const QString &host, int port, const QString &fingerprint)
{
    QDir().mkpath(profileDir);
    QFile file(trustFile(profileDir));
    if (!file.open(QIODevice::Append))
        return;
    file.write((trustKey(host, port) + QLatin1Char(' ') + fingerprint + QLatin1Char('\n')).toUtf8());
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QString rdpPemFingerprint(const QByteArray &pem)
{
    QByteArray body;
    bool inside = false;
    // Only the first certificate of a chain counts. Its base64 lines are joined and decoded, so
    // the digest covers the certificate's bytes and not the line breaks of its text.
    for (const QByteArray &line : pem.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith("-----BEGIN"))
            inside = true;
        else if (trimmed.startsWith("-----END"))
            break;
        else if (inside)
            body += trimmed;
    }
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromBase64(body), QCryptographicHash::Sha256);
    return QStringLiteral("sha256:") + QString::fromLatin1(digest.toHex(':'));
}
