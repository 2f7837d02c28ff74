#pragma once

#include <QString>

// The trust file "known_rdp_certificates" in the profile directory: one line per
// server, "host:port fingerprint", only ever appended.
QString rdpKnownCertificate(const QString &profileDir, const QString &host, int port);
void rdpRememberCertificate(const QString &profileDir, const QString &host, int port, const QString &fingerprint);
// "sha256:" and the lower-case hex digest of a PEM certificate, bytes joined by ":".
QString rdpPemFingerprint(const QByteArray &pem);
