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
    bool certificateRefused = false;  // the last certificate check said no
    QSize lastLayout;                 // the last display size sent successfully
    bool painted = false;             // the server has drawn the desktop at least once

    bool stopped() const { return connection->stop.load(); }
    quint64 number() const { return connection->number; }
    bool post(std::function<void(class RdpTransport *)> call) const { return shared->post(number(), std::move(call)); }
    // Opens `question` on the tab and waits, without holding the GUI thread, for the
    // answer. Refused without asking when the transport is gone or stopping, and
    // refused when it stops, or the tab closes, while the user decides.
    RdpAnswer ask(RdpQuestion question) const;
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

// The view's shared state, which every connection of its tab uses.
std::shared_ptr<RdpShared> rdpViewShared(RdpView &view);

BOOL rdpPostConnect(freerdp *instance);
// Sends the queued input in order; Layout and Clipboard items go to their channels.
void rdpSendInput(rdpContext *context, RdpSession &session, bool fitToTab);

// The clipboard channel: installs its handlers; announces the stored text.
void rdpClipboardAttach(Context *context, CliprdrClientContext *cliprdr);
UINT rdpClipboardAnnounce(CliprdrClientContext *cliprdr);
// The display-control channel: installs its handler; asks for one desktop size.
void rdpDisplayAttach(Context *context, DispClientContext *disp);
bool rdpSendLayout(Context *context, QSize size);

void rdpPostDisconnect(freerdp *instance);
DWORD rdpVerifyCertificate(freerdp *instance, const char *host, UINT16 port, const char *commonName,
                           const char *subject, const char *issuer, const char *fingerprint, DWORD flags);
DWORD rdpVerifyChanged(freerdp *instance, const char *host, UINT16 port, const char *commonName,
                       const char *subject, const char *issuer, const char *fingerprint,
                       const char *oldSubject, const char *oldIssuer, const char *oldFingerprint, DWORD flags);
BOOL rdpAuthenticate(freerdp *instance, char **username, char **password, char **domain,
                     rdp_auth_reason reason);
