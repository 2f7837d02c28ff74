#include "rdp/rdp_context.h"
#include "rdp/rdp_login.h"
#include "rdp/rdp_questions.h"
#include "rdp/rdp_transport.h"
#include "rdp/rdp_trust.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace {

char *dup(const QString &text)
{
    return _strdup(text.toUtf8().constData());
}

void replace(char **target, const QString &text)
{
    free(*target);
    *target = text.isEmpty() ? nullptr : dup(text);
}

void wipe(QString &secret)
{
    secret.fill(QChar(0));
    secret.clear();
}

QString text(const char *value)
{
    return QString::fromUtf8(value ? value : "");
}

}  // namespace

bool RdpSession::ask(const std::function<bool()> &question) const
{
    {
        QMutexLocker lock(&shared->mutex);
        if (stopped() || !shared->transport || shared->connection != number())
            return false;
    }
    bool answer = false;
    // qApp, not the transport, runs the question: the tab may drop its transport while
    // the dialog's own event loop runs, and the answer must then reach nobody.
    QMetaObject::invokeMethod(
        qApp,
        [this, &question] {
            {
                QMutexLocker lock(&shared->mutex);
                if (stopped() || !shared->transport || shared->connection != number())
                    return false;
            }
            return question();
        },
        Qt::BlockingQueuedConnection, &answer);
    return answer && !stopped();
}

DWORD rdpVerifyCertificate(freerdp *instance, const char *host, UINT16 port, const char *commonName,
                           const char *subject, const char *issuer, const char *fingerprint, DWORD flags)
{
    RdpSession &session = rdpSession(instance->context);
    RdpCertificate certificate{text(host), int(port), text(commonName), text(subject), text(issuer), {}};
    certificate.fingerprint = (flags & VERIFY_CERT_FLAG_FP_IS_PEM) ? rdpPemFingerprint(QByteArray(fingerprint))
                                                                  : text(fingerprint);
    const QString saved = rdpKnownCertificate(session.profileDir, certificate.host, certificate.port);
    if (!saved.isEmpty() && saved == certificate.fingerprint)
        return 2;
    session.certificateRefused = true;
    if (!saved.isEmpty()) {
        session.post([certificate, saved](RdpTransport *transport) {
            transport->connectionStatus(QStringLiteral("Certificate refused: it changed"));
            // Its own turn of the event loop: the client thread does not wait for the warning.
            QMetaObject::invokeMethod(
                qApp, [certificate, saved] { rdpWarnCertificateChanged(certificate.host, saved, certificate.fingerprint); },
                Qt::QueuedConnection);
        });
        return 0;
    }
    if (!session.ask([&certificate] { return rdpAskCertificate(certificate); }))
        return 0;
    session.certificateRefused = false;
    rdpRememberCertificate(session.profileDir, certificate.host, certificate.port, certificate.fingerprint);
    return 2;
}

DWORD rdpVerifyChanged(freerdp *instance, const char *host, UINT16 port, const char *commonName, const char *subject,
                       const char *issuer, const char *fingerprint, const char *, const char *, const char *,
                       DWORD flags)
{
    return rdpVerifyCertificate(instance, host, port, commonName, subject, issuer, fingerprint, flags);
}

BOOL rdpAuthenticate(freerdp *instance, char **username, char **password, char **domain, rdp_auth_reason reason)
{
    if (reason != AUTH_NLA && reason != AUTH_TLS && reason != AUTH_RDP)
        return FALSE;
    RdpSession &session = rdpSession(instance->context);
    if (!session.credentialsUsed && !session.password.isEmpty()) {
        session.credentialsUsed = true;
        replace(username, session.username);
        replace(password, session.password);
        replace(domain, session.domain);
        return TRUE;
    }
    QString enteredUser = session.username;
    QString enteredDomain = session.domain;
    QString enteredPassword;
    const bool lastRefused = session.credentialsUsed;
    const bool accepted = session.ask([&] {
        return rdpAskLogin(session.host, lastRefused, enteredUser, enteredPassword, enteredDomain);
    });
    session.credentialsUsed = true;
    if (!accepted) {
        wipe(enteredPassword);
        return FALSE;
    }
    const RdpLogin login = rdpSplitLogin(enteredUser, enteredDomain);
    session.username = login.username;
    session.domain = login.domain;
    replace(username, login.username);
    replace(password, enteredPassword);
    replace(domain, login.domain);
    wipe(enteredPassword);
    return TRUE;
}
