#include "session/session.h"

#include <QFile>

// Tab features whose engines are not part of this program yet. Each one says so
// plainly instead of pretending to work.

bool SessionPage::startLog(const QString &)
{
    if (onMessage)
        onMessage(QStringLiteral("Session logs are not available yet."));
    return false;
}

void SessionPage::writeLog(const QByteArray &bytes)
{
    if (logFile.isOpen())
        logFile.write(bytes);
}

void SessionPage::stopLog()
{
    if (logFile.isOpen()) {
        logFile.flush();
        logFile.close();
    }
    logPaused = false;
}

bool SessionPage::runScript(const QString &, const QStringList &, const QProcessEnvironment &)
{
    if (onMessage)
        onMessage(QStringLiteral("Scripts are not available yet."));
    return false;
}

void SessionPage::stopScript() {}

// Without paste pacing, queued entries go out at once, in order.
void SessionPage::pump()
{
    while (!sendQueue.isEmpty())
        transmit(sendQueue.takeFirst(), true);
    waitingForPrompt = false;
}

// The built-in SSH engine's transport; sessions it could run are refused plainly
// until it exists (those it cannot run already go to the OpenSSH client).
Transport *SessionPage::makeBuiltInSsh()
{
    setStatus(QStringLiteral("The built-in SSH engine is not available yet."));
    return nullptr;
}

bool SessionPage::saveRecord(const QString &)
{
    if (onMessage)
        onMessage(QStringLiteral("Saving recordings is not available yet."));
    return false;
}
