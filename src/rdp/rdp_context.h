#pragma once

// Private to the client thread's files: FreeRDP types stay out of the public headers.

#include "rdp/rdp_client.h"
#include "rdp/rdp_shared.h"

#include <QSize>
#include <freerdp/client.h>
#include <freerdp/client/cliprdr.h>
#include <freerdp/client/disp.h>
#include <freerdp/freerdp.h>

// The connection's own values, owned by the client thread.
struct RdpSession {
    std::shared_ptr<RdpShared> shared;
    std::shared_ptr<RdpConnection> connection;
    QString profileDir;
    QString host;
    int port = 3389;
    QString username;
    QString password;
    QString domain;
    bool credentialsUsed = false;
    QSize lastLayout;

    bool stopped() const { return connection->stop.load(); }
    quint64 number() const { return connection->number; }
    void post(std::function<void(class RdpTransport *)> call) const { shared->post(number(), std::move(call)); }
};

// FreeRDP allocates this zeroed with the size given in the entry points, so it holds
// only plain members; the C++ state lives behind `session`.
struct Context {
    rdpClientContext common;
    RdpSession *session;
    DispClientContext *disp;
    CliprdrClientContext *cliprdr;
    BOOL dispReady;
};

inline RdpSession &rdpSession(rdpContext *context)
{
    return *reinterpret_cast<Context *>(context)->session;
}

BOOL rdpPostConnect(freerdp *instance);
void rdpPostDisconnect(freerdp *instance);
DWORD rdpVerifyCertificate(freerdp *instance, const char *host, UINT16 port, const char *commonName,
                           const char *subject, const char *issuer, const char *fingerprint, DWORD flags);
DWORD rdpVerifyChanged(freerdp *instance, const char *host, UINT16 port, const char *commonName,
                       const char *subject, const char *issuer, const char *fingerprint,
                       const char *oldSubject, const char *oldIssuer, const char *oldFingerprint, DWORD flags);
BOOL rdpAuthenticate(freerdp *instance, char **username, char **password, char **domain,
                     rdp_auth_reason reason);
