#include "session/session.h"
#include "session/session_reconnect.h"

#include "session/transport.h"
#include "terminal/terminal.h"
#include "transfer/xfer.h"

#include <climits>

namespace {

// A connection that reached its login, or stayed up this long, counts as a success.
constexpr qint64 successMs = 60000;

bool cleanEnd(int code, const QString &protocol)
{
    return code == 0
        && (protocol == QLatin1String("SSH2") || protocol == QLatin1String("SFTP")
            || protocol == QLatin1String("Local Shell"));
}

} // namespace

// The connection wound down, the reason shown, and the reconnect policy applied.
void SessionPage::transportEnded(int code, const QString &reason)
{
    const QString transferStopped = QStringLiteral("Transfer stopped: the connection ended.");
    if (xfer && xfer->active())
        handleXfer(xfer->connectionEnded(transferStopped));
    stopTransfers(transferStopped);
    connecting = false;
    idleTimer.stop();
    pumpTimer.stop();
    sendQueue.clear();
    waitingForPrompt = false;
    if (logFile.isOpen())
        stopLog();
    logPaused = false;
    // -1 only says "an error", which the reason already tells; exit statuses are worth showing.
    const QString codeText = code != 0 && code != -1
                                 ? QStringLiteral(" (") + QString::number(code) + QStringLiteral(")")
                                 : QString();
    setStatus(reason + codeText);
    if (profile.value("clearOnDisconnect").toBool(false))
        terminal->clear(false);

    if ((transport && transport->ready) || (connectTimer.isValid() && connectTimer.elapsed() > successMs)) {
        everConnected = true;
        reconnectAttempts = 0;
    } else if (everConnected) {
        ++reconnectAttempts;
    }

    const bool clean = cleanEnd(code, profile.value("protocol").toString());
    if (!userClosed && profile.value("autoReconnect").toBool(false) && !clean) {
        if (everConnected && !sessionPermanentFailure(reason)) {
            const int seconds =
                sessionReconnectDelaySeconds(profile.value("reconnectSeconds").toInt(5), reconnectAttempts);
            setStatus(reason + QStringLiteral(" — reconnecting in ") + QString::number(seconds)
                      + QStringLiteral(" seconds"));
            reconnectTimer.start(int(qMin<qint64>(qint64(seconds) * 1000, INT_MAX)));
            return;
        }
        setStatus(reason + codeText
                  + (everConnected
                         ? QStringLiteral(" — not reconnecting automatically: fix the login or host key and reconnect")
                         : QStringLiteral(" — not reconnecting automatically: the connection never succeeded")));
        return;
    }

    if (profile.value("closeOnDisconnect").toBool(false) && onCloseRequest) {
        // Deferred: the tab must not be destroyed inside its transport's own callback.
        QTimer::singleShot(0, this, [this] {
            if (onCloseRequest)
                onCloseRequest(this);
        });
    }
}

void SessionPage::reconnectTimeout()
{
    if (userClosed)
        return;
    autoReconnecting = true;
    connectSession();
}

// Keep-alive: the idle string goes out once the line has been quiet for "idleSeconds".
void SessionPage::idleCheck()
{
    const int idleSeconds = profile.value("idleSeconds").toInt(300);
    if (!transport || !transport->running || !transport->ready || terminal->locked())
        return;
    const QString idleString = profile.value("idleString").toString();
    if (idleString.isEmpty())
        return;
    if (!lastSendTimer.isValid() || lastSendTimer.elapsed() >= qMax(idleSeconds, 1) * 1000 - 500)
        send(idleString.toUtf8(), false);
}
