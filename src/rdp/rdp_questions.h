#pragma once

#include <QString>

// The questions a remote desktop connection asks the user, shown on the GUI thread
// without a parent window (the tab may be in another window, or gone, by then).

struct RdpCertificate {
    QString host;
    int port = 0;
    QString commonName;
    QString subject;
    QString issuer;
    QString fingerprint;
};

// "Remote Desktop certificate": true when the user accepts an unknown certificate.
bool rdpAskCertificate(const RdpCertificate &certificate);
// "Remote Desktop certificate changed": an information only, the connection is refused.
void rdpWarnCertificateChanged(const QString &host, const QString &saved, const QString &presented);

// "Remote Desktop login": false when cancelled. `username` and `domain` come in as the
// fields' first values; `password` comes back filled only when accepted.
bool rdpAskLogin(const QString &host, bool lastRefused, QString &username, QString &password, QString &domain);
