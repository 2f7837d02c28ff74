#include "session/session_reconnect.h"

#include <QRegularExpression>

int sessionReconnectDelaySeconds(int base, int attempts)
{
    const qint64 ceiling = qMax<qint64>(base, 300);
    const qint64 doubled = qint64(qMax(base, 1)) << qBound(0, attempts, 16);
    return int(qMin(ceiling, doubled));
}

// Ends that another attempt cannot mend: a refused login or host key, a remote
// desktop the server logged off, or settings that stop the connection before it starts.
bool sessionPermanentFailure(const QString &reason)
{
    static const QRegularExpression pattern(
        QStringLiteral("Permission denied|Authentication failed|Too many authentication failures|"
                       "Host key verification failed|HOST IDENTIFICATION HAS CHANGED|"
                       "OpenSSH client not found|Forward syntax|SSH options require|Enter a hostname|"
                       "Cannot create private SSH|Unsupported protocol|built-in SSH engine does not|"
                       "algorithm list|Invalid jump host|user name or password was not accepted|"
                       "certificate was refused|logged the session off"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(reason).hasMatch();
}
