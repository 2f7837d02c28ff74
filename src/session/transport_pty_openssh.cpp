#include "session/transport_pty.h"

void PtyTransport::startOpenSsh(const QJsonObject &, const QString &, const QProcessEnvironment &,
                                int, int)
{
    reportStatus(QStringLiteral("OpenSSH client sessions are not available yet."));
    reportFinished(-1, QStringLiteral("OpenSSH client sessions are not available yet."));
}
