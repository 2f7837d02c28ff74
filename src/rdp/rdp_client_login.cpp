#include "rdp/rdp_context.h"
#include "rdp/rdp_transport.h"
#include "rdp/rdp_trust.h"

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

void postStatus(const RdpSession &session, const QString &text)
{
    session.post([text](RdpTransport *transport) { transport->connectionStatus(text); });
}

}  // namespace

DWORD rdpVerifyCertificate(freerdp *instance, const char *host, UINT16 port, const char *, const char *,
                           const char *, const char *fingerprint, DWORD flags)
{
    RdpSession &session = rdpSession(instance->context);
    const QString presented = (flags & VERIFY_CERT_FLAG_FP_IS_PEM) ? rdpPemFingerprint(QByteArray(fingerprint))
                                                                  : QString::fromUtf8(fingerprint);
    const QString hostName = QString::fromUtf8(host);
    const QString saved = rdpKnownCertificate(session.profileDir, hostName, port);
    if (saved == presented && !saved.isEmpty())
        return 2;
    if (!saved.isEmpty()) {
        postStatus(session, QStringLiteral("Certificate refused: it changed"));
        return 0;
    }
    // Asking the user about a new certificate is not built yet: refuse, and say why.
    postStatus(session, QStringLiteral("Certificate refused: %1 (port %2) is not in known_rdp_certificates")
                            .arg(hostName)
                            .arg(port));
    return 0;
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
    // No login dialog yet: without a usable stored password the log-in ends here.
    session.credentialsUsed = true;
    return FALSE;
}
