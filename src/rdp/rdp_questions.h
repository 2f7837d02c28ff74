#pragma once

#include <QString>

#include <functional>

class QDialog;
class QWidget;

// The questions a remote desktop connection asks the user. Each is a window-modal
// child of `owner`, the tab's remote desktop view, opened without a nested event loop
// and answered later through its callback; it goes when its tab goes, unanswered.

struct RdpCertificate {
    QString host;
    int port = 0;
    QString commonName;
    QString subject;
    QString issuer;
    QString fingerprint;
};

// What the user answered. The login form fills the fields; the password only when
// accepted.
struct RdpAnswer {
    bool accepted = false;
    QString username;
    QString domain;
    QString password;
};

// Opens one question on `owner` and returns it; `answered` runs once, when the user
// answers.
using RdpQuestion = std::function<QDialog *(QWidget *owner, std::function<void(RdpAnswer)> answered)>;

// "Remote Desktop certificate": accepted when the user accepts an unknown certificate.
QDialog *rdpAskCertificate(QWidget *owner, const RdpCertificate &certificate,
                           std::function<void(RdpAnswer)> answered);
// "Remote Desktop certificate changed": an information only, the connection is refused.
void rdpWarnCertificateChanged(QWidget *owner, const QString &host, const QString &saved, const QString &presented);

// "Remote Desktop login": `username` and `domain` are the fields' first values.
QDialog *rdpAskLogin(QWidget *owner, const QString &host, bool lastRefused, const QString &username,
                     const QString &domain, std::function<void(RdpAnswer)> answered);
