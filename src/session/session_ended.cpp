#include "session/session.h"

#include "session/transport.h"
#include "terminal/terminal.h"

// The connection wound down and the reason shown. The reconnect policy and closing
// on disconnect are not part of this tab yet: an ended connection simply stays ended.
void SessionPage::transportEnded(int code, const QString &reason)
{
    stopTransfers(QStringLiteral("Transfer stopped: the connection ended."));
    connecting = false;
    idleTimer.stop();
    pumpTimer.stop();
    sendQueue.clear();
    waitingForPrompt = false;
    if (logFile.isOpen())
        stopLog();
    logPaused = false;
    setStatus(code != 0 ? reason + QStringLiteral(" (") + QString::number(code) + QStringLiteral(")")
                        : reason);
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
    if (!transport || !transport->running || !transport->ready || terminal->locked)
        return;
    const QString idleString = profile.value("idleString").toString();
    if (idleString.isEmpty())
        return;
    if (!lastSendTimer.isValid() || lastSendTimer.elapsed() >= qMax(idleSeconds, 1) * 1000 - 500)
        send(idleString.toUtf8(), false);
}
