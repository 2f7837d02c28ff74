/*
 * Answers FreeRDP's questions about certificates and logins during the handshake. The callbacks
 * run on the client thread; what they can't settle from the known certificates or the saved
 * password goes through RdpSession::ask, which posts the question and blocks until an answer, a
 * limit or a stop. What the callbacks note in the session shapes later questions and the failure
 * text.
 */
#include "rdp/rdp_context.h"
#include "rdp/rdp_login.h"
#include "rdp/rdp_questions.h"
#include "rdp/rdp_transport.h"
#include "rdp/rdp_trust.h"

#include <QWidget>

namespace {

// The copy must come from the C allocator, because whoever takes the string over releases it with
// free(), as replace() does.
char *dup(const QString &text)
{
    return _strdup(text.toUtf8().constData());
}

void replace(char **target, const QString &text)
{
    free(*target);
    *target = text.isEmpty() ? nullptr : dup(text);
}

// The characters are overwritten first, since clear() alone only lets go of the buffer.
void wipe(QString &secret)
{
    secret.fill(QChar(0));
    secret.clear();
}

QString text(const char *value)
{
    return QString::fromUtf8(value ? value : "");
}

// A question forgotten on a tab left open must not hold its thread for ever; the
// server has long given up the handshake by then.
constexpr std::chrono::minutes answerBound{10};

}  // namespace

RdpAnswer RdpSession::ask(RdpQuestion question) const
{
    // The number ties an answer to its question, so that a late answer to an earlier one can be
    // told apart.
    const quint64 asked = connection->nextQuestion();
    const bool posted = post([asking = connection, asked, question = std::move(question)](RdpTransport *transport) {
        transport->ask(asking, asked, question);
    });
    if (!posted)
        return {};
    RdpAnswer answer = connection->awaitAnswer(asked, answerBound);
    // An answer that crosses with a stop counts as refused, so a connection being closed does not
    // go on to log in.
    answer.accepted = answer.accepted && !stopped();
    return answer;
}

// To FreeRDP, 0 refuses the certificate and 2 accepts it for this session only. 1 would have
// FreeRDP store it too, but the program keeps its own record in the profile folder.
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
    // Set before asking, so that a question left unanswered or cut short also counts as refused;
    // only an acceptance clears it. connectFailure reads it.
    session.certificateRefused = true;
    if (!saved.isEmpty()) {
        // The client thread does not wait for the warning.
        session.post([certificate, saved](RdpTransport *transport) {
            transport->connectionStatus(QStringLiteral("Certificate refused: it changed"));
            if (QWidget *owner = transport->questionOwner())
                rdpWarnCertificateChanged(owner, certificate.host, saved, certificate.fingerprint);
        });
        return 0;
    }
    const RdpQuestion question = [certificate](QWidget *owner, std::function<void(RdpAnswer)> answered) {
        return rdpAskCertificate(owner, certificate, std::move(answered));
    };
    if (!session.ask(question).accepted)
        return 0;
    session.certificateRefused = false;
    rdpRememberCertificate(session.profileDir, certificate.host, certificate.port, certificate.fingerprint);
    return 2;
}

// The older certificate's details from FreeRDP are ignored: whether it changed is decided against
// the program's own record.
DWORD rdpVerifyChanged(freerdp *instance, const char *host, UINT16 port, const char *commonName, const char *subject,
                       const char *issuer, const char *fingerprint, const char *, const char *, const char *,
                       DWORD flags)
{
    return rdpVerifyCertificate(instance, host, port, commonName, subject, issuer, fingerprint, flags);
}

// The saved password is offered once. If FreeRDP calls again, it was not accepted, so the second
// call asks with lastRefused true; without a saved password the first call asks with lastRefused
// false. On FALSE the caller's strings stay untouched.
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
    const RdpQuestion question = [host = session.host, lastRefused = session.credentialsUsed, user = session.username,
                                  userDomain = session.domain](QWidget *owner, std::function<void(RdpAnswer)> answered) {
        return rdpAskLogin(owner, host, lastRefused, user, userDomain, std::move(answered));
    };
    RdpAnswer entered = session.ask(question);
    session.credentialsUsed = true;
    if (!entered.accepted) {
        wipe(entered.password);
        return FALSE;
    }
    const RdpLogin login = rdpSplitLogin(entered.username, entered.domain);
    // The names entered are kept so that another question starts from them instead of the saved
    // ones.
    session.username = login.username;
    session.domain = login.domain;
    replace(username, login.username);
    replace(password, entered.password);
    replace(domain, login.domain);
    wipe(entered.password);
    return TRUE;
}
